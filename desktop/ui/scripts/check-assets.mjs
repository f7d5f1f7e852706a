#!/usr/bin/env node
// Fails the build when dist/ is not exactly the asset set of the pages.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { checkAssets } from './asset-set.mjs';

const dist = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const problems = checkAssets(dist);
if (problems.length) {
  for (const problem of problems) console.error(`check-assets: ${problem}`);
  process.exit(1);
}
