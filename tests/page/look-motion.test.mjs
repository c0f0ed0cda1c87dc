// The dashboard's moving look: hover looks under the real pointer, cursors, transitions, keyframe
// animations, the modal layer's replayed entrance, the pointer glow and the decorations that let
// clicks through. Expected values are written as authored and put through the engine on a probe.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LOOK_PROBE, addTestStyle, launchBrowser, openDashboard, snapshot } from './harness.mjs';

const GREEN = '#8df542';
const WHITE = '#fff';
const card = (market) => `.market-card[data-market="${market}"]`;
// A blank stretch of the title bar: nothing there has a hover look.
const REST = { x: 400, y: 21 };

const DEMO = snapshot({
  paired: true,
  serviceRunning: true,
  accounts: [{ marketplace: 'FunPay', username: 'nordic_keys' }],
});

let browser;
let page;

async function open(viewport) {
  const dashboard = await openDashboard(browser, { bridge: false, motion: true, viewport, initScripts: [LOOK_PROBE] });
  await dashboard.page.evaluate((state) => renderState(state), DEMO);
  return dashboard;
}

before(async () => {
  browser = await launchBrowser();
  ({ page } = await open());
});
after(() => browser.close());

async function expectLook(selector, pseudo, expected) {
  const { got, want } = await page.evaluate(([s, p, e]) => window.__look(s, p, e), [selector, pseudo, expected]);
  assert.deepEqual(got, want, `${selector}${pseudo || ''}`);
}

const finishTransitions = () => page.evaluate(() => {
  for (const animation of document.getAnimations()) {
    if (animation instanceof CSSTransition) animation.finish();
  }
});

async function pointAt(selector) {
  const box = await page.locator(selector).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
}

