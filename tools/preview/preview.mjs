// Shows the dashboard driven by the real headless host and a demo agent: in a Chromium window
// where there is a display, otherwise as a screenshot whose path it prints.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { REPO_ROOT, findChromium, openDashboard } from '../../tests/page/harness.mjs';
import { makeFakeSystem, startHeadlessHost } from '../../tests/e2e/headless.mjs';

const now = new Date();
const minutesAgo = (minutes) => new Date(now.getTime() - minutes * 60000).toISOString().replace(/\.\d+Z$/, 'Z');
const stamp = (minutes) => minutesAgo(minutes).replace('T', ' ').replace('Z', '');

const demoLog = [
  `${stamp(14)} INFO Agent started, profile BrenvikConnector`,
  `${stamp(13)} INFO FunPay synchronized: 4 orders, 2 chats`,
  `${stamp(12)} INFO Playerok synchronized: 1 order`,
  `${stamp(9)} WARNING Playerok answered 429, retrying in 20 s`,
  `${stamp(8)} ERROR Playerok session expired: sign in again`,
  `${stamp(6)} INFO FunPay synchronized: 0 orders, 1 chat`,
  `${stamp(4)} INFO Uploading 3 messages to Brenvik`,
  `${stamp(2)} INFO FunPay synchronized: 1 order`,
].join('\n') + '\n';

const system = makeFakeSystem({
  log: demoLog,
  state: {
    paired: true,
    agentId: 'agent-7f3c',
    siteUrl: 'https://brenvik.com',
    running: true,
    liveLog: true,
    accounts: [
      { marketplace: 'FunPay', username: 'northwind_store', lastSyncAt: minutesAgo(1) },
      { marketplace: 'Playerok', externalUserId: 'pl-118204', lastSyncAt: minutesAgo(8),
        lastError: 'Сессия Playerok истекла: войдите заново и переподключите аккаунт.' },
    ],
  },
});
const host = await startHeadlessHost(system, { onDialog: () => null });
const hasDisplay = Boolean(process.env.DISPLAY || process.env.WAYLAND_DISPLAY) && !process.argv.includes('--screenshot');
const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: !hasDisplay,
  args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run', '--window-size=1240,860'],
});
const dashboard = await openDashboard(browser, { carrier: host, clock: false });

async function finish() {
  await browser.close().catch(() => {});
  await host.stop();
  system.remove();
}

if (hasDisplay) {
  console.log('Brenvik Connector preview: close the window to end.');
  dashboard.page.on('close', finish);
  browser.on('disconnected', () => finish().then(() => process.exit(0)));
} else {
  await dashboard.page.waitForFunction(
    () => document.querySelector('#servicePill span')?.textContent !== 'Проверяем службу…', null, { timeout: 20000 });
  await dashboard.page.waitForTimeout(600);
  const folder = join(REPO_ROOT, 'build', 'preview');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'dashboard.png');
  await dashboard.page.screenshot({ path: file });
  await finish();
  console.log(file);
}
