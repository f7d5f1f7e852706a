// The translation functions as the tests use them, with the code passed in.
import { makeTranslator } from '../../src/keys/i18n';
import type { LanguageCode } from '../../src/keys/tables';

export { languageList, languageName, makeTranslator, resolveLanguageCode } from '../../src/keys/i18n';

export function keyLabelFor(caption: string, code: string, pcKeys: boolean): string {
  return makeTranslator(code as LanguageCode, { pcKeys }).keyLabel(caption);
}
