// Serves the built pages with the program's content security policy and drives
// them in Debian's Chromium, with a mock native side behind the WebKit message
// channel the pages use in the program.
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
// @ts-ignore plain JavaScript module shared with try-page and the benchmarks
import { CHROMIUM as HOST_CHROMIUM, CHROMIUM_FLAGS, serveAssets } from '../../scripts/page-host.mjs';
import { installNativeMock, type Fixture } from './native-mock';

export const DIST = resolve(import.meta.dirname, '..', '..', 'dist');
export const CHROMIUM: string = HOST_CHROMIUM;

export interface Served {
  origin: string;
  close(): Promise<void>;
}

/** The asset set over HTTP on the loopback, each file with its type and the policy header. */
export function serveDist(): Promise<Served> {
  return serveAssets(DIST);
}

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

/** Chromium with a fresh profile folder, removed again on close; the system's time zone unless one is named. */
export async function launch(locale = 'en-US', timezoneId?: string): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), 'kelo-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    locale,
    timezoneId,
    viewport: { width: 860, height: 560 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** A mock answer: a value, an error, or values in turn (the last one repeats). */
export type MockReply = { value: unknown } | { error: unknown } | { values: unknown[] };

export interface MockOptions {
  platform?: 'linux' | 'windows' | 'macos';
  replies?: Record<string, MockReply>;
  /** Answer like the program from this state instead of fixed replies (see native-mock.ts). */
  fixture?: Fixture;
  /** Date.now() and new Date() read this time (ms) on the page; timers run as usual. */
  clock?: number;
}

export const CONFIG = {
  hotkey: 'Control+Shift+KeyV', skip_hotkey: 'Control+Shift+Alt+KeyV', skip_hotkey_on: true, theme: 'system',
  paste_on_enter: true, language: 'system', check_updates: true, fast_append: false, show_tray: true,
  strip_formatting: false, warn_paste: true, warn_paste_keys: true, send_usage_weekly: false, capture: {},
};

const DEFAULT_REPLIES: Record<string, MockReply> = {
  get_config: { value: CONFIG },
  appearance_env: { value: { glass: false, reduce_transparency: false } },
};

/** Runs in the page before its scripts: the host's platform value and the mock native side. */
function installMock(options: { platform: string; replies: Record<string, MockReply> }): void {
  type Message = { kind: string; id?: number; command?: string; args?: unknown; event?: string };
  const w = window as unknown as Record<string, any>;
  w.__KELO_HOST__ = { platform: options.platform };
  const calls: Array<{ command: string; args: unknown }> = [];
  const listens: string[] = [];
  const violations: string[] = [];
  const served = new Map<string, number>();
  document.addEventListener(
    'securitypolicyviolation',
    (event) => violations.push(`${event.violatedDirective} ${event.blockedURI}`),
    true,
  );
  const deliver = (message: unknown) => w.__kelo_receive(JSON.stringify(message));
  w.__mock = {
    calls,
    listens,
    violations,
    emit: (event: string, payload: unknown) => deliver({ kind: 'event', event, payload }),
    reply: (command: string, reply: MockReply) => {
      options.replies[command] = reply;
    },
  };
  w.webkit = {
    messageHandlers: {
      kelo: {
        postMessage(text: string) {
          const message = JSON.parse(text) as Message;
          if (message.kind === 'listen') listens.push(message.event!);
          if (message.kind !== 'invoke') return;
          const command = message.command!;
          calls.push({ command, args: message.args });
          const reply = options.replies[command];
          const turn = served.get(command) ?? 0;
          served.set(command, turn + 1);
          let answer: object;
          if (reply === undefined) answer = { ok: false, error: `no mock reply for ${command}` };
          else if ('error' in reply) answer = { ok: false, error: reply.error };
          else if ('values' in reply) answer = { ok: true, value: reply.values[Math.min(turn, reply.values.length - 1)] };
          else answer = { ok: true, value: reply.value };
          setTimeout(() => deliver({ kind: 'reply', id: message.id, ...answer }), 0);
        },
      },
    },
  };
}

export interface OpenPage {
  page: Page;
  /** Page errors, policy violations and dialogs seen so far. */
  problems: string[];
  calls(command?: string): Promise<Array<{ command: string; args: any }>>;
  emit(event: string, payload: unknown): Promise<void>;
}

export async function openPage(browser: Browser, url: string, options: MockOptions = {}): Promise<OpenPage> {
  const page = await browser.context.newPage();
  const problems: string[] = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' && /Content Security Policy|Refused to/i.test(message.text())) {
      problems.push(`console: ${message.text()}`);
    }
  });
  page.on('dialog', (dialog) => {
    problems.push(`dialog: ${dialog.message()}`);
    void dialog.dismiss();
  });
  if (options.fixture) {
    await installNativeMock(page, { platform: options.platform, ...options.fixture });
  } else {
    await page.addInitScript(installMock, {
      platform: options.platform ?? 'linux',
      replies: { ...DEFAULT_REPLIES, ...options.replies },
    });
  }
  if (options.clock !== undefined) await page.clock.setFixedTime(options.clock);
  await page.goto(url);
  return {
    page,
    problems,
    calls: async (command) => {
      const all = (await page.evaluate('window.__mock.calls')) as Array<{ command: string; args: any }>;
      return command ? all.filter((c) => c.command === command) : all;
    },
    emit: (event, payload) => page.evaluate(([e, p]) => (window as any).__mock.emit(e, p), [event, payload] as const),
  };
}

