// The page in Chromium, through the shipped bridge script, talking to the real headless host,
// its dispatcher, bridge and process runner, with the fake agent behind them.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { eventually, launchBrowser, openDashboard, textOf } from '../page/harness.mjs';
import { makeFakeSystem, startHeadlessHost } from './headless.mjs';

const KEY = '0123456789abcdef0123456789abcdef';
const WAIT = 15000;

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function lastToast(page) {
  return page.locator('#toasts .toast').last().innerText();
}

test('pair, connect, disconnect, stop and start the service, and a failing refresh', async () => {
  const system = makeFakeSystem({ state: { paired: false, running: true } });
  const pairingFile = join(system.downloads, 'brenvik-pairing.json');
  writeFileSync(pairingFile, '{"code":"one-time"}');
  const dialogs = [];
  const host = await startHeadlessHost(system, {
    onDialog: (event) => { dialogs.push(event); return [pairingFile]; },
  });
  const dashboard = await openDashboard(browser, { carrier: host, clock: false });
  const { page } = dashboard;
  try {
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба работает'), WAIT);
    assert.ok(await page.locator('#pairBanner').evaluate((el) => el.classList.contains('visible')));

    await page.locator('#pairBanner button').click();
    await eventually(async () => assert.equal(await lastToast(page), 'Компьютер безопасно сопряжён с Brenvik.'), WAIT);
    await eventually(async () =>
      assert.equal(await page.locator('#pairBanner').evaluate((el) => el.classList.contains('visible')), false), WAIT);
    assert.equal(dialogs.length, 1);
    assert.deepEqual(dialogs[0].filters, ['Brenvik pairing (*.json)', 'JSON files (*.json)']);
    assert.equal(dialogs[0].folder, system.downloads);

    const funpay = page.locator('.market-card[data-market="FunPay"]');
    await funpay.locator('.connect').click();
    await page.locator('#secretInput').fill(KEY);
    await page.locator('#modal .button.primary').click();
    await eventually(async () =>
      assert.equal(await lastToast(page), 'FunPay подключён. Фоновая синхронизация запущена.'), WAIT);
    await eventually(async () => assert.equal(await funpay.locator('.market-state').innerText(), 'Подключён'), WAIT);
    assert.equal(await funpay.locator('.market-identity').innerText(), 'seller_funpay');
    assert.equal(await textOf(page, '#metricAccounts'), '1');

    await funpay.locator('.disconnect').click();
    await page.locator('#modal .button.danger').click();
    await eventually(async () =>
      assert.equal(await lastToast(page), 'FunPay отключён от локального коннектора.'), WAIT);
    await eventually(async () => assert.equal(await funpay.locator('.market-state').innerText(), 'Не подключён'), WAIT);

    await page.locator('#serviceButton').click();
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба остановлена'), WAIT);
    assert.equal(await textOf(page, '#serviceButton'), 'Запустить службу');
    await page.locator('#serviceButton').click();
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба работает'), WAIT);

    // A Task Scheduler that cannot be reached: the refresh the user asked for says why, and the
    // page keeps what it showed.
    writeFileSync(join(system.appDir, 'task_scheduler.json'), JSON.stringify({ connect: '0x80041315' }));
    await page.getByText('↻ Обновить').click();
    await eventually(async () => assert.match(await lastToast(page), /^Не удалось связаться с Планировщиком заданий: .*0x80041315/), WAIT);
    assert.equal(await textOf(page, '#servicePill span'), 'Служба работает');

    // What the manager ran, in order, and the secret only ever on standard input.
    // No poll ran PowerShell, though a stand-in for it stands on PATH.
    assert.deepEqual(system.journal().filter((line) => line.tool === 'powershell'), []);
    const runs = system.journal().filter((line) => !(line.tool === 'agent' && line.args[1] === 'status'));
    const summary = runs.map((line) => [line.tool, ...line.args.slice(line.tool === 'agent' ? 1 : 0, line.tool === 'agent' ? 2 : 1)].join(' '));
    assert.deepEqual(summary, [
      'agent pair', 'schtasks /Run',
      'schtasks /End', 'agent credentials', 'schtasks /Run',
      'schtasks /End', 'agent remove', 'schtasks /Run',
      'schtasks /End', 'schtasks /Run',
    ]);
    assert.equal(runs[3].stdin, KEY);
    for (const line of system.journal()) assert.ok(!line.args.join(' ').includes(KEY));
    assert.deepEqual(dashboard.pageErrors, []);
    assert.deepEqual(dashboard.requests, []);
  } finally {
    await dashboard.close();
    await host.stop();
    system.remove();
  }
});
