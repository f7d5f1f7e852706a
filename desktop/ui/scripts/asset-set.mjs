// The asset set of the pages: which files the build must produce and how they are served.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

export const PAGES = ['/index.html', '/settings.html', '/guard.html', '/viewer.html'];
export const MODULES = ['keys', 'main', 'settings', 'guard', 'viewer', 'options', 'paste', 'common'];
export const STYLED_MODULES = ['keys', 'main', 'settings', 'guard', 'viewer', 'common'];

/** The policy every page is served with. */
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; " +
  "img-src 'self' data: appicon: http://appicon.localhost clipimage: http://clipimage.localhost";

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

export function contentType(path) {
  const dot = path.lastIndexOf('.');
  const type = dot < 0 ? undefined : CONTENT_TYPES[path.slice(dot)];
  if (!type) throw new Error(`no content type for ${path}`);
  return type;
}

/** Every file under dist as {path: "/assets/x.js", file, content_type}, sorted by path. */
export function listAssets(dist) {
  const found = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const file = join(dir, name);
      if (statSync(file).isDirectory()) walk(file);
      else {
        const path = `/${relative(dist, file).split(sep).join('/')}`;
        found.push({ path, file, content_type: contentType(path) });
      }
    }
  };
  walk(dist);
  return found.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}

/** Problems of a built asset set: missing or extra files, inline scripts. */
export function checkAssets(dist) {
  const assets = listAssets(dist);
  const paths = assets.map((a) => a.path);
  const problems = [];
  for (const page of PAGES) if (!paths.includes(page)) problems.push(`missing ${page}`);
  const expected = [
    ...MODULES.map((m) => new RegExp(`^/assets/${m}-[\\w-]+\\.js$`)),
    ...STYLED_MODULES.map((m) => new RegExp(`^/assets/${m}-[\\w-]+\\.css$`)),
  ];
  for (const pattern of expected) {
    const hits = paths.filter((p) => pattern.test(p)).length;
    if (hits !== 1) problems.push(`${hits} files match ${pattern}`);
  }
  if (assets.length !== PAGES.length + expected.length) {
    problems.push(`expected ${PAGES.length + expected.length} files, found ${assets.length}: ${paths.join(' ')}`);
  }
  for (const page of PAGES.filter((p) => paths.includes(p))) {
    const html = readFileSync(join(dist, page.slice(1)), 'utf8');
    for (const tag of html.match(/<script\b[^>]*>/g) ?? []) {
      if (!/\stype="module"/.test(tag) || !/\ssrc="/.test(tag)) problems.push(`${page}: inline or classic script ${tag}`);
    }
    if (/\son[a-z]+=/i.test(html)) problems.push(`${page}: inline event handler`);
  }
  return problems;
}
