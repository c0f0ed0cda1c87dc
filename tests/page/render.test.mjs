import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { BEHAVIOUR_ONLY, TEST_LIMIT, launchBrowser, openDashboard, snapshot, textOf } from './harness.mjs';

const HINTS = {
  FunPay: 'golden_key · 32 символа',
  Playerok: 'Cookie из авторизованного браузера',
  G2G: 'Защищённый профиль Microsoft Edge',
};

let browser;
let page;

before(async () => {
  browser = await launchBrowser();
  // Rendering is driven directly here; without a bridge no poll interferes.
  ({ page } = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false }));
});
after(() => browser.close());

const render = (value) => page.evaluate((state) => renderState(state), value);

function cardView(market) {
  return page.locator(`.market-card[data-market="${market}"]`).evaluate((card) => ({
    connected: card.classList.contains('connected'),
    state: card.querySelector('.market-state').textContent,
    dot: card.querySelector('.state-dot').className,
    identity: card.querySelector('.market-identity').textContent,
    identityClass: card.querySelector('.market-identity').className,
    connect: card.querySelector('.connect').textContent,
    disconnectShown: getComputedStyle(card.querySelector('.disconnect')).display !== 'none',
  }));
}

const unconnected = (market) => ({
  connected: false,
  state: 'Не подключён',
  dot: 'state-dot',
  identity: HINTS[market],
  identityClass: 'market-identity',
  connect: 'Подключить',
  disconnectShown: false,
});

describe('market cards', () => {
  const cases = [
    {
      name: 'an account that needs attention shows its error',
      accounts: [{ marketplace: 'FunPay', lastError: 'Ключ устарел', username: 'seller' }],
      market: 'FunPay',
      expected: {
        connected: true, state: 'Требует внимания', dot: 'state-dot error', identity: 'Ключ устарел',
        identityClass: 'market-identity error', connect: 'Переподключить', disconnectShown: true,
      },
    },
    {
      name: 'a healthy account shows its username',
      accounts: [{ marketplace: 'Playerok', username: 'shop_owner', externalUserId: 'id-7' }],
      market: 'Playerok',
      expected: {
        connected: true, state: 'Подключён', dot: 'state-dot online', identity: 'shop_owner',
        identityClass: 'market-identity', connect: 'Переподключить', disconnectShown: true,
      },
    },
    {
      name: 'an empty username falls back to the external id',
      accounts: [{ marketplace: 'G2G', username: '', externalUserId: 'g2g-4411' }],
      market: 'G2G',
      expected: {
        connected: true, state: 'Подключён', dot: 'state-dot online', identity: 'g2g-4411',
        identityClass: 'market-identity', connect: 'Переподключить', disconnectShown: true,
      },
    },
    {
      name: 'an account without any identity waits for its first sync',
      accounts: [{ marketplace: 'G2G', username: null, externalUserId: '', lastError: '' }],
      market: 'G2G',
      expected: {
        connected: true, state: 'Подключён', dot: 'state-dot online', identity: 'Ожидает первую синхронизацию',
        identityClass: 'market-identity', connect: 'Переподключить', disconnectShown: true,
      },
    },
    {
      name: 'a later duplicate entry replaces the earlier one',
      accounts: [
        { marketplace: 'FunPay', lastError: 'Ключ устарел' },
        { marketplace: 'FunPay', username: 'fresh' },
      ],
      market: 'FunPay',
      expected: {
        connected: true, state: 'Подключён', dot: 'state-dot online', identity: 'fresh',
        identityClass: 'market-identity', connect: 'Переподключить', disconnectShown: true,
      },
    },
    {
      name: 'marketplace names match the card exactly, letter case included',
      accounts: [{ marketplace: 'funpay', username: 'lower' }, { marketplace: 'Steam', username: 'other' }],
      market: 'FunPay',
      expected: unconnected('FunPay'),
    },
  ];

  for (const { name, accounts, market, expected } of cases) {
    test(name, TEST_LIMIT, async () => {
      await render(snapshot({ accounts }));
      assert.deepEqual(await cardView(market), expected);
    });
  }

  test('a render after an error puts every card back to its hint', TEST_LIMIT, async () => {
    await render(snapshot({ accounts: [{ marketplace: 'FunPay', lastError: 'x' }, { marketplace: 'G2G', username: 'y' }] }));
    await render(snapshot({ accounts: [] }));
    for (const market of Object.keys(HINTS)) assert.deepEqual(await cardView(market), unconnected(market));
  });

  test('a long identity stays on one line inside its fixed box', TEST_LIMIT, async () => {
    await render(snapshot({ accounts: [{ marketplace: 'Playerok', username: 'очень_длинное_имя_продавца_'.repeat(8) }] }));
    const box = await page.locator('.market-card[data-market="Playerok"] .identity').evaluate((identity) => {
      const text = identity.querySelector('.market-identity');
      const style = getComputedStyle(text);
      return {
        height: identity.getBoundingClientRect().height,
        lineHeight: text.getBoundingClientRect().height,
        overflow: style.textOverflow,
        cut: text.scrollWidth > text.clientWidth,
      };
    });
    assert.equal(box.height, 47);
    assert.ok(box.lineHeight < 20, `one line, got ${box.lineHeight}px`);
    assert.equal(box.overflow, 'ellipsis');
    assert.ok(box.cut);
  });
});

