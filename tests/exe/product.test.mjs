// The whole product as a user has it: the real BrenvikConnector.exe under Wine, its own bridge
// script and page in a real Chromium behind the fake engine, the fake agent and task scheduler
// behind the bridge. Playwright acts as the user on the page the executable shows; the fake
// engine's journal and snapshots say what the executable and its window did.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { REPO_ROOT, dashboardHtml, eventually, textOf } from '../page/harness.mjs';
import { EXIT_LIMIT, startChromium, startProduct } from './product.mjs';

const KEY = '0123456789abcdef0123456789abcdef';
// The page polls every 3 s; a few polls, under a busy Wine.
const FEW_POLLS = 15000;
// Longer than two of the page's ticks: a page that still polled would have called meanwhile.
const TWO_TICKS_AND_SOME = 7000;
const PAGE_ADDRESS = 'https://connector.brenvik.example/';
const LIMIT = { timeout: 180000 };
const SCREENSHOTS = join(REPO_ROOT, 'build', 'exe');
// Where tests/window/record-browser.sh writes the addresses handed to the default browser.
const BROWSER_LOG = join(process.env.WINEPREFIX ?? '', 'drive_c', 'browser-addresses.log');

const LOG = [
  '2024-05-01 11:58:02 INFO  connector started, agent 0.9.4',
  '2024-05-01 11:58:05 INFO  FunPay: 14 orders, 3 chats synchronized',
  '2024-05-01 11:58:26 ERROR Playerok: HTTP 401, authorization required',
].join('\n') + '\n';

const PAIRED = {
  paired: true,
  agentId: 'agent-7f3c',
  running: true,
  accounts: [
    { marketplace: 'FunPay', username: 'nordic_keys', lastSyncAt: '2024-05-01T11:58:05' },
    { marketplace: 'Playerok', username: 'nordic.keys', lastSyncAt: '2024-05-01T11:15:00',
      lastError: 'Cookie устарел: войдите в Playerok заново' },
  ],
};

let chromium;
before(async () => { chromium = await startChromium(); });
after(async () => { await chromium?.close(); });

// What the engine refused or could not do, to read beside a failure.
function engineTrouble(product) {
  const counts = new Map();
  for (const entry of product.journal()) {
    const trouble = entry.refused ? `${entry.call} refused: ${entry.refused}`
      : /Error|Closed/.test(entry.event ?? '') ? `${entry.event}: ${entry.text}` : null;
    if (trouble) counts.set(trouble, (counts.get(trouble) ?? 0) + 1);
  }
  return [...counts].map(([trouble, count]) => `${count} × ${trouble}`).join('\n') || 'nothing refused';
}

// Runs `body` with a started manager, and ends everything it left, whatever happened.
async function withProduct(options, body) {
  const product = await startProduct(chromium, options);
  try {
    await body(product);
    assert.deepEqual(product.pageErrors, []);
  } catch (error) {
    error.message += `\nthe fake engine: ${engineTrouble(product)}`;
    throw error;
  } finally {
    await product.stop();
  }
}

const calls = (product, method) => product.journal().filter((entry) => entry.event === 'message'
  && JSON.parse(entry.json).method === method);
const answers = (product) => product.journal().filter((entry) => entry.call === 'ICoreWebView2.PostWebMessageAsJson');
const motionPaused = (page) => page.evaluate(() => document.documentElement.classList.contains('motion-paused'));
const documentHidden = (page) => page.evaluate(() => document.hidden);
const lastToast = (page) => page.locator('#toasts .toast').last().innerText();

async function closeThroughTheTitleBar(product) {
  await product.page.locator('.window-controls .close').click();
  const status = await Promise.race([product.exited, new Promise((resolve) => setTimeout(resolve, EXIT_LIMIT, 'still running'))]);
  assert.equal(status, 0, `the manager ended with ${status}: ${product.output()}`);
}

