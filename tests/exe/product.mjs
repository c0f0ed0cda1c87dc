// Runs the real BrenvikConnector.exe under Wine with the fake web engine in browser mode: its page
// is a target of a headless Debian Chromium, which Playwright attaches to in order to act as the
// user. What the end-to-end tests of the product and `scripts/run --exe` share.
//
// Needs a display and the Wine prefix that scripts/wine-gui-env prepares (scripts/test-exe).

import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, REPO_ROOT, TIMEZONE, findChromium } from '../page/harness.mjs';
import { makeFakeSystem } from '../e2e/headless.mjs';

export const WINDOWS_BUILD = join(REPO_ROOT, 'build', 'windows');
const MANAGER = join(WINDOWS_BUILD, 'bin', 'BrenvikConnector.exe');
const FAKE_TOOL = join(WINDOWS_BUILD, 'bin', 'fake_tool.exe');
const FAKE_ENGINE = join(WINDOWS_BUILD, 'fake_webview2', 'WebView2Loader.dll');

// Wine starts a program in seconds when cold; these bound a hang, they do not measure speed.
export const START_LIMIT = 60000;
export const EXIT_LIMIT = 30000;

// Wine's drive Z: is the Linux root.
export const windowsPath = (path) => `Z:${path.replaceAll('/', '\\')}`;

const pause = (ms) => new Promise((resolvePause) => setTimeout(resolvePause, ms));

async function waitFor(what, probe, limit) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await pause(50);
  }
}

/**
 * Debian's Chromium, headless, with its DevTools endpoint on 127.0.0.1 at a port of its own
 * choosing (read from DevToolsActivePort in its profile), in the page tests' time zone.
 */
export async function startChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'brenvik-chromium-'));
  const child = spawn(findChromium(), [
    '--headless', '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
    `--user-data-dir=${profile}`, '--no-sandbox', '--lang=ru-RU', ...CHROMIUM_ARGS, 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe'], detached: true, env: { ...process.env, TZ: TIMEZONE } });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors = (errors + chunk).slice(-4000); });
  const exited = new Promise((resolveExit) => child.on('exit', resolveExit));
  // Chromium's helpers share its process group, started for it alone; a run that ends without
  // closing it still takes it along.
  const endGroup = () => { try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ } };
  process.once('exit', endGroup);
  const activePort = join(profile, 'DevToolsActivePort');
  const [port, path] = await waitFor('Chromium\'s DevTools endpoint', async () => {
    if (child.exitCode !== null) throw new Error(`Chromium ended at start: ${errors}`);
    if (!existsSync(activePort)) return null;
    const lines = readFileSync(activePort, 'utf8').split('\n');
    return lines.length >= 2 && lines[1] ? lines : null;
  }, START_LIMIT);
  return {
    endpoint: `127.0.0.1:${port}`,
    webSocket: `ws://127.0.0.1:${port}${path}`,
    async close() {
      process.off('exit', endGroup);
      if (child.exitCode === null) {
        endGroup();
        await exited;
      }
      rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
}

// Ends a manager that is still running, with the cmd that started it. Wine starts a program in a
// process of its own that the cmd is not the parent of; it keeps the process group, which was
// made for this one run.
async function endProcessGroup(child, exited) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // ended meanwhile
  }
  await exited;
}

