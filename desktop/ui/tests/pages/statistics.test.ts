// The Statistics tab in Berlin, whose clock changes on 2026-10-25; the
// preview's UTC days in Los Angeles, where local dates lag behind them.
import { describe, expect, it } from 'vitest';
import { launch, openPage, pageSuite, problemsOf, type Browser, type OpenPage } from './harness';
import { idle, type Fixture } from './native-mock';

const suite = pageSuite({ timezoneId: 'Europe/Berlin' });

const HOUR = 3_600_000;
/** 2026-10-25 15:30 in Berlin, the day of 25 hours. */
const AUTUMN_DAY = Date.UTC(2026, 9, 25, 14, 30);

/** Every hour from `from` up to (not including) `to`, one older clip and two copies each. */
function everyHour(from: number, to: number) {
  const hours = [];
  for (let hour = from / HOUR; hour < to / HOUR; hour++) hours.push({ hour, copied: 2, used: 1, pasted: 1, older: 1, other_app: 0, kept: 0, merged: 0 });
  return hours;
}
// From 2025-03-17 00:00 to the end of the autumn day, Berlin time.
const HISTORY = everyHour(Date.UTC(2025, 2, 16, 23), Date.UTC(2026, 9, 25, 23));

/** The settings page on its Statistics tab; in this file's Chromium unless another is given. */
async function statistics(fixture: Fixture = {}, clock = AUTUMN_DAY, browser?: Browser): Promise<OpenPage> {
  const options = { fixture: { window: 'settings' as const, ...fixture }, clock };
  const path = '/settings.html#statistics';
  const open = browser ? await openPage(browser, suite.server.origin + path, options) : await suite.visit(path, options);
  await open.page.locator('.settings h1').waitFor();
  await idle(open.page);
  return open;
}

const mock = (open: OpenPage, script: string) => open.page.evaluate(`window.__mock.${script}`);
const columns = (open: OpenPage) =>
  open.page.locator('.chart .column').evaluateAll((els) =>
    els.map((el) => ({ title: el.getAttribute('title'), label: el.textContent, height: (el.firstElementChild as HTMLElement).style.height })),
  );

