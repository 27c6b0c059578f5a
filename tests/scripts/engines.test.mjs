// The npm lockfiles hold only packages that run on the oldest Node.js set-up
// accepts (NODE_MIN in scripts/node-version.sh, Debian 13's own nodejs):
// npm installs any other one with an EBADENGINE warning, and it may use what
// that Node.js lacks. The check is npm's own: semver's satisfies() with
// prereleases included, over every package's engines.node, also those npm
// would not install on this machine (another platform's optional ones).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { e2eDir, pageDir, repo, requires } from '../lib/env.mjs';

// semver is a dev dependency of the end-to-end tests: npm carries its own
// copy, but where npm lives differs from one installation to another.
const skip = requires('e2e');
const semver = () => createRequire(path.join(e2eDir, 'package.json'))('semver');

/** NODE_MIN as set-up reads it. */
function nodeMin() {
  const r = spawnSync('bash', ['-c', 'source scripts/node-version.sh && printf %s "$NODE_MIN"'], {
    cwd: repo,
    encoding: 'utf8',
  });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

/**
 * The packages of lockfile `lock` (version 2 or 3) whose engines.node does not
 * admit Node.js `node`, as "name@version needs node RANGE"; and how many
 * packages state an engines.node at all.
 */
function misfits(lock, node) {
  assert.ok(lock.lockfileVersion >= 2 && lock.packages, `lockfile version ${lock.lockfileVersion} lists no packages`);
  const out = [];
  let stated = 0;
  for (const [where, pkg] of Object.entries(lock.packages)) {
    const range = pkg.engines?.node;
    if (range === undefined) continue;
    stated++;
    if (semver().satisfies(node, range, { includePrerelease: true })) continue;
    // An alias keeps its real name in "name"; the root is "".
    const name = pkg.name ?? (where === '' ? lock.name : where.slice(where.lastIndexOf('node_modules/') + 'node_modules/'.length));
    out.push(`${name}@${pkg.version} needs node ${range}`);
  }
  return { out, stated };
}

test('every package of the page and of the end-to-end tests runs on NODE_MIN', { skip }, () => {
  const min = nodeMin();
  assert.ok(semver().valid(min), `NODE_MIN "${min}" is not a version`);
  const found = {};
  for (const dir of [pageDir, e2eDir]) {
    const file = path.relative(repo, path.join(dir, 'package-lock.json'));
    const { out, stated } = misfits(JSON.parse(fs.readFileSync(path.join(repo, file), 'utf8')), min);
    assert.ok(stated > 0, `${file}: no package states engines.node`);
    found[file] = out;
  }
  assert.deepEqual(found, { 'page/package-lock.json': [], 'tests/e2e/package-lock.json': [] }, `packages that do not support Node.js ${min}`);
});

test('the check finds the ranges npm warns about, and only those', { skip }, () => {
  const lock = {
    name: 'fixture',
    lockfileVersion: 3,
    packages: {
      '': { name: 'fixture', engines: { node: '>=20.19' } },
      'node_modules/plain': { version: '1.0.0' },
      'node_modules/npm-only': { version: '1.0.0', engines: { npm: '>=99' } },
      'node_modules/floor': { version: '1.0.0', engines: { node: '^20.19.0 || >=22.12.0' } },
      'node_modules/older': { version: '1.0.0', engines: { node: '^20.17.0 || >=22.9.0' } },
      'node_modules/next-major': { version: '15.0.0', engines: { node: '>=22' } },
      'node_modules/a/node_modules/nested': { version: '10.0.1', engines: { node: '^22.22.2 || ^24.15.0 || >=26.0.0' } },
      'node_modules/patch-floor': { version: '9.0.0', engines: { node: '>=18.20.8 <19 || >=20.20.2 <21 || >=22' } },
      'node_modules/alias': { name: 'real', version: '2.0.0', engines: { node: '>=24' } },
      'node_modules/garbled': { version: '1.0.0', engines: { node: 'twenty' } },
    },
  };
  assert.deepEqual(misfits(lock, '20.19.0'), {
    stated: 8,
    out: [
      'next-major@15.0.0 needs node >=22',
      'nested@10.0.1 needs node ^22.22.2 || ^24.15.0 || >=26.0.0',
      'patch-floor@9.0.0 needs node >=18.20.8 <19 || >=20.20.2 <21 || >=22',
      'real@2.0.0 needs node >=24',
      'garbled@1.0.0 needs node twenty',
    ],
  });
  assert.deepEqual(misfits(lock, '22.12.0').out, [
    'nested@10.0.1 needs node ^22.22.2 || ^24.15.0 || >=26.0.0',
    'real@2.0.0 needs node >=24',
    'garbled@1.0.0 needs node twenty',
  ]);
});
