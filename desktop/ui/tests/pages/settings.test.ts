import { describe, expect, it } from 'vitest';
import { pageSuite, type OpenPage } from './harness';
import { idle, type Fixture } from './native-mock';

const suite = pageSuite();

async function settings(fixture: Fixture = {}, hash = ''): Promise<OpenPage> {
  const open = await suite.visit(`/settings.html${hash}`, { fixture: { window: 'settings', ...fixture } });
  await open.page.locator('.settings h1').waitFor();
  await idle(open.page);
  return open;
}

const mock = (open: OpenPage, script: string) => open.page.evaluate(`window.__mock.${script}`);
const commands = async (open: OpenPage, name: string) => (await open.calls(name)).map((c) => c.args);

describe('settings shell', () => {
  it.each([
    ['', 'General'],
    ['#statistics', 'Statistics'],
    ['#nothing', 'General'],
    ['#update', 'General'],
  ])('opens with the hash %j on %s', async (hash, heading) => {
    const open = await settings({}, hash);
    await expect(open.page.locator('.settings h1').textContent()).resolves.toBe(heading);
    if (hash === '#update') {
      await expect(open.page.locator('#updates').evaluate((el) => el.getBoundingClientRect().top < innerHeight)).resolves.toBe(true);
    }
    expect(await mock(open, 'state.title')).toBe('Kelo – Settings');
    await expect(open.page.locator('.product').textContent()).resolves.toBe('Kelo 1.3.2');
  });

  it('follows the tab event and ignores names of no tab', async () => {
    const open = await settings();
    await open.emit('kelo://settings-tab', 'privacy');
    await expect(open.page.locator('.settings h1').textContent()).resolves.toBe('Privacy');
    await open.emit('kelo://settings-tab', 'bogus');
    await expect(open.page.locator('.settings h1').textContent()).resolves.toBe('Privacy');
  });

  it('shows one card when loading fails', async () => {
    const open = await settings({ fail: { update_notice: 'database is locked' } });
    await expect(open.page.locator('.card[role=alert]').allTextContents()).resolves.toEqual([
      'Something went wrong. Please try again. (database is locked)',
    ]);
    await expect(open.page.locator('.box').count()).resolves.toBe(0);
  });
});

describe('saving', () => {
  const toggle = (open: OpenPage, name: string) => open.page.getByRole('switch', { name, exact: true }).click();

  it('sends changes in page order with one save in flight, and shows a failure until a save succeeds', async () => {
    const open = await settings();
    await mock(open, "hold('set_config')");
    await toggle(open, 'Enter pastes automatically');
    await toggle(open, 'Paste without formatting');
    await open.page.getByRole('radio', { name: 'Dark' }).click();
    expect(await mock(open, "heldCount('set_config')")).toBe(1);
    await mock(open, "release('set_config', [0])");
    await idle(open.page);
    expect(await mock(open, "heldCount('set_config')")).toBe(2);
    const sent = (await commands(open, 'set_config')).map((a) => a.config);
    expect(sent.map((c) => [c.paste_on_enter, c.strip_formatting, c.theme])).toEqual([
      [false, false, 'system'],
      [false, true, 'dark'],
    ]);
    // The second save fails: the alert shows, the switch keeps the user's value.
    await mock(open, "fail.set_config = 'disk full'");
    await mock(open, "unhold('set_config')");
    await toggle(open, 'Check for updates automatically');
    await mock(open, "release('set_config', [1])");
    await idle(open.page);
    const alert = open.page.locator('.alert');
    await expect(alert.textContent()).resolves.toBe('Something went wrong. Please try again. (disk full)');
    await expect(open.page.getByRole('switch', { name: 'Paste without formatting', exact: true }).isChecked()).resolves.toBe(true);
    await mock(open, 'fail.set_config = undefined; delete window.__mock.fail.set_config');
    await toggle(open, 'Enter pastes automatically');
    await idle(open.page);
    await expect(alert.count()).resolves.toBe(0);
    const last = (await commands(open, 'set_config')).at(-1).config;
    expect([last.paste_on_enter, last.strip_formatting, last.theme, last.check_updates]).toEqual([true, true, 'dark', false]);
  });
});

