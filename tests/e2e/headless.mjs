// Runs the product's headless window host on a throw-away folder that holds the fake agent,
// and carries the page's messages to it: what end-to-end tests and the preview share.

import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

// Not the page harness's: the load run needs no browser and so no playwright.
const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// The native build's programs, or those of the build that BRENVIK_BIN names (a sanitizer build).
export const BIN = process.env.BRENVIK_BIN || join(REPO_ROOT, 'build', 'linux', 'bin');

// The folder layout the fake tool expects: ROOT/BrenvikConnector is APP_DIR, ROOT/system32 is on
// PATH with schtasks.exe and powershell.exe, ROOT/Downloads stands for the user's downloads.
// `tool` is the fake tool program to copy in: the native build's, or another build's.
export function makeFakeSystem({ state = {}, scenario = null, log = '', tool = join(BIN, 'fake_tool') } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'brenvik-e2e-'));
  const appDir = join(root, 'BrenvikConnector');
  const scripts = join(appDir, '.venv', 'Scripts');
  const tools = join(root, 'system32');
  for (const folder of [scripts, tools, join(root, 'Downloads')]) mkdirSync(folder, { recursive: true });
  if (!existsSync(tool)) throw new Error(`${tool} is missing: build it first`);
  copyFileSync(tool, join(scripts, 'python.exe'));
  copyFileSync(tool, join(tools, 'schtasks.exe'));
  copyFileSync(tool, join(tools, 'powershell.exe'));
  writeFileSync(join(appDir, 'brenvik_agent.py'), '# stand-in\n');
  writeFileSync(join(appDir, 'fake_state.json'), JSON.stringify(state));
  if (scenario) writeFileSync(join(appDir, 'scenario.json'), JSON.stringify(scenario));
  if (log) writeFileSync(join(appDir, 'connector.log'), log);
  return {
    root,
    appDir,
    tools,
    downloads: join(root, 'Downloads'),
    journal() {
      const file = join(appDir, 'journal.jsonl');
      if (!existsSync(file)) return [];
      return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
    state: () => JSON.parse(readFileSync(join(appDir, 'fake_state.json'), 'utf8')),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

/**
 * Starts connector_headless on a fake system and returns a carrier for openDashboard().
 * onDialog(event) answers the host's open-file dialogs: a list of paths, a path, or null.
 */
export async function startHeadlessHost(system, { onDialog = () => null } = {}) {
  const child = spawn(join(BIN, 'connector_headless'), [], {
    env: {
      ...process.env,
      LOCALAPPDATA: system.root,
      HOME: system.root,
      PATH: `${system.tools}${delimiter}${process.env.PATH}`,
    },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const pending = new Map();
  const events = [];
  let nextId = 0;
  let readyResolve;
  const ready = new Promise((resolveReady) => { readyResolve = resolveReady; });
  const send = (message) => child.stdin.write(`${JSON.stringify(message)}\n`);
  createInterface({ input: child.stdout }).on('line', async (line) => {
    const message = JSON.parse(line);
    if (message.event === 'ready') readyResolve();
    if (message.event !== undefined) {
      events.push(message);
      if (message.event === 'dialog') {
        try {
          send({ dialog: message.dialog, result: await onDialog(message) });
        } catch (error) {
          send({ dialog: message.dialog, error: error.message });
        }
      }
      return;
    }
    const waiting = pending.get(message.id);
    if (waiting) {
      pending.delete(message.id);
      waiting({ ...message, id: waiting.pageId });
    }
  });
  const exited = new Promise((resolveExit) => child.on('exit', resolveExit));
  await ready;
  return {
    pid: child.pid,
    events,
    // The page's ids are its own; the host gets ids of ours so several pages could share it.
    receive(message) {
      if (message.event !== undefined) {
        events.push({ ...message, from: 'page' });
        return Promise.resolve(undefined);
      }
      const id = ++nextId;
      return new Promise((resolveAnswer) => {
        const deliver = (answer) => resolveAnswer(answer);
        deliver.pageId = message.id;
        pending.set(id, deliver);
        send({ ...message, id });
      });
    },
    // Closing the host's input ends it once the calls under way have answered.
    async stop() {
      child.stdin.end();
      return exited;
    },
  };
}
