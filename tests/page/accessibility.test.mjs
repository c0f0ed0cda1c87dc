// The page as assistive technology, the keyboard alone, a contrast theme, reduced motion and a
// high display scale meet it: axe-core's WCAG 2.2 A/AA rules, Chromium's own accessibility tree,
// keyboard walks, and the layout at 200 % in a window of the design's size.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  BEHAVIOUR_ONLY, SIDE_BY_SIDE, TEST_LIMIT, createScriptedBridge, deferred, eventually, launchBrowser, marketCard,
  openDashboard, snapshot, toastTexts,
} from './harness.mjs';
import { axeViolations } from './axe.mjs';
import { OUT_OF_REACH } from './reach.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const KEY_32 = '0123456789abcdef0123456789abcdef';
const SECRET_NOTE = 'Секрет передаётся агенту через защищённый локальный канал и не попадает в командную строку.';
const CONNECTED = [
  { marketplace: 'FunPay', username: 'nordic_keys', lastSyncAt: '2024-05-01T11:59:45+03:00' },
  { marketplace: 'Playerok', username: 'nordic.keys', lastError: 'Cookie устарел: войдите в Playerok заново' },
];
// Long enough that the log scrolls.
const LONG_LOG = Array.from({ length: 40 }, (_, index) => `2024-05-01 11:${String(index).padStart(2, '0')}:05 INFO  FunPay: ${index} orders synchronized`);

async function openWith(state, handlers = {}, options = {}) {
  let current = snapshot(state);
  const carrier = createScriptedBridge({ get_state: () => current, ...handlers });
  const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier, ...options });
  await dashboard.settle();
  dashboard.setState = (next) => { current = snapshot(next); };
  return dashboard;
}

async function withDashboard(state, handlers, options, body) {
  const dashboard = await openWith(state, handlers, options);
  try {
    await body(dashboard);
    assert.deepEqual(dashboard.pageErrors, []);
  } finally {
    await dashboard.close();
  }
}

// The focused element in words: its accessible label, or its id, or its text.
const focused = (page) => page.evaluate(() => {
  const active = document.activeElement;
  if (!active || active === document.body) return 'body';
  return active.getAttribute('aria-label') || active.id || active.textContent.trim();
});

// Chromium's own accessibility tree, without the nodes it ignores.
async function accessibilityTree(page) {
  const session = await page.context().newCDPSession(page);
  try {
    const { nodes } = await session.send('Accessibility.getFullAXTree');
    return nodes.filter((node) => !node.ignored).map((node) => ({
      role: node.role?.value,
      name: node.name?.value ?? '',
      description: node.description?.value ?? '',
      properties: Object.fromEntries((node.properties ?? []).map((property) => [property.name, property.value.value])),
    }));
  } finally {
    await session.detach();
  }
}

const nodesOf = async (page, role) => (await accessibilityTree(page)).filter((node) => node.role === role);

describe('axe-core finds no WCAG 2.2 A or AA violation', SIDE_BY_SIDE, () => {
  // The contrast of the default look is the design's; the contrast checks below ask for more.
  const states = [
    { name: 'idle, with accounts and a long log', state: { accounts: CONNECTED, logs: LONG_LOG } },
    { name: 'unpaired', state: { paired: false, logs: LONG_LOG } },
    { name: 'the FunPay dialog open', state: {}, act: (page) => marketCard(page, 'FunPay').locator('.connect').click() },
    { name: 'the Playerok dialog open', state: {}, act: (page) => marketCard(page, 'Playerok').locator('.connect').click() },
    { name: 'the G2G dialog open', state: {}, act: (page) => marketCard(page, 'G2G').locator('.connect').click() },
    { name: 'the disconnect dialog open', state: { accounts: CONNECTED }, act: (page) => marketCard(page, 'FunPay').locator('.disconnect').click() },
    { name: 'busy', state: { logs: LONG_LOG }, handlers: { toggle_service: () => new Promise(() => {}) }, act: (page) => page.locator('#serviceButton').click() },
    {
      name: 'an error toast after a refused key',
      state: {},
      act: async (page) => {
        await marketCard(page, 'FunPay').locator('.connect').click();
        await page.locator('#secretInput').fill('short');
        await page.getByRole('button', { name: 'Сохранить и подключить' }).click();
      },
    },
    { name: 'an error toast after a failed refresh', state: {}, act: async (page, dashboard) => {
      dashboard.carrier.handlers.get_state = () => { throw new Error('Планировщик заданий не ответил.'); };
      await page.getByRole('button', { name: 'Обновить' }).click();
    } },
  ];
  for (const { name, state, handlers, act } of states) {
    test(name, TEST_LIMIT, async () => {
      await withDashboard(state, handlers, {}, async (dashboard) => {
        if (act) await act(dashboard.page, dashboard);
        await dashboard.settle();
        await dashboard.page.clock.runFor(100);
        assert.deepEqual(await axeViolations(dashboard.page, { without: ['color-contrast'] }), []);
      });
    });
  }
});

