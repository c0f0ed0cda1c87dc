import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  BEHAVIOUR_ONLY, SIDE_BY_SIDE, TEST_LIMIT, METHOD_NAMES, REPO_ROOT, bridgeScript, createScriptedBridge, deferred, launchBrowser, openDashboard,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

// Counts announcements as a listener of the host would see them, registered at document creation.
const COUNT_READY = `window.__readyCount = 0;
window.addEventListener('bridgeready', () => { window.__readyCount += 1; window.__readyState = document.readyState; });`;

const callInPage = (page, method, params) => page.evaluate(([name, args]) => window.bridge.api[name](...args)
  .then((result) => ({ result }), (error) => ({ error: error instanceof Error ? error.message : `not an Error: ${error}` })),
[method, params]);

test('the host fills the method list at exactly one token', TEST_LIMIT, () => {
  const source = readFileSync(join(REPO_ROOT, 'app', 'host', 'bridge.js'), 'utf8');
  assert.equal(source.split('__BRENVIK_METHODS__').length - 1, 1);
});

describe('calls over the channel', SIDE_BY_SIDE, () => {
  for (const answerAsText of [false, true]) {
    test(`calls reach the host with their params and settle with the answer (answers as ${answerAsText ? 'JSON text' : 'objects'})`, TEST_LIMIT, async () => {
      const carrier = createScriptedBridge({
        connect_market: (market, secret) => ({ ok: true, message: `${market}:${secret.length}` }),
        toggle_service: (shouldRun) => shouldRun,
        choose_pairing: () => { throw new Error('Окно приложения ещё не готово.'); },
        open_site: () => null,
      }, { answerAsText });
      const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
      const { page } = dashboard;
      try {
        await dashboard.settle();
        assert.deepEqual(await page.evaluate(() => Object.keys(window.bridge.api)), METHOD_NAMES);
        const cases = [
          { method: 'connect_market', params: ['FunPay', 'k'.repeat(32)], expected: { result: { ok: true, message: 'FunPay:32' } } },
          { method: 'toggle_service', params: [false], expected: { result: false } },
          { method: 'open_site', params: [], expected: { result: null } },
          { method: 'choose_pairing', params: [], expected: { error: 'Окно приложения ещё не готово.' } },
          { method: 'disconnect_market', params: ['G2G'], expected: { error: 'no handler for disconnect_market' } },
        ];
        for (const { method, params, expected } of cases) {
          assert.deepEqual(await callInPage(page, method, params), expected, method);
          assert.deepEqual(carrier.calls.at(-1), { method, params });
        }
      } finally {
        await dashboard.close();
      }
    });
  }

  test('answers that arrive out of order settle their own calls', TEST_LIMIT, async () => {
    const answers = { FunPay: deferred(), G2G: deferred() };
    const carrier = createScriptedBridge({ disconnect_market: (market) => answers[market].promise });
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
    const { page } = dashboard;
    try {
      await dashboard.settle();
      await page.evaluate(() => {
        window.__settled = [];
        for (const market of ['FunPay', 'G2G']) {
          window.bridge.api.disconnect_market(market).then((result) => window.__settled.push([market, result]));
        }
      });
      await dashboard.settle();
      answers.G2G.resolve('second first');
      await dashboard.settle();
      answers.FunPay.resolve('first last');
      await dashboard.settle();
      assert.deepEqual(await page.evaluate(() => window.__settled), [['G2G', 'second first'], ['FunPay', 'first last']]);
    } finally {
      await dashboard.close();
    }
  });

  test('messages that answer no call are ignored', TEST_LIMIT, async () => {
    const answer = deferred();
    const carrier = createScriptedBridge({ get_state: () => answer.promise });
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
    const { page } = dashboard;
    try {
      await dashboard.settle();
      const outcome = await page.evaluate(() => {
        const pending = window.bridge.api.toggle_service(true).then((result) => `resolved ${result}`, (error) => `rejected ${error.message}`);
        for (const stray of [null, 'not json', '{"id": 999, "result": 1}', { id: 999, error: 'x' }, { event: 'ready' }, 42]) {
          window.__brenvikDeliver(stray);
        }
        // The toggle call was the second one the page made (get_state at start-up was the first).
        window.__brenvikDeliver('{"id": 2, "result": "late but right"}');
        return pending;
      });
      assert.equal(outcome, 'resolved late but right');
      assert.deepEqual(dashboard.pageErrors, []);
    } finally {
      answer.resolve({});
      await dashboard.close();
    }
  });
});

