// A configured hotkey ("Control+Shift+KeyV") as the user reads it.
import { controlWord, currentLanguage, platform } from '../keys';

const NAMED: Record<string, string> = {
  Space: 'Space', Enter: '↩', Tab: '⇥', Backquote: '`', Minus: '-', Equal: '=', BracketLeft: '[',
  BracketRight: ']', Backslash: '\\', Semicolon: ';', Quote: "'", Comma: ',', Period: '.', Slash: '/',
  ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→',
};

const MODIFIERS = ['Super', 'Control', 'Alt', 'Shift'] as const;
type Modifier = (typeof MODIFIERS)[number];

function modifierOf(part: string): Modifier | undefined {
  const lower = part.toLowerCase();
  if (lower === 'super' || lower === 'meta' || lower === 'command' || lower === 'cmd') return 'Super';
  if (lower === 'control' || lower === 'ctrl') return 'Control';
  if (lower === 'alt' || lower === 'option') return 'Alt';
  if (lower === 'shift') return 'Shift';
  return undefined;
}

function keyName(code: string): string {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  return NAMED[code] ?? code;
}

export function hotkeyDisplay(hotkey: string, pcKeys = platform().pcKeys, language = currentLanguage()): string {
  const parts = hotkey.split('+').filter((p) => p !== '');
  const present = new Set<Modifier>();
  let key = '';
  for (const part of parts) {
    const modifier = modifierOf(part);
    if (modifier) present.add(modifier);
    else key = keyName(part);
  }
  if (pcKeys) {
    const words: Record<Modifier, string> = { Super: 'Win', Control: controlWord(language), Alt: 'Alt', Shift: 'Shift' };
    return [...MODIFIERS.filter((m) => present.has(m)).map((m) => words[m]), ...(key ? [key] : [])].join('+');
  }
  const glyphs: Array<[Modifier, string]> = [['Control', '⌃'], ['Alt', '⌥'], ['Shift', '⇧'], ['Super', '⌘']];
  return glyphs.filter(([m]) => present.has(m)).map(([, g]) => g).join('') + key;
}
