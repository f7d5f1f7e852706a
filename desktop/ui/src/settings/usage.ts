// The Statistics tab's arithmetic: the hourly counters read from the host,
// periods and chart buckets on the local calendar, totals, the chart's
// columns, the time saved and the texts of a failed send.
import { t } from '../keys';

export const COUNTERS = ['copied', 'used', 'pasted', 'older', 'other_app', 'kept', 'merged'] as const;
export type Counter = (typeof COUNTERS)[number];
export type Counts = Record<Counter, number>;
export type UsageHour = Counts & { hour: number };

export interface UsageStats {
  hours: UsageHour[];
  sent_at: number | null;
}

export const PERIODS = ['today', 'week', 'month', 'year', 'all'] as const;
export type Period = (typeof PERIODS)[number];

const HOUR = 3_600_000;

const zero = (): Counts => ({ copied: 0, used: 0, pasted: 0, older: 0, other_app: 0, kept: 0, merged: 0 });
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * The `usage_stats` answer, or null when it is not one. An hour without an
 * integer `hour` is skipped; a counter that is no count reads as 0.
 */
export function readStats(value: unknown): UsageStats | null {
  if (!isObject(value) || !Array.isArray(value.hours)) return null;
  const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
  const hours: UsageHour[] = [];
  for (const row of value.hours) {
    if (!isObject(row) || !Number.isSafeInteger(row.hour)) continue;
    // One literal shape for every row keeps years of hours quick to read and sum.
    hours.push({
      hour: row.hour as number, copied: count(row.copied), used: count(row.used), pasted: count(row.pasted), older: count(row.older),
      other_app: count(row.other_app), kept: count(row.kept), merged: count(row.merged),
    });
  }
  const sent = value.sent_at;
  return { hours, sent_at: typeof sent === 'number' && Number.isFinite(sent) ? sent : null };
}

/** Where a period's totals start (ms); null for "all". */
export function periodStart(period: Period, now: Date): number | null {
  const back = { today: 0, week: 6, month: 29, year: 364 } as const;
  if (period === 'all') return null;
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - back[period]).getTime();
}

/** The seven counters summed over the hours that start at or after `from` (all hours for null). */
export function totals(hours: readonly UsageHour[], from: number | null): Counts {
  const sums = zero();
  for (const hour of hours) {
    if (from !== null && hour.hour * HOUR < from) continue;
    sums.copied += hour.copied;
    sums.used += hour.used;
    sums.pasted += hour.pasted;
    sums.older += hour.older;
    sums.other_app += hour.other_app;
    sums.kept += hour.kept;
    sums.merged += hour.merged;
  }
  return sums;
}

export interface Bucket {
  start: number;
  /** Exclusive. On a day that skips an hour, that hour's bucket is empty (start = end). */
  end: number;
  label: string;
}

/**
 * The chart's buckets, oldest first. Each steps the local calendar, so a day
 * is 23 or 25 hours long across a clock change and the buckets still meet.
 */
export function buckets(period: Period, now: Date, hours: readonly UsageHour[], language: string): Bucket[] {
  const [y, m, d] = [now.getFullYear(), now.getMonth(), now.getDate()];
  if (period === 'today') {
    // The label is the wall-clock hour, also on a day where that hour is skipped or repeated.
    const format = new Intl.DateTimeFormat(language, { hour: 'numeric', timeZone: 'UTC' });
    return Array.from({ length: 24 }, (_, h) => ({
      start: new Date(y, m, d, h).getTime(),
      end: new Date(y, m, d, h + 1).getTime(),
      label: format.format(Date.UTC(2000, 0, 1, h)),
    }));
  }
  if (period === 'week' || period === 'month') {
    const count = period === 'week' ? 7 : 30;
    const format = new Intl.DateTimeFormat(language, { day: 'numeric', month: 'numeric' });
    return Array.from({ length: count }, (_, i) => {
      const start = new Date(y, m, d - (count - 1) + i);
      return { start: start.getTime(), end: new Date(y, m, d - (count - 1) + i + 1).getTime(), label: format.format(start) };
    });
  }
  let first = new Date(y, m - 11, 1);
  if (period === 'all') {
    const earliest = hours.reduce((low, hour) => Math.min(low, hour.hour * HOUR), Infinity);
    const month = Number.isFinite(earliest) ? new Date(earliest) : now;
    first = month.getTime() > now.getTime() ? new Date(y, m, 1) : new Date(month.getFullYear(), month.getMonth(), 1);
  }
  const count = (y - first.getFullYear()) * 12 + (m - first.getMonth()) + 1;
  const format = new Intl.DateTimeFormat(language, { month: 'short', year: '2-digit' });
  return Array.from({ length: count }, (_, i) => {
    const start = new Date(first.getFullYear(), first.getMonth() + i, 1);
    return { start: start.getTime(), end: new Date(first.getFullYear(), first.getMonth() + i + 1, 1).getTime(), label: format.format(start) };
  });
}