describe('shortcut recorder', () => {
  it('records, refuses a taken shortcut and cancels on focus loss', async () => {
    const open = await settings({ taken_hotkey: 'Control+Alt+KeyK' });
    const row = open.page.locator('.shortcut.hotkey');
    await row.getByRole('button', { name: 'Record new' }).click();
    await idle(open.page);
    expect(await mock(open, 'state.suspended')).toBe(true);
    await expect(row.locator('.cap').textContent()).resolves.toBe('Press keys …');
    await open.page.keyboard.down('Control');
    await open.page.keyboard.down('Shift');
    await expect(row.locator('.cap').textContent()).resolves.toBe('Ctrl+Shift+');
    await open.page.keyboard.up('Shift');
    await open.page.keyboard.press('KeyB');
    await open.page.keyboard.up('Control');
    await idle(open.page);
    expect(await commands(open, 'set_hotkey')).toEqual([{ hotkey: 'Control+KeyB' }]);
    await expect(row.locator('.cap').textContent()).resolves.toBe('Ctrl+B');
    expect(await commands(open, 'set_config')).toEqual([]);

    await row.getByRole('button', { name: 'Record new' }).click();
    await open.page.keyboard.press('KeyV');
    await expect(row.locator('.error').textContent()).resolves.toBe('Combine the key with Ctrl, Alt or Win.');
    await open.page.keyboard.press('Control+Alt+KeyK');
    await idle(open.page);
    await expect(row.locator('.error').textContent()).resolves.toMatch(/^This shortcut is already in use or invalid \(.*taken\)\.$/);
    await expect(row.locator('.cap').textContent()).resolves.toBe('Ctrl+B');
    expect(await mock(open, 'state.suspended')).toBe(false);

    await row.getByRole('button', { name: 'Record new' }).click();
    await idle(open.page);
    await open.page.evaluate(() => dispatchEvent(new Event('blur')));
    await idle(open.page);
    expect(await mock(open, 'state.suspended')).toBe(false);
    await expect(row.getByRole('button', { name: 'Record new' }).count()).resolves.toBe(1);
    // "Default" brings the default accelerator back.
    await row.getByRole('button', { name: 'Default' }).click();
    await idle(open.page);
    await expect(row.locator('.cap').textContent()).resolves.toBe('Ctrl+Shift+V');
  });

  it('keeps the skip shortcut when switched off and dims it', async () => {
    const open = await settings();
    const row = open.page.locator('.shortcut.skip_hotkey');
    await row.getByRole('switch').click();
    await idle(open.page);
    expect(await commands(open, 'set_skip_hotkey')).toEqual([{ hotkey: 'Control+Shift+Alt+KeyV', on: false }]);
    await expect(row.locator('.cap.off').textContent()).resolves.toBe('Ctrl+Alt+Shift+V');
    await expect(row.getByRole('button', { name: 'Record new' }).isDisabled()).resolves.toBe(true);
  });
});

describe('updates', () => {
  it('checks, shows notes as text, installs and follows progress', async () => {
    const notes = '- One <img src=x onerror=alert(1)>\n- Two\n- Three\n- Four';
    const open = await settings({ check: { version: '2.0.0', notes } }, '#update');
    await open.page.getByRole('button', { name: 'Check now' }).click();
    await idle(open.page);
    await expect(open.page.locator('.status p').first().textContent()).resolves.toBe('Version 2.0.0 is available.');
    await expect(open.page.locator('.notes li').allTextContents()).resolves.toEqual(['One <img src=x onerror=alert(1)>', 'Two', 'Three']);
    await expect(open.page.locator('.notes img').count()).resolves.toBe(0);
    await open.page.getByRole('button', { name: 'Show all changes (4)' }).click();
    await expect(open.page.locator('.notes li').count()).resolves.toBe(4);
    await open.emit('kelo://update-progress', [50, 200]);
    await expect(open.page.locator('.status p').first().textContent()).resolves.toBe('Version 2.0.0 is available.');
    await open.page.getByRole('button', { name: 'Install and restart' }).click();
    await idle(open.page);
    await expect(open.page.locator('.status').textContent()).resolves.toBe('Installing …');
    await open.emit('kelo://update-progress', [50, 200]);
    await expect(open.page.locator('.status').textContent()).resolves.toBe('Downloading … 25 %');
    await open.emit('kelo://update-progress', ['x', 200]);
    await open.emit('kelo://update', { version: '2.0.1', notes: null });
    await expect(open.page.locator('.status').textContent()).resolves.toBe('Downloading … 25 %');
    await open.emit('kelo://update-progress', [5, null]);
    await expect(open.page.locator('.status').textContent()).resolves.toBe('Installing …');
  });

  it('shows the notice reason as text', async () => {
    const open = await settings({ notice: { stage: 'required', version: '3.0.0', reason: '<b>security</b>' } });
    await expect(open.page.locator('.notice.warning strong').textContent()).resolves.toBe('Update required');
    await expect(open.page.locator('.notice.warning p').textContent()).resolves.toContain('<b>security</b>');
  });
});
