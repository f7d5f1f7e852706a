#!/usr/bin/env node
// Checks the language tables of src/locales/ against English: the same keys,
// placeholders, plural categories, product name and key glyphs, no empty or
// untranslated text, the right script and the right Chinese variant.
// Prints one line per problem and a summary; exits 1 when there is a problem.
//
// Reviewer options (print only, never fail):
//   --same-as-english       every entry equal to English, the allowed ones marked
//   --show KEY              one entry in every language
//   --sample N --seed S     N random keys in every language
//   --pairs                 share of identical entries between neighbouring languages
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const LOCALES = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'locales');

/** The plural categories each language's entries carry, in table order. */
export const CATEGORIES = {
  cs: ['one', 'few', 'many', 'other'],
  da: ['one', 'other'],
  de: ['one', 'other'],
  el: ['one', 'other'],
  en: ['one', 'other'],
  es: ['one', 'other'],
  fi: ['one', 'other'],
  fr: ['one', 'many', 'other'],
  hu: ['one', 'other'],
  id: ['other'],
  it: ['one', 'other'],
  ja: ['other'],
  ko: ['other'],
  nb: ['one', 'other'],
  nl: ['one', 'other'],
  pl: ['one', 'few', 'many', 'other'],
  'pt-BR': ['one', 'other'],
  'pt-PT': ['one', 'other'],
  ro: ['one', 'few', 'other'],
  ru: ['one', 'few', 'many', 'other'],
  sk: ['one', 'few', 'many', 'other'],
  sv: ['one', 'other'],
  th: ['other'],
  tr: ['one', 'other'],
  uk: ['one', 'few', 'many', 'other'],
  vi: ['other'],
  'zh-Hans': ['other'],
  'zh-Hant': ['other'],
};

export const CODES = Object.keys(CATEGORIES);
const ALL_CATEGORIES = new Set(['zero', 'one', 'two', 'few', 'many', 'other']);
const GLYPHS = ['⌘', '⌃', '⌥', '⇧', '↩', '⌫', '␣', '⇥', '↑', '↓'];
const PRODUCT = 'Kelo';

/** Languages whose texts must use their own script, and a letter of it. */
const SCRIPTS = {
  ru: /\p{Script=Cyrillic}/u,
  uk: /\p{Script=Cyrillic}/u,
  el: /\p{Script=Greek}/u,
  th: /\p{Script=Thai}/u,
  ja: /[\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Han}]/u,
  ko: /\p{Script=Hangul}/u,
  'zh-Hans': /\p{Script=Han}/u,
  'zh-Hant': /\p{Script=Han}/u,
};

// Common characters that differ between the two Chinese scripts: [Simplified, Traditional].
const CHINESE_PAIRS = [
  ['时', '時'], ['设', '設'], ['删', '刪'], ['贴', '貼'], ['键', '鍵'], ['图', '圖'],
  ['开', '開'], ['关', '關'], ['选', '選'], ['这', '這'], ['个', '個'], ['们', '們'],
];
const FOREIGN_CHINESE = {
  'zh-Hans': new Set(CHINESE_PAIRS.map(([, traditional]) => traditional)),
  'zh-Hant': new Set(CHINESE_PAIRS.map(([simplified]) => simplified)),
};

const isPlural = (entry) => typeof entry === 'object' && entry !== null && !Array.isArray(entry);
const textsOf = (entry) => (isPlural(entry) ? Object.values(entry) : [entry]);
const placeholders = (text) => [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();
const sameSet = (a, b) => a.length === b.length && a.every((item, i) => item === b[i]);
const countOf = (text, glyph) => [...text].filter((ch) => ch === glyph).length;

/** Whether the integers 0–1000 that a category holds in a language are exactly {1}. */
function holdsOnlyOne(code, category) {
  const rules = new Intl.PluralRules(code);
  for (let n = 0; n <= 1000; n += 1) {
    if (rules.select(n) === category && n !== 1) return false;
  }
  return rules.select(1) === category;
}

function wellFormed(entry) {
  if (typeof entry === 'string') return true;
  if (!isPlural(entry) || typeof entry.other !== 'string') return false;
  return Object.entries(entry).every(([category, text]) => ALL_CATEGORIES.has(category) && typeof text === 'string');
}

/** The problems of one table, each as "KEY: PROBLEM". */
export function checkTable(code, table, english, allowed = []) {
  const problems = [];
  const add = (key, problem) => problems.push(`${key}: ${problem}`);
  const allowedSet = new Set(allowed);
  const categories = CATEGORIES[code];

  for (const key of Object.keys(english)) if (!Object.hasOwn(table, key)) add(key, 'missing');
  for (const [key, entry] of Object.entries(table)) {
    if (!Object.hasOwn(english, key)) {
      add(key, 'not an English key');
      continue;
    }
    if (!wellFormed(entry)) {
      add(key, 'not a text or a {category: text} object');
      continue;
    }
    const source = english[key];
    if (isPlural(source) !== isPlural(entry)) {
      add(key, isPlural(source) ? 'must be a plural entry' : 'must be a text, not a plural entry');
      continue;
    }
    const reference = isPlural(source) ? source.other : source;
    const wanted = placeholders(reference);

    if (isPlural(entry) && categories) {
      const have = Object.keys(entry).sort();
      if (!sameSet(have, [...categories].sort())) {
        add(key, `categories ${have.join(',')}, expected ${categories.join(',')}`);
      }
    }

    const texts = isPlural(entry) ? Object.entries(entry) : [['', entry]];
    for (const [category, text] of texts) {
      const where = category ? ` (${category})` : '';
      if (text.trim() === '') add(key, `empty text${where}`);
      const have = placeholders(text);
      const expected =
        category && !have.includes('{count}') && holdsOnlyOne(code, category)
          ? wanted.filter((name) => name !== '{count}')
          : wanted;
      if (!sameSet(have, expected)) {
        add(key, `placeholders ${have.join(' ') || 'none'}${where}, expected ${expected.join(' ')}`);
      }
      const englishText = isPlural(source) ? (source[category] ?? source.other) : source;
      if (englishText.includes(PRODUCT) && !text.includes(PRODUCT)) add(key, `"${PRODUCT}" missing${where}`);
      for (const glyph of GLYPHS) {
        const need = countOf(englishText, glyph);
        const got = countOf(text, glyph);
        if (need !== got) add(key, `glyph ${glyph} ${got} times${where}, expected ${need}`);
      }
      if (code !== 'en' && !allowedSet.has(key) && textsOf(source).includes(text)) {
        add(key, `same as English${where}`);
      }
      const script = SCRIPTS[code];
      const hasLetters = /\p{L}/u.test(reference.replace(/\{\w+\}/g, ''));
      if (script && hasLetters && !allowedSet.has(key) && !script.test(text)) {
        add(key, `no letter of the language's script${where}`);
      }
      const foreign = FOREIGN_CHINESE[code];
      if (foreign) {
        const wrong = [...new Set([...text].filter((ch) => foreign.has(ch)))];
        if (wrong.length) add(key, `characters of the other Chinese script: ${wrong.join('')}${where}`);
      }
    }
  }
  return problems;
}

function readText(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return undefined;
  }
}

