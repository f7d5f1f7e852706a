#!/usr/bin/env node
// Opens one built page in Debian's headless Chromium against the mock native
// side, runs the given steps in order and prints what the page did.
//
//   node scripts/try-page.mjs PAGE --fixture FILE [--platform P] [--lang CODE] [--tz ZONE]
//        [--type TEXT] [--keys K1,K2] [--click SEL] [--text SEL] [--screenshot FILE]
//
// PAGE is popup, settings, guard or viewer. The steps (--type, --keys, --click,
// --text, --screenshot) run in the order given, each followed by a wait until
// the page is idle. Output lines:
//   invoke NAME ARGS      every command the page called (ARGS as compact JSON, keys sorted)
//   text SEL "…"          the text of the first element matching SEL (an input's value)
//   problem …             page errors, policy violations, refused commands and bad arguments
// The last line is "ok" (exit 0) or "failed" (exit 1). Needs `npm run build` first.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_FLAGS, nativeMockScript, serveAssets } from './page-host.mjs';
const PAGES = { popup: '/index.html', settings: '/settings.html', guard: '/guard.html', viewer: '/viewer.html' };
const USAGE =
  'usage: node scripts/try-page.mjs PAGE --fixture FILE [--platform P] [--lang CODE] [--tz ZONE] ' +
  '[--type TEXT] [--keys K1,K2] [--click SEL] [--text SEL] [--screenshot FILE]';
const STEPS = new Set(['--type', '--keys', '--click', '--text', '--screenshot']);
const OPTIONS = new Set(['--fixture', '--platform', '--lang', '--tz']);

function fail(message) {
  console.error(message);
  console.log('failed');
  process.exit(1);
}

function parse(argv) {
  const [page, ...rest] = argv;
  if (!Object.hasOwn(PAGES, page ?? '')) fail(USAGE);
  const options = { page, steps: [] };
  for (let i = 0; i < rest.length; i += 2) {
    const [flag, value] = [rest[i], rest[i + 1]];
    if (value === undefined || !(STEPS.has(flag) || OPTIONS.has(flag))) fail(USAGE);
    if (STEPS.has(flag)) options.steps.push([flag.slice(2), value]);
    else options[flag.slice(2)] = value;
  }
  if (!options.fixture) fail(USAGE);
  if (options.platform && !['linux', 'windows', 'macos'].includes(options.platform)) fail(`unknown platform ${options.platform}`);
  return options;
}

/** Compact JSON with object keys sorted, so lines compare across runs. */
function sortedJson(value) {
  if (Array.isArray(value)) return `[${value.map(sortedJson).join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${sortedJson(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

async function main() {
  const options = parse(process.argv.slice(2));
  let fixture;
  try {
    fixture = JSON.parse(readFileSync(options.fixture, 'utf8'));
  } catch (error) {
    fail(`cannot read the fixture ${options.fixture}: ${error.message}`);
  }
  fixture.window = options.page;
  if (options.platform) fixture.platform = options.platform;
  const script = await nativeMockScript(fixture);
  const server = await serveAssets();
  const profile = mkdtempSync(join(tmpdir(), 'kelo-try-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    locale: options.lang ?? 'en-US',
    timezoneId: options.tz,
    viewport: { width: 860, height: 560 },
  });
  const problems = [];
  let printed = 0;
  try {
    const page = await context.newPage();
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error' && /Content Security Policy|Refused to/i.test(message.text())) problems.push(`console: ${message.text()}`);
    });
    page.on('dialog', (dialog) => {
      problems.push(`dialog: ${dialog.message()}`);
      void dialog.dismiss();
    });
    await page.addInitScript({ content: script });
    await page.goto(`${server.origin}${PAGES[options.page]}`);
    const idle = () => page.evaluate(() => window.__mock.idle());
    const flush = async () => {
      const calls = await page.evaluate(() => window.__mock.calls);
      for (; printed < calls.length; printed++) console.log(`invoke ${calls[printed].command} ${sortedJson(calls[printed].args)}`);
    };
    await idle();
    await flush();
    for (const [step, value] of options.steps) {
      if (step === 'type') await page.keyboard.type(value);
      else if (step === 'keys') for (const key of value.split(',')) {
        await page.keyboard.press(key);
        await idle();
      }
      else if (step === 'click') await page.click(value, { timeout: 5000 });
      else if (step === 'screenshot') await page.screenshot({ path: value });
      await idle();
      await flush();
      if (step === 'text') {
        const text = await page.locator(value).first()
          .evaluate((e) => (e instanceof HTMLInputElement || e instanceof HTMLTextAreaElement ? e.value : e.textContent), null, { timeout: 5000 })
          .catch(() => null);
        if (text === null) problems.push(`no element matches ${value}`);
        else console.log(`text ${value} ${JSON.stringify(text)}`);
      }
    }
    const state = await page.evaluate(() => ({ refused: window.__mock.problems, violations: window.__mock.violations }));
    problems.push(...state.refused.map((p) => `native side: ${p}`), ...state.violations.map((v) => `policy violation: ${v}`));
  } catch (error) {
    problems.push(`step failed: ${error.message.split('\n')[0]}`);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    await server.close();
  }
  for (const problem of problems) console.log(`problem ${problem}`);
  console.log(problems.length === 0 ? 'ok' : 'failed');
  process.exit(problems.length === 0 ? 0 : 1);
}

await main();