describe('dialogs', SIDE_BY_SIDE, () => {
  const dialogs = [
    {
      name: 'FunPay', state: {}, opener: (page) => marketCard(page, 'FunPay').locator('.connect'),
      title: 'Подключить FunPay', description: SECRET_NOTE, delayedField: true,
      controls: ['secretInput', 'Отмена', 'Сохранить и подключить'],
    },
    {
      name: 'Playerok', state: {}, opener: (page) => marketCard(page, 'Playerok').locator('.connect'),
      title: 'Подключить Playerok', description: SECRET_NOTE, delayedField: true,
      controls: ['secretInput', 'Отмена', 'Сохранить и подключить'],
    },
    {
      name: 'G2G', state: {}, opener: (page) => marketCard(page, 'G2G').locator('.connect'),
      title: 'Подключить G2G', description: 'Пароль и браузерная сессия остаются на этом компьютере и не передаются в облако.',
      controls: ['Отмена', 'Открыть Edge'],
    },
    {
      name: 'disconnect', state: { accounts: CONNECTED }, opener: (page) => marketCard(page, 'Playerok').locator('.disconnect'),
      title: 'Отключить Playerok?', description: 'Локальные данные авторизации будут удалены. Уже синхронизированные данные останутся в Brenvik.',
      controls: ['Отмена', 'Отключить'],
    },
  ];

  for (const dialog of dialogs) {
    test(`${dialog.name}: a named modal dialog that takes the focus, keeps Tab inside, and gives it back on "Отмена"`, TEST_LIMIT, async () => {
      await withDashboard(dialog.state, {}, {}, async ({ page }) => {
        const opener = dialog.opener(page);
        await opener.focus();
        await page.keyboard.press('Enter');
        assert.equal(await page.locator('#modalLayer').isVisible(), true);

        const [box] = await nodesOf(page, 'dialog');
        assert.deepEqual([box.name, box.description, box.properties.modal], [dialog.title, dialog.description, true]);
        assert.equal(await page.locator('.workspace').evaluate((workspace) => workspace.inert), true, 'the page under it is inert');

        if (dialog.delayedField) await page.clock.runFor(50);
        assert.equal(await focused(page), dialog.controls[0], 'the focus moved into the dialog');

        const count = dialog.controls.length;
        const forwards = [];
        for (let press = 0; press < 2 * count; press += 1) {
          await page.keyboard.press('Tab');
          forwards.push(await focused(page));
        }
        assert.deepEqual(forwards, Array.from({ length: 2 * count }, (_, index) => dialog.controls[(index + 1) % count]));
        const backwards = [];
        for (let press = 0; press < 2 * count; press += 1) {
          await page.keyboard.press('Shift+Tab');
          backwards.push(await focused(page));
        }
        assert.deepEqual(backwards, Array.from({ length: 2 * count }, (_, index) => dialog.controls[(2 * count - index - 1) % count]));

        // Tab also comes back into the dialog from the title bar, which stays usable under it.
        await page.locator('.window-controls .close').focus();
        await page.keyboard.press('Tab');
        assert.equal(await focused(page), dialog.controls[0]);

        await page.keyboard.press('Escape');
        assert.equal(await page.locator('#modalLayer').isVisible(), true, 'Escape does nothing');

        for (let press = 0; press < count && await focused(page) !== 'Отмена'; press += 1) await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        assert.equal(await page.locator('#modalLayer').isVisible(), false);
        assert.equal(await opener.evaluate((control) => control === document.activeElement), true, 'the focus is back on the opener');
        assert.equal(await page.locator('.workspace').evaluate((workspace) => workspace.inert), false);
        assert.equal(await page.locator('#modal').getAttribute('aria-labelledby'), null);
      });
    });
  }

  test('a click around the box gives the focus back to the opener too', TEST_LIMIT, async () => {
    await withDashboard({}, {}, {}, async ({ page }) => {
      const opener = marketCard(page, 'G2G').locator('.connect');
      await opener.click();
      await page.locator('#modalLayer').click({ position: { x: 10, y: 10 } });
      assert.equal(await opener.evaluate((control) => control === document.activeElement), true);
    });
  });

  test('a key the form refuses marks its field invalid, tied to the message, until it changes', TEST_LIMIT, async () => {
    await withDashboard({}, {}, {}, async ({ page }) => {
      await marketCard(page, 'FunPay').locator('.connect').click();
      await page.clock.runFor(50);
      await page.keyboard.type(KEY_32.slice(1));
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      const refusal = 'golden_key должен содержать ровно 32 символа.';
      assert.deepEqual(await toastTexts(page), [{ text: refusal, type: 'error' }]);
      assert.equal(await focused(page), 'secretInput', 'the field takes the focus back');
      const [field] = await nodesOf(page, 'textbox');
      assert.deepEqual([field.properties.invalid, field.description], ['true', refusal]);
      await page.keyboard.type('x');
      const [mended] = await nodesOf(page, 'textbox');
      assert.deepEqual([mended.properties.invalid, mended.description], ['false', '']);
    });
  });
});

