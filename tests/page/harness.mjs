// Loads the dashboard page in Debian's Chromium the way the window host shows it: the shipped
// bridge script injected at document creation over a stand-in for the WebView2 message channel.
// Where the channel's messages go is up to the carrier: the scripted bridge below, or any object
// with `receive(message) -> Promise<answer | undefined>` (for example a headless host process).

import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { assembledPage } from './assembled_page.mjs';

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

export const METHOD_NAMES = [
  'get_state', 'connect_market', 'disconnect_market', 'choose_pairing', 'toggle_service',
  'open_site', 'minimize_window', 'toggle_maximize', 'close_window',
];

// Never resolves, so a request that escapes the routes below cannot reach anything.
export const DASHBOARD_URL = 'https://dashboard.brenvik.invalid/';

// Every test of the page gets this long; a call that is never answered fails its test instead of
// hanging the run.
export const TEST_LIMIT = { timeout: 30000 };

// How many tests of one group share the browser at a time. Software rendering makes every page
// expensive; more at once only makes each one slower and brings the slowest near TEST_LIMIT.
export const SIDE_BY_SIDE = { concurrency: 3 };

// A fixed local time, so the clock-driven tests and the time formatting are reproducible.
export const CLOCK_START = Date.parse('2024-05-01T12:00:00+03:00');
export const TIMEZONE = 'Europe/Moscow';

export const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export function findChromium() {
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(folder, name);
      if (folder && existsSync(candidate)) return candidate;
    }
  }
  throw new Error('Chromium was not found on PATH; install the Debian package "chromium".');
}

export function launchBrowser() {
  return chromium.launch({ executablePath: findChromium(), args: CHROMIUM_ARGS });
}

export function imageDataUri(fileName) {
  const bytes = readFileSync(join(REPO_ROOT, 'public', fileName));
  return `data:image/png;base64,${bytes.toString('base64')}`;
}

export function shippedImages() {
  return {
    funpay: imageDataUri('funpay.png'),
    playerok: imageDataUri('playerok.png'),
    g2g: imageDataUri('g2g.png'),
  };
}

export const NO_IMAGES = { funpay: '', playerok: '', g2g: '' };

// The document the product embeds, assembled from page/dashboard.html and its parts.
export const PAGE_TEMPLATE = assembledPage();

// Fills the template the way the host's page assembly does.
export function dashboardHtml(images = shippedImages(), template = PAGE_TEMPLATE) {
  return readFileSync(template, 'utf8')
    .replaceAll('{{FUNPAY_ASSET}}', images.funpay)
    .replaceAll('{{PLAYEROK_ASSET}}', images.playerok)
    .replaceAll('{{G2G_ASSET}}', images.g2g);
}

export function bridgeScript(methodNames = METHOD_NAMES) {
  return readFileSync(join(REPO_ROOT, 'app', 'host', 'bridge.js'), 'utf8')
    .replace('__BRENVIK_METHODS__', JSON.stringify(methodNames));
}

// Stand-in for window.chrome.webview. Messages are copied as JSON, as WebView2 does, and handed to
// the test through a binding; the binding's answer, when there is one, comes back as a message event.
const WEBVIEW_STAND_IN = `(() => {
  const listeners = new Set();
  const traffic = { posted: 0, delivered: 0 };
  const deliver = (data) => {
    const event = new MessageEvent('message', { data });
    for (const listener of [...listeners]) listener(event);
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      traffic.posted += 1;
      window.__brenvikCarry(JSON.parse(JSON.stringify(message))).then((answer) => {
        if (answer === undefined || answer === null) return;
        deliver(answer);
        traffic.delivered += 1;
      });
    },
    addEventListener(type, listener) { if (type === 'message') listeners.add(listener); },
    removeEventListener(type, listener) { if (type === 'message') listeners.delete(listener); },
  };
  Object.defineProperty(window, '__brenvikDeliver', { value: deliver });
  Object.defineProperty(window, '__brenvikTraffic', { value: traffic });
})();`;

const STILL_MOTION = '*, *::before, *::after { animation: none !important; transition: none !important; }';

// The page's policy admits its own style block by its digest; a block a test adds to the head
// is admitted the same way, by its own digest added to the policy's style sources. (An older
// page given as the template may admit inline style as such.)
function withStyleBlock(html, css) {
  const digest = createHash('sha256').update(css).digest('base64');
  const admitted = html.replace("style-src 'sha256-", `style-src 'sha256-${digest}' 'sha256-`);
  return admitted.replace('</head>', `<style>${css}</style></head>`);
}

// Adds style rules to a page already shown, after its own (as a style block at the end of the
// head would stand), in a sheet of the script's that the policy leaves alone. Resolves to a
// function that takes them away again.
export async function addTestStyle(page, css) {
  const handle = await page.evaluateHandle((text) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    return sheet;
  }, css);
  return async () => {
    await handle.evaluate((sheet) => {
      document.adoptedStyleSheets = document.adoptedStyleSheets.filter((other) => other !== sheet);
    });
    await handle.dispose();
  };
}
export const NO_BACKDROPS = '*, *::before, *::after { backdrop-filter: none !important; }'
  + ' body::before, .aurora { display: none !important; }';

