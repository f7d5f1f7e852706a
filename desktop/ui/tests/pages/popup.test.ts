import { expect, it } from 'vitest';
import { pageSuite } from './harness';

const suite = pageSuite();

const CLIP = {
  id: 3,
  title: '<b>bold</b> title',
  preview: 'a\u200Bb <script>alert(1)</script>',
  source_app: 'My App',
  source_bundle: 'my app/x',
};

it('puts clip texts and application names in as text and drops an icon that fails', async () => {
  const open = await suite.visit('/index.html', { replies: { search: { value: [CLIP] } } });
  const { page } = open;
  await page.locator('.row').waitFor();
  await expect(page.locator('.row .title').textContent()).resolves.toBe('<b>bold</b> title');
  expect(await page.locator('.row b, .preview script').count()).toBe(0);
  await expect(page.locator('.preview .content').textContent()).resolves.toBe('aU+200Bb <script>alert(1)</script>');
  await expect(page.locator('.preview .chip').getAttribute('title')).resolves.toBe('Hidden character U+200B');
  await expect(page.locator('.facts').textContent()).resolves.toBe('My App');
  expect((await open.calls('search'))[0].args).toEqual({ query: '', scope: { kind: 'all' } });
  // The appicon scheme does not exist in a plain browser: the icon fails and is not asked for again.
  await page.waitForFunction(() => document.querySelectorAll('img.app-icon').length === 0);
  await open.emit('kelo://shown', null);
  await page.waitForFunction(() => (window as any).__mock.calls.filter((c: any) => c.command === 'search').length === 2);
  await page.waitForTimeout(50);
  expect(await page.locator('img.app-icon').count()).toBe(0);
});

it('asks for icons at the encoded address', async () => {
  const open = await suite.visit('/index.html', {
    platform: 'windows',
    replies: { search: { value: [CLIP] } },
  });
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