describe('counts, service and pairing', () => {
  test('counts distinct marketplaces, including ones without a card', TEST_LIMIT, async () => {
    await render(snapshot({
      accounts: [
        { marketplace: 'FunPay' }, { marketplace: 'FunPay' }, { marketplace: 'G2G' }, { marketplace: 'Steam' },
      ],
    }));
    assert.equal(await textOf(page, '#metricAccounts'), '3');
    assert.equal(await textOf(page, '#navCount'), '3');
  });

  const serviceCases = [
    { serviceRunning: true, offline: false, pill: 'Служба работает', button: 'Остановить службу', metric: 'Онлайн' },
    { serviceRunning: false, offline: true, pill: 'Служба остановлена', button: 'Запустить службу', metric: 'Остановлена' },
    { serviceRunning: undefined, offline: true, pill: 'Служба остановлена', button: 'Запустить службу', metric: 'Остановлена' },
  ];
  for (const { serviceRunning, offline, pill, button, metric } of serviceCases) {
    test(`service texts for serviceRunning ${serviceRunning}`, TEST_LIMIT, async () => {
      await render(snapshot({ serviceRunning }));
      assert.equal(await page.locator('#servicePill').evaluate((node) => node.classList.contains('offline')), offline);
      assert.equal(await textOf(page, '#servicePill span'), pill);
      assert.equal(await textOf(page, '#serviceButton'), button);
      assert.equal(await textOf(page, '#metricService'), metric);
    });
  }

  const pairingCases = [
    { paired: true, visible: false },
    { paired: false, visible: true },
    { paired: undefined, visible: true },
  ];
  for (const { paired, visible } of pairingCases) {
    test(`pairing banner for paired ${paired}`, TEST_LIMIT, async () => {
      await render(snapshot({ paired }));
      assert.equal(await page.locator('#pairBanner').isVisible(), visible);
    });
  }

  test('a snapshot without accounts and logs shows nothing connected and the empty log', TEST_LIMIT, async () => {
    await render({ paired: true });
    assert.equal(await textOf(page, '#metricAccounts'), '0');
    assert.equal(await textOf(page, '#metricSync'), 'Ожидает');
    assert.equal(await textOf(page, '#log'), 'Журнал появится после первой фоновой синхронизации…');
    assert.deepEqual(await cardView('G2G'), unconnected('G2G'));
  });
});

describe('last synchronisation', () => {
  const formatCases = [
    [null, 'Ожидает'],
    ['', 'Ожидает'],
    ['2024-05-01T09:05:00', '09:05'],
    ['2024-05-01T06:05:00Z', '09:05'],
    ['2024-05-01T23:59:30+03:00', '23:59'],
    ['2024-05-01T21:00:00Z', '00:00'],
    ['not a date', 'Недавно'],
    ['abcdefghijk', 'Недавно'],
    ['abcdefghijklm', 'lm'],
    ['xxxxxxxxxxx12:34zz', '12:34'],
  ];
  test('formatSync reads ISO times as local time of day, else cuts the text', TEST_LIMIT, async () => {
    const results = await page.evaluate((values) => values.map((value) => formatSync(value)), formatCases.map(([value]) => value));
    assert.deepEqual(results, formatCases.map(([, expected]) => expected));
  });

  const choiceCases = [
    {
      name: 'no set value leaves it waiting',
      accounts: [{ marketplace: 'FunPay', lastSyncAt: '' }, { marketplace: 'G2G' }],
      expected: 'Ожидает',
    },
    {
      name: 'the greatest text wins, even when it is the earlier time',
      accounts: [
        { marketplace: 'FunPay', lastSyncAt: '2024-05-01T07:30:00Z' },
        { marketplace: 'G2G', lastSyncAt: '2024-05-01T09:00:00+03:00' },
      ],
      expected: '09:00',
    },
    {
      name: 'a marketplace without a card takes part',
      accounts: [
        { marketplace: 'FunPay', lastSyncAt: '2024-05-01T08:00:00' },
        { marketplace: 'Steam', lastSyncAt: '2024-05-01T11:15:00' },
      ],
      expected: '11:15',
    },
    {
      name: 'only the surviving duplicate counts',
      accounts: [
        { marketplace: 'FunPay', lastSyncAt: '2024-05-01T11:00:00' },
        { marketplace: 'FunPay', lastSyncAt: '2024-05-01T08:20:00' },
      ],
      expected: '08:20',
    },
  ];
  for (const { name, accounts, expected } of choiceCases) {
    test(name, TEST_LIMIT, async () => {
      await render(snapshot({ accounts }));
      assert.equal(await textOf(page, '#metricSync'), expected);
    });
  }
});

