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
    await open.emit('kelo://settings-tab', 'collections');
    await expect(open.page.locator('.settings h1').textContent()).resolves.toBe('Collections');
    await open.emit('kelo://settings-tab', 'bogus');
    await expect(open.page.locator('.settings h1').textContent()).resolves.toBe('Collections');
  });

  it('opens every tab at its top and names the system language in its own words', async () => {
    const open = await settings({ config: { language: 'de' } });
    const content = open.page.locator('.content');
    await content.evaluate((el) => (el.scrollTop = el.scrollHeight));
    expect(await content.evaluate((el) => el.scrollTop)).toBeGreaterThan(100);
    await open.page.locator('.sidebar .tab', { hasText: 'Verlauf' }).click();
    await idle(open.page);
    expect(await content.evaluate((el) => el.scrollTop)).toBe(0);
    // The browser speaks English; the page shows German.
    await open.page.locator('.sidebar .tab', { hasText: 'Allgemein' }).click();
    await expect(open.page.locator('option[value=system]').textContent()).resolves.toBe('System (English)');
  });

  it('names the folder an unreadable history was kept in, first on General, as text', async () => {
    const folder = '/home/ann/.local/share/app.kelo.Kelo/unreadable-1700000000000 <b>';
    const open = await settings({ history_start: { set_aside: folder } });
    const alert = open.page.locator('.content .warning[role=alert]').first();
    await expect(alert.textContent()).resolves.toBe(
      `Kelo couldn’t read the history it had saved, so it started a new one. The old history is kept in ${folder}.`,
    );
    await expect(alert.evaluate((el) => el.getBoundingClientRect().top < innerHeight)).resolves.toBe(true);
    const plain = await settings();
    await expect(plain.page.locator('.content .warning[role=alert]').count()).resolves.toBe(0);
  });

  it('says first on General why the history is kept only in memory and what would fix it', async () => {
    const folder = '/home/ann/.local/share/app.kelo.Kelo';
    const said = async (memory_reason: string) => {
      const open = await settings({ history_saved: false, history_start: { memory_reason, data_folder: folder } });
      const alerts = open.page.locator('.content .warning[role=alert]');
      await expect(alerts.count()).resolves.toBe(1);
      await expect(alerts.evaluate((el) => el.getBoundingClientRect().bottom < innerHeight)).resolves.toBe(true);
      return alerts.textContent();
    };
    expect(await said('no_keyring')).toMatch(/^Kelo can’t save your history, .*: no keyring answered, .*GNOME Keyring.* then quit Kelo and open it again\.$/);
    expect(await said('no_default_keyring')).toMatch(
      /: your keyring service has no default keyring .*cancelled or failed\. Quit Kelo and open it again, .*Passwords and Keys \(Seahorse\).* then quit Kelo and open it again\.$/,
    );
    expect(await said('keyring_locked')).toMatch(/: your keyring is locked, .*Unlock the keyring, then quit Kelo and open it again\.$/);
    expect(await said('key_not_opened')).toContain(`delete history.key in ${folder} and open Kelo again`);
    expect(await said('files_failed')).toContain(`couldn’t read or write its files in ${folder}.`);
    expect(await said('waiting_for_keyring')).toMatch(
      /^Your keyring service is asking, in a window of its own, .* only in memory; once the keyring is made, everything copied meanwhile is saved\. That window takes the keyboard and the mouse until you answer it\.$/,
    );
    // A kind this page does not know still says that nothing is kept.
    expect(await said('a_later_kind')).toBe('Your history isn’t being saved right now; it lasts only until Kelo quits.');
  });

  it('says no more that the history waits for the keyring once the program tells of a change', async () => {
    const open = await settings({ history_saved: false, history_start: { memory_reason: 'waiting_for_keyring' } });
    const alerts = open.page.locator('.content .warning[role=alert]');
    await expect(alerts.textContent()).resolves.toMatch(/^Your keyring service is asking/);
    await mock(open, "answers.history_start = { memory_reason: null, set_aside: null, data_folder: '/home/ann' }");
    await mock(open, "emit('kelo://changed', null)");
    await expect.poll(() => alerts.count()).toBe(0);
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
    await idle(open.page);
    await open.page.keyboard.press('KeyV');
    await expect(row.locator('.error').textContent()).resolves.toBe('Combine the key with Ctrl, Alt or Win.');
    await open.page.keyboard.press('Control+Shift+KeyV');
    await expect(row.locator('.error').textContent()).resolves.toBe('Terminals paste with this shortcut. Choose another one.');
    expect(await commands(open, 'set_hotkey')).toEqual([{ hotkey: 'Control+KeyB' }]);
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
    // "Default" brings the platform's default accelerator back.
    await row.getByRole('button', { name: 'Default' }).click();
    await idle(open.page);
    await expect(row.locator('.cap').textContent()).resolves.toBe('Ctrl+Alt+V');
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

  it.each([
    [{ total: 1000, parts: [250, 500] }, 'Downloading … 75 %', true],
    [{ total: null, parts: [300] }, 'Installing …', true],
    [{ total: 900, parts: [300], fail: 'the signature does not match' }, 'Could not check or install the update. Please try again later. Copy details', false],
  ])('installs a download of %j and shows %j', async (download, status, restarted) => {
    const open = await settings({ check: { version: '2.0.0', notes: null }, download }, '#update');
    await open.page.getByRole('button', { name: 'Check now' }).click();
    await idle(open.page);
    await open.page.getByRole('button', { name: 'Install and restart' }).click();
    await idle(open.page);
    await expect(open.page.locator('.status').textContent()).resolves.toBe(status);
    expect(await mock(open, 'state.restarted')).toBe(restarted);
    await expect(open.page.getByRole('button', { name: 'Download' }).count()).resolves.toBe(restarted ? 0 : 1);
    await expect(open.page.getByRole('button', { name: 'Check now' }).isDisabled()).resolves.toBe(restarted);
  });

  it('cancels a running installation and offers it again', async () => {
    const open = await settings({ check: { version: '2.0.0', notes: null }, download: { total: 1000, parts: [250] } }, '#update');
    await open.page.getByRole('button', { name: 'Check now' }).click();
    await idle(open.page);
    await expect(open.page.getByRole('button', { name: 'Cancel' }).count()).resolves.toBe(0);
    await open.page.getByRole('button', { name: 'Install and restart' }).click();
    await idle(open.page);
    await expect(open.page.locator('.status').textContent()).resolves.toBe('Downloading … 25 %');
    await open.page.getByRole('button', { name: 'Cancel' }).click();
    await idle(open.page);
    await expect(commands(open, 'cancel_update')).resolves.toHaveLength(1);
    await expect(open.page.locator('.status p').first().textContent()).resolves.toBe('Version 2.0.0 is available.');
    await expect(open.page.getByRole('button', { name: 'Install and restart' }).count()).resolves.toBe(1);
    await expect(open.page.getByRole('button', { name: 'Check now' }).isDisabled()).resolves.toBe(false);
  });

  it.each([
    ['this build does not update itself', 'This build of Kelo does not update itself.', 0],
    ['the update server cannot be reached: timeout', 'Could not check or install the update. Please try again later. Copy details', 1],
  ])('tells a check that fails with %j', async (failure, status, downloads) => {
    const open = await settings({ fail: { check_update: failure } }, '#update');
    await open.page.getByRole('button', { name: 'Check now' }).click();
    await idle(open.page);
    await expect(open.page.locator('.status').textContent()).resolves.toBe(status);
    await expect(open.page.getByRole('button', { name: 'Download' }).count()).resolves.toBe(downloads);
    await expect(open.page.getByRole('button', { name: 'Check now' }).isEnabled()).resolves.toBe(true);
  });

  it('shows the notice reason as text', async () => {
    const open = await settings({ notice: { stage: 'required', version: '3.0.0', reason: '<b>security</b>' } });
    await expect(open.page.locator('.notice.warning strong').textContent()).resolves.toBe('Update required');
    await expect(open.page.locator('.notice.warning p').textContent()).resolves.toContain('<b>security</b>');
  });
});

