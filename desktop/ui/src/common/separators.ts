// How a combine separator is named to the user.
import { t } from '../keys';

export function separatorName(separator: string): string {
  if (separator === '') return t('separator.none');
  if (separator === ' ') return t('separator.space');
  if (separator === '\n') return t('separator.newline');
  return `“${separator.replaceAll('\n', '\\n').replaceAll('\t', '\\t')}”`;
}

/** Characters of the combined text: the clips' own plus one separator between each two. */
export function combinedChars(chars: readonly number[], separator: string): number {
  if (chars.length === 0) return 0;
  return chars.reduce((sum, n) => sum + n, 0) + [...separator].length * (chars.length - 1);
}
