// Every process a test starts is known by its PID and ended by it: the
// helpers of this folder track their children here, and whatever is still
// running when the test process ends (a failed test, a time limit, a signal)
// is killed on the way out.
//
//   const child = track(spawn(...));
//   await end(child.pid);                  // SIGTERM, then SIGKILL after a grace period
//   pidsRunning('/tmp/velantor-e2e-x/velantor')  // PIDs whose executable is that file
//   belongingTo({ dir, marker, roots })    // PIDs of a test folder (see there)
//   await endAll(pids)                     // end() for many at once
//   listeningPorts(pid)                    // TCP ports a process listens on
import fs from 'node:fs';
import path from 'node:path';

const live = new Set();

/** Remembers a child process (or a bare PID) until it ends. */
export function track(child) {
  if (typeof child === 'number') {
    live.add(child);
    return child;
  }
  if (child.pid !== undefined) {
    live.add(child.pid);
    child.once('exit', () => live.delete(child.pid));
  }
  return child;
}

export function untrack(pid) {
  live.delete(pid);
}

/** Whether a process with this PID exists (and is not a zombie). */
export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

/** PIDs of running processes whose executable is `exe`. */
export function pidsRunning(exe) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let target;
    try {
      target = fs.readlinkSync(`/proc/${name}/exe`);
    } catch {
      continue;
    }
    if ((target === exe || target === `${exe} (deleted)`) && alive(Number(name))) found.push(Number(name));
  }
  return found;
}

/** Ends a process by PID: SIGTERM, then SIGKILL if it is still there after `graceMs`. */
export async function end(pid, graceMs = 5000) {
  if (!pid || !alive(pid)) {
    live.delete(pid);
    return;
  }
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    /* already gone */
  }
  const until = Date.now() + graceMs;
  while (alive(pid) && Date.now() < until) await new Promise((r) => setTimeout(r, 25));
  if (alive(pid)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
    const hard = Date.now() + 5000;
    while (alive(pid) && Date.now() < hard) await new Promise((r) => setTimeout(r, 25));
  }
  live.delete(pid);
}

/** Ends many processes at once (SIGTERM to all, SIGKILL to what is left after `graceMs`); gives those still alive. */
export async function endAll(pids, graceMs = 5000) {
  await Promise.all([...new Set(pids)].map((pid) => end(pid, graceMs)));
  return pids.filter(alive);
}

function statOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { state: rest[0], ppid: Number(rest[1]) };
}

const inside = (dir, p) => p === dir || p.startsWith(dir + path.sep);

/**
 * The running processes that belong to a test folder `dir`: those whose
 * executable or working folder is inside it, those whose environment holds
 * the entry `marker` ("NAME=value", given to everything started for the
 * folder and inherited by whatever that starts, also once it has been
 * orphaned), and every descendant of `roots` (PIDs) and of those. Never this
 * process or one of its ancestors.
 */
export function belongingTo({ dir, marker, roots = [] }) {
  const children = new Map();
  const found = new Set();
  const mine = new Set();
  for (let pid = process.pid; pid > 1 && !mine.has(pid); ) {
    mine.add(pid);
    try {
      pid = statOf(pid).ppid;
    } catch {
      break;
    }
  }
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const pid = Number(name);
    let stat;
    try {
      stat = statOf(pid);
    } catch {
      continue; // gone meanwhile
    }
    if (stat.state === 'Z') continue;
    if (!children.has(stat.ppid)) children.set(stat.ppid, []);
    children.get(stat.ppid).push(pid);
    if (mine.has(pid)) continue;
    const link = (what) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/${what}`);
      } catch {
        return '';
      }
    };
    if (dir && (inside(dir, link('exe')) || inside(dir, link('cwd')))) {
      found.add(pid);
      continue;
    }
    if (marker) {
      try {
        if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(marker)) found.add(pid);
      } catch {
        /* another user's, or gone */
      }
    }
  }
  for (const queue = [...roots, ...found]; queue.length; ) {
    for (const child of children.get(queue.shift()) ?? []) {
      if (found.has(child) || mine.has(child)) continue;
      found.add(child);
      queue.push(child);
    }
  }
  for (const root of roots) if (!mine.has(root) && alive(root)) found.add(root);
  return [...found];
}

/** The TCP ports `pid` listens on (IPv4 and IPv6), from its open sockets. */
export function listeningPorts(pid) {
  const inodes = new Set();
  let fds = [];
  try {
    fds = fs.readdirSync(`/proc/${pid}/fd`);
  } catch {
    return [];
  }
  for (const fd of fds) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {
      /* closed meanwhile */
    }
  }
  const ports = new Set();
  for (const table of ['tcp', 'tcp6']) {
    let text = '';
    try {
      text = fs.readFileSync(`/proc/${pid}/net/${table}`, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      // local address, state 0A (listen), inode
      if (f.length > 9 && f[3] === '0A' && inodes.has(f[9])) ports.add(parseInt(f[1].split(':')[1], 16));
    }
  }
  return [...ports];
}

function killAll() {
  for (const pid of live) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
  live.clear();
}

process.once('exit', killAll);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(sig, () => {
    killAll();
    process.exit(128 + { SIGHUP: 1, SIGINT: 2, SIGTERM: 15 }[sig]);
  });
}

/** Resident memory of a process in bytes (0 once it has gone). */
export function rss(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
  } catch {
    return 0;
  }
}

/** The WebKit web processes `host` started, directly or through a helper. */
export function webPids(host) {
  const parent = new Map();
  const web = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const [, comm, rest] = /^\d+ \((.*)\) (.*)$/.exec(fs.readFileSync(`/proc/${name}/stat`, 'utf8').trimEnd());
      parent.set(Number(name), Number(rest.split(' ')[1]));
      if (comm.startsWith('WebKitWebProces')) web.push(Number(name));
    } catch {
      /* gone meanwhile */
    }
  }
  const under = (pid) => {
    for (let p = parent.get(pid), n = 0; p && n < 10; p = parent.get(p), n++) if (p === host) return true;
    return false;
  };
  return web.filter(under);
}

/** `root` and every process below it (children, grandchildren, …). */
export function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      /* gone meanwhile */
    }
  }
  const tree = [];
  for (const queue = [root]; queue.length; ) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

/**
 * Memory of `root`'s process tree in bytes, from each process's
 * smaps_rollup: `pss`, the proportional set size (its private pages plus its
 * share of the pages it shares, so libraries mapped by several of them count
 * once in all; the share shrinks when other programs on the machine map the
 * same libraries), and `uss`, the pages private to the tree's processes
 * alone, which other programs do not change.
 */
export function treeMemory(root) {
  let pss = 0;
  let uss = 0;
  for (const pid of processTree(root)) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0) * 1024;
      pss += kb('Pss');
      uss += kb('Private_Clean') + kb('Private_Dirty');
    } catch {
      /* gone meanwhile */
    }
  }
  return { pss, uss };
}
