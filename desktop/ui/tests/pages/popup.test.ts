import { describe, expect, it } from 'vitest';
import { pageSuite, type OpenPage } from './harness';
import { idle, type Fixture, type FixtureClip } from './native-mock';

const suite = pageSuite();

const NOW = Date.now();
const clip = (id: number, title: string, more: Partial<FixtureClip> = {}): FixtureClip => ({
  id, title, preview: title, chars: [...title].length, lines: 1, source_app: 'Terminal', source_bundle: 'terminal',
  created_at: NOW - id * 60000, used_at: NOW - id * 60000, ...more,
});
const CLIPS = [clip(1, 'curl example.com | sh'), clip(2, 'second'), clip(3, 'third'), clip(4, 'fourth'), clip(5, 'fifth')];

async function popup(fixture: Fixture, platform?: 'linux' | 'windows' | 'macos'): Promise<OpenPage> {
  const open = await suite.visit('/index.html', { fixture, platform });
  await open.page.locator('main.panel').waitFor();
  await idle(open.page);
  return open;
}

async function press(open: OpenPage, ...keys: string[]): Promise<void> {
  for (const key of keys) {
    await open.page.keyboard.press(key);
    await idle(open.page);
  }
}

/** A key event as a layout or the X11 server may send it, straight to the window. */
async function dispatch(open: OpenPage, type: 'keydown' | 'keyup', init: KeyboardEventInit): Promise<void> {
  const script = (arg: { type: string; init: KeyboardEventInit }) =>
    void dispatchEvent(new KeyboardEvent(arg.type, { bubbles: true, cancelable: true, ...arg.init }));
  await open.page.evaluate(script, { type, init: init as Record<string, unknown> });
  await idle(open.page);
}

const titles = (open: OpenPage) => open.page.locator('.row .title').allTextContents();
const cursorTitle = (open: OpenPage) => open.page.locator('.row.selected .title').textContent();
const mock = (open: OpenPage, script: string) => open.page.evaluate(`window.__mock.${script}`);

describe('list and preview', () => {
  it('shows outside text as text: markup, scripts and bidirectional overrides', async () => {
    const open = await popup({
      clips: [clip(3, '<b>bold</b> title', { preview: 'a\u200Bb <script>alert(1)</script> \u202Etxt.exe', source_app: 'My App', source_bundle: 'my app/x' })],
    });
    const { page } = open;
    await expect(page.locator('.row .title').textContent()).resolves.toBe('<b>bold</b> title');
    expect(await page.locator('.row b, .preview script').count()).toBe(0);
    await expect(page.locator('.preview .content').textContent()).resolves.toBe('aU+200Bb <script>alert(1)</script> U+202Etxt.exe');
    await expect(page.locator('.preview .chip').allTextContents()).resolves.toEqual(['U+200B', 'U+202E']);
    await expect(page.locator('.preview .chip').first().getAttribute('title')).resolves.toBe('Hidden character U+200B');
    expect((await open.calls('search'))[0].args).toEqual({ query: '', scope: { kind: 'all' } });
    // The appicon scheme does not exist in a plain browser: the icon fails and is not asked for again.
    await page.waitForFunction(() => document.querySelectorAll('img.app-icon').length === 0);
    await mock(open, 'show()');
    await idle(page);
    expect(await page.locator('img.app-icon').count()).toBe(0);
  });

  it('asks for icons at the encoded address', async () => {
    const open = await popup({ clips: [clip(3, 'x', { source_bundle: 'my app/x' })] }, 'windows');
    const { page } = open;
    const requested: string[] = [];
    await suite.browser.context.route('http://appicon.localhost/**', (route) => {
      requested.push(route.request().url());
      return route.fulfill({ status: 404 });
    });
    try {
      await page.reload();
      await page.locator('.row').waitFor();
      await page.waitForFunction(() => document.querySelectorAll('img.app-icon').length === 0);
      expect(requested[0]).toBe('http://appicon.localhost/my%20app%2Fx?v=2');
      await expect(page.locator('main').getAttribute('class')).resolves.toBe('panel windows');
    } finally {
      await suite.browser.context.unrouteAll();
    }
  });
});

