import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { checkAssets, listAssets } from '../../scripts/asset-set.mjs';
import { embedAssets } from '../../scripts/embed-assets.mjs';

const dist = resolve(import.meta.dirname, '..', '..', 'dist');
const built = existsSync(join(dist, 'index.html'));

// Every folder a test makes goes when the tests end, also after a failure.
const made: string[] = [];
afterAll(() => made.forEach((dir) => rmSync(dir, { recursive: true, force: true })));
function tempFolder(prefix: string): string {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  made.push(dir);
  return dir;
}

function fakeDist(html: string): string {
  const dir = tempFolder('kelo-dist-');
  mkdirSync(join(dir, 'assets'));
  for (const page of ['index', 'settings', 'guard', 'viewer']) writeFileSync(join(dir, `${page}.html`), html);
  for (const module of ['keys', 'main', 'settings', 'guard', 'viewer', 'options', 'paste', 'common']) {
    writeFileSync(join(dir, 'assets', `${module}-a1.js`), 'export {};');
  }
  for (const sheet of ['keys', 'main', 'settings', 'guard', 'viewer', 'common']) {
    writeFileSync(join(dir, 'assets', `${sheet}-a1.css`), '');
  }
  return dir;
}

describe('asset set', () => {
  it('accepts module scripts and refuses inline ones', () => {
    const good = '<script type="module" crossorigin src="/assets/keys-a1.js"></script>';
    expect(checkAssets(fakeDist(good))).toEqual([]);
    expect(checkAssets(fakeDist('<script>alert(1)</script>'))).toHaveLength(4);
    expect(checkAssets(fakeDist('<body onload="x()">'))).toHaveLength(4);
    const extra = fakeDist(good);
    writeFileSync(join(extra, 'assets', 'stray-b2.js'), '');
    expect(checkAssets(extra).join('\n')).toMatch(/expected 18 files, found 19/);
  });

  it.runIf(built)('the build holds the four pages and the modules with their sheets', () => {
    expect(checkAssets(dist)).toEqual([]);
    expect(listAssets(dist)).toHaveLength(18);
  });

  // Compiles the generated table and decompresses every file with libbrotli, as the program will.
  const compiler = spawnSync('g++', ['--version']).status === 0 && existsSync('/usr/include/brotli/decode.h');
  it.runIf(built && compiler)('embeds each file as one brotli stream that decompresses to the file', () => {
    const out = join(tempFolder('kelo-embed-'), 'gen', 'assets.cpp');
    expect(embedAssets(dist, out)).toBe(18);
    const main = join(dirname(out), 'dump.cpp');
    writeFileSync(
      main,
      `#include "assets.hpp"
#include <brotli/decode.h>
#include <cstdio>
#include <string>
#include <vector>
int main() {
  using namespace kelo::desktop::assets;
  for (std::size_t i = 0; i < kAssetCount; ++i) {
    const Asset& a = kAssets[i];
    std::vector<unsigned char> out(4 << 20);
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(a.size, a.data, &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS) return 1;
    std::printf("%.*s %.*s %zu\\n", int(a.path.size()), a.path.data(), int(a.content_type.size()),
                a.content_type.data(), size);
    std::string name = "${dirname(out)}/out" + std::to_string(i);
    FILE* f = std::fopen(name.c_str(), "wb");
    std::fwrite(out.data(), 1, size, f);
    std::fclose(f);
  }
}
`,
    );
    const exe = join(dirname(out), 'dump');
    const object = join(dirname(out), 'assets.o');
    execFileSync('g++', ['-std=c++23', '-Wall', '-Wextra', '-Wpedantic', '-Werror', '-c', '-o', object, out]);
    execFileSync('g++', ['-std=c++23', '-o', exe, object, main, '-lbrotlidec']);
    const lines = execFileSync(exe, { encoding: 'utf8' }).trim().split('\n');
    const assets = listAssets(dist) as Array<{ path: string; file: string; content_type: string }>;
    expect(lines).toHaveLength(assets.length);
    assets.forEach((asset, i) => {
      const original = readFileSync(asset.file);
      expect(lines[i]).toBe(`${asset.path} ${asset.content_type} ${original.length}`);
      expect(readFileSync(join(dirname(out), `out${i}`)).equals(original)).toBe(true);
    });
  });
});