describe('history, collections and privacy tabs', () => {
  const tab = async (open: OpenPage, name: string) => {
    await open.page.locator('.sidebar .tab', { hasText: name }).click();
    await idle(open.page);
  };
  const lastConfig = async (open: OpenPage) => (await commands(open, 'set_config')).at(-1)?.config;

  // No X11 application marks a copy as temporary: the switch would do nothing there.
  it.each([
    ['linux', 0],
    ['windows', 1],
    ['macos', 1],
  ] as const)('on %s shows the switch for temporary content %i times', async (platform, count) => {
    const open = await settings({ platform });
    await tab(open, 'History');
    await expect(open.page.getByRole('switch', { name: 'Record images' }).count()).resolves.toBe(1);
    await expect(open.page.getByRole('switch', { name: 'Ignore temporary content' }).count()).resolves.toBe(count);
  });

  it('shows a stored retention outside the list selected, and saves separators from both choices', async () => {
    const open = await settings({ config: { capture: { retention_days: 14, merge_separator: '\t', combine_separator: '\n', record_remote: false } } });
    await tab(open, 'History');
    const keep = open.page.getByRole('combobox', { name: 'Keep clips for' });
    await expect(keep.locator('option').count()).resolves.toBe(7);
    await expect(keep.evaluate((el: HTMLSelectElement) => el.selectedOptions[0].textContent)).resolves.toBe('14 days');
    await expect(open.page.getByRole('textbox', { name: /^Separator for fast append/ }).inputValue()).resolves.toBe('\\t');
    await open.page.getByRole('combobox', { name: 'Separator when combining clips' }).selectOption('custom');
    const combineField = open.page.getByRole('textbox', { name: /^Separator when combining clips/ });
    await expect(combineField.inputValue()).resolves.toBe('\\n');
    await combineField.fill(' | ');
    await combineField.press('Tab');
    await idle(open.page);
    const capture = (await lastConfig(open)).capture;
    expect([capture.merge_separator, capture.combine_separator, capture.retention_days, capture.record_remote]).toEqual(['\t', ' | ', 14, false]);
  });

  it.each([
    [{ paste: true, keys: true }, [], true],
    [{ paste: true, keys: false }, [{ permission: 'keys' }], false],
  ])('turns fast append on with the permissions %j: asks for %j', async (permissions, requests, shownOn) => {
    const open = await settings({ permissions });
    await tab(open, 'History');
    const fastAppend = open.page.getByRole('switch', { name: 'Fast append' });
    await fastAppend.click();
    await idle(open.page);
    expect(await commands(open, 'request_permission')).toEqual(requests);
    expect((await lastConfig(open)).fast_append).toBe(true);
    await expect(fastAppend.isChecked()).resolves.toBe(shownOn);
  });

  it('clears the history after confirmation, saying so while it works, and tells a failure', async () => {
    const open = await settings({ clips: [{ id: 1 }, { id: 2, pinned: true }, { id: 3 }] });
    const row = open.page.locator('.row', { hasText: 'Clear history' });
    const shown = async () => [await row.locator('button').allTextContents(), await row.locator('.hint').textContent()];
    const clear = async () => {
      await open.page.getByRole('button', { name: 'Clear history …' }).click();
      await open.page.getByRole('button', { name: 'Really clear' }).click();
      await idle(open.page);
    };
    await tab(open, 'History');
    await mock(open, "hold('clear_history')");
    await clear();
    expect(await shown()).toEqual([['Clearing …'], 'Removes every clip except pinned ones']);
    await expect(row.locator('button[aria-busy=true]').isDisabled()).resolves.toBe(true);
    await mock(open, "release('clear_history')");
    await idle(open.page);
    expect(await shown()).toEqual([['Clear history …'], '2 clips deleted. Pinned clips were kept.']);

    await mock(open, "unhold('clear_history')");
    await mock(open, "fail.clear_history = 'database is locked'");
    await clear();
    expect(await shown()).toEqual([['Clear history …'], 'Something went wrong. Please try again. (database is locked)']);
  });

  it('tells a taken name from other failures and keeps the typed name', async () => {
    const open = await settings({ collections: [{ id: 1, name: 'Work', color: '#2d55e0' }, { id: 2, name: 'Home', color: '#F5B83D' }] });
    await tab(open, 'Collections');
    const field = open.page.getByRole('textbox', { name: 'New collection' });
    await field.fill('work');
    await field.press('Enter');
    await idle(open.page);
    await expect(open.page.locator('.error').textContent()).resolves.toBe('Names must be unique and at most 40 characters.');
    await expect(field.inputValue()).resolves.toBe('work');
    await mock(open, "fail.create_collection = 'database is locked'");
    await open.page.getByRole('button', { name: 'Add collection' }).click();
    await idle(open.page);
    await expect(open.page.locator('.error').textContent()).resolves.toBe('Something went wrong. Please try again. (database is locked)');
    await open.page.evaluate(() => delete (window as any).__mock.fail.create_collection);
    await field.fill('Travel');
    await field.press('Enter');
    await idle(open.page);
    expect((await commands(open, 'create_collection')).at(-1)).toEqual({ name: 'Travel', color: '#1F8A57' });
    await expect(field.inputValue()).resolves.toBe('');
    await expect(open.page.locator('.error').count()).resolves.toBe(0);
  });

  it('recolours a collection from its swatch, which Tab reaches', async () => {
    const open = await settings({ collections: [{ id: 1, name: 'Work', color: '#2D55E0' }] });
    await tab(open, 'Collections');
    const swatch = open.page.getByRole('button', { name: 'Color' });
    await open.page.getByRole('textbox', { name: 'New collection' }).focus();
    await open.page.keyboard.press('Tab');
    await expect(swatch.evaluate((el) => el === document.activeElement)).resolves.toBe(true);
    await open.page.locator('.color-field input').fill('#1F8A57');
    await idle(open.page);
    expect(await commands(open, 'recolor_collection')).toEqual([{ id: 1, color: '#1f8a57' }]);
    await expect(swatch.evaluate((el) => getComputedStyle(el).backgroundColor)).resolves.toBe('rgb(31, 138, 87)');
  });

  it('keeps two removed ignored apps removed while saves and echoes are held', async () => {
    const open = await settings({ config: { capture: { ignored_apps: ['keepass.exe', 'bitwarden.exe', 'vault.exe'] } } });
    await tab(open, 'Privacy');
    await mock(open, "hold('set_config')");
    await open.page.getByRole('button', { name: 'Remove keepass' }).click();
    await open.page.getByRole('button', { name: 'Remove bitwarden' }).click();
    await mock(open, "release('set_config', [0])");
    await idle(open.page);
    await mock(open, "unhold('set_config')");
    await mock(open, "release('set_config', [1])");
    await idle(open.page);
    await expect(open.page.locator('.apps .name').allTextContents()).resolves.toEqual(['vault']);
    expect((await lastConfig(open)).capture.ignored_apps).toEqual(['vault.exe']);
  });

  it('moves a built-in paste source through removed and back', async () => {
    const open = await settings({
      sources: [{ id: 'chrome.exe', name: 'Chrome', kind: 'browser' }, { id: 'outlook.exe', name: 'Outlook', kind: 'mail' }],
      running: [{ bundle: 'Chrome.EXE', name: 'Chrome' }],
    });
    await tab(open, 'Privacy');
    await open.page.getByRole('button', { name: 'Show and edit' }).click();
    await open.page.getByRole('button', { name: 'Remove Chrome' }).click();
    await idle(open.page);
    expect((await lastConfig(open)).capture.paste_sources).toEqual({ added: [], removed: ['chrome.exe'] });
    await expect(open.page.locator('.sources-list .name').allTextContents()).resolves.toEqual(['Outlook']);
    await open.page.locator('.sources-list').getByRole('button', { name: '+ Add app' }).click();
    await idle(open.page);
    await open.page.getByRole('combobox', { name: 'Choose a running app …' }).selectOption('Chrome.EXE');
    await idle(open.page);
    expect((await lastConfig(open)).capture.paste_sources).toEqual({ added: [], removed: [] });
  });

  it('uses Linux places in the warning, hides its options when off, and erases after confirmation', async () => {
    const open = await settings({ clips: [{ id: 1, pinned: true }] });
    await tab(open, 'Privacy');
    await expect(open.page.locator('.settings h1').textContent()).resolves.toBe('Privacy & secrets');
    await expect(open.page.getByText(/a terminal, a code editor or a launcher$/).count()).resolves.toBe(1);
    await expect(open.page.getByText('Also when pasting with Ctrl+V').count()).resolves.toBe(1);
    await open.page.getByRole('switch', { name: /^Warn before pasting/ }).click();
    await idle(open.page);
    await expect(open.page.getByText('Also when pasting with Ctrl+V').count()).resolves.toBe(0);
    await expect(open.page.getByText('Where the warning looks').count()).resolves.toBe(0);

    await open.page.getByRole('button', { name: 'Erase local data …' }).click();
    await expect(open.page.getByText(/^Deletes every clip, pinned ones and secrets included/).count()).resolves.toBe(1);
    expect(await commands(open, 'erase_local_data')).toEqual([]);
    await open.page.getByRole('button', { name: 'Really erase' }).click();
    await idle(open.page);
    expect(await commands(open, 'erase_local_data')).toEqual([{}]);
    await expect(open.page.getByText('Local data erased.').count()).resolves.toBe(1);
  });
});
