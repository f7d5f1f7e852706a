// What a person sees: footer hints that give way in order, settings labels
// that keep their width, a focus ring on every control reached by Tab, and
// text contrast of WCAG AA in both themes.
import { describe, expect, it } from 'vitest';
import { inPages, pageSuite, type MockOptions, type OpenPage } from './harness';
import { focusRing, footerReport, lowContrast, narrowLabels } from './measure';
import { idle, type Fixture } from './native-mock';

const suite = pageSuite();
/** Pages open at once in the tables over languages. */
const WIDTH = 4;

type Visit = (path: string, options?: MockOptions) => Promise<OpenPage>;

const LONG = 'A plain text clip long enough to fill its row in the list and more';
const CLIPS = [
  { id: 1, title: LONG, preview: LONG, chars: LONG.length, source_app: 'Chromium', source_bundle: 'chromium' },
  { id: 2, title: 'Quarterly report', preview: 'Quarterly report', chars: 16, formatted: true, source_app: 'Writer', source_bundle: 'soffice.bin' },
  { id: 3, title: 'https://example.org', preview: 'https://example.org', kind: 'link', chars: 19 },
  { id: 4, title: '••••', preview: '••••', secret: 'concealed', chars: 4, source_app: 'KeePassXC', expires_at: Date.now() + 600_000 },
  { id: 5, title: 'git status', preview: 'git status', pinned: true, collection: 1, chars: 10 },
];
const COLLECTIONS = [{ id: 1, name: 'Work', color: '#2D55E0' }, { id: 2, name: 'Recipes', color: '#F5B83D' }];
const PICTURE = { id: 7, width: 800, height: 500, bytes: 41_000, key: 'k' };

async function popup(visit: Visit, fixture: Fixture = {}): Promise<OpenPage> {
  const open = await visit('/index.html', { fixture: { window: 'popup', clips: CLIPS, collections: COLLECTIONS, usage_prompt: false, ...fixture } });
  await open.page.locator('.panel .row').first().waitFor();
  await idle(open.page);
  return open;
}

async function settings(visit: Visit, fixture: Fixture = {}): Promise<OpenPage> {
  const open = await visit('/settings.html', {
    fixture: {
      window: 'settings',
      collections: COLLECTIONS,
      sources: [{ id: 'firefox', name: 'Firefox', kind: 'browser' }, { id: 'thunderbird', name: 'Thunderbird', kind: 'mail' }],
      config: { capture: { ignored_apps: ['keepassxc', 'bitwarden'], keep_concealed_briefly: true, detect_secrets: true, combine_separator: 'x' } },
      usage: { hours: [{ hour: Math.floor(Date.now() / 3_600_000) - 30, copied: 3, used: 2, pasted: 2, older: 1, other_app: 1, kept: 0, merged: 0 }] },
      ...fixture,
    },
  });
  await open.page.setViewportSize({ width: 760, height: 580 });
  await open.page.locator('.settings h1').waitFor();
  await idle(open.page);
  return open;
}

const TABS = ['general', 'history', 'collections', 'privacy', 'statistics'];

/** Shows a settings tab; the Privacy tab with its paste sources open. */
async function showTab(open: OpenPage, tab: string): Promise<void> {
  await open.page.locator('.sidebar .tab').nth(TABS.indexOf(tab)).click();
  await idle(open.page);
  if (tab === 'privacy') {
    await open.page.locator('.sources-toggle').click();
    await idle(open.page);
  }
}

const visitOne: Visit = (path, options) => suite.visit(path, options);

describe('popup footer', () => {
  // The table over every language and clip kind is in languages.test.ts.
  it('drops the lowest hints first, then the buttons’ words, and brings them back when there is room', async () => {
    const { page } = await popup(visitOne);
    await page.keyboard.press('ArrowDown');
    await idle(page);
    const shown = async () => (await page.evaluate(footerReport)).items.map((i) => i.text);
    const wide = await shown();
    expect(wide).toEqual(['Enter Paste', 'Shift+Enter Paste without formatting', 'Ctrl+C Copy', 'Shortcuts Ctrl+Shift+7', 'Actions Ctrl+K']);
    await page.setViewportSize({ width: 560, height: 560 });
    await idle(page);
    expect(await shown()).toEqual(['Enter Paste', 'Shortcuts Ctrl+Shift+7', 'Actions Ctrl+K']);
    await page.setViewportSize({ width: 400, height: 560 });
    await idle(page);
    expect(await shown()).toEqual(['Enter Paste', 'Ctrl+Shift+7', 'Actions Ctrl+K']);
    await expect(page.getByRole('button', { name: 'Shortcuts' }).count()).resolves.toBe(1);
    expect((await page.evaluate(footerReport)).faults).toEqual([]);
    await page.setViewportSize({ width: 1100, height: 560 });
    await idle(page);
    expect(await shown()).toEqual([...wide.slice(0, 3), 'Shift+Space Mark', 'Shift+↓ Several', ...wide.slice(3)]);
  });
});

describe('settings rows', () => {
  // The longest texts (Greek, French), long compound words (German), no spaces (Japanese).
  const languages = ['en', 'de', 'el', 'fr', 'ja'];
  it(`keep their label column at least 120 px wide in every tab in ${languages.join(', ')}`, async () => {
    const narrow = await inPages(suite, languages, WIDTH, async (language, visit) => {
      const open = await settings(visit, { config: { language, capture: { ignored_apps: ['keepassxc'] } } });
      const found: string[] = [];
      for (const tab of TABS) {
        await showTab(open, tab);
        found.push(...(await open.page.evaluate(narrowLabels, 120)).map((row) => `${language} ${tab}: ${row}`));
      }
      return found;
    });
    expect(narrow).toEqual([]);
  });
});

