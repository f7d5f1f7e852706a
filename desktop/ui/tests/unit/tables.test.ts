import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { LANGUAGE_CODES } from '../../src/keys/tables';
// @ts-ignore plain JavaScript module shared with the build
import { CODES, checkTable, checkTables } from '../../scripts/check-tables.mjs';

const english = {
  'guide.open': 'Open Kelo',
  'list.count': { one: '{count} clip', other: '{count} clips' },
  'files.label': { one: 'File', other: '{count} files' },
  'footer.hold': 'Hold ⌘ for {name}',
  'kind.json': 'JSON',
};

const german = {
  'guide.open': 'Kelo öffnen',
  'list.count': { one: '{count} Clip', other: '{count} Clips' },
  'files.label': { one: 'Datei', other: '{count} Dateien' },
  'footer.hold': '⌘ halten für {name}',
  'kind.json': 'JSON',
};

const check = (code: string, table: object, allowed: string[] = ['kind.json']): string[] =>
  checkTable(code, table, english, allowed);

describe('table check', () => {
  it('knows the languages of the pages in their order', () => {
    expect(CODES).toEqual([...LANGUAGE_CODES]);
  });

  it('passes a sound table', () => {
    expect(check('de', german)).toEqual([]);
  });

  it.each([
    ['a missing key', 'de', { ...german, 'guide.open': undefined }, 'guide.open: missing'],
    ['an extra key', 'de', { ...german, 'guide.close': 'x' }, 'guide.close: not an English key'],
    ['a number', 'de', { ...german, 'guide.open': 7 }, 'guide.open: not a text or a {category: text} object'],
    ['an unknown category', 'de', { ...german, 'list.count': { single: 'x', other: '{count}' } }, 'list.count: not a text'],
    ['a text for a plural', 'de', { ...german, 'list.count': '{count} Clips' }, 'list.count: must be a plural entry'],
    ['a missing category', 'de', { ...german, 'list.count': { other: '{count} Clips' } }, 'list.count: categories other, expected one,other'],
    ['an extra category', 'ja', { ...german, 'list.count': { one: '{count}', other: '{count}' } }, 'list.count: categories one,other, expected other'],
    ['a lost placeholder', 'de', { ...german, 'footer.hold': '⌘ halten' }, 'footer.hold: placeholders none, expected {name}'],
    ['a renamed placeholder', 'de', { ...german, 'footer.hold': '⌘ halten für {Name}' }, 'footer.hold: placeholders {Name}, expected {name}'],
    ['the product name', 'de', { ...german, 'guide.open': 'Programm öffnen' }, 'guide.open: "Kelo" missing'],
    ['a glyph written out', 'de', { ...german, 'footer.hold': 'Strg halten für {name}' }, 'footer.hold: glyph ⌘ 0 times, expected 1'],
    ['an empty text', 'de', { ...german, 'guide.open': ' Kelo'.slice(0, 0) }, 'guide.open: empty text'],
    ['English left in place', 'de', { ...german, 'guide.open': 'Open Kelo' }, 'guide.open: same as English'],
    ['English plural left in place', 'de', { ...german, 'list.count': { one: '{count} clip', other: '{count} Clips' } }, 'list.count: same as English (one)'],
    ['Latin letters in Russian', 'ru', { ...german, 'list.count': { one: '{count} Clip', few: '{count} клипа', many: '{count} клипов', other: '{count} клипа' } }, "list.count: no letter of the language's script (one)"],
    ['Traditional in Simplified', 'zh-Hans', { 'guide.open': '開啟 Kelo' }, 'guide.open: characters of the other Chinese script: 開'],
    ['Simplified in Traditional', 'zh-Hant', { 'guide.open': '打开 Kelo' }, 'guide.open: characters of the other Chinese script: 开'],
  ])('finds %s', (_name, code, table, problem) => {
    const clean = Object.fromEntries(Object.entries(table).filter(([, value]) => value !== undefined));
    expect(check(code, clean, []).join('\n')).toContain(problem);
  });

  it('lets a category drop {count} only where it holds nothing but 1', () => {
    const oneWithout = { ...german, 'list.count': { one: 'ein Clip', other: '{count} Clips' } };
    expect(check('de', oneWithout)).toEqual([]);
    // French "one" holds 0 too, Russian "one" holds 21: both must show the number.
    const french = { 'list.count': { one: 'un clip', many: '{count} de clips', other: '{count} clips' } };
    expect(check('fr', french).join('\n')).toContain('list.count: placeholders none (one), expected {count}');
    const russian = { 'files.label': { one: 'Файл', few: '{count} файла', many: '{count} файлов', other: '{count} файла' } };
    expect(check('ru', russian).join('\n')).toContain('files.label: placeholders none (one), expected {count}');
  });

  it('allows listed entries to stay English and to keep Latin letters', () => {
    const japanese = { 'kind.json': 'JSON' };
    expect(check('ja', japanese).filter((line) => line.startsWith('kind.json'))).toEqual([]);
    expect(check('ja', japanese, [])).toEqual(
      expect.arrayContaining(['kind.json: same as English', "kind.json: no letter of the language's script"]),
    );
  });

  it('reports missing and broken table files instead of throwing', () => {
    const dir = mkdtempSync(join(tmpdir(), 'kelo-tables-'));
    try {
      writeFileSync(join(dir, 'en.json'), JSON.stringify(english));
      writeFileSync(join(dir, 'de.json'), JSON.stringify(german).slice(0, -2));
      writeFileSync(join(dir, 'fr.json'), '[1, 2]');
      writeFileSync(join(dir, 'same-as-english.json'), '{"de": ["kind.json"]}');
      const { problems, summary } = checkTables(dir);
      expect(problems).toContain('cs -: missing table');
      expect(problems.find((line: string) => line.startsWith('de -:'))).toMatch(/^de -: does not parse/);
      expect(problems).toContain('fr -: does not parse (not an object)');
      expect(summary).toBe(`1 tables, 5 keys, 2 plural entries: ${problems.length} problems`);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('the shipped tables', () => {
  const script = resolve(import.meta.dirname, '..', '..', 'scripts', 'check-tables.mjs');
  const run = (...args: string[]) => spawnSync(process.execPath, [script, ...args], { encoding: 'utf8' });

  it('pass the check: 28 complete tables, no English left outside the allowlist', () => {
    const { problems, summary } = checkTables();
    expect(problems).toEqual([]);
    expect(summary).toBe('28 tables, 421 keys, 13 plural entries: 0 problems');
    const cli = run();
    expect(cli.status).toBe(0);
    expect(cli.stdout.trim()).toBe(summary);
  });

  it('answer the reviewer options without failing', () => {
    const show = run('--show', 'files.label');
    expect(show.status).toBe(0);
    const lines = show.stdout.trim().split('\n');
    expect(lines).toHaveLength(28);
    expect(lines).toContain('en {"one":"File","other":"{count} files"}');
    expect(lines.find((line) => line.startsWith('ja '))).toBe('ja {"other":"{count} 個のファイル"}');

    const sample = run('--sample', '3', '--seed', '7');
    expect(sample.stdout.match(/^== /gm)).toHaveLength(3);
    expect(run('--sample', '3', '--seed', '7').stdout).toBe(sample.stdout);

    const same = run('--same-as-english').stdout.trim().split('\n');
    expect(same).toContain('de kind.json: JSON (allowed)');
    expect(same.every((line) => line.endsWith('(allowed)'))).toBe(true);

    expect(run('--pairs').stdout.trim().split('\n').map((line) => line.split(':')[0])).toEqual([
      'pt-BR/pt-PT', 'da/nb', 'cs/sk', 'zh-Hans/zh-Hant',
    ]);
  });
});
