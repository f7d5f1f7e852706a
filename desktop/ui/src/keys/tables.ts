import en from '../locales/en';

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

export const ENGLISH: Table = en;

/** The tables present; a code without its own table falls back to English key by key. */
export const TABLES: Partial<Record<LanguageCode, Table>> = { en };
