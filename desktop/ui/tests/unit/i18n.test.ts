import { describe, expect, it } from 'vitest';
import {
  keyLabelFor, languageList, languageName, makeTranslator, resolveLanguageCode,
} from './i18n-helpers';
import {
  ENGLISH as en, LANGUAGE_CODES, tableCodes, tableFor, type Entry, type LanguageCode, type Table,
} from '../../src/keys/tables';

describe('language resolution', () => {
  it.each([
    ['system', ['fr-CA', 'en'], 'fr'],
    ['system', ['zh-TW'], 'zh-Hans'],
    ['system', ['zh'], 'zh-Hans'],
    ['system', ['zh-CN'], 'zh-Hans'],
    ['system', ['zh-Hant-TW'], 'zh-Hans'],
    ['system', ['zh-Hant'], 'zh-Hant'],
    ['system', ['pt'], 'pt-BR'],
    ['system', ['pt-AO'], 'pt-BR'],
    ['system', ['pt-pt'], 'pt-PT'],
    ['system', ['de-CH'], 'de'],
    ['system', ['no', 'sv'], 'sv'],
    ['system', ['xx-YY', 'qq'], 'en'],
    ['system', [], 'en'],
    ['fr', ['de'], 'fr'],
    ['PT-br', [], 'pt-BR'],
    ['klingon', ['de'], 'en'],
  ])('%s with %j gives %s', (configured, preferred, code) => {
    expect(resolveLanguageCode(configured, preferred)).toBe(code);
  });

  it('keeps the 28 tables in their fixed order and lists them alphabetically', () => {
    expect(LANGUAGE_CODES).toHaveLength(28);
    expect(LANGUAGE_CODES.slice(0, 5)).toEqual(['cs', 'da', 'de', 'el', 'en']);
    expect(LANGUAGE_CODES.slice(-2)).toEqual(['zh-Hans', 'zh-Hant']);
    const list = languageList();
    expect(list).toEqual([...list].sort());
    expect(new Set(list)).toEqual(new Set(LANGUAGE_CODES));
  });

  it('names a language in itself with a capital first letter', () => {
    expect(languageName('de')).toBe('Deutsch');
    expect(languageName('fr')).toBe('Français');
    expect(languageName('xx')).toBe('xx');
  });
});

describe('translation', () => {
  const english = makeTranslator('en', { pcKeys: false });

  it('chooses the plural form by count, as for 0 when the count is missing or not a number', () => {
    expect(english.t('list.count', { count: 1 })).toBe('1 clip');
    expect(english.t('list.count', { count: 2 })).toBe('2 clips');
    // The placeholder itself is only filled from a given parameter.
    expect(english.t('list.count')).toBe('{count} clips');
    expect(english.t('list.count', { count: '1' })).toBe('1 clips');
    expect(english.t('files.label', { count: 1 })).toBe('File');
    expect(english.t('files.label', { count: 3 })).toBe('3 files');
  });

  it('formats numbers in the language and leaves missing placeholders as written', () => {
    expect(english.t('list.count', { count: 12000 })).toBe('12,000 clips');
    expect(makeTranslator('de', { pcKeys: false }).t('list.count', { count: 12000 })).toBe('12.000 Clips');
    expect(english.t('notPasted.elevated')).toContain('“{app}”');
    expect(english.t('picker.create', { other: 'x' })).toBe('New collection “{name}”');
    expect(english.t('list.nothingFound', { query: '{count}' })).toBe('Nothing found for “{count}”');
    expect(english.t('privacy.sourcesMore', { names: 'Chrome, Edge, Firefox', count: 4 })).toBe(
      'Chrome, Edge, Firefox and 4 more',
    );
  });

  it('falls back to English, then to the key itself', () => {
    const tables: Record<string, Table> = { en, fr: { 'guard.keep': 'Ne pas coller' } };
    const french = makeTranslator('fr', { pcKeys: false }, tables);
    expect(french.t('guard.keep')).toBe('Ne pas coller');
    expect(french.t('guard.paste')).toBe('Paste Anyway');
    expect(french.t('no.such.key')).toBe('no.such.key');
    expect(makeTranslator('ja', { pcKeys: false }, { en }).t('guard.title')).toBe('Kelo held back the paste');
  });

  it('reaches every plural category the language has', () => {
    const plural = { one: 'one', few: 'few', many: 'many', other: 'other' };
    const czech = makeTranslator('cs', { pcKeys: false }, { en, cs: { 'list.count': plural } });
    expect([1, 3, 1.5, 7].map((count) => czech.t('list.count', { count }))).toEqual(['one', 'few', 'many', 'other']);
    const japanese = makeTranslator('ja', { pcKeys: false }, { en, ja: { 'list.count': { other: '{count}件' } } });
    expect(japanese.t('list.count', { count: 1 })).toBe('1件');
    const french = makeTranslator('fr', { pcKeys: false }, { en, fr: { 'list.count': { one: 'un', many: 'beaucoup', other: 'autre' } } });
    expect([0, 1, 1000000, 2].map((count) => french.t('list.count', { count }))).toEqual(['un', 'un', 'beaucoup', 'autre']);
    // A category the entry lacks falls back to "other".
    const sparse = makeTranslator('cs', { pcKeys: false }, { en, cs: { 'list.count': { one: 'one', other: 'other' } } });
    expect(sparse.t('list.count', { count: 3 })).toBe('other');
  });
});

