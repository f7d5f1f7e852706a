// The paste-warning sentence and the split of a text into plain runs and
// hidden characters, shared by the popup's warning banner and the guard, and
// the parts of that sentence the program shows natively.
import { currentLanguage, keyLabel, t, type GuardView, type PasteChord, type PasteWarning, type RiskCategory } from './keys';

const HIDDEN_RANGES: ReadonlyArray<readonly [number, number]> = [
  [0x00ad, 0x00ad], [0x034f, 0x034f], [0x061c, 0x061c], [0x115f, 0x1160], [0x180e, 0x180e],
  [0x200b, 0x200f], [0x202a, 0x202e], [0x2060, 0x2064], [0x2066, 0x2069], [0x2800, 0x2800],
  [0x3164, 0x3164], [0xfe00, 0xfe0d], [0xfeff, 0xfeff], [0xffa0, 0xffa0], [0xfff9, 0xfffb],
  [0x1d173, 0x1d17a], [0xe0000, 0xe007f], [0xe0100, 0xe01ef],
];

export function isHidden(codePoint: number): boolean {
  if (codePoint === 0x09 || codePoint === 0x0a || codePoint === 0x0d) return false;
  if (codePoint <= 0x1f || (codePoint >= 0x7f && codePoint <= 0x9f)) return true;
  return HIDDEN_RANGES.some(([low, high]) => codePoint >= low && codePoint <= high);
}

export function codeLabel(codePoint: number): string {
  return `U+${codePoint.toString(16).toUpperCase().padStart(4, '0')}`;
}

export type Segment = { text: string } | { hidden: string };

/** Text runs and hidden characters in order; an empty text gives one empty run. */
export function splitHidden(text: string): Segment[] {
  const segments: Segment[] = [];
  let run = '';
  for (const ch of text) {
    const codePoint = ch.codePointAt(0)!;
    if (isHidden(codePoint)) {
      if (run !== '') segments.push({ text: run });
      run = '';
      segments.push({ hidden: codeLabel(codePoint) });
    } else {
      run += ch;
    }
  }
  if (run !== '' || segments.length === 0) segments.push({ text: run });
  return segments;
}

/** Identifies one warning the user saw: command, ":" and the clip ids joined by ",". */
export function warningKey(command: string, ids: readonly number[]): string {
  return `${command}:${ids.join(',')}`;
}

function upperFirst(text: string): string {
  const [first = '', ...rest] = [...text];
  return first.toLocaleUpperCase(currentLanguage()) + rest.join('');
}

export const RISK_CATEGORIES: readonly RiskCategory[] = [
  'wipe', 'protections', 'download', 'system_tool', 'network', 'disguised', 'tracks', 'lure', 'lines', 'long',
];
const REASONS: ReadonlySet<string> = new Set(RISK_CATEGORIES);

/**
 * Why the paste is held back, where it would go, and which key pastes it anyway.
 * A reason this page does not know is left out rather than shown as a key.
 */
export function warningSentence(view: PasteWarning | GuardView, key: string): string {
  const addressBar = 'address_bar' in view && view.address_bar === true;
  const target = view.run_dialog
    ? t('paste.runDialog')
    : addressBar
      ? t('paste.addressBar')
      : view.app ?? t('paste.terminal');
  const generic = view.run_dialog || addressBar || view.app === null || view.app === undefined;
  const targetSentence = t('paste.warnTarget', { app: target });
  // Keys the target pastes nothing with at its defaults: it runs nothing then, and they go on as they are.
  const nothing = 'nothing_by_default' in view && view.nothing_by_default === true;
  const parts: string[] = [];
  const atTarget = nothing ? [] : [generic ? upperFirst(targetSentence) : targetSentence];
  if (view.reason && REASONS.has(view.reason)) parts.push(t(`reason.${view.reason}`), ...atTarget);
  else if (view.command) parts.push(t('paste.warnCommand', { app: target }));
  else parts.push(...atTarget);
  if (view.hidden) parts.push(t('paste.warnHidden'));
  parts.push(nothing ? t('paste.warnNothingByDefault', { app: target, key }) : t('paste.warnAgain', { key }));
  return parts.join(' ');
}

const CHORD_CAPTIONS: Record<PasteChord, string> = { ctrl_v: '⌘V', ctrl_shift_v: '⌘⇧V', shift_insert: '⇧Insert' };

/** The caption of the keys the guard held back; Ctrl+V when the host does not say. */
export function chordCaption(chord: unknown): string {
  return typeof chord === 'string' && Object.hasOwn(CHORD_CAPTIONS, chord) ? CHORD_CAPTIONS[chord as PasteChord] : '⌘V';
}

/**
 * The texts the program shows natively while the pages cannot show, in this
 * page's language: the notice that the windows stopped, the supervisor's that
 * Kelo stopped ("{program}" and "{log}" left for it to fill), and the guard's
 * sentence in parts ("{app}" and "{key}" left for the program to fill).
 */
export function noticeTexts(): Record<string, unknown> {
  const atTarget = (target: string) => upperFirst(t('paste.warnTarget', { app: target }));
  const reasons: Record<string, string> = {};
  for (const reason of RISK_CATEGORIES) reasons[reason] = t(`reason.${reason}`);
  return {
    windows_title: t('notice.windowsTitle'),
    windows_body: t('notice.windowsBody'),
    stopped_title: t('notice.stoppedTitle'),
    stopped_body: t('notice.stoppedBody', { program: '{program}', log: '{log}' }),
    guard_title: t('guard.title'),
    target_app: t('paste.warnTarget', { app: '{app}' }),
    target_run_dialog: atTarget(t('paste.runDialog')),
    target_address_bar: atTarget(t('paste.addressBar')),
    target_terminal: atTarget(t('paste.terminal')),
    command: t('paste.warnCommand', { app: '{app}' }),
    run_dialog: t('paste.runDialog'),
    address_bar: t('paste.addressBar'),
    terminal: t('paste.terminal'),
    hidden: t('paste.warnHidden'),
    again: t('paste.warnAgain', { key: '{key}' }),
    nothing_by_default: t('paste.warnNothingByDefault', { app: '{app}', key: '{key}' }),
    key_ctrl_v: keyLabel(chordCaption('ctrl_v')),
    key_ctrl_shift_v: keyLabel(chordCaption('ctrl_shift_v')),
    key_shift_insert: keyLabel(chordCaption('shift_insert')),
    reasons,
  };
}
