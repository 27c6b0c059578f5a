// Set-up's choice of Node.js: the system's own nodejs package is installed
// when it is recent enough (Debian 13), not when it is older (Debian 12),
// judged from `apt-cache policy` and Debian version strings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repo } from '../lib/env.mjs';

/** Runs `script` with scripts/node-version.sh sourced; gives {status, out}. */
function sh(script, args = [], input = '') {
  const r = spawnSync('bash', ['-c', `set -euo pipefail; source scripts/node-version.sh; ${script}`, 'sh', ...args], {
    cwd: repo,
    input,
    encoding: 'utf8',
  });
  assert.equal(r.stderr, '', r.stderr);
  return { status: r.status, out: r.stdout.replace(/\n$/, '') };
}

// `apt-cache policy nodejs` as each release answers it.
const POLICY = {
  bookworm: `nodejs:
  Installed: (none)
  Candidate: 18.20.4+dfsg-1~deb12u3
  Version table:
     18.20.4+dfsg-1~deb12u3 500
        500 http://deb.debian.org/debian-security bookworm-security/main amd64 Packages
     18.20.4+dfsg-1~deb12u2 500
        500 http://deb.debian.org/debian bookworm/main amd64 Packages
`,
  trixie: `nodejs:
  Installed: (none)
  Candidate: 20.19.2+dfsg-1
  Version table:
     20.19.2+dfsg-1 500
        500 http://deb.debian.org/debian trixie/main amd64 Packages
`,
  // An older one installed, the release's newer one to come.
  upgrade: `nodejs:
  Installed: 18.19.0+dfsg-6
  Candidate: 1:20.19.5+dfsg-1~deb13u1
  Version table:
`,
  noCandidate: `nodejs:
  Installed: (none)
  Candidate: (none)
  Version table:
`,
  // Package lists not read yet.
  unknown: '',
};

test('the candidate nodejs of each release, and whether set-up installs it', () => {
  const cases = [
    ['bookworm', '18.20.4+dfsg-1~deb12u3', false],
    ['trixie', '20.19.2+dfsg-1', true],
    ['upgrade', '1:20.19.5+dfsg-1~deb13u1', true],
    ['noCandidate', '', false],
    ['unknown', '', false],
  ];
  for (const [release, candidate, installs] of cases) {
    const got = sh('offer="$(apt_candidate)"; echo "$offer"; version_at_least "$offer" "$NODE_MIN" && echo yes || echo no', [], POLICY[release]);
    assert.equal(got.status, 0, release);
    assert.deepEqual(got.out.split('\n'), [candidate, installs ? 'yes' : 'no'], release);
  }
});

test('versions are compared by their upstream part, number by number', () => {
  const cases = [
    ['20.19.0', '20.19.0', true],
    ['20.19.2+dfsg-1', '20.19.0', true],
    ['1:20.19.1-1', '20.19.0', true],
    ['20.20.2-1nodesource1+repack1', '20.19.0', true],
    ['22.12.0~dfsg-1', '20.19.0', true],
    ['v20.19.0', '20.19.0', true],
    ['100.0.0', '20.19.0', true],
    ['20.18.9', '20.19.0', false],
    ['20.9.0', '20.19.0', false], // not compared as text
    ['18.19.0+dfsg-6~deb12u2', '20.19.0', false],
    ['2:18.0.0', '20.19.0', false], // the epoch is not the version
    ['', '20.19.0', false],
    ['(none)', '20.19.0', false],
  ];
  for (const [have, need, expected] of cases) {
    assert.equal(sh('version_at_least "$1" "$2"', [have, need]).status === 0, expected, `${have} >= ${need}`);
  }
  assert.equal(sh('echo "$NODE_MIN"').out, '20.19.0');
});

