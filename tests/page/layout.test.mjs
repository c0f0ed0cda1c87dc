import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  BEHAVIOUR_ONLY, SIDE_BY_SIDE, TEST_LIMIT, NO_IMAGES, createScriptedBridge, eventually, launchBrowser, openDashboard, snapshot, toastTexts,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const hitAt = (page, x, y) => page.evaluate(([px, py]) => {
  const hit = document.elementFromPoint(px, py);
  return hit && (hit.closest('[id]')?.id || hit.className || hit.tagName);
}, [x, y]);

describe('window sizes', () => {
  let dashboard;
  before(async () => { dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false }); });
  after(() => dashboard.close());

  const measure = () => dashboard.page.evaluate(() => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
      mainPadding: style('.main').padding,
      cardPadding: style('.market-card').padding,
      identityTop: style('.identity').marginTop,
      heading: style('.hero h1').fontSize,
    };
  });

  const sizes = [
    { width: 1240, sidebar: 230, mainPadding: '29px 31px 36px', cardPadding: '17px', identityTop: '18px', heading: '37px' },
    { width: 1081, sidebar: 230, mainPadding: '29px 31px 36px', cardPadding: '17px', identityTop: '18px', heading: '32.43px' },
    { width: 1080, sidebar: 205, mainPadding: '24px', cardPadding: '14px', identityTop: '14px', heading: '32.4px' },
    { width: 1020, sidebar: 205, mainPadding: '24px', cardPadding: '14px', identityTop: '14px', heading: '30.6px' },
    { width: 1400, sidebar: 230, mainPadding: '29px 31px 36px', cardPadding: '17px', identityTop: '18px', heading: '37px' },
    { width: 800, sidebar: 205, mainPadding: '24px', cardPadding: '14px', identityTop: '14px', heading: '25px' },
  ];
  for (const { width, ...expected } of sizes) {
    test(`at ${width} px wide`, TEST_LIMIT, async () => {
      await dashboard.page.setViewportSize({ width, height: 820 });
      assert.deepEqual(await measure(), expected);
    });
  }

  test('only the main area scrolls; the title bar and sidebar stay in place', TEST_LIMIT, async () => {
    const { page } = dashboard;
    await page.setViewportSize({ width: 1240, height: 690 });
    const fixedParts = () => page.evaluate(() => ['.titlebar', '.sidebar', '.security-card'].map((selector) => {
      const box = document.querySelector(selector).getBoundingClientRect();
      return [box.top, box.height];
    }));
    const before = await fixedParts();
    const scrolled = await page.evaluate(() => {
      const main = document.getElementById('main');
      main.style.scrollBehavior = 'auto';
      main.scrollTop = main.scrollHeight;
      return {
        page: document.scrollingElement.scrollHeight - window.innerHeight,
        main: main.scrollTop,
        window: document.querySelector('.window').getBoundingClientRect().height,
      };
    });
    assert.equal(scrolled.page, 0);
    assert.ok(scrolled.main > 0, 'the main area scrolled');
    assert.equal(scrolled.window, 690);
    assert.deepEqual(await fixedParts(), before);
    await page.locator('#main').evaluate((main) => { main.scrollTop = 0; main.style.scrollBehavior = ''; });
  });
});

describe('overlays and toasts', () => {
  let dashboard;
  let page;
  before(async () => {
    const carrier = createScriptedBridge();
    dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, carrier });
    ({ page } = dashboard);
    await dashboard.settle();
  });
  after(() => dashboard.close());

  test('the modal layer and the busy overlay leave the title bar uncovered', TEST_LIMIT, async () => {
    const windowButtonAt = (x) => page.evaluate(([px]) => document.elementFromPoint(px, 21).closest('button')?.getAttribute('aria-label'), [x]);
    await page.evaluate(() => openConnect('G2G'));
    try {
      assert.equal(await hitAt(page, 100, 300), 'modalLayer');
      assert.equal(await hitAt(page, 620, 400), 'modal');
      assert.equal(await windowButtonAt(1217), 'Закрыть');
      await page.evaluate(() => setBusy(true));
      assert.equal(await hitAt(page, 100, 300), 'busy');
      assert.equal(await hitAt(page, 620, 400), 'busy');
      for (const [x, label] of [[1125, 'Свернуть'], [1171, 'Развернуть'], [1217, 'Закрыть']]) {
        assert.equal(await windowButtonAt(x), label);
      }
    } finally {
      await page.evaluate(() => { setBusy(false); closeModal(); });
    }
  });

  test('toasts stand above the busy overlay and let clicks through', TEST_LIMIT, async () => {
    await page.evaluate(() => { setBusy(true); toast('Поверх всего'); });
    const box = await page.locator('#toasts .toast').boundingBox();
    assert.ok(box.x + box.width <= 1240 - 22 + 0.5 && box.y + box.height <= 820 - 20 + 0.5);
    const centre = [box.x + box.width / 2, box.y + box.height / 2];
    assert.equal(await hitAt(page, ...centre), 'busy', 'the click goes to what lies beneath');
    const stacking = await page.evaluate(([x, y]) => {
      // Without pointer events the toast is skipped by hit testing; restore them to see what paints on top.
      const stack = document.getElementById('toasts');
      stack.style.pointerEvents = 'auto';
      const top = document.elementFromPoint(x, y).closest('#toasts') !== null;
      stack.style.pointerEvents = '';
      return top;
    }, centre);
    assert.ok(stacking, 'the toast paints above the overlay');
    await page.evaluate(() => setBusy(false));
    await page.clock.runFor(4300);
    assert.deepEqual(await toastTexts(page), []);
  });

  test('a click on a "•••" menu does nothing and the menu carries its tooltip', TEST_LIMIT, async () => {
    const calls = dashboard.carrier.calls.length;
    await page.locator('.market-card[data-market="FunPay"] .market-menu').click();
    await dashboard.settle();
    assert.equal(dashboard.carrier.calls.length, calls);
    assert.equal(await page.locator('#modalLayer').isVisible(), false);
    assert.deepEqual(await page.locator('.market-menu').evaluateAll((menus) => menus.map((menu) => menu.title)), ['Площадка', 'Площадка', 'Площадка']);
  });

  test('text can be selected in the log and nowhere else on the page', TEST_LIMIT, async () => {
    await page.evaluate((state) => renderState(state), snapshot({ logs: ['INFO FunPay synchronized 3 orders'] }));
    const dragAcross = async (selector) => {
      await page.evaluate(() => getSelection().removeAllRanges());
      const box = await page.locator(selector).boundingBox();
      await page.mouse.move(box.x + 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 5 });
      await page.mouse.up();
      return page.evaluate(() => getSelection().toString());
    };
    assert.equal(await dragAcross('.hero h1'), '');
    assert.equal(await dragAcross('.security-card p'), '');
    assert.notEqual(await dragAcross('#log span'), '');
  });
});

