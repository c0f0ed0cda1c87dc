// Feeds the headless host the hostile inputs it must survive (deep and wide JSON in calls
// and statuses, an enormous method name, a NUL in a status, a FIFO and huge files as the
// log) and prints, per input, how long the host took, what it answered and its peak memory.
// Run: node bench/hostile_inputs.mjs [--host PATH] [--limit SECONDS] [--only 'NAME|...']
// It needs the linux preset built (the fake agent) and /usr/bin/time.

import { spawn, execFileSync } from 'node:child_process';
import { closeSync, existsSync, openSync, symlinkSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { BIN, makeFakeSystem } from '../tests/e2e/headless.mjs';

const options = { host: join(BIN, 'connector_headless'), limit: 60, only: null };
for (let i = 2; i < process.argv.length; i += 2) {
  const [name, value] = [process.argv[i].replace(/^--/, ''), process.argv[i + 1]];
  options[name] = name === 'limit' ? Number(value) : name === 'only' ? value.split('|') : value;
}

const GiB = 1 << 30;
const deep = (depth) => '['.repeat(depth) + ']'.repeat(depth);
const call = (id, method, params = []) => JSON.stringify({ id, method, params });
const getState = call(1, 'get_state');
const manyKeys = (count, prefix = '') => {
  const parts = [];
  for (let i = 0; i < count; i += 1) parts.push(`"k${i}":${i}`);
  return prefix + parts.join(',');
};
const statusRules = (stdout) => ({
  rules: [{ tool: 'agent', args: ['status'], stdout }],
});

// A big file is made once in the temporary folder and kept for later runs.
function bigFile(name, byte) {
  const path = join(tmpdir(), `brenvik-hostile-${name}`);
  if (!existsSync(path)) {
    const chunk = Buffer.alloc(1 << 24, byte);
    const fd = openSync(path, 'w');
    for (let written = 0; written < GiB; written += chunk.length) writeSync(fd, chunk);
    closeSync(fd);
  }
  return path;
}

const cases = [
  { name: 'call: 100,000 [ then 100,000 ]', input: [deep(100000)] },
  { name: 'call: params 70,000 deep', input: [`{"id":1,"method":"get_state","params":[${deep(70000)}]}`] },
  { name: 'call: params 100,000 deep', input: [`{"id":1,"method":"get_state","params":[${deep(100000)}]}`] },
  { name: 'call: id 70,000 deep', input: [`{"id":${deep(70000)},"method":"get_state","params":[]}`] },
  { name: 'call: 100,000 keys', input: [`{"id":1,"method":"minimize_window","params":[],${manyKeys(100000)}}`] },
  { name: 'call: 8 MiB method name', input: [call(1, 'x'.repeat(8 << 20))] },
  { name: 'status: {"x": 100,000-deep array}', scenario: statusRules(`{"x":${deep(100000)}}`), input: [getState] },
  { name: 'status: 1,000,000 keys', scenario: statusRules(`{"paired":true,${manyKeys(1000000)}}`), input: [getState] },
  { name: 'status: {"paired":true} NUL more', scenario: statusRules('{"paired":true}\u0000more'), input: [getState] },
  { name: 'log: a FIFO', log: (path) => execFileSync('mkfifo', [path]), input: [getState] },
  { name: 'log: 1 GiB, no line end', log: (path) => symlinkSync(bigFile('x.log', 0x78), path), input: [getState] },
  { name: 'log: 1 GiB of NULs', log: (path) => symlinkSync(bigFile('nul.log', 0), path), input: [getState] },
];

// What the host printed, summarised; a huge line is only measured.
function summarise(line, length) {
  if (!line) return `a line of ${(length / 2 ** 20).toFixed(0)} MiB`;
  const message = JSON.parse(line.toString('utf8'));
  if (message.event) return null;
  if (message.error !== undefined) {
    const text = String(message.error);
    return `error (${text.length} chars): ${text.slice(0, 70)}`;
  }
  const result = message.result;
  if (result && typeof result === 'object' && Array.isArray(result.logs)) {
    const longest = Math.max(0, ...result.logs.map((entry) => entry.length));
    return `state: ${Object.keys(result).length} keys, paired ${result.paired}, ${result.logs.length} log lines (longest ${longest} chars)`;
  }
  return `result ${JSON.stringify(result).slice(0, 70)}`;
}

async function run(entry) {
  const system = makeFakeSystem({ state: { paired: false }, scenario: entry.scenario ?? null });
  if (entry.log) entry.log(join(system.appDir, 'connector.log'));
  const started = process.hrtime.bigint();
  const child = spawn('/usr/bin/time', ['-v', options.host], {
    env: { ...process.env, LOCALAPPDATA: system.root, HOME: system.root, PATH: `${system.tools}${delimiter}${process.env.PATH}` },
    stdio: ['pipe', 'pipe', 'pipe'],
    detached: true,
  });
  const answers = [];
  let pieces = [];
  let length = 0;
  const keep = (piece) => {
    length += piece.length;
    if (pieces && length <= 64 << 20) pieces.push(piece);
    else pieces = null;
  };
  child.stdout.on('data', (data) => {
    let start = 0;
    for (let end = data.indexOf(10); end >= 0; end = data.indexOf(10, start)) {
      keep(data.subarray(start, end));
      const summary = summarise(pieces && Buffer.concat(pieces), length);
      if (summary) answers.push(summary);
      pieces = [];
      length = 0;
      start = end + 1;
    }
    if (start < data.length) keep(data.subarray(start));
  });
  let report = '';
  child.stderr.on('data', (data) => { report += data; });
  child.stdin.on('error', () => {});
  child.stdin.end(entry.input.join('\n') + '\n');
  let timedOut = false;
  const timer = setTimeout(() => { timedOut = true; process.kill(-child.pid, 'SIGKILL'); }, options.limit * 1000);
  await new Promise((resolve) => child.on('close', resolve));
  clearTimeout(timer);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const rss = /Maximum resident set size \(kbytes\): (\d+)/.exec(report);
  const signal = /Command terminated by signal (\d+)/.exec(report);
  const outcome = timedOut ? `no answer after ${options.limit} s (killed)`
    : signal ? `killed by signal ${signal[1]}${answers.length ? '; ' + answers.join('; ') : ''}`
    : answers.join('; ') || 'no answer';
  system.remove();
  return { name: entry.name, seconds: seconds.toFixed(2), outcome, peak: rss ? `${(Number(rss[1]) / 1024).toFixed(1)} MiB` : '?' };
}

for (const entry of cases) {
  if (options.only && !options.only.some((word) => entry.name.includes(word))) continue;
  const row = await run(entry);
  console.log(`| ${row.name} | ${row.seconds} s | ${row.outcome} | ${row.peak} |`);
}