// What the tests of behaviour ask for: no motion, no backdrop blur.
export const BEHAVIOUR_ONLY = { motion: false, backdrops: false };

export function snapshot(fields = {}) {
  return {
    version: '1.3.0',
    paired: true,
    siteUrl: null,
    agentId: 'agent-1',
    accounts: [],
    serviceRunning: true,
    logs: [],
    appVersion: '1.3.0',
    ...fields,
  };
}

export function deferred() {
  let resolvePromise;
  let rejectPromise;
  const promise = new Promise((resolveValue, rejectValue) => {
    resolvePromise = resolveValue;
    rejectPromise = rejectValue;
  });
  return { promise, resolve: resolvePromise, reject: rejectPromise };
}

// A bridge answered by functions of the test. A handler gets the call's params and returns the
// result (or a promise of it); throwing or rejecting answers with the error's message.
export function createScriptedBridge(handlers = {}, { answerAsText = false } = {}) {
  const bridge = {
    calls: [],
    events: [],
    handlers: {
      get_state: () => snapshot(),
      open_site: () => true,
      minimize_window: () => true,
      toggle_maximize: () => true,
      close_window: () => true,
      ...handlers,
    },
    callsOf(method) {
      return bridge.calls.filter((call) => call.method === method);
    },
    receive(message) {
      if (message.event !== undefined) {
        bridge.events.push(message);
        return Promise.resolve(undefined);
      }
      bridge.calls.push({ method: message.method, params: message.params });
      const handler = bridge.handlers[message.method];
      const answer = (async () => {
        if (!handler) throw new Error(`no handler for ${message.method}`);
        return handler(...message.params);
      })().then(
        (result) => ({ id: message.id, result: result === undefined ? null : result }),
        (error) => ({ id: message.id, error: error instanceof Error ? error.message : String(error) }),
      ).then((data) => (answerAsText ? JSON.stringify(data) : data));
      return answer;
    },
  };
  return bridge;
}

/**
 * Opens the dashboard in a fresh context. Options:
 * - carrier: where the channel's messages go (default: a scripted bridge);
 * - images: the data URIs for the three placeholders;
 * - template: the page template's file (by default the assembled page that the product embeds);
 * - viewport: the window size, 1240 × 820 by default;
 * - clock: install Playwright's clock, paused at CLOCK_START, before the page loads;
 * - bridge: inject the bridge script (false leaves the page without a script bridge);
 * - initScripts: further scripts run at document creation after the bridge script;
 * - motion: false stops the page's endless animations and transitions; true (the default) also
 *   tells the page that the user does not ask for reduced motion, whatever the machine says;
 * - backdrops: false turns the backdrop filters off and hides the two blurred decorative layers
 *   behind the window (they take no pointer events);
 * - contextOptions: further options of the browser context, over the ones above (the user's
 *   media preferences such as forcedColors, contrast or reducedMotion, a deviceScaleFactor).
 * Software rendering repaints every animated frame and composites every blur on one thread
 * shared by all pages of a browser; tests of behaviour need neither.
 * Playwright tells every page that its window has the focus, so each page is shown as in the
 * active window however many share the browser; `deactivateWindow` takes that away.
 */
export async function openDashboard(browser, {
  carrier = createScriptedBridge(),
  images = shippedImages(),
  template = PAGE_TEMPLATE,
  viewport = { width: 1240, height: 820 },
  clock = true,
  bridge = true,
  initScripts = [],
  motion = true,
  backdrops = true,
  contextOptions = {},
} = {}) {
  const context = await browser.newContext({
    viewport, locale: 'ru-RU', timezoneId: TIMEZONE, reducedMotion: motion ? 'no-preference' : 'reduce', ...contextOptions,
  });
  // Served with the page, so that they hold from the first frame: the page times its own frames
  // from the start, and a blurred first few seconds would be judged as the look without blur.
  const extraStyles = [motion ? '' : STILL_MOTION, backdrops ? '' : NO_BACKDROPS].join('');
  const document = dashboardHtml(images, template);
  const html = extraStyles ? withStyleBlock(document, extraStyles) : document;
  const requests = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url === DASHBOARD_URL) {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html });
    }
    requests.push(url);
    return route.abort();
  });
  context.on('request', (request) => {
    if (request.url() !== DASHBOARD_URL && !requests.includes(request.url())) requests.push(request.url());
  });

  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));
  if (clock) {
    // Installed a minute early and paused at the start: nothing has loaded yet, so no timer fires.
    await page.clock.install({ time: CLOCK_START - 60000 });
    await page.clock.pauseAt(CLOCK_START);
  }
  const traffic = { received: 0, answered: 0 };
  await page.exposeBinding('__brenvikCarry', async (_source, message) => {
    traffic.received += 1;
    const answer = await carrier.receive(message);
    if (answer !== undefined && answer !== null) traffic.answered += 1;
    return answer;
  });
  await page.addInitScript(WEBVIEW_STAND_IN);
  if (bridge) await page.addInitScript(bridgeScript());
  for (const script of initScripts) await page.addInitScript(script);
  await page.goto(DASHBOARD_URL);

  return {
    context,
    page,
    carrier,
    requests,
    pageErrors,
    // Waits until every message the page has posted has reached the carrier and every answer
    // the carrier has given has been handled by the page. Answers still pending are left alone.
    async settle(timeoutMs = 3000) {
      const deadline = Date.now() + timeoutMs;
      let quietRounds = 0;
      while (quietRounds < 2) {
        const seen = await page.evaluate(() => ({ ...window.__brenvikTraffic }));
        const quiet = seen.posted === traffic.received && seen.delivered === traffic.answered;
        quietRounds = quiet ? quietRounds + 1 : 0;
        if (Date.now() > deadline) throw new Error('the page and its carrier did not settle');
        await new Promise((resolveRound) => setTimeout(resolveRound, 2));
      }
    },
    close: () => context.close(),
  };
}

