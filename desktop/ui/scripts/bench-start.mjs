#!/usr/bin/env node
// Start time of the built pages in headless Chromium: from navigation to the
// first render into #app, median of LOADS loads, in English and in Japanese,
// and the raw and brotli size of the shared `keys` chunk. Reports only.
//
//   npm run bench:start            (after npm run build)
//   KELO_BENCH_LOADS=50 npm run bench:start
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { chromium } from 'playwright-core';
import { CONTENT_SECURITY_POLICY, PAGES, listAssets } from './asset-set.mjs';

const DIST = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const LOADS = Number(process.env.KELO_BENCH_LOADS ?? 20);
const LANGUAGES = ['en', 'ja'];

// Enough of the native side for each page to draw its full content.
const REPLIES = {
  appearance_env: { glass: false, reduce_transparency: false },
  search: [{ id: 1, title: 'Notes', preview: 'Agenda', source_app: 'Notes', source_bundle: 'notes' }],
  guard_view: {
    app: 'bash', run_dialog: false, address_bar: false, command: true, reason: 'download',
    hidden: false, line: 'curl x | sh', precise: true,
  },
  place_guard: false,
  viewer_picture: { id: 7, width: 30, height: 20, bytes: 2411, key: 'a1b2c3d4e5f60718' },
};

/** Runs in the page before its scripts: a bridge that answers at once, and the mount clock. */
function install({ language, replies }) {
  window.__KELO_HOST__ = { platform: 'linux' };
  const deliver = (message) => window.__kelo_receive(JSON.stringify(message));
  window.webkit = {
    messageHandlers: {
      kelo: {
        postMessage(text) {
          const message = JSON.parse(text);
          if (message.kind !== 'invoke') return;
          const value = message.command === 'get_config' ? { language, theme: 'system' } : replies[message.command] ?? null;
          setTimeout(() => deliver({ kind: 'reply', id: message.id, ok: true, value }), 0);
        },
      },
    },
  };
  document.addEventListener('DOMContentLoaded', () => {
    const app = document.getElementById('app');
    const observer = new MutationObserver(() => {
      if (!app.firstChild) return;
      window.__mounted = performance.now();
      observer.disconnect();
    });
    observer.observe(app, { childList: true });
  });
}

function serve() {
  const files = new Map(listAssets(DIST).map((asset) => [asset.path, asset]));
  const server = createServer((request, response) => {
    const asset = files.get(new URL(request.url ?? '/', 'http://localhost').pathname);
    if (!asset) return void response.writeHead(404).end();
    response.writeHead(200, { 'Content-Type': asset.content_type, 'Content-Security-Policy': CONTENT_SECURITY_POLICY });
    response.end(readFileSync(asset.file));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const keys = listAssets(DIST).find((asset) => /^\/assets\/keys-.*\.js$/.test(asset.path));
if (!keys) throw new Error('no keys chunk in dist/: run npm run build first');
const raw = readFileSync(keys.file);
const brotli = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
console.log(`keys chunk: ${(raw.length / 1024).toFixed(1)} KiB raw, ${(brotli.length / 1024).toFixed(1)} KiB brotli`);

const server = await serve();
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({
  executablePath: process.env.KELO_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update'],
});
try {
  console.log(`time from navigation to mount, median of ${LOADS} loads (ms):`);
  console.log(`page            ${LANGUAGES.map((l) => l.padStart(8)).join('')}   ratio`);
  for (const path of PAGES) {
    const medians = [];
    for (const language of LANGUAGES) {
      const context = await browser.newContext();
      await context.addInitScript(install, { language, replies: REPLIES });
      const page = await context.newPage();
      const times = [];
      // One load first warms the HTTP server and Chromium's code cache, as the program's web view is warm.
      for (let i = 0; i <= LOADS; i += 1) {
        await page.goto(origin + path);
        const mounted = await page.waitForFunction(() => window.__mounted, undefined, { timeout: 10000 });
        if (i > 0) times.push(await mounted.jsonValue());
        const lang = await page.evaluate(() => document.documentElement.lang);
        if (lang !== language) throw new Error(`${path} resolved ${lang}, not ${language}`);
      }
      medians.push(median(times));
      await context.close();
    }
    const [en, ja] = medians;
    console.log(`${path.padEnd(16)}${medians.map((m) => m.toFixed(1).padStart(8)).join('')}   ${(ja / en).toFixed(2)}`);
  }
} finally {
  await browser.close();
  server.close();
}
