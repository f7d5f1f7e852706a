/** A table value: a text, or the texts of the plural categories (always with "other"). */
export type PluralEntry = Partial<Record<'zero' | 'one' | 'two' | 'few' | 'many', string>> & { other: string };
export type Entry = string | PluralEntry;
export type Table = Readonly<Record<string, Entry>>;

/** The language codes in table order; the order decides the prefix rule of resolution. */
export const LANGUAGE_CODES = [
  'cs', 'da', 'de', 'el', 'en', 'es', 'fi', 'fr', 'hu', 'id', 'it', 'ja', 'ko', 'nb',
  'nl', 'pl', 'pt-BR', 'pt-PT', 'ro', 'ru', 'sk', 'sv', 'th', 'tr', 'uk', 'vi', 'zh-Hans', 'zh-Hant',
] as const;

export type LanguageCode = (typeof LANGUAGE_CODES)[number];

// The tables travel as raw JSON text: a page parses only English and its own
// language instead of evaluating all 28 tables as object literals at load.
const RAW: Record<string, string> = import.meta.glob<string>(
  ['../locales/*.json', '!../locales/same-as-english.json'],
  { query: '?raw', import: 'default', eager: true },
);

const parsed = new Map<string, Table>();

/** The table of a code, parsed on first use; undefined when the code has no table. */
export function tableFor(code: string): Table | undefined {
  let table = parsed.get(code);
  if (table === undefined) {
    const raw = RAW[`../locales/${code}.json`];
    if (raw === undefined) return undefined;
    table = JSON.parse(raw) as Table;
    parsed.set(code, table);
  }
  return table;
}

/** The codes that have a table file. */
export function tableCodes(): string[] {
  return Object.keys(RAW).map((path) => path.slice('../locales/'.length, -'.json'.length));
}

export const ENGLISH: Table = tableFor('en') ?? {};
