import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  createScriptedBridge, deferred, launchBrowser, openDashboard, snapshot, textOf, toastTexts,
  BEHAVIOUR_ONLY, SIDE_BY_SIDE, TEST_LIMIT, marketCard, openPaired as openHarnessPaired,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const KEY_32 = '0123456789abcdef0123456789abcdef';

const openPaired = (handlers, state) => openHarnessPaired(browser, handlers, state);
const card = marketCard;

describe('operations', SIDE_BY_SIDE, () => {
  const operations = {
    connect: { method: 'connect_market', start: () => submitConnect('G2G'), busyText: 'Ожидаем авторизацию в Microsoft Edge…', fallback: 'Подключение не выполнено.' },
    disconnect: { method: 'disconnect_market', start: () => disconnectMarket('FunPay'), busyText: 'Отключаем FunPay…', fallback: 'Аккаунт не отключён.' },
    pairing: { method: 'choose_pairing', start: () => choosePairing(), busyText: 'Выполняем безопасное сопряжение…', fallback: 'Сопряжение не выполнено.' },
    service: { method: 'toggle_service', start: () => toggleService(), busyText: 'Останавливаем фоновую службу…', fallback: 'Состояние службы не изменено.' },
  };

  const outcomes = [
    { name: 'ok with a message', answer: () => ({ ok: true, message: 'Готово.' }), toasts: () => [{ text: 'Готово.', type: 'success' }] },
    { name: 'ok without a message', answer: () => ({ ok: true }), toasts: () => [] },
    { name: 'refused with an error', answer: () => ({ ok: false, error: 'Другая операция уже выполняется.' }), toasts: () => [{ text: 'Другая операция уже выполняется.', type: 'error' }] },
    { name: 'failed with an empty error', answer: () => ({ ok: false, error: '' }), toasts: (operation) => [{ text: operation.fallback, type: 'error' }] },
    { name: 'a failed call', answer: () => { throw new Error('Процесс не запущен: отказано в доступе.'); }, toasts: () => [{ text: 'Процесс не запущен: отказано в доступе.', type: 'error' }] },
  ];

  for (const [operationName, operation] of Object.entries(operations)) {
    for (const outcome of outcomes) {
      test(`${operationName}, ${outcome.name}: reported, then busy ends and one refresh follows`, TEST_LIMIT, async () => {
        const pending = deferred();
        const dashboard = await openPaired({ [operation.method]: () => pending.promise.then(outcome.answer) });
        const { page } = dashboard;
        try {
          const done = page.evaluate(operation.start);
          await dashboard.settle();
          assert.equal(dashboard.carrier.callsOf(operation.method).length, 1);
          assert.equal(await page.locator('#busy').isVisible(), true, outcome.name);
          assert.equal(await textOf(page, '#busyText'), operation.busyText);
          await page.clock.runFor(60000);
          await dashboard.settle();
          assert.equal(dashboard.carrier.callsOf('get_state').length, 1, 'no poll while busy');
          assert.equal(await textOf(page, '#busyText'), operation.busyText);

          pending.resolve();
          await done;
          await dashboard.settle();
          assert.deepEqual(await toastTexts(page), outcome.toasts(operation), `${operationName}, ${outcome.name}`);
          assert.equal(await page.locator('#busy').isVisible(), false);
          assert.equal(await textOf(page, '#busyText'), 'Выполняем операцию…');
          assert.equal(await page.evaluate(() => busy), false);
          assert.equal(dashboard.carrier.callsOf('get_state').length, 2, 'one refresh afterwards');
        } finally {
          await dashboard.close();
        }
      });
    }
  }

  const pairingCases = [
    { name: 'a cancelled choice is silent', answer: { ok: false, cancelled: true }, toasts: [] },
    { name: 'a failure that is not a cancellation uses the fallback', answer: { ok: false, cancelled: false }, toasts: [{ text: 'Сопряжение не выполнено.', type: 'error' }] },
  ];
  for (const { name, answer, toasts } of pairingCases) {
    test(`pairing: ${name}, and the page still refreshes`, TEST_LIMIT, async () => {
      const dashboard = await openPaired({ choose_pairing: () => answer }, { paired: false });
      const { page } = dashboard;
      try {
        await page.getByRole('button', { name: 'Выбрать файл' }).click();
        await dashboard.settle();
        assert.deepEqual(dashboard.carrier.callsOf('choose_pairing'), [{ method: 'choose_pairing', params: [] }]);
        assert.deepEqual(await toastTexts(page), toasts);
        assert.equal(await page.locator('#busy').isVisible(), false);
        assert.equal(dashboard.carrier.callsOf('get_state').length, 2);
      } finally {
        await dashboard.close();
      }
    });
  }

  const serviceCases = [
    { name: 'a running service is asked to stop', state: { serviceRunning: true }, wanted: false, busyText: 'Останавливаем фоновую службу…' },
    { name: 'a stopped service is asked to start', state: { serviceRunning: false }, wanted: true, busyText: 'Запускаем фоновую службу…' },
    { name: 'before the first snapshot the service counts as stopped', state: null, wanted: true, busyText: 'Запускаем фоновую службу…' },
  ];
  for (const { name, state, wanted, busyText } of serviceCases) {
    test(`service: ${name}`, TEST_LIMIT, async () => {
      const pending = deferred();
      const carrier = createScriptedBridge({
        get_state: () => (state === null ? new Promise(() => {}) : snapshot(state)),
        toggle_service: () => pending.promise,
      });
      const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
      const { page } = dashboard;
      try {
        await dashboard.settle();
        await page.locator('#serviceButton').click();
        await dashboard.settle();
        assert.deepEqual(carrier.callsOf('toggle_service'), [{ method: 'toggle_service', params: [wanted] }]);
        assert.equal(await textOf(page, '#busyText'), busyText);
        pending.resolve({ ok: true, message: 'Фоновая служба запущена.' });
      } finally {
        await dashboard.close();
      }
    });
  }

  test('the service button before the bridge is present reports the failure and changes nothing', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false });
    const { page } = dashboard;
    try {
      await page.locator('#serviceButton').click();
      assert.deepEqual(await toastTexts(page), [{ text: 'Связь с приложением ещё не установлена.', type: 'error' }]);
      assert.equal(await page.locator('#busy').isVisible(), false);
      assert.equal(await textOf(page, '#serviceButton'), 'Запустить службу');
      assert.equal(await textOf(page, '#servicePill span'), 'Проверяем службу…');
      assert.equal(await page.locator('#serviceButton').isDisabled(), false);
    } finally {
      await dashboard.close();
    }
  });

  test('a FunPay connection runs its whole road and the card turns connected', TEST_LIMIT, async () => {
    const pending = deferred();
    const carrier = createScriptedBridge({ connect_market: () => pending.promise });
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
    const { page } = dashboard;
    try {
      await dashboard.settle();
      await card(page, 'FunPay').locator('.connect').click();
      await page.locator('#secretInput').fill(`  ${KEY_32}`.slice(0, 32));
      await page.locator('#secretInput').fill(KEY_32);
      await page.getByRole('button', { name: 'Сохранить и подключить' }).click();
      await dashboard.settle();
      assert.equal(await page.locator('#modalLayer').isVisible(), false);
      assert.equal(await textOf(page, '#busyText'), 'Подключаем FunPay…');
      assert.equal(await page.locator('#busy').isVisible(), true);

      // The title bar stays reachable during an operation.
      await page.getByRole('button', { name: 'Свернуть' }).click();
      await dashboard.settle();
      assert.equal(carrier.callsOf('minimize_window').length, 1);

      carrier.handlers.get_state = () => snapshot({ accounts: [{ marketplace: 'FunPay', username: 'golden_seller' }] });
      pending.resolve({ ok: true, message: 'FunPay подключён. Фоновая синхронизация запущена.' });
      await dashboard.settle();
      assert.deepEqual(await toastTexts(page), [{ text: 'FunPay подключён. Фоновая синхронизация запущена.', type: 'success' }]);
      assert.equal(await card(page, 'FunPay').locator('.market-state').textContent(), 'Подключён');
      assert.equal(await card(page, 'FunPay').locator('.market-identity').textContent(), 'golden_seller');
      assert.equal(await card(page, 'FunPay').locator('.connect').isDisabled(), false);
    } finally {
      await dashboard.close();
    }
  });
});
