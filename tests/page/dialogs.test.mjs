import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  createScriptedBridge, deferred, eventually, launchBrowser, openDashboard, snapshot, textOf, toastTexts,
  BEHAVIOUR_ONLY, SIDE_BY_SIDE, TEST_LIMIT, marketCard, openPaired as openHarnessPaired,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const SECRET_NOTE = 'Секрет передаётся агенту через защищённый локальный канал и не попадает в командную строку.';
const KEY_32 = '0123456789abcdef0123456789abcdef';

const openPaired = (handlers, state) => openHarnessPaired(browser, handlers, state);
const card = marketCard;

function dialogView(page) {
  return page.locator('#modal').evaluate((box) => {
    const field = box.querySelector('#secretInput');
    return {
      kicker: box.querySelector('.modal-kicker')?.textContent,
      title: box.querySelector('h3')?.textContent,
      text: box.querySelector(':scope > p')?.textContent,
      label: box.querySelector('.field label')?.textContent,
      field: field && {
        tag: field.tagName,
        type: field.getAttribute('type'),
        maxLength: field.maxLength,
        spellcheck: field.spellcheck,
        placeholder: field.placeholder,
      },
      note: [...box.querySelectorAll('.field-note > *')].map((part) => part.textContent),
      security: [...box.querySelectorAll('.security-note > *')].map((part) => `${part.tagName}:${part.textContent}`),
      actions: [...box.querySelectorAll('.modal-actions button')].map((button) => `${button.className}:${button.textContent}`),
    };
  });
}

