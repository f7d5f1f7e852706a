// The command-line page runner that other checks build on.
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, expect, it } from 'vitest';

const run = promisify(execFile);
const SCRIPT = resolve(import.meta.dirname, '..', '..', 'scripts', 'try-page.mjs');
const folder = mkdtempSync(join(tmpdir(), 'kelo-try-test-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

async function tryPage(fixture: object, ...args: string[]): Promise<{ lines: string[]; code: number }> {
  const file = join(folder, 'fixture.json');
  writeFileSync(file, JSON.stringify(fixture));
  try {
    const { stdout } = await run('node', [SCRIPT, args[0], '--fixture', file, ...args.slice(1)]);
    return { lines: stdout.trim().split('\n'), code: 0 };
  } catch (error) {
    const failed = error as { stdout: string; code: number };
    return { lines: failed.stdout.trim().split('\n'), code: failed.code };
  }
}

it('runs steps in order and prints calls, texts and the verdict', async () => {
  const clips = [{ id: 4, title: 'curl x', preview: 'curl x', chars: 6, lines: 1 }, { id: 5, title: 'ls', preview: 'ls', chars: 2, lines: 1 }];
  const { lines, code } = await tryPage({ clips }, 'popup', '--type', 'l', '--text', '.row.selected .title', '--keys', 'ArrowDown,Control+p');
  expect(code).toBe(0);
  expect(lines).toContain('invoke search {"query":"","scope":{"kind":"all"}}');
  const typed = lines.indexOf('invoke search {"query":"l","scope":{"kind":"all"}}');
  expect(lines[typed + 1]).toBe('text .row.selected .title "curl x"');
  expect(lines.slice(-3)).toEqual(['invoke toggle_pin {"id":5}', 'invoke search {"query":"l","scope":{"kind":"all"}}', 'ok']);
});

it('fails with the problems it saw', async () => {
  const { lines, code } = await tryPage({ clips: [] }, 'guard', '--click', '#nothing-here');
  expect(code).toBe(1);
  expect(lines.at(-2)).toMatch(/^problem step failed: /);
  expect(lines.at(-1)).toBe('failed');
});
