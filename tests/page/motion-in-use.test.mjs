// The endless animations run only while the window is in use: a real deactivation of the page's
// window (another page takes the focus) or a hidden document holds them where they are, and so
// does a request for reduced motion; nothing else on the page changes, the one-off entrances
// still play, polling goes on, and a document shown again refreshes at once.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  TEST_LIMIT, createScriptedBridge, deactivateWindow, launchBrowser, openDashboard, setDocumentHidden,
} from './harness.mjs';
import {
  ENDLESS, IN_USE_STATE as DEMO, motion, names, pause, styleChanges, styles,
} from './motion.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

// The page with the look of use: motion and backdrops as shipped; busy, unless asked not to be,
// so that the spinner turns too.
async function openInUse(carrier = createScriptedBridge({ get_state: () => DEMO }), { busy = true } = {}) {
  const dashboard = await openDashboard(browser, { carrier });
  await dashboard.settle();
  if (busy) {
    await dashboard.page.evaluate(() => {
      setBusy(true);
      // The buttons fade to their disabled look; settled at once, so later readings agree.
      for (const animation of document.getAnimations()) if (animation instanceof CSSTransition) animation.finish();
    });
  }
  return dashboard;
}

describe('endless motion while the window is in use', () => {
  test('in the active window every endless animation runs', TEST_LIMIT, async () => {
    const { page, close } = await openInUse();
    try {
      assert.equal(await page.evaluate(() => document.hasFocus()), true);
      const view = await motion(page);
      assert.deepEqual(names(view), ENDLESS);
      assert.deepEqual(view.states, ['running']);
      assert.deepEqual(view.rootClasses, []);
    } finally {
      await close();
    }
  });

  test('a deactivated window holds exactly the endless animations and changes nothing else', TEST_LIMIT, async () => {
    const { page, close } = await openInUse();
    try {
      const before = await styles(page);
      await page.evaluate(() => {
        window.__written = [];
        window.__writes = new MutationObserver((records) => window.__written.push(...records));
        window.__writes.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      const activate = await deactivateWindow(page);
      const held = await motion(page);
      assert.deepEqual(names(held), ENDLESS);
      assert.deepEqual(held.states, ['paused']);
      assert.deepEqual(styleChanges(before, await styles(page)), []);
      const writes = await page.evaluate(() => [...window.__written, ...window.__writes.takeRecords()]
        .map((record) => [record.target.tagName, record.type, record.attributeName]));
      assert.deepEqual(writes, [['HTML', 'attributes', 'class']], 'one class on the root');

      await pause(400);
      assert.deepEqual((await motion(page)).endless, held.endless, 'they stand still');
      await activate();
      const resumedAt = Date.now();
      await pause(150);
      const resumed = await motion(page);
      const sinceResumed = Date.now() - resumedAt;
      assert.deepEqual(resumed.states, ['running']);
      assert.deepEqual(resumed.rootClasses, []);
      resumed.endless.forEach(([name, , time], index) => {
        const went = time - held.endless[index][2];
        assert.ok(went > 0 && went <= sinceResumed + 50, `${name} went on from where it stood: ${went} ms`);
      });
    } finally {
      await close();
    }
  });

  test('the one-off entrances still play while the window is not active', TEST_LIMIT, async () => {
    const { page, close } = await openInUse();
    try {
      await deactivateWindow(page);
      const view = await page.evaluate(() => {
        setBusy(false);
        openConnect('FunPay');
        toast('Данные обновлены.');
        return ['#modalLayer', '#modal', '.toast'].map((selector) => getComputedStyle(document.querySelector(selector)).animationPlayState);
      });
      assert.deepEqual(view, ['running', 'running', 'running']);
      const after = await motion(page);
      assert.deepEqual(after.oneOff.map(([name]) => name).sort(), ['fade', 'modalIn', 'toastIn']);
      assert.deepEqual([...new Set(after.oneOff.map(([, state]) => state))], ['running']);
      assert.deepEqual(after.states, ['paused']);
    } finally {
      await close();
    }
  });

  test('focus moving between the page\'s own controls leaves the motion running', TEST_LIMIT, async () => {
    const { page, close } = await openInUse();
    try {
      await page.evaluate(() => { setBusy(false); openConnect('FunPay'); });
      await page.locator('#secretInput').focus();
      await page.keyboard.press('Tab');
      await page.locator('#modal .button').first().blur();
      await page.locator('#secretInput').focus();
      await page.evaluate(() => closeModal());
      const view = await motion(page);
      assert.deepEqual(view.states, ['running']);
      assert.deepEqual(view.rootClasses, []);
    } finally {
      await close();
    }
  });

  test('polling goes on every 3000 ms while the window is not active', TEST_LIMIT, async () => {
    let polls = 0;
    const carrier = createScriptedBridge({ get_state: () => { polls += 1; return { ...DEMO, logs: [`line ${polls}`] }; } });
    const dashboard = await openInUse(carrier, { busy: false });
    const { page } = dashboard;
    try {
      await deactivateWindow(page);
      const before = carrier.callsOf('get_state').length;
      await page.clock.runFor(9000);
      await dashboard.settle();
      assert.equal(carrier.callsOf('get_state').length, before + 3);
      assert.equal(await page.locator('#log').textContent(), `line ${polls}`);
    } finally {
      await dashboard.close();
    }
  });

  test('a hidden document holds the motion, and shown again refreshes at once', TEST_LIMIT, async () => {
    let polls = 0;
    const carrier = createScriptedBridge({ get_state: () => { polls += 1; return { ...DEMO, logs: [`line ${polls}`] }; } });
    const dashboard = await openInUse(carrier, { busy: false });
    const { page } = dashboard;
    const calls = () => carrier.callsOf('get_state').length;
    try {
      const shown = calls();
      await setDocumentHidden(page, true);
      await dashboard.settle();
      assert.deepEqual((await motion(page)).states, ['paused']);
      assert.equal(calls(), shown, 'hiding asks for nothing');
      // The poll's ticks go on, but a hidden page asks nothing on them.
      await page.clock.runFor(3000);
      await dashboard.settle();
      assert.equal(calls(), shown, 'a tick while hidden asked for the state');

      // The clock stands still from here on: only showing the page can ask.
      await setDocumentHidden(page, false);
      await dashboard.settle();
      assert.equal(calls(), shown + 1);
      assert.equal(await page.locator('#log').textContent(), `line ${polls}`);
      const view = await motion(page);
      assert.deepEqual(view.states, ['running']);
      assert.deepEqual(view.rootClasses, []);
    } finally {
      await dashboard.close();
    }
  });

  test('the motion runs only while the window is active and the document shown', TEST_LIMIT, async () => {
    const { page, close } = await openInUse();
    const states = async () => (await motion(page)).states;
    try {
      const activate = await deactivateWindow(page);
      await setDocumentHidden(page, true);
      assert.deepEqual(await states(), ['paused']);
      await setDocumentHidden(page, false);
      assert.deepEqual(await states(), ['paused'], 'shown, but the window is still not active');
      await setDocumentHidden(page, true);
      await activate();
      assert.deepEqual(await states(), ['paused'], 'active, but the document is still hidden');
      await setDocumentHidden(page, false);
      assert.deepEqual(await states(), ['running']);
    } finally {
      await close();
    }
  });

  test('a request for reduced motion holds the endless animations and lets the entrances play', TEST_LIMIT, async () => {
    const { page, close } = await openInUse();
    try {
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const reduced = await page.evaluate(() => {
        openConnect('FunPay');
        toast('Данные обновлены.');
        return ['#modalLayer', '#modal', '.toast'].map((selector) => getComputedStyle(document.querySelector(selector)).animationPlayState);
      });
      assert.deepEqual(reduced, ['running', 'running', 'running']);
      const view = await motion(page);
      assert.deepEqual(names(view), ENDLESS);
      assert.deepEqual(view.states, ['paused']);
      await page.emulateMedia({ reducedMotion: 'no-preference' });
      assert.deepEqual((await motion(page)).states, ['running']);
    } finally {
      await close();
    }
  });
});
