// What a test does to the application's windows from outside the page: ask
// one to close as the window manager does, and find the web process that
// draws one, so that a test can stop it (SIGSTOP) and let it go on.
//
//   import { closeLikeWindowManager, webProcesses, standingStill } from '../lib/windows.mjs';
//
//   closeLikeWindowManager(app, 'Velantor');         // WM_DELETE_WINDOW to the main window
//   const before = webProcesses(app);               // the web processes of the application
//   ...open a window...
//   const [pid] = webProcesses(app).filter((p) => !before.includes(p));
//   await standingStill(pid, async () => { ... });  // the page stands still meanwhile
//   childProcesses(appPid)                          // every process it started: [{pid, name}]
//
// closeLikeWindowManager needs python3 and the X display of $DISPLAY (Xvfb);
// it finds the window by the application's process and the window's title.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'wmclose.py');

function appPid(app) {
  const pids = app.pids();
  if (pids.length !== 1) throw new Error(`expected one running application, found ${pids.length}`);
  return pids[0];
}

/**
 * Sends the window titled `title` the close request a window manager sends
 * (its close button, Alt+F4): WM_PROTOCOLS with WM_DELETE_WINDOW.
 */
export function closeLikeWindowManager(app, title) {
  const r = spawnSync('python3', [script, String(appPid(app)), title], { encoding: 'utf8', timeout: 10_000 });
  if (r.status !== 0) throw new Error(`closing "${title}" as the window manager failed: ${r.stderr || r.error?.message || r.status}`);
  return r.stdout.trim();
}

/** The live processes whose parent is `parent`: [{pid, name}] (name as /proc gives it, at most 15 characters). */
export function childProcesses(parent) {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(ppid) === parent && state !== 'Z') out.push({ pid: Number(name), name: comm });
    } catch {
      /* gone meanwhile */
    }
  }
  return out;
}

/** PIDs of the application's web processes (one per window). */
export function webProcesses(app) {
  return childProcesses(appPid(app))
    .filter((p) => p.name.startsWith('WebKitWebProces'))
    .map((p) => p.pid);
}

/** Runs `fn` while process `pid` is stopped (SIGSTOP); it goes on (SIGCONT) afterwards, also when `fn` fails. */
export async function standingStill(pid, fn) {
  process.kill(pid, 'SIGSTOP');
  try {
    return await fn();
  } finally {
    process.kill(pid, 'SIGCONT');
  }
}
