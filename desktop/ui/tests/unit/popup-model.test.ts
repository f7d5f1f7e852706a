// The popup's pure parts: marks, tab fitting, collection colours and picker,
// hotkey display, the key map, held Enter, completion and reading answers.
import { afterEach, describe, expect, it } from 'vitest';
import { setPlatform } from '../../src/keys/platform';
import { EnterTracker, keyAction, type KeyContext, type KeyPress } from '../../src/keys/keymap';
import {
  combinedChars, fitTabs, hotkeyDisplay, markedIds, nextCollectionColor, NO_MARKS, pickerEntries, separatorName,
  startRange, toggleAt, toggleWithCursor, commitRange, COLLECTION_PALETTE,
} from '../../src/common';
import { completionFor } from '../../src/popup/completion';
import { readClips, rowGlyph, secretLabel, type Clip } from '../../src/popup/clips';
import { warningSentence } from '../../src/paste';

afterEach(() => setPlatform('linux'));

const rows = (...ids: number[]) => ids.map((id) => ({ id }));

describe('marks', () => {
  const results = rows(10, 11, 12, 13, 14);

  it('marks the open range from the anchor towards the cursor after the base', () => {
    const anchored = startRange({ anchor: null, base: [14] }, results, 3);
    expect(markedIds(anchored, results, 1)).toEqual([14, 13, 12, 11]);
    expect(markedIds(anchored, results, 4)).toEqual([14, 13]);
    // Committing keeps the order; ids no longer in the results drop out.
    const committed = commitRange(anchored, results, 1);
    expect(committed).toEqual({ anchor: null, base: [14, 13, 12, 11] });
    expect(markedIds(committed, rows(11, 13), 0)).toEqual([13, 11]);
  });

  it('toggles, and a Ctrl-click with no marks also marks the cursor clip', () => {
    expect(markedIds(toggleAt(NO_MARKS, results, 0, 2), results, 0)).toEqual([12]);
    expect(markedIds(toggleAt({ anchor: null, base: [12] }, results, 0, 2), results, 0)).toEqual([]);
    expect(markedIds(toggleWithCursor(NO_MARKS, results, 1, 3), results, 1)).toEqual([11, 13]);
    expect(markedIds(toggleWithCursor(NO_MARKS, results, 1, 1), results, 1)).toEqual([]);
  });
});

describe('tab fitting', () => {
  const base = { content: 600, fixed: [80, 70], hint: 100, more: 40 };
  // room: 600 - 4 - 150 - 104 - 8 = 334; with "+N": 334 - 44 = 290
  it.each([
    ['all fit', [100, 100, 100], null, [0, 1, 2]],
    ['overflow in order', [100, 100, 100, 100], null, [0, 1]],
    ['late active tab replaces the last ones', [100, 100, 100, 100, 120], 4, [0, 4]],
    ['active tab already shown', [100, 100, 100, 100], 1, [0, 1]],
    ['a wide active tab alone', [100, 100, 100, 250], 3, [3]],
  ] as const)('%s', (_, collections, active, shown) => {
    expect(fitTabs({ ...base, collections: [...collections], active })).toEqual(shown);
  });
});

describe('collections', () => {
  it('takes the first unused palette colour, then count modulo 6', () => {
    expect(nextCollectionColor([])).toBe('#2D55E0');
    expect(nextCollectionColor([{ color: '#2d55e0' }, { color: '#F5B83D' }])).toBe('#1F8A57');
    const six = COLLECTION_PALETTE.map((color) => ({ color }));
    expect(nextCollectionColor(six)).toBe('#2D55E0');
    expect(nextCollectionColor([...six, { color: '#000' }])).toBe('#F5B83D');
  });

  it('offers create only when no collection has the name in any case', () => {
    const cols = [{ id: 1, name: 'Work', color: '#111' }, { id: 2, name: 'Words', color: '#222' }];
    expect(pickerEntries(cols, null, '  wor ').map((e) => e.kind)).toEqual(['assign', 'assign', 'create']);
    expect(pickerEntries(cols, null, 'WORK').map((e) => e.kind)).toEqual(['assign']);
    expect(pickerEntries(cols, 1, 'wo')).toEqual([
      { kind: 'assign', collection: cols[1] }, { kind: 'create', name: 'wo' }, { kind: 'remove', collection: cols[0] },
    ]);
    expect(pickerEntries([], null, '')).toEqual([]);
  });

  it('names separators and counts the combined size', () => {
    expect([separatorName(''), separatorName(' '), separatorName('\n'), separatorName('\t;\n')]).toEqual([
      'None', 'Space', 'New line', '“\\t;\\n”',
    ]);
    expect(combinedChars([3, 4], '\n')).toBe(8);
    expect(combinedChars([1, 1, 1], ' · ')).toBe(9);
    expect(combinedChars([], ', ')).toBe(0);
  });
});