describe('figures and chart', () => {
  it('counts the 25-hour day whole and labels the chart from the right', async () => {
    const open = await statistics({ usage: { hours: HISTORY, sent_at: null } });
    const { page } = open;
    // 7 days: six of 24 hours and the day of the clock change with 25.
    await expect(page.locator('.headline .figure').textContent()).resolves.toBe('169');
    await expect(page.locator('.tile .figure').allTextContents()).resolves.toEqual(['169', '338', '0', '0', '0']);
    await expect(page.locator('.saved .label').textContent()).resolves.toBe('At least 11 minutes saved');
    const chart = page.getByRole('img', { name: 'No trip back over time' });
    await expect(chart.count()).resolves.toBe(1);
    expect(await columns(open)).toEqual([
      ...[19, 20, 21, 22, 23, 24].map((day) => ({ title: `10/${day}: 24`, label: `10/${day}`, height: '115.2px' })),
      { title: '10/25: 25', label: '10/25', height: '120px' },
    ]);

    await page.getByRole('radio', { name: 'Today' }).click();
    const today = await columns(open);
    expect(today).toHaveLength(24);
    expect(today.slice(0, 4).map((c) => c.title)).toEqual(['12 AM: 1', '1 AM: 1', '2 AM: 2', '3 AM: 1']);
    await expect(page.locator('.headline .figure').textContent()).resolves.toBe('25');

    // March 2025 to October 2026: 20 months, every third labelled from the right.
    await page.getByRole('radio', { name: 'All' }).click();
    const all = await columns(open);
    expect(all).toHaveLength(20);
    expect(all.flatMap((c, i) => (c.label ? [i] : []))).toEqual([1, 4, 7, 10, 13, 16, 19]);
    // March 17 to 31, 2025, less the hour skipped on March 30.
    expect([all[0].title, all[19].label]).toEqual([`Mar 25: ${15 * 24 - 1}`, 'Oct 26']);
    await expect(page.locator('.headline .figure').textContent()).resolves.toBe(HISTORY.length.toLocaleString('en-US'));
    await expect(page.getByRole('button', { name: 'Send statistics' }).isEnabled()).resolves.toBe(true);
    // High contrast keeps the bars drawn.
    await page.emulateMedia({ forcedColors: 'active' });
    const bar = page.locator('.chart .bar').first();
    await expect(bar.evaluate((el) => getComputedStyle(el).backgroundColor)).resolves.not.toBe('rgba(0, 0, 0, 0)');
    await expect(bar.evaluate((el) => getComputedStyle(el).backgroundColor)).resolves.toBe(
      await page.locator('.statistics').evaluate((el) => getComputedStyle(el).color),
    );
  });

  it('shows the empty card, refreshes on focus and keeps old figures when a refresh fails', async () => {
    const open = await statistics();
    const { page } = open;
    await expect(page.locator('.card.empty').textContent()).resolves.toBe('Nothing counted yet. Copy and paste as usual; the numbers show up here.');
    await expect(page.getByRole('radiogroup', { name: 'Period' }).getByRole('radio').count()).resolves.toBe(5);
    await expect(page.locator('.chart').count()).resolves.toBe(0);
    await expect(page.getByRole('button', { name: 'Send statistics' }).isDisabled()).resolves.toBe(true);

    await mock(open, `usage.hours.push(${JSON.stringify(HISTORY.at(-1))})`);
    await page.evaluate(() => dispatchEvent(new Event('focus')));
    await idle(page);
    await expect(page.locator('.headline .figure').textContent()).resolves.toBe('1');
    await mock(open, "fail.usage_stats = 'database is locked'");
    await page.evaluate(() => dispatchEvent(new Event('focus')));
    await idle(page);
    await expect(page.locator('.headline .figure').textContent()).resolves.toBe('1');
    expect(await open.calls('usage_stats')).toHaveLength(3);
  });

  it('shows one card when the first load fails', async () => {
    const open = await statistics({ fail: { usage_stats: 'database is locked' } });
    await expect(open.page.locator('.content .card').allTextContents()).resolves.toEqual(['Something went wrong. Please try again.']);
    await expect(open.page.getByRole('radiogroup').count()).resolves.toBe(0);
  });
});