describe('hover looks under the pointer', () => {
  const rows = [
    {
      name: 'window button', hover: '.window-controls button:not(.max):not(.close)',
      looks: [
        [null, { color: WHITE, backgroundColor: 'rgba(255,255,255,.06)', cursor: 'pointer' }],
        ['span', { backgroundColor: WHITE }],
      ],
    },
    {
      name: 'close window button', hover: '.window-controls .close',
      looks: [
        [null, { color: WHITE, backgroundColor: '#c42b35', cursor: 'pointer' }],
        ['span', '::before', { backgroundColor: WHITE }],
      ],
    },
    {
      name: 'navigation button without active', hover: 'nav button[data-target="activity"]',
      looks: [[null, { color: '#dbe1dd', backgroundColor: 'rgba(255,255,255,.035)', backgroundImage: 'none', cursor: 'pointer' }]],
    },
    {
      name: 'active navigation button keeps its look', hover: 'nav button.active',
      looks: [[null, {
        color: '#b0ff78', backgroundColor: 'transparent',
        backgroundImage: 'linear-gradient(90deg, rgba(141,245,66,.14), rgba(141,245,66,.035))',
        boxShadow: `inset 2px 0 ${GREEN}, inset 0 1px rgba(255,255,255,.035)`, cursor: 'pointer',
      }]],
    },
    {
      name: 'button', hover: '#serviceButton',
      looks: [[null, {
        color: WHITE, borderTop: '1px solid rgba(213,255,194,.2)', transform: 'translateY(-1px)', cursor: 'pointer',
      }]],
    },
    {
      name: 'primary button keeps its green border and dark text', hover: '.top-actions .primary',
      looks: [[null, {
        color: '#0a1207', borderTop: `1px solid ${GREEN}`, transform: 'translateY(-1px)', filter: 'brightness(107%)',
        cursor: 'pointer',
      }]],
    },
    {
      name: 'danger button', hover: `${card('FunPay')} .disconnect`,
      looks: [[null, {
        color: '#ff7272', borderTop: '1px solid rgba(255,114,114,.35)', transform: 'translateY(-1px)', cursor: 'pointer',
      }]],
    },
    {
      name: 'disabled button shows the hover colours without the lift', hover: '#serviceButton', disable: true,
      looks: [[null, {
        color: WHITE, borderTop: '1px solid rgba(213,255,194,.2)', transform: 'none', opacity: '.45', cursor: 'wait',
      }]],
    },
    {
      name: 'disabled primary button keeps its kind without the lift', hover: `${card('G2G')} .connect`, disable: true,
      looks: [[null, {
        color: '#0a1207', filter: 'brightness(107%)', transform: 'none', opacity: '.45', cursor: 'wait',
      }]],
    },
    {
      name: 'market card rises and its glow grows', hover: card('G2G'),
      looks: [
        [null, {
          transform: 'translateY(-3px)', borderTop: '1px solid rgba(218,255,204,.18)',
          boxShadow: 'inset 0 1px rgba(255,255,255,.08), 0 24px 68px rgba(0,0,0,.22)', cursor: 'auto',
        }],
        ['::before', { opacity: '.15', transform: 'scale(1.25)' }],
      ],
    },
    {
      name: 'market menu', hover: `${card('G2G')} .market-menu`,
      looks: [[null, {
        color: '#9ca89f', backgroundColor: 'rgba(255,255,255,.035)', borderTop: '1px solid rgba(218,255,204,.105)',
        cursor: 'pointer',
      }]],
    },
  ];

  for (const { name, hover, disable, looks } of rows) {
    test(name, async () => {
      if (disable) await page.locator(hover).evaluate((node) => { node.disabled = true; });
      try {
        await pointAt(hover);
        await finishTransitions();
        assert.ok(await page.locator(hover).evaluate((node) => node.matches(':hover')), 'pointer is over it');
        for (const look of looks) {
          // A look is [pseudo, expected] on the hovered element or [child, pseudo?, expected].
          const expected = look[look.length - 1];
          const [first, second] = look;
          const child = first && !first.startsWith('::') ? first : null;
          const pseudo = child ? (look.length === 3 ? second : null) : first;
          await expectLook(child ? `${hover} ${child}` : hover, pseudo, expected);
        }
      } finally {
        await page.mouse.move(REST.x, REST.y);
        if (disable) await page.locator(hover).evaluate((node) => { node.disabled = false; });
        await finishTransitions();
      }
    });
  }

  test('a market card and its glow settle back over .24 s and .25 s when the pointer leaves', async () => {
    await pointAt(card('G2G'));
    await finishTransitions();
    await page.mouse.move(REST.x, REST.y);
    const running = await page.evaluate((selector) => {
      const host = document.querySelector(selector);
      const of = (pseudo) => document.getAnimations()
        .filter((animation) => animation instanceof CSSTransition && animation.effect.target === host
          && (animation.effect.pseudoElement || null) === pseudo)
        .map((animation) => [animation.transitionProperty, animation.effect.getTiming().duration]);
      return { card: of(null), glow: of('::before') };
    }, card('G2G'));
    await finishTransitions();
    assert.ok(running.card.some(([property]) => property === 'transform'), JSON.stringify(running.card));
    assert.ok(running.glow.some(([property]) => property === 'transform'), JSON.stringify(running.glow));
    assert.deepEqual(new Set(running.card.map(([, duration]) => duration)), new Set([240]));
    assert.deepEqual(new Set(running.glow.map(([, duration]) => duration)), new Set([250]));
  });
});

describe('transitions', () => {
  const rows = [
    ['window buttons', '.window-controls button', null, '.18s', 'ease'],
    ['navigation buttons', 'nav button', null, '.2s', 'ease'],
    ['buttons', '.button', null, '.2s', 'ease'],
    ['market cards', '.market-card', null, '.24s', 'cubic-bezier(.2,.8,.2,1)'],
    ['market card glow', '.market-card', '::before', '.25s', 'ease'],
  ];
  for (const [name, selector, pseudo, duration, timing] of rows) {
    test(name, () => expectLook(selector, pseudo, {
      transitionProperty: 'all', transitionDuration: duration, transitionTimingFunction: timing,
    }));
  }
});

