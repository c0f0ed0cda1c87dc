// Shows the dashboard driven by the real headless host and a demo agent: in a Chromium window
// where there is a display, otherwise as a screenshot whose path it prints.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { REPO_ROOT, findChromium, openDashboard } from '../../tests/page/harness.mjs';
import { makeFakeSystem, startHeadlessHost } from '../../tests/e2e/headless.mjs';
import { demoSystem, waitForFirstState } from './demo.mjs';

const system = makeFakeSystem(demoSystem());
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
  await waitForFirstState(dashboard.page);
  const folder = join(REPO_ROOT, 'build', 'preview');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'dashboard.png');
  await dashboard.page.screenshot({ path: file });
  await finish();
  console.log(file);
}