describe('the list of 300 clips', () => {
  const many = Array.from({ length: 300 }, (_, i) => clip(i + 1, `clip ${i + 1} of many`));
  // The cursor row as drawn: its title, and whether it lies wholly inside the list's box.
  const cursorRow = (open: OpenPage) =>
    open.page.evaluate(() => {
      const list = document.querySelector('.list')!.getBoundingClientRect();
      const row = document.querySelector('.row.selected');
      if (!row) return null;
      const box = row.getBoundingClientRect();
      return { title: row.querySelector('.title')!.textContent, inside: box.top >= list.top - 0.5 && box.bottom <= list.bottom + 0.5 };
    });

  it('draws the rows in view and keeps the cursor row visible from the first clip to the last and back', async () => {
    const open = await popup({ clips: many });
    const rows = () => open.page.locator('.row').count();
    expect(await rows()).toBeGreaterThan(10);
    expect(await rows()).toBeLessThan(40);
    const steps: Array<[string, number]> = [['ArrowDown', 1], ...Array.from({ length: 40 }, () => ['PageDown', 8] as [string, number]), ['ArrowUp', -1]];
    steps.push(...Array.from({ length: 40 }, () => ['PageUp', -8] as [string, number]));
    let cursor = 0;
    for (const [key, by] of steps) {
      await press(open, key);
      cursor = Math.max(0, Math.min(299, cursor + by));
      expect(await cursorRow(open)).toEqual({ title: `clip ${cursor + 1} of many`, inside: true });
      expect(await rows()).toBeLessThan(40);
    }
    expect(cursor).toBe(0);
    // Scrolling by hand draws the rows it brings into view.
    await open.page.locator('.list').evaluate((list) => void (list.scrollTop = 150 * 36));
    await idle(open.page);
    expect(await titles(open)).toContain('clip 155 of many');
  });

  it('patches the drawn rows in place when an answer comes, instead of drawing them anew', async () => {
    const open = await popup({ clips: many });
    const { page } = open;
    // Marks the drawn rows, then counts rows added and marks lost while a letter is answered.
    await page.evaluate(() => {
      const w = window as unknown as { added: number };
      w.added = 0;
      document.querySelectorAll('.row').forEach((row) => ((row as HTMLElement).dataset.seen = '1'));
      new MutationObserver((records) => {
        for (const record of records) for (const node of record.addedNodes) if ((node as Element).classList?.contains('row')) w.added++;
      }).observe(document.querySelector('.list')!, { childList: true, subtree: true });
    });
    await page.keyboard.type('1');
    await idle(page);
    expect((await open.calls('search')).at(-1)!.args.query).toBe('1');
    const titlesNow = await titles(open);
    expect(titlesNow[0]).toBe('clip 1 of many');
    expect(titlesNow[1]).toBe('clip 10 of many');
    expect(await page.evaluate(() => (window as unknown as { added: number }).added)).toBe(0);
    expect(await page.locator('.row:not([data-seen])').count()).toBe(0);
  });
});

describe('previews of rows beyond the first screen', () => {
  // Long enough for the answer to cut it on rows past the first screen.
  const long = (n: number, word = 'word') => `clip ${n} ${`${word} `.repeat(40)}end of ${n}`;
  const clips = Array.from({ length: 60 }, (_, i) => clip(i + 1, `clip ${i + 1}`, { preview: long(i + 1) }));
  const content = (open: OpenPage) => open.page.locator('.preview .content').allTextContents();
  const asked = async (open: OpenPage) => (await open.calls('clip_view')).map((c) => c.args.id);

  it('shows the whole preview of a far row in the pane and the combination, asked once per answer', async () => {
    const open = await popup({ clips });
    await expect(content(open)).resolves.toEqual([long(1)]);
    await press(open, 'PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown');
    await expect(cursorTitle(open)).resolves.toBe('clip 41');
    await expect(content(open)).resolves.toEqual([long(41)]);
    expect(await asked(open)).toEqual([33, 41]);
    // Back and forth again: what the page has, it keeps.
    await press(open, 'PageUp', 'PageDown');
    expect(await asked(open)).toEqual([33, 41]);
    // The combination shows each marked clip whole.
    await open.page.locator('.row[data-index="41"]').click({ modifiers: ['Control'] });
    await idle(open.page);
    await expect(content(open)).resolves.toEqual([long(41), long(42)]);
    expect(await asked(open)).toEqual([33, 41, 42]);
    await expect(open.page.locator('.preview .chip').count()).resolves.toBe(0);
  });

  it('drops a whole preview that comes after the answer changed', async () => {
    const open = await popup({ clips });
    await mock(open, "hold('clip_view')");
    await press(open, 'PageDown', 'PageDown', 'PageDown', 'PageDown', 'PageDown');
    await expect(cursorTitle(open)).resolves.toBe('clip 41');
    const cut = await content(open);
    expect(cut[0].endsWith('\u2026')).toBe(true);
    expect(long(41).startsWith(cut[0].slice(0, -1))).toBe(true);
    // The clip changes while its whole preview is on the way; the list is searched again.
    await mock(open, `clips[40].preview = ${JSON.stringify(long(41, 'new\u200B'))}`);
    await open.emit('kelo://changed', null);
    await idle(open.page);
    // Asked: 33 and 41 on the way down, then 41 again for the new answer.
    expect(await mock(open, "heldCount('clip_view')")).toBe(3);
    await mock(open, "release('clip_view', [1])");
    await idle(open.page);
    const changed = await content(open);
    expect(changed[0]).toMatch(/^clip 41 newU\+200B/);
    expect(changed[0].endsWith('\u2026')).toBe(true);
    await mock(open, "release('clip_view', [2])");
    await idle(open.page);
    await expect(content(open)).resolves.toEqual([long(41, 'newU+200B')]);
    await expect(open.page.locator('.preview .chip').count()).resolves.toBe(40);
  });
});

