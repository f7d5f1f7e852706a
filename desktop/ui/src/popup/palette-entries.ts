// The entries of the actions palette for the clip under the cursor or the marks.
import type { Action } from '../keys';
import { t } from '../keys';
import { isObjectClip, isSecret } from './clips';
import type { Popup } from './state';

export interface PaletteEntry {
  id: string;
  label: string;
  caption: string;
  group: number;
  action: Action | null;
  /** Why the entry cannot be chosen. */
  disabled?: string;
  danger?: boolean;
}

export function oppositeLabel(stripFormatting: boolean, pasteOnEnter: boolean): string {
  if (stripFormatting) return t(pasteOnEnter ? 'actions.pasteFormatted' : 'actions.copyFormatted');
  return t(pasteOnEnter ? 'actions.pastePlain' : 'actions.copyPlain');
}

export function paletteEntries(popup: Popup): PaletteEntry[] {
  const s = popup.s;
  const clip = popup.cursorClip();
  const entries: PaletteEntry[] = [];
  if (popup.multi()) {
    entries.push(
      { id: 'pasteAll', label: t(s.pasteOnEnter ? 'footer.pasteAll' : 'footer.copyAll'), caption: '↩', group: 0, action: { name: 'paste', index: null, opposite: false } },
      { id: 'copyAll', label: t('footer.copyAll'), caption: '⌘C', group: 0, action: { name: 'copy' } },
      { id: 'saveMerged', label: t('footer.merge'), caption: '⌘M', group: 0, action: { name: 'merge' } },
      { id: 'mark', label: t('footer.mark'), caption: '⇧␣', group: 1, action: { name: 'toggleMark' } },
      { id: 'clearMarks', label: t('footer.clearMarks'), caption: 'esc', group: 1, action: { name: 'clearMarks' } },
    );
  } else if (clip) {
    const secret = isSecret(clip) ? t('actions.notForSecrets') : undefined;
    const object = isObjectClip(clip) ? t('actions.notForObjects') : undefined;
    entries.push({ id: 'paste', label: t(s.pasteOnEnter ? 'footer.paste' : 'footer.copy'), caption: '↩', group: 0, action: { name: 'paste', index: null, opposite: false } });
    entries.push({ id: 'copy', label: t('footer.copy'), caption: '⌘C', group: 0, action: { name: 'copy' } });
    if (clip.formatted) {
      entries.push({ id: 'pasteOpposite', label: oppositeLabel(s.stripFormatting, s.pasteOnEnter), caption: '⇧↩', group: 0, action: { name: 'paste', index: null, opposite: true } });
    }
    if (clip.image) entries.push({ id: 'viewImage', label: t('actions.viewImage'), caption: '⌘Y', group: 0, action: { name: 'toggleViewer' } });
    entries.push(
      { id: 'edit', label: t('footer.edit'), caption: '⌘E', group: 0, action: { name: 'edit' }, disabled: secret ?? object },
      { id: 'expiry', label: t('expiry.title'), caption: '⌘T', group: 1, action: { name: 'openExpiry' } },
      { id: 'pin', label: t('footer.pin'), caption: '⌘P', group: 1, action: { name: 'pin' }, disabled: secret },
      { id: 'save', label: t('picker.title'), caption: '⌘S', group: 1, action: { name: 'openCollections' }, disabled: secret },
      { id: 'mark', label: t('footer.mark'), caption: '⇧␣', group: 2, action: { name: 'toggleMark' } },
      { id: 'select', label: t('actions.select'), caption: '⇧↓', group: 2, action: { name: 'extend', by: 1 } },
      { id: 'merge', label: t('actions.merge'), caption: '⌘M', group: 2, action: { name: 'merge' }, disabled: secret ?? object },
      { id: 'delete', label: t('footer.delete'), caption: '⌘⌫', group: 3, action: { name: 'delete' }, danger: true },
    );
  }
  entries.push(
    { id: 'manageCollections', label: t('actions.manageCollections'), caption: '', group: 9, action: { name: 'manageCollections' } },
    { id: 'settings', label: t('footer.settings'), caption: '⌘,', group: 9, action: { name: 'openSettings' } },
  );
  const filter = fold(s.palette?.filter ?? '').replace(/\s+/gu, '');
  return filter === '' ? entries : entries.filter((entry) => isSubsequence(filter, fold(entry.label)));
}

/** Lower case without accents: canonical decomposition, combining marks dropped. */
function fold(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

function isSubsequence(needle: string, haystack: string): boolean {
  const wanted = [...needle];
  let at = 0;
  for (const ch of haystack) if (at < wanted.length && ch === wanted[at]) at++;
  return at === wanted.length;
}