describe('operations from the keyboard', SIDE_BY_SIDE, () => {
  test('while busy only the window buttons take the focus, and it comes back to the control that started it', TEST_LIMIT, async () => {
    const answer = deferred();
    await withDashboard({ serviceRunning: true }, { toggle_service: () => answer.promise }, {}, async (dashboard) => {
      const { page, carrier } = dashboard;
      await page.locator('#serviceButton').focus();
      await page.keyboard.press('Enter');
      await dashboard.settle();
      assert.equal(await page.locator('#busy').isVisible(), true);

      const reached = new Set();
      for (let press = 0; press < 8; press += 1) {
        await page.keyboard.press('Tab');
        reached.add(await focused(page));
      }
      // Past the last of them the focus leaves the document, as it does from any page.
      reached.delete('body');
      assert.deepEqual([...reached].sort(), ['Закрыть', 'Развернуть', 'Свернуть']);
      // Nothing under the overlay is reachable by script either, so neither keys nor clicks start it.
      await page.locator('.top-actions .button.primary').evaluate((control) => control.focus());
      assert.notEqual(await focused(page), 'Открыть Brenvik ↗');
      await page.keyboard.press('Enter');
      await dashboard.settle();
      assert.deepEqual(carrier.callsOf('open_site'), []);
      const covered = await page.evaluate(() => [...document.querySelectorAll('.workspace button, .workspace [tabindex]')]
        .filter((control) => control.closest('[inert]') === null).length);
      assert.equal(covered, 0, 'every control under the overlay is inert');

      // The title bar stays usable from the keyboard.
      await page.locator('.window-controls button').first().focus();
      await page.keyboard.press('Enter');
      await dashboard.settle();
      assert.equal(carrier.callsOf('minimize_window').length, 1);

      dashboard.setState({ serviceRunning: false });
      answer.resolve({ ok: true, message: 'Фоновая служба остановлена.' });
      await dashboard.settle();
      await eventually(async () => assert.equal(await focused(page), 'serviceButton'));
      assert.equal(await page.locator('.workspace').evaluate((workspace) => workspace.inert), false);
    });
  });

  test('a connection started in its dialog lands back on the card\'s connect button', TEST_LIMIT, async () => {
    await withDashboard({}, { connect_market: () => ({ ok: true, message: 'FunPay подключён. Фоновая синхронизация запущена.' }) }, {},
      async (dashboard) => {
        const { page } = dashboard;
        const connect = marketCard(page, 'FunPay').locator('.connect');
        await connect.focus();
        await page.keyboard.press('Enter');
        await page.clock.runFor(50);
        dashboard.setState({ accounts: [{ marketplace: 'FunPay', username: 'golden_seller' }] });
        await page.keyboard.type(KEY_32);
        await page.keyboard.press('Enter');
        assert.equal(await page.locator('#modalLayer').isVisible(), true, 'Enter in the key field does nothing');
        await page.keyboard.press('Tab');
        await page.keyboard.press('Tab');
        await page.keyboard.press('Enter');
        await dashboard.settle();
        await eventually(async () => assert.equal(await connect.evaluate((control) => control === document.activeElement), true));
        assert.equal(await connect.textContent(), 'Переподключить');
      });
  });

  test('a disconnection lands on the card, since its button is gone', TEST_LIMIT, async () => {
    await withDashboard({ accounts: CONNECTED }, { disconnect_market: () => ({ ok: true, message: 'Playerok отключён.' }) }, {},
      async (dashboard) => {
        const { page } = dashboard;
        await marketCard(page, 'Playerok').locator('.disconnect').focus();
        await page.keyboard.press('Enter');
        dashboard.setState({ accounts: CONNECTED.slice(0, 1) });
        await page.keyboard.press('Tab');
        assert.equal(await focused(page), 'Отключить');
        await page.keyboard.press('Enter');
        await dashboard.settle();
        await eventually(async () => assert.equal(
          await marketCard(page, 'Playerok').evaluate((card) => card === document.activeElement), true));
        assert.equal(await marketCard(page, 'Playerok').locator('.disconnect').isVisible(), false);
      });
  });
});