test('start-up renders the agent\'s state through the host\'s own bridge within a few polls', LIMIT, async () => {
  await withProduct({ state: PAIRED, log: LOG }, async (product) => {
    const { page } = product;
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба работает'), FEW_POLLS);
    await eventually(async () => assert.equal(await textOf(page, '#metricAccounts'), '2'), FEW_POLLS);
    assert.equal(await textOf(page, '#metricService'), 'Онлайн');
    assert.equal(await textOf(page, '#metricSync'), '11:58');
    const funpay = page.locator('.market-card[data-market="FunPay"]');
    assert.equal(await funpay.locator('.market-state').innerText(), 'Подключён');
    assert.equal(await funpay.locator('.market-identity').innerText(), 'nordic_keys');
    const log = await page.locator('#log').textContent();
    for (const line of LOG.trim().split('\n')) assert.ok(log.includes(line), `${line} is not shown`);
    assert.equal(await page.locator('#pairBanner').evaluate((el) => el.classList.contains('visible')), false);

    // The page is the one the host handed over, sized as its window, with the host's script.
    const journal = product.journal();
    const script = journal.findIndex((entry) => entry.call === 'ICoreWebView2.AddScriptToExecuteOnDocumentCreated');
    const navigate = journal.findIndex((entry) => entry.call === 'ICoreWebView2.Navigate');
    assert.ok(script >= 0 && script < navigate, 'the bridge script went in before the page');
    assert.equal(journal[navigate].uri, PAGE_ADDRESS);
    // The page runs at its own address, served by the host from memory with its own policy.
    assert.equal(page.url(), PAGE_ADDRESS);
    assert.equal(await page.evaluate(() => location.origin), PAGE_ADDRESS.replace(/\/$/, ''));
    const served = journal.filter((entry) => entry.event === 'webResourceRequested');
    assert.equal(served.length, 1);
    assert.equal(served[0].status, 200);
    assert.match(served[0].headers, /^Content-Type: text\/html; charset=utf-8$/m);
    const policy = served[0].headers.match(/^Content-Security-Policy: (.*)$/m);
    assert.ok(policy, 'no policy header');
    assert.equal(policy[1], await page.evaluate(
      () => document.querySelector('meta[http-equiv="Content-Security-Policy"]').content));
    const handedOver = served[0].content;
    assert.equal(await page.evaluate(() => fetch(location.href).then(() => 'fetched', () => 'refused')), 'refused',
      'the policy lets the page fetch nothing, not even itself');
    assert.ok(handedOver.includes('<meta http-equiv="Content-Security-Policy"'));
    // It is the assembled page that the page tests load, with the shipped images filled in, and
    // its policy admits its own style block there as well as its script.
    assert.equal(handedOver, dashboardHtml(), 'the host served another page than the assembled one');
    assert.ok(await page.evaluate(() => document.querySelector('head > style').sheet !== null), 'the page\'s style was refused');
    const open = await product.snapshot('open');
    const messages = journal.filter((entry) => entry.event === 'message');
    assert.ok(messages.length >= 1);
    for (const message of messages) {
      assert.ok(message.ui && message.delivered, `a message was raised off the window's thread: ${message.json}`);
      assert.equal(message.source, open.source, 'the message came without the document\'s source');
    }
    const scale = open.dpi / 96;
    assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight, devicePixelRatio]),
      [open.client[0] / scale, open.client[1] / scale, scale]);
    assert.deepEqual(open.client, [1240, 820]);
    for (const answer of answers(product)) assert.ok(answer.ui, `an answer was posted off the window's thread: ${answer.json}`);
    assert.ok(answers(product).length >= 1);

    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.waitForTimeout(600);  // the cards' entrance has played
    await page.screenshot({ path: join(SCREENSHOTS, 'startup.png') });
    await closeThroughTheTitleBar(product);
  });
});