describe('connect dialogs', SIDE_BY_SIDE, () => {
  const contents = {
    FunPay: {
      kicker: 'БЕЗОПАСНОЕ ПОДКЛЮЧЕНИЕ',
      title: 'Подключить FunPay',
      text: 'Введите golden_key FunPay длиной 32 символа.',
      label: 'GOLDEN_KEY',
      field: { tag: 'INPUT', type: 'password', maxLength: 32, spellcheck: false, placeholder: '32 символа' },
      note: ['Значение шифруется Windows DPAPI', '0/32'],
      security: ['B:◆', `SPAN:${SECRET_NOTE}`],
      actions: ['button:Отмена', 'button primary:Сохранить и подключить'],
    },
    Playerok: {
      kicker: 'БЕЗОПАСНОЕ ПОДКЛЮЧЕНИЕ',
      title: 'Подключить Playerok',
      text: 'Вставьте полную строку Cookie из авторизованного браузера.',
      label: 'COOKIE PLAYEROK',
      field: { tag: 'TEXTAREA', type: null, maxLength: -1, spellcheck: false, placeholder: 'token=…; __ddg1_=…; __ddg8_=…' },
      note: ['Значение шифруется Windows DPAPI', '0'],
      security: ['B:◆', `SPAN:${SECRET_NOTE}`],
      actions: ['button:Отмена', 'button primary:Сохранить и подключить'],
    },
    G2G: {
      kicker: 'ЛОКАЛЬНАЯ АВТОРИЗАЦИЯ',
      title: 'Подключить G2G',
      text: 'Откроется отдельный профиль Microsoft Edge. Войдите в аккаунт — Brenvik автоматически определит авторизацию.',
      label: undefined,
      field: null,
      note: [],
      security: ['B:◆', 'SPAN:Пароль и браузерная сессия остаются на этом компьютере и не передаются в облако.'],
      actions: ['button:Отмена', 'button primary:Открыть Edge'],
    },
  };

  for (const [market, expected] of Object.entries(contents)) {
    test(`${market}: the connect button opens its dialog`, TEST_LIMIT, async () => {
      const dashboard = await openPaired();
      const { page } = dashboard;
      try {
        await card(page, market).locator('.connect').click();
        assert.equal(await page.locator('#modalLayer').isVisible(), true);
        assert.deepEqual(await dialogView(page), expected);
        if (expected.field) {
          await page.clock.runFor(49);
          assert.equal(await page.evaluate(() => document.activeElement.id), '');
          await page.clock.runFor(1);
          assert.equal(await page.evaluate(() => document.activeElement.id), 'secretInput');
        }
      } finally {
        await dashboard.close();
      }
    });
  }

  const gateCases = [
    { name: 'before the first snapshot', state: null },
    { name: 'with paired false', state: { paired: false } },
    { name: 'without paired', state: { paired: undefined } },
  ];
  for (const { name, state } of gateCases) {
    test(`the pairing gate stops every connect dialog ${name}`, TEST_LIMIT, async () => {
      const carrier = createScriptedBridge({
        get_state: () => (state === null ? new Promise(() => {}) : snapshot(state)),
      });
      const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
      const { page } = dashboard;
      try {
        await dashboard.settle();
        for (const market of ['FunPay', 'Playerok', 'G2G']) {
          await page.evaluate((name) => openConnect(name), market);
        }
        await dashboard.settle();
        assert.equal(await page.locator('#modalLayer').isVisible(), false);
        assert.equal(await page.locator('#modal').evaluate((box) => box.childElementCount), 0);
        const gate = { text: 'Сначала завершите безопасное сопряжение с Brenvik.', type: 'error' };
        assert.deepEqual(await toastTexts(page), [gate, gate, gate]);
        assert.deepEqual(carrier.calls.map((call) => call.method), ['get_state']);
      } finally {
        await dashboard.close();
      }
    });
  }

  test('the pairing gate scrolls the banner into view', TEST_LIMIT, async () => {
    const dashboard = await openPaired({}, { paired: false });
    const { page } = dashboard;
    try {
      await page.locator('#main').evaluate((main) => { main.style.scrollBehavior = 'auto'; main.scrollTop = main.scrollHeight; });
      assert.equal(await page.locator('#pairBanner').isVisible(), true);
      await card(page, 'G2G').locator('.connect').click();
      await eventually(async () => {
        const box = await page.locator('#pairBanner').boundingBox();
        assert.ok(box.y > 42 && box.y + box.height < 820, `banner at ${box.y}`);
      });
    } finally {
      await dashboard.close();
    }
  });

  test('the counter follows the field', TEST_LIMIT, async () => {
    const dashboard = await openPaired();
    const { page } = dashboard;
    try {
      await card(page, 'FunPay').locator('.connect').click();
      await page.locator('#secretInput').pressSequentially('abc');
      assert.equal(await textOf(page, '#secretCount'), '3/32');
      await page.locator('#secretInput').press('Backspace');
      assert.equal(await textOf(page, '#secretCount'), '2/32');
      await page.getByRole('button', { name: 'Отмена' }).click();

      await card(page, 'Playerok').locator('.connect').click();
      await page.locator('#secretInput').pressSequentially('token=1\n ');
      assert.equal(await textOf(page, '#secretCount'), '9');
    } finally {
      await dashboard.close();
    }
  });

  const secretCases = [
    { market: 'FunPay', name: 'a key of 31 characters', typed: KEY_32.slice(1), accepted: false },
    { market: 'FunPay', name: 'a key of 33 characters, cut by the field', typed: `${KEY_32}z`, accepted: true, sent: KEY_32 },
    { market: 'FunPay', name: 'a pasted key with a leading blank, cut before trimming', typed: ` ${KEY_32}`, accepted: false },
    { market: 'FunPay', name: 'a key of exactly 32 characters', typed: KEY_32, accepted: true, sent: KEY_32 },
    { market: 'Playerok', name: 'a cookie of 79 characters', typed: `token=${'a'.repeat(73)}`, accepted: false },
    { market: 'Playerok', name: 'a cookie of 80 characters', typed: `token=${'a'.repeat(74)}`, accepted: true, sent: `token=${'a'.repeat(74)}` },
    { market: 'Playerok', name: 'a cookie naming TOKEN= in capitals', typed: `TOKEN=${'a'.repeat(74)}`, accepted: false },
    { market: 'Playerok', name: 'a cookie without token=', typed: 'a'.repeat(120), accepted: false },
    { market: 'Playerok', name: 'blanks at both ends do not count', typed: `\n  token=${'a'.repeat(73)}  \n`, accepted: false },
    { market: 'Playerok', name: 'a padded cookie is sent trimmed', typed: `\n token=${'b'.repeat(74)} \n`, accepted: true, sent: `token=${'b'.repeat(74)}` },
  ];
  const refusals = {
    FunPay: 'golden_key должен содержать ровно 32 символа.',
    Playerok: 'Нужна полная строка Cookie, содержащая token=…',
  };

  for (const { market, name, typed, accepted, sent } of secretCases) {
    test(`${market}: ${name} is ${accepted ? 'sent' : 'refused'}`, TEST_LIMIT, async () => {
      const dashboard = await openPaired({ connect_market: () => ({ ok: true, message: `${market} подключён. Фоновая синхронизация запущена.` }) });
      const { page } = dashboard;
      try {
        await card(page, market).locator('.connect').click();
        await page.locator('#secretInput').focus();
        await page.keyboard.insertText(typed);
        await page.getByRole('button', { name: 'Сохранить и подключить' }).click();
        await dashboard.settle();
        const connects = dashboard.carrier.callsOf('connect_market');
        if (accepted) {
          assert.deepEqual(connects, [{ method: 'connect_market', params: [market, sent] }]);
          assert.equal(await page.locator('#modalLayer').isVisible(), false);
        } else {
          assert.deepEqual(connects, []);
          assert.deepEqual(await toastTexts(page), [{ text: refusals[market], type: 'error' }]);
          assert.equal(await page.locator('#modalLayer').isVisible(), true);
          const kept = market === 'FunPay' ? typed.slice(0, 32) : typed;
          assert.equal(await page.locator('#secretInput').inputValue(), kept);
        }
      } finally {
        await dashboard.close();
      }
    });
  }

  test('an open dialog and its typed text survive polls', TEST_LIMIT, async () => {
    const dashboard = await openPaired();
    const { page } = dashboard;
    try {
      await card(page, 'FunPay').locator('.connect').click();
      await page.locator('#secretInput').pressSequentially('half-typed');
      await page.clock.runFor(6000);
      await dashboard.settle();
      assert.equal(dashboard.carrier.callsOf('get_state').length, 3);
      assert.equal(await page.locator('#modalLayer').isVisible(), true);
      assert.equal(await page.locator('#secretInput').inputValue(), 'half-typed');
    } finally {
      await dashboard.close();
    }
  });

  test('Enter and Escape do nothing in the key field', TEST_LIMIT, async () => {
    const dashboard = await openPaired();
    const { page } = dashboard;
    try {
      await card(page, 'FunPay').locator('.connect').click();
      await page.locator('#secretInput').fill(KEY_32);
      await page.locator('#secretInput').press('Enter');
      await page.locator('#secretInput').press('Escape');
      await dashboard.settle();
      assert.equal(await page.locator('#modalLayer').isVisible(), true);
      assert.deepEqual(dashboard.carrier.callsOf('connect_market'), []);
    } finally {
      await dashboard.close();
    }
  });
});

