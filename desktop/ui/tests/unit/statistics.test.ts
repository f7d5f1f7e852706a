// The Statistics tab's arithmetic, on Berlin's calendar with its two clock
// changes a year (Node reads a changed TZ at once).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  bucketValues, buckets, chartColumns, periodStart, previewDate, readStats, rejectionCode, rejectionText, savedDuration, totals,
  type Period, type UsageHour,
} from '../../src/settings/usage';

const HOUR = 3_600_000;
const zoneBefore = process.env.TZ;
const inZone = (zone: string) => {
  beforeAll(() => {
    process.env.TZ = zone;
  });
  afterAll(() => {
    if (zoneBefore === undefined) delete process.env.TZ;
    else process.env.TZ = zoneBefore;
  });
};

/** One row per hour in [from, to), each with one older clip and two copies. */
function everyHour(from: Date, to: Date): UsageHour[] {
  const rows: UsageHour[] = [];
  for (let hour = Math.ceil(from.getTime() / HOUR); hour * HOUR < to.getTime(); hour++) {
    rows.push({ hour, copied: 2, used: 1, pasted: 0, older: 1, other_app: 0, kept: 0, merged: 0 });
  }
  return rows;
}

const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);

describe('periods on the local calendar', () => {
  inZone('Europe/Berlin');

  // Spring forward (23 hours) and fall back (25 hours) in Berlin.
  // The third number: the hours in the bucket labelled 2 o'clock, skipped or repeated.
  const dstDays: Array<[string, Date, number, number]> = [
    ['spring', new Date(2026, 2, 29, 15, 30), 23, 0],
    ['autumn', new Date(2026, 9, 25, 15, 30), 25, 2],
  ];

  it.each(dstDays)('on the %s clock change the buckets of every period sum to its totals', (_, now, dayHours, twoOClock) => {
    const endOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
    const hours = everyHour(new Date(2024, 0, 1), endOfToday);
    for (const period of ['today', 'week', 'month', 'all'] as Period[]) {
      const list = buckets(period, now, hours, 'en-US');
      expect(sum(bucketValues(list, hours)), period).toBe(totals(hours, periodStart(period, now)).older);
    }
    const today = bucketValues(buckets('today', now, hours, 'en-US'), hours);
    expect(today).toHaveLength(24);
    expect(sum(today)).toBe(dayHours);
    expect(today[2]).toBe(twoOClock);
    const week = bucketValues(buckets('week', now, hours, 'en-US'), hours);
    expect(week).toEqual([24, 24, 24, 24, 24, 24, dayHours]);
    const month = buckets('month', now, hours, 'en-US');
    expect(month).toHaveLength(30);
    expect(new Date(month[0].start).getHours()).toBe(0);
    expect(periodStart('month', now)).toBe(month[0].start);
    // Twelve months: from the first of the month eleven months back, covering the clock change's month.
    const year = buckets('year', now, hours, 'en-US');
    expect(year).toHaveLength(12);
    expect(new Date(year[0].start)).toEqual(new Date(now.getFullYear(), now.getMonth() - 11, 1));
    expect(sum(bucketValues(year, hours))).toBe(totals(hours, year[0].start).older);
    expect(bucketValues(year, hours).at(-1)).toBe((now.getDate() - 1) * 24 + dayHours);
  });

  it('labels each hour of today once, also where the clock skips one', () => {
    const labels = buckets('today', new Date(2026, 2, 29, 12), [], 'en-US').map((b) => b.label);
    expect(labels.slice(0, 4)).toEqual(['12 AM', '1 AM', '2 AM', '3 AM']);
    expect(new Set(labels).size).toBe(24);
    expect(buckets('week', new Date(2026, 2, 29, 12), [], 'de').map((b) => b.label)).toEqual([
      '23.3.', '24.3.', '25.3.', '26.3.', '27.3.', '28.3.', '29.3.',
    ]);
  });

  it('counts hours after now in the totals but not before the period', () => {
    const now = new Date(2026, 5, 10, 12);
    const at = (date: Date, older: number): UsageHour => ({ hour: date.getTime() / HOUR, copied: 0, used: 0, pasted: 0, older, other_app: 0, kept: 0, merged: 0 });
    const hours = [at(new Date(2026, 5, 9, 23), 1), at(new Date(2026, 5, 10, 0), 10), at(new Date(2026, 5, 12, 8), 100)];
    expect(totals(hours, periodStart('today', now)).older).toBe(110);
    expect(totals(hours, periodStart('week', now)).older).toBe(111);
    expect(totals(hours, null).older).toBe(111);
  });

  it.each<[string, UsageHour[], string, number]>([
    ['began in March of last year', everyHour(new Date(2025, 2, 17), new Date(2025, 2, 18)), 'Mar 25', 16],
    ['has no hours', [], 'Jun 26', 1],
    ['holds only later hours', everyHour(new Date(2026, 8, 1), new Date(2026, 8, 2)), 'Jun 26', 1],
  ])('"all" of a history that %s runs from %s, one bucket per month', (_, hours, first, count) => {
    const list = buckets('all', new Date(2026, 5, 10, 12), hours, 'en-US');
    expect(list[0].label).toBe(first);
    expect(list).toHaveLength(count);
    expect(list.at(-1)!.label).toBe('Jun 26');
  });
});

