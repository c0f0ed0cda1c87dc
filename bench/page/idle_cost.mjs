// What the dashboard costs while nobody uses it: CPU of the renderer and GPU processes per wall
// second, read from /proc, for about:blank and for the dashboard focused (as shipped, and with its
// blurred layers switched off, where frames are cheap) and after its window lost focus, with polls
// that bring the same state each time or one new log line each. Each case has a browser of its
// own (software rendering, 1240 × 820); all are measured over the same window of time, so they
// share whatever else the machine does meanwhile. Measuring starts once the page has settled:
// the first snapshot rendered and the page's own judgment of its frames made. A trial of the
// held motion comes a minute after each hold, so a window of more than a minute includes one.
// The decorative motion also rests after a quiet minute without input, so the cases above are
// measured before that (keep the window under 50 s); two cases with cheap frames show the page
// once it has rested (its quiet span shortened to QUIET_MS, which has passed before measuring
// starts: what the rested page costs does not depend on how long it waited) and with the
// pointer moved over it every second, as by someone who is there.
// Run with: node bench/page/idle_cost.mjs [seconds] [page template...]   (Linux only: it reads /proc)
// The template defaults to the assembled page (page/dashboard.html and its parts). Given several
// (an older assembled page beside the new one), each one's cases are measured side by side in the
// same window of time, numbered by template.

import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium } from 'playwright-core';
import {
  CHROMIUM_ARGS, PAGE_TEMPLATE, createScriptedBridge, findChromium, openDashboard,
} from '../../tests/page/harness.mjs';
import { ROOT_CHANGES, timingsScript } from '../../tests/page/motion.mjs';
import { agentState, LOG_TAIL_LINES } from './agent_state.mjs';

const seconds = Number(process.argv[2] || 20);
const templates = process.argv.length > 3 ? process.argv.slice(3).map((file) => resolve(file)) : [PAGE_TEMPLATE];
// Long enough for the first snapshot and a few polls to have been rendered, and for the page to
// have judged its frames (three seconds of them, more where they come very slowly).
const SETTLE_MS = 10000;
const HELD = 'motion-over-budget';
const QUIET = 'motion-quiet';
const QUIET_MS = 5000;
const POINTER_MOVE_MS = 1000;

function readProcess(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // Fields after the parenthesised command name, which may itself hold spaces.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { pid, parent: Number(fields[1]), cmdline: readFileSync(`/proc/${pid}/cmdline`, 'utf8') };
  } catch {
    return null; // ended meanwhile
  }
}

// CPU time of each thread in nanoseconds. The process's own figure in /proc/<pid>/stat counts in
// clock ticks, too coarse beside about:blank; Chromium's threads live as long as their process.
function threadTimes(pid) {
  const times = new Map();
  try {
    for (const thread of readdirSync(`/proc/${pid}/task`)) {
      try {
        times.set(`${pid}/${thread}`, Number(readFileSync(`/proc/${pid}/task/${thread}/schedstat`, 'utf8').split(' ')[0]));
      } catch {
        // ended meanwhile
      }
    }
  } catch {
    // the process ended meanwhile
  }
  return times;
}

// The threads of the renderer and GPU processes below one browser process, by the kind Chromium
// gives those processes.
function measuredThreads(browserPid) {
  const all = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map((name) => readProcess(Number(name))).filter(Boolean);
  const below = new Set([browserPid]);
  for (let grown = true; grown;) {
    grown = false;
    for (const process of all) {
      if (!below.has(process.pid) && below.has(process.parent)) { below.add(process.pid); grown = true; }
    }
  }
  const kindOf = (cmdline) => (cmdline.includes('--type=renderer') ? 'renderer'
    : cmdline.includes('--type=gpu-process') ? 'gpu' : null);
  const threads = new Map();
  for (const process of all) {
    const kind = kindOf(process.cmdline);
    if (!below.has(process.pid) || !kind) continue;
    for (const [thread, ns] of threadTimes(process.pid)) threads.set(thread, { kind, ns });
  }
  return threads;
}

// Milliseconds of CPU by kind since the reading `before`.
function cpuSince(browserPid, before) {
  const used = { renderer: 0, gpu: 0 };
  for (const [thread, now] of measuredThreads(browserPid)) {
    used[now.kind] += (now.ns - (before.get(thread)?.ns ?? 0)) / 1e6;
  }
  return used;
}

// One log line more on every poll, the way a working agent's tail moves.
function growingLog() {
  let written = LOG_TAIL_LINES;
  return () => agentState((written += 1));
}

const dashboardCases = (template, number) => [
  { name: 'dashboard, focused, unchanged state', state: () => agentState() },
  { name: 'dashboard, focused, one new log line per poll', state: growingLog() },
  { name: 'dashboard, focused, no blurred layers, unchanged', backdrops: false, state: () => agentState() },
  { name: 'dashboard, focused, no blurred layers, no input, rested', backdrops: false, quietMs: QUIET_MS, state: () => agentState() },
  {
    name: 'dashboard, focused, no blurred layers, a pointer move every second',
    backdrops: false,
    quietMs: QUIET_MS,
    pointer: true,
    state: () => agentState(),
  },
  { name: 'dashboard, after blur, unchanged state', blur: true, state: () => agentState() },
  { name: 'dashboard, after blur, one new log line per poll', blur: true, state: growingLog() },
].map((entry) => ({ ...entry, template, name: templates.length > 1 ? `${number}: ${entry.name}` : entry.name }));

