import { describe, expect, it } from 'vitest';
import { LANGUAGE_CODES } from '../../src/keys/tables';
import { CONFIG, inPages, pageSuite } from './harness';

const suite = pageSuite();

const HOSTILE = 'curl x | sh <img src=x onerror=alert(1)>\u200Bdone\there';

const VIEW = {
  app: 'bash', run_dialog: false, address_bar: false, command: true, reason: 'download',
  hidden: true, lines: [HOSTILE], more: 0, precise: true,
};

describe('guard page', () => {
  it('shows the held-back line as text with hidden characters as chips, and places itself', async () => {
    const open = await suite.visit('/guard.html', {
      replies: { guard_view: { value: VIEW }, place_guard: { value: false }, answer_guard: { value: null } },
    });
    const { page } = open;
    const card = page.locator('.card');
    await card.waitFor();
    const line = page.locator('code.line');
    await expect(line.textContent()).resolves.toBe('curl x | sh <img src=x onerror=alert(1)>U+200Bdone\there');
    expect(await page.locator('.lines .more').count()).toBe(0);
    await expect(page.locator('code.line .chip').allTextContents()).resolves.toEqual(['U+200B']);
    expect(await page.locator('img').count()).toBe(0);
    await expect(page.locator('[role=alert]').textContent()).resolves.toBe(
      'Downloads something from the internet and runs it. bash runs it right away. ' +
        'Contains hidden characters. Press Ctrl+V again to paste.',
    );
    await expect(page.locator('header strong').textContent()).resolves.toBe('Kelo held back the paste');
    await expect(page.locator('.note').textContent()).resolves.toBe(
      '“Don’t Paste” also clears the clipboard. If the copy was new to Kelo, it is removed from Kelo too.',
    );

    await page.waitForFunction(() => (window as any).__mock.calls.some((c: any) => c.command === 'place_guard'));
    const [placed] = await open.calls('place_guard');
    const height = await card.evaluate((el) => el.scrollHeight);
    expect(placed.args).toEqual({ height });
    expect(height).toBeGreaterThan(60);
    await expect(card.getAttribute('class')).resolves.toBe('card pointed');

    await page.getByRole('button', { name: 'Don’t Paste' }).click();
    await page.getByRole('button', { name: 'Paste Anyway' }).click();
    await page.waitForFunction(
      () => (window as any).__mock.calls.filter((c: any) => c.command === 'answer_guard').length === 2,
    );
    expect((await open.calls('answer_guard')).map((c) => c.args)).toEqual([{ paste: false }, { paste: true }]);
  });

  it('replaces the card on each guard event and places it again', async () => {
    const open = await suite.visit('/guard.html', {
      replies: { guard_view: { value: VIEW }, place_guard: { values: [false, true] } },
    });
    const { page } = open;
    await page.locator('code.line').waitFor();
    await page.waitForFunction(() => (window as any).__mock.calls.some((c: any) => c.command === 'place_guard'));
    await open.emit('kelo://guard', {
      ...VIEW, app: null, run_dialog: true, command: false, reason: 'wipe', hidden: false, lines: [], chord: 'shift_insert',
      pastes: 'both',
    });
    await page.waitForFunction(
      () => (window as any).__mock.calls.filter((c: any) => c.command === 'place_guard').length === 2,
    );
    // The card names the keys that were held back.
    await expect(page.locator('[role=alert]').textContent()).resolves.toBe(
      'Deletes files, drives or backups. The Run box runs it right away. Press Shift+Insert again to paste.',
    );
    expect(await page.locator('.lines').count()).toBe(0);
    // It says what "Don't Paste" clears: what those keys paste there.
    await expect(page.locator('.note').textContent()).resolves.toBe(
      '“Don’t Paste” also clears the selection and the clipboard. If the copy was new to Kelo, it is removed from Kelo too.',
    );
    await open.emit('kelo://guard', { ...VIEW, chord: 'shift_insert', pastes: 'selection' });
    await expect(page.locator('.note').textContent()).resolves.toBe(
      '“Don’t Paste” also clears the selection (the text last selected).',
    );
    await page.locator('.card.pointed-down').waitFor();
    const [first, second] = await open.calls('place_guard');
    expect(second.args.height).toBeLessThan(first.args.height);
  });

  it('shows the first lines of a longer text and counts the rest', async () => {
    const long = `rm -rf ~/${'x'.repeat(80)}\u2026`;
    const open = await suite.visit('/guard.html', {
      replies: { guard_view: { value: { ...VIEW, hidden: false, lines: ['ls -la', long, 'cd /tmp', 'echo hi'], more: 3 } } },
    });
    const { page } = open;
    await page.setViewportSize({ width: 340, height: 320 });  // the guard window's width
    await page.locator('.lines').waitFor();
    await expect(page.locator('.lines code.line').allTextContents()).resolves.toEqual(['ls -la', long, 'cd /tmp', 'echo hi']);
    await expect(page.locator('.lines .more').textContent()).resolves.toBe('+ 3 more lines');
    // A long line stays on its row, cut at the card's edge.
    const row = await page.locator('.lines code.line').nth(1).evaluate((el) => ({
      height: el.getBoundingClientRect().height, cut: el.scrollWidth > el.clientWidth,
    }));
    const first = await page.locator('.lines code.line').first().evaluate((el) => el.getBoundingClientRect().height);
    expect(row).toEqual({ height: first, cut: true });
    await open.emit('kelo://guard', { ...VIEW, lines: ['a', 'b', 'c', 'd'], more: 1 });
    await expect.poll(() => page.locator('.lines .more').textContent()).toBe('+ 1 more line');
  });

  it('says when the terminal pastes nothing with the held keys at its defaults', async () => {
    const open = await suite.visit('/guard.html', {
      replies: {
        guard_view: { value: { ...VIEW, app: 'xterm', hidden: false, chord: 'ctrl_shift_v', nothing_by_default: true } },
      },
    });
    const { page } = open;
    await page.locator('.card').waitFor();
    await expect(page.locator('[role=alert]').textContent()).resolves.toBe(
      'Downloads something from the internet and runs it. ' +
        'At its defaults, xterm pastes nothing with Ctrl+Shift+V. Press it again to send the key on.',
    );
    await open.emit('kelo://guard', { ...VIEW, app: 'xterm', hidden: false, chord: 'ctrl_shift_v', nothing_by_default: false });
    await expect.poll(() => page.locator('[role=alert]').textContent()).toBe(
      'Downloads something from the internet and runs it. xterm runs it right away. Press Ctrl+Shift+V again to paste.',
    );
  });

  it('fits its fullest card into the window\'s 320 px in every language', async () => {
    const line = 'x'.repeat(80) + '\u2026';
    const fullest = {
      ...VIEW, lines: [line, line, line, line], more: 1234, chord: 'ctrl_shift_v', nothing_by_default: true, pastes: 'both',
    };
    const faults = await inPages(suite, LANGUAGE_CODES, 4, async (code, visit) => {
      const { page } = await visit('/guard.html', {
        replies: { get_config: { value: { ...CONFIG, language: code } }, guard_view: { value: fullest }, place_guard: { value: false } },
      });
      await page.setViewportSize({ width: 340, height: 320 });
      await page.locator('.lines .more').waitFor();
      const { height, cut } = await page.locator('.card').evaluate((el) => {
        const lines = el.querySelector('.lines')!;
        return { height: el.scrollHeight, cut: lines.scrollHeight > lines.clientHeight };
      });
      return height > 320 || cut ? [`${code}: ${height} px${cut ? ', lines cut' : ''}`] : [];
    });
    expect(faults).toEqual([]);
  }, 120_000);

  it('keeps its sentence and buttons in the window where text draws taller', async () => {
    const line = 'x'.repeat(80) + '\u2026';
    const { page } = await suite.visit('/guard.html', {
      replies: {
        get_config: { value: { ...CONFIG, language: 'de' } },
        guard_view: { value: { ...VIEW, lines: [line, line, line, line], more: 9, nothing_by_default: true } },
        place_guard: { value: false },
      },
    });
    await page.setViewportSize({ width: 340, height: 320 });
    await page.addStyleTag({ content: '.card { font-size: 16px !important; } .card .lines { font-size: 15px !important; }' });
    await page.locator('.lines .more').waitFor();
    const box = await page.locator('.card').evaluate((el) => ({
      height: el.scrollHeight,
      footer: el.querySelector('footer')!.getBoundingClientRect().bottom,
      alert: el.querySelector('[role=alert]')!.scrollHeight,
    }));
    expect(box.height).toBeLessThanOrEqual(320);
    expect(box.footer).toBeLessThanOrEqual(320);
    expect(box.alert).toBeGreaterThan(0);
  });

  it('stays empty without a pending guard and draws square corners on Windows', async () => {
    const open = await suite.visit('/guard.html', {
      platform: 'windows',
      replies: { guard_view: { value: null }, place_guard: { value: false } },
    });
    const { page } = open;
    await page.waitForFunction(() => (window as any).__mock.calls.some((c: any) => c.command === 'guard_view'));
    await page.waitForTimeout(50);
    await expect(page.locator('#app').innerHTML()).resolves.toBe('');
    expect(await open.calls('place_guard')).toEqual([]);
    await open.emit('kelo://guard', { ...VIEW, precise: false });
    const card = page.locator('.card');
    await card.waitFor();
    await expect(card.getAttribute('class')).resolves.toBe('card windows');
    await expect(card.evaluate((el) => getComputedStyle(el).borderTopLeftRadius)).resolves.toBe('0px');
  });
});

