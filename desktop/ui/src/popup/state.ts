// The popup's state and everything that changes it: the reset on each showing,
// searches, key handling and the actions behind keys, clicks and the palette.
import {
  applyAppearance, EnterTracker, invoke, isModifierKey, isOverviewKey, keyAction, listen, platform, t, commandHeld,
  takeTypedKeys, EXPIRY_CHOICES, shortcutLetter, type Action, type AppearanceEnv, type Config, type PasteWarning,
} from '../keys';
import {
  commitRange, markedClips, markedIds, nextCollectionColor, NO_MARKS, pickerEntries, startRange, toggleAt,
  toggleWithCursor, type Marks, type PickerEntry,
} from '../common';
import { RISK_CATEGORIES, noticeTexts, warningKey } from '../paste';
import { keepUnchanged, readClip, readClips, readCollections, isObjectClip, isSecret, type Clip, type Collection } from './clips';
import { startClock } from './clock';
import { completionFor, type Completion } from './completion';
import { paletteEntries, type PaletteEntry } from './palette-entries';

export interface UpdateNotice {
  stage: 'none' | 'recommended' | 'required';
  version: string;
  reason: string | null;
}

export interface NotPasted {
  reason: string;
  app: string | null;
}

export interface PendingWarning {
  key: string;
  opposite: boolean;
  warning: PasteWarning;
}

export interface Filtered {
  filter: string;
  sel: number;
}

export interface Editor {
  id: number;
  text: string;
  original: string;
}

export type Scope = { kind: 'all' } | { kind: 'pinned' } | { kind: 'collection'; id: number };

export interface State {
  query: string;
  results: Clip[];
  /** The query `results` answer: the list's heading and empty text follow it, not the field, so a letter redraws the list once, with its answer. */
  answered: string;
  /** The tab `results` answer (`scopeKey`); null before the first answer. A tab shows its count, and the list its empty text, only for its own answer. */
  listed: string | null;
  cursor: number;
  tabIndex: number;
  collections: Collection[];
  marks: Marks;
  pasteOnEnter: boolean;
  stripFormatting: boolean;
  hotkey: string;
  separator: string;
  pastePermission: boolean;
  historySaved: boolean;
  /** The history is kept in memory only until the keyring's own window is answered. */
  waitingForKeyring: boolean;
  notice: UpdateNotice;
  update: { version: string } | null;
  usagePrompt: boolean;
  notPasted: NotPasted | null;
  viewing: boolean;
  /** One flag per file of the clip under the cursor: true when that file is gone. */
  missing: boolean[];
  /** Whole previews of clips whose preview the current answer cut, by clip id. */
  previews: ReadonlyMap<number, string>;
  flash: string;
  pending: PendingWarning | null;
  heldOverview: boolean;
  toggledOverview: boolean;
  palette: Filtered | null;
  expiry: { sel: number } | null;
  picker: Filtered | null;
  more: Filtered | null;
  editor: Editor | null;
  completionSel: number;
  /** Collection indices whose tabs are hidden behind "+N"; the tab bar measures them. */
  hiddenTabs: number[];
}

const NO_NOTICE: UpdateNotice = { stage: 'none', version: '', reason: null };
const NO_PREVIEWS: ReadonlyMap<number, string> = new Map();

