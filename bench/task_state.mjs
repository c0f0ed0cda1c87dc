// What the background task's state costs while the window is open: the real BrenvikConnector.exe
// under Wine, its shipped page in a headless Chromium polling every 3 s, for SECONDS (60 by
// default). Prints the polls, the child processes started per poll (the fake tools' journal; only
// the agent's status is left), and the task query's time inside the manager: from its GetTask to
// its get_LastTaskResult in the fake scheduler's journal (the manager's process's own clock).
// Then, since the fake answers at once, the same query code against Wine's own Task Scheduler,
// its connection kept and made per look (bench/windows/task_state_benchmark.cpp, in a prefix of
// its own that keeps Wine's scheduler, on a do-nothing task registered there for the run).
// Run with: xvfb-run -a -s "-screen 0 1920x1080x24" bash -c 'source scripts/wine-gui-env && node bench/task_state.mjs [seconds]'

import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_ROOT } from '../tests/page/harness.mjs';
import { WINDOWS_BUILD, startChromium, startProduct } from '../tests/exe/product.mjs';

const seconds = Number(process.argv[2] || 60);
const pause = (ms) => new Promise((resolvePause) => setTimeout(resolvePause, ms));

function percentile(values, fraction) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * fraction))];
}

function jsonLines(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

const chromium = await startChromium();
let product;
try {
  product = await startProduct(chromium, { state: { paired: true } });
  const polls = () => product.journal().filter((entry) => entry.event === 'message'
    && JSON.parse(entry.json).method === 'get_state').length;
  // Counted from the first answer on, so that start-up is not part of it (a poll under way at
  // either end of the span may still put one child more or less into it).
  const answered = () => product.journal().some((entry) => entry.call === 'ICoreWebView2.PostWebMessageAsJson');
  while (!answered()) await pause(100);
  const pollsBefore = polls();
  const childrenBefore = product.system.journal().length;
  const looksBefore = jsonLines(join(product.system.appDir, 'task_scheduler_journal.jsonl')).length;
  await pause(seconds * 1000);
  const pollCount = polls() - pollsBefore;
  const children = product.system.journal().slice(childrenBefore);
  const scheduler = jsonLines(join(product.system.appDir, 'task_scheduler_journal.jsonl')).slice(looksBefore);

  const looks = [];
  let asked = null;
  for (const call of scheduler) {
    if (call.call === 'GetTask') asked = call.at;
    if (call.call === 'get_LastTaskResult' && asked !== null) {
      looks.push((call.at - asked) / 1000);
      asked = null;
    }
  }
  const byTool = {};
  for (const child of children) byTool[child.tool] = (byTool[child.tool] ?? 0) + 1;
  console.log(`${seconds} s of the real manager under Wine, its page polling every 3 s:`);
  console.log(`  polls: ${pollCount}; child processes: ${children.length} (${JSON.stringify(byTool)}), `
    + `${(children.length / Math.max(1, pollCount)).toFixed(2)} per poll`);
  console.log(`  scheduler connections: ${scheduler.filter((call) => call.call === 'Connect').length}; `
    + `task queries: ${looks.length}`);
  if (looks.length > 0) {
    console.log(`  the task query inside the manager (fake scheduler): median ${percentile(looks, 0.5).toFixed(3)} ms, `
      + `worst ${Math.max(...looks).toFixed(3)} ms`);
  }
} finally {
  await product?.stop();
  await chromium.close();
}

const benchmark = join(WINDOWS_BUILD, 'bin', 'task_state_benchmark.exe');
if (existsSync(benchmark)) {
  const ownPrefix = join(WINDOWS_BUILD, 'wineprefix-scheduler');
  const run = spawnSync('bash', ['-c', `source '${join(REPO_ROOT, 'scripts', 'wine-env')}' && wine "$0" 200 'Brenvik Benchmark Task' --register`, benchmark], {
    env: { ...process.env, WINEPREFIX: ownPrefix, BRENVIK_WINE_OWN_SCHEDULER: '1', DISPLAY: '' },
    encoding: 'utf8',
  });
  console.log('The same query against Wine\'s own Task Scheduler:');
  process.stdout.write(run.stdout.split('\n').map((line) => (line ? `  ${line}` : line)).join('\n'));
} else {
  console.log(`${benchmark} is missing: build the windows preset for the figures against Wine's own scheduler`);
}
