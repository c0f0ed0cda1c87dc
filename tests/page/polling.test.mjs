import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  bridgeScript, createScriptedBridge, deferred, launchBrowser, openDashboard, setDocumentHidden, snapshot, textOf,
  toastTexts, BEHAVIOUR_ONLY, TEST_LIMIT,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const withSync = (time) => snapshot({ accounts: [{ marketplace: 'FunPay', username: 'seller', lastSyncAt: time }] });

const INITIAL_TEXTS = {
  '#servicePill span': 'Проверяем службу…',
  '#serviceButton': 'Запустить службу',
  '#metricService': 'Проверяем…',
  '#metricAccounts': '0',
  '#metricSync': 'Ожидает',
  '#navCount': '0',
  '#log': 'Ожидаем первую синхронизацию…',
  '#busyText': 'Выполняем операцию…',
};

async function pageTexts(page) {
  const texts = {};
  for (const selector of Object.keys(INITIAL_TEXTS)) texts[selector] = await page.locator(selector).textContent();
  return texts;
}

describe('before the script bridge is present', () => {
  test('the page keeps its loaded state; ticks and the refresh button do nothing', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false });
    const { page } = dashboard;
    try {
      await page.clock.runFor(9000);
      await page.getByRole('button', { name: 'Обновить' }).click();
      await dashboard.settle();
      assert.deepEqual(await pageTexts(page), INITIAL_TEXTS);
      assert.equal(await page.locator('#servicePill').evaluate((pill) => pill.classList.contains('offline')), false);
      assert.equal(await page.locator('#pairBanner').isVisible(), false);
      assert.equal(await page.locator('.market-card.connected').count(), 0);
      assert.deepEqual(await page.locator('nav button.active').allTextContents(), ['⌂Обзор']);
      assert.equal(await page.locator('#modalLayer').isVisible(), false);
      assert.equal(await page.locator('#busy').isVisible(), false);
      assert.deepEqual(await toastTexts(page), []);
      assert.deepEqual(dashboard.carrier.calls, []);
      assert.deepEqual(await page.evaluate(() => connectorState),
        { paired: false, accounts: [], serviceRunning: false, logs: [] });
    } finally {
      await dashboard.close();
    }
  });

  test('a bridge that arrives after parsing announces itself at once and is used', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY,
      bridge: false,
      carrier: createScriptedBridge({ get_state: () => withSync('2024-05-01T10:45:00+03:00') }),
    });
    try {
      await dashboard.page.evaluate(bridgeScript());
      await dashboard.settle();
      assert.equal(dashboard.carrier.callsOf('get_state').length, 1);
      assert.equal(await textOf(dashboard.page, '#metricSync'), '10:45');
    } finally {
      await dashboard.close();
    }
  });
});

