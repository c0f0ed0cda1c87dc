// What a render writes: nothing for a snapshot that is already shown, only the elements a change
// concerns otherwise, and a log that moves on line by line yet ends up exactly as one written
// whole. Writes are seen by a MutationObserver on the whole document.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { BEHAVIOUR_ONLY, TEST_LIMIT, launchBrowser, openDashboard, snapshot } from './harness.mjs';

let browser;
let page;
let fresh;

before(async () => {
  browser = await launchBrowser();
  // Rendering is driven directly here; without a bridge no poll interferes.
  ({ page } = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false }));
  // A second page whose log is always written whole, as the reference for the first one.
  ({ page: fresh } = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false }));
});
after(() => browser.close());

const CARD_PARTS = ['market-state', 'state-dot', 'market-identity', 'connect', 'disconnect'];

// Renders the snapshot (as fresh JSON, the way the bridge delivers it) and names every element
// that the render wrote to: its id, or its marketplace and part inside a card.
const renderAndWatch = (target, value) => target.evaluate(([state, parts]) => {
  const observer = new MutationObserver(() => {});
  observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  renderState(JSON.parse(state));
  const records = observer.takeRecords();
  observer.disconnect();
  const where = (node) => {
    const element = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
    const card = element.closest('.market-card');
    if (card) {
      const part = parts.find((name) => element.classList.contains(name));
      return `${card.getAttribute('data-market')} ${part || (element === card ? 'card' : element.className)}`;
    }
    return element.closest('[id]').id;
  };
  return [...new Set(records.map((record) => where(record.target)))].sort();
}, [JSON.stringify(value), CARD_PARTS]);

const line = (index) => `2024-05-01 09:00:${String(index).padStart(2, '0')} INFO FunPay synchronized ${index} orders`;
const lines = (from, to) => Array.from({ length: to - from }, (_, offset) => line(from + offset));

const SHOWN = snapshot({
  accounts: [
    { marketplace: 'FunPay', username: 'nordic_keys', lastSyncAt: '2024-05-01T09:41:07+03:00' },
    { marketplace: 'G2G', lastError: 'Сессия Microsoft Edge истекла', lastSyncAt: '2024-05-01T09:35:00+03:00' },
  ],
  logs: lines(0, 120),
});

describe('a snapshot already shown', () => {
  const rows = [
    ['three accounts and a full log', snapshot({
      accounts: [...SHOWN.accounts, { marketplace: 'Playerok', externalUserId: 'pk-1' }], logs: lines(0, 120),
    })],
    ['a stopped service on an unpaired computer', snapshot({ paired: false, serviceRunning: false, logs: ['ERROR failed'] })],
    ['no accounts and an empty log', snapshot({ accounts: [], logs: [] })],
    ['a snapshot without any of the keys the page reads', {}],
    ['a sync time that cannot be read and a marketplace without a card', snapshot({
      accounts: [{ marketplace: 'Steam', lastSyncAt: 'вчера вечером' }], logs: [null, 42, '<b>x</b>'],
    })],
  ];
  for (const [name, state] of rows) {
    test(`${name}: the second render writes nothing`, TEST_LIMIT, async () => {
      await renderAndWatch(page, snapshot({ paired: false, serviceRunning: false, logs: ['something else'] }));
      assert.notDeepEqual(await renderAndWatch(page, state), [], 'the first render writes');
      assert.deepEqual(await renderAndWatch(page, state), []);
    });
  }

  test('the log still goes back to its end after the user scrolled up', TEST_LIMIT, async () => {
    await renderAndWatch(page, SHOWN);
    await page.locator('#log').evaluate((log) => { log.scrollTop = 0; });
    assert.deepEqual(await renderAndWatch(page, SHOWN), []);
    assert.ok(await page.locator('#log').evaluate((log) => log.scrollTop > 0
      && Math.abs(log.scrollTop - (log.scrollHeight - log.clientHeight)) <= 1));
  });
});