describe('announcements and regions', SIDE_BY_SIDE, () => {
  test('one polite region from the start carries success toasts and the busy text; errors are alerts', TEST_LIMIT, async () => {
    const answer = deferred();
    await withDashboard({}, { choose_pairing: () => answer.promise }, { bridge: true }, async (dashboard) => {
      const { page } = dashboard;
      const region = () => page.locator('#announcer').evaluate((node) => ({
        live: node.getAttribute('aria-live'), lines: [...node.children].map((line) => line.textContent),
      }));
      assert.deepEqual(await region(), { live: 'polite', lines: [] });
      const politeRegions = (await accessibilityTree(page)).filter((node) => node.properties.live === 'polite');
      assert.ok(politeRegions.length >= 1);

      await page.evaluate(() => toast('Данные обновлены.'));
      assert.deepEqual((await region()).lines, ['Данные обновлены.']);
      await page.evaluate(() => { choosePairing(); });
      await dashboard.settle();
      assert.deepEqual((await region()).lines, ['Данные обновлены.', 'Выполняем безопасное сопряжение…']);
      answer.resolve({ ok: false, error: 'Файл сопряжения устарел.' });
      await dashboard.settle();
      assert.deepEqual((await region()).lines, ['Данные обновлены.'], 'the busy text goes when busy ends');
      const alerts = await page.locator('#toasts [role="alert"]').allTextContents();
      assert.deepEqual(alerts, ['Файл сопряжения устарел.']);
      assert.equal((await nodesOf(page, 'alert')).length, 1);
      await page.clock.runFor(4300);
      assert.deepEqual((await region()).lines, []);
    });
  });

  test('the service pill is a status', TEST_LIMIT, async () => {
    await withDashboard({ serviceRunning: false }, {}, {}, async ({ page }) => {
      const statuses = await nodesOf(page, 'status');
      assert.deepEqual(statuses.map((node) => node.name || node.role), ['status']);
      assert.equal(await page.locator('[role="status"]').textContent(), 'Служба остановлена');
    });
  });

  test('the log is a named log region that keys can scroll, and every render still scrolls it to its end', TEST_LIMIT, async () => {
    await withDashboard({ logs: LONG_LOG }, {}, {}, async (dashboard) => {
      const { page } = dashboard;
      const [log] = await nodesOf(page, 'log');
      assert.equal(log.name, 'Журнал синхронизации');
      await page.locator('#log').focus();
      assert.equal(await focused(page), 'Журнал синхронизации');
      const end = await page.locator('#log').evaluate((node) => node.scrollTop);
      assert.ok(end > 0);
      await page.keyboard.press('Home');
      await eventually(async () => assert.equal(await page.locator('#log').evaluate((node) => node.scrollTop), 0, 'keys scroll the focused log'));
      await page.clock.runFor(3000);
      await dashboard.settle();
      assert.equal(await page.locator('#log').evaluate((node) => node.scrollTop), end);
    });
  });
});

