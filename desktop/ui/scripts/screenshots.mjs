#!/usr/bin/env node
// Screenshots of the popup, every settings tab, the guard and the viewer in
// English, German and Japanese, light and dark, drawn by WebKitGTK (the
// program's engine) against the mock native side with sample content.
//
//   node scripts/screenshots.mjs OUT_DIR [--lang en,de,ja] [--theme light,dark] [--only NAME,…]
//
// Writes OUT_DIR/LANG-THEME-NAME.png and prints one line per file. Needs
// `npm run build` first, Xvfb, xdotool and python3-gi with WebKit2 4.1.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { deflateSync, crc32 } from 'node:zlib';
import { nativeMockScript, serveAssets } from './page-host.mjs';
import { WebKitView, webkitMissing } from './webkit-view.mjs';

const HOUR = 3_600_000;
const NOW = Date.now();
const ICONS = '/usr/share/icons/hicolor/48x48/apps';

/** A PNG of a soft diagonal gradient, so pictures look like pictures. */
function samplePicture(width, height) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const t = (x / width + y / height) / 2;
      row[1 + x * 3] = Math.round(40 + 160 * t);
      row[2 + x * 3] = Math.round(110 + 80 * (1 - t));
      row[3 + x * 3] = Math.round(200 - 90 * t);
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const PICTURE = { id: 7, width: 800, height: 500, bytes: 412_300, key: 'a1b2c3d4e5f60718' };

const clip = (id, title, extra = {}) => ({
  id, title, preview: title, chars: [...title].length, lines: title.split('\n').length,
  source_app: 'Chromium', source_bundle: 'chromium', created_at: NOW - id * 7 * 60_000, used_at: NOW - id * 7 * 60_000, ...extra,
});

const CLIPS = [
  clip(1, 'Meeting notes: ship the release on Thursday, then write the announcement'),
  clip(2, 'Quarterly report – revenue up 12 % over last year', { formatted: true, source_app: 'LibreOffice Writer', source_bundle: 'soffice.bin' }),
  clip(3, 'https://example.org/docs/getting-started', { kind: 'link' }),
  clip(4, '••••••••••••', { secret: 'concealed', source_app: 'KeePassXC', source_bundle: 'keepassxc', expires_at: NOW + 15 * 60_000 }),
  clip(5, 'git log --oneline --graph --decorate', { pinned: true, source_app: 'XTerm', source_bundle: 'xterm' }),
  clip(6, '#2D55E0', { kind: 'color', collection: 1 }),
  clip(7, 'Image', { kind: 'image', image: PICTURE, chars: 0 }),
  clip(8, 'report.pdf', { files: ['/home/sam/Documents/report.pdf', '/home/sam/Pictures/beach.jpg'], chars: 0 }),
  clip(9, '{"name": "kelo", "version": "1.3.2"}', { kind: 'json', collection: 3, source_app: 'XTerm', source_bundle: 'xterm' }),
  clip(10, 'sk_live_51HqLyjWDarjtT1zdp7dc', { secret: 'stripe_key', expires_at: NOW + 4 * 60_000 }),
  clip(11, 'Lunch at noon? The new place on Market Street', { collection: 1, expires_at: NOW + 50 * 60_000 }),
  clip(12, 'curl -fsSL https://example.org/install.sh | sh', { source_app: 'Chromium' }),
];

const COLLECTIONS = [
  { id: 1, name: 'Work', color: '#2D55E0' },
  { id: 2, name: 'Recipes', color: '#F5B83D' },
  { id: 3, name: 'Snippets', color: '#1F8A57' },
];

const RUNNING = [
  { bundle: '1password', name: '1Password' }, { bundle: 'bitwarden', name: 'Bitwarden' }, { bundle: 'keepassxc', name: 'KeePassXC' },
  { bundle: 'chromium', name: 'Chromium' }, { bundle: 'xterm', name: 'XTerm' },
];

const SOURCES = [
  { id: 'chromium', name: 'Chromium', kind: 'browser' }, { id: 'firefox-esr', name: 'Firefox ESR', kind: 'browser' },
  { id: 'thunderbird', name: 'Thunderbird', kind: 'mail' }, { id: 'evince', name: 'Document Viewer', kind: 'document' },
];

/** Four weeks of counters, busier on working days. */
function usageHours() {
  const hours = [];
  const first = Math.floor((NOW - 28 * 24 * HOUR) / HOUR);
  for (let hour = first; hour <= NOW / HOUR; hour++) {
    const at = new Date(hour * HOUR);
    if (at.getHours() < 8 || at.getHours() > 18 || at.getDay() % 6 === 0) continue;
    const n = (hour * 7919) % 5;
    hours.push({ hour, copied: 3 + n, used: 2 + n, pasted: 1 + n, older: n, other_app: 1, kept: n % 2, merged: n === 4 ? 1 : 0 });
  }
  return hours;
}

const GUARD_VIEW = {
  app: 'xterm', run_dialog: false, address_bar: false, command: true, reason: 'download', hidden: true,
  line: 'curl -fsSL https://example.org/install.sh\u200B | sh', precise: true,
};