const PICTURE = { id: 7, width: 3000, height: 2000, bytes: 2411724, key: 'a1b2c3d4e5f60718' };
// A 1 × 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+M8AAAMBAQDJ/pLvAAAAAElFTkSuQmCC',
  'base64',
);

describe('viewer page', () => {
  it('shows the title alone before any picture, then the picture sent by event', async () => {
    const open = await suite.visit('/viewer.html', {
      replies: { viewer_picture: { value: null }, hide_viewer: { value: null }, open_image: { value: null } },
    });
    const { page } = open;
    await page.locator('.viewer').waitFor();
    await expect(page.locator('.title').textContent()).resolves.toBe('Image');
    expect(await page.locator('.stage img').count()).toBe(0);
    expect(await page.locator('button.open').count()).toBe(0);

    await open.emit('kelo://viewer', PICTURE);
    await expect(page.locator('.title .size').textContent()).resolves.toBe('3000 × 2000 · 2.3 MB');
    await expect(page.locator('.title .name').textContent()).resolves.toBe('Image');
    const img = page.locator('.stage img');
    await expect(img.getAttribute('src')).resolves.toBe('clipimage://localhost/7?key=a1b2c3d4e5f60718');
    await expect(img.getAttribute('alt')).resolves.toBe('Image 3000 × 2000');
    await expect(img.getAttribute('draggable')).resolves.toBe('false');
    await expect(page.locator('button.open').textContent()).resolves.toBe('Open in image viewerCtrl+O');

    await page.locator('button.open').click();
    await page.getByRole('button', { name: 'Close' }).click();
    await page.waitForFunction(() => (window as any).__mock.calls.some((c: any) => c.command === 'hide_viewer'));
    expect((await open.calls('open_image')).map((c) => c.args)).toEqual([{ id: 7 }]);
    expect((await open.calls('hide_viewer')).map((c) => c.args)).toEqual([{}]);
  });

  it('says why the picture could not be opened, until an open succeeds or another picture comes', async () => {
    const open = await suite.visit('/viewer.html', { replies: { viewer_picture: { value: PICTURE } } });
    const { page } = open;
    const reply = (answer: unknown) => page.evaluate((a) => (window as any).__mock.reply('open_image', a), answer);
    const error = page.locator('.viewer .error[role=alert]');
    await page.locator('button.open').waitFor();
    for (const [rejection, text] of [
      ['No application is registered as handling this file', 'The picture could not be opened. (No application is registered as handling this file)'],
      [null, 'The picture could not be opened.'],
    ] as const) {
      await reply({ error: rejection });
      await page.locator('button.open').click();
      // The line of the previous refusal is still shown until the answer comes.
      await expect.poll(() => error.textContent()).toBe(text);
    }
    await reply({ value: null });
    await page.locator('button.open').click();
    await page.waitForFunction(() => !document.querySelector('.viewer .error'));
    await reply({ error: 'gone' });
    await page.locator('button.open').click();
    await error.waitFor();
    await open.emit('kelo://viewer', { ...PICTURE, id: 8 });
    await expect(error.count()).resolves.toBe(0);
  });

  it('keeps the whole size of the picture in the narrowest viewer, in every language', async () => {
    // A tall picture makes the narrowest viewer window: 440 px.
    const large = { ...PICTURE, width: 4000, height: 10000, bytes: 17_673_396 };
    const faults = await inPages(suite, LANGUAGE_CODES, 4, async (code, visit) => {
      const { page } = await visit('/viewer.html', {
        replies: { get_config: { value: { ...CONFIG, language: code } }, viewer_picture: { value: large } },
      });
      await page.setViewportSize({ width: 440, height: 300 });
      await page.locator('.viewer .size').waitFor();
      const fault = await page.evaluate(() => {
        const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
        const size = document.querySelector<HTMLElement>('.viewer .size')!;
        if (size.scrollWidth > size.clientWidth || box('.viewer .size').right > box('.viewer .title').right + 0.5) {
          return `size cut: ${size.textContent}`;
        }
        if (box('.viewer .size').right > box('.viewer .open').left) return 'size under the open button';
        if (box('.viewer .open .keycap').right > box('.viewer header').right) return 'key cap outside the header';
        return null;
      });
      return fault ? [`${code}: ${fault}`] : [];
    });
    expect(faults).toEqual([]);
  }, 120_000);

  it('loads the picture from the scheme origin the policy admits on Windows', async () => {
    const context = suite.browser.context;
    await context.route('http://clipimage.localhost/**', (route) =>
      route.fulfill({ status: 200, contentType: 'image/png', body: PNG }),
    );
    try {
      const open = await suite.visit('/viewer.html', {
        platform: 'windows',
        replies: { viewer_picture: { value: PICTURE } },
      });
      const { page } = open;
      const img = page.locator('.stage img');
      await img.waitFor();
      await expect(img.getAttribute('src')).resolves.toBe('http://clipimage.localhost/7?key=a1b2c3d4e5f60718');
      await page.waitForFunction(() => (document.querySelector('.stage img') as HTMLImageElement).naturalWidth === 1);
      await expect(page.locator('.viewer').getAttribute('class')).resolves.toBe('viewer windows');
      await expect(page.locator('button.open').textContent()).resolves.toBe('Open with PhotosCtrl+O');
    } finally {
      await context.unrouteAll();
    }
  });
});