describe('navigation', SIDE_BY_SIDE, () => {
  const sections = [
    { caption: 'Обзор', heading: 'Локальный центрсинхронизации', next: 'Обновить' },
    { caption: 'Аккаунты', heading: 'Аккаунты', next: 'Обновить' },
    { caption: 'Активность', heading: 'Активность', next: 'Журнал синхронизации' },
    { caption: 'Безопасность', heading: 'Windows DPAPI', next: 'serviceButton' },
  ];
  test('the current item is marked, and after a click the next Tab goes on in its section', TEST_LIMIT, async () => {
    await withDashboard({}, {}, {}, async ({ page }) => {
      const current = () => page.locator('nav button[aria-current="true"] b').allTextContents();
      assert.deepEqual(await current(), ['Обзор']);
      for (const { caption, heading, next } of [...sections.slice(1), sections[0]]) {
        await page.locator('nav button', { hasText: caption }).click();
        assert.deepEqual(await current(), [caption]);
        assert.deepEqual(await page.locator('nav button.active b').allTextContents(), [caption]);
        assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), heading);
        await page.keyboard.press('Tab');
        assert.equal((await focused(page)).replace('↻ ', ''), next, `after ${caption}`);
      }
    });
  });
});

describe('names and languages', SIDE_BY_SIDE, () => {
  test('symbols are not read, menus and card buttons say their marketplace, and the texts stay as they are', TEST_LIMIT, async () => {
    await withDashboard({ accounts: CONNECTED }, {}, {}, async ({ page }) => {
      const buttons = (await nodesOf(page, 'button')).map((node) => [node.name.trim(), node.description]);
      for (const expected of [
        ['Обзор', ''], ['Аккаунты 2', ''], ['Активность', ''], ['Безопасность', ''], ['Обновить', ''], ['Открыть Brenvik', ''],
        ['Действия FunPay', 'Площадка'], ['Действия Playerok', 'Площадка'], ['Действия G2G', 'Площадка'],
        ['Переподключить', 'FunPay'], ['Отключить', 'FunPay'], ['Переподключить', 'Playerok'], ['Отключить', 'Playerok'],
        ['Подключить', 'G2G'],
      ]) {
        assert.ok(buttons.some(([name, description]) => name === expected[0] && description === expected[1]), `${expected} in ${JSON.stringify(buttons)}`);
      }
      const texts = await page.evaluate(() => [
        ...[...document.querySelectorAll('nav button')].map((button) => button.textContent),
        document.querySelector('.section-actions button').textContent,
        document.querySelector('.top-actions .primary').textContent,
        ...[...document.querySelectorAll('.market-menu')].map((menu) => `${menu.textContent}|${menu.title}`),
      ]);
      assert.deepEqual(texts, ['⌂Обзор', '◉Аккаунты2', '≋Активность', '◇Безопасность', '↻ Обновить', 'Открыть Brenvik ↗',
        '•••|Площадка', '•••|Площадка', '•••|Площадка']);
    });
  });

  test('English phrases are marked English, the rest stays Russian', TEST_LIMIT, async () => {
    await withDashboard({}, {}, {}, async ({ page }) => {
      const languageOf = (text) => page.getByText(text, { exact: true }).first().evaluate((node) => node.closest('[lang]').lang);
      const phrases = {
        'Brenvik Connector': 'en', 'LOCAL WORKSPACE': 'en', WORKSPACE: 'en', 'Windows DPAPI': 'en', 'LOCAL CONNECTOR': 'en',
        'MARKETPLACE BRIDGE': 'en', SYNC: 'en', 'connector.log': 'en', LIVE: 'en', Обзор: 'ru', 'ПОСЛЕДНИЙ SYNC': 'ru', Аккаунты: 'ru',
      };
      const got = {};
      for (const phrase of Object.keys(phrases)) got[phrase] = await languageOf(phrase);
      assert.deepEqual(got, phrases);
      await marketCard(page, 'FunPay').locator('.connect').click();
      assert.equal(await languageOf('GOLDEN_KEY'), 'en');
    });
  });
});

