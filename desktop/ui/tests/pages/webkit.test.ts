// The focus ring as WebKitGTK draws it: the program's engine paints no box
// shadow on native controls, so the ring is checked by its pixels, with real
// Tab presses on an X display.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
// @ts-ignore plain JavaScript modules shared with the screenshots script
import { nativeMockScript, serveAssets } from '../../scripts/page-host.mjs';
// @ts-ignore
import { WebKitView, webkitMissing } from '../../scripts/webkit-view.mjs';
import type { Served } from './harness';
import { focusRing, type FocusRing } from './measure';
import type { Fixture } from './native-mock';

const SIZE = { width: 760, height: 580 };
let server: Served;
let view: any;

beforeAll(async () => {
  const missing = webkitMissing();
  if (missing) throw new Error(`WebKitGTK cannot be driven: ${missing} (scripts/install-deps installs it)`);
  server = await serveAssets();
  view = WebKitView.start();
});

afterAll(async () => {
  await view?.close();
  await server?.close();
});

async function open(path: string, fixture: Fixture, dark: boolean): Promise<void> {
  await view.open(server.origin + path, { script: await nativeMockScript(fixture), dark, ...SIZE });
  await view.eval('await window.__mock.idle();');
}

/**
 * Whether the ring shows around the focused element: at least a third of the
 * band 1 to 4 px outside its box has the ring's colour within a second (the
 * view draws a moment after the page changed).
 */
async function ringShows(ring: FocusRing): Promise<boolean> {
  const { x, y, width, height } = ring.rect;
  const left = Math.max(0, Math.floor(x) - 5);
  const top = Math.max(0, Math.floor(y) - 5);
  const right = Math.min(SIZE.width, Math.ceil(x + width) + 5);
  const bottom = Math.min(SIZE.height, Math.ceil(y + height) + 5);
  const [w, h] = [right - left, bottom - top];
  const colour = ring.color.match(/\d+/g)!.slice(0, 3).map(Number);
  const deadline = Date.now() + 1000;
  for (;;) {
    const pixels: Buffer = await view.pixels(left, top, w, h);
    let band = 0;
    let ringed = 0;
    for (let row = 0; row < h; row++) {
      for (let col = 0; col < w; col++) {
        const [px, py] = [left + col + 0.5, top + row + 0.5];
        const outside = Math.max(x - px, px - (x + width), y - py, py - (y + height));
        if (outside < 1 || outside > 4) continue;
        band++;
        const i = (row * w + col) * 3;
        if ([0, 1, 2].every((c) => Math.abs(pixels[i + c] - colour[c]) <= 60)) ringed++;
      }
    }
    if (band > 0 && ringed / band >= 1 / 3) return true;
    if (Date.now() > deadline) return false;
  }
}

const currentRing = async (): Promise<FocusRing | null> => view.eval(`return (${focusRing.toString()})();`);

const SETTINGS: Fixture = {
  window: 'settings',
  collections: [{ id: 1, name: 'Work', color: '#2D55E0' }],
  sources: [{ id: 'firefox', name: 'Firefox', kind: 'browser' }],
  config: { capture: { ignored_apps: ['keepassxc'], keep_concealed_briefly: true, detect_secrets: true } },
  usage: { hours: [{ hour: Math.floor(Date.now() / 3_600_000) - 30, copied: 3, used: 2, pasted: 2, older: 1, other_app: 1, kept: 0, merged: 0 }] },
};

describe('focus ring in WebKitGTK', () => {
  it.each([
    ['general', false],
    ['history', true],
    ['collections', false],
    ['privacy', true],
    ['statistics', false],
  ] as const)('shows on every control that Tab reaches on the %s tab (dark %s)', async (tab, dark) => {
    await open(`/settings.html#${tab}`, SETTINGS, dark);
    if (tab === 'privacy') await view.eval("document.querySelector('.sources-toggle').click(); await window.__mock.idle();");
    // The sidebar is checked once, on the first tab; the others start at their heading.
    if (tab !== 'general') await view.eval("const h = document.querySelector('.content h1'); h.tabIndex = -1; h.focus(); h.removeAttribute('tabindex');");
    const seen = new Set<string>();
    const missing: string[] = [];
    for (let i = 0; i < 60; i++) {
      await view.keys('Tab');
      const ring = await currentRing();
      if (!ring) continue;
      const key = `${ring.element} ${Math.round(ring.rect.x)},${Math.round(ring.rect.y)}`;
      if (seen.has(key) || (tab !== 'general' && ring.sidebar)) break;
      seen.add(key);
      if (!(await ringShows(ring))) missing.push(ring.element);
    }
    expect(seen.size).toBeGreaterThan(3);
    expect(missing).toEqual([]);
  });

  it('shows on the popup’s palette filter', async () => {
    await open('/index.html', { window: 'popup', clips: [{ id: 1, title: 'one' }], usage_prompt: false }, false);
    await view.keys('ctrl+k');
    await view.eval('await window.__mock.idle();');
    const ring = await currentRing();
    expect(ring?.element).toMatch(/^input\.filter/);
    expect(await ringShows(ring!)).toBe(true);
  });
});

// Where there is no GPU and no compositor the program's views paint on the
// CPU, and every pixel a change marks for redrawing costs processor time.
describe('repainting in WebKitGTK', () => {
  const POPUP = { width: 860, height: 560 };

  it.each([
    ['an empty history (the field and the message)', []],
    ['an answer that stays the same (the field alone)', [{ id: 1, title: 'register the handler' }, { id: 2, title: 'registers in use' }]],
  ] as const)('redraws a small part of the popup for each letter typed into %s', async (_, clips) => {
    const fixture: Fixture = { window: 'popup', clips: [...clips], usage_prompt: false };
    // The host's word that the screen shows no transparency, as without a compositor.
    const script = `${await nativeMockScript(fixture)}\nwindow.__KELO_HOST__ = Object.assign({}, window.__KELO_HOST__, { opaque: true });`;
    await view.open(`${server.origin}/index.html`, { script, dark: true, ...POPUP, backdrop: '#1e1e22', cpu_paint: true });
    await view.eval('await window.__mock.idle();');
    // The first letter hides the filter chips and the guide: a large change of its own, drawn
    // before the letters measured (the driver counts a draw for the last key pressed before it).
    await view.painted(['r'], 400);
    await view.eval('await window.__mock.idle();');
    await view.idle(400);
    const letters: Array<{ key: string; area: number }> = await view.painted(['e', 'g', 'i'], 400);
    // Percent of the window redrawn per letter; the whole body was redrawn for each (over 80 %).
    const shares = letters.map(({ key, area }) => ({ key, share: Math.round((100 * area) / (POPUP.width * POPUP.height)) }));
    expect(shares.filter(({ share }) => share > 10)).toEqual([]);
    expect(await view.eval("return document.querySelector('input.search').value;")).toBe('regi');
  });
});
