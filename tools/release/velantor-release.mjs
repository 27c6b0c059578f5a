#!/usr/bin/env node
// Release helper for the self-update (no dependencies beyond node):
//
//   velantor-release.mjs pubkey <minisign.pub>
//       prints the value of the build setting VELANTOR_UPDATER_PUBKEY for a
//       minisign public key file
//   velantor-release.mjs manifest --version 1.2.0 --url https://…/velantor-1.2.0-linux-x86_64.tar.gz
//                                 --signature velantor-1.2.0-linux-x86_64.tar.gz.minisig
//                                 [--notes notes.html] [--date 2026-05-01T10:00:00Z]
//                                 [--target linux-x86_64] [--merge current-manifest.json]
//       prints the release manifest; --merge keeps the other targets of an
//       existing manifest of the same version. The signature's trusted comment
//       must be "velantor <version> <target>": the updater installs only what
//       the signature itself vouches for (the manifest is not signed)
//   velantor-release.mjs comment --version 1.2.0 [--target linux-x86_64]
//       prints that trusted comment, for `minisign -S -t`
//
// Signing itself is minisign's (see README.md, "Publishing a release").
import fs from 'node:fs';

function fail(message) {
  process.stderr.write(`velantor-release: ${message}\n`);
  process.exit(2);
}

function options(args) {
  const out = {};
  for (let i = 0; i < args.length; i += 2) {
    if (!args[i].startsWith('--') || i + 1 >= args.length) fail(`unexpected argument ${args[i]}`);
    out[args[i].slice(2)] = args[i + 1];
  }
  return out;
}

function pubkey(file) {
  if (!file) fail('pubkey needs the public key file');
  const lines = fs.readFileSync(file, 'utf8').split('\n').map((l) => l.replace(/\r$/, '')).filter(Boolean);
  const keyLine = lines.length === 1 ? lines[0] : lines[1];
  if (lines.length > 2 || (lines.length === 2 && !lines[0].startsWith('untrusted comment:'))) fail(`${file} is not a minisign public key`);
  const record = Buffer.from(keyLine ?? '', 'base64');
  if (record.length !== 42 || record.toString('latin1', 0, 2) !== 'Ed') fail(`${file} is not a minisign public key`);
  // The form the build expects: the comment names the key id, 56 characters a line.
  const id = Buffer.from(record.subarray(2, 10)).reverse().toString('hex').toUpperCase();
  const text = `untrusted comment: minisign public key: ${id}\n${record.toString('base64')}\n`;
  process.stdout.write(Buffer.from(text).toString('base64').replace(/=+$/, '') + '\n');
}

function releaseComment(o) {
  if (!o.version) fail('comment needs --version');
  if (!/^v?\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$/.test(o.version)) fail(`${o.version} is not a semantic version`);
  const target = o.target ?? 'linux-x86_64';
  if (!/^[0-9A-Za-z_.-]+$/.test(target)) fail(`${target} is not a target name`);
  return `velantor ${o.version} ${target}`;
}

function manifest(o) {
  for (const k of ['version', 'url', 'signature']) if (!o[k]) fail(`manifest needs --${k}`);
  if (!/^v?\d+\.\d+\.\d+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$/.test(o.version)) fail(`${o.version} is not a semantic version`);
  if (!o.url.startsWith('https://')) fail('the package address must use https');
  const signature = fs.readFileSync(o.signature, 'utf8');
  if (!signature.startsWith('untrusted comment:') || !signature.includes('\ntrusted comment:')) fail(`${o.signature} is not a minisign signature`);
  const target = o.target ?? 'linux-x86_64';
  const expected = releaseComment({ version: o.version, target });
  const trusted = signature.split('\n').map((l) => l.replace(/\r$/, '')).find((l) => l.startsWith('trusted comment: '));
  if (trusted?.slice('trusted comment: '.length) !== expected)
    fail(`${o.signature} vouches for "${trusted?.slice('trusted comment: '.length) ?? ''}", not for "${expected}": sign with minisign -t "${expected}"`);
  let out = { version: o.version, date: o.date ?? new Date().toISOString(), notes: '', platforms: {} };
  if (o.merge) {
    const old = JSON.parse(fs.readFileSync(o.merge, 'utf8'));
    if (old.version === o.version) out = { ...out, ...old, platforms: { ...(old.platforms ?? {}) } };
  }
  if (o.notes) out.notes = fs.readFileSync(o.notes, 'utf8');
  out.platforms[target] = { url: o.url, signature };
  process.stdout.write(JSON.stringify(out, null, 2) + '\n');
}

const [command, ...rest] = process.argv.slice(2);
if (command === 'pubkey') pubkey(rest[0]);
else if (command === 'manifest') manifest(options(rest));
else if (command === 'comment') process.stdout.write(releaseComment(options(rest)) + '\n');
else fail('usage: velantor-release.mjs pubkey <minisign.pub> | comment --version V [--target T] | manifest --version V --url U --signature S [--notes F] [--date D] [--target T] [--merge M]');
