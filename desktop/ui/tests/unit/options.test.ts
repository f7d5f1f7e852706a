import { afterEach, describe, expect, it } from 'vitest';
import { setPlatform } from '../../src/keys/platform';
import {
  appIconUrl, byteSize, clipPictureUrl, clipThumbnailUrl, countdown, fileName, relativeTime, sourceLabel,
} from '../../src/options';

afterEach(() => setPlatform('linux'));

describe('picture addresses', () => {
  it('uses the scheme itself, or its localhost origin on Windows', () => {
    setPlatform('linux');
    expect(clipPictureUrl(42, 'ab+c/d')).toBe('clipimage://localhost/42?key=ab%2Bc%2Fd');
    expect(clipThumbnailUrl(42, '00ff')).toBe('clipimage://localhost/42?key=00ff&thumb=1');
    expect(appIconUrl('my app/x')).toBe('appicon://localhost/my%20app%2Fx?v=2');
    setPlatform('windows');
    expect(clipPictureUrl(-7, 'k')).toBe('http://clipimage.localhost/-7?key=k');
    expect(appIconUrl('chrome.exe')).toBe('http://appicon.localhost/chrome.exe?v=2');
  });
});

describe('clip labels', () => {
  it.each([
    [0, '0 B'], [1023, '1,023 B'], [1024, '1 KB'], [1536, '2 KB'], [1048575, '1,024 KB'],
    [1048576, '1 MB'], [2411724, '2.3 MB'], [5 * 1048576, '5 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(byteSize(bytes)).toBe(text);
  });

  const now = 1_700_000_000_000;
  it.each([
    [now + 5000, 'just now'], [now - 1400, 'just now'], [now - 1600, '2 seconds ago'], [now - 59_000, '59 seconds ago'],
    [now - 60_000, '1 minute ago'], [now - 3_599_000, '59 minutes ago'], [now - 3_600_000, '1 hour ago'],
    [now - 23 * 3_600_000, '23 hours ago'],
  ])('time %i reads %s', (time, text) => {
    expect(relativeTime(time, now)).toBe(text);
  });

  it('shows a date after a day', () => {
    expect(relativeTime(now - 25 * 3_600_000, now)).toMatch(/2023/);
  });

  it.each([
    [now - 10, '0:00'], [now + 1, '0:01'], [now + 65_000, '1:05'], [now + 3_599_000, '59:59'],
    [now + 3_600_000, '1 h'], [now + 86_399_000, '23 h'], [now + 2 * 86_400_000 + 5, '2 d'],
  ])('countdown to %i reads %s', (time, text) => {
    expect(countdown(time, now)).toBe(text);
  });

  it('names sources and files', () => {
    expect(sourceLabel({ source_bundle: 'com.apple.universal-clipboard', source_app: 'x' })).toBe('Another Apple device');
    expect(sourceLabel({ source_bundle: 'firefox-esr', source_app: 'Firefox' })).toBe('Firefox');
    expect(sourceLabel({ source_bundle: null, source_app: null })).toBe('Unknown');
    expect(fileName('C:\\Users\\me\\report.pdf')).toBe('report.pdf');
    expect(fileName('/home/me/folder//')).toBe('folder');
    expect(fileName('/')).toBe('/');
  });
});