describe('start-up and polling', () => {
  test('bridgeready brings one refresh before any tick', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, BEHAVIOUR_ONLY);
    try {
      await dashboard.settle();
      assert.deepEqual(dashboard.carrier.calls, [{ method: 'get_state', params: [] }]);
      assert.equal(await textOf(dashboard.page, '#servicePill span'), 'Служба работает');
    } finally {
      await dashboard.close();
    }
  });

  test('when bridgeready is missed, the first tick brings the first snapshot', TEST_LIMIT, async () => {
    const swallowReady = `window.addEventListener('bridgeready', (event) => event.stopImmediatePropagation(), true);`;
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, initScripts: [swallowReady] });
    try {
      await dashboard.page.clock.runFor(2999);
      await dashboard.settle();
      assert.equal(dashboard.carrier.calls.length, 0);
      await dashboard.page.clock.runFor(1);
      await dashboard.settle();
      assert.equal(dashboard.carrier.callsOf('get_state').length, 1);
      assert.equal(await textOf(dashboard.page, '#metricService'), 'Онлайн');
    } finally {
      await dashboard.close();
    }
  });

  test('ticks every 3000 ms do not wait, and answers render in order of arrival', TEST_LIMIT, async () => {
    const answers = [];
    const carrier = createScriptedBridge({
      get_state: () => {
        const answer = deferred();
        answers.push(answer);
        return answer.promise;
      },
    });
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
    const { page } = dashboard;
    try {
      await dashboard.settle();
      assert.equal(answers.length, 1);
      await page.clock.runFor(2999);
      await dashboard.settle();
      assert.equal(answers.length, 1);
      await page.clock.runFor(1);
      await dashboard.settle();
      assert.equal(answers.length, 2);
      await page.clock.runFor(3000);
      await dashboard.settle();
      assert.equal(answers.length, 3, 'a third call while the first two are still under way');

      answers[2].resolve(withSync('2024-05-01T11:30:00+03:00'));
      await dashboard.settle();
      assert.equal(await textOf(page, '#metricSync'), '11:30');
      answers[0].resolve(withSync('2024-05-01T09:10:00+03:00'));
      await dashboard.settle();
      assert.equal(await textOf(page, '#metricSync'), '09:10', 'a late older snapshot replaces the newer one');
      answers[1].reject(new Error('Время ожидания истекло.'));
      await dashboard.settle();
      assert.equal(await textOf(page, '#metricSync'), '09:10');
      assert.deepEqual(await toastTexts(page), []);
    } finally {
      await dashboard.close();
    }
  });

  test('a hidden page asks nothing for 10 s; shown again it asks once at once, then ticks as before', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, BEHAVIOUR_ONLY);
    const { page } = dashboard;
    const calls = () => dashboard.carrier.callsOf('get_state').length;
    try {
      await dashboard.settle();
      assert.equal(calls(), 1);
      await setDocumentHidden(page, true);
      await page.clock.runFor(10000);
      await dashboard.settle();
      assert.equal(calls(), 1, 'no call while the page is hidden');

      await setDocumentHidden(page, false);
      await dashboard.settle();
      assert.equal(calls(), 2, 'one call as soon as the page shows');
      await page.clock.runFor(3000);
      await dashboard.settle();
      assert.equal(calls(), 3);
    } finally {
      await dashboard.close();
    }
  });

  test('while busy, ticks and refreshes are skipped; polling resumes afterwards', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, BEHAVIOUR_ONLY);
    const { page } = dashboard;
    try {
      await dashboard.settle();
      await page.evaluate(() => setBusy(true));
      await page.clock.runFor(9000);
      await page.evaluate(() => refreshState(true));
      await dashboard.settle();
      assert.equal(dashboard.carrier.callsOf('get_state').length, 1);
      assert.deepEqual(await toastTexts(page), []);

      await page.evaluate(() => setBusy(false));
      await page.clock.runFor(3000);
      await dashboard.settle();
      assert.equal(dashboard.carrier.callsOf('get_state').length, 2);
    } finally {
      await dashboard.close();
    }
  });

  test('a refresh already under way when busy turns on still renders, and enables nothing', TEST_LIMIT, async () => {
    const answer = deferred();
    const carrier = createScriptedBridge({ get_state: () => answer.promise });
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
    const { page } = dashboard;
    try {
      await dashboard.settle();
      await page.evaluate(() => setBusy(true, 'Подключаем FunPay…'));
      answer.resolve(snapshot({ serviceRunning: false, accounts: [{ marketplace: 'FunPay', username: 'seller' }] }));
      await dashboard.settle();
      assert.equal(await textOf(page, '#serviceButton'), 'Запустить службу');
      assert.equal(await textOf(page, '#metricAccounts'), '1');
      assert.equal(await page.locator('#serviceButton').isDisabled(), true);
      assert.equal(await page.locator('.market-card[data-market="FunPay"] .disconnect').isDisabled(), true);
    } finally {
      await dashboard.close();
    }
  });
});

