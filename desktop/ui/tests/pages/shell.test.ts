import { describe, expect, it } from 'vitest';
import { CONFIG, launch, openPage, pageSuite, problemsOf } from './harness';

const suite = pageSuite();

const PAGES = [
  ['/index.html', 'main.panel', { search: { value: [] } }],
  ['/settings.html', '.settings', {}],
  ['/guard.html', null, { guard_view: { value: null } }],
  ['/viewer.html', '.viewer', { viewer_picture: { value: null } }],
] as const;

describe('page start', () => {
  it.each(PAGES)('%s starts against the bridge and mounts under the policy', async (path, root, replies) => {
    const open = await suite.visit(path, { replies });
    const { page } = open;
    if (root) await page.locator(root).waitFor();
    else await page.waitForFunction(() => (window as any).__mock.calls.some((c: any) => c.command === 'guard_view'));
    const commands = (await open.calls()).map((c) => c.command);
    expect(commands.slice(0, 2)).toEqual(['get_config', 'appearance_env']);
    const root_ = page.locator('html');
    await expect(root_.getAttribute('lang')).resolves.toBe('en');
    await expect(root_.getAttribute('data-material')).resolves.toBe('vibrancy');
    await expect(root_.getAttribute('data-transparency')).resolves.toBe('normal');
    expect(await page.evaluate('window.__mock.listens')).toContain('kelo://config');
    expect(await page.locator('script:not([src])').count()).toBe(0);
  });

  it('takes the language from the web view and the appearance from the native side', async () => {
    const french = await launch('fr-CA');
    try {
      const open = await openPage(french, `${suite.server.origin}/viewer.html`, {
        replies: {
          viewer_picture: { value: null },
          appearance_env: { value: { glass: true, reduce_transparency: true } },
        },
      });
      await open.page.locator('.viewer').waitFor();
      const html = open.page.locator('html');
      await expect(html.getAttribute('lang')).resolves.toBe('fr');
      await expect(html.getAttribute('data-material')).resolves.toBe('glass');
      await expect(html.getAttribute('data-transparency')).resolves.toBe('reduced');
      await expect(open.page.locator('.viewer .name').textContent()).resolves.toBe('Image');
      await expect(open.page.locator('.viewer button.close').getAttribute('aria-label')).resolves.toBe('Fermer');
      const surface = await open.page.locator('.viewer').evaluate((el) => getComputedStyle(el).backgroundColor);
      expect(surface).toMatch(/^rgb\(/);
      expect(await problemsOf(open)).toEqual([]);
    } finally {
      await french.close();
    }
  });

  it('reloads on a language change only', async () => {
    const open = await suite.visit('/viewer.html', { replies: { viewer_picture: { value: null } } });
    const { page } = open;
    await page.locator('.viewer').waitFor();
    await open.emit('kelo://config', { ...CONFIG, theme: 'dark' });
    await page.waitForTimeout(100);
    expect(await open.calls('get_config')).toHaveLength(1);
    const reloaded = page.waitForEvent('load');
    await open.emit('kelo://config', { ...CONFIG, language: 'de' });
    await reloaded;
    await page.locator('.viewer').waitFor();
    expect(await open.calls('get_config')).toHaveLength(1); // a fresh page, a fresh mock
  });

  it('offers the context menu only where text is edited', async () => {
    const open = await suite.visit('/index.html', {
      replies: { search: { value: [] } },
    });
    const { page } = open;
    await page.locator('main.panel').waitFor();
    const suppressed = (selector: string) =>
      page.locator(selector).evaluate((el) => {
        const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        el.dispatchEvent(event);
        return event.defaultPrevented;
      });
    await expect(suppressed('input.search')).resolves.toBe(false);
    await expect(suppressed('.list')).resolves.toBe(true);
  });

  it('does not mount when a start command fails', async () => {
    const open = await suite.visit('/settings.html', {
      replies: { appearance_env: { error: 'appearance unknown' } },
    });
    await open.page.waitForFunction(() => (window as any).__mock.calls.length >= 2);
    await open.page.waitForTimeout(100);
    await expect(open.page.locator('#app').innerHTML()).resolves.toBe('');
  });

  it('reports an inline script as a policy violation', async () => {
    const open = await suite.visit('/viewer.html', { replies: { viewer_picture: { value: null } } });
    await open.page.locator('.viewer').waitFor();
    await open.page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.ran = true';
      document.body.append(script);
    });
    await open.page.waitForTimeout(50);
    expect(await open.page.evaluate('window.ran === true')).toBe(false);
    const problems = await problemsOf(open);
    expect(problems.some((p) => p.startsWith('policy violation: script-src'))).toBe(true);
    // Seen and expected: the page is closed here instead of being checked.
    suite.open = undefined;
    await open.page.close();
  });
});