// Colours as the engine writes them, for one CSS colour value each.
function resolveColours(page, values) {
  return page.evaluate((list) => list.map((value) => {
    const probe = document.createElement('i');
    probe.style.forcedColorAdjust = 'none';
    probe.style.color = value;
    document.body.append(probe);
    const resolved = getComputedStyle(probe).color;
    probe.remove();
    return resolved;
  }), values);
}

// How many pixels of the PNG differ clearly from its most common colour.
function inkPixels(page, png) {
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const counts = new Map();
    for (let index = 0; index < pixels.length; index += 4) {
      const key = pixels.slice(index, index + 3).join(',');
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    const background = [...counts].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
    let ink = 0;
    for (let index = 0; index < pixels.length; index += 4) {
      const distance = Math.abs(pixels[index] - background[0]) + Math.abs(pixels[index + 1] - background[1]) + Math.abs(pixels[index + 2] - background[2]);
      if (distance > 96) ink += 1;
    }
    return ink;
  }, png.toString('base64'));
}

describe('a contrast theme (forced colours)', SIDE_BY_SIDE, () => {
  const FORCED = { contextOptions: { forcedColors: 'active' } };
  const SYSTEM_COLOURS = ['Canvas', 'CanvasText', 'ButtonFace', 'ButtonText', 'Highlight', 'HighlightText', 'GrayText', 'transparent'];

  test('every window button shows ink, at rest and under the pointer', TEST_LIMIT, async () => {
    await withDashboard({}, {}, FORCED, async ({ page }) => {
      for (const label of ['Свернуть', 'Развернуть', 'Закрыть']) {
        const button = page.getByRole('button', { name: label });
        await page.mouse.move(0, 400);
        assert.ok(await inkPixels(page, await button.screenshot()) >= 9, `${label} is blank`);
        await button.hover();
        assert.ok(await inkPixels(page, await button.screenshot()) >= 9, `${label} under the pointer is blank`);
      }
    });
  });

  test('the theme\'s own colours only where the page keeps the theme from repainting', TEST_LIMIT, async () => {
    await withDashboard({}, {}, FORCED, async ({ page }) => {
      const allowed = await resolveColours(page, SYSTEM_COLOURS);
      await page.locator('.window-controls .close').hover();
      const kept = await page.evaluate(() => {
        const found = [];
        for (const node of document.querySelectorAll('*')) {
          for (const pseudo of [null, '::before', '::after']) {
            const style = getComputedStyle(node, pseudo);
            if (style.forcedColorAdjust !== 'none' || (pseudo && style.content === 'none')) continue;
            found.push(...['color', 'backgroundColor', 'borderTopColor', 'outlineColor'].map((name) => style[name]));
          }
        }
        return found;
      });
      assert.ok(kept.length > 0);
      assert.deepEqual(kept.filter((colour) => !allowed.includes(colour)), []);
    });
  });

  test('the current item, the focus on a field and a failure are told apart without colour', TEST_LIMIT, async () => {
    await withDashboard({}, {}, FORCED, async ({ page }) => {
      const shape = (selector) => page.locator(selector).first().evaluate((node) => {
        const style = getComputedStyle(node);
        return `${style.borderTopStyle} ${style.borderTopWidth} / ${style.outlineStyle} ${style.outlineWidth}`;
      });
      assert.notEqual(await shape('nav button.active'), await shape('nav button:not(.active)'));
      await page.evaluate(() => { toast('Готово.'); toast('Не вышло.', 'error'); });
      assert.notEqual(await shape('.toast.error'), await shape('.toast.success'));
      await marketCard(page, 'FunPay').locator('.connect').click();
      await page.clock.runFor(50);
      assert.equal(await focused(page), 'secretInput');
      const focusedField = await shape('#secretInput');
      await page.keyboard.press('Tab');
      assert.notEqual(focusedField, await shape('#secretInput'), 'the focused field looks as without the focus');
      assert.match(focusedField, / \/ solid 2px$/);
    });
  });
});

