// Keeps 200 calls of every kind under way at once against the headless host for a while (30 s
// by default), the fake agent behind it, and checks that every call is answered, that every
// credential change started the task again, and that the host ends cleanly. Run on the
// sanitizer builds, where a memory error, undefined behaviour or a data race ends the host.
//
//   node tests/load/headless_load.mjs [--seconds N] [--calls N]     (BRENVIK_BIN: which build)

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { BIN, makeFakeSystem, startHeadlessHost } from '../e2e/headless.mjs';

const { values } = parseArgs({
  options: { seconds: { type: 'string', default: '30' }, calls: { type: 'string', default: '200' } },
});
const SECONDS = Number(values.seconds);
const OVERLAPPING = Number(values.calls);
// However loaded the machine, an answer that takes longer than this is taken as lost.
const ANSWER_LIMIT_MS = 120000;

const KEY = '0123456789abcdef0123456789abcdef';
const BUSY = 'Другая операция уже выполняется.';

const system = makeFakeSystem({ state: { paired: true, running: true } });
const pairingFile = join(system.downloads, 'brenvik-pairing.json');
writeFileSync(pairingFile, '{"code":"one-time"}');
let dialogs = 0;
const host = await startHeadlessHost(system, {
  // Every other dialog is cancelled, so both ways out of pairing are taken.
  onDialog: () => (++dialogs % 2 ? [pairingFile] : null),
});

// Each kind of call, what it sends and what a sound answer looks like.
const KINDS = [
  ['get_state', [], (a) => typeof a.result?.serviceRunning === 'boolean' && Array.isArray(a.result.logs)],
  ['connect_market', ['FunPay', KEY], (a) => a.result?.ok === true || a.result?.error === BUSY],
  ['connect_market', ['Playerok', 'token=abc; other=1'], (a) => a.result?.ok === true || a.result?.error === BUSY],
  ['connect_market', ['G2G'], (a) => a.result?.ok === true || a.result?.error === BUSY],
  ['disconnect_market', ['Playerok'], (a) => a.result?.ok === true || a.result?.error === BUSY],
  ['choose_pairing', [], (a) => a.result?.ok === true || a.result?.cancelled === true],
  ['toggle_service', [true], (a) => a.result?.ok === true],
  ['toggle_service', [false], (a) => a.result?.ok === true],
  ['open_site', [], (a) => a.result === true],
  ['minimize_window', [], (a) => a.result === true],
  ['toggle_maximize', [], (a) => a.result === true],
  ['close_window', [], (a) => a.result === true],
  ['format_disk', [], (a) => typeof a.error === 'string'],
  ['connect_market', [42], (a) => typeof a.error === 'string'],
  ['_agent_command', [['status']], (a) => typeof a.error === 'string'],
];

const counts = new Map();
let next = 0;
const started = Date.now();
const end = started + SECONDS * 1000;

async function keepOneCallUnderWay() {
  while (Date.now() < end) {
    const [method, params, sound] = KINDS[next++ % KINDS.length];
    let timer;
    const lost = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${method} got no answer in ${ANSWER_LIMIT_MS} ms`)), ANSWER_LIMIT_MS);
    });
    const answer = await Promise.race([host.receive({ id: next, method, params }), lost]);
    clearTimeout(timer);
    assert.ok(sound(answer), `${method}(${JSON.stringify(params)}) answered ${JSON.stringify(answer).slice(0, 300)}`);
    counts.set(method, (counts.get(method) ?? 0) + 1);
  }
}

const peakMemory = () => {
  const status = readFileSync(`/proc/${host.pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)?.[1] ?? 0);
};

let exitCode;
try {
  await Promise.all(Array.from({ length: OVERLAPPING }, keepOneCallUnderWay));
  const peakKiB = peakMemory();
  const stopping = Date.now();
  let hung;
  exitCode = await Promise.race([host.stop(), new Promise((resolve) => { hung = setTimeout(() => resolve('hung'), ANSWER_LIMIT_MS); })]);
  clearTimeout(hung);
  assert.equal(exitCode, 0, 'the host must end cleanly once its input closes');

  // Each credential change runs the agent between ending and starting the task; changes never
  // overlap, so a start must follow each change's agent run before the next change's.
  const journal = system.journal();
  const isChange = (line) => line.tool === 'agent' && ['credentials', 'remove'].includes(line.args[1]);
  const isStart = (line) => line.tool === 'schtasks' && line.args[0] === '/Run';
  let changes = 0;
  let awaitingStart = false;
  for (const line of journal) {
    if (isChange(line)) {
      assert.ok(!awaitingStart, 'a credential change began before the previous one started the task again');
      awaitingStart = true;
      changes += 1;
    } else if (isStart(line)) {
      awaitingStart = false;
    }
  }
  assert.ok(!awaitingStart, 'the last credential change did not start the task again');
  assert.ok(changes > 0, 'no credential change ran');

  const total = [...counts.values()].reduce((sum, count) => sum + count, 0);
  console.log(`${BIN}: ${total} calls answered in ${((stopping - started) / 1000).toFixed(1)} s with ${OVERLAPPING} under way at once`);
  console.log(`  by method: ${[...counts].map(([method, count]) => `${method} ${count}`).join(', ')}`);
  console.log(`  ${changes} credential changes, each followed by a start of the task; ${dialogs} dialogs; ${journal.length} fake runs`);
  console.log(`  host ended ${Date.now() - stopping} ms after its input closed; peak memory ${(peakKiB / 1024).toFixed(1)} MiB`);
} finally {
  if (exitCode === undefined) await host.stop().catch(() => {});
  system.remove();
}