describe('log panel', () => {
  const lines = [
    ['2024-05-01 ERROR: agent crashed', 'error'],
    ['[error] lost connection', 'error'],
    ['ERRORS were counted', ''],
    ['_ERROR flag', ''],
    ['error2 is a name', ''],
    ['жERROR after a Cyrillic letter', 'error'],
    ['Traceback (most recent call last):', 'error'],
    ['MyTracebackHandler ready', 'error'],
    ['Sync Failed for G2G', 'error'],
    ['INFO FunPay synchronized 4 orders', 'success'],
    ['info: resynchronizedAll done', 'success'],
    ['INFORMATION synchronized', ''],
    ['synchronized before INFO', ''],
    ['ERROR INFO synchronized', 'error'],
    ['INFO started', ''],
    ['plain line', ''],
  ];

  test('each line is classified and the lines are joined by line feeds', TEST_LIMIT, async () => {
    await render(snapshot({ logs: lines.map(([line]) => line) }));
    const rendered = await page.locator('#log').evaluate((log) => ({
      spans: [...log.children].map((span) => ({ tag: span.tagName, text: span.textContent, className: span.className })),
      text: log.textContent,
    }));
    assert.deepEqual(rendered.spans, lines.map(([text, className]) => ({ tag: 'SPAN', text, className })));
    assert.equal(rendered.text, lines.map(([line]) => line).join('\n'));
  });

  test('markup in a line is shown as its characters', TEST_LIMIT, async () => {
    const hostile = ['<img src=x onerror="window.__pwned = 1">', 'a & b "quoted" \'single\' </pre><b>bold</b>'];
    await render(snapshot({ logs: hostile }));
    const view = await page.locator('#log').evaluate((log) => ({
      texts: [...log.children].map((span) => span.textContent),
      elements: log.querySelectorAll('img, b, pre').length,
    }));
    assert.deepEqual(view.texts, hostile);
    assert.equal(view.elements, 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  test('escapeHtml replaces the five markup characters once', TEST_LIMIT, async () => {
    const cases = [
      [null, ''],
      [undefined, ''],
      [42, '42'],
      ['&lt;', '&amp;lt;'],
      ['<a href="x">\'&\'</a>', '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;'],
      ['Привет', 'Привет'],
    ];
    const results = await page.evaluate((values) => values.map((value) => escapeHtml(value)), cases.map(([value]) => value));
    assert.deepEqual(results, cases.map(([, expected]) => expected));
  });

  test('every render scrolls the log to its end, also after the user scrolled up', TEST_LIMIT, async () => {
    const logs = Array.from({ length: 120 }, (_, index) => `INFO line ${index} synchronized`);
    await render(snapshot({ logs }));
    const atEnd = () => page.locator('#log').evaluate((log) => Math.abs(log.scrollTop - (log.scrollHeight - log.clientHeight)) <= 1);
    assert.ok(await atEnd());
    await page.locator('#log').evaluate((log) => { log.scrollTop = 0; });
    await render(snapshot({ logs }));
    assert.ok(await atEnd());
  });

  test('an empty log list shows the waiting text', TEST_LIMIT, async () => {
    await render(snapshot({ logs: [] }));
    assert.equal(await textOf(page, '#log'), 'Журнал появится после первой фоновой синхронизации…');
    assert.equal(await page.locator('#log span').count(), 0);
  });
});