describe('refreshing on request', () => {
  const cases = [
    { name: 'a confirmed refresh that succeeds says so', confirm: true, fails: false, toasts: [{ text: 'Данные обновлены.', type: 'success' }] },
    { name: 'a confirmed refresh that fails shows the failure text', confirm: true, fails: true, toasts: [{ text: 'Не удалось опросить планировщик задач.', type: 'error' }] },
    { name: 'a silent refresh that fails shows nothing', confirm: false, fails: true, toasts: [] },
    { name: 'a silent refresh that succeeds shows nothing', confirm: false, fails: false, toasts: [] },
  ];
  for (const { name, confirm, fails, toasts } of cases) {
    test(name, TEST_LIMIT, async () => {
      const first = snapshot({ logs: ['INFO first synchronized'], accounts: [{ marketplace: 'G2G', username: 'g' }] });
      const carrier = createScriptedBridge({ get_state: () => first });
      const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
      const { page } = dashboard;
      try {
        await dashboard.settle();
        carrier.handlers.get_state = () => {
          if (fails) throw new Error('Не удалось опросить планировщик задач.');
          return snapshot({ logs: ['INFO second synchronized'] });
        };
        const before = await pageTexts(page);
        await page.evaluate((value) => refreshState(value), confirm);
        await dashboard.settle();
        assert.deepEqual(await toastTexts(page), toasts);
        if (fails) {
          assert.deepEqual(await pageTexts(page), before);
          assert.deepEqual(await page.evaluate(() => connectorState), first);
        } else {
          assert.equal(await textOf(page, '#log'), 'INFO second synchronized');
        }
      } finally {
        await dashboard.close();
      }
    });
  }

  test('the "↻ Обновить" button asks for a confirmed refresh', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, BEHAVIOUR_ONLY);
    try {
      await dashboard.settle();
      await dashboard.page.getByRole('button', { name: 'Обновить' }).click();
      await dashboard.settle();
      assert.equal(dashboard.carrier.callsOf('get_state').length, 2);
      assert.deepEqual(await toastTexts(dashboard.page), [{ text: 'Данные обновлены.', type: 'success' }]);
    } finally {
      await dashboard.close();
    }
  });
});

describe('page services', () => {
  let dashboard;
  let page;
  before(async () => {
    dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false });
    ({ page } = dashboard);
  });
  after(() => dashboard.close());

  test('toasts stack newest lowest and each leaves 4300 ms after it came', TEST_LIMIT, async () => {
    await page.evaluate(() => toast('Первое <b>сообщение</b>'));
    await page.clock.runFor(1000);
    await page.evaluate(() => toast('Второе', 'error'));
    await page.evaluate(() => { toast(''); toast(null); toast(undefined, 'error'); });

    assert.deepEqual(await toastTexts(page), [
      { text: 'Первое <b>сообщение</b>', type: 'success' },
      { text: 'Второе', type: 'error' },
    ]);
    assert.equal(await page.locator('#toasts b').count(), 0, 'a toast holds plain text');
    const [older, newer] = await page.locator('#toasts .toast').evaluateAll((items) => items.map((item) => item.getBoundingClientRect().top));
    assert.ok(newer > older, 'the newer toast stands below the older one');

    await page.clock.runFor(3299);
    assert.equal((await toastTexts(page)).length, 2);
    await page.clock.runFor(1);
    assert.deepEqual(await toastTexts(page), [{ text: 'Второе', type: 'error' }]);
    await page.clock.runFor(1000);
    assert.deepEqual(await toastTexts(page), []);
  });

  test('busy disables exactly the card and service buttons and restores the default text', TEST_LIMIT, async () => {
    const disabledButtons = () => page.locator('button:disabled').evaluateAll((buttons) => buttons.map((button) => button.textContent));
    await page.evaluate(() => setBusy(true, 'Подключаем FunPay…'));
    assert.equal(await page.locator('#busy').isVisible(), true);
    assert.equal(await textOf(page, '#busyText'), 'Подключаем FunPay…');
    assert.deepEqual(await disabledButtons(), [
      'Запустить службу',
      'Подключить', 'Отключить', 'Подключить', 'Отключить', 'Подключить', 'Отключить',
    ]);

    await page.evaluate(() => setBusy(false));
    assert.equal(await page.locator('#busy').isVisible(), false);
    assert.equal(await textOf(page, '#busyText'), 'Выполняем операцию…');
    assert.deepEqual(await disabledButtons(), []);
    assert.equal(await page.evaluate(() => busy), false);
  });
});