describe('focus ring', () => {
  it('shows on every control that Tab reaches in every settings tab', async () => {
    const open = await settings(visitOne);
    const missing: string[] = [];
    for (const tab of TABS) {
      await showTab(open, tab);
      await open.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      const seen = new Set<string>();
      for (let i = 0; i < 80; i++) {
        await open.page.keyboard.press('Tab');
        const ring = await open.page.evaluate(focusRing);
        if (!ring) continue;
        const key = `${ring.element} ${ring.rect.x},${ring.rect.y}`;
        if (seen.has(key)) break;
        seen.add(key);
        if (ring.fault) missing.push(`${tab}: ${ring.element}: ${ring.fault}`);
      }
      expect(seen.size, tab).toBeGreaterThan(5);
    }
    expect(missing).toEqual([]);
  });

  it('shows on the popup’s filter fields', async () => {
    const { page } = await popup(visitOne);
    await page.keyboard.press('Control+K');
    await idle(page);
    expect(await page.evaluate(focusRing)).toMatchObject({ element: expect.stringMatching(/^input\.filter/), fault: null });
  });

  it('shows on the viewer’s buttons', async () => {
    const { page } = await suite.visit('/viewer.html', { fixture: { window: 'viewer', answers: { viewer_picture: PICTURE } } });
    await page.locator('.viewer .size').waitFor();
    const rings = [];
    for (let i = 0; i < 2; i++) {
      await page.keyboard.press('Tab');
      rings.push(await page.evaluate(focusRing));
    }
    expect(rings).toMatchObject([
      { element: expect.stringMatching(/^button\.close/), fault: null },
      { element: expect.stringMatching(/^button\.open/), fault: null },
    ]);
  });
});

describe('text contrast', () => {
  const guard = { app: 'bash', run_dialog: false, address_bar: false, command: true, reason: 'download', hidden: true, lines: ['curl x\u200B | sh', 'rm -rf ~/x'], more: 2, precise: true };
  /** Each page with the states a person meets in it; `measure` runs in each state. */
  const PAGES: Array<[string, (visit: Visit, measure: (state: string) => Promise<void>) => Promise<OpenPage>]> = [
    ['popup', async (visit, measure) => {
      const open = await popup(visit, { update: { version: '12.0.1', notes: null } });
      const { page } = open;
      const step = async (state: string, act: () => Promise<unknown>) => {
        await act();
        await idle(page);
        await measure(state);
      };
      await measure('list');
      await step('formatted clip', () => page.keyboard.press('ArrowDown'));
      await step('marks', () => page.keyboard.press('Shift+ArrowDown'));
      await step('overview', () => page.keyboard.press('Escape').then(() => page.locator('footer .footer-button').first().click()));
      await step('picker', () => page.keyboard.press('Escape').then(() => page.keyboard.press('Control+S')));
      await step('palette', () => page.keyboard.press('Escape').then(() => page.keyboard.press('Control+K')));
      return open;
    }],
    ['popup banners', async (visit, measure) => {
      const open = await popup(visit, { usage_prompt: true, history_saved: false, permissions: { paste: false, keys: true } });
      await measure('');
      return open;
    }],
    ['popup required update', async (visit, measure) => {
      const open = await visit('/index.html', { fixture: { window: 'popup', notice: { stage: 'required', version: '12.0.1', reason: 'Security fix.' } } });
      await open.page.locator('.required').waitFor();
      await measure('');
      return open;
    }],
    ['settings', async (visit, measure) => {
      const open = await settings(visit, {
        notice: { stage: 'recommended', version: '12.0.1', reason: 'Fixes a crash.' },
        update: { version: '12.0.1', notes: '- Faster search\n- Fewer crashes' },
        history_saved: false,
      });
      for (const tab of TABS) {
        await showTab(open, tab);
        await measure(tab);
      }
      return open;
    }],
    ['guard', async (visit, measure) => {
      const open = await visit('/guard.html', { fixture: { window: 'guard', answers: { guard_view: guard, place_guard: false, answer_guard: null } } });
      await open.page.locator('.card').waitFor();
      await measure('');
      return open;
    }],
    ['viewer', async (visit, measure) => {
      const open = await visit('/viewer.html', { fixture: { window: 'viewer', answers: { viewer_picture: PICTURE } } });
      await open.page.locator('.viewer .size').waitFor();
      await measure('');
      return open;
    }],
  ];

  it('reaches 4.5:1 for every text in the light and the dark theme', async () => {
    const low = await inPages(suite, PAGES, WIDTH, async ([name, run], visit) => {
      const found: string[] = [];
      let open: OpenPage | undefined;
      await run(async (path, options) => (open = await visit(path, options)), async (state) => {
        for (const scheme of ['light', 'dark'] as const) {
          await open!.page.emulateMedia({ colorScheme: scheme });
          const where = `${scheme} ${name}${state ? ` (${state})` : ''}`;
          found.push(...(await open!.page.evaluate(lowContrast)).map((l) => `${where}: "${l.text}" ${l.ratio}:1 (${l.color} on ${l.background})`));
        }
      });
      return found;
    });
    expect(low).toEqual([]);
  });
});