describe('chart columns', () => {
  const bucketsOf = (n: number) => Array.from({ length: n }, (_, i) => ({ start: i, end: i + 1, label: `b${i}` }));

  it.each([
    [7, [0, 1, 2, 3, 4, 5, 6]],
    [8, [0, 1, 2, 3, 4, 5, 6, 7]],
    [16, [1, 3, 5, 7, 9, 11, 13, 15]],
    [24, [2, 5, 8, 11, 14, 17, 20, 23]],
    [30, [1, 5, 9, 13, 17, 21, 25, 29]],
    [1, [0]],
  ])('%i columns carry labels at %j', (n, labelled) => {
    const columns = chartColumns(bucketsOf(n), Array(n).fill(0), String);
    expect(columns.flatMap((c, i) => (c.label ? [i] : []))).toEqual(labelled);
  });

  it('scales to the highest value with 1 px at least, and names each column with its value', () => {
    const columns = chartColumns(bucketsOf(4), [0, 1000, 2000, 1], (n) => new Intl.NumberFormat('en-US').format(n));
    expect(columns.map((c) => c.height)).toEqual([1, 60, 120, 1]);
    expect(columns.map((c) => c.title)).toEqual(['b0: 0', 'b1: 1,000', 'b2: 2,000', 'b3: 1']);
    expect(chartColumns(bucketsOf(2), [0, 0], String).map((c) => c.height)).toEqual([1, 1]);
  });
});

describe('time saved', () => {
  it.each([
    [10, 'en-US', '40 seconds'],
    [0, 'en-US', '0 seconds'],
    [15, 'en-US', '1 minute'],
    [450, 'en-US', '30 minutes'],
    // 3 596 s: whole minutes, never rounded up to an hour's worth.
    [899, 'en-US', '59 minutes'],
    [900, 'en-US', '1 hour'],
    [2000, 'en-US', '2.2 hours'],
    [2000, 'de', '2,2 Stunden'],
  ])('%i older clips read %s in %s', (older, language, text) => {
    expect(savedDuration(older, language)).toBe(text);
  });
});

describe('reading the host', () => {
  it('skips hours without an integer hour and reads odd counters as 0', () => {
    const stats = readStats({
      hours: [
        { hour: 490000, older: 3, copied: 'x', pasted: -2, kept: null },
        { older: 5 },
        { hour: 1.5, older: 7 },
        { hour: '490001', older: 9 },
        null,
        { hour: 490002, older: 1, merged: 4 },
      ],
      sent_at: 'yesterday',
    });
    expect(stats?.hours.map((h) => [h.hour, h.older, h.copied, h.pasted, h.kept, h.merged])).toEqual([
      [490000, 3, 0, 0, 0, 0],
      [490002, 1, 0, 0, 0, 4],
    ]);
    expect(stats?.sent_at).toBeNull();
    expect(readStats({ hours: [], sent_at: 1_700_000_000_000 })).toEqual({ hours: [], sent_at: 1_700_000_000_000 });
    expect(readStats(null)).toBeNull();
    expect(readStats({ hours: 'none' })).toBeNull();
  });

  it.each<[unknown, string, string]>([
    [{ code: 'network' }, 'network', 'The server can’t be reached. Please check your internet connection.'],
    [{ code: 'too_often' }, 'too_often', 'Statistics can be sent once an hour. Please try again later.'],
    [{ code: 'usage_blocked' }, 'usage_blocked', 'Statistics from this account are not accepted.'],
    [{ code: 'usage_refused' }, 'usage_refused', 'The statistics could not be accepted.'],
    [{ code: 'unauthorized' }, 'unauthorized', 'Something went wrong. Please try again.'],
    [{ code: 7 }, 'unknown', 'Something went wrong. Please try again.'],
    [{}, 'unknown', 'Something went wrong. Please try again.'],
    ['network', 'unknown', 'Something went wrong. Please try again.'],
    [null, 'unknown', 'Something went wrong. Please try again.'],
    [undefined, 'unknown', 'Something went wrong. Please try again.'],
  ])('a rejection %j has the code %s', (rejection, code, text) => {
    expect(rejectionCode(rejection)).toBe(code);
    expect(rejectionText(rejection)).toBe(text);
  });
});

describe('preview dates', () => {
  inZone('America/Los_Angeles');

  it.each([
    ['2026-03-01', 'en-US', 'Mar 1, 2026'],
    ['2026-11-01', 'en-US', 'Nov 1, 2026'],
    ['2026-12-31', 'de', '31.12.2026'],
    ['31.12.2026', 'en-US', '31.12.2026'],
  ])('the UTC day %s reads %s in %s', (day, language, text) => {
    expect(previewDate(day, language)).toBe(text);
  });
});
