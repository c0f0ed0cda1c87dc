// The status is the agent's own JSON, passed on unchanged: whatever its shape, a refresh shows
// the service state, the accounts that are well formed and the log, and leaves out the rest.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  createScriptedBridge, launchBrowser, openDashboard, snapshot, toastTexts, BEHAVIOUR_ONLY, SIDE_BY_SIDE, TEST_LIMIT,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const SELLER = { marketplace: 'FunPay', username: 'seller', lastSyncAt: '2024-05-01T10:45:00+03:00' };
const LOGS = ['2024-05-01 INFO FunPay synchronized 3 orders', '2024-05-01 ERROR: G2G failed'];
const EMPTY_LOG = 'Журнал появится после первой фоновой синхронизации…';
// A JSON object that names its own text form: String() fails on it.
const NO_TEXT_FORM = { toString: 1, valueOf: 1 };

const card = (state, identity, className = 'market-identity') => ({ state, identity, className });
const HINTS = {
  FunPay: card('Не подключён', 'golden_key · 32 символа'),
  Playerok: card('Не подключён', 'Cookie из авторизованного браузера'),
  G2G: card('Не подключён', 'Защищённый профиль Microsoft Edge'),
};
const WITH_SELLER = { count: '1', sync: '10:45', cards: { ...HINTS, FunPay: card('Подключён', 'seller') } };
const NOTHING = { count: '0', sync: 'Ожидает', cards: HINTS };
const LOG_SHOWN = { log: LOGS, logClasses: ['success', 'error'] };

const cases = [
  { name: 'a null entry beside an account', status: { accounts: [null, SELLER] }, ...WITH_SELLER, ...LOG_SHOWN },
  {
    name: 'entries that are numbers, texts, flags or lists',
    status: { accounts: [5, 'FunPay', true, ['FunPay'], SELLER] },
    ...WITH_SELLER, ...LOG_SHOWN,
  },
  { name: 'accounts as an object', status: { accounts: { FunPay: SELLER } }, ...NOTHING, ...LOG_SHOWN },
  { name: 'accounts as a number', status: { accounts: 5 }, ...NOTHING, ...LOG_SHOWN },
  { name: 'accounts as a text', status: { accounts: 'FunPay' }, ...NOTHING, ...LOG_SHOWN },
  {
    name: 'a marketplace that is not a text counts as none',
    status: { accounts: [{ marketplace: 5, username: 'x' }, { marketplace: ['FunPay'] }, {}, SELLER] },
    ...WITH_SELLER, count: '2', ...LOG_SHOWN,
  },
  {
    name: 'numbers where texts are expected show as text',
    status: {
      accounts: [
        { marketplace: 'FunPay', username: 42 },
        { marketplace: 'Playerok', lastError: 500, lastSyncAt: '2024-05-01T09:00:00+03:00' },
        { marketplace: 'G2G', username: 0, externalUserId: 7 },
      ],
    },
    count: '3',
    sync: '09:00',
    cards: {
      FunPay: card('Подключён', '42'),
      Playerok: card('Требует внимания', '500', 'market-identity error'),
      G2G: card('Подключён', '7'),
    },
    ...LOG_SHOWN,
  },
  {
    name: 'values whose text form fails show as what they are',
    status: {
      accounts: [
        { marketplace: 'FunPay', username: NO_TEXT_FORM, lastSyncAt: NO_TEXT_FORM },
        { marketplace: 'Playerok', lastError: NO_TEXT_FORM },
        { marketplace: 'G2G', externalUserId: [NO_TEXT_FORM] },
      ],
    },
    count: '3',
    sync: 'ect]',  // characters 11 to 15 of "[object Object]"
    cards: {
      FunPay: card('Подключён', '[object Object]'),
      Playerok: card('Требует внимания', '[object Object]', 'market-identity error'),
      G2G: card('Подключён', '[object Array]'),
    },
    ...LOG_SHOWN,
  },
  { name: 'logs as an object', status: { accounts: [SELLER], logs: { 0: 'line' } }, ...WITH_SELLER, log: EMPTY_LOG },
  { name: 'logs as a number', status: { accounts: [SELLER], logs: 3 }, ...WITH_SELLER, log: EMPTY_LOG },
  { name: 'logs as a text', status: { accounts: [SELLER], logs: 'ERROR one line' }, ...WITH_SELLER, log: EMPTY_LOG },
  {
    name: 'log lines that are not texts show as text',
    status: { accounts: [SELLER], logs: [null, 42, true, ['a', 'b'], { line: 1 }, NO_TEXT_FORM, 'ERROR <b>x</b>'] },
    ...WITH_SELLER,
    log: ['', '42', 'true', 'a,b', '[object Object]', '[object Object]', 'ERROR <b>x</b>'],
    logClasses: ['', '', '', '', '', '', 'error'],
  },
];

async function view(page) {
  return page.evaluate(() => {
    const text = (selector) => document.querySelector(selector).textContent;
    const cards = {};
    for (const node of document.querySelectorAll('.market-card')) {
      const identity = node.querySelector('.market-identity');
      cards[node.getAttribute('data-market')] = {
        state: node.querySelector('.market-state').textContent, identity: identity.textContent, className: identity.className,
      };
    }
    const log = document.querySelector('#log');
    return {
      service: [text('#servicePill span'), text('#metricService'), text('#serviceButton')],
      count: text('#metricAccounts'),
      navCount: text('#navCount'),
      sync: text('#metricSync'),
      cards,
      log: log.children.length > 0 ? [...log.children].map((line) => line.textContent) : log.textContent,
      logClasses: [...log.children].map((line) => line.className),
      markup: log.querySelectorAll('b').length,
    };
  });
}

describe('a status of any shape', SIDE_BY_SIDE, () => {
  for (const { name, status, count, sync, cards, log, logClasses = [] } of cases) {
    test(name, TEST_LIMIT, async () => {
      // A fresh page each time: a render that fails leaves the texts it was loaded with.
      const carrier = createScriptedBridge({ get_state: () => snapshot({ serviceRunning: true, logs: LOGS, ...status }) });
      const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
      try {
        await dashboard.settle();
        assert.equal(carrier.callsOf('get_state').length, 1);
        const first = await view(dashboard.page);
        assert.deepEqual(first, {
          service: ['Служба работает', 'Онлайн', 'Остановить службу'],
          count,
          navCount: count,
          sync,
          cards,
          log,
          logClasses,
          markup: 0,
        });
        // A refresh the user asks for confirms it, rather than showing the error of a failed render.
        await dashboard.page.getByRole('button', { name: 'Обновить' }).click();
        await dashboard.settle();
        assert.deepEqual(await toastTexts(dashboard.page), [{ text: 'Данные обновлены.', type: 'success' }]);
        assert.deepEqual(await view(dashboard.page), first);
        assert.deepEqual(dashboard.pageErrors, []);
      } finally {
        await dashboard.close();
      }
    });
  }
});