test('a FunPay key typed into the connect dialog reaches the agent on standard input only, between the task\'s end and start', LIMIT, async () => {
  await withProduct({ state: { paired: true, running: true } }, async (product) => {
    const { page, system } = product;
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба работает'), FEW_POLLS);
    const funpay = page.locator('.market-card[data-market="FunPay"]');
    await funpay.locator('.connect').click();
    await page.locator('#secretInput').pressSequentially(KEY);
    assert.equal(await textOf(page, '#secretCount'), '32/32');
    await page.locator('#modal .button.primary').click();
    await eventually(async () =>
      assert.equal(await lastToast(page), 'FunPay подключён. Фоновая синхронизация запущена.'), FEW_POLLS);
    await eventually(async () => assert.equal(await funpay.locator('.market-state').innerText(), 'Подключён'), FEW_POLLS);

    assert.deepEqual(system.journal().filter((line) => line.tool === 'powershell'), [], 'a poll ran PowerShell');
    const runs = system.journal().filter((line) => line.args[1] !== 'status');
    assert.deepEqual(runs.map((line) => [line.tool, ...line.args.slice(line.tool === 'agent' ? 1 : 0)].join(' ')), [
      'schtasks /End /TN Brenvik Local Connector',
      'agent credentials --marketplace FunPay --stdin',
      'schtasks /Run /TN Brenvik Local Connector',
    ]);
    assert.equal(runs[1].stdin.trim(), KEY);
    for (const line of system.journal()) assert.ok(!line.args.join(' ').includes(KEY), 'the key reached a command line');
    for (const answer of answers(product)) assert.ok(!answer.json.includes(KEY), 'the key came back to the page');
    await closeThroughTheTitleBar(product);
  });
});

test('from the keyboard alone a FunPay key is connected, and the focus lands back on the card\'s button with the outcome announced', LIMIT, async () => {
  await withProduct({ state: { paired: true, running: true } }, async (product) => {
    const { page } = product;
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба работает'), FEW_POLLS);
    const connect = page.locator('.market-card[data-market="FunPay"] .connect');
    const onConnect = () => connect.evaluate((button) => button === document.activeElement);
    // Tab from the top of the page to the card's button, as a keyboard user gets there.
    for (let press = 0; press < 30 && !(await onConnect()); press += 1) await page.keyboard.press('Tab');
    assert.equal(await onConnect(), true, 'Tab never reached the FunPay card\'s button');
    await page.keyboard.press('Enter');
    await eventually(async () => assert.equal(await page.evaluate(() => document.activeElement.id), 'secretInput'), FEW_POLLS);
    await page.keyboard.type(KEY);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Сохранить и подключить');
    await page.keyboard.press('Enter');

    // The announcement stands as long as its toast; the focus comes back as busy ends.
    const success = 'FunPay подключён. Фоновая синхронизация запущена.';
    await eventually(async () => assert.deepEqual(await page.locator('#announcer').evaluate((region) => [
      region.getAttribute('aria-live'), [...region.children].map((line) => line.textContent)]), ['polite', [success]]), FEW_POLLS);
    await eventually(async () => assert.equal(await onConnect(), true, 'the focus is not back on the card\'s button'), FEW_POLLS);
    await eventually(async () => assert.equal(await connect.innerText(), 'Переподключить'), FEW_POLLS);
    assert.equal(calls(product, 'connect_market').length, 1);
    await closeThroughTheTitleBar(product);
  });
});

