// The popup's key map: a key press and its context become one named action.

export type Action =
  | { name: 'move'; by: number }
  | { name: 'extend'; by: number }
  | { name: 'paste'; index: number | null; opposite: boolean }
  | { name: 'copy' | 'delete' | 'pin' | 'openExpiry' | 'clearQuery' | 'hide' | 'openSettings' | 'manageCollections' }
  | { name: 'tab'; by: number }
  | { name: 'openCollections' | 'edit' | 'merge' | 'toggleViewer' | 'closeViewer' | 'openImage' }
  | { name: 'clearMarks' | 'toggleMark' | 'openActions' | 'toggleOverview' | 'none' };

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface KeyContext {
  queryEmpty: boolean;
  textSelected: boolean;
  multi: boolean;
  /** Ctrl/Alt/Shift keyboards: Ctrl is the command key and Ctrl+N/P do not move. */
  pcKeys: boolean;
  cursorHasPicture: boolean;
  viewing: boolean;
}

const NONE: Action = { name: 'none' };

/** The command modifier: Ctrl on PC keyboards, Command elsewhere. Super is never an alias. */
export function commandHeld(press: Pick<KeyPress, 'ctrlKey' | 'metaKey'>, pcKeys: boolean): boolean {
  return pcKeys ? press.ctrlKey : press.metaKey;
}

/**
 * The letter a shortcut means. Layouts whose letters are not ASCII (Cyrillic,
 * Greek, Thai) fall back to the key's position.
 */
export function shortcutLetter(press: Pick<KeyPress, 'key' | 'code'>): string {
  if (/^[a-zA-Z]$/.test(press.key)) return press.key.toLowerCase();
  const byPosition = /^Key([A-Z])$/.exec(press.code);
  return byPosition ? byPosition[1].toLowerCase() : press.key.toLowerCase();
}

/** The digit 0-9 of a key, by its character or else by its position. */
export function shortcutDigit(press: Pick<KeyPress, 'key' | 'code'>): number | null {
  if (/^[0-9]$/.test(press.key)) return Number(press.key);
  const byPosition = /^(?:Digit|Numpad)([0-9])$/.exec(press.code);
  return byPosition ? Number(byPosition[1]) : null;
}

/** Ctrl+"/" or Ctrl+Shift with the key in the position of 7. */
export function isOverviewKey(press: KeyPress, pcKeys: boolean): boolean {
  if (!commandHeld(press, pcKeys)) return false;
  return press.key === '/' || (press.shiftKey && press.code === 'Digit7');
}

export function isModifierKey(key: string): boolean {
  return key === 'Shift' || key === 'Control' || key === 'Alt' || key === 'Meta' || key === 'AltGraph' || key === 'CapsLock' || key === 'OS';
}

export function keyAction(press: KeyPress, ctx: KeyContext): Action {
  const command = commandHeld(press, ctx.pcKeys);
  const { key, shiftKey } = press;
  switch (key) {
    case 'ArrowDown':
      return shiftKey ? { name: 'extend', by: 1 } : { name: 'move', by: 1 };
    case 'ArrowUp':
      return shiftKey ? { name: 'extend', by: -1 } : { name: 'move', by: -1 };
    case 'PageDown':
      return { name: 'move', by: 8 };
    case 'PageUp':
      return { name: 'move', by: -8 };
    case 'Enter':
      return { name: 'paste', index: null, opposite: shiftKey };
    case 'Escape':
      if (ctx.viewing) return { name: 'closeViewer' };
      if (ctx.multi) return { name: 'clearMarks' };
      if (!ctx.queryEmpty) return { name: 'clearQuery' };
      return { name: 'hide' };
    case 'Backspace':
      return command ? { name: 'delete' } : NONE;
    case 'Tab':
      return { name: 'tab', by: shiftKey ? -1 : 1 };
    case ' ':
      if (command) return NONE;
      if (shiftKey) return { name: 'toggleMark' };
      return ctx.queryEmpty && ctx.cursorHasPicture ? { name: 'toggleViewer' } : NONE;
  }
  // Emacs-style moves: Control without Command, only where Command is the command key.
  if (!ctx.pcKeys && press.ctrlKey && !press.metaKey) {
    const letter = shortcutLetter(press);
    if (letter === 'n') return { name: 'move', by: 1 };
    if (letter === 'p') return { name: 'move', by: -1 };
  }
  if (!command) return NONE;
  if (isOverviewKey(press, ctx.pcKeys)) return { name: 'toggleOverview' };
  const digit = shortcutDigit(press);
  if (digit !== null && digit >= 1 && !shiftKey) return { name: 'paste', index: digit - 1, opposite: false };
  if (key === ',' || press.code === 'Comma') return { name: 'openSettings' };
  switch (shortcutLetter(press)) {
    case 'c':
      return ctx.textSelected ? NONE : { name: 'copy' };
    case 'p':
      return { name: 'pin' };
    case 't':
      return { name: 'openExpiry' };
    case 's':
      return { name: 'openCollections' };
    case 'e':
      return { name: 'edit' };
    case 'm':
      return { name: 'merge' };
    case 'y':
      return ctx.cursorHasPicture ? { name: 'toggleViewer' } : NONE;
    case 'o':
      return ctx.viewing ? { name: 'openImage' } : NONE;
    case 'k':
      return { name: 'openActions' };
  }
  return NONE;
}

/**
 * Tells a fresh Enter from a held one. X11 auto-repeat does not always set
 * `repeat`, so an Enter without a keyup since the last one counts as held too.
 */
export class EnterTracker {
  private released = true;

  /** Call on every Enter keydown; true when it is a held (repeated) Enter. */
  down(repeat: boolean): boolean {
    const held = repeat || !this.released;
    this.released = false;
    return held;
  }

  up(): void {
    this.released = true;
  }

  /** A keyup may be lost while the window is hidden or unfocused. */
  reset(): void {
    this.released = true;
  }
}