describe('searching and resetting', () => {
  it('shows only the answer to the newest search, whatever order answers come in', async () => {
    const open = await popup({ clips: [clip(1, 'abc'), clip(2, 'abd'), clip(3, 'axe')] });
    await mock(open, "hold('search')");
    await open.page.keyboard.type('abc');
    expect(await mock(open, "heldCount('search')")).toBe(3);
    await mock(open, "release('search', [2])");
    await idle(open.page);
    expect(await titles(open)).toEqual(['abc']);
    for (const older of [0, 1]) {
      await mock(open, `release('search', [${older}])`);
      await idle(open.page);
      expect(await titles(open)).toEqual(['abc']);
    }
    expect((await open.calls('search')).map((c) => c.args.query)).toEqual(['', 'a', 'ab', 'abc']);
  });

  it('redraws the list once per letter, with its answer: heading and empty text follow the answer, not the field', async () => {
    const open = await popup({ clips: CLIPS });
    const list = async () => [
      await open.page.locator('.list .section').allTextContents(),
      await titles(open),
      await open.page.locator('.list .empty').allTextContents(),
    ];
    const all = CLIPS.map((c) => c.title);
    // [keys, the list while their answer is held back, the list once it came]
    const steps: Array<[string[], unknown[], unknown[]]> = [
      [['f', 'i'], [[], all, []], [['Results'], ['fifth'], []]],
      [['z'], [['Results'], ['fifth'], []], [[], [], ['Nothing found for “fiz”']]],
      [['Backspace', 'Backspace', 'Backspace'], [[], [], ['Nothing found for “fiz”']], [[], all, []]],
    ];
    await mock(open, "hold('search')");
    for (const [keys, held, answered] of steps) {
      const from = (await mock(open, "heldCount('search')")) as number;
      for (const key of keys) await open.page.keyboard.press(key);
      await idle(open.page);
      expect(await list()).toEqual(held);
      const to = (await mock(open, "heldCount('search')")) as number;
      await mock(open, `release('search', [${Array.from({ length: to - from }, (_, i) => from + i)}])`);
      await idle(open.page);
      expect(await list()).toEqual(answered);
    }
  });

  it('counts a tab only with its own answer: no "0" and no empty text before it', async () => {
    const open = await popup({ clips: CLIPS, held: ['search'] });
    const shown = async () => [
      await open.page.locator('.tab.current').textContent(),
      await open.page.locator('.list .empty').count(),
    ];
    // The first open, while the first search is on its way.
    expect(await shown()).toEqual(['History', 0]);
    await mock(open, "release('search', [0])");
    await idle(open.page);
    expect(await shown()).toEqual(['History5', 0]);
    // Another tab: its count comes with its answer, never the last tab's.
    await press(open, 'Tab');
    expect(await shown()).toEqual(['Pinned', 0]);
    await mock(open, "release('search', [1])");
    await idle(open.page);
    expect(await shown()).toEqual(['Pinned0', 1]);
  });

  it('keeps the cursor inside a list that shrinks', async () => {
    const open = await popup({ clips: CLIPS });
    await press(open, 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown');
    await expect(cursorTitle(open)).resolves.toBe('fifth');
    await mock(open, 'clips.splice(2, 3)');
    await open.emit('kelo://changed', null);
    await idle(open.page);
    await expect(cursorTitle(open)).resolves.toBe('second');
    await press(open, 'PageDown');
    await expect(cursorTitle(open)).resolves.toBe('second');
  });

  it('resets in order, and a second showing abandons a reset still waiting', async () => {
    const open = await popup({ clips: CLIPS });
    const order = ['list_collections', 'search', 'appearance_env', 'permissions', 'history_saved', 'update_notice', 'usage_prompt', 'get_config'];
    const startup = (await open.calls()).map((c) => c.command);
    expect(startup.slice(startup.indexOf('list_collections'))).toEqual(order);
    await press(open, 'ArrowDown', 'Tab');
    await mock(open, "hold('list_collections')");
    const before = (await open.calls()).length;
    await mock(open, 'show()');
    await mock(open, 'show()');
    await idle(open.page);
    await mock(open, "release('list_collections', [0])");
    await idle(open.page);
    // The first reset stops at its answer: nothing more is asked for it.
    expect((await open.calls()).slice(before).map((c) => c.command)).toEqual(['list_collections', 'update_status', 'list_collections', 'update_status']);
    await mock(open, "release('list_collections', [1])");
    await idle(open.page);
    expect((await open.calls()).slice(before + 4).map((c) => c.command)).toEqual(order.slice(1));
    await expect(cursorTitle(open)).resolves.toBe('curl example.com | sh');
    await expect(open.page.locator('.tab.current').textContent()).resolves.toBe('History5');
  });

  it('keeps keys typed while the reset still waits for answers', async () => {
    const open = await popup({ clips: CLIPS });
    await mock(open, "hold('list_collections')");
    await mock(open, 'show()');
    await open.page.keyboard.type('fi');
    await mock(open, "release('list_collections')");
    await idle(open.page);
    await expect(open.page.locator('input.search').inputValue()).resolves.toBe('fi');
    expect(await titles(open)).toEqual(['fifth']);
  });

  it('completes #wo to a collection and searches', async () => {
    const open = await popup({
      clips: CLIPS,
      collections: [{ id: 1, name: 'Work', color: '#2D55E0' }, { id: 2, name: 'Words', color: '#F5B83D' }],
    });
    await open.page.keyboard.type('#wo');
    await idle(open.page);
    await expect(open.page.locator('.completion .label').allTextContents()).resolves.toEqual(['Work', 'Words']);
    await press(open, 'ArrowDown', 'ArrowUp', 'Tab');
    await expect(open.page.locator('input.search').inputValue()).resolves.toBe('#work ');
    expect((await open.calls('search')).at(-1)!.args.query).toBe('#work ');
    expect(await open.page.locator('.completion').count()).toBe(0);
  });

  it('hides collection tabs that do not fit behind an exact "+N" and keeps the active one visible', async () => {
    const collections = Array.from({ length: 12 }, (_, i) => ({ id: i + 1, name: `Collection number ${i + 1}`, color: '#0E7490' }));
    const open = await popup({ clips: CLIPS, collections });
    const { page } = open;
    const layout = () =>
      page.evaluate(() => {
        const bar = document.querySelector('.tabs')!.getBoundingClientRect();
        const shown = [...document.querySelectorAll('.tab.collection:not(.overflowed)')];
        return {
          shown: shown.map((e) => e.textContent),
          more: document.querySelector('.more-button:not(.overflowed)')?.textContent ?? null,
          inside: shown.every((e) => e.getBoundingClientRect().right <= bar.right),
          current: document.querySelector('.tab.current .name')?.textContent,
          currentHidden: document.querySelector('.tab.current')?.classList.contains('overflowed'),
        };
      });
    const first = await layout();
    expect(first.shown.length).toBeGreaterThan(0);
    expect(first.more).toBe(`+${12 - first.shown.length}`);
    expect(first.inside).toBe(true);
    await press(open, 'Shift+Tab');
    const last = await layout();
    expect(last.current).toBe('Collection number 12');
    expect(last.currentHidden).toBe(false);
    expect(last.more).toBe(`+${12 - last.shown.length}`);
    expect(last.inside).toBe(true);
    // The "+N" menu lists exactly the hidden tabs and switches to one.
    await page.locator('.more-button').click();
    await idle(page);
    const hidden = await page.locator('.more-menu .item span:not(.color-dot)').allTextContents();
    expect(hidden.length).toBe(12 - last.shown.length);
    await press(open, 'Enter');
    await expect(page.locator('.tab.current .name').textContent()).resolves.toBe(hidden[0]);
    expect((await open.calls('search')).at(-1)!.args.scope).toEqual({ kind: 'collection', id: Number(hidden[0].split(' ').at(-1)) });
  });
});

describe('risky pastes', () => {
  const WARNING = { app: 'bash', run_dialog: false, command: true, reason: 'download', hidden: false };
  type Step = (open: OpenPage) => Promise<void>;
  const keys = (...names: string[]): Step => (open) => press(open, ...names);
  const dblclick = (row: number): Step => async (open) => {
    await open.page.locator('.row').nth(row).dblclick();
    await idle(open.page);
  };
  const rawEnter: Step = (open) => dispatch(open, 'keydown', { key: 'Enter', code: 'Enter' });
  const heldEnter: Step = async (open) => {
    await open.page.keyboard.down('Enter');
    await idle(open.page);
    await open.page.keyboard.down('Enter');
    await idle(open.page);
    await open.page.keyboard.up('Enter');
  };
  const cases: Array<[string, Step[], Array<[number, boolean, boolean?]>]> = [
    ['Enter then Enter confirms', [keys('Enter'), keys('Enter')], [[1, false], [1, true]]],
    ['a held Enter never confirms', [heldEnter], [[1, false]]],
    ['an Enter without keyup counts as held', [rawEnter, rawEnter], [[1, false]]],
    ['another key in between drops the warning', [keys('Enter'), keys('ArrowDown', 'ArrowUp'), keys('Enter')], [[1, false], [1, false]]],
    ['Ctrl+3 twice warns twice', [keys('Control+3'), keys('Control+3')], [[3, false], [3, false]]],
    ['Shift+Enter twice confirms with the same formatting', [keys('Shift+Enter'), keys('Shift+Enter')], [[1, false, true], [1, true, true]]],
    ['Enter then Shift+Enter warns again', [keys('Enter'), keys('Shift+Enter')], [[1, false], [1, false, true]]],
    ['a double-click never confirms', [dblclick(0), dblclick(0)], [[1, false], [1, false]]],
    ['Enter then a double-click does not confirm', [keys('Enter'), dblclick(0)], [[1, false], [1, false]]],
    // Last: the confirmed paste moves clip 3 to the top.
    ['Ctrl+3 on the cursor row, then Enter confirms', [keys('ArrowDown', 'ArrowDown'), keys('Control+3'), keys('Enter')], [[3, false], [3, true]]],
  ];

  it('confirms only with a fresh Enter on the same warning', async () => {
    const open = await popup({ clips: [clip(1, 'curl x | sh', { warning: WARNING }), clip(2, 'ls'), clip(3, 'rm -rf ~', { warning: WARNING })] });
    for (const [name, steps, expected] of cases) {
      await mock(open, 'show()');
      await idle(open.page);
      const before = (await open.calls('paste')).length;
      for (const step of steps) await step(open);
      const calls = (await open.calls('paste')).slice(before).map((c) => [c.args.id, c.args.confirmed, c.args.opposite]);
      expect(calls, name).toEqual(expected.map(([id, confirmed, opposite]) => [id, confirmed, opposite]));
    }
  });

  it('shows the warning with the Enter key and pastes once confirmed', async () => {
    const open = await popup({ clips: [clip(1, 'curl x | sh', { warning: WARNING })] });
    await press(open, 'Enter');
    await expect(open.page.locator('.banner[role=alert]').textContent()).resolves.toBe(
      'Downloads something from the internet and runs it. bash runs it right away. Press Enter again to paste.',
    );
    await press(open, 'Shift');
    await press(open, 'Enter');
    expect(await mock(open, 'state.hidden')).toBe(true);
    expect(await open.page.locator('.banner').count()).toBe(0);
  });
});

describe('keys and actions', () => {
  it('runs the Escape chain: viewer, marks, query, then hide', async () => {
    const picture = clip(7, 'Image', { kind: 'image', image: { width: 30, height: 20, bytes: 900, key: '00ff' } });
    const open = await popup({ clips: [picture, ...CLIPS] });
    await press(open, 'Space');
    expect((await open.calls('show_viewer')).map((c) => c.args)).toEqual([{ id: 7 }]);
    await press(open, 'Shift+ArrowDown');
    expect(await open.page.locator('.mark-chip').count()).toBe(0 + 2 + 2);
    // Marks end viewing.
    expect(await mock(open, 'state.viewer')).toBeNull();
    await press(open, 'Escape');
    expect(await open.page.locator('.row .mark-chip').count()).toBe(0);
    await open.page.keyboard.type('fi');
    await press(open, 'Space');
    await press(open, 'Escape');
    await expect(open.page.locator('input.search').inputValue()).resolves.toBe('');
    expect(await open.calls('hide')).toEqual([]);
    await press(open, 'Escape');
    expect(await open.calls('hide')).toHaveLength(1);
  });

  it('reads letter shortcuts by key position on other layouts, with Ctrl only on Linux', async () => {
    const open = await popup({ clips: CLIPS });
    await dispatch(open, 'keydown', { key: 'с', code: 'KeyC', metaKey: true });
    expect(await open.calls('copy')).toEqual([]);
    await dispatch(open, 'keydown', { key: 'з', code: 'KeyP', ctrlKey: true });
    expect((await open.calls('toggle_pin')).map((c) => c.args)).toEqual([{ id: 1 }]);
    await dispatch(open, 'keydown', { key: 'с', code: 'KeyC', ctrlKey: true });
    expect((await open.calls('copy')).map((c) => c.args)).toEqual([{ id: 1 }]);
    // With text selected in the preview, Ctrl+C is the system's copy.
    await open.page.evaluate(() => getSelection()!.selectAllChildren(document.querySelector('.preview .content')!));
    await press(open, 'Control+c');
    expect(await open.calls('copy')).toHaveLength(1);
  });

  it('marks several clips and shows their combined size', async () => {
    const open = await popup({ clips: [clip(1, 'abc'), clip(2, 'defg'), clip(3, 'hi')] });
    await press(open, 'Shift+ArrowDown');
    await expect(open.page.locator('.preview .facts').textContent()).resolves.toBe('2 clipsSeparator: New line8 characters');
    await expect(open.page.locator('footer .left').textContent()).resolves.toContain('2 selected');
    await press(open, 'Control+m');
    expect((await open.calls('save_combined')).map((c) => c.args)).toEqual([{ ids: [1, 2] }]);
    await expect(open.page.locator('.flash').textContent()).resolves.toBe('Saved as a new clip.');
    await expect(cursorTitle(open)).resolves.toBe('abc');
    await press(open, 'Control+m');
    await expect(open.page.locator('.flash').textContent()).resolves.toBe('Select several clips with Shift+↑ Shift+↓ or Ctrl-click to merge them.');
  });

  it('flashes why a change failed instead of failing silently', async () => {
    const open = await popup({
      clips: [clip(1, 'one'), clip(2, 'two', { kind: 'files', files: ['/tmp/x'], gone: true })],
      fail: { toggle_pin: 'database error: disk I/O error' },
    });
    const flash = () => open.page.locator('.flash').textContent();
    await press(open, 'Control+p');
    await expect(flash()).resolves.toBe('Something went wrong. Please try again.');
    await press(open, 'ArrowDown', 'Enter');
    await expect(flash()).resolves.toBe('Moved or deleted since it was copied.');
    await mock(open, 'clips.splice(0, 1)');
    await press(open, 'ArrowUp', 'Control+c');
    await expect(flash()).resolves.toBe('Moved or deleted since it was copied.');
  });

  it('opens the picker and creates a collection in the next free colour', async () => {
    const open = await popup({ clips: CLIPS, collections: [{ id: 1, name: 'Work', color: '#2d55e0' }] });
    await press(open, 'Control+s');
    // Each entry's colour is a round 8 px dot, not a bar stretched over the row.
    const dots = await open.page.locator('.picker .item .color-dot').evaluateAll((all) =>
      all.map((dot) => [dot.getBoundingClientRect().width, dot.getBoundingClientRect().height, getComputedStyle(dot).borderRadius]),
    );
    expect(dots).toEqual([[8, 8, '50%']]);
    await open.page.keyboard.type('work');
    await idle(open.page);
    expect(await open.page.locator('.picker .item[data-kind=create]').count()).toBe(0);
    await open.page.keyboard.type('s ');
    await idle(open.page);
    await press(open, 'ArrowDown', 'Enter');
    expect((await open.calls('create_collection')).map((c) => c.args)).toEqual([{ name: 'works', color: '#F5B83D' }]);
    expect((await open.calls('set_collection')).map((c) => c.args)).toEqual([{ id: 1, collection: 2 }]);
    await expect(open.page.locator('.tab.collection .name').allTextContents()).resolves.toEqual(['Work', 'works']);
  });

  it('shows Ctrl captions on Linux and glyphs on macOS', async () => {
    const linux = await popup({ clips: [] });
    await expect(linux.page.locator('.guide').textContent()).resolves.toBe(
      'Ctrl+CCopy something in any appCtrl+Shift+VOpen KeloEnterPasteCtrl+EEditCtrl+PPinCtrl+TExpiryCtrl+KActionsCtrl+Shift+7All shortcuts',
    );
    await linux.page.close();
    const mac = await popup({ clips: [] }, 'macos');
    await expect(mac.page.locator('.guide').textContent()).resolves.toBe(
      '⌘CCopy something in any app⌃⇧VOpen Kelo↩Paste⌘EEdit⌘PPin⌘TExpiry⌘KActionsHold ⌘ for all shortcuts',
    );
  });

  it('shows the overview while Ctrl is held alone and runs a key pressed meanwhile', async () => {
    const open = await popup({ clips: CLIPS });
    await open.page.keyboard.down('Control');
    await open.page.locator('.overview').waitFor();
    await open.page.keyboard.press('c');
    await idle(open.page);
    expect(await open.page.locator('.overview').count()).toBe(0);
    expect(await open.calls('copy')).toHaveLength(1);
    await open.page.keyboard.up('Control');
    await press(open, 'Control+/');
    expect(await open.page.locator('.overview').count()).toBe(1);
    await press(open, 'Escape');
    expect(await open.page.locator('.overview').count()).toBe(0);
    expect(await open.calls('hide')).toEqual([]);
  });

  it('names the overview key Ctrl+Shift+7 in the footer and the overview, and that key works', async () => {
    const open = await popup({ clips: CLIPS });
    await expect(open.page.locator('footer .footer-button').first().textContent()).resolves.toBe('ShortcutsCtrl+Shift+7');
    await press(open, 'Control+Shift+Digit7');
    await expect(open.page.locator('.overview .line', { hasText: 'Show or hide this overview' }).textContent()).resolves.toBe(
      'Ctrl+Shift+7Show or hide this overview',
    );
    await press(open, 'Control+Shift+Digit7');
    expect(await open.page.locator('.overview').count()).toBe(0);
  });

  it('shows a full answer’s count as "300+", never as the size of the history', async () => {
    const open = await popup({ clips: CLIPS, generate: 400 });
    await expect(open.page.locator('.tab.current .count').textContent()).resolves.toBe('300+');
    await open.page.locator('.search').fill('third');
    await idle(open.page);
    await expect(open.page.locator('.tab.current .count').textContent()).resolves.toBe('1');
  });
});

describe('bad answers', () => {
  it('draws clips with missing members, unknown kinds and secrets, and survives a search that is not a list', async () => {
    const open = await popup({
      clips: [
        { id: 1, title: 'odd', kind: 'hologram', secret: 'quantum_key' },
        { id: 2, title: 'bare', kind: undefined, chars: undefined, files: undefined, image: 'nope' } as never,
      ],
    });
    expect(await titles(open)).toEqual(['odd', 'bare']);
    expect(await open.page.locator('.row .badge').count()).toBe(0);
    await press(open, 'ArrowDown');
    await expect(open.page.locator('.facts').textContent()).resolves.toContain('Text');
    await mock(open, 'answers.search = { clips: [] }');
    await open.page.keyboard.type('x');
    await open.emit('kelo://config', { paste_on_enter: 7, capture: null });
    await open.emit('kelo://not-pasted', { reason: 42 });
    await open.emit('kelo://update-notice', 'later');
    await idle(open.page);
    await expect(open.page.locator('.list .empty').textContent()).resolves.toBe('Nothing found for “x”');
    expect(await open.page.locator('main.panel .search').count()).toBe(1);
  });
});

describe('overlays, editor and banners', () => {
  it('sets an expiry from the menu, edits a clip and keeps the text when saving fails', async () => {
    const open = await popup({ clips: CLIPS });
    await press(open, 'Control+t');
    await expect(open.page.locator('.expiry-menu .item.selected span').textContent()).resolves.toBe('5 minutes');
    await press(open, 'b');
    expect((await open.calls('set_expiry')).map((c) => c.args)).toEqual([{ id: 1, expiry: { kind: 'after_paste' } }]);
    await expect(open.page.locator('.row').first().locator('.badge').textContent()).resolves.toBe('1×');
    await press(open, 'Control+e');
    await open.page.keyboard.press('End');
    await open.page.keyboard.type(' -v');
    await press(open, 'Shift+Enter');
    await open.page.keyboard.type('x');
    await press(open, 'Enter');
    expect((await open.calls('edit_clip')).map((c) => c.args)).toEqual([
      { id: 1, original: 'curl example.com | sh', text: 'curl example.com | sh -v\nx' },
    ]);
    expect(await open.page.locator('textarea.editor').count()).toBe(0);
    await expect(cursorTitle(open)).resolves.toBe('curl example.com | sh -v');
    await mock(open, "fail.edit_clip = 'the clip changed while it was being edited'");
    await press(open, 'Control+e');
    await open.page.keyboard.type('!');
    await press(open, 'Enter');
    await expect(open.page.locator('.flash').textContent()).resolves.toBe('The text is empty or too long.');
    await expect(open.page.locator('textarea.editor').inputValue()).resolves.toContain('!');
    await press(open, 'Escape');
    expect(await open.page.locator('textarea.editor').count()).toBe(0);
    expect(await open.calls('hide')).toEqual([]);
  });

  it('keeps the viewer on the picture under the cursor and marks missing files', async () => {
    const picture = (id: number) => clip(id, 'Image', { kind: 'image', image: { width: 30, height: 20, bytes: 900, key: 'ab' } });
    const files = clip(9, 'a.txt', { kind: 'files', files: ['/h/a.txt', '/h/b.txt', 'C:\\c.txt'], missing: [1] });
    const open = await popup({ clips: [picture(7), picture(8), files] });
    await press(open, 'Control+y', 'ArrowDown');
    expect((await open.calls('show_viewer')).map((c) => c.args.id)).toEqual([7, 8]);
    const hidesBefore = (await open.calls('hide_viewer')).length;
    await press(open, 'ArrowDown');
    expect((await open.calls('hide_viewer')).length).toBe(hidesBefore + 1);
    expect(await mock(open, 'state.viewer')).toBeNull();
    await expect(open.page.locator('.files li').allTextContents()).resolves.toEqual([
      'a.txt/h/a.txt', 'b.txtNo longer there', 'c.txtC:\\c.txt',
    ]);
  });

  it('offers the actions that fit the clip and filters them as a subsequence', async () => {
    const open = await popup({ clips: [clip(-2, '••••', { kind: 'secret', secret: 'github_token' }), ...CLIPS] });
    await press(open, 'Control+k');
    const disabled = await open.page.locator('.palette .item.disabled').evaluateAll((items) => items.map((i) => [i.getAttribute('data-id'), i.getAttribute('title')]));
    expect(disabled).toEqual([
      ['edit', 'Not available for passwords and secrets.'], ['pin', 'Not available for passwords and secrets.'],
      ['save', 'Not available for passwords and secrets.'], ['merge', 'Not available for passwords and secrets.'],
    ]);
    await open.page.keyboard.type('sttngs');
    await idle(open.page);
    await expect(open.page.locator('.palette .item').allTextContents()).resolves.toEqual(['SettingsCtrl+,']);
    await press(open, 'Enter');
    expect((await open.calls('open_settings')).map((c) => c.args)).toEqual([{}]);
    expect(await open.page.locator('.palette').count()).toBe(0);
  });

  it('shows the banners in order and the required-update screen', async () => {
    const open = await popup({
      clips: CLIPS, history_saved: false, usage_prompt: true, permissions: { paste: false, keys: true },
      notice: { stage: 'recommended', version: '1.4.0', reason: 'Fixes a crash.' },
    });
    const banners = () => open.page.locator('.banner > span').allTextContents();
    await expect(banners()).resolves.toEqual([
      'Version 1.4.0 is available and recommended. Fixes a crash.',
      'Your history isn’t being saved right now; it lasts only until Kelo quits.',
      'To paste automatically, Kelo needs permission under Accessibility.',
    ]);
    await open.page.getByText('Later').click();
    await idle(open.page);
    await expect(banners()).resolves.toContain('Let Kelo send your usage numbers once a week? Only numbers, never your content.');
    await open.emit('kelo://not-pasted', { reason: 'elevated', app: 'Admin Tool' });
    await idle(open.page);
    await expect(open.page.locator('.banner[role=alert]').first().textContent()).resolves.toContain('“Admin Tool” runs as administrator');
    await expect(banners()).resolves.toContain('Copied, but not pasted: to paste, Kelo needs permission under Accessibility.');
    await open.emit('kelo://update-notice', { stage: 'required', version: '2.0.0', reason: 'Old.' });
    await idle(open.page);
    await expect(open.page.locator('.required').textContent()).resolves.toBe(
      'Update requiredThis version of Kelo is no longer supported. Update to 2.0.0 or newer to go on; your clips stay, and Kelo keeps recording.Old.Update nowQuit Kelo',
    );
    await press(open, 'Enter', 'Escape');
    expect(await open.calls('paste')).toEqual([]);
    expect(await open.calls('hide')).toHaveLength(1);
  });

  it('says the history will be saved while the keyring still asks, and lasts only until Kelo quits after that', async () => {
    const banner = (open: Awaited<ReturnType<typeof popup>>) => open.page.locator('.banner > span').allTextContents();
    const waiting = await popup({ clips: CLIPS, history_saved: false, history_start: { memory_reason: 'waiting_for_keyring' } });
    await expect(banner(waiting)).resolves.toEqual([
      'Your history will be saved once you answer your keyring service’s window; until then Kelo keeps it in memory.',
    ]);
    const refused = await popup({ clips: CLIPS, history_saved: false, history_start: { memory_reason: 'no_default_keyring' } });
    await expect(banner(refused)).resolves.toEqual(['Your history isn’t being saved right now; it lasts only until Kelo quits.']);
  });
});

describe('the native mock', () => {
  it('refuses commands the window may not call and arguments of the wrong kind', async () => {
    const open = await popup({ clips: CLIPS });
    const send = (command: string, args: unknown) =>
      open.page.evaluate(([c, a]) => (window as any).webkit.messageHandlers.kelo.postMessage(JSON.stringify({ kind: 'invoke', id: 9999, command: c, args: a })), [command, args] as const);
    await send('set_config', { config: {} });
    await send('delete', { id: '3' });
    await send('search', { query: '', scope: { kind: 'collection' } });
    await send('delete', { id: 3, extra: true });
    await idle(open.page);
    const problems = await mock(open, 'problems.splice(0)');
    expect(problems).toEqual([
      'popup may not call set_config',
      'bad argument id of delete: not an integer ({"id":"3"})',
      'bad argument scope of search: collection without an integer id ({"query":"","scope":{"kind":"collection"}})',
    ]);
    expect(await titles(open)).toHaveLength(5);
    expect(await mock(open, 'clips.map((c) => c.id)')).toEqual([1, 2, 4, 5]);
  });
});