test('the title bar maximizes and restores the real window; minimized, the page is hidden and asks nothing until it shows again', LIMIT, async () => {
  await withProduct({ state: { paired: true, running: true } }, async (product) => {
    const { page } = product;
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба работает'), FEW_POLLS);
    const maximize = page.locator('.window-controls .max');

    await maximize.click();
    const maximized = await eventually(async () => {
      const window = await product.snapshot('maximized');
      assert.equal(window.zoomed, true);
      return window;
    }, FEW_POLLS);
    await eventually(async () =>
      assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), maximized.client), FEW_POLLS);

    await maximize.click();
    await eventually(async () => {
      const window = await product.snapshot('restored');
      assert.equal(window.zoomed, false);
      assert.deepEqual(window.client, [1240, 820]);
    }, FEW_POLLS);
    assert.equal(await motionPaused(page), false);

    await page.locator('.window-controls button[aria-label="Свернуть"]').click();
    await eventually(async () => assert.equal((await product.snapshot('minimized')).iconic, true), FEW_POLLS);
    await eventually(async () => assert.equal(await documentHidden(page), true), FEW_POLLS);
    assert.equal(await motionPaused(page), true, 'the endless motion runs on in a minimized window');
    // Nobody sees a minimized window's state: its page asks nothing (a call under way as it
    // hid may still arrive, so the count starts once it has settled).
    await new Promise((resolveWait) => setTimeout(resolveWait, 1000));
    const polled = calls(product, 'get_state').length;
    await new Promise((resolveWait) => setTimeout(resolveWait, TWO_TICKS_AND_SOME));
    assert.equal(calls(product, 'get_state').length, polled, 'the hidden page went on polling');

    // A click on the taskbar button.
    const beforeRestore = calls(product, 'get_state').length;
    await product.control({ restoreWindow: true });
    await eventually(async () => assert.equal(await documentHidden(page), false), FEW_POLLS);
    const restored = await product.snapshot('shown again');
    assert.equal(restored.iconic, false);
    assert.equal(restored.controllerVisible, true);
    await eventually(async () => assert.equal(await motionPaused(page), false), FEW_POLLS);
    await eventually(() => assert.ok(calls(product, 'get_state').length > beforeRestore), FEW_POLLS);
    await closeThroughTheTitleBar(product);
  });
});

test('a busy page is waited for: the key half typed into the connect dialog is still there', LIMIT, async () => {
  await withProduct({ state: { paired: true, running: true } }, async (product) => {
    const { page } = product;
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба работает'), FEW_POLLS);
    await page.locator('.market-card[data-market="FunPay"] .connect').click();
    await page.locator('#secretInput').pressSequentially(KEY.slice(0, 12));
    // About ten seconds of a renderer reported as not answering, every two seconds.
    await product.control({ hang: 10000, everyMs: 2000 });
    await eventually(() => assert.ok(product.journal().some((entry) => entry.event === 'hangEnded')), FEW_POLLS);
    assert.ok(product.journal().filter((entry) => entry.kind === 'renderProcessUnresponsive').length >= 4);
    assert.equal(await page.locator('#secretInput').inputValue(), KEY.slice(0, 12));
    assert.equal(product.journal().filter((entry) => entry.call === 'ICoreWebView2.Navigate').length, 1,
      'the page was loaded again');
    await page.locator('#secretInput').press('Escape');
    await closeThroughTheTitleBar(product);
  });
});

test('a window restored from the taskbar gives the keyboard back to the field it was in', LIMIT, async () => {
  await withProduct({ state: { paired: true, running: true } }, async (product) => {
    const { page } = product;
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба работает'), FEW_POLLS);
    await page.locator('.market-card[data-market="FunPay"] .connect').click();
    const field = page.locator('#secretInput');
    await field.pressSequentially(KEY.slice(0, 8));
    // A click on the taskbar button minimizes the window behind the page's back, another
    // restores it.
    await product.control({ minimizeWindow: true });
    await eventually(async () => assert.equal((await product.snapshot('minimized')).iconic, true), FEW_POLLS);
    await eventually(async () => assert.equal(await documentHidden(page), true), FEW_POLLS);
    const before = product.journal().length;
    await product.control({ restoreWindow: true });
    await eventually(async () => assert.equal(await documentHidden(page), false), FEW_POLLS);
    await eventually(async () => assert.equal(await page.evaluate(() => document.hasFocus()), true), FEW_POLLS);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'secretInput');
    await page.keyboard.type(KEY.slice(8, 16));
    assert.equal(await field.inputValue(), KEY.slice(0, 16));
    const moved = product.journal().slice(before).filter((entry) => entry.call === 'ICoreWebView2Controller.MoveFocus');
    assert.ok(moved.length >= 1 && moved.every((entry) => entry.reason === 0), 'MoveFocus(PROGRAMMATIC) after the restore');
    await field.press('Escape');
    await closeThroughTheTitleBar(product);
  });
});

