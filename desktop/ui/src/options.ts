// Labels and formats built from clips, shared by the popup, settings and viewer.
import { currentLanguage, platform, t } from './keys';

function schemeBase(scheme: 'clipimage' | 'appicon'): string {
  return platform().localhostSchemes ? `http://${scheme}.localhost/` : `${scheme}://localhost/`;
}

export function clipPictureUrl(id: number, key: string): string {
  return `${schemeBase('clipimage')}${id}?key=${encodeURIComponent(key)}`;
}

export function clipThumbnailUrl(id: number, key: string): string {
  return `${clipPictureUrl(id, key)}&thumb=1`;
}

export function appIconUrl(appId: string): string {
  return `${schemeBase('appicon')}${encodeURIComponent(appId)}?v=2`;
}

export const OTHER_DEVICE = 'com.apple.universal-clipboard';

export function sourceLabel(clip: { source_bundle?: string | null; source_app?: string | null }): string {
  if (clip.source_bundle === OTHER_DEVICE) return t('preview.otherDevice');
  return clip.source_app || t('preview.unknown');
}

/** "512 B", "24 KB", "2.3 MB" in the page's number format. */
export function byteSize(bytes: number): string {
  const lang = currentLanguage();
  if (bytes < 1024) return `${new Intl.NumberFormat(lang).format(bytes)} B`;
  if (bytes < 1048576) return `${new Intl.NumberFormat(lang, { maximumFractionDigits: 0 }).format(Math.round(bytes / 1024))} KB`;
  return `${new Intl.NumberFormat(lang, { maximumFractionDigits: 1 }).format(bytes / 1048576)} MB`;
}

export function relativeTime(time: number, now: number): string {
  const seconds = Math.max(0, Math.round((now - time) / 1000));
  if (seconds <= 1) return t('time.justNow');
  if (seconds < 60) return t('time.secondsAgo', { count: seconds });
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return t('time.minutesAgo', { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return t('time.hoursAgo', { count: hours });
  return new Intl.DateTimeFormat(currentLanguage(), { dateStyle: 'medium', timeStyle: 'short' }).format(time);
}

export function countdown(time: number, now: number): string {
  const left = Math.max(0, Math.ceil((time - now) / 1000));
  if (left >= 86400) return t('time.days', { count: Math.floor(left / 86400) });
  if (left >= 3600) return t('time.hours', { count: Math.floor(left / 3600) });
  return `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}`;
}

/** The last part of a path written with "/" or "\"; the whole path when that is empty. */
export function fileName(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const name = trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1);
  return name === '' ? path : name;
}

/** Where users write to us: the {email} of the support and translation notes. */
export const SUPPORT_EMAIL = 'support@kelo.app';

export interface OptionEntry {
  value: number;
  label: string;
}

type OptionList = { values: ReadonlyArray<[value: number, key: string, count?: number]>; fallback: string };

export const RETENTION: OptionList = {
  values: [[1, 'retention.1d'], [7, 'retention.1w'], [30, 'retention.1m'], [90, 'retention.3m'], [365, 'retention.1y'], [0, 'retention.forever']],
  fallback: 'retention.days',
};
export const MAX_SIZE: OptionList = {
  values: [10000, 64000, 256000, 1000000, 10000000].map((n) => [n, 'maxSize.chars'] as [number, string]),
  fallback: 'maxSize.chars',
};
export const CONCEALED_TTL: OptionList = {
  values: [[10, 'duration.seconds'], [20, 'duration.seconds'], [30, 'duration.seconds'], [60, 'duration.minutes', 1]],
  fallback: 'duration.seconds',
};
export const SECRET_TTL: OptionList = {
  values: [[60, 'duration.minutes', 1], [300, 'duration.minutes', 5], [900, 'duration.minutes', 15], [3600, 'duration.hours', 1]],
  fallback: 'duration.seconds',
};

/** A list's entries in order; a stored value outside it is appended under the fallback label. */
export function optionEntries(list: OptionList, stored: unknown): OptionEntry[] {
  const entries = list.values.map(([value, key, count]) => ({ value, label: t(key, { count: count ?? value }) }));
  if (typeof stored === 'number' && Number.isFinite(stored) && !entries.some((e) => e.value === stored)) {
    entries.push({ value: stored, label: t(list.fallback, { count: stored }) });
  }
  return entries;
}