describe('bridgeready', SIDE_BY_SIDE, () => {
  test('fires once, after parsing, where the page script already listens', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, initScripts: [COUNT_READY] });
    try {
      await dashboard.settle();
      assert.deepEqual(await dashboard.page.evaluate(() => [window.__readyCount, window.__readyState]), [1, 'interactive']);
      assert.equal(dashboard.carrier.callsOf('get_state').length, 1);
    } finally {
      await dashboard.close();
    }
  });

  test('is not fired without the WebView2 channel, and no bridge is defined', TEST_LIMIT, async () => {
    const removeChannel = 'delete window.chrome.webview;';
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false, initScripts: [removeChannel, COUNT_READY] });
    try {
      await dashboard.page.evaluate(bridgeScript());
      assert.deepEqual(await dashboard.page.evaluate(() => [window.__readyCount, typeof window.bridge]), [0, 'undefined']);
    } finally {
      await dashboard.close();
    }
  });
});

describe('window drag', () => {
  let dashboard;
  before(async () => {
    dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY });
    await dashboard.settle();
  });
  after(() => dashboard.close());

  const presses = [
    { name: 'the title brand', target: '.title-brand span', button: 'left', drags: 1 },
    { name: 'a blank stretch of the title bar', point: { x: 600, y: 21 }, button: 'left', drags: 1 },
    { name: 'the version label', target: '.title-version', button: 'left', drags: 1 },
    { name: 'the right button on the title bar', point: { x: 600, y: 21 }, button: 'right', drags: 0 },
    { name: 'the minimise button', target: '.window-controls button:not(.max):not(.close)', button: 'left', drags: 0 },
    { name: 'the close button', target: '.window-controls .close', button: 'left', drags: 0 },
    { name: 'the hero below the title bar', target: '.hero h1', button: 'left', drags: 0 },
    { name: 'the sidebar brand', target: '.brand', button: 'left', drags: 0 },
  ];
  for (const { name, target, point, button, drags } of presses) {
    test(`a press of ${name} ${drags ? 'asks the host to drag' : 'does not drag'}`, TEST_LIMIT, async () => {
      const { page, carrier } = dashboard;
      const before = carrier.events.length;
      let at = point;
      if (target) {
        const box = await page.locator(target).boundingBox();
        at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      }
      await page.mouse.move(at.x, at.y);
      await page.mouse.down({ button });
      await page.mouse.up({ button });
      await dashboard.settle();
      assert.deepEqual(carrier.events.slice(before), Array(drags).fill({ event: 'drag' }));
    });
  }

  test('a double-click on the title bar asks for a drag, then for what a title bar does on a double-click', TEST_LIMIT, async () => {
    const { page, carrier } = dashboard;
    for (const [name, at] of [['a blank stretch', { x: 600, y: 21 }], ['the brand', null]]) {
      let point = at;
      if (!point) {
        const box = await page.locator('.title-brand span').boundingBox();
        point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      }
      const before = carrier.events.length;
      await page.mouse.dblclick(point.x, point.y);
      await dashboard.settle();
      assert.deepEqual(carrier.events.slice(before), [{ event: 'drag' }, { event: 'drag', double: true }], name);
    }
    const before = carrier.events.length;
    const button = await page.locator('.window-controls .max').boundingBox();
    await page.mouse.dblclick(button.x + button.width / 2, button.y + button.height / 2);
    await dashboard.settle();
    assert.deepEqual(carrier.events.slice(before), [], 'the maximize button is no title bar');
  });

  test('the window buttons call the host directly', TEST_LIMIT, async () => {
    const { page, carrier } = dashboard;
    for (const [label, method] of [['Свернуть', 'minimize_window'], ['Развернуть', 'toggle_maximize'], ['Закрыть', 'close_window']]) {
      await page.getByRole('button', { name: label }).click();
      await dashboard.settle();
      assert.deepEqual(carrier.calls.at(-1), { method, params: [] });
    }
    await page.getByRole('button', { name: 'Открыть Brenvik' }).click();
    await dashboard.settle();
    assert.deepEqual(carrier.calls.at(-1), { method: 'open_site', params: [] });
  });
});

test('the window buttons do nothing and raise nothing before the bridge is present', TEST_LIMIT, async () => {
  const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false });
  try {
    for (const label of ['Свернуть', 'Развернуть', 'Закрыть', 'Открыть Brenvik']) {
      await dashboard.page.getByRole('button', { name: label }).click();
    }
    assert.deepEqual(dashboard.pageErrors, []);
    assert.deepEqual(dashboard.carrier.calls, []);
  } finally {
    await dashboard.close();
  }
});
