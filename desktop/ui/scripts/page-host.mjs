// What the page tests, try-page and the benchmarks share: the built pages
// served the way the program serves them, Chromium's flags, and the mock
// native side as a script to install before a page loads.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { CONTENT_SECURITY_POLICY, listAssets } from './asset-set.mjs';

export const UI_ROOT = resolve(import.meta.dirname, '..');
export const CHROMIUM = process.env.KELO_CHROMIUM ?? '/usr/bin/chromium';
export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/** The asset set over HTTP on the loopback, each file with its type and the policy header. */
export async function serveAssets(dist = join(UI_ROOT, 'dist')) {
  const files = new Map(listAssets(dist).map((asset) => [asset.path, asset]));
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://localhost').pathname;
    const asset = files.get(path === '/' ? '/index.html' : path);
    if (!asset) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': asset.content_type,
      'Content-Security-Policy': CONTENT_SECURITY_POLICY,
      'Cache-Control': 'no-store',
    });
    response.end(readFileSync(asset.file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

/** An init script that installs the mock native side (tests/pages/native-mock.ts) with this fixture. */
export async function nativeMockScript(fixture) {
  const { build } = await import('esbuild');
  const out = await build({
    entryPoints: [join(UI_ROOT, 'tests/pages/native-mock.ts')],
    bundle: true, format: 'esm', platform: 'neutral', write: false, external: ['playwright-core'],
  });
  const module = await import(`data:text/javascript;base64,${Buffer.from(out.outputFiles[0].text).toString('base64')}`);
  return `(${module.nativeMock.toString()})(${JSON.stringify(fixture)});`;
}