// Deactivates the page's window for real: another page of its browser takes the focus, and the
// page gets the blur that a deactivated host window gives it (Playwright's stand-in focus, which
// would keep it, is turned off first). Resolves to a function that activates it again.
export async function deactivateWindow(page) {
  const session = await page.context().newCDPSession(page);
  await session.send('Emulation.setFocusEmulationEnabled', { enabled: false });
  const other = await page.context().newPage();
  await other.bringToFront();
  // The page hears of it through its window's blur, which can come after bringToFront returns.
  // Asked from here: the page's own timers and frames may be paused or counted by the test.
  for (const deadline = Date.now() + 5000; await page.evaluate(() => document.hasFocus());) {
    if (Date.now() > deadline) throw new Error('the page kept the focus');
    await new Promise((resolveRound) => setTimeout(resolveRound, 10));
  }
  return async () => {
    await page.bringToFront();
    await other.close();
    await session.send('Emulation.setFocusEmulationEnabled', { enabled: true });
    await session.detach();
  };
}

// Headless Chromium never reports a page hidden (neither a minimised window nor a tab behind
// another does), so this stands in for the engine: the document reads as hidden or visible and
// gets the change event that the engine sends.
export function setDocumentHidden(page, hidden) {
  return page.evaluate((value) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (value ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// Retries an assertion until it holds, for effects that arrive over the channel.
export async function eventually(assertion, timeoutMs = 3000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await assertion();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolveWait) => setTimeout(resolveWait, 20));
    }
  }
}

export const textOf = (page, selector) => page.locator(selector).innerText();

export function classesOf(page, selector) {
  return page.locator(selector).evaluate((node) => [...node.classList].sort());
}

export function toastTexts(page) {
  return page.locator('#toasts .toast').evaluateAll((items) => items.map((item) => ({
    text: item.textContent,
    type: item.classList.contains('error') ? 'error' : item.classList.contains('success') ? 'success' : '',
  })));
}

// Installed at document creation: compares an element's computed style with the expected values
// computed on a probe. `content` is compared as written, since a probe element has none.
export const LOOK_PROBE = `window.__look = (selector, pseudo, expected) => {
  const target = document.querySelector(selector);
  if (!target) throw new Error('no element matches ' + selector);
  const probe = document.createElement('div');
  probe.style.cssText = 'position:fixed;left:-999px;top:-999px;visibility:hidden;pointer-events:none;border:0 solid';
  document.body.append(probe);
  const kebab = (name) => name.replace(/[A-Z]/g, (letter) => '-' + letter.toLowerCase());
  for (const [name, value] of Object.entries(expected)) {
    if (name === 'content') continue;
    probe.style.setProperty(kebab(name), value);
    // An expectation the engine cannot parse would silently compare defaults with defaults.
    if (probe.style.getPropertyValue(kebab(name)) === '') throw new Error('unparsable ' + name + ': ' + value);
  }
  const own = getComputedStyle(target, pseudo || null);
  const engine = getComputedStyle(probe);
  const got = {};
  const want = {};
  for (const [name, value] of Object.entries(expected)) {
    got[name] = own[name];
    want[name] = name === 'content' ? value : engine[name];
  }
  probe.remove();
  return { got, want };
};`;

// A page whose start-up refresh has rendered a paired snapshot.
export async function openPaired(browser, handlers = {}, state = {}, options = BEHAVIOUR_ONLY) {
  const carrier = createScriptedBridge({ get_state: () => snapshot(state), ...handlers });
  const dashboard = await openDashboard(browser, { ...options, carrier });
  await dashboard.settle();
  return dashboard;
}

export const marketCard = (page, market) => page.locator(`.market-card[data-market="${market}"]`);
