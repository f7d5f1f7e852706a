import { ENGLISH, LANGUAGE_CODES, tableFor, type Entry, type LanguageCode, type Table } from './tables';
import { platform } from './platform';

export type Params = Record<string, string | number>;

/**
 * The table code for a configured language ("system" or a code) and the web
 * view's preferred languages: exact code, then base code, then the first code
 * in table order that starts with the base and "-"; English when none fits.
 */
export function resolveLanguageCode(configured: string, preferred: readonly string[]): LanguageCode {
  const candidates = configured === 'system' ? preferred : [configured];
  for (const candidate of candidates) {
    const wanted = candidate.toLowerCase();
    const base = wanted.split('-')[0];
    const found =
      LANGUAGE_CODES.find((code) => code.toLowerCase() === wanted) ??
      LANGUAGE_CODES.find((code) => code.toLowerCase() === base) ??
      LANGUAGE_CODES.find((code) => code.toLowerCase().startsWith(`${base}-`));
    if (found) return found;
  }
  return 'en';
}

export function controlWord(code: string): string {
  return code === 'de' ? 'Strg' : 'Ctrl';
}

/** The Insert key as keyboards of the language label it. */
function insertWord(code: string): string {
  return code === 'de' ? 'Einfg' : 'Insert';
}

/** Windows form of glyphs inside running text: "⇧↑" → "Shift+↑", "⌘-click" → "Ctrl-click". */
export function rewriteGlyphs(text: string, code: string): string {
  const words: Record<string, string> = { '⌘': controlWord(code), '⌃': controlWord(code), '⌥': 'Alt', '⇧': 'Shift' };
  const chars = [...text];
  let out = '';
  chars.forEach((ch, i) => {
    const word = words[ch];
    if (word === undefined) {
      out += ch;
      return;
    }
    const next = chars[i + 1];
    out += next !== undefined && next !== '-' && !/\s/u.test(next) ? `${word}+` : word;
  });
  return out;
}

/** Windows form of a shortcut caption: "⌘C" → "Ctrl+C", "⇧↩" → "Shift+Enter", "⌘" → "Ctrl". */
export function pcKeyLabel(caption: string, code: string): string {
  const control = `${controlWord(code)}+`;
  const label = caption
    .replace(/Insert$/u, insertWord(code))
    .replaceAll('⌘', control)
    .replaceAll('⌃', control)
    .replaceAll('⌥', 'Alt+')
    .replaceAll('⇧', 'Shift+')
    .replaceAll('⌫', 'Backspace')
    .replaceAll('↩', 'Enter')
    .replaceAll('␣', 'Space')
    .replaceAll('⇥', 'Tab');
  return label.endsWith('+') ? label.slice(0, -1) : label;
}

export interface TranslatorOptions {
  /** Rewrite key glyphs into their Ctrl/Alt/Shift form. */
  pcKeys: boolean;
}

export interface Translator {
  readonly code: LanguageCode;
  t(key: string, params?: Params): string;
  keyLabel(caption: string): string;
}

export function makeTranslator(
  code: LanguageCode,
  options: TranslatorOptions,
  tables?: Partial<Record<LanguageCode, Table>>,
): Translator {
  const table = (tables ? tables[code] : tableFor(code)) ?? {};
  const english = (tables ? tables.en : ENGLISH) ?? ENGLISH;
  const plurals = new Intl.PluralRules(code);
  const numbers = new Intl.NumberFormat(code);

  function pick(entry: Entry, key: string, params: Params): string {
    if (typeof entry === 'string') return entry;
    const count = typeof params.count === 'number' ? params.count : 0;
    const category = plurals.select(count) as keyof typeof entry;
    return entry[category] ?? entry.other ?? key;
  }

  function fill(text: string, params: Params): string {
    return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
      if (!Object.hasOwn(params, name)) return whole;
      const value = params[name];
      return typeof value === 'number' ? numbers.format(value) : value;
    });
  }

  return {
    code,
    t(key, params = {}) {
      const entry = Object.hasOwn(table, key) ? table[key] : Object.hasOwn(english, key) ? english[key] : undefined;
      if (entry === undefined) return key;
      // Glyphs are rewritten in the table's text only, never in filled-in values.
      const text = pick(entry, key, params);
      return fill(options.pcKeys ? rewriteGlyphs(text, code) : text, params);
    },
    keyLabel(caption) {
      return options.pcKeys ? pcKeyLabel(caption, code) : caption;
    },
  };
}

let current: Translator = makeTranslator('en', { pcKeys: platform().pcKeys });

/** Chooses the page's language and makes its translator current; returns the code. */
export function resolveLanguage(configured: string, preferred: readonly string[]): LanguageCode {
  current = makeTranslator(resolveLanguageCode(configured, preferred), { pcKeys: platform().pcKeys });
  return current.code;
}

/** The language "system" resolves to: the web view's preferred languages, whatever the page shows. */
export function systemLanguage(preferred: readonly string[] = globalThis.navigator?.languages ?? []): LanguageCode {
  return resolveLanguageCode('system', preferred);
}

export function currentLanguage(): LanguageCode {
  return current.code;
}

export function t(key: string, params?: Params): string {
  return current.t(key, params);
}

export function keyLabel(caption: string): string {
  return current.keyLabel(caption);
}

export function isTranslated(): boolean {
  return current.code !== 'en';
}

export function languageList(): LanguageCode[] {
  return [...LANGUAGE_CODES].sort();
}

/** A language's name in that language, first letter upper-cased; the code when unknown. */
export function languageName(code: string): string {
  let name: string | undefined;
  try {
    name = new Intl.DisplayNames([code], { type: 'language', fallback: 'none' }).of(code);
  } catch {
    name = undefined;
  }
  if (!name) return code;
  const [first = '', ...rest] = [...name];
  return first.toLocaleUpperCase(code) + rest.join('');
}