describe('plural forms and numbers of the shipped tables', () => {
  const t = (code: string, key: string, count: number) =>
    makeTranslator(code as LanguageCode, { pcKeys: false }).t(key, { count });

  it.each([
    // French "one" holds 0 as well as 1; millions take "de".
    ['fr', 'list.count', 0, '0 extrait'],
    ['fr', 'list.count', 1, '1 extrait'],
    ['fr', 'list.count', 2, '2 extraits'],
    ['fr', 'list.count', 1000000, '1\u202f000\u202f000 d’extraits'],
    // Russian "one" holds 21, so its text keeps the number.
    ['ru', 'files.label', 21, '21 файл'],
    ['ru', 'files.label', 3, '3 файла'],
    ['ru', 'files.label', 5, '5 файлов'],
    // Spanish has a CLDR "many" for a million that the table leaves to "other".
    ['es', 'list.count', 1000000, '1.000.000 recortes'],
    // Czech "many" is the decimal form.
    ['cs', 'list.count', 1.5, '1,5 výstřižku'],
    ['cs', 'list.count', 4, '4 výstřižky'],
    ['pl', 'list.count', 22, '22 wycinki'],
    ['pl', 'list.count', 12, '12 wycinków'],
    ['ja', 'list.count', 1, '1 件のクリップ'],
    ['de', 'files.label', 1, 'Datei'],
  ])('%s %s with %d reads %s', (code, key, count, text) => {
    expect(t(code, key, count)).toBe(text);
  });

  it('fills every language without leaving a placeholder or rewriting the user’s glyphs', () => {
    for (const code of LANGUAGE_CODES) {
      const pc = makeTranslator(code, { pcKeys: true });
      const text = pc.t('list.nothingFound', { query: '⌘K' });
      expect(text, code).toContain('⌘K');
      expect(text, code).not.toMatch(/\{\w+\}/);
      expect(pc.t('footer.hold'), code).not.toContain('⌘');
    }
  });
});

describe('key glyphs', () => {
  it('rewrites glyphs in running text on PC keyboards only', () => {
    const pc = makeTranslator('en', { pcKeys: true });
    expect(pc.t('merge.hint')).toBe('Select several clips with Shift+↑ Shift+↓ or Ctrl-click to merge them.');
    expect(pc.t('footer.hold')).toBe('Hold Ctrl for all shortcuts');
    expect(makeTranslator('de', { pcKeys: true }).t('footer.hold')).toBe('Strg halten für alle Tastenkürzel');
    expect(makeTranslator('en', { pcKeys: false }).t('footer.hold')).toBe('Hold ⌘ for all shortcuts');
  });

  it('leaves glyphs in filled-in values as the user wrote them', () => {
    const pc = makeTranslator('en', { pcKeys: true });
    expect(pc.t('list.nothingFound', { query: '⌘K' })).toBe('Nothing found for “⌘K”');
    expect(pc.t('paste.warnAgain', { key: '⇧Insert' })).toBe('Press ⇧Insert again to paste.');
  });

  it.each([
    ['⌘C', 'en', 'Ctrl+C'],
    ['⇧↩', 'en', 'Shift+Enter'],
    ['⌘⌫', 'en', 'Ctrl+Backspace'],
    ['⇧␣', 'en', 'Shift+Space'],
    ['⌃⇧7', 'en', 'Ctrl+Shift+7'],
    ['⌘', 'en', 'Ctrl'],
    ['⌥⇥', 'en', 'Alt+Tab'],
    ['⌘C', 'de', 'Strg+C'],
    ['⌘⇧V', 'en', 'Ctrl+Shift+V'],
    ['⇧Insert', 'en', 'Shift+Insert'],
    ['⇧Insert', 'de', 'Shift+Einfg'],
    ['esc', 'en', 'esc'],
  ])('key cap %s in %s reads %s', (caption, code, label) => {
    expect(keyLabelFor(caption, code, true)).toBe(label);
    expect(keyLabelFor(caption, code, false)).toBe(caption);
  });
});

describe('the English table', () => {
  const PLURALS = [
    'list.count', 'list.selected', 'time.secondsAgo', 'time.minutesAgo', 'time.hoursAgo', 'size.characters',
    'size.lines', 'files.label', 'files.count', 'history.cleared', 'retention.days', 'maxSize.chars', 'guard.moreLines',
  ];

  it('holds the 421 keys of 48 families, plural entries exactly where counted', () => {
    const keys = Object.keys(en);
    expect(keys).toHaveLength(421);
    expect(new Set(keys.map((key) => key.split('.')[0])).size).toBe(48);
    expect(keys.filter((key) => typeof en[key] !== 'string').sort()).toEqual([...PLURALS].sort());
    for (const key of PLURALS) {
      const entry = en[key] as Record<string, string>;
      expect(Object.keys(entry).sort(), key).toEqual(['one', 'other']);
    }
  });

  it('uses only well-formed placeholders', () => {
    for (const [key, entry] of Object.entries(en)) {
      for (const text of typeof entry === 'string' ? [entry] : Object.values(entry)) {
        const braces = text.replace(/\{\w+\}/g, '');
        expect(braces, key).not.toMatch(/[{}]/);
      }
    }
  });
});

describe('every table', () => {
  const placeholders = (entry: Entry) =>
    [...new Set((typeof entry === 'string' ? [entry] : Object.values(entry)).join(' ').match(/\{\w+\}/g) ?? [])].sort();

  it('exist for every language and for no other code', () => {
    expect([...tableCodes()].sort()).toEqual([...LANGUAGE_CODES].sort());
  });

  it.each(LANGUAGE_CODES.map((code) => [code, tableFor(code)]))('%s has the English keys with their placeholders', (code, table) => {
    expect(table, code).toBeDefined();
    expect(Object.keys(table!).sort()).toEqual(Object.keys(en).sort());
    for (const [key, entry] of Object.entries(table!)) {
      expect(placeholders(entry), `${code} ${key}`).toEqual(placeholders(en[key]));
      if (typeof entry !== 'string') expect(entry.other, `${code} ${key}`).toBeTypeOf('string');
    }
  });
});