describe('hotkey display', () => {
  it.each([
    ['Control+Shift+KeyV', true, 'en', 'Ctrl+Shift+V'],
    ['Shift+Super+Alt+Control+Digit1', true, 'en', 'Win+Ctrl+Alt+Shift+1'],
    ['Control+Alt+Space', true, 'de', 'Strg+Alt+Space'],
    ['Control+Shift+ArrowUp', true, 'en', 'Ctrl+Shift+↑'],
    ['Super+Shift+Alt+Control+KeyV', false, 'en', '⌃⌥⇧⌘V'],
    ['Super+Backquote', false, 'en', '⌘`'],
  ])('%s reads %s', (hotkey, pcKeys, language, shown) => {
    expect(hotkeyDisplay(hotkey, pcKeys, language as 'en' | 'de')).toBe(shown);
  });
});

describe('key map', () => {
  const context: KeyContext = {
    queryEmpty: true, textSelected: false, multi: false, pcKeys: true, cursorHasPicture: false, viewing: false,
  };
  const press = (key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key, code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods,
  });
  const ctrl = { ctrlKey: true };
  const meta = { metaKey: true };
  it.each<[string, KeyPress, Partial<KeyContext>, string]>([
    ['Ctrl+P pins on PC keyboards', press('p', 'KeyP', ctrl), {}, 'pin'],
    ['Ctrl+N does nothing on PC keyboards', press('n', 'KeyN', ctrl), {}, 'none'],
    ['Super+C is not Ctrl+C', press('c', 'KeyC', meta), {}, 'none'],
    ['Control+P moves up with Command keys', press('p', 'KeyP', ctrl), { pcKeys: false }, 'move:-1'],
    ['Command+P pins with Command keys', press('p', 'KeyP', meta), { pcKeys: false }, 'pin'],
    ['Cyrillic с with Ctrl copies', press('с', 'KeyC', ctrl), {}, 'copy'],
    ['Greek π with Ctrl pins', press('π', 'KeyP', ctrl), {}, 'pin'],
    ['Ctrl+C leaves selected text to the system', press('c', 'KeyC', ctrl), { textSelected: true }, 'none'],
    ['Ctrl+3 pastes row 3', press('3', 'Digit3', ctrl), {}, 'paste:2'],
    ['Ctrl+1 on a layout without digit keys', press('&', 'Digit1', ctrl), {}, 'paste:0'],
    ['Ctrl+Shift+7 by position', press('/', 'Digit7', { ctrlKey: true, shiftKey: true }), {}, 'toggleOverview'],
    ['Ctrl+/', press('/', 'Slash', ctrl), {}, 'toggleOverview'],
    ['Shift+Enter pastes the other format', press('Enter', 'Enter', { shiftKey: true }), {}, 'paste:opposite'],
    ['Escape closes the viewer first', press('Escape', 'Escape'), { viewing: true, multi: true }, 'closeViewer'],
    ['then clears the marks', press('Escape', 'Escape'), { multi: true, queryEmpty: false }, 'clearMarks'],
    ['then the query', press('Escape', 'Escape'), { queryEmpty: false }, 'clearQuery'],
    ['then hides', press('Escape', 'Escape'), {}, 'hide'],
    ['Space views a picture with an empty query', press(' ', 'Space'), { cursorHasPicture: true }, 'toggleViewer'],
    ['Space types with a query', press(' ', 'Space'), { cursorHasPicture: true, queryEmpty: false }, 'none'],
    ['Backspace alone edits the query', press('Backspace', 'Backspace'), {}, 'none'],
    ['Ctrl+O only while viewing', press('o', 'KeyO', ctrl), {}, 'none'],
  ])('%s', (_, key, ctx, expected) => {
    const action = keyAction(key, { ...context, ...ctx }) as Record<string, unknown>;
    const detail =
      action.name === 'move' ? `move:${action.by}`
        : action.name === 'paste' ? (action.opposite ? 'paste:opposite' : `paste:${action.index}`)
          : String(action.name);
    expect(detail).toBe(expected);
  });

  it('counts an Enter without a keyup since the last one as held', () => {
    const enter = new EnterTracker();
    expect([enter.down(false), enter.down(false), enter.down(true)]).toEqual([false, true, true]);
    enter.up();
    expect(enter.down(false)).toBe(false);
    enter.reset();
    expect(enter.down(false)).toBe(false);
  });
});

