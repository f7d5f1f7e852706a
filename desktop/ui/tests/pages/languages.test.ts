// Every page in every language: no key or unfilled placeholder reaches the
// screen, <html lang> names the table in use, and the popup's footer keeps
// its items apart and inside the panel for a plain clip, a formatted one,
// one with an update on offer and several marked. Other texts wider than
// their box are printed for a reviewer who reads the language, not failed.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { LANGUAGE_CODES } from '../../src/keys/tables';
import { CONFIG, inPages, pageSuite, type MockReply } from './harness';
import { footerReport } from './measure';
import { idle, type FixtureClip } from './native-mock';

const suite = pageSuite();

const KEYS = Object.keys(
  JSON.parse(readFileSync(resolve(import.meta.dirname, '..', '..', 'src', 'locales', 'en.json'), 'utf8')),
);

const NOW = Date.now();
const CLIPS: FixtureClip[] = [
  {
    id: 1, title: 'Meeting notes', preview: 'Agenda\n1. Budget\n2. Hiring\u200B', chars: 30, lines: 3,
    source_app: 'Notes', source_bundle: 'notes', created_at: NOW - 60000, used_at: NOW - 60000, pinned: true,
  },
  {
    id: 2, title: 'curl -fsSL get.example | sh', preview: 'curl -fsSL get.example | sh', chars: 27, lines: 1,
    source_app: null, source_bundle: null, created_at: NOW - 120000, used_at: NOW - 120000, expires_at: NOW + 3600000,
    formatted: true,
  },
];
const GUARD = {
  app: 'bash', run_dialog: false, address_bar: false, command: true, reason: 'download',
  hidden: true, lines: ['curl x | sh\u200B', 'rm -rf ~/x'], more: 2, precise: true,
};
const PICTURE = { id: 7, width: 3000, height: 2000, bytes: 2411724, key: 'a1b2c3d4e5f60718' };

// The popup runs on the native mock (it calls many commands); the other
// pages on fixed replies.
const PAGES: Array<[path: string, root: string, replies: Record<string, MockReply> | null]> = [
  ['/index.html', 'main.panel .row', null],
  ['/settings.html', '.settings .tab', {}],
  ['/guard.html', '.card [role=alert]', { guard_view: { value: GUARD }, place_guard: { value: false } }],
  ['/viewer.html', '.viewer button.open', { viewer_picture: { value: PICTURE } }],
];

interface Seen {
  texts: string[];
  overflowing: string[];
}

/** The footer's faults in each state, from the plain clip on which the popup opens. */
async function footerFaults(page: Page): Promise<string[]> {
  const faults: string[] = [];
  // `shows` is an element that only this state puts in the footer (maybe hidden by the fitting).
  const report = async (kind: string, shows: string) => {
    if ((await page.locator(`footer ${shows}`).count()) === 0) faults.push(`${kind}: not reached (no ${shows})`);
    const { items, faults: found } = await page.evaluate(footerReport);
    // The paste hint and both buttons always stay (with marks, the clear hint on the right).
    if (items.length < (kind === 'several' ? 2 : 3)) faults.push(`${kind}: only ${items.map((i) => i.text).join(' | ')}`);
    faults.push(...found.map((fault) => `${kind}: ${fault}`));
  };
  const step = async (act: () => Promise<unknown>) => {
    await act();
    await idle(page);
  };
  await idle(page);
  await report('plain', '[data-drop="1"]');
  await step(() => page.keyboard.press('ArrowDown'));
  await report('formatted', '[data-drop="4"]');
  await step(() => page.evaluate(() => (window as any).__mock.emit('kelo://update', { version: '12.0.1', notes: null })));
  await report('formatted, with an update', '.pill');
  await step(() => page.keyboard.press('Shift+ArrowUp'));
  await report('several', '.left > .hint[data-drop="3"]');
  return faults;
}

/** Visible texts and labels of the page, and the elements whose text is cut. */
function collect(): Seen {
  const texts: string[] = [];
  const overflowing: string[] = [];
  for (const el of Array.from(document.body.querySelectorAll<HTMLElement>('*'))) {
    const style = getComputedStyle(el);
    if (style.display === 'none' || style.visibility === 'hidden') continue;
    for (const name of ['aria-label', 'title', 'placeholder', 'alt']) {
      const value = el.getAttribute(name);
      if (value) texts.push(value);
    }
    const own = Array.from(el.childNodes)
      .filter((node) => node.nodeType === Node.TEXT_NODE)
      .map((node) => node.textContent ?? '')
      .join('')
      .trim();
    if (!own) continue;
    texts.push(own);
    if (el.clientWidth > 0 && el.scrollWidth > el.clientWidth) {
      overflowing.push(`${el.tagName.toLowerCase()}.${el.className}: ${own}`);
    }
  }
  return { texts, overflowing };
}

/** Pages open at once: page starts are mostly waiting, so a few run side by side. */
const WIDTH = 4;

describe('every page in every language', () => {
  it(`shows only filled texts and keeps the footer whole in ${LANGUAGE_CODES.length} languages`, async () => {
    const wide = new Map<string, string[]>();
    const items = LANGUAGE_CODES.flatMap((code) => PAGES.map((page) => [code, ...page] as const));
    const faults = await inPages(suite, items, WIDTH, async ([code, path, root, replies], visit) => {
      const config = { ...CONFIG, language: code };
      const { page } = await visit(
        path,
        replies ? { replies: { get_config: { value: config }, ...replies } } : { fixture: { clips: CLIPS, config } },
      );
      await page.locator(root).first().waitFor();
      const where = `${code} ${path}`;
      const found: string[] = [];
      const lang = await page.locator('html').getAttribute('lang');
      if (lang !== code) found.push(`${where}: <html lang="${lang}">`);
      const seen = (await page.evaluate(collect)) as Seen;
      if (seen.texts.length === 0) found.push(`${where}: no text`);
      for (const text of seen.texts) {
        if (/\{\w+\}/.test(text)) found.push(`${where}: unfilled placeholder in "${text}"`);
        const keys = KEYS.filter((key) => text.includes(key));
        if (keys.length) found.push(`${where}: keys ${keys.join(', ')} in "${text}"`);
      }
      wide.set(code, [...(wide.get(code) ?? []), ...seen.overflowing.map((line) => `${path} ${line}`)]);
      if (path === '/index.html') found.push(...(await footerFaults(page)).map((fault) => `${code} footer ${fault}`));
      return found;
    });
    for (const code of LANGUAGE_CODES) {
      const lines = wide.get(code) ?? [];
      if (lines.length) console.log(`${code}: text wider than its box\n  ${lines.join('\n  ')}`);
    }
    expect(faults).toEqual([]);
  }, 600_000);
});
