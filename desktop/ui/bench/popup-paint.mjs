#!/usr/bin/env node
// What WebKitGTK repaints for each letter typed into the popup: the popup in
// a WebKitGTK view that paints on the CPU without compositing (as the
// program's views do where there is no GPU and no compositor), opaque and
// dark, against the mock native side. For an empty history and for 300
// clips of real text (the licence texts every Debian system carries), each
// word is typed letter by letter; per letter the share of the window the
// view redrew, how many times it drew, and the processor time of the web
// processes. Then the same for one second without a key (the caret blinks).
// Figures are reported, not asserted.
//
//   npm run bench:paint           (builds the pages first; needs Xvfb, xdotool,
//                                  python3-gi with WebKit2 4.1 and python3-gi-cairo)
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { nativeMockScript, serveAssets } from '../scripts/page-host.mjs';
import { WebKitView, webkitMissing } from '../scripts/webkit-view.mjs';

const WIDTH = 860;
const HEIGHT = 560;
const WORDS = ['register', 'include', 'license', 'function', 'socket', 'install'];
const LICENCES = '/usr/share/common-licenses';

/** Up to `count` clips: the paragraphs of the licence texts, in a fixed order. */
function realClips(count) {
  const clips = [];
  for (const name of readdirSync(LICENCES).sort()) {
    let text;
    try {
      text = readFileSync(join(LICENCES, name), 'utf8');
    } catch {
      continue;
    }
    for (const paragraph of text.split(/\n\s*\n/)) {
      const body = paragraph.trim().replace(/[ \t]+/g, ' ');
      if (body.length < 20) continue;
      const id = clips.length + 1;
      clips.push({
        id, title: body.split('\n')[0].slice(0, 200), preview: body.slice(0, 4000), chars: body.length,
        lines: body.split('\n').length, source_app: 'XTerm', source_bundle: 'xterm',
        created_at: Date.now() - id * 60_000, used_at: Date.now() - id * 60_000,
      });
      if (clips.length === count) return clips;
    }
  }
  return clips;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? 0;
const mean = (values) => values.reduce((sum, v) => sum + v, 0) / Math.max(1, values.length);

async function measure(view, origin, name, clips) {
  const mock = await nativeMockScript({ window: 'popup', clips, config: { language: 'en' }, usage_prompt: false });
  // The host's word that the screen shows no transparency.
  const script = `${mock}\nwindow.__KELO_HOST__ = Object.assign({}, window.__KELO_HOST__, { opaque: true });`;
  await view.open(`${origin}/index.html`, { script, dark: true, width: WIDTH, height: HEIGHT, backdrop: '#1e1e22', cpu_paint: true });
  await view.eval('await window.__mock.idle();');
  const letters = [];
  for (const word of WORDS) {
    const keys = await view.painted([...word], 250);
    letters.push(...keys);
    await view.painted(['Escape'], 250);
  }
  const idle = await view.idle(1000);
  const window = WIDTH * HEIGHT;
  const share = letters.map((k) => k.area / window);
  const full = letters.filter((k) => k.rects.some(([, , w, h]) => w * h >= window * 0.5)).length;
  console.log(
    `${name.padEnd(22)} ${String(letters.length).padStart(7)} ${(100 * median(share)).toFixed(0).padStart(8)} % ${(100 * mean(share)).toFixed(0).padStart(8)} %` +
      ` ${String(full).padStart(10)} ${mean(letters.map((k) => k.draws)).toFixed(1).padStart(7)}` +
      ` ${median(letters.map((k) => k.cpu_ms)).toFixed(1).padStart(9)} ${mean(letters.map((k) => k.cpu_ms)).toFixed(1).padStart(9)}` +
      ` | ${(100 * idle.area / window).toFixed(0).padStart(5)} % ${String(idle.draws).padStart(5)} ${idle.cpu_ms.toFixed(1).padStart(7)}`,
  );
  if (process.env.KELO_BENCH_VERBOSE) for (const k of letters) console.log(JSON.stringify(k));
}

const missing = webkitMissing();
if (missing) {
  console.error(`bench:paint: ${missing}`);
  process.exit(1);
}
const server = await serveAssets();
const view = WebKitView.start();
try {
  console.log(`Typed letter -> what WebKitGTK repainted (window ${WIDTH} x ${HEIGHT}, painted on the CPU; load average ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]})`);
  console.log(`${'history'.padEnd(22)} ${'letters'.padStart(7)} ${'p50 area'.padStart(10)} ${'mean area'.padStart(10)} ${'half+ draws'.padStart(10)} ${'draws'.padStart(7)} ${'p50 cpu'.padStart(9)} ${'mean cpu'.padStart(9)} | idle 1 s: area, draws, cpu`);
  await measure(view, server.origin, 'empty', []);
  await measure(view, server.origin, '300 clips of real text', realClips(300));
  console.log('(area: pixels redrawn per letter as a share of the window; half+ draws: letters with a redraw of half the window or more; cpu: processor ms of the web processes per letter)');
} finally {
  await view.close();
  await server.close();
}