describe('keyframe animations', () => {
  before(() => page.evaluate(() => {
    openConnect('FunPay');
    toast('Данные обновлены.');
    setBusy(true);
    // Held, so the one-off entrances are still there to be read however fast frames come.
    for (const animation of document.getAnimations()) {
      if (animation.effect.getTiming().iterations !== Infinity) animation.pause();
    }
  }));
  after(() => page.evaluate(() => {
    setBusy(false);
    closeModal();
  }));

  // Frames are the ones the style sheet writes; the engine fills in the element's own values.
  const rows = [
    ['ambient', 'body', '::before', 13000, 'ease-in-out', 'Infinity', 'alternate',
      { 1: { transform: 'translate3d(5%, 3%, 0px) scale(1.08)', opacity: '0.42' } }],
    ['drift', '.aurora', null, 11000, 'ease-in-out', 'Infinity', 'alternate',
      { 1: { transform: 'translate(140px, 80px) scale(1.12)' } }],
    ['logoSweep', '.logo', '::before', 5200, 'linear', 'Infinity', 'normal', { 1: { transform: 'rotate(360deg)' } }],
    ['logoOrbit', '.logo-orbit', null, 7000, 'linear', 'Infinity', 'reverse', { 1: { transform: 'rotate(360deg)' } }],
    ['breathe', '.logo-glyph', null, 2800, 'ease-in-out', 'Infinity', 'normal',
      { 0.5: { transform: 'scale(0.93)', filter: 'drop-shadow(rgba(166, 255, 102, 0.7) 0px 0px 12px)' } }],
    ['spark', '.logo-spark', null, 5200, 'ease-in-out', 'Infinity', 'normal', {
      0: { transform: 'translate(-13px, -13px)', opacity: '0.35' },
      0.45: { transform: 'translate(13px, 13px)', opacity: '1' },
      1: { transform: 'translate(-13px, -13px)', opacity: '0.35' },
    }],
    ['heroRing', '.hero-ring.one', null, 7000, 'linear', 'Infinity', 'normal', { 1: { transform: 'rotate(360deg)' } }],
    ['heroRing', '.hero-ring.two', null, 5000, 'linear', 'Infinity', 'reverse', { 1: { transform: 'rotate(360deg)' } }],
    ['dotPulse', '.state-dot.online', null, 2200, 'ease-in-out', 'Infinity', 'normal', { 0.5: { opacity: '0.48' } }],
    ['dotPulse', '.live-tag i', null, 1800, 'ease-in-out', 'Infinity', 'normal', { 0.5: { opacity: '0.48' } }],
    ['fade', '#modalLayer', null, 180, 'ease', '1', 'normal', { 0: { opacity: '0' } }],
    ['modalIn', '#modal', null, 250, 'cubic-bezier(.2,.85,.25,1)', '1', 'normal',
      { 0: { opacity: '0', transform: 'translateY(10px) scale(0.98)' } }],
    ['toastIn', '.toast', null, 250, 'ease', '1', 'normal', { 0: { opacity: '0', transform: 'translateX(12px)' } }],
    ['spin', '.spinner', null, 700, 'linear', 'Infinity', 'normal', { 1: { transform: 'rotate(360deg)' } }],
  ];

  for (const [name, selector, pseudo, duration, timing, iterations, direction, frames] of rows) {
    test(`${name} on ${selector}${pseudo || ''}`, async () => {
      const got = await page.evaluate(([s, p]) => {
        const target = document.querySelector(s);
        const animations = document.getAnimations().filter((animation) => animation instanceof CSSAnimation
          && animation.effect.target === target && (animation.effect.pseudoElement || null) === p);
        return animations.map((animation) => {
          const timingOf = animation.effect.getTiming();
          const written = {};
          // Frames the engine adds from the element's own values are marked as replacing.
          for (const frame of animation.effect.getKeyframes()) {
            if (frame.composite === 'replace') continue;
            const { offset, easing, composite, computedOffset, ...values } = frame;
            written[offset] = values;
          }
          return {
            name: animation.animationName,
            duration: timingOf.duration,
            timing: getComputedStyle(target, p).animationTimingFunction,
            iterations: String(timingOf.iterations),
            direction: timingOf.direction,
            frames: written,
          };
        });
      }, [selector, pseudo]);
      const { want } = await page.evaluate((value) => window.__look('body', null, { animationTimingFunction: value }), timing);
      assert.deepEqual(got, [{
        name, duration, timing: want.animationTimingFunction, iterations, direction, frames: JSON.parse(JSON.stringify(frames)),
      }]);
    });
  }
});