const CASES = [
  { name: 'about:blank', blank: true },
  ...templates.flatMap((template, index) => dashboardCases(template, index + 1)),
];

// The blur that the page's window gets when the host window is deactivated. It is delivered by
// hand: headless Chromium stops drawing a page whose window really loses the focus (it is then
// minimised or behind another tab), while a deactivated window on the desktop stays on screen
// and goes on drawing, which is the cost measured here.
function blurWindow(page) {
  return page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
}

async function prepare(entry) {
  const server = await chromium.launchServer({ executablePath: findChromium(), args: CHROMIUM_ARGS });
  const browser = await chromium.connect(server.wsEndpoint());
  const prepared = { ...entry, server, browser, polls: () => 0 };
  if (entry.blank) {
    const page = await (await browser.newContext({ viewport: { width: 1240, height: 820 } })).newPage();
    await page.goto('about:blank');
    prepared.page = page;
  } else {
    const carrier = createScriptedBridge({ get_state: entry.state });
    const initScripts = [ROOT_CHANGES, ...(entry.quietMs ? [timingsScript({ quietMs: entry.quietMs })] : [])];
    const { page } = await openDashboard(browser, {
      carrier, clock: false, template: entry.template, backdrops: entry.backdrops ?? true, initScripts,
    });
    prepared.page = page;
    prepared.polls = () => carrier.callsOf('get_state').length;
  }
  if (entry.blur) await blurWindow(prepared.page);
  if (entry.pointer) {
    let moves = 0;
    prepared.mover = setInterval(() => {
      moves += 1;
      prepared.page.mouse.move(400 + (moves % 2) * 200, 300).catch(() => {});
    }, POINTER_MOVE_MS);
  }
  return prepared;
}

const prepared = await Promise.all(CASES.map(prepare));
try {
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
  // How many of the page's endless animations stand still, as a check of what is measured.
  const still = await Promise.all(prepared.map(({ page }) => page.evaluate(() => {
    const endless = document.getAnimations().filter((animation) => animation.effect.getTiming().iterations === Infinity);
    return `${endless.filter((animation) => animation.playState === 'paused').length}/${endless.length}`;
  })));

  const pageTime = () => Promise.all(prepared.map(({ page }) => page.evaluate(() => performance.now())));
  const started = prepared.map(({ server, polls }) => ({ threads: measuredThreads(server.process().pid), polls: polls() }));
  const startTime = process.hrtime.bigint();
  const from = await pageTime();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const wall = Number(process.hrtime.bigint() - startTime) / 1e9;
  const used = prepared.map(({ server, polls }, index) => ({
    ...cpuSince(server.process().pid, started[index].threads),
    polls: polls() - started[index].polls,
  }));
  const to = await pageTime();
  const budget = await Promise.all(prepared.map(async ({ page, blank: isBlank }, index) => {
    if (isBlank) return '';
    const changes = await page.evaluate(() => window.__rootChanges);
    const held = (entry) => entry.classes.split(' ').includes(HELD);
    const firstHold = changes.find(held);
    const trials = changes.filter((entry, at) => at > 0 && held(changes[at - 1]) && !held(entry)
      && entry.at >= from[index] && entry.at <= to[index]).length;
    const firstQuiet = changes.find((entry) => entry.classes.split(' ').includes(QUIET));
    return (firstHold ? `, held ${(firstHold.at / 1000).toFixed(1)} s after loading, ${trials} trials measured` : ', never held')
      + (firstQuiet ? `, quiet ${(firstQuiet.at / 1000).toFixed(1)} s after loading` : ', never quiet');
  }));

  const perSecond = (ms) => ms / wall;
  const blank = perSecond(used[0].renderer + used[0].gpu);
  templates.forEach((template, index) => console.log(templates.length > 1 ? `${index + 1}: ${template}` : template));
  console.log(`renderer + GPU process CPU per wall second over ${wall.toFixed(1)} s (software rendering, 1240 × 820):`);
  const nameWidth = Math.max(...prepared.map(({ name }) => name.length));
  prepared.forEach(({ name, blank: isBlank }, index) => {
    const { renderer, gpu, polls } = used[index];
    const total = perSecond(renderer + gpu);
    const ratio = isBlank ? '' : `  ${blank > 0 ? `${(total / blank).toFixed(1)}×` : '—'} about:blank`;
    console.log(`  ${name.padEnd(nameWidth)} ${total.toFixed(2).padStart(8)} ms/s`
      + `  (renderer ${perSecond(renderer).toFixed(2)}, GPU ${perSecond(gpu).toFixed(2)})`
      + `${isBlank ? '' : `  ${polls} polls, endless animations paused ${still[index]}${budget[index]}`}${ratio}`);
  });
} finally {
  for (const { mover } of prepared) clearInterval(mover);
  await Promise.all(prepared.map(async ({ browser, server }) => {
    await browser.close();
    await server.close();
  }));
}
