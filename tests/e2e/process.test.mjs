// Start-up behaviour seen from outside: exit codes, the single running copy
// and the log level, without a WebDriver session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { makeAppDir, readLog, eventually, cleanup, appBinary } from './lib.mjs';

const skip = !existsSync(appBinary) && 'no build';

function exitOf(child) {
  return new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
}

test('without a display the application ends with 1 and writes no log', { skip }, async () => {
  const dir = makeAppDir();
  try {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const child = spawn(path.join(dir, 'velantor'), [], { env, cwd: dir, stdio: 'ignore' });
    assert.equal(await exitOf(child), 1);
    assert.equal(existsSync(path.join(dir, 'logs')), false);
  } finally {
    cleanup(dir);
  }
});

test('a second copy hands its command line to the first and ends with 0', { skip }, async () => {
  const dir = makeAppDir();
  const exe = path.join(dir, 'velantor');
  const first = spawn(exe, [], { cwd: dir, stdio: 'ignore' });
  try {
    await eventually(() => readLog(dir).includes('Application setup completed successfully'), 20000, 'first copy set up');
    const second = spawn(exe, ['--open', 'a "quoted" arg'], { cwd: dir, stdio: 'ignore' });
    assert.equal(await exitOf(second), 0);
    const expected = `Another instance detected. Args: ["${exe}", "--open", "a \\"quoted\\" arg"], CWD: ${dir}`;
    await eventually(() => readLog(dir).includes(expected), 10000, 'hand-over logged');
    await eventually(() => readLog(dir).includes('Window focused successfully'), 10000, 'window focused');
  } finally {
    first.kill('SIGKILL');
    await exitOf(first);
    cleanup(dir);
  }
});

test('logLevel 1 keeps only errors in the log file', { skip }, async () => {
  const dir = makeAppDir({ config: { logLevel: 1 } });
  const first = spawn(path.join(dir, 'velantor'), [], { cwd: dir, stdio: 'ignore' });
  try {
    await eventually(() => existsSync(path.join(dir, 'logs', 'device')), 20000, 'setup ran');
    await new Promise((r) => setTimeout(r, 1000));
    const log = readLog(dir);
    assert.ok(existsSync(path.join(dir, 'logs', 'velantor', 'Velantor.log')));
    for (const line of log.split('\n').filter(Boolean)) assert.match(line, /\]\[ERROR\]\[/);
  } finally {
    first.kill('SIGKILL');
    await exitOf(first);
    cleanup(dir);
  }
});
