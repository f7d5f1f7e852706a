// How a combine separator is named to the user, and the separator choice of
// the settings page.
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

export const SEPARATOR_MODES = ['none', 'space', 'newline', 'custom'] as const;
export type SeparatorMode = (typeof SEPARATOR_MODES)[number];
export const CUSTOM_SEPARATOR_MAX = 40;

export function separatorMode(separator: string): SeparatorMode {
  if (separator === '') return 'none';
  if (separator === ' ') return 'space';
  if (separator === '\n') return 'newline';
  return 'custom';
}

/** The custom field's text of a stored separator: line feeds and tabs written as \n and \t. */
export function customText(separator: string): string {
  return separator.replaceAll('\n', '\\n').replaceAll('\t', '\\t');
}

/** The separator a mode and custom text stand for; only \n and \t are special, at most 40 characters are read. */
export function separatorFrom(mode: SeparatorMode, custom: string): string {
  if (mode === 'none') return '';
  if (mode === 'space') return ' ';
  if (mode === 'newline') return '\n';
  return [...custom].slice(0, CUSTOM_SEPARATOR_MAX).join('').replace(/\\([nt])/g, (_, c: string) => (c === 'n' ? '\n' : '\t'));
}
