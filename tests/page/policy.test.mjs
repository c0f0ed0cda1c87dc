// The page's policy admits its one style block and its one script block by their digests and
// nothing else inline: no handler attribute, no style attribute, no injected block. So markup
// that reached the page unescaped runs nothing, and the controls work by the script's listeners.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import {
  PAGE_TEMPLATE, SIDE_BY_SIDE, TEST_LIMIT, createScriptedBridge, eventually, launchBrowser, openDashboard, snapshot,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

// Collects the policy's reports from the document's creation on, and what injected code ran.
const WATCH_POLICY = `(() => {
  window.__ran = [];
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI, disposition: event.disposition });
  });
})();`;

const violations = (page) => page.evaluate(() => window.__violations);

// The shipped policy, unchanged: no test style block is added to the page.
async function openWatched(carrier = createScriptedBridge({ get_state: () => snapshot() })) {
  const dashboard = await openDashboard(browser, { carrier, initScripts: [WATCH_POLICY] });
  await dashboard.settle();
  return dashboard;
}

describe('the assembled document', () => {
  const html = readFileSync(PAGE_TEMPLATE, 'utf8');
  const policy = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/)[1];
  const blocks = (tag) => [...html.matchAll(new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, 'g'))].map((match) => match[1]);
  const digest = (text) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`;

  test('names the digests of its one style block and its one script block, and nothing inline besides', TEST_LIMIT, () => {
    const [style, ...moreStyles] = blocks('style');
    const [script, ...moreScripts] = blocks('script');
    assert.deepEqual([moreStyles.length, moreScripts.length], [0, 0]);
    assert.equal(policy, `default-src 'none'; img-src data:; style-src ${digest(style)}; script-src ${digest(script)}; `
      + "frame-src 'none'; form-action 'none'; base-uri 'none'");
  });

  test('carries no handler or style attribute, and its image placeholders only in the markup', TEST_LIMIT, () => {
    const markup = html.replace(/<(style|script)>[\s\S]*?<\/\1>/g, '');
    assert.doesNotMatch(markup, /<[^>]*\s(on[a-z]+|style)\s*=/i);
    for (const placeholder of ['{{FUNPAY_ASSET}}', '{{PLAYEROK_ASSET}}', '{{G2G_ASSET}}']) {
      assert.equal(markup.split(placeholder).length - 1, 1, placeholder);
      for (const block of [...blocks('style'), ...blocks('script')]) assert.ok(!block.includes(placeholder), placeholder);
    }
  });
});

describe('markup that escaped the page\'s escaping', SIDE_BY_SIDE, () => {
  test('runs no handler and takes no style, and the browser reports each refusal', TEST_LIMIT, async () => {
    const dashboard = await openWatched();
    const { page } = dashboard;
    try {
      assert.deepEqual(await violations(page), [], 'the page itself broke its policy');
      const outcome = await page.evaluate(async () => {
        const log = document.getElementById('log');
        const identity = document.querySelector('[data-market="FunPay"] .market-identity');
        // Written past the render functions, as a slip in their escaping would write it.
        log.innerHTML += '<img src=x onerror="window.__ran.push(\'log image\')">'
          + '<span style="display: none">ERROR shown</span>';
        identity.innerHTML = '<a href="#" onclick="window.__ran.push(\'card link\'); return false">golden_key</a>'
          + '<img src="data:," onerror="window.__ran.push(\'card image\')">'
          + '<style>.market-card { display: none !important; }</style>';
        const images = [...document.querySelectorAll('#log img, .market-identity img')];
        await Promise.all(images.map((image) => new Promise((done) => {
          if (image.complete) done();
          else image.addEventListener('error', done, { once: true });
        })));
        identity.querySelector('a').click();
        return {
          hiddenLine: getComputedStyle(log.querySelector('span[style]')).display,
          cardShown: getComputedStyle(identity.closest('.market-card')).display,
        };
      });
      assert.deepEqual(await page.evaluate(() => window.__ran), []);
      assert.deepEqual(outcome, { hiddenLine: 'inline', cardShown: 'block' });
      await eventually(async () => {
        const seen = (await violations(page)).map((violation) => `${violation.directive} ${violation.blocked}`).sort();
        assert.deepEqual(seen, [
          'img-src https://dashboard.brenvik.invalid/x',
          'script-src-attr inline',
          'script-src-attr inline',
          'script-src-attr inline',
          'style-src-attr inline',
          'style-src-elem inline',
        ]);
      });
      assert.ok((await violations(page)).every((violation) => violation.disposition === 'enforce'));
      assert.deepEqual(dashboard.pageErrors, []);
    } finally {
      await dashboard.close();
    }
  });
});

describe('the controls of the markup', SIDE_BY_SIDE, () => {
  // Each control, clicked, and what shows that its listener ran: a call over the bridge, or the
  // dialog it opens. The pairing banner shows only while the agent is not paired; a market is
  // connected only once it is.
  const controls = [
    { name: 'minimise', selector: '.window-controls button:not(.max):not(.close)', call: 'minimize_window' },
    { name: 'maximise', selector: '.window-controls .max', call: 'toggle_maximize' },
    { name: 'close', selector: '.window-controls .close', call: 'close_window' },
    { name: 'dashboard', selector: '.top-actions .button.primary', call: 'open_site' },
    { name: 'service', selector: '#serviceButton', call: 'toggle_service' },
    { name: 'pairing', selector: '#pairBanner .button', call: 'choose_pairing', paired: false },
    { name: 'refresh', selector: '#accounts .section-actions .button', call: 'get_state' },
    { name: 'connect Playerok', selector: '[data-market="Playerok"] .connect', dialog: 'Подключить Playerok' },
    { name: 'disconnect G2G', selector: '[data-market="G2G"] .disconnect', dialog: 'Отключить G2G?' },
  ];

  for (const control of controls) {
    test(`${control.name} does what its button says, and breaks no policy`, TEST_LIMIT, async () => {
      const carrier = createScriptedBridge({
        get_state: () => snapshot({ paired: control.paired ?? true, accounts: [{ marketplace: 'G2G', username: 'g2g_user' }] }),
        toggle_service: () => ({ ok: true, message: 'Служба остановлена' }),
        choose_pairing: () => ({ ok: false, cancelled: true }),
      });
      const dashboard = await openWatched(carrier);
      const { page } = dashboard;
      try {
        const before = carrier.calls.length;
        await page.locator(control.selector).click();
        if (control.call) {
          await eventually(() => assert.deepEqual(carrier.calls.slice(before).map((call) => call.method).slice(0, 1), [control.call]));
        } else {
          await eventually(async () => assert.equal(await page.locator('#modal h3').textContent(), control.dialog));
        }
        assert.deepEqual(await violations(page), []);
        assert.deepEqual(dashboard.pageErrors, []);
      } finally {
        await dashboard.close();
      }
    });
  }

  test('a click on the dialog layer beside the dialog closes it', TEST_LIMIT, async () => {
    const dashboard = await openWatched();
    const { page } = dashboard;
    try {
      await page.locator('[data-market="FunPay"] .connect').click();
      await page.locator('#modalLayer.visible').waitFor();
      await page.mouse.click(5, 60);
      await eventually(async () => assert.equal(await page.locator('#modalLayer.visible').count(), 0));
      assert.deepEqual(await violations(page), []);
    } finally {
      await dashboard.close();
    }
  });
});
