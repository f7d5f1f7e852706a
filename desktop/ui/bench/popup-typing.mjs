#!/usr/bin/env node
// Typing into the popup over a large history: for each of 40 keys, the time
// from the input event to the frame that shows the answer to that key (a frame
// callback, then a task), and how many list rows were created; then what one
// tick of the one-second clock costs in script. The mock's own search cost is
// measured separately and left out. Figures are reported, not asserted.
//
//   npm run bench:popup            (builds the pages first)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_FLAGS, nativeMockScript, serveAssets } from '../scripts/page-host.mjs';

const CLIPS = 100_000;
const TYPED = 'curl docker git alpha select where https'.slice(0, 40).padEnd(40, ' ');
const BUDGET = { median: 16, p95: 33, tick: 2 };

// Runs in the page before its scripts: watches input events, answers, rows and clock ticks.
function probe() {
  const w = window;
  const state = { keys: [], ticks: [], rows: 0, current: null };
  w.__bench = state;
  new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) {
      if (node.nodeType === 1 && node.classList.contains('row')) state.rows++;
    }
  }).observe(document, { childList: true, subtree: true });
  addEventListener('input', (event) => {
    state.current = { start: event.timeStamp, rowsBefore: state.rows, costsBefore: w.__mock.costs.length };
  }, true);
  // A search answer for the newest input: measure when the frame after it is done.
  const receive = () => {
    const key = state.current;
    if (!key) return;
    state.current = null;
    requestAnimationFrame(() => setTimeout(() => {
      const mock = w.__mock.costs.slice(key.costsBefore).reduce((sum, c) => sum + c.ms, 0);
      state.keys.push({ ms: performance.now() - key.start - mock, mock, rows: state.rows - key.rowsBefore });
    }, 0));
  };
  w.__mock.afterReply = (command) => {
    if (command === 'search') receive();
  };
  const setIntervalOriginal = w.setInterval;
  w.setInterval = (callback, ms, ...rest) => {
    if (ms !== 1000) return setIntervalOriginal(callback, ms, ...rest);
    return setIntervalOriginal(() => {
      const start = performance.now();
      callback();
      setTimeout(() => state.ticks.push(performance.now() - start), 0);
    }, ms);
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.ceil(values.length * 0.95) - 1)];
const ms = (value) => `${value.toFixed(2)} ms`;

const server = await serveAssets();
const profile = mkdtempSync(join(tmpdir(), 'kelo-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS, viewport: { width: 860, height: 560 },
});
try {
  const page = await context.newPage();
  await page.addInitScript({ content: await nativeMockScript({ generate: CLIPS }) });
  await page.addInitScript(probe);
  await page.goto(`${server.origin}/index.html`);
  await page.locator('.row').first().waitFor();
  await page.evaluate(() => window.__mock.idle());
  for (const [i, ch] of [...TYPED].entries()) {
    await page.keyboard.type(ch);
    await page.waitForFunction((n) => window.__bench.keys.length >= n, i + 1);
  }
  await page.waitForFunction(() => window.__bench.ticks.length >= 5, null, { timeout: 15000 });
  const { keys, ticks } = await page.evaluate(() => window.__bench);
  console.log(`popup typing over ${CLIPS.toLocaleString('en')} clips, ${keys.length} keys`);
  console.log('key  query                                      frame ms  rows  (mock ms)');
  keys.forEach((key, i) => {
    console.log(`${String(i + 1).padStart(3)}  ${JSON.stringify(TYPED.slice(0, i + 1)).padEnd(42)} ${key.ms.toFixed(2).padStart(8)}  ${String(key.rows).padStart(4)}  (${key.mock.toFixed(2)})`);
  });
  const frames = keys.map((k) => k.ms);
  console.log(`median ${ms(median(frames))} (budget ${BUDGET.median}), p95 ${ms(p95(frames))} (budget ${BUDGET.p95}), rows created ${keys.reduce((s, k) => s + k.rows, 0)}`);
  console.log(`clock tick median ${ms(median(ticks))} over ${ticks.length} ticks (budget ${BUDGET.tick})`);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  await server.close();
}
