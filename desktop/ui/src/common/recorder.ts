// The shortcut recorder's reading of key presses. Held modifiers come from
// the key codes seen as well as from the event flags: Super may arrive
// without `metaKey` in one engine.
import { controlWord, currentLanguage, platform, type PlatformName } from '../keys';

export type Modifier = 'Control' | 'Alt' | 'Shift' | 'Super';

export interface RecorderKey {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type Recorded =
  | { kind: 'pending'; display: string }
  | { kind: 'cancel' }
  | { kind: 'error'; key: 'hotkey.unusable' | 'hotkey.needsModifierWindows' | 'hotkey.terminalPaste' }
  | { kind: 'done'; accelerator: string };

const MODIFIER_CODE = /^(Meta|OS|Control|Alt|Shift)(Left|Right)?$/;

function modifierOfCode(code: string): Modifier | undefined {
  const match = MODIFIER_CODE.exec(code);
  if (!match) return undefined;
  if (match[1] === 'Meta' || match[1] === 'OS') return 'Super';
  return match[1] as Modifier;
}

const NAMED_KEYS = new Set([
  'Space', 'Enter', 'Tab', 'Backquote', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon', 'Quote',
  'Comma', 'Period', 'Slash', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
]);
const FUNCTION_KEY = /^F([1-9]|1[0-9]|2[0-4])$/;

function usable(code: string): boolean {
  return /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) || FUNCTION_KEY.test(code) || NAMED_KEYS.has(code);
}

/** Tracks held modifiers by key code; cleared when the window loses focus. */
export class HeldModifiers {
  private readonly codes = new Map<string, Modifier>();

  down(code: string): void {
    const modifier = modifierOfCode(code);
    if (modifier) this.codes.set(code, modifier);
  }

  up(code: string): void {
    this.codes.delete(code);
  }

  clear(): void {
    this.codes.clear();
  }

  /** The modifiers held now: from the codes seen and from the event's flags. */
  of(key: RecorderKey): Set<Modifier> {
    const held = new Set(this.codes.values());
    if (key.ctrlKey) held.add('Control');
    if (key.altKey) held.add('Alt');
    if (key.shiftKey) held.add('Shift');
    if (key.metaKey) held.add('Super');
    return held;
  }
}

/** "Win+Ctrl+Alt+Shift+" for the modifiers held. */
export function pendingDisplay(held: ReadonlySet<Modifier>, language = currentLanguage()): string {
  const words: Array<[Modifier, string]> = [['Super', 'Win'], ['Control', controlWord(language)], ['Alt', 'Alt'], ['Shift', 'Shift']];
  return words.filter(([m]) => held.has(m)).map(([, word]) => `${word}+`).join('');
}

/**
 * The keys Linux terminals paste with (Ctrl+Shift+V, Shift+Insert, Ctrl+Shift+Insert):
 * a shortcut on them would take pasting away from every terminal.
 */
function isTerminalPasteChord(code: string, held: ReadonlySet<Modifier>): boolean {
  const exactly = (...modifiers: Modifier[]) => held.size === modifiers.length && modifiers.every((m) => held.has(m));
  if (code === 'KeyV') return exactly('Control', 'Shift');
  return code === 'Insert' && (exactly('Shift') || exactly('Control', 'Shift'));
}

/** Reads one key-down while recording; `held` must already include this key when it is a modifier. */
export function recordKey(key: RecorderKey, held: ReadonlySet<Modifier>, on: PlatformName = platform().name): Recorded {
  if (modifierOfCode(key.code)) return { kind: 'pending', display: pendingDisplay(held) };
  if (key.code === 'Escape' && held.size === 0) return { kind: 'cancel' };
  if (on === 'linux' && isTerminalPasteChord(key.code, held)) return { kind: 'error', key: 'hotkey.terminalPaste' };
  if (!usable(key.code)) return { kind: 'error', key: 'hotkey.unusable' };
  const onlyShift = held.size === 1 && held.has('Shift');
  if (!FUNCTION_KEY.test(key.code) && (held.size === 0 || onlyShift)) return { kind: 'error', key: 'hotkey.needsModifierWindows' };
  const order: Modifier[] = ['Control', 'Alt', 'Shift', 'Super'];
  return { kind: 'done', accelerator: [...order.filter((m) => held.has(m)), key.code].join('+') };
}
