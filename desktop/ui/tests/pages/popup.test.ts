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
  await open.page.evaluate(([t, i]) => void dispatchEvent(new KeyboardEvent(t, { bubbles: true, cancelable: true, ...i })), [type, init] as const);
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