describe('sharing', () => {
  it('sends, refuses a second report within the hour, deletes, and frees the buttons after any rejection', async () => {
    // Two UTC days that a report holds.
    const open = await statistics({ usage: { hours: everyHour(Date.UTC(2026, 10, 1), Date.UTC(2026, 10, 3)) } }, Date.UTC(2026, 10, 3, 12));
    const { page } = open;
    const send = page.getByRole('button', { name: 'Send statistics' });
    const remove = page.getByRole('button', { name: 'Delete what I sent' });
    const status = page.locator('.share [role=status]');
    const alert = page.locator('.share [role=alert]');

    await mock(open, "hold('send_usage')");
    await send.click();
    await idle(page);
    await expect(send.isDisabled()).resolves.toBe(true);
    await expect(remove.isDisabled()).resolves.toBe(true);
    await mock(open, "release('send_usage')");
    await idle(page);
    await expect(status.textContent()).resolves.toBe('Days sent: 2. Thank you!');
    await expect(page.locator('.last-sent').textContent()).resolves.toBe('Last sent on Nov 3, 2026.');

    await mock(open, 'unhold("send_usage")');
    await send.click();
    await idle(page);
    await expect(alert.textContent()).resolves.toBe('Statistics can be sent once an hour. Please try again later.');
    await expect(status.count()).resolves.toBe(0);

    await remove.click();
    await idle(page);
    await expect(status.textContent()).resolves.toBe('Days deleted: 2.');
    await expect(alert.count()).resolves.toBe(0);
    await expect(page.locator('.last-sent').count()).resolves.toBe(0);

    for (const [rejection, text] of [
      [{ code: 'network' }, 'The server can’t be reached. Please check your internet connection.'],
      [{ code: 'usage_blocked' }, 'Statistics from this account are not accepted.'],
      [{ code: 'not_configured' }, 'This build of Kelo has no web service set up.'],
      ['network', 'Something went wrong. Please try again.'],
      [null, 'Something went wrong. Please try again.'],
    ] as const) {
      await mock(open, `fail.delete_sent_usage = ${JSON.stringify(rejection)}`);
      await remove.click();
      await idle(page);
      await expect(alert.textContent()).resolves.toBe(text);
      await expect(remove.isEnabled()).resolves.toBe(true);
      await expect(send.isEnabled()).resolves.toBe(true);
    }
  });

  it('tells an offline service and saves the weekly switch, which follows the host', async () => {
    const open = await statistics({ usage: { hours: HISTORY.slice(-3) }, service: 'offline' });
    const { page } = open;
    await page.getByRole('button', { name: 'Send statistics' }).click();
    await idle(page);
    await expect(page.locator('.share [role=alert]').textContent()).resolves.toBe(
      'The server can’t be reached. Please check your internet connection.',
    );
    const weekly = page.getByRole('switch', { name: 'Send once a week on its own' });
    await weekly.click();
    await idle(page);
    expect((await open.calls('set_config')).map((c) => c.args.config.send_usage_weekly)).toEqual([true]);
    await open.emit('kelo://config', { ...(await mock(open, 'config')) as object, send_usage_weekly: false });
    await idle(page);
    await expect(weekly.isChecked()).resolves.toBe(false);
  });
});

describe('preview', () => {
  it('reads the UTC days as they are, also where local dates lag behind', async () => {
    const pacific = await launch('en-US', 'America/Los_Angeles');
    try {
      // 2026-11-02 01:00 UTC is still November 1 in Los Angeles.
      const hours = [Date.UTC(2026, 10, 1, 5), Date.UTC(2026, 10, 1, 6), Date.UTC(2026, 10, 3, 1)].map((time) => ({
        hour: time / HOUR, copied: 1, used: 2, pasted: 0, older: 1, other_app: 0, kept: 0, merged: 0,
      }));
      const open = await statistics({ usage: { hours } }, Date.UTC(2026, 10, 3, 4), pacific);
      const { page } = open;
      await page.getByRole('button', { name: 'Show what is sent' }).click();
      await idle(page);
      await expect(page.locator('.preview .summary').textContent()).resolves.toBe('Days: 2 · Nov 1, 2026 – Nov 3, 2026');
      await expect(page.locator('.preview .days').textContent()).resolves.toBe(
        '{"day":"2026-11-01","copied":2,"used":4,"pasted":0,"older":2,"other_app":0,"kept":0,"merged":0}\n' +
          '{"day":"2026-11-03","copied":1,"used":2,"pasted":0,"older":1,"other_app":0,"kept":0,"merged":0}',
      );
      // A refresh reads the preview again while it is open.
      await mock(open, `usage.hours.push({ hour: ${Date.UTC(2026, 10, 2, 12) / HOUR}, older: 1 })`);
      await page.evaluate(() => dispatchEvent(new Event('focus')));
      await idle(page);
      await expect(page.locator('.preview .summary').textContent()).resolves.toBe('Days: 3 · Nov 1, 2026 – Nov 3, 2026');
      await page.getByRole('button', { name: 'Hide what is sent' }).click();
      await expect(page.locator('.preview').count()).resolves.toBe(0);
      expect(await problemsOf(open)).toEqual([]);
      await open.page.close();
    } finally {
      await pacific.close();
    }
  });
});