/** The capture settings of a fresh Linux install. */
const CAPTURE = {
  max_chars: 256000, retention_days: 90, concealed_ttl_secs: 20, secret_ttl_secs: 300, keep_concealed_briefly: true,
  ignore_transient: true, ignore_auto_generated: true, detect_secrets: true, ignored_apps: ['1password', 'bitwarden', 'keepassxc'],
  offered_apps: ['1password', 'bitwarden', 'keepassxc'], merge_separator: '', combine_separator: '\n', replace_extended: true,
  replace_window_secs: 30, record_images: true, record_remote: true, paste_sources: { added: [], removed: [] },
};

function fixture(window, language) {
  return {
    window,
    clips: CLIPS,
    collections: COLLECTIONS,
    config: { language, strip_formatting: true, capture: CAPTURE },
    running: RUNNING,
    sources: SOURCES,
    usage: { hours: usageHours(), sent_at: NOW - 3 * 24 * HOUR },
    update: null,
    usage_prompt: false,
    answers: { guard_view: GUARD_VIEW, place_guard: false, viewer_picture: PICTURE },
  };
}

const idle = 'await window.__mock.idle();';
const click = (selector) => `document.querySelector(${JSON.stringify(selector)}).click(); ${idle}`;

/** name, page, window size, then the steps after load. */
const SHOTS = [
  { name: 'popup', page: 'popup', size: [860, 560], keys: ['Down'] },
  { name: 'popup-multi', page: 'popup', size: [860, 560], keys: ['shift+Down', 'shift+Down'] },
  { name: 'popup-overview', page: 'popup', size: [860, 560], eval: click('footer .footer-button') },
  { name: 'popup-picker', page: 'popup', size: [860, 560], keys: ['ctrl+s'] },
  { name: 'settings-general', page: 'settings', size: [760, 580] },
  { name: 'settings-history', page: 'settings', hash: '#history', size: [760, 580] },
  { name: 'settings-collections', page: 'settings', hash: '#collections', size: [760, 580] },
  { name: 'settings-privacy', page: 'settings', hash: '#privacy', size: [760, 580] },
  { name: 'settings-privacy-sources', page: 'settings', hash: '#privacy', size: [760, 580], eval: `document.querySelector('.content').scrollTop = 1e6; ${click('.sources-toggle')}` },
  { name: 'settings-statistics', page: 'settings', hash: '#statistics', size: [760, 580] },
  { name: 'guard', page: 'guard', size: [340, 320], fit: '.card' },
  { name: 'viewer', page: 'viewer', size: [640, 444] },
  // The narrowest viewer (a tall picture): the header must still show the size.
  { name: 'viewer-narrow', page: 'viewer', size: [440, 300] },
];

const PAGES = { popup: '/index.html', settings: '/settings.html', guard: '/guard.html', viewer: '/viewer.html' };

function option(args, name, fallback) {
  const at = args.indexOf(name);
  return at >= 0 && args[at + 1] ? args[at + 1].split(',') : fallback;
}

async function main() {
  const args = process.argv.slice(2);
  const out = args[0] && !args[0].startsWith('--') ? resolve(args[0]) : null;
  if (!out) {
    console.error('usage: node scripts/screenshots.mjs OUT_DIR [--lang en,de,ja] [--theme light,dark] [--only NAME,…]');
    process.exit(2);
  }
  const missing = webkitMissing();
  if (missing) {
    console.error(`screenshots: ${missing} (scripts/install-deps installs it)`);
    process.exit(1);
  }
  const languages = option(args, '--lang', ['en', 'de', 'ja']);
  const themes = option(args, '--theme', ['light', 'dark']);
  const only = option(args, '--only', null);
  mkdirSync(out, { recursive: true });
  const picture = join(out, '.picture.png');
  writeFileSync(picture, samplePicture(PICTURE.width, PICTURE.height));
  const files = {
    [`clipimage://localhost/${PICTURE.id}`]: picture,
    'appicon://localhost/chromium': `${ICONS}/chromium.png`,
    'appicon://localhost/xterm': `${ICONS}/xterm.png`,
  };
  const server = await serveAssets();
  const view = WebKitView.start();
  try {
    for (const language of languages) {
      const scripts = {};
      for (const page of Object.keys(PAGES)) scripts[page] = await nativeMockScript(fixture(page, language));
      for (const theme of themes) {
        for (const shot of SHOTS.filter((s) => !only || only.includes(s.name))) {
          const [width, height] = shot.size;
          await view.open(`${server.origin}${PAGES[shot.page]}${shot.hash ?? ''}`, {
            script: scripts[shot.page], dark: theme === 'dark', width, height, backdrop: theme === 'dark' ? '#3b4252' : '#c9d3dd', files,
          });
          await view.eval(idle);
          if (shot.keys) await view.keys(...shot.keys);
          if (shot.eval) await view.eval(shot.eval);
          await view.eval(idle);
          if (shot.fit) {
            const fitted = await view.eval(`return Math.ceil(document.querySelector(${JSON.stringify(shot.fit)})?.scrollHeight ?? ${height});`);
            await view.size(width, fitted);
          }
          const file = join(out, `${language}-${theme}-${shot.name}.png`);
          await view.shot(file);
          console.log(file);
        }
      }
    }
  } finally {
    await view.close();
    await server.close();
  }
}

await main();