describe('showing and hiding', () => {
  // Shows a dialog and reads its entrance in the same task, before any frame can advance it.
  const entrance = (dialog) => page.evaluate((kind) => {
    if (kind === 'connect') openConnect('FunPay');
    else confirmDisconnect('FunPay');
    const layer = document.getElementById('modalLayer');
    const box = document.getElementById('modal');
    const [fade] = layer.getAnimations();
    const [rise] = box.getAnimations();
    const states = [fade, rise].map((animation) => animation && [animation.playState, animation.currentTime]);
    const fresh = [fade, rise].every((animation) => animation && animation.playState === 'running'
      && animation.currentTime < animation.effect.getTiming().duration);
    // Rewound, the layer and its box show the first frame of their entrance.
    for (const animation of [fade, rise]) {
      animation.pause();
      animation.currentTime = 0;
    }
    const first = {
      layer: getComputedStyle(layer).opacity, box: getComputedStyle(box).opacity, boxTransform: getComputedStyle(box).transform,
    };
    for (const animation of [fade, rise]) animation.finish();
    return { names: [fade.animationName, rise.animationName], fresh, states, first };
  }, dialog);
  const hidden = () => page.evaluate(() => {
    const layer = document.getElementById('modalLayer');
    return {
      display: getComputedStyle(layer).display,
      animations: layer.getAnimations().length + document.getElementById('modal').getAnimations().length,
    };
  });
  const FIRST_FRAME = { layer: '0', box: '0', boxTransform: 'matrix(0.98, 0, 0, 0.98, 0, 10)' };

  test('each showing of the modal layer replays its fade and rise, and closing is instant', async () => {
    // Reading the closed layer's style stands in for the frame that passes between two user actions.
    assert.deepEqual(await hidden(), { display: 'none', animations: 0 });
    const firstShowing = await entrance('connect');
    assert.deepEqual(firstShowing.names, ['fade', 'modalIn']);
    assert.ok(firstShowing.fresh, JSON.stringify(firstShowing.states));
    assert.deepEqual(firstShowing.first, FIRST_FRAME);

    await page.evaluate(() => closeModal());
    assert.deepEqual(await hidden(), { display: 'none', animations: 0 });

    const secondShowing = await entrance('disconnect');
    assert.ok(secondShowing.fresh, `the second showing starts anew: ${JSON.stringify(secondShowing.states)}`);
    assert.deepEqual(secondShowing.first, FIRST_FRAME);

    await page.evaluate(() => closeModal());
    assert.deepEqual(await hidden(), { display: 'none', animations: 0 });
  });

  test('the busy overlay and the pairing banner appear without animation', async () => {
    await page.evaluate((state) => {
      renderState(state);
      setBusy(true);
    }, snapshot({ paired: false }));
    try {
      const counts = await page.evaluate(() => ['busy', 'pairBanner'].map((id) => {
        const node = document.getElementById(id);
        return [node.classList.contains('visible'), node.getAnimations().length];
      }));
      assert.deepEqual(counts, [[true, 0], [true, 0]]);
    } finally {
      await page.evaluate((state) => {
        setBusy(false);
        renderState(state);
      }, DEMO);
    }
  });
});