test('the release is named from os-release, or as "this system" without one', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-os-release-'));
  try {
    const file = path.join(dir, 'os-release');
    fs.writeFileSync(file, 'PRETTY_NAME="Debian GNU/Linux 13 (trixie)"\nNAME="Debian GNU/Linux"\nVERSION_ID="13"\n');
    assert.equal(sh('release_name "$1"', [file]).out, 'Debian GNU/Linux 13 (trixie)');
    assert.equal(sh('release_name "$1"', [path.join(dir, 'missing')]).out, 'this system');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

/**
 * Runs set-up's installation step (--no-build) from a copy of scripts/ on a
 * system made of stand-ins: `apt-cache` answers `policy` with `policy`,
 * `dpkg-query` finds every package but nodejs and npm, `apt-get` records
 * what it is asked and, installing nodejs, puts a Node.js `installs` on PATH;
 * `node` (version `node`, or none) is there from the start. Gives the exit
 * status, the output and the apt-get calls.
 */
function setupOn({ policy, node = null, installs = '20.19.2' }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velantor-setup-'));
  try {
    const root = path.join(dir, 'repo');
    const bin = path.join(dir, 'bin');
    const installed = path.join(dir, 'installed');
    const tools = path.join(dir, 'tools');
    for (const d of [path.join(root, 'scripts'), bin, installed, tools]) fs.mkdirSync(d, { recursive: true });
    for (const f of fs.readdirSync(path.join(repo, 'scripts'))) fs.copyFileSync(path.join(repo, 'scripts', f), path.join(root, 'scripts', f));
    // Only these programs of the machine: no node, npm or apt of its own.
    for (const t of ['bash', 'sh', 'sed', 'awk', 'sort', 'head', 'grep', 'dirname', 'nproc', 'cat', 'cmp', 'cp', 'chmod', 'tr']) {
      const real = spawnSync('bash', ['-c', `command -v ${t}`], { encoding: 'utf8' }).stdout.trim();
      if (real) fs.symlinkSync(real, path.join(tools, t));
    }
    const script = (file, text) => fs.writeFileSync(file, `#!/bin/bash\n${text}\n`, { mode: 0o755 });
    const nodeScript = (version) => `[ "$1" = -p ] && echo ${version} || echo v${version}`;
    fs.writeFileSync(path.join(dir, 'policy'), policy);
    script(path.join(bin, 'apt-cache'), `cat ${dir}/policy`);
    script(path.join(bin, 'dpkg-query'), 'case "$3" in nodejs|npm) exit 1;; *) printf "install ok installed";; esac');
    script(
      path.join(bin, 'apt-get'),
      `echo "$*" >> ${dir}/apt-get.log\ncase " $* " in *" install "*" nodejs "*) printf '%s\\n' '#!/bin/bash' '${nodeScript(installs)}' > ${installed}/node; printf '#!/bin/bash\\n' > ${installed}/npm; chmod +x ${installed}/node ${installed}/npm;; esac`,
    );
    script(path.join(bin, 'id'), 'echo 0');
    if (node) {
      script(path.join(bin, 'node'), nodeScript(node));
      script(path.join(bin, 'npm'), '');
    }
    const r = spawnSync('bash', [path.join(root, 'scripts', 'setup.sh'), '--no-build'], {
      encoding: 'utf8',
      env: { PATH: [installed, bin, tools].join(':'), HOME: dir },
    });
    const log = path.join(dir, 'apt-get.log');
    return { status: r.status, output: r.stdout + r.stderr, apt: fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n') : [] };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('set-up installs the release\'s own Node.js where it is recent enough, and stops with what to install where it is not', () => {
  // Debian 13 without Node.js: nodejs and npm installed with the other packages.
  let r = setupOn({ policy: POLICY.trixie });
  assert.equal(r.status, 0, r.output);
  assert.ok(r.apt.some((l) => /^install .* nodejs npm$/.test(l)), r.apt.join('\n'));
  // An older Node.js first on PATH: the release's is installed in its place.
  r = setupOn({ policy: POLICY.trixie, node: '18.19.0' });
  assert.equal(r.status, 0, r.output);
  assert.ok(r.apt.some((l) => /^install .* nodejs npm$/.test(l)), r.apt.join('\n'));
  // Debian 12: nothing installed, and the reason with what to do.
  r = setupOn({ policy: POLICY.bookworm });
  assert.equal(r.status, 1, r.output);
  assert.deepEqual(r.apt, []);
  assert.match(r.output, /^setup: Node.js and npm are not on PATH, and .* cannot give a recent enough one \(its own nodejs package is 18\.20\.4\+dfsg-1~deb12u3\): install Node.js 20\.19\.0 or newer/m);
  r = setupOn({ policy: POLICY.bookworm, node: '18.19.0' });
  assert.equal(r.status, 1, r.output);
  assert.match(r.output, /^setup: Node.js 18\.19\.0 \(.*\/node\) is too old, and .* cannot give a recent enough one/m);
  // Installed, yet the node on PATH is not it: said so.
  r = setupOn({ policy: POLICY.trixie, installs: '18.0.0' });
  assert.equal(r.status, 1, r.output);
  assert.match(r.output, /^setup: nodejs 20\.19\.2\+dfsg-1 was installed, but the node on PATH/m);
});