describe('a change writes only what it concerns', () => {
  const rows = [
    ['the service stops', { serviceRunning: false }, ['metricService', 'serviceButton', 'servicePill']],
    ['the computer is no longer paired', { paired: false }, ['pairBanner']],
    ['a sync time moves on by a minute', {
      accounts: [{ ...SHOWN.accounts[0], lastSyncAt: '2024-05-01T09:42:01+03:00' }, SHOWN.accounts[1]],
    }, ['metricSync']],
    ['a sync time moves on within its minute', {
      accounts: [{ ...SHOWN.accounts[0], lastSyncAt: '2024-05-01T09:41:59+03:00' }, SHOWN.accounts[1]],
    }, []],
    ['an account gets an error', {
      accounts: [{ ...SHOWN.accounts[0], lastError: 'Ключ устарел' }, SHOWN.accounts[1]],
    }, ['FunPay market-identity', 'FunPay market-state', 'FunPay state-dot']],
    ['an account connects', {
      accounts: [...SHOWN.accounts, { marketplace: 'Playerok', username: 'shop' }],
    }, ['Playerok card', 'Playerok connect', 'Playerok market-identity', 'Playerok market-state', 'Playerok state-dot',
      'metricAccounts', 'navCount']],
    ['one log line comes', { logs: lines(1, 121) }, ['log']],
  ];
  for (const [name, change, written] of rows) {
    test(name, TEST_LIMIT, async () => {
      await renderAndWatch(page, snapshot({ logs: [] }));
      await renderAndWatch(page, SHOWN);
      assert.deepEqual(await renderAndWatch(page, { ...SHOWN, ...change }), written);
    });
  }
});

describe('a log that moves on', () => {
  const logView = (target) => target.locator('#log').evaluate((log) => ({
    markup: log.innerHTML,
    nodes: log.childNodes.length,
    atEnd: Math.abs(log.scrollTop - (log.scrollHeight - log.clientHeight)) <= 1,
  }));

  test('a new line appears classified at the end, the oldest leaves, and the log is at its end', TEST_LIMIT, async () => {
    await renderAndWatch(page, SHOWN);
    await page.locator('#log').evaluate((log) => { log.scrollTop = 0; });
    const next = [...SHOWN.logs.slice(1), '2024-05-01 09:02:00 ERROR Playerok request failed'];
    assert.deepEqual(await renderAndWatch(page, { ...SHOWN, logs: next }), ['log']);
    const shown = await page.locator('#log').evaluate((log) => ({
      spans: [...log.children].map((span) => [span.textContent, span.className]),
      text: log.textContent,
      atEnd: log.scrollTop > 0 && Math.abs(log.scrollTop - (log.scrollHeight - log.clientHeight)) <= 1,
    }));
    assert.equal(shown.spans.length, 120);
    assert.deepEqual(shown.spans[0], [line(1), 'success']);
    assert.deepEqual(shown.spans[119], ['2024-05-01 09:02:00 ERROR Playerok request failed', 'error']);
    assert.equal(shown.text, next.join('\n'));
    assert.ok(shown.atEnd, 'scrolled to its end');
  });

  // Each step follows the one before; the reference page writes every step whole.
  const steps = [
    ['first lines', lines(0, 5)],
    ['one more line', lines(0, 6)],
    ['two left and three came', lines(2, 9)],
    ['the same lines', lines(2, 9)],
    ['one left and none came', lines(3, 9)],
    ['lines with markup, line breaks, a NUL, null, a number and nothing', [
      ...lines(3, 9), '<b>bold</b> & "q"', 'crlf\r\nend', 'cr\ronly', 'nul\u0000char', null, 42, '', 'Traceback: x',
    ]],
    ['the oldest of those left', [
      ...lines(5, 9), '<b>bold</b> & "q"', 'crlf\r\nend', 'cr\ronly', 'nul\u0000char', null, 42, '', 'Traceback: x', 'ERROR z',
    ]],
    ['a line changed in the middle', [...lines(5, 7), 'rewritten', ...lines(8, 9)]],
    ['repeated lines', ['same', 'same', 'same']],
    ['one more of them', ['same', 'same', 'same', 'same']],
    ['nothing', []],
    ['lines after nothing', lines(40, 44)],
    ['all new lines', lines(50, 53)],
  ];

  test('after every step the log is exactly what writing it whole gives', TEST_LIMIT, async () => {
    for (const [name, logs] of steps) {
      await page.evaluate((state) => renderState(state), snapshot({ logs }));
      await fresh.evaluate(([empty, state]) => { renderState(empty); renderState(state); },
        [snapshot({ logs: ['reset'] }), snapshot({ logs })]);
      assert.deepEqual(await logView(page), await logView(fresh), name);
    }
  });
});
