// The Statistics tab: what was counted on this computer for a chosen period,
// a chart over time, and sharing: the report's preview, sending, deleting
// what was sent and the weekly switch.
import { useEffect, useRef, useState } from 'preact/hooks';
import { currentLanguage, invoke, t } from '../keys';
import type { TabProps } from './context';
import { Row, Segmented, Switch } from './controls';
import { failureText } from './store';
import {
  bucketValues, buckets, chartColumns, periodStart, PERIODS, previewDate, readPreview, readStats, rejectionText, savedDuration, totals,
  type Counter, type Period, type UsageStats,
} from './usage';

type Days = Array<Record<string, unknown>>;

const TILES: ReadonlyArray<[Counter, string]> = [
  ['pasted', 'stats.pasted'],
  ['copied', 'stats.copied'],
  ['other_app', 'stats.otherApp'],
  ['kept', 'stats.kept'],
  ['merged', 'stats.merged'],
];

function Chart({ stats, period, now }: { stats: UsageStats; period: Period; now: Date }) {
  const language = currentLanguage();
  const number = new Intl.NumberFormat(language);
  const list = buckets(period, now, stats.hours, language);
  const columns = chartColumns(list, bucketValues(list, stats.hours), (n) => number.format(n));
  return (
    <div class="card chart-card">
      <h3>{t('stats.chart')}</h3>
      <div class="chart" role="img" aria-label={t('stats.chart')}>
        {columns.map((column) => (
          <div class="column" title={column.title}>
            <div class="bar" style={{ height: `${column.height}px` }} />
            <span class="label">{column.label}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

function Figures({ stats, period, now }: { stats: UsageStats; period: Period; now: Date }) {
  const language = currentLanguage();
  const number = new Intl.NumberFormat(language);
  const sums = totals(stats.hours, periodStart(period, now));
  return (
    <>
      <div class="card headline">
        <div class="figure">{number.format(sums.older)}</div>
        <div class="label">{t('stats.older')}</div>
        <div class="hint">{t('stats.olderHint')}</div>
      </div>
      <div class="tiles">
        {TILES.map(([counter, key]) => (
          <div class={`card tile ${counter}`}>
            <div class="figure">{number.format(sums[counter])}</div>
            <div class="label">{t(key)}</div>
          </div>
        ))}
      </div>
      <div class="card saved">
        <div class="label">{t('stats.saved', { duration: savedDuration(sums.older, language) })}</div>
        <div class="hint">{t('stats.savedHint')}</div>
      </div>
      <Chart stats={stats} period={period} now={now} />
    </>
  );
}

function Preview({ days }: { days: Days }) {
  const language = currentLanguage();
  return (
    <div class="preview">
      {days.length > 0 ? (
        <p class="summary">
          {t('stats.previewSummary', {
            count: days.length,
            first: previewDate(days[0].day, language),
            last: previewDate(days[days.length - 1].day, language),
          })}
        </p>
      ) : null}
      <pre class="days">{days.map((day) => JSON.stringify(day)).join('\n')}</pre>
    </div>
  );
}

export function StatisticsTab({ config, change }: TabProps) {
  const [stats, setStats] = useState<UsageStats | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [period, setPeriod] = useState<Period>('week');
  const [now, setNow] = useState(() => new Date());
  const [preview, setPreview] = useState<Days | null>(null);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState('');
  const [error, setError] = useState('');
  // Read by refreshes already under way: the newest one wins, none lands after the tab is left.
  const previewOpen = useRef(false);
  const latest = useRef(0);
  const alive = useRef(true);

  const refresh = async () => {
    const turn = ++latest.current;
    const current = () => alive.current && turn === latest.current;
    setNow(new Date());
    try {
      const next = readStats(await invoke('usage_stats'));
      if (!next) throw new Error('usage_stats answered no statistics');
      if (current()) setStats(next);
      if (previewOpen.current) {
        const days = readPreview(await invoke('usage_preview'));
        if (!days) throw new Error('usage_preview answered no list of days');
        if (current() && previewOpen.current) setPreview(days);
      }
      if (current()) setLoadFailed(false);
    } catch {
      if (current()) setLoadFailed(true);
    }
  };

  useEffect(() => {
    alive.current = true;
    void refresh();
    const onFocus = () => void refresh();
    window.addEventListener('focus', onFocus);
    return () => {
      alive.current = false;
      window.removeEventListener('focus', onFocus);
    };
  }, []);

  const togglePreview = () => {
    if (previewOpen.current) {
      previewOpen.current = false;
      setPreview(null);
      return;
    }
    invoke('usage_preview').then(
      (value) => {
        const days = readPreview(value);
        if (!days) throw new Error('usage_preview answered no list of days');
        if (!alive.current) return;
        previewOpen.current = true;
        setPreview(days);
      },
    ).catch((failure: unknown) => {
      if (alive.current) setError(`${t('license.error.unknown')} (${failureText(failure)})`);
    });
  };

  const run = async (command: 'send_usage' | 'delete_sent_usage') => {
    setBusy(true);
    setDone('');
    setError('');
    try {
      const count = await invoke(command);
      const key = command === 'send_usage' ? 'stats.sent' : 'stats.deleted';
      setDone(t(key, { count: typeof count === 'number' ? count : 0 }));
    } catch (failure) {
      setError(rejectionText(failure));
    } finally {
      setBusy(false);
      void refresh();
    }
  };

  if (!stats) {
    return loadFailed ? (
      <p class="card error" role="alert">
        {t('license.error.unknown')}
      </p>
    ) : null;
  }

  const empty = stats.hours.length === 0;
  const sentAt = stats.sent_at;
  return (
    <div class="statistics">
      <p class="intro">{t('stats.intro')}</p>
      <Segmented label={t('stats.range')} value={period} choices={PERIODS.map((id) => [id, t(`stats.range.${id}`)])} onChange={setPeriod} />
      {empty ? <p class="card empty">{t('stats.empty')}</p> : <Figures stats={stats} period={period} now={now} />}
      <section class="card share">
        <h3>{t('stats.share')}</h3>
        <p class="hint">{t('stats.shareHint')}</p>
        {preview ? <Preview days={preview} /> : null}
        <hr />
        <Row label={t('stats.weekly')} hint={t('stats.weeklyHint')}>
          <Switch
            label={t('stats.weekly')}
            checked={config.send_usage_weekly === true}
            onChange={(on) =>
              change((draft) => {
                draft.send_usage_weekly = on;
              })
            }
          />
        </Row>
        <div class="preview-link">
          <button type="button" class="link" onClick={togglePreview}>
            {preview ? t('stats.hidePreview') : t('stats.preview')}
          </button>
        </div>
        <div class="buttons">
          <button type="button" disabled={busy} onClick={() => void run('delete_sent_usage')}>
            {t('stats.delete')}
          </button>
          <button type="button" class="primary" disabled={busy || empty} onClick={() => void run('send_usage')}>
            {t('stats.send')}
          </button>
        </div>
        {sentAt !== null ? (
          <p class="note last-sent">{t('stats.lastSent', { date: new Intl.DateTimeFormat(currentLanguage(), { dateStyle: 'medium' }).format(sentAt) })}</p>
        ) : null}
        {done ? (
          <p class="note" role="status">
            {done}
          </p>
        ) : null}
        {error ? (
          <p class="error" role="alert">
            {error}
          </p>
        ) : null}
      </section>
    </div>
  );
}