const clip = (id: number, more: Partial<Clip> = {}) => readClips([{ id, ...more }])[0];

describe('completion', () => {
  const cols = [
    { id: 1, name: 'Work', color: '#111', position: 0 },
    { id: 2, name: 'Words', color: '#222', position: 1 },
    { id: 3, name: 'Side Project', color: '#333', position: 2 },
  ];
  it.each([
    ['#wo', ['work', 'words']],
    ['text #WO', ['work', 'words']],
    ['#work', []],
    ['#side p', []],
    ['#sidep', ['sideproject']],
    ['#x', []],
    ['wo', []],
  ])('%s offers %j', (query, values) => {
    expect(completionFor(query, cols, []).entries.map((e) => e.value)).toEqual(values);
  });

  it('completes applications of the current results only, keeping the marker as typed', () => {
    const results = [clip(1, { source_app: 'Google Chrome' }), clip(2, { source_app: 'Firefox' }), clip(3, { source_app: 'Google Chrome' })];
    const completion = completionFor('x App:g', [], results);
    expect(completion).toMatchObject({ start: 2, marker: 'App:' });
    expect(completion.entries.map((e) => e.value)).toEqual(['googlechrome']);
    expect(completionFor('a:', [], results).entries.map((e) => e.value)).toEqual(['googlechrome', 'firefox']);
  });
});

describe('reading answers', () => {
  it('fills missing members and keeps unknown kinds and secrets harmless', () => {
    const [bare, odd, secret] = readClips([{ id: 1 }, { id: 2, kind: 'hologram', secret: 'quantum_key', files: 'x' }, { id: 3, secret: 'jwt' }, { title: 'no id' }, { id: 1 }]);
    expect(bare).toMatchObject({ title: '', preview: '', kind: 'text', secret: null, image: null, files: [], expires_at: null });
    expect(rowGlyph(odd)).toBe('key');
    expect(odd.kind).toBe('text');
    expect(odd.files).toEqual([]);
    expect(secretLabel(odd.secret)).toBeNull();
    expect(secretLabel(secret.secret)).toBe('JWT');
    expect(readClips({ error: 'x' })).toEqual([]);
    expect(readClips([{ id: 1 }, { id: 1, title: 'again' }])).toHaveLength(1);
  });

  it('leaves an unknown reason out of the warning sentence', () => {
    const warning = { app: 'bash', run_dialog: false, command: false, hidden: false };
    expect(warningSentence({ ...warning, reason: 'teleport' as never }, 'Enter')).toBe('bash runs it right away. Press Enter again to paste.');
    expect(warningSentence({ ...warning, reason: 'wipe' }, 'Enter')).toBe(
      'Deletes files, drives or backups. bash runs it right away. Press Enter again to paste.',
    );
  });
});