test('switching to another program pauses the page\'s motion, and coming back gives the page the keyboard', LIMIT, async () => {
  await withProduct({ state: { paired: true, running: true } }, async (product) => {
    const { page } = product;
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба работает'), FEW_POLLS);
    assert.equal(await page.evaluate(() => document.hasFocus()), true);
    await product.control({ activateElsewhere: true });
    await eventually(async () => assert.equal(await motionPaused(page), true), FEW_POLLS);
    assert.equal(await page.evaluate(() => document.hasFocus()), false);
    assert.equal(await documentHidden(page), false, 'a window behind another is still visible');
    await product.control({ activateWindow: true });
    await eventually(async () => assert.equal(await motionPaused(page), false), FEW_POLLS);
    assert.equal(await page.evaluate(() => document.hasFocus()), true);
    await closeThroughTheTitleBar(product);
  });
});

test('addresses the page opens go to the default browser, and the page itself stays', LIMIT, async () => {
  rmSync(BROWSER_LOG, { force: true });
  const recorded = () => { try { return readFileSync(BROWSER_LOG, 'utf8'); } catch { return ''; } };
  await withProduct({ state: { paired: true, running: true, siteUrl: 'https://brenvik.example/dashboard' } }, async (product) => {
    const { page } = product;
    await eventually(async () => assert.equal(await textOf(page, '#servicePill span'), 'Служба работает'), FEW_POLLS);
    const address = page.url();

    await page.getByText('Открыть Brenvik ↗').click();
    await eventually(() => assert.match(recorded(), /^https:\/\/brenvik\.example\/dashboard$/m), FEW_POLLS);

    // A new window the page asks for opens in the browser instead; a navigation of the page's
    // own is refused and nothing loads.
    await page.evaluate(() => window.open('https://brenvik.example/help', '_blank'));
    await eventually(() => assert.match(recorded(), /^https:\/\/brenvik\.example\/help$/m), FEW_POLLS);
    await page.evaluate(() => { window.location.href = 'https://attacker.example/login'; });
    await eventually(() => assert.ok(product.journal().some((entry) => entry.event === 'navigation'
      && entry.uri === 'https://attacker.example/login' && entry.cancelled)), FEW_POLLS);
    const polled = calls(product, 'get_state').length;
    await eventually(() => assert.ok(calls(product, 'get_state').length > polled), FEW_POLLS);
    assert.equal(page.url(), address);
    assert.equal(await textOf(page, '#servicePill span'), 'Служба работает');
    assert.ok(!recorded().includes('attacker'));
    const windows = product.journal().filter((entry) => entry.event === 'newWindow');
    assert.deepEqual(windows.map((entry) => [entry.uri, entry.handled]), [['https://brenvik.example/help', true]]);
    await eventually(() => assert.equal(page.context().pages()
      .filter((other) => other !== page && other.url().includes('brenvik.example')).length, 0), FEW_POLLS);
    await closeThroughTheTitleBar(product);
  });
});

test('the close button ends the executable with status 0 and leaves the background task as it was', LIMIT, async () => {
  for (const running of [true, false]) {
    await withProduct({ state: { paired: true, running } }, async (product) => {
      const { page, system } = product;
      await eventually(async () => assert.equal(await textOf(page, '#servicePill span'),
        running ? 'Служба работает' : 'Служба остановлена'), FEW_POLLS);
      await closeThroughTheTitleBar(product);
      assert.deepEqual(system.journal().filter((line) => line.tool === 'schtasks'), []);
      assert.equal(system.state().running, running);
      assert.ok(product.journal().some((entry) => entry.call === 'ICoreWebView2Controller.Close'));
    });
  }
});