describe('pointer glow', () => {
  let glow;
  before(async () => { glow = await open(); });
  after(() => glow.close());

  const centres = () => glow.page.evaluate(() => {
    const at = (image) => /radial-gradient\(circle at ([^,]+),/.exec(image)[1];
    return {
      backdrop: at(getComputedStyle(document.body).backgroundImage),
      hero: at(getComputedStyle(document.querySelector('.hero'), '::before').backgroundImage),
    };
  });

  // The highlight's centre as drawn: the weighted centre of what it adds to the hero's pixels.
  async function drawnHighlight() {
    const { page: glowPage } = glow;
    await glowPage.evaluate(() => document.getAnimations().forEach((animation) => animation.pause()));
    const clip = await glowPage.locator('.hero').boundingBox();
    const lit = await glowPage.screenshot({ clip });
    const show = await addTestStyle(glowPage, '.hero::before { visibility: hidden !important; }');
    const unlit = await glowPage.screenshot({ clip });
    await show();
    await glowPage.evaluate(() => document.getAnimations().forEach((animation) => animation.play()));
    return glowPage.evaluate(async (shots) => {
      const decode = async (base64) => {
        const bytes = Uint8Array.from(atob(base64), (character) => character.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext('2d');
        context.drawImage(bitmap, 0, 0);
        return { width: bitmap.width, data: context.getImageData(0, 0, bitmap.width, bitmap.height).data };
      };
      const [on, off] = await Promise.all(shots.map(decode));
      let weight = 0;
      let sumX = 0;
      let sumY = 0;
      for (let index = 0; index < on.data.length; index += 4) {
        const added = on.data[index] + on.data[index + 1] + on.data[index + 2]
          - off.data[index] - off.data[index + 1] - off.data[index + 2];
        if (added <= 0) continue;
        const pixel = index / 4;
        weight += added;
        sumX += added * ((pixel % on.width) + 0.5);
        sumY += added * (Math.floor(pixel / on.width) + 0.5);
      }
      return { x: sumX / weight, y: sumY / weight, weight };
    }, [lit.toString('base64'), unlit.toString('base64')]);
  }

  test('before the pointer moves both glows stand at 62% and 8% of their own boxes', async () => {
    assert.deepEqual(await centres(), { backdrop: '62% 8%', hero: '62% 8%' });
  });

  test('after a move the backdrop glow is at the pointer and the hero highlight offset by the hero', async () => {
    const pointer = { x: 560, y: 94 };
    await glow.page.mouse.move(pointer.x, pointer.y);
    assert.deepEqual(await centres(), { backdrop: '560px 94px', hero: '560px 94px' });

    // The body's background is laid out over the viewport, so its px are viewport px.
    const root = await glow.page.evaluate(() => [document.documentElement, document.body]
      .map((node) => { const box = node.getBoundingClientRect(); return [box.x, box.y, box.width, box.height]; }));
    assert.deepEqual(root, [[0, 0, 1240, 820], [0, 0, 1240, 820]]);

    const border = await glow.page.locator('.hero').evaluate((hero) => [hero.clientLeft, hero.clientTop]);
    const drawn = await drawnHighlight();
    assert.ok(drawn.weight > 0, 'the highlight shows inside the hero');
    assert.ok(Math.abs(drawn.x - (border[0] + pointer.x)) <= 3 && Math.abs(drawn.y - (border[1] + pointer.y)) <= 3,
      `highlight drawn at ${drawn.x.toFixed(1)},${drawn.y.toFixed(1)} of the hero`);
  });
});

describe('decorations let clicks through', () => {
  // A point inside both the target's box and the decoration's circle, if they overlap.
  const OVERLAP = `(hostSelector, pseudo, targetSelector, fixed, side) => {
    const host = document.querySelector(hostSelector);
    const target = document.querySelector(targetSelector);
    const style = getComputedStyle(host, pseudo);
    const outer = host.getBoundingClientRect();
    const area = fixed
      ? { left: 0, top: 0, right: innerWidth }
      : { left: outer.left + host.clientLeft, top: outer.top + host.clientTop, right: outer.left + host.clientLeft + host.clientWidth };
    const radius = parseFloat(style.width) / 2;
    const x = side === 'left'
      ? area.left + parseFloat(style.left) + radius
      : area.right - parseFloat(style.right) - radius;
    const y = area.top + parseFloat(style.top) + radius;
    const box = target.getBoundingClientRect();
    // Hit testing follows rounded corners, so the point must clear the target's own radius too.
    const round = parseFloat(getComputedStyle(target).borderTopLeftRadius) || 0;
    const insideTarget = (px, py) => {
      const cx = Math.min(Math.max(px, box.left + round), box.right - round);
      const cy = Math.min(Math.max(py, box.top + round), box.bottom - round);
      return Math.hypot(px - cx, py - cy) <= Math.max(round - 2, 0);
    };
    for (let py = Math.ceil(box.top) + 2; py <= box.bottom - 2; py += 1) {
      for (let px = Math.ceil(box.left) + 2; px <= box.right - 2; px += 1) {
        if (insideTarget(px, py) && Math.hypot(px - x, py - y) <= radius - 2) return { x: px, y: py };
      }
    }
    return null;
  }`;

  async function pointUnder(hostSelector, pseudo, targetSelector, { fixed = false, side = 'right' } = {}) {
    const point = await page.evaluate(([source, args]) => (0, eval)(source)(...args),
      [OVERLAP, [hostSelector, pseudo, targetSelector, fixed, side]]);
    assert.ok(point, `${targetSelector} lies under ${hostSelector}${pseudo}`);
    return point;
  }

  const hitAt = (point, targetSelector) => page.evaluate(([p, selector]) => {
    const hit = document.elementFromPoint(p.x, p.y);
    return hit === document.querySelector(selector) || document.querySelector(selector).contains(hit);
  }, [point, targetSelector]);

  async function realClickReaches(point, targetSelector) {
    await page.evaluate(() => {
      window.__clicked = null;
      document.addEventListener('click', (event) => { window.__clicked = event.target; }, { once: true, capture: true });
    });
    await page.mouse.click(point.x, point.y);
    await page.mouse.move(REST.x, REST.y);
    return page.evaluate((selector) => window.__clicked === document.querySelector(selector), targetSelector);
  }

  before(() => page.mouse.move(REST.x, REST.y));

  test('the dialog glow lets clicks through to the dialog title and a control beneath it', async () => {
    // The box is measured at rest, not while it still rises in.
    await page.evaluate(() => {
      openConnect('FunPay');
      for (const animation of document.getAnimations()) {
        if (animation.effect.getTiming().iterations !== Infinity) animation.finish();
      }
    });
    const title = await pointUnder('#modal', '::before', '#modal h3');
    assert.ok(await hitAt(title, '#modal h3'));
    await page.evaluate(() => {
      // A plain control in the box's top right corner, where the glow lies over the content.
      const control = document.createElement('button');
      control.id = 'cornerControl';
      control.type = 'button';
      control.style.cssText = 'display:block;margin-left:auto;width:60px;height:20px';
      document.getElementById('modal').prepend(control);
    });
    try {
      const control = await pointUnder('#modal', '::before', '#cornerControl');
      assert.ok(await hitAt(control, '#cornerControl'));
      assert.ok(await realClickReaches(control, '#cornerControl'));
    } finally {
      await page.evaluate(() => closeModal());
    }
  });

  test('the main area ring lets clicks through to the dashboard button', async () => {
    const point = await pointUnder('.main', '::before', '.top-actions .primary', { fixed: true });
    assert.ok(await realClickReaches(point, '.top-actions .primary'));
  });

  for (const [name, host, target] of [
    ['a metric card', '.metric:nth-child(2)', '.metric:nth-child(2) .metric-icon'],
    ['the activity panel', '.activity-panel', '.live-tag'],
  ]) {
    test(`the glass corner ring lets clicks through to the content of ${name}`, async () => {
      const point = await pointUnder(host, '::after', target);
      assert.ok(await hitAt(point, target));
      assert.ok(await realClickReaches(point, target));
    });
  }

  test('the market card glow lies beneath the logo box', async () => {
    const point = await pointUnder(card('FunPay'), '::before', `${card('FunPay')} .market-logo`, { side: 'left' });
    assert.ok(await hitAt(point, `${card('FunPay')} .market-logo`));
  });
});