describe('navigation and pointer glow', () => {
  test('a click moves the active mark and scrolls its target into view', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false });
    const { page } = dashboard;
    const activeLabels = () => page.locator('nav button.active b').allTextContents();
    const position = () => page.evaluate(() => {
      const main = document.getElementById('main').getBoundingClientRect();
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      return { main, hero: box('overview'), activity: box('activity'), scroll: document.getElementById('main').scrollTop };
    });
    try {
      await page.getByRole('button', { name: /Активность/ }).click();
      assert.deepEqual(await activeLabels(), ['Активность']);
      await eventually(async () => {
        const { main, activity } = await position();
        assert.ok(activity.top >= main.top && activity.bottom <= main.bottom, 'the activity section is in view');
      });

      await page.getByRole('button', { name: /Обзор/ }).click();
      assert.deepEqual(await activeLabels(), ['Обзор']);
      await eventually(async () => {
        const { main, hero } = await position();
        assert.ok(Math.abs(hero.top - main.top) <= 1, `hero top ${hero.top} at the main area's top ${main.top}`);
      });

      await page.getByRole('button', { name: /Безопасность/ }).click();
      assert.deepEqual(await activeLabels(), ['Безопасность']);
      const scrollBefore = (await position()).scroll;
      await page.locator('#main').evaluate((main) => { main.style.scrollBehavior = 'auto'; main.scrollTop = main.scrollHeight; });
      assert.deepEqual(await activeLabels(), ['Безопасность'], 'scrolling by other means leaves the mark');
      assert.ok((await position()).scroll > scrollBefore);

      await page.evaluate(() => document.getElementById('accounts').removeAttribute('id'));
      await page.getByRole('button', { name: /Аккаунты/ }).click();
      assert.deepEqual(await activeLabels(), ['Аккаунты'], 'the mark moves even without a target');
      assert.deepEqual(dashboard.pageErrors, []);
    } finally {
      await dashboard.close();
    }
  });

  test('the pointer glow follows the mouse in px and keeps its last place', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false });
    const { page } = dashboard;
    const tokens = () => page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return [style.getPropertyValue('--mx').trim(), style.getPropertyValue('--my').trim()];
    });
    try {
      assert.deepEqual(await tokens(), ['62%', '8%']);
      await page.mouse.move(100, 200);
      assert.deepEqual(await tokens(), ['100px', '200px']);
      await page.mouse.move(731, 412, { steps: 3 });
      assert.deepEqual(await tokens(), ['731px', '412px']);
      await page.evaluate(() => document.dispatchEvent(new MouseEvent('mouseleave')));
      assert.deepEqual(await tokens(), ['731px', '412px']);
    } finally {
      await dashboard.close();
    }
  });
});

describe('marketplace images', SIDE_BY_SIDE, () => {
  test('the shipped marks fill their logo boxes', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false });
    try {
      const images = await dashboard.page.locator('.market-logo img').evaluateAll((items) => items.map((image) => ({
        png: image.src.startsWith('data:image/png;base64,'),
        loaded: image.complete && image.naturalWidth > 0,
        fills: image.getBoundingClientRect().width === image.parentElement.clientWidth
          && image.getBoundingClientRect().height === image.parentElement.clientHeight,
        logo: [image.parentElement.getBoundingClientRect().width, image.parentElement.getBoundingClientRect().height],
      })));
      assert.deepEqual(images, Array(3).fill({ png: true, loaded: true, fills: true, logo: [42, 42] }));
    } finally {
      await dashboard.close();
    }
  });

  test('an empty image source leaves its logo box empty, without a broken-image mark', TEST_LIMIT, async () => {
    const dashboard = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false, images: NO_IMAGES });
    const { page } = dashboard;
    try {
      const logo = page.locator('.market-card[data-market="Playerok"] .market-logo');
      const withImage = await logo.screenshot();
      await logo.locator('img').evaluate((image) => image.remove());
      const without = await logo.screenshot();
      assert.ok(withImage.equals(without), 'the box looks the same as with no image at all');
      assert.deepEqual(dashboard.requests, []);
    } finally {
      await dashboard.close();
    }
  });
});
