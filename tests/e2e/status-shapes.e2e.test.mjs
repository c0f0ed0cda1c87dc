// An agent whose status is well-formed JSON of an unexpected shape, through the real headless
// host and bridge: the page goes on showing the service, the accounts it can read and the log.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { eventually, launchBrowser, openDashboard, textOf, toastTexts } from '../page/harness.mjs';
import { makeFakeSystem, startHeadlessHost } from './headless.mjs';

const WAIT = 15000;

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('an agent status of an unexpected shape still shows the service, the readable accounts and the log', async () => {
  const status = {
    version: '0.9.4',
    paired: true,
    accounts: [
      null,
      5,
      'FunPay',
      { marketplace: 'FunPay', username: { toString: 1 } },
      { marketplace: 'G2G', username: 'g2g_seller', lastSyncAt: '2024-05-01T09:30:00', lastError: '' },
      { marketplace: 'Playerok', lastError: 403 },
    ],
    logs: 'not the log',
  };
  const system = makeFakeSystem({
    state: { paired: true, running: true },
    scenario: { rules: [{ tool: 'agent', args: ['status'], stdout: `${JSON.stringify(status)}\n` }] },
    log: '2024-05-01 09:30:00 INFO G2G synchronized 2 orders\n2024-05-01 09:31:00 ERROR Playerok: HTTP 403\n',
  });
  const host = await startHeadlessHost(system);
  const dashboard = await openDashboard(browser, { carrier: host, clock: false });
  const { page } = dashboard;
  const card = (market) => page.locator(`.market-card[data-market="${market}"]`);
  try {
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба работает'), WAIT);
    assert.equal(await textOf(page, '#metricAccounts'), '3');
    assert.equal(await textOf(page, '#metricSync'), '09:30');
    assert.equal(await card('FunPay').locator('.market-identity').innerText(), '[object Object]');
    assert.equal(await card('G2G').locator('.market-state').innerText(), 'Подключён');
    assert.equal(await card('G2G').locator('.market-identity').innerText(), 'g2g_seller');
    assert.equal(await card('Playerok').locator('.market-state').innerText(), 'Требует внимания');
    assert.equal(await card('Playerok').locator('.market-identity').innerText(), '403');
    assert.deepEqual(await page.locator('#log span').evaluateAll((lines) => lines.map((line) => [line.textContent, line.className])), [
      ['2024-05-01 09:30:00 INFO G2G synchronized 2 orders', 'success'],
      ['2024-05-01 09:31:00 ERROR Playerok: HTTP 403', 'error'],
    ]);

    // Every poll renders it again; the refresh the user asks for confirms it.
    await page.getByText('↻ Обновить').click();
    await eventually(async () =>
      assert.deepEqual(await toastTexts(page), [{ text: 'Данные обновлены.', type: 'success' }]), WAIT);
    assert.deepEqual(dashboard.pageErrors, []);
  } finally {
    await dashboard.close();
    await host.stop();
    system.remove();
  }
});