function initialState(): State {
  return {
    query: '', results: [], answered: '', listed: null, cursor: 0, tabIndex: 0, collections: [], marks: NO_MARKS,
    pasteOnEnter: true, stripFormatting: false, hotkey: '', separator: '\n',
    pastePermission: true, historySaved: true, waitingForKeyring: false, notice: NO_NOTICE, update: null, usagePrompt: false, notPasted: null,
    viewing: false, missing: [], previews: NO_PREVIEWS, flash: '', pending: null, heldOverview: false, toggledOverview: false,
    palette: null, expiry: null, picker: null, more: null, editor: null, completionSel: 0, hiddenTabs: [],
  };
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function readNotice(value: unknown): UpdateNotice {
  if (!isRecord(value)) return NO_NOTICE;
  const stage = value.stage === 'recommended' || value.stage === 'required' ? value.stage : 'none';
  return {
    stage,
    version: typeof value.version === 'string' ? value.version : '',
    reason: typeof value.reason === 'string' && value.reason !== '' ? value.reason : null,
  };
}

function readUpdate(value: unknown): { version: string } | null {
  return isRecord(value) && typeof value.version === 'string' ? { version: value.version } : null;
}

/** A `paste` answer that holds the paste back, or null when it went ahead. */
export function readWarning(value: unknown): PasteWarning | null {
  if (!isRecord(value)) return null;
  return {
    app: typeof value.app === 'string' ? value.app : null,
    run_dialog: value.run_dialog === true,
    command: value.command === true,
    reason: RISK_CATEGORIES.find((r) => r === value.reason) ?? null,
    hidden: value.hidden === true,
  };
}

const scopeKey = (scope: Scope): string => (scope.kind === 'collection' ? `collection:${scope.id}` : scope.kind);

const clamp = (index: number, length: number): number => (length === 0 ? 0 : Math.max(0, Math.min(index, length - 1)));

const errorText = (error: unknown): string => (typeof error === 'string' ? error : '');

/** Texts of a clip that is no longer there: gone files, a missing picture, an unknown clip id. */
function clipGone(error: unknown): boolean {
  const text = errorText(error);
  return text.includes('missing') || text.includes('gone') || /^clip -?\d+ not found$/.test(text);
}

export class Popup {
  s: State = initialState();
  readonly pcKeys = platform().pcKeys;
  searchField: HTMLInputElement | null = null;
  private listeners = new Set<() => void>();
  private generation = 0;
  private searchSeq = 0;
  /** Counts the answers applied; a whole preview asked for under an older one is dropped. */
  private answerSeq = 0;
  private previewsAsked = new Set<number>();
  private mounted = false;
  private enter = new EnterTracker();
  private holdTimer: ReturnType<typeof setTimeout> | undefined;
  private viewerFor: number | null = null;
  private filesFor: number | null = null;
  private focusWanted: 'search' | 'editor' | 'filter' | null = null;

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  set(patch: Partial<State>): void {
    const previous = this.s;
    this.s = { ...previous, ...patch };
    this.follow(previous);
    for (const listener of [...this.listeners]) listener();
  }

  // ---- derived values

  tabs(): Scope[] {
    return [{ kind: 'all' }, { kind: 'pinned' }, ...this.s.collections.map((c) => ({ kind: 'collection' as const, id: c.id }))];
  }

  tabIndex(): number {
    return this.s.tabIndex < this.tabs().length ? this.s.tabIndex : 0;
  }

  scope(): Scope {
    return this.tabs()[this.tabIndex()];
  }

  /** Whether `results` answer the current tab. */
  listedHere(): boolean {
    return this.s.listed === scopeKey(this.scope());
  }

  cursorClip(): Clip | undefined {
    return this.s.results[this.s.cursor];
  }

  marked(): Clip[] {
    return markedClips(this.s.marks, this.s.results, this.s.cursor);
  }

  /** The clip with its whole preview once the page has it (the answer may carry only its start). */
  withPreview(clip: Clip): Clip {
    const preview = clip.preview_cut ? this.s.previews.get(clip.id) : undefined;
    return preview === undefined ? clip : { ...clip, preview };
  }

  markedIds(): number[] {
    return markedIds(this.s.marks, this.s.results, this.s.cursor);
  }

  multi(): boolean {
    return this.markedIds().length > 0;
  }

  completion(): Completion {
    return completionFor(this.s.query, this.s.collections, this.s.results);
  }

  palette(): PaletteEntry[] {
    return paletteEntries(this);
  }

  pickerEntries(): PickerEntry[] {
    const clip = this.cursorClip();
    return pickerEntries(this.s.collections, clip?.collection ?? null, this.s.picker?.filter ?? '');
  }

  moreRows(): Collection[] {
    const filter = (this.s.more?.filter ?? '').trim().toLowerCase();
    return this.s.hiddenTabs
      .map((i) => this.s.collections[i])
      .filter((c): c is Collection => !!c && c.name.toLowerCase().includes(filter));
  }

  /** Whether focus should move after this render, and where; asked once by the view. */
  takeFocus(): 'search' | 'editor' | 'filter' | null {
    const wanted = this.focusWanted;
    this.focusWanted = null;
    return wanted;
  }

  focus(where: 'search' | 'editor' | 'filter' = 'search'): void {
    this.focusWanted = where;
    if (where === 'search') this.searchField?.focus();
  }

  // ---- the viewer, the file flags and whole previews follow the clip under the cursor

  private follow(previous: State): void {
    const clip = this.cursorClip();
    this.askPreviews(this.multi() ? this.marked() : clip ? [clip] : []);
    if (this.s.viewing && (!clip?.image || this.multi())) this.s = { ...this.s, viewing: false };
    if (this.s.viewing && clip) {
      if (this.viewerFor !== clip.id) {
        const id = clip.id;
        this.viewerFor = id;
        invoke('show_viewer', { id }).catch(() => {
          if (this.viewerFor === id) this.set({ viewing: false });
        });
      }
    } else if (previous.viewing || this.viewerFor !== null) {
      this.viewerFor = null;
      void invoke('hide_viewer').catch(() => {});
    }
    const id = clip?.id ?? null;
    if (id !== this.filesFor) {
      this.filesFor = id;
      if (this.s.missing.length > 0) this.s = { ...this.s, missing: [] };
      if (clip && clip.files.length > 0) {
        invoke<unknown>('files_exist', { id: clip.id }).then(
          (answer) => {
            if (this.filesFor !== clip.id || !Array.isArray(answer)) return;
            this.set({ missing: clip.files.map((_, i) => answer[i] === false) });
          },
          () => {},
        );
      }
    }
  }

  /** Asks once per answer for the whole preview of each shown clip whose preview the answer cut. */
  private askPreviews(clips: readonly Clip[]): void {
    for (const clip of clips) {
      if (!clip.preview_cut || this.s.previews.has(clip.id) || this.previewsAsked.has(clip.id)) continue;
      this.previewsAsked.add(clip.id);
      const answer = this.answerSeq;
      invoke<unknown>('clip_view', { id: clip.id }).then(
        (value) => {
          const view = readClip(value);
          if (answer !== this.answerSeq || view?.id !== clip.id) return;
          this.set({ previews: new Map(this.s.previews).set(clip.id, view.preview) });
        },
        () => {},
      );
    }
  }

  // ---- lifecycle

  mount(): () => void {
    this.mounted = true;
    const ends = [
      startClock(),
      listen('kelo://shown', () => {
        void this.reset();
        this.askUpdateStatus();
      }),
      listen('kelo://update', (payload) => this.set({ update: readUpdate(payload) })),
      listen('kelo://update-notice', (payload) => this.set({ notice: readNotice(payload) })),
      listen('kelo://viewer-closed', () => this.set({ viewing: false })),
      listen<unknown>('kelo://not-pasted', (payload) => {
        if (!isRecord(payload) || typeof payload.reason !== 'string') return;
        const report = { reason: payload.reason, app: typeof payload.app === 'string' ? payload.app : null };
        this.set(report.reason === 'permission' ? { notPasted: report, pastePermission: false } : { notPasted: report });
      }),
      listen('kelo://changed', () => {
        if (this.s.editor) return;
        invoke('list_collections').then(
          (value) => {
            if (this.s.editor) return;
            this.set({ collections: readCollections(value) });
            void this.search();
          },
          () => {},
        );
      }),
      listen<unknown>('kelo://config', (payload) => this.applyConfig(payload)),
    ];
    void invoke('hide_viewer').catch(() => {});
    this.askUpdateStatus();
    void invoke('set_tray_labels', {
      labels: {
        open: t('tray.open'), pause: t('tray.pause'), skip_next: t('tray.skipNext'), clear_recent: t('tray.clearRecent'),
        settings: t('tray.settings'), quit: t('tray.quit'), update: t('tray.update', { version: '{version}' }),
      },
    }).catch(() => {});
    void invoke('set_notice_texts', { texts: noticeTexts() }).catch(() => {});
    void invoke('offer_move', {
      texts: {
        title: t('move.title'), disk_image: t('move.diskImage'), elsewhere: t('move.elsewhere'), move_button: t('move.move'),
        keep_button: t('move.keep'), failed_title: t('move.failedTitle'), failed: t('move.failed'), ok_button: t('move.ok'),
      },
    }).catch(() => {});
    void this.reset();
    // The search field has the focus: keys typed since the hotkey (the page
    // may still have been starting) come now.
    takeTypedKeys();
    return () => {
      this.mounted = false;
      this.generation++;
      this.stopHold();
      for (const end of ends) end();
    };
  }

  private askUpdateStatus(): void {
    invoke<unknown>('update_status').then(
      (value) => this.set({ update: isRecord(value) ? readUpdate(value.update) : null }),
      () => {},
    );
  }

  private applyConfig(value: unknown): void {
    if (!isRecord(value)) return;
    const capture = isRecord(value.capture) ? value.capture : {};
    this.set({
      pasteOnEnter: value.paste_on_enter !== false,
      stripFormatting: value.strip_formatting === true,
      hotkey: typeof value.hotkey === 'string' ? value.hotkey : '',
      separator: typeof capture.combine_separator === 'string' ? capture.combine_separator : '\n',
    });
  }

  /**
   * Each showing starts fresh. A newer showing (or the page going away)
   * abandons a reset that is still waiting for answers.
   */
  async reset(): Promise<void> {
    const generation = ++this.generation;
    const current = () => generation === this.generation && this.mounted;
    this.enter.reset();
    this.stopHold();
    this.set({
      viewing: false, query: '', cursor: 0, tabIndex: 0, expiry: null, picker: null, palette: null, more: null,
      flash: '', pending: null, marks: NO_MARKS, editor: null, heldOverview: false, toggledOverview: false, completionSel: 0,
    });
    // Focus at once as well, so keys typed right after the hotkey are not lost.
    this.focus();
    try {
      const collections = await invoke('list_collections');
      if (!current()) return;
      this.set({ collections: readCollections(collections) });
      await this.search();
      if (!current()) return;
      const env = await invoke<AppearanceEnv>('appearance_env');
      if (!current()) return;
      if (isRecord(env)) applyAppearance(env);
      this.set({ notPasted: null });
      const permissions = await invoke<unknown>('permissions');
      if (!current()) return;
      this.set({ pastePermission: !(isRecord(permissions) && permissions.paste === false) });
      const saved = await invoke<unknown>('history_saved');
      if (!current()) return;
      let waiting = false;
      if (saved === false) {
        const start = await invoke<unknown>('history_start').catch(() => null);
        if (!current()) return;
        waiting = isRecord(start) && start.memory_reason === 'waiting_for_keyring';
      }
      this.set({ historySaved: saved !== false, waitingForKeyring: waiting });
      const notice = await invoke<unknown>('update_notice');
      if (!current()) return;
      this.set({ notice: readNotice(notice) });
      const prompt = await invoke<unknown>('usage_prompt').catch(() => false);
      if (!current()) return;
      this.set({ usagePrompt: prompt === true });
      const config = await invoke<Config>('get_config');
      if (!current()) return;
      this.applyConfig(config);
    } catch {
      return;
    }
    this.focus();
    this.set({});
  }

  /** Searches the current query and tab; only the answer to the newest search is applied. */
  search(): Promise<boolean> {
    const seq = ++this.searchSeq;
    const query = this.s.query;
    const scope = this.scope();
    return invoke<unknown>('search', { query, scope }).then(
      (value) => {
        if (seq !== this.searchSeq) return false;
        const results = keepUnchanged(this.s.results, readClips(value));
        this.answerSeq++;
        this.previewsAsked.clear();
        this.set({ results, answered: query, listed: scopeKey(scope), cursor: clamp(this.s.cursor, results.length), previews: NO_PREVIEWS });
        return true;
      },
      () => false,
    );
  }

  /** Searches again and then puts the cursor on a clip when it is among the results. */
  private searchAndPoint(id: number | null): void {
    void this.search().then((applied) => {
      if (!applied || id === null) return;
      const index = this.s.results.findIndex((clip) => clip.id === id);
      if (index >= 0) this.set({ cursor: index });
    });
  }

  setQuery(query: string): void {
    this.set({ query, cursor: 0, completionSel: 0, marks: NO_MARKS });
    void this.search();
  }

  selectTab(index: number): void {
    this.set({ tabIndex: index, cursor: 0, marks: NO_MARKS, more: null });
    void this.search();
    this.focus();
  }

  applyCompletion(index: number): void {
    const completion = this.completion();
    const entry = completion.entries[clamp(index, completion.entries.length)];
    if (!entry) return;
    this.setQuery(`${this.s.query.slice(0, completion.start)}${completion.marker}${entry.value} `);
    this.focus();
  }

  // ---- flash texts

  private flash(key: string): void {
    this.set({ flash: t(key) });
  }

  private flashFailure(error: unknown): void {
    this.flash(clipGone(error) ? 'paste.missing' : 'license.error.unknown');
  }

  // ---- keys

  onKeyUp(event: KeyboardEvent): void {
    if (event.key === 'Enter') this.enter.up();
    if (event.key === 'Control' || (!this.pcKeys && event.key === 'Meta')) this.stopHold();
  }

  onBlur(): void {
    this.enter.reset();
    this.stopHold();
  }

  private stopHold(): void {
    if (this.holdTimer !== undefined) clearTimeout(this.holdTimer);
    this.holdTimer = undefined;
    if (this.s.heldOverview) this.set({ heldOverview: false });
  }

  onKeyDown(event: KeyboardEvent): void {
    const s = this.s;
    const heldEnter = event.key === 'Enter' ? this.enter.down(event.repeat) : false;
    const consume = () => event.preventDefault();
    const command = commandHeld(event, this.pcKeys);
    // 1. The required-update screen takes only Escape.
    if (s.notice.stage === 'required') {
      if (event.key === 'Escape') {
        consume();
        void invoke('hide').catch(() => {});
      }
      return;
    }
    // 2. Holding the command key alone shows the overview after 400 ms.
    const holdKey = event.key === 'Control' || (!this.pcKeys && event.key === 'Meta');
    if (holdKey) {
      if (!event.shiftKey && !event.repeat && this.holdTimer === undefined && !s.heldOverview) {
        this.holdTimer = setTimeout(() => {
          this.holdTimer = undefined;
          this.set({ heldOverview: true });
        }, 400);
      } else if (event.shiftKey) {
        this.stopHold();
      }
    } else {
      this.stopHold();
    }
    // 3. Any real key closes the toggled overview; its own keys end there.
    if (this.s.toggledOverview && !isModifierKey(event.key)) {
      this.set({ toggledOverview: false });
      if (event.key === 'Escape' || isOverviewKey(event, this.pcKeys)) {
        consume();
        return;
      }
    }
    // 4.-7. Open overlays and the editor have the keys first.
    if (s.palette) return this.paletteKey(event, command, consume);
    if (s.more) return this.moreKey(event, command, consume);
    if (s.picker) return this.pickerKey(event, command, consume);
    if (s.editor) {
      if (event.key === 'Escape') {
        consume();
        this.cancelEdit();
      } else if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
        consume();
        this.saveEdit();
      }
      return;
    }
    // 8. A held Enter never confirms a warning.
    if (event.key === 'Enter' && heldEnter && s.pending) {
      consume();
      return;
    }
    // 9. A new key: the flash goes, and anything but Enter or a lone modifier drops the warning.
    const enter = event.key === 'Enter';
    const patch: Partial<State> = {};
    if (s.flash) patch.flash = '';
    if (!enter && !isModifierKey(event.key) && s.pending) patch.pending = null;
    if (patch.flash !== undefined || patch.pending !== undefined) this.set(patch);
    if (s.expiry) {
      consume();
      this.expiryKey(event, command);
      return;
    }
    // 10. Completion entries take the arrows, Enter and Tab.
    const completion = this.completion();
    if (completion.entries.length > 0 && !command && !event.isComposing) {
      const n = completion.entries.length;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        consume();
        const by = event.key === 'ArrowDown' ? 1 : -1;
        this.set({ completionSel: (((clamp(s.completionSel, n) + by) % n) + n) % n });
        return;
      }
      if (enter || (event.key === 'Tab' && !event.shiftKey)) {
        consume();
        this.applyCompletion(s.completionSel);
        return;
      }
    }
    // 11. The key map.
    const action = keyAction(event, {
      queryEmpty: s.query === '',
      textSelected: (globalThis.getSelection?.()?.toString() ?? '') !== '',
      multi: this.multi(),
      pcKeys: this.pcKeys,
      cursorHasPicture: !!this.cursorClip()?.image,
      viewing: s.viewing,
    });
    if (action.name === 'none') return;
    consume();
    this.run(action, enter && !event.isComposing);
  }

  private paletteKey(event: KeyboardEvent, command: boolean, consume: () => void): void {
    const palette = this.s.palette!;
    const entries = this.palette();
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      consume();
      this.set({ palette: { ...palette, sel: nextEnabled(entries, palette.sel, event.key === 'ArrowDown' ? 1 : -1) } });
    } else if (event.key === 'Enter') {
      consume();
      const entry = entries[palette.sel];
      if (entry && !entry.disabled) this.choosePaletteEntry(entry);
    } else if (event.key === 'Escape' || event.key === 'Tab' || (command && shortcutLetter(event) === 'k')) {
      consume();
      this.set({ palette: null });
      this.focus();
    }
  }

  choosePaletteEntry(entry: PaletteEntry): void {
    this.set({ palette: null });
    this.focus();
    if (entry.action) this.run(entry.action, false);
  }

  private moreKey(event: KeyboardEvent, command: boolean, consume: () => void): void {
    const more = this.s.more!;
    const rows = this.moreRows().length + 1;
    if (event.key === 'Tab' || event.key === 'Escape' || (command && shortcutLetter(event) === 's')) {
      consume();
      this.set({ more: null });
      this.focus();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      consume();
      const by = event.key === 'ArrowDown' ? 1 : -1;
      this.set({ more: { ...more, sel: (((more.sel + by) % rows) + rows) % rows } });
    } else if (event.key === 'Enter') {
      consume();
      this.chooseMore(more.sel);
    }
  }

  chooseMore(index: number): void {
    const rows = this.moreRows();
    this.set({ more: null });
    if (index < rows.length) {
      this.selectTab(2 + this.s.collections.indexOf(rows[index]));
    } else {
      this.focus();
      void invoke('open_settings', { tab: 'collections' }).catch(() => {});
    }
  }

  private pickerKey(event: KeyboardEvent, command: boolean, consume: () => void): void {
    const picker = this.s.picker!;
    const entries = this.pickerEntries();
    if (event.key === 'Escape' || (command && shortcutLetter(event) === 's')) {
      consume();
      this.set({ picker: null });
      this.focus();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      consume();
      const n = entries.length;
      if (n > 0) this.set({ picker: { ...picker, sel: (((picker.sel + (event.key === 'ArrowDown' ? 1 : -1)) % n) + n) % n } });
    } else if (event.key === 'Enter') {
      consume();
      const entry = entries[picker.sel];
      if (entry) void this.choosePickerEntry(entry);
    }
  }

  async choosePickerEntry(entry: PickerEntry): Promise<void> {
    const clip = this.cursorClip();
    this.set({ picker: null });
    this.focus();
    if (!clip) return;
    try {
      let target: number | null;
      if (entry.kind === 'assign') target = entry.collection.id;
      else if (entry.kind === 'remove') target = null;
      else target = await invoke<number>('create_collection', { name: entry.name, color: nextCollectionColor(this.s.collections) });
      await invoke('set_collection', { id: clip.id, collection: target });
    } catch (error) {
      this.flashFailure(error);
    }
    try {
      this.set({ collections: readCollections(await invoke('list_collections')) });
    } catch {
      // The tabs keep the collections they had.
    }
    void this.search();
  }

  private expiryKey(event: KeyboardEvent, command: boolean): void {
    const menu = this.s.expiry!;
    const n = EXPIRY_CHOICES.length;
    const choice = EXPIRY_CHOICES.findIndex((c) => c.key === event.key.toLowerCase());
    if (choice >= 0 && !command) this.chooseExpiry(choice);
    else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      this.set({ expiry: { sel: (((menu.sel + (event.key === 'ArrowDown' ? 1 : -1)) % n) + n) % n } });
    } else if (event.key === 'Enter') this.chooseExpiry(menu.sel);
    else if (event.key === 'Escape' || (command && shortcutLetter(event) === 't')) this.set({ expiry: null });
  }

  chooseExpiry(index: number): void {
    const clip = this.cursorClip();
    this.set({ expiry: null });
    if (!clip) return;
    invoke('set_expiry', { id: clip.id, expiry: EXPIRY_CHOICES[index].expiry }).then(
      () => void this.search(),
      (error) => {
        this.flashFailure(error);
        void this.search();
      },
    );
  }

  // ---- actions

  run(action: Action, enter: boolean): void {
    const s = this.s;
    const clip = this.cursorClip();
    switch (action.name) {
      case 'move':
        this.set({ marks: commitRange(s.marks, s.results, s.cursor), cursor: clamp(s.cursor + action.by, s.results.length) });
        return;
      case 'extend':
        this.set({ marks: startRange(s.marks, s.results, s.cursor), cursor: clamp(s.cursor + action.by, s.results.length) });
        return;
      case 'paste':
        return this.paste(action.index, action.opposite, enter);
      case 'copy':
        if (this.multi()) return this.combined('copy_many', false);
        if (clip) invoke('copy', { id: clip.id }).catch((error) => this.flashFailure(error));
        return;
      case 'delete':
        if (clip) this.changeThenSearch(invoke('delete', { id: clip.id }));
        return;
      case 'pin':
        if (clip && !isSecret(clip)) this.changeThenSearch(invoke('toggle_pin', { id: clip.id }));
        return;
      case 'openExpiry':
        if (clip) this.set({ expiry: { sel: 2 } });
        return;
      case 'clearQuery':
        this.setQuery('');
        return;
      case 'hide':
        void invoke('hide').catch(() => {});
        return;
      case 'openSettings':
        void invoke('open_settings').catch(() => {});
        return;
      case 'manageCollections':
        void invoke('open_settings', { tab: 'collections' }).catch(() => {});
        return;
      case 'tab': {
        const n = this.tabs().length;
        this.selectTab((((this.tabIndex() + action.by) % n) + n) % n);
        return;
      }
      case 'openCollections':
        if (!clip) return;
        if (isSecret(clip)) this.flash('picker.secret');
        else {
          this.set({ picker: { filter: '', sel: 0 } });
          this.focus('filter');
        }
        return;
      case 'edit':
        return this.openEditor();
      case 'merge':
        return this.merge();
      case 'toggleViewer':
        this.set({ viewing: !s.viewing && !!clip?.image });
        return;
      case 'closeViewer':
        this.set({ viewing: false });
        return;
      case 'openImage':
        if (clip?.image) void invoke('open_image', { id: clip.id }).catch(() => this.flash('viewer.openFailed'));
        return;
      case 'clearMarks':
        this.set({ marks: NO_MARKS });
        return;
      case 'toggleMark':
        this.set({ marks: toggleAt(s.marks, s.results, s.cursor, s.cursor) });
        return;
      case 'openActions': {
        this.set({ palette: { filter: '', sel: 0 } });
        this.set({ palette: { filter: '', sel: nextEnabled(this.palette(), -1, 1) } });
        this.focus('filter');
        return;
      }
      case 'toggleOverview':
        this.set({ toggledOverview: !s.toggledOverview });
        return;
      case 'none':
        return;
    }
  }

  private changeThenSearch(call: Promise<unknown>): void {
    call.then(
      () => void this.search(),
      (error) => {
        this.flashFailure(error);
        void this.search();
      },
    );
  }

  /** A row's paste (Enter, Ctrl+digit, double-click, palette); only a fresh Enter confirms a warning. */
  paste(index: number | null, opposite: boolean, enter: boolean): void {
    const s = this.s;
    if (index === null && this.multi()) return this.combined(s.pasteOnEnter ? 'paste_many' : 'copy_many', enter);
    const clip = index === null ? this.cursorClip() : s.results[index];
    if (!clip) return;
    const extra = opposite ? { opposite: true } : {};
    if (!s.pasteOnEnter) {
      invoke('copy', { id: clip.id, ...extra }).catch((error) => this.flashFailure(error));
      return;
    }
    const key = warningKey('paste', [clip.id]);
    const confirmed = enter && s.pending !== null && s.pending.key === key && s.pending.opposite === opposite;
    this.askPaste('paste', { id: clip.id, confirmed, ...extra }, key, opposite, (error) => this.flashFailure(error));
  }

  private askPaste(
    command: 'paste' | 'paste_many', args: Record<string, unknown>, key: string, opposite: boolean,
    failed: (error: unknown) => void,
  ): void {
    const generation = this.generation;
    if (this.s.pending) this.set({ pending: null });
    invoke<unknown>(command, args).then(
      (answer) => {
        if (generation !== this.generation) return;
        const warning = readWarning(answer);
        if (warning) this.set({ pending: { key, opposite, warning } });
      },
      (error) => {
        if (generation === this.generation) failed(error);
      },
    );
  }

  /** Secrets, pictures and files cannot be combined; says so and answers false. */
  private combinable(clips: Clip[]): boolean {
    if (clips.some(isSecret)) this.flash('merge.secret');
    else if (clips.some(isObjectClip)) this.flash('merge.object');
    else return true;
    return false;
  }

  private combined(command: 'paste_many' | 'copy_many', enter: boolean): void {
    const clips = this.marked();
    if (!this.combinable(clips)) return;
    const ids = clips.map((c) => c.id);
    const failed = () => this.flash('merge.failed');
    if (command === 'copy_many') {
      invoke('copy_many', { ids }).catch(failed);
      return;
    }
    const key = warningKey('paste_many', ids);
    const confirmed = enter && this.s.pending !== null && this.s.pending.key === key;
    this.askPaste('paste_many', { ids, confirmed }, key, false, failed);
  }

  private merge(): void {
    const clips = this.marked();
    if (clips.length < 2) return this.flash('merge.hint');
    if (!this.combinable(clips)) return;
    invoke<unknown>('save_combined', { ids: clips.map((c) => c.id) }).then(
      (id) => {
        this.set({ marks: NO_MARKS, flash: t('merge.saved') });
        this.searchAndPoint(typeof id === 'number' ? id : null);
      },
      () => this.flash('merge.failed'),
    );
  }

  private openEditor(): void {
    const clip = this.cursorClip();
    if (this.multi() || !clip) return;
    if (isSecret(clip)) return this.flash('editor.secret');
    if (isObjectClip(clip)) return this.flash('editor.object');
    invoke<unknown>('clip_text', { id: clip.id }).then(
      (text) => {
        if (typeof text !== 'string' || this.cursorClip()?.id !== clip.id) return;
        this.set({ editor: { id: clip.id, text, original: text } });
        this.focus('editor');
      },
      (error) => this.flashFailure(error),
    );
  }

  editText(text: string): void {
    if (this.s.editor) this.set({ editor: { ...this.s.editor, text } });
  }

  saveEdit(): void {
    const editor = this.s.editor;
    if (!editor) return;
    invoke<unknown>('edit_clip', { id: editor.id, original: editor.original, text: editor.text }).then(
      (id) => {
        if (this.s.editor !== editor && this.s.editor?.id !== editor.id) return;
        this.set({ editor: null });
        this.searchAndPoint(typeof id === 'number' ? id : editor.id);
        this.focus();
      },
      // The editor stays open, so the text is not lost.
      () => this.flash('editor.invalid'),
    );
  }

  cancelEdit(): void {
    this.set({ editor: null });
    this.focus();
  }

  // ---- mouse

  clickRow(index: number, event: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }): void {
    const s = this.s;
    let marks: Marks;
    if (commandHeld(event, this.pcKeys)) marks = toggleWithCursor(s.marks, s.results, s.cursor, index);
    else if (event.shiftKey) marks = startRange(s.marks, s.results, s.cursor);
    else marks = NO_MARKS;
    this.set({ editor: null, marks, cursor: clamp(index, s.results.length) });
  }

  doubleClickRow(index: number): void {
    this.paste(index, false, false);
  }

  answerUsage(share: boolean): void {
    this.set({ usagePrompt: false });
    void invoke('answer_usage_prompt', { share }).catch(() => {});
  }

  snoozeNotice(): void {
    invoke<unknown>('snooze_update_notice').then((value) => this.set({ notice: readNotice(value) }), () => {});
  }
}

/** The next enabled entry from `from` in direction `by`, wrapping; `from` itself when none is enabled. */
export function nextEnabled(entries: readonly { disabled?: string }[], from: number, by: number): number {
  const n = entries.length;
  for (let step = 1; step <= n; step++) {
    const i = (((from + by * step) % n) + n) % n;
    if (!entries[i].disabled) return i;
  }
  return Math.max(0, Math.min(from, n - 1));
}