/** Everything that went wrong on the page: errors, dialogs and policy violations. */
export async function problemsOf(open: OpenPage): Promise<string[]> {
  const violations = (await open.page.evaluate('window.__mock.violations')) as string[];
  const refused = (await open.page.evaluate('window.__mock.problems ?? []')) as string[];
  return [...open.problems, ...violations.map((v) => `policy violation: ${v}`), ...refused.map((p) => `native side: ${p}`)];
}

export interface PageSuite {
  server: Served;
  browser: Browser;
  /** The page under test; after each test its problems must be none. */
  open: OpenPage | undefined;
  visit(path: string, options?: MockOptions): Promise<OpenPage>;
  /** Checks the open page for problems and closes it, for tests that visit several pages. */
  close(): Promise<void>;
}

/** One server and one Chromium for a test file; each test's page is checked and closed after it. */
export function pageSuite(browser: { locale?: string; timezoneId?: string } = {}): PageSuite {
  const suite = {
    open: undefined,
    async visit(path: string, options?: MockOptions) {
      suite.open = await openPage(suite.browser, suite.server.origin + path, options);
      return suite.open;
    },
    async close() {
      const open = suite.open;
      if (!open) return;
      suite.open = undefined;
      const problems = await problemsOf(open);
      await open.page.close();
      expect(problems).toEqual([]);
    },
  } as PageSuite;
  beforeAll(async () => {
    suite.server = await serveDist();
    suite.browser = await launch(browser.locale, browser.timezoneId);
  });
  afterAll(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  afterEach(() => suite.close());
  return suite;
}

/**
 * Runs `check` on `items` with up to `width` pages open at once (page starts
 * dominate these tests); answers every item's findings and page problems.
 */
export async function inPages<T>(
  suite: PageSuite,
  items: readonly T[],
  width: number,
  check: (item: T, visit: (path: string, options?: MockOptions) => Promise<OpenPage>) => Promise<string[]>,
): Promise<string[]> {
  const findings: string[][] = items.map(() => []);
  let next = 0;
  const worker = async () => {
    for (let i = next++; i < items.length; i = next++) {
      const opened: OpenPage[] = [];
      const visit = async (path: string, options?: MockOptions) => {
        const open = await openPage(suite.browser, suite.server.origin + path, options);
        opened.push(open);
        return open;
      };
      try {
        findings[i].push(...(await check(items[i], visit)));
      } finally {
        for (const open of opened) {
          findings[i].push(...(await problemsOf(open)));
          await open.page.close();
        }
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, items.length) }, worker));
  return findings.flat();
}
