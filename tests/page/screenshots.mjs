// Screenshots of the dashboard's look for review: the live dashboard (top and log), the FunPay connect dialog and
// an operation's busy overlay with a toast, each at the default and at the minimum window size.
// Run: node tests/page/screenshots.mjs   (writes build/screenshots/*.png)

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createScriptedBridge, launchBrowser, openDashboard, REPO_ROOT, snapshot } from './harness.mjs';

const OUT_DIR = join(REPO_ROOT, 'build', 'screenshots');

const SIZES = [
  { width: 1240, height: 820 },
  { width: 1020, height: 690 },
];

const DEMO_LOG = [
  '2024-05-01 11:58:02 INFO  connector started, agent 1.3.0',
  '2024-05-01 11:58:03 INFO  credentials unlocked with Windows DPAPI',
  '2024-05-01 11:58:05 INFO  FunPay: 14 orders, 3 chats synchronized',
  '2024-05-01 11:58:05 WARN  Playerok: session cookie expires in 2 days',
  '2024-05-01 11:58:25 INFO  FunPay: 0 new orders, 1 chat synchronized',
  '2024-05-01 11:58:26 ERROR Playerok: HTTP 401, authorization required',
  '2024-05-01 11:58:45 INFO  FunPay: lots and prices synchronized',
  '2024-05-01 11:58:46 DEBUG heartbeat sent to dashboard',
  '2024-05-01 11:59:05 INFO  FunPay: 1 new order synchronized',
  '2024-05-01 11:59:06 ERROR Playerok: refresh failed, will retry in 20 s',
  '2024-05-01 11:59:25 INFO  FunPay: messages synchronized',
  '2024-05-01 11:59:45 INFO  FunPay: 2 chats synchronized',
];

const DEMO_SNAPSHOT = snapshot({
  paired: true,
  serviceRunning: true,
  accounts: [
    { marketplace: 'FunPay', username: 'nordic_keys', externalUserId: '8812734', lastSyncAt: '2024-05-01T11:59:45+03:00', lastError: null },
    { marketplace: 'Playerok', username: 'nordic.keys', externalUserId: 'pk-44120', lastSyncAt: '2024-05-01T11:59:06+03:00', lastError: 'Cookie устарел: войдите в Playerok заново' },
  ],
  logs: DEMO_LOG,
});

// Looping decorations keep running; one-off entrances (dialog, toasts) are shown at their end, since
// a headless page without a steady frame clock would otherwise catch them on their first frame.
async function settleLook(page) {
  await page.evaluate(() => {
    for (const animation of document.getAnimations()) {
      if (animation.effect.getTiming().iterations !== Infinity) animation.finish();
    }
  });
  await page.waitForTimeout(300);
}

async function shoot(browser, size, name, prepare) {
  const carrier = createScriptedBridge({ get_state: () => DEMO_SNAPSHOT });
  const dashboard = await openDashboard(browser, { carrier, viewport: size, motion: true });
  try {
    await dashboard.settle();
    // A pointer resting over the hero shows the glows where a user would see them.
    await dashboard.page.mouse.move(Math.round(size.width * 0.48), 150);
    if (prepare) await prepare(dashboard.page);
    await settleLook(dashboard.page);
    const file = join(OUT_DIR, `${name}-${size.width}x${size.height}.png`);
    await dashboard.page.screenshot({ path: file });
    if (dashboard.pageErrors.length > 0) throw dashboard.pageErrors[0];
    return file;
  } finally {
    await dashboard.close();
  }
}

async function main() {
  mkdirSync(OUT_DIR, { recursive: true });
  const browser = await launchBrowser();
  try {
    for (const size of SIZES) {
      console.log(await shoot(browser, size, 'dashboard'));
      console.log(await shoot(browser, size, 'dashboard-activity', async (page) => {
        await page.locator('#log').scrollIntoViewIfNeeded();
      }));
      console.log(await shoot(browser, size, 'connect-funpay', async (page) => {
        await page.evaluate(() => openConnect('FunPay'));
        await page.locator('#secretInput').waitFor();
        await page.clock.runFor(100); // the dialog focuses its field shortly after it opens
        await page.keyboard.type('a1b2c3d4e5f6a7b8c9d0');
      }));
      console.log(await shoot(browser, size, 'busy-toast', async (page) => {
        await page.evaluate(() => {
          setBusy(true, 'Подключаем FunPay…');
          toast('FunPay подключён. Фоновая синхронизация запущена.', 'success');
          toast('Другая операция уже выполняется.', 'error');
        });
      }));
    }
  } finally {
    await browser.close();
  }
}

await main();