/** Reads every table; unreadable or unparsable ones are problems, not exceptions. */
export function loadTables(dir = LOCALES) {
  const tables = {};
  const problems = [];
  for (const code of CODES) {
    const raw = readText(join(dir, `${code}.json`));
    if (raw === undefined) {
      problems.push(`${code} -: missing table`);
      continue;
    }
    try {
      const table = JSON.parse(raw);
      if (!isPlural(table)) throw new Error('not an object');
      tables[code] = table;
    } catch (error) {
      problems.push(`${code} -: does not parse (${error.message})`);
    }
  }
  let allowed = {};
  const rawAllowed = readText(join(dir, 'same-as-english.json'));
  if (rawAllowed !== undefined) {
    try {
      allowed = JSON.parse(rawAllowed);
    } catch (error) {
      problems.push(`- same-as-english.json: does not parse (${error.message})`);
    }
  }
  return { tables, allowed, problems };
}

/** Every problem of every table, and the summary line. */
export function checkTables(dir = LOCALES) {
  const { tables, allowed, problems } = loadTables(dir);
  const english = tables.en ?? {};
  for (const code of CODES) {
    if (!tables[code]) continue;
    for (const problem of checkTable(code, tables[code], english, allowed[code] ?? [])) {
      problems.push(`${code} ${problem}`);
    }
  }
  const keys = Object.keys(english).length;
  const plurals = Object.values(english).filter(isPlural).length;
  const summary = `${Object.keys(tables).length} tables, ${keys} keys, ${plurals} plural entries: ${problems.length} problems`;
  return { problems, summary };
}

const show = (entry) => (typeof entry === 'string' ? entry : JSON.stringify(entry));

function printKey(tables, key) {
  for (const code of CODES) if (tables[code]) console.log(`${code} ${show(tables[code][key] ?? '(missing)')}`);
}

// A small seeded generator, so that a spot check can be repeated.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let x = Math.imul(state ^ (state >>> 15), state | 1);
    x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}

function review(args, dir) {
  const { tables, allowed } = loadTables(dir);
  const english = tables.en ?? {};
  const option = (name) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : undefined;
  };
  if (args.includes('--same-as-english')) {
    for (const code of CODES) {
      if (code === 'en' || !tables[code]) continue;
      const allowedSet = new Set(allowed[code] ?? []);
      for (const [key, entry] of Object.entries(tables[code])) {
        if (show(entry) === show(english[key])) {
          console.log(`${code} ${key}: ${show(entry)}${allowedSet.has(key) ? ' (allowed)' : ''}`);
        }
      }
    }
  }
  const key = option('--show');
  if (key !== undefined) printKey(tables, key);
  const sample = option('--sample');
  if (sample !== undefined) {
    const next = random(Number(option('--seed') ?? 1));
    const keys = Object.keys(english);
    const picked = new Set();
    while (picked.size < Math.min(Number(sample), keys.length)) picked.add(keys[Math.floor(next() * keys.length)]);
    for (const each of picked) {
      console.log(`== ${each}`);
      printKey(tables, each);
    }
  }
  if (args.includes('--pairs')) {
    for (const [a, b] of [['pt-BR', 'pt-PT'], ['da', 'nb'], ['cs', 'sk'], ['zh-Hans', 'zh-Hant']]) {
      if (!tables[a] || !tables[b]) continue;
      const keys = Object.keys(english);
      const same = keys.filter((k) => show(tables[a][k]) === show(tables[b][k])).length;
      console.log(`${a}/${b}: ${same} of ${keys.length} identical (${((100 * same) / keys.length).toFixed(1)} %)`);
    }
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const args = process.argv.slice(2);
  if (args.length) {
    review(args, LOCALES);
  } else {
    const { problems, summary } = checkTables();
    for (const problem of problems) console.log(problem);
    console.log(summary);
    process.exit(problems.length ? 1 : 0);
  }
}