/** The `older` count of each bucket: the hours whose start lies in it. */
export function bucketValues(list: readonly Bucket[], hours: readonly UsageHour[]): number[] {
  const values = list.map(() => 0);
  for (const hour of hours) {
    const time = hour.hour * HOUR;
    // The last bucket starting at or before the hour; an empty bucket never ends after it.
    let low = 0;
    let high = list.length - 1;
    let found = -1;
    while (low <= high) {
      const mid = (low + high) >> 1;
      if (list[mid].start <= time) {
        found = mid;
        low = mid + 1;
      } else high = mid - 1;
    }
    if (found >= 0 && time < list[found].end) values[found] += hour.older;
  }
  return values;
}

export const CHART_HEIGHT = 120;

export interface Column {
  /** The label under the column; empty where the column goes without one. */
  label: string;
  title: string;
  /** px, at least 1. */
  height: number;
}

/** Bars scaled to the highest value; every ⌈n/8⌉th column from the right carries its label. */
export function chartColumns(list: readonly Bucket[], values: readonly number[], formatNumber: (n: number) => string): Column[] {
  const top = values.reduce((high, value) => Math.max(high, value), 1);
  const step = Math.ceil(list.length / 8);
  return list.map((bucket, i) => ({
    label: (list.length - 1 - i) % step === 0 ? bucket.label : '',
    title: `${bucket.label}: ${formatNumber(values[i])}`,
    height: Math.max(1, (values[i] / top) * CHART_HEIGHT),
  }));
}

/**
 * Four seconds per older clip, in the language's long unit style: seconds,
 * whole minutes, or hours with at most one decimal. Cut down, never rounded
 * up, as the text promises "at least".
 */
export function savedDuration(older: number, language: string): string {
  const seconds = older * 4;
  const unit = (name: string, value: number, digits: number) =>
    new Intl.NumberFormat(language, { style: 'unit', unit: name, unitDisplay: 'long', maximumFractionDigits: digits }).format(value);
  if (seconds < 60) return unit('second', seconds, 0);
  if (seconds < 3600) return unit('minute', Math.floor(seconds / 60), 0);
  return unit('hour', Math.floor(seconds / 360) / 10, 1);
}

const KNOWN_CODES = new Set(['network', 'not_configured', 'too_often', 'usage_blocked', 'usage_refused']);

/** The "code" of a rejection of `send_usage` or `delete_sent_usage`; "unknown" when it has none. */
export function rejectionCode(error: unknown): string {
  const code = isObject(error) ? error.code : undefined;
  return typeof code === 'string' ? code : 'unknown';
}

/** What the user reads when sending or deleting failed. */
export function rejectionText(error: unknown): string {
  const code = rejectionCode(error);
  return t(KNOWN_CODES.has(code) ? `license.error.${code}` : 'license.error.unknown');
}

/** The `usage_preview` answer, or null when it is no list of day objects. */
export function readPreview(value: unknown): Array<Record<string, unknown>> | null {
  return Array.isArray(value) && value.every(isObject) ? value : null;
}

/** A report's "YYYY-MM-DD" as a medium date; the day is a UTC date, so it is read and shown in UTC. */
export function previewDate(day: unknown, language: string): string {
  const match = typeof day === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(day) : null;
  if (!match) return String(day);
  const time = Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return new Intl.DateTimeFormat(language, { dateStyle: 'medium', timeZone: 'UTC' }).format(time);
}
