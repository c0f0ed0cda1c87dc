import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import {
  BEHAVIOUR_ONLY, PAGE_TEMPLATE, TEST_LIMIT, createScriptedBridge, eventually, launchBrowser, openDashboard, snapshot,
  toastTexts,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const HOSTILE = '<img src=x onerror="window.__pwned = (window.__pwned || 0) + 1">';

test('the template refers to nothing outside itself', TEST_LIMIT, () => {
  const template = readFileSync(PAGE_TEMPLATE, 'utf8');
  assert.doesNotMatch(template, /\b(?:src|href|action|poster)\s*=\s*["']?(?!\{\{)[^"'\s>]/i);
  assert.doesNotMatch(template, /@import|url\(\s*["']?(?!data:)/i);
  assert.doesNotMatch(template, /\b(?:fetch|XMLHttpRequest|WebSocket|EventSource|sendBeacon)\b/);
  for (const placeholder of ['{{FUNPAY_ASSET}}', '{{PLAYEROK_ASSET}}', '{{G2G_ASSET}}']) {
    assert.equal(template.split(placeholder).length - 1, 1, placeholder);
  }
});

test('outside text shows as characters everywhere and runs nothing; no request leaves the page', TEST_LIMIT, async () => {
  const carrier = createScriptedBridge({
    get_state: () => snapshot({
      accounts: [
        { marketplace: 'FunPay', username: HOSTILE },
        { marketplace: 'Playerok', lastError: HOSTILE },
        { marketplace: HOSTILE, lastSyncAt: HOSTILE },
      ],
      logs: [HOSTILE, `ERROR ${HOSTILE}`],
    }),
    connect_market: () => ({ ok: false, error: HOSTILE }),
    toggle_service: () => ({ ok: true, message: HOSTILE }),
  });
  const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
  const { page } = dashboard;
  try {
    await dashboard.settle();
    await page.evaluate(() => submitConnect('G2G'));
    await page.locator('#serviceButton').click();
    carrier.handlers.get_state = () => { throw new Error(HOSTILE); };
    await page.getByRole('button', { name: 'Обновить' }).click();
    await dashboard.settle();

    const shown = await page.evaluate(() => ({
      funpay: document.querySelector('[data-market="FunPay"] .market-identity').textContent,
      playerok: document.querySelector('[data-market="Playerok"] .market-identity').textContent,
      log: [...document.querySelectorAll('#log span')].map((span) => span.textContent),
      images: document.querySelectorAll('img').length,
      pwned: window.__pwned,
    }));
    assert.deepEqual(shown, {
      funpay: HOSTILE,
      playerok: HOSTILE,
      log: [HOSTILE, `ERROR ${HOSTILE}`],
      images: 3,
      pwned: undefined,
    });
    assert.deepEqual((await toastTexts(page)).map((item) => item.text), [HOSTILE, HOSTILE, HOSTILE]);
    assert.deepEqual(dashboard.requests, []);
    assert.deepEqual(dashboard.pageErrors, []);
  } finally {
    await dashboard.close();
  }
});

test('the page\'s own security policy refuses an image from https: and a fetch put into it', TEST_LIMIT, async () => {
  const dashboard = await openDashboard(browser, BEHAVIOUR_ONLY);
  const { page } = dashboard;
  const image = 'https://images.brenvik.invalid/pixel.png';
  const address = 'https://api.brenvik.invalid/state';
  // Chromium names a request it refused for the policy, but never sends it: these routes, which
  // take precedence over the harness's own, see every request that does leave.
  const left = [];
  await dashboard.context.route((url) => [image, address].includes(url.href), (route) => {
    left.push(route.request().url());
    return route.abort();
  });
  try {
    await dashboard.settle();
    const outcome = await page.evaluate(async ({ image: source, address: target }) => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (event) => {
        window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
      });
      const element = document.createElement('img');
      const shown = new Promise((resolveShown) => {
        element.addEventListener('load', () => resolveShown('loaded'));
        element.addEventListener('error', () => resolveShown('not loaded'));
      });
      element.src = source;
      document.body.append(element);
      const fetched = await fetch(target).then(() => 'answered', () => 'failed');
      return { image: await shown, fetched };
    }, { image, address });
    assert.deepEqual(outcome, { image: 'not loaded', fetched: 'failed' });
    await eventually(async () => assert.deepEqual(
      (await page.evaluate(() => window.__violations)).sort((a, b) => a.directive.localeCompare(b.directive)),
      [{ directive: 'connect-src', blocked: address }, { directive: 'img-src', blocked: image }],
    ));
    assert.deepEqual(left, [], 'a request left the page');
    assert.deepEqual(dashboard.pageErrors, []);
  } finally {
    await dashboard.close();
  }
});
