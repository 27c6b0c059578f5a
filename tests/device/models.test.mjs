// Every device profile of velantor-devsim against the page's own model
// definitions: the page shakes hands over TCP, switches to the model the
// device reports, reads the model's load list and must find every group, the
// value of every information entry and of every parameter field, and the
// device's own values must pass the model's checks.
//
// Run: node --test tests/device/models.test.mjs
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { repo, requires } from '../lib/env.mjs';
import { Devsim } from '../lib/devsim.mjs';
import { Harness } from '../lib/harness.mjs';
import { bundlePage } from '../lib/page.mjs';

const skip = requires('harness', 'devsim', 'page');
const PROFILES = path.join(repo, 'tools', 'devsim', 'profiles');
const profiles = fs
  .readdirSync(PROFILES)
  .filter((f) => f.endsWith('.json'))
  .sort()
  .map((f) => ({ file: f, profile: JSON.parse(fs.readFileSync(path.join(PROFILES, f), 'utf8')) }));

// Fields that show a value the device holds (buttons, tables and widgets
// that build their own records are left out).
const VALUE_FIELDS = ['input', 'switch', 'button-select', 'select', 'time', 'date-picker', 'timezone', 'alarm-mode-select', 'alarm-clock'];

const at = (record, valueKey) => valueKey.split('.').reduce((cur, step) => (cur && typeof cur === 'object' ? cur[step] : undefined), record);

describe('device models against their simulated devices', { skip }, () => {
  let link;
  let harness;
  let groupOf;

  before(async () => {
    link = await bundlePage('src/device/nodeEntry.ts');
    link.setActivePinia(link.createPinia());
    await link.startDeviceLink();
    harness = await Harness.start();
    link.setShell(harness.shell());
    await link.tcpDevice.getTcpClient().syncBackendStatus();
    link.request.setInstance('socket');
    link.request.setFeatureRegistry(link.feature);
    const { MODELS } = await import(pathToFileURL(path.join(repo, 'page', 'scripts', 'models', 'models.mjs')).href);
    groupOf = Object.fromEntries([...MODELS.map((m) => [m.code, m.group]), ['KY7M2227', 'driver']]);
  });

  after(async () => {
    await link?.tcpDevice.close().catch(() => {});
    await harness?.stop();
  });

  test('the profiles cover every group of models and every load pattern', () => {
    const codes = profiles.map(({ profile }) => profile.shake.e);
    assert.deepEqual([...new Set(codes.map((c) => groupOf[c]))].sort(), ['debug', 'driver', 'mileage', 'others', 'report', 'video', 'work']);
    // Load patterns as group lists: one profile at least per distinct list.
    const patterns = new Set();
    for (const code of codes) patterns.add(JSON.stringify(definitionOf(code).commands.load.commands.map((c) => c.command)));
    assert.equal(patterns.size, 8);
  });

  const definitions = new Map();
  function definitionOf(code) {
    if (!definitions.has(code)) {
      const file = path.join(repo, 'page', 'src', 'protocols', `${code}.json`);
      definitions.set(code, JSON.parse(fs.readFileSync(file, 'utf8')));
    }
    return definitions.get(code);
  }

  for (const { file, profile } of profiles) {
    test(`${file}: shake hands, switch, read the load list and find every value`, async () => {
      const { request, command, protocol, useDeviceStore, useDeviceDataStore, feature } = link;
      const devsim = await Devsim.start(['--tcp', '0', '--profile', path.join(PROFILES, file)]);
      try {
        await request.open({ host: '127.0.0.1', port: devsim.port });
        const shake = (await request.exchange({ id: 'shake', timeout: 5000 })).success.shake;
        assert.equal(shake.e, profile.shake.e);
        useDeviceStore().setDevInfo(shake);
        // A device that wants its password gets it in every frame.
        useDeviceStore().setPassword(shake.f === '1' ? profile.password : '');
        assert.ok(protocol.getAvailable().includes(shake.e.toLowerCase()), `${shake.e} is supported`);
        await request.setVersion(shake.e);
        const def = protocol.data;
        assert.equal(def.version, shake.e);
        assert.equal(feature._version, shake.e.toLowerCase());

        // The load list, with the custom commands when the device offers them.
        const load = [...def.commands.load.commands, ...(shake.g === 'ON' ? [{ command: 'tcmd', type: 'command' }] : [])];
        const wanted = load.map((c) => c.command);
        const frames = wanted.map((g) => command.getRequest({ getinfo: { a: g } })).join('');
        const done = await request.exchange({
          id: 'getinfo',
          frame: frames,
          timeout: 8000,
          interval: 50,
          fn: (text) => {
            const info = command.parseInfo({ data: text });
            return wanted.every((g) => g in info) ? { code: 0, message: 'ok', data: info } : { code: 4, message: 'waiting' };
          },
        });
        const groups = done.data;
        const param = {};
        const info = {};
        for (const { command: g, type } of load) {
          const { getinfo, ...items } = groups[g];
          if (type === 'param') Object.assign(param, items);
          if (type === 'param' || type === 'info') Object.assign(info, items);
        }

        for (const card of def.info.items) {
          for (const entry of card.items) {
            if (entry.type === 'avatar') continue;
            const v = at(info, entry.valueKey);
            assert.ok(typeof v === 'string' && v !== '', `${shake.e}: information entry ${entry.id} (${entry.valueKey}) has no value`);
          }
        }
        const saved = Object.keys(def.commands.save.valueKeys);
        for (const layout of ['param', 'ai', 'video']) {
          for (const c of def[layout]?.items ?? []) {
            for (const f of c.items) {
              if (!VALUE_FIELDS.includes(f.type) || !f.valueKey || !saved.includes(f.valueKey.split('.')[0])) continue;
              assert.notEqual(at(param, f.valueKey), undefined, `${shake.e}: field ${f.id} (${f.valueKey}) has no value`);
            }
          }
        }
        if (wanted.includes('diykv')) assert.deepEqual(groups.diykv.Tank, { level: '40', temp: '21' });

        // What the device holds passes the model's own checks.
        const data = useDeviceDataStore();
        data.updateParam(param, { isClear: true });
        assert.equal(await feature.validateAll(), false, JSON.stringify(data.validateResult));
      } finally {
        await link.tcpDevice.close().catch(() => {});
        await devsim.stop();
      }
    });
  }
});