// WCAG's contrast ratio of a text colour (rgba, blended over the background) against the
// background, both as [r, g, b] in 0-255.
function contrastRatio([red, green, blue, alpha = 1], background) {
  const over = [red, green, blue].map((channel, index) => channel * alpha + background[index] * (1 - alpha));
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((channel) => {
      const value = channel / 255;
      return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(over), luminance(background)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

describe('more contrast asked for', SIDE_BY_SIDE, () => {
  // The lightest surface the page writes small texts on: the dialog box's fill at its top.
  const LIGHTEST_SURFACE = [26, 36, 29];
  const smallTexts = (page) => page.evaluate(() => {
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const owner = text.parentElement;
      if (!text.textContent.trim() || owner.closest('script, style, [aria-hidden="true"], .button.primary, :disabled')) continue;
      if (owner.getClientRects().length === 0) continue;
      const style = getComputedStyle(owner);
      if (parseFloat(style.fontSize) >= 18) continue;
      found.push({ text: text.textContent.trim().slice(0, 30), colour: style.color.match(/[\d.]+/g).map(Number) });
    }
    return found;
  });
  const cases = [
    { contrast: 'more', below: 0 },
    { contrast: 'no-preference', below: 'some' },
  ];
  for (const { contrast, below } of cases) {
    test(`with ${contrast}, ${below === 0 ? 'every' : 'not every'} small text reaches 4.5:1`, TEST_LIMIT, async () => {
      await withDashboard({ paired: false, accounts: CONNECTED, logs: LONG_LOG }, {}, { contextOptions: { contrast } }, async ({ page }) => {
        const low = [];
        const collect = async () => {
          for (const { text, colour } of await smallTexts(page)) {
            if (contrastRatio(colour, LIGHTEST_SURFACE) < 4.5) low.push(text);
          }
        };
        await collect();
        await page.evaluate((state) => { renderState(state); openConnect('FunPay'); toast('Готово.'); toast('Не вышло.', 'error'); },
          snapshot({ accounts: CONNECTED }));
        await collect();
        if (below === 0) assert.deepEqual(low, []);
        else assert.ok(low.length > 0, 'the default look is the design\'s own');
      });
    });
  }
});

describe('reduced motion', SIDE_BY_SIDE, () => {
  const measure = async (page) => {
    await page.evaluate(() => openConnect('G2G'));
    const dialog = await page.locator('#modal').evaluate((box) => getComputedStyle(box).animationName);
    await page.evaluate(() => { closeModal(); toast('Готово.'); });
    const toastEntrance = await page.locator('.toast').evaluate((item) => getComputedStyle(item).animationName);
    // Each hover look is read at the end of its transition.
    const endOfHover = (locator) => locator.evaluate((node) => {
      for (const transition of node.getAnimations()) transition.finish();
      return getComputedStyle(node).transform;
    });
    await marketCard(page, 'FunPay').hover();
    const card = await endOfHover(marketCard(page, 'FunPay'));
    await page.locator('#serviceButton').hover();
    const button = await endOfHover(page.locator('#serviceButton'));
    const scroll = await page.evaluate(() => {
      const main = document.getElementById('main');
      document.querySelector('nav button[data-target="activity"]').click();
      return main.scrollTop > 0 ? 'jumps' : 'glides';
    });
    return { dialog, toastEntrance, card, button, scroll };
  };
  const cases = [
    { reducedMotion: 'reduce', expected: { dialog: 'none', toastEntrance: 'fade', card: 'none', button: 'none', scroll: 'jumps' } },
    {
      reducedMotion: 'no-preference',
      expected: { dialog: 'modalIn', toastEntrance: 'toastIn', card: 'matrix(1, 0, 0, 1, 0, -3)', button: 'matrix(1, 0, 0, 1, 0, -1)', scroll: 'glides' },
    },
  ];
  for (const { reducedMotion, expected } of cases) {
    test(`with ${reducedMotion}`, TEST_LIMIT, async () => {
      await withDashboard({}, {}, { motion: true, backdrops: false, contextOptions: { reducedMotion } }, async ({ page }) => {
        assert.deepEqual(await measure(page), expected);
      });
    });
  }
});

describe('200 % display scale in a window of 1240 × 820', SIDE_BY_SIDE, () => {
  const SMALL = { viewport: { width: 620, height: 410 }, contextOptions: { deviceScaleFactor: 2 } };
  const LONG_ERROR = 'Cookie устарел: войдите в Playerok заново и вставьте новую строку Cookie из браузера';
  const WITH_LONG_ERROR = [CONNECTED[0], { ...CONNECTED[1], lastError: LONG_ERROR }];
  const states = [
    { name: 'unpaired, with two accounts', state: { paired: false, accounts: WITH_LONG_ERROR, logs: LONG_LOG } },
    { name: 'the FunPay dialog', state: { accounts: CONNECTED }, act: (page) => page.evaluate(() => openConnect('FunPay')) },
    { name: 'the Playerok dialog', state: {}, act: (page) => page.evaluate(() => openConnect('Playerok')) },
    { name: 'the G2G dialog', state: {}, act: (page) => page.evaluate(() => openConnect('G2G')) },
    { name: 'the disconnect dialog', state: { accounts: CONNECTED }, act: (page) => page.evaluate(() => confirmDisconnect('Playerok')) },
  ];
  for (const { name, state, act } of states) {
    test(`${name}: every text and control can be scrolled into view, and every control clicked`, TEST_LIMIT, async () => {
      await withDashboard(state, {}, SMALL, async ({ page }) => {
        assert.equal(await page.evaluate(() => devicePixelRatio), 2);
        if (act) await act(page);
        assert.deepEqual(await page.evaluate(OUT_OF_REACH), []);
        const controls = page.locator('button:visible, input:visible, textarea:visible');
        const count = await controls.count();
        let clickable = 0;
        for (let index = 0; index < count; index += 1) {
          const control = controls.nth(index);
          if (await control.evaluate((node) => node.closest('[inert]') !== null)) continue;
          await control.click({ trial: true });
          clickable += 1;
        }
        assert.ok(clickable >= 3);
        // Reaching them scrolled only boxes that the user can scroll too.
        const scrolledHidden = await page.evaluate(() => [...document.querySelectorAll('*')].filter((node) => {
          const style = getComputedStyle(node);
          return (['hidden', 'clip'].includes(style.overflowX) && node.scrollLeft !== 0)
            || (['hidden', 'clip'].includes(style.overflowY) && node.scrollTop !== 0);
        }).map((node) => node.className || node.tagName));
        assert.deepEqual(scrolledHidden, []);
      });
    });
  }
});