describe('closing a dialog', SIDE_BY_SIDE, () => {
  test('clicks inside the box keep it; a click around it or "Отмена" closes and empties it', TEST_LIMIT, async () => {
    const dashboard = await openPaired();
    const { page } = dashboard;
    try {
      await card(page, 'FunPay').locator('.connect').click();
      for (const target of ['#modal h3', '#modal > p', '#secretInput', '#modal .field-note']) {
        await page.locator(target).click();
        assert.equal(await page.locator('#modalLayer').isVisible(), true, `click on ${target}`);
      }
      await page.locator('#modalLayer').click({ position: { x: 10, y: 10 } });
      assert.equal(await page.locator('#modalLayer').isVisible(), false);
      assert.equal(await page.locator('#modal').evaluate((box) => box.childElementCount), 0);

      await card(page, 'G2G').locator('.connect').click();
      await page.getByRole('button', { name: 'Отмена' }).click();
      assert.equal(await page.locator('#modalLayer').isVisible(), false);
      assert.equal(await page.locator('#modal').evaluate((box) => box.childElementCount), 0);
    } finally {
      await dashboard.close();
    }
  });

  test('a click on the layer while busy leaves the dialog open', TEST_LIMIT, async () => {
    const dashboard = await openPaired();
    const { page } = dashboard;
    try {
      await card(page, 'G2G').locator('.connect').click();
      await page.evaluate(() => {
        setBusy(true);
        document.getElementById('modalLayer').click();
      });
      assert.equal(await page.locator('#modalLayer').isVisible(), true);
    } finally {
      await dashboard.close();
    }
  });
});

describe('the disconnect dialog', SIDE_BY_SIDE, () => {
  test('shows its confirmation, without a pairing gate, and disconnects on "Отключить"', TEST_LIMIT, async () => {
    const answer = deferred();
    const dashboard = await openPaired(
      { disconnect_market: () => answer.promise },
      { paired: false, accounts: [{ marketplace: 'Playerok', username: 'seller' }] },
    );
    const { page } = dashboard;
    try {
      await card(page, 'Playerok').locator('.disconnect').click();
      assert.deepEqual(await dialogView(page), {
        kicker: 'УПРАВЛЕНИЕ АККАУНТОМ',
        title: 'Отключить Playerok?',
        text: 'Локальные данные авторизации будут удалены. Уже синхронизированные данные останутся в Brenvik.',
        label: undefined,
        field: null,
        note: [],
        security: [],
        actions: ['button:Отмена', 'button danger:Отключить'],
      });
      await page.locator('#modal').getByRole('button', { name: 'Отключить' }).click();
      await dashboard.settle();
      assert.deepEqual(dashboard.carrier.callsOf('disconnect_market'), [{ method: 'disconnect_market', params: ['Playerok'] }]);
      assert.equal(await page.locator('#modalLayer').isVisible(), false);
      assert.equal(await textOf(page, '#busyText'), 'Отключаем Playerok…');
      answer.resolve({ ok: true, message: 'Playerok отключён от локального коннектора.' });
      await dashboard.settle();
      assert.deepEqual(await toastTexts(page), [{ text: 'Playerok отключён от локального коннектора.', type: 'success' }]);
    } finally {
      await dashboard.close();
    }
  });
});