// The fake engine's journal: what the manager called, what its page did.
export function readJournal(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// The manager takes schtasks.exe and powershell.exe only from where Windows keeps them, so their
// stand-ins go there, into the system folder of the tests' own Wine prefix (which scripts/wine-env
// tells to run them rather than its built-in ones); each run finds its files through
// BRENVIK_FAKE_APP_DIR. The tests of one prefix run one after the other.
function placeSystemTools() {
  if (!process.env.WINEPREFIX) throw new Error('WINEPREFIX is not set: source scripts/wine-gui-env first');
  const system = join(process.env.WINEPREFIX, 'drive_c', 'windows', 'system32');
  copyFileSync(FAKE_TOOL, join(system, 'schtasks.exe'));
  mkdirSync(join(system, 'WindowsPowerShell', 'v1.0'), { recursive: true });
  copyFileSync(FAKE_TOOL, join(system, 'WindowsPowerShell', 'v1.0', 'powershell.exe'));
}

/**
 * Starts the manager on a fake system of the Windows fake tool (makeFakeSystem: the agent's
 * `state` and `log`) with the fake engine beside it in browser mode, and attaches Playwright to
 * the page it shows.
 */
export async function startProduct(chromiumRun, { state = {}, log = '' } = {}) {
  for (const file of [MANAGER, FAKE_TOOL, FAKE_ENGINE]) {
    if (!existsSync(file)) throw new Error(`${file} is missing: build the windows preset first`);
  }
  placeSystemTools();
  const system = makeFakeSystem({ state, log, tool: FAKE_TOOL });
  const program = join(system.root, 'program');
  mkdirSync(program);
  copyFileSync(MANAGER, join(program, 'BrenvikConnector.exe'));
  copyFileSync(FAKE_ENGINE, join(program, 'WebView2Loader.dll'));
  const journalFile = join(system.root, 'fake_webview2_journal.jsonl');
  const environment = {
    ...process.env,
    BRENVIK_FAKE_APP_DIR: windowsPath(system.appDir),
    BRENVIK_FAKE_WEBVIEW2_DEVTOOLS: chromiumRun.endpoint,
    BRENVIK_FAKE_WEBVIEW2_JOURNAL: windowsPath(journalFile),
  };
  const browser = await chromium.connectOverCDP(chromiumRun.webSocket, { noDefaults: true });
  // Wine sets LOCALAPPDATA of the programs it starts from the prefix's profile, so cmd sets it
  // for the manager; cmd waits for it and ends with its exit status. Nothing here has spaces.
  if (/\s/.test(system.root)) throw new Error(`${system.root} has a space`);
  const manager = spawn('wine', ['cmd', '/c', 'set', `LOCALAPPDATA=${windowsPath(system.root)}&&`,
    windowsPath(join(program, 'BrenvikConnector.exe'))],
  { env: environment, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let output = '';
  for (const stream of [manager.stdout, manager.stderr]) {
    stream.on('data', (chunk) => { output = (output + chunk).slice(-8000); });
  }
  const exited = new Promise((resolveExit) => manager.on('exit', (code, signal) => resolveExit(signal ?? code)));
  // A run that ends without stopping the manager still takes it along: another one left in the
  // prefix would take the next start over.
  const endAtExit = () => { try { process.kill(-manager.pid, 'SIGKILL'); } catch { /* already gone */ } };
  process.once('exit', endAtExit);
  const journal = () => readJournal(journalFile);

  // The engine says which target stands in for the web view.
  let page;
  try {
    const { targetId } = await waitFor('the manager\'s page', () => {
      if (manager.exitCode !== null) throw new Error(`the manager ended at start (${manager.exitCode}): ${output}`);
      const failure = journal().find((entry) => entry.event === 'browserError');
      if (failure) throw new Error(`the fake engine found no page: ${failure.text}`);
      return journal().find((entry) => entry.event === 'browserPage');
    }, START_LIMIT);
    const seen = new Set();
    page = await waitFor('the page target in Playwright', async () => {
      for (const candidate of browser.contexts().flatMap((context) => context.pages())) {
        if (seen.has(candidate)) continue;
        seen.add(candidate);
        const session = await candidate.context().newCDPSession(candidate);
        const { targetInfo } = await session.send('Target.getTargetInfo');
        await session.detach();
        if (targetInfo.targetId === targetId) return candidate;
      }
      return null;
    }, START_LIMIT);
  } catch (error) {
    error.message += `\nthe manager's output: ${output}\nthe engine's journal: ${
      journal().map((entry) => JSON.stringify(entry).slice(0, 300)).join('\n')}`;
    await endProcessGroup(manager, exited);
    process.off('exit', endAtExit);
    await browser.close();
    system.remove();
    throw error;
  }
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));

  return {
    system,
    page,
    pageErrors,
    journal,
    exited,
    output: () => output,
    // Asks the engine to act in the window (see the fake engine's README); resolves once the
    // engine has taken the request.
    async control(request) {
      const taken = () => journal().filter((entry) => entry.event === 'control').length;
      const before = taken();
      await page.evaluate((text) => window.__fakeWebView2Control(text), JSON.stringify(request));
      await waitFor(`the engine to take ${JSON.stringify(request)}`, () => taken() > before, EXIT_LIMIT);
    },
    // The host window as it is now, from the engine's snapshot.
    async snapshot(label) {
      const labelled = () => journal().filter((entry) => entry.event === 'snapshot' && entry.label === label);
      const before = labelled().length;
      await page.evaluate((text) => window.__fakeWebView2Control(text), JSON.stringify({ snapshot: label }));
      return waitFor(`the snapshot ${label}`, () => labelled()[before], EXIT_LIMIT);
    },
    // Ends the manager if a test left it running, and everything it used.
    async stop() {
      await endProcessGroup(manager, exited);
      process.off('exit', endAtExit);
      await browser.close().catch(() => {});
      system.remove();
    },
  };
}
