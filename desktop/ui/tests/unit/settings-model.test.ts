import { describe, expect, it } from 'vitest';
import { HeldModifiers, recordKey, type Recorded } from '../../src/common/recorder';
import type { Config } from '../../src/keys';
import { customText, separatorFrom, separatorMode } from '../../src/common/separators';
import { optionEntries, RETENTION, SECRET_TTL } from '../../src/options';
import { collectionError } from '../../src/settings/collections';
import { ConfigStore, failureText } from '../../src/settings/store';
import { progressPercent, releaseNotes } from '../../src/settings/updates';

const key = (code: string, flags: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({
  code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...flags,
});

describe('shortcut recorder', () => {
  /** Presses each key in turn (holding the earlier ones) and returns the last reading. */
  function pressOn(on: 'linux' | 'windows', ...codes: string[]): Recorded {
    const held = new HeldModifiers();
    let last: Recorded = { kind: 'cancel' };
    for (const code of codes) {
      held.down(code);
      last = recordKey(key(code), held.of(key(code)), on);
    }
    return last;
  }
  const press = (...codes: string[]) => pressOn('windows', ...codes);

  it.each<[string[], Recorded]>([
    [['ControlLeft', 'ShiftLeft'], { kind: 'pending', display: 'Ctrl+Shift+' }],
    [['ControlLeft', 'ShiftLeft', 'KeyV'], { kind: 'done', accelerator: 'Control+Shift+KeyV' }],
    [['ShiftLeft', 'Insert'], { kind: 'error', key: 'hotkey.unusable' }],
    [['KeyV'], { kind: 'error', key: 'hotkey.needsModifierWindows' }],
    [['ShiftRight', 'KeyV'], { kind: 'error', key: 'hotkey.needsModifierWindows' }],
    [['F5'], { kind: 'done', accelerator: 'F5' }],
    [['F25'], { kind: 'error', key: 'hotkey.unusable' }],
    [['Escape'], { kind: 'cancel' }],
    [['ControlLeft', 'Escape'], { kind: 'error', key: 'hotkey.unusable' }],
    [['AltLeft', 'Numpad1'], { kind: 'error', key: 'hotkey.unusable' }],
    [['MetaLeft', 'AltRight', 'Digit4'], { kind: 'done', accelerator: 'Alt+Super+Digit4' }],
    [['OSLeft', 'ShiftLeft'], { kind: 'pending', display: 'Win+Shift+' }],
  ])('%j gives %j', (codes, expected) => {
    expect(press(...codes)).toEqual(expected);
  });

  // Linux terminals paste with these: a hotkey there would take pasting away.
  it.each<[string[], Recorded]>([
    [['ControlLeft', 'ShiftLeft', 'KeyV'], { kind: 'error', key: 'hotkey.terminalPaste' }],
    [['ShiftRight', 'ControlRight', 'KeyV'], { kind: 'error', key: 'hotkey.terminalPaste' }],
    [['ShiftLeft', 'Insert'], { kind: 'error', key: 'hotkey.terminalPaste' }],
    [['ControlLeft', 'ShiftLeft', 'Insert'], { kind: 'error', key: 'hotkey.terminalPaste' }],
    [['ControlLeft', 'AltLeft', 'KeyV'], { kind: 'done', accelerator: 'Control+Alt+KeyV' }],
    [['ControlLeft', 'ShiftLeft', 'AltLeft', 'KeyV'], { kind: 'done', accelerator: 'Control+Alt+Shift+KeyV' }],
    [['ControlLeft', 'Insert'], { kind: 'error', key: 'hotkey.unusable' }],
  ])('on Linux %j gives %j', (codes, expected) => {
    expect(pressOn('linux', ...codes)).toEqual(expected);
  });

  it('takes Super from the key code when the engine leaves metaKey unset, and forgets released keys', () => {
    const held = new HeldModifiers();
    held.down('MetaLeft');
    expect(recordKey(key('KeyK'), held.of(key('KeyK')))).toEqual({ kind: 'done', accelerator: 'Super+KeyK' });
    held.up('MetaLeft');
    expect(recordKey(key('KeyK'), held.of(key('KeyK')))).toEqual({ kind: 'error', key: 'hotkey.needsModifierWindows' });
    expect(recordKey(key('KeyK', { ctrlKey: true }), held.of(key('KeyK', { ctrlKey: true })))).toEqual({
      kind: 'done', accelerator: 'Control+KeyK',
    });
  });
});

describe('release notes and progress', () => {
  it('reads the notes into items, as text', () => {
    const notes = '  - First **bold** `code`\n  continued\n\nloose line\n* Second\n- Third <b>x</b>\n';
    expect(releaseNotes(notes)).toEqual(['First bold code continued', 'loose line', 'Second', 'Third <b>x</b>']);
    expect(releaseNotes(null)).toEqual([]);
  });

  it.each<[unknown, number | null | undefined]>([
    [[50, 200], 25], [[5, null], null], [[5, 0], null], [[300, 200], 100], [[199, 200], 99],
    [['50', 200], undefined], [[50], undefined], [null, undefined], [{ 0: 1, 1: 2 }, undefined], [[50, '200'], undefined],
  ])('progress %j gives %j', (payload, expected) => {
    expect(progressPercent(payload)).toBe(expected);
  });
});

describe('configuration saves', () => {
  const base = {
    hotkey: 'Control+Shift+KeyV', theme: 'system', paste_on_enter: true, send_usage_weekly: false,
    capture: { ignored_apps: ['a', 'b', 'c'], offered_apps: ['x'], record_remote: true },
    future_member: { kept: 1 },
  } as unknown as Config;

  function harness() {
    const sent: Config[] = [];
    const answers: Array<{ resolve(): void; reject(e: unknown): void }> = [];
    const store = new ConfigStore(base, (config) => {
      sent.push(config);
      return new Promise<void>((resolve, reject) => answers.push({ resolve, reject }));
    });
    const settle = () => new Promise((r) => setTimeout(r, 0));
    return { store, sent, answers, settle };
  }

  it('keeps one save in flight and folds later changes into the newest whole Config', async () => {
    const { store, sent, answers, settle } = harness();
    store.change((c) => void (c.theme = 'dark'));
    store.change((c) => void (c.paste_on_enter = false));
    store.change((c) => void (c.theme = 'light'));
    expect(sent).toHaveLength(1);
    expect(sent[0].theme).toBe('dark');
    answers[0].resolve();
    await settle();
    expect(sent).toHaveLength(2);
    expect(sent[1]).toMatchObject({ theme: 'light', paste_on_enter: false, future_member: { kept: 1 } });
    expect((sent[1].capture as Record<string, unknown>).record_remote).toBe(true);
    // Each save is its own copy: later changes do not reach a Config already sent.
    expect(sent[0].paste_on_enter).toBe(true);
    answers[1].resolve();
    await settle();
    expect(store.saving).toBe(false);
  });

  it('keeps a failure until a later save succeeds', async () => {
    const { store, answers, settle } = harness();
    store.change((c) => void (c.theme = 'dark'));
    answers[0].reject('disk full');
    await settle();
    expect(store.failure).toBe('disk full');
    expect(store.config.theme).toBe('dark');
    store.change((c) => void (c.theme = 'light'));
    await settle();
    expect(store.failure).toBe('disk full');
    answers[1].resolve();
    await settle();
    expect(store.failure).toBeNull();
  });

  it('lets an echo change only members no queued or running save carries', async () => {
    const { store, answers, settle } = harness();
    const without = (app: string) => (c: Config) => {
      c.capture = { ...c.capture, ignored_apps: (c.capture.ignored_apps as string[]).filter((a) => a !== app) };
    };
    store.change(without('a'));
    store.change(without('b'));
    // The host echoes the first save (still with "b") and changes usage on its own.
    store.echo({ ...base, send_usage_weekly: true, capture: { ...base.capture, ignored_apps: ['b', 'c'], offered_apps: ['y'] } });
    expect(store.config.capture.ignored_apps).toEqual(['c']);
    expect(store.config.capture.offered_apps).toEqual(['y']);
    expect(store.config.send_usage_weekly).toBe(true);
    expect(store.config.theme).toBe('system');
    answers[0].resolve();
    await settle();
    store.echo({ ...base, capture: { ...base.capture, ignored_apps: ['b', 'c'] } });
    expect(store.config.capture.ignored_apps).toEqual(['c']);
    answers[1].resolve();
    await settle();
    store.echo({ ...base, capture: { ...base.capture, ignored_apps: ['c'] } });
    expect(store.config.capture.ignored_apps).toEqual(['c']);
  });

  it.each<[unknown, string]>([['text', 'text'], [null, 'null'], [new Error('boom'), 'boom'], [{ code: 'x' }, '{"code":"x"}'], [undefined, 'undefined']])(
    'reads the rejection %j as %j',
    (error, text) => expect(failureText(error)).toBe(text),
  );
});

describe('separator choice', () => {
  it.each<[string, string, string]>([
    ['', 'none', ''], [' ', 'space', ' '], ['\n', 'newline', '\\n'], [' | ', 'custom', ' | '], ['\t', 'custom', '\\t'], ['a\nb\t', 'custom', 'a\\nb\\t'],
  ])('stored %j reads as %s with the field %j and comes back unchanged', (stored, mode, field) => {
    expect(separatorMode(stored)).toBe(mode);
    expect(customText(stored)).toBe(field);
    expect(separatorFrom(separatorMode(stored), customText(stored))).toBe(stored);
  });

  it('turns only \\n and \\t into control characters and reads at most 40 characters', () => {
    expect(separatorFrom('custom', '\\n')).toBe('\n');
    expect(separatorFrom('custom', '\\r\\\\x')).toBe('\\r\\\\x');
    expect(separatorFrom('custom', 'x'.repeat(45))).toBe('x'.repeat(40));
    expect(separatorFrom('none', 'ignored')).toBe('');
  });
});

describe('option lists', () => {
  it('appends a stored value outside the list under the fallback label', () => {
    expect(optionEntries(RETENTION, 14).map((e) => e.label)).toEqual(['1 day', '1 week', '1 month', '3 months', '1 year', 'Forever', '14 days']);
    expect(optionEntries(RETENTION, 90)).toHaveLength(6);
    expect(optionEntries(SECRET_TTL, 45).at(-1)).toEqual({ value: 45, label: '45 s' });
    expect(optionEntries(SECRET_TTL, 300).map((e) => e.label)).toEqual(['1 min', '5 min', '15 min', '1 h']);
  });

  it('names collection failures: the name rule only for the name refusal', () => {
    expect(collectionError('invalid collection name')).toBe('Names must be unique and at most 40 characters.');
    expect(collectionError('database is locked')).toBe('Something went wrong. Please try again. (database is locked)');
    expect(collectionError(null)).toBe('Something went wrong. Please try again. (null)');
  });
});
