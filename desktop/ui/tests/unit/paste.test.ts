import { describe, expect, it } from 'vitest';
import { chordCaption, codeLabel, isHidden, noticeTexts, splitHidden, warningKey, warningSentence } from '../../src/paste';
import { resolveLanguage, type GuardView, type PasteWarning } from '../../src/keys';
import { LANGUAGE_CODES } from '../../src/keys/tables';

describe('hidden characters', () => {
  it.each([
    [0x09, false], [0x0a, false], [0x0d, false], [0x20, false], [0x41, false],
    [0x00, true], [0x07, true], [0x1f, true], [0x7f, true], [0x85, true], [0x9f, true], [0xa0, false],
    [0xad, true], [0x200a, false], [0x200b, true], [0x200f, true], [0x2010, false], [0x202e, true],
    [0x2065, false], [0x2066, true], [0xfe0d, true], [0xfe0e, false], [0xfeff, true],
    [0x1d17a, true], [0x1d17b, false], [0xe0041, true], [0xe01ef, true], [0xe01f0, false],
  ])('U+%s hidden: %s', (codePoint, hidden) => {
    expect(isHidden(codePoint)).toBe(hidden);
  });

  it('labels code points with at least four upper-case digits', () => {
    expect(codeLabel(0x7)).toBe('U+0007');
    expect(codeLabel(0x200b)).toBe('U+200B');
    expect(codeLabel(0xe0041)).toBe('U+E0041');
  });

  it('splits a text into runs and hidden characters', () => {
    expect(splitHidden('rm\u200B-rf')).toEqual([{ text: 'rm' }, { hidden: 'U+200B' }, { text: '-rf' }]);
    expect(splitHidden('a\tb')).toEqual([{ text: 'a\tb' }]);
    expect(splitHidden('')).toEqual([{ text: '' }]);
    expect(splitHidden('\u200B\u200B')).toEqual([{ hidden: 'U+200B' }, { hidden: 'U+200B' }]);
    expect(splitHidden('x\u{E0041}😀')).toEqual([{ text: 'x' }, { hidden: 'U+E0041' }, { text: '😀' }]);
  });
});

describe('warning sentence', () => {
  const guard = (fields: Partial<GuardView>): GuardView => ({
    app: null, run_dialog: false, address_bar: false, command: false, reason: null, hidden: false,
    lines: [], more: 0, precise: false, ...fields,
  });

  it.each<[string, GuardView | PasteWarning, string]>([
    [
      'terminal with a reason keeps the app name as it is',
      guard({ app: 'powershell', reason: 'download' }),
      'Downloads something from the internet and runs it. powershell runs it right away. Press Ctrl+V again to paste.',
    ],
    [
      'Run box with the command wording stays in lower case inside the sentence',
      guard({ run_dialog: true, command: true }),
      'Copied from a website, a mail or a chat: the Run box runs any text as a command. Press Ctrl+V again to paste.',
    ],
    [
      'Run box with a reason starts its sentence upper-cased',
      guard({ run_dialog: true, reason: 'wipe' }),
      'Deletes files, drives or backups. The Run box runs it right away. Press Ctrl+V again to paste.',
    ],
    [
      'address bar with hidden characters',
      guard({ address_bar: true, app: 'explorer', hidden: true }),
      'The address bar runs it right away. Contains hidden characters. Press Ctrl+V again to paste.',
    ],
    [
      'a popup warning without an app names the terminal',
      { app: null, run_dialog: false, command: false, reason: null, hidden: true },
      'The terminal runs it right away. Contains hidden characters. Press Ctrl+V again to paste.',
    ],
    [
      'a popup warning for the address bar names explorer',
      { app: 'explorer', run_dialog: false, command: true, reason: 'lines', hidden: false },
      'Several lines: each one runs as soon as it\'s pasted. explorer runs it right away. Press Ctrl+V again to paste.',
    ],
    [
      'keys the terminal pastes nothing with at its defaults: it runs nothing then, and they go on as they are',
      guard({ app: 'xterm', reason: 'download', nothing_by_default: true }),
      'Downloads something from the internet and runs it. '
        + 'At its defaults, xterm pastes nothing with Ctrl+V. Press it again to send the key on.',
    ],
    [
      'the same in an unnamed terminal',
      guard({ hidden: true, nothing_by_default: true }),
      'Contains hidden characters. At its defaults, the terminal pastes nothing with Ctrl+V. Press it again to send the key on.',
    ],
  ])('%s', (_, view, sentence) => {
    expect(warningSentence(view, 'Ctrl+V')).toBe(sentence);
  });

  // The target's sentence names what it runs: a pronoun after "several lines" would refer to nothing.
  it.each([
    ['de', 'Mehrere Zeilen: Jede wird ausgeführt, sobald sie eingefügt ist. lxterminal führt den Text sofort aus.'],
    ['cs', 'Více řádků: každý se spustí hned po vložení. lxterminal text hned spustí.'],
    ['sk', 'Viac riadkov: každý sa spustí hneď po prilepení. lxterminal text spustí okamžite.'],
    ['ro', 'Mai multe rânduri: fiecare rulează imediat ce este lipit. lxterminal rulează textul imediat.'],
  ])('in %s, the card for several lines says what runs', (code, start) => {
    try {
      resolveLanguage(code, []);
      expect(warningSentence(guard({ app: 'lxterminal', reason: 'lines' }), 'Ctrl+V')).toMatch(new RegExp(`^${start} `));
    } finally {
      resolveLanguage('en', []);
    }
  });

  it.each([
    ['ctrl_v', '⌘V'],
    ['ctrl_shift_v', '⌘⇧V'],
    ['shift_insert', '⇧Insert'],
    [undefined, '⌘V'],  // a host that does not say
    ['toString', '⌘V'],
    [7, '⌘V'],
  ])('names the chord %s as %s', (chord, caption) => {
    expect(chordCaption(chord)).toBe(caption);
  });

  it('keys a warning by command and clip ids', () => {
    expect(warningKey('paste_many', [3, 1, 2])).toBe('paste_many:3,1,2');
  });
});

describe('the texts of the native notices', () => {
  it('leave what the program and the supervisor fill in as placeholders, in every language', () => {
    try {
      for (const code of LANGUAGE_CODES) {
        resolveLanguage(code, []);
        const body = String(noticeTexts().stopped_body);
        expect(body, code).toContain('{program}');
        expect(body, code).toContain('{log}');
        const nothing = String(noticeTexts().nothing_by_default);
        expect(nothing, code).toContain('{app}');
        expect(nothing, code).toContain('{key}');
      }
      resolveLanguage('en', []);
      expect(noticeTexts().stopped_body).toBe(
        'It ended unexpectedly several times within a minute and was not started again. '
          + 'Start it again by running {program}. Its log, {log}, says what ended it.',
      );
    } finally {
      resolveLanguage('en', []);
    }
  });
});
