import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPaired, TEST_LIMIT } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

// Ctrl+mouse wheel zooms the window unless a listener of the page cancels it; the zoom keys
// are the host's before the page sees them, and the page must not cancel them either (a browser
// shows the page). Every Ctrl wheel or key event is looked at once all of the page's listeners
// have had it: a listener added to the window while the event is on its way there runs last.
const WATCH_CANCELS = `window.__cancelled = [];
for (const type of ['wheel', 'keydown']) {
  window.addEventListener(type, (event) => {
    if (!event.ctrlKey) return;
    window.addEventListener(type, (seen) => {
      if (seen === event && seen.defaultPrevented) window.__cancelled.push(type + ' ' + (seen.key || ''));
    }, { once: true, passive: false });
  }, { capture: true, passive: false });
}`;

async function zoomGestures(page, targets) {
  for (const selector of targets) {
    const box = await page.locator(selector).first().boundingBox();
    assert.ok(box, selector);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -120);
    await page.mouse.wheel(0, 120);
    await page.keyboard.up('Control');
    for (const key of ['Equal', 'Minus', 'Digit0', 'NumpadAdd', 'NumpadSubtract', 'Numpad0']) {
      await page.keyboard.press(`Control+${key}`);
    }
  }
}

test('the page cancels neither Ctrl+mouse wheel nor the zoom keys, on its own or with a dialog open', TEST_LIMIT, async () => {
  const dashboard = await openPaired(browser, {}, {}, { motion: false, backdrops: false, initScripts: [WATCH_CANCELS] });
  const { page } = dashboard;
  try {
    const seen = await page.evaluate(() => {
      let count = 0;
      window.addEventListener('wheel', (event) => { if (event.ctrlKey) count += 1; }, { passive: true });
      window.addEventListener('keydown', (event) => { if (event.ctrlKey && event.key !== 'Control') count += 1; });
      window.__seenCount = () => count;
      return true;
    });
    assert.ok(seen);
    await zoomGestures(page, ['.sidebar', '#main', '.market-card', '#log']);
    await page.evaluate(() => openConnect('FunPay'));
    await page.locator('#secretInput').waitFor();
    await page.locator('#secretInput').focus();
    await zoomGestures(page, ['#modal', '#secretInput']);
    assert.equal(await page.evaluate(() => window.__seenCount()), 6 * 8, 'every gesture reached the page');
    assert.deepEqual(await page.evaluate(() => window.__cancelled), []);
    assert.deepEqual(dashboard.pageErrors, []);
  } finally {
    await dashboard.close();
  }
});
