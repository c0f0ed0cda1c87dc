// The dashboard's still look: surfaces, backdrop, decorations, marks, built content and state
// classes, read as computed styles. Expected values are written as authored and put through the
// engine on a probe element, so both sides compare in the engine's own computed form.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LOOK_PROBE, launchBrowser, openDashboard, snapshot } from './harness.mjs';

const EDGES = ['Top', 'Right', 'Bottom', 'Left'];
const allEdges = (line) => Object.fromEntries(EDGES.map((edge) => [`border${edge}`, line]));
const oneEdge = (side, line) => Object.fromEntries(EDGES.map((edge) => (
  edge === side ? [`border${edge}`, line] : [`border${edge}Style`, 'none'])));
const NO_BORDER = Object.fromEntries(EDGES.map((edge) => [`border${edge}Style`, 'none']));
const fill = (value) => (/gradient\(/.test(value)
  ? { backgroundImage: value, backgroundColor: 'transparent' }
  : { backgroundColor: value, backgroundImage: 'none' });
const surface = (background, border, radius, shadow, backdrop) => ({
  ...fill(background), ...border, borderRadius: radius, boxShadow: shadow, backdropFilter: backdrop,
});
const circle = (size) => ({ width: `${size}px`, height: `${size}px`, borderRadius: '50%' });

const LINE = '1px solid rgba(218,255,204,.105)';
const LINE_SOFT = '1px solid rgba(255,255,255,.055)';
const GREEN = '#8df542';
const RED = '#ff7272';
const MONO = '"Cascadia Mono", monospace';

const BUTTON = surface(
  'linear-gradient(145deg, rgba(255,255,255,.055), rgba(255,255,255,.018))', allEdges(LINE), '10px',
  'inset 0 1px rgba(255,255,255,.045), 0 8px 22px rgba(0,0,0,.1)', 'blur(18px) saturate(140%)');
const GLASS = surface(
  'linear-gradient(145deg, rgba(19,26,21,.65), rgba(10,14,11,.58))', allEdges(LINE), '15px',
  'inset 0 1px rgba(255,255,255,.055), 0 18px 55px rgba(0,0,0,.13)', 'blur(26px) saturate(150%)');
const MARKETS = { FunPay: '#4b8bd8', Playerok: '#2458f4', G2G: '#ef2028' };
const card = (market) => `.market-card[data-market="${market}"]`;

const DEMO = snapshot({
  paired: true,
  serviceRunning: true,
  accounts: [
    { marketplace: 'FunPay', username: 'nordic_keys', lastSyncAt: '2024-05-01T11:59:45+03:00' },
    { marketplace: 'Playerok', username: 'nordic.keys', lastError: 'Cookie устарел' },
  ],
  logs: [
    '2024-05-01 11:59:05 INFO  FunPay: 1 new order synchronized',
    '2024-05-01 11:59:06 ERROR Playerok: refresh failed',
    '2024-05-01 11:59:07 DEBUG heartbeat',
  ],
});

let browser;
let dashboard;
let page;

before(async () => {
  browser = await launchBrowser();
  // No bridge: the test renders states itself, and the paused clock keeps toasts standing.
  dashboard = await openDashboard(browser, { bridge: false, motion: true, initScripts: [LOOK_PROBE] });
  page = dashboard.page;
  await page.evaluate((state) => renderState(state), DEMO);
  // Frozen at their start, looping decorations show the values they animate from.
  await page.evaluate(() => document.getAnimations().forEach((animation) => {
    animation.pause();
    animation.currentTime = 0;
  }));
});
after(() => browser.close());

async function expectLook(selector, pseudo, expected) {
  const { got, want } = await page.evaluate(([s, p, e]) => window.__look(s, p, e), [selector, pseudo, expected]);
  assert.deepEqual(got, want);
}

function lookTable(rows) {
  for (const [name, selector, pseudo, expected] of rows) {
    test(name, () => expectLook(selector, pseudo, expected));
  }
}

describe('surfaces', () => {
  lookTable([
    ['title bar', '.titlebar', null, surface('linear-gradient(180deg, rgba(17,23,19,.82), rgba(8,11,9,.7))',
      oneEdge('Bottom', '1px solid rgba(255,255,255,.055)'), '0px', 'none', 'blur(30px) saturate(150%)')],
    ['sidebar', '.sidebar', null, surface('linear-gradient(155deg, rgba(19,27,21,.66), rgba(7,10,8,.48))',
      oneEdge('Right', LINE), '0px', 'inset -1px 0 rgba(255,255,255,.02), 20px 0 70px rgba(0,0,0,.18)',
      'blur(34px) saturate(150%)')],
    ['logo', '.logo', null, surface(
      'radial-gradient(circle at 27% 18%, rgba(255,255,255,.22), transparent 28%), '
        + 'linear-gradient(145deg, rgba(141,245,66,.2), rgba(10,28,15,.72))',
      allEdges('1px solid rgba(196,255,161,.42)'), '13px',
      'inset 0 1px rgba(255,255,255,.15), inset 0 -8px 18px rgba(22,70,19,.28), 0 0 28px rgba(141,245,66,.13)', 'none')],
    ['navigation button', 'nav button:not(.active)', null,
      surface('transparent', allEdges('1px solid transparent'), '11px', 'none', 'none')],
    ['navigation count', '#navCount', null, surface('rgba(255,255,255,.045)', NO_BORDER, '7px', 'none', 'none')],
    ['security card', '.security-card', null, surface('linear-gradient(145deg, rgba(141,245,66,.075), rgba(13,22,15,.25))',
      allEdges('1px solid rgba(141,245,66,.16)'), '14px', 'inset 0 1px rgba(255,255,255,.045)', 'none')],
    ['service pill', '#servicePill', null,
      surface('rgba(141,245,66,.045)', allEdges('1px solid rgba(141,245,66,.17)'), '10px', 'none', 'blur(18px)')],
    ['button', '#serviceButton', null, BUTTON],
    ['danger button', `${card('FunPay')} .disconnect`, null, BUTTON],
    ['primary button', '.top-actions .primary', null, surface('linear-gradient(145deg, #a5ff63, #7cde38)',
      allEdges(`1px solid ${GREEN}`), '10px', 'inset 0 1px rgba(255,255,255,.35), 0 10px 28px rgba(141,245,66,.13)',
      'blur(18px) saturate(140%)')],
    ['hero', '.hero', null, surface(
      'linear-gradient(120deg, rgba(28,42,32,.68), rgba(10,15,12,.64)), '
        + 'radial-gradient(circle at 88% 50%, rgba(141,245,66,.12), transparent 35%)',
      allEdges('1px solid rgba(218,255,204,.12)'), '19px',
      'inset 0 1px rgba(255,255,255,.09), inset 0 -1px rgba(255,255,255,.018), 0 28px 80px rgba(0,0,0,.2)',
      'blur(32px) saturate(155%)')],
    ['hero core', '.hero-core', null, surface('rgba(141,245,66,.1)', allEdges('1px solid rgba(186,255,141,.4)'), '14px',
      'inset 0 1px rgba(255,255,255,.15), 0 0 34px rgba(141,245,66,.18)', 'none')],
    ['pairing banner', '#pairBanner', null, surface('linear-gradient(145deg, rgba(243,184,75,.075), rgba(16,17,12,.5))',
      allEdges('1px solid rgba(243,184,75,.22)'), '14px', 'inset 0 1px rgba(255,255,255,.045)', 'blur(22px)')],
    ['pairing icon', '.pair-icon', null,
      surface('rgba(243,184,75,.075)', allEdges('1px solid rgba(243,184,75,.24)'), '11px', 'none', 'none')],
    ['glass metric card', '.metric:not(.accent)', null, GLASS],
    ['glass market card', '.market-card', null, GLASS],
    ['glass activity panel', '.activity-panel', null, GLASS],
    ['accent metric card', '.metric.accent', null, {
      ...GLASS,
      backgroundImage: 'linear-gradient(135deg, rgba(141,245,66,.085) 0%, rgba(11,16,12,.63) 58%)',
      ...allEdges('1px solid rgba(141,245,66,.19)'),
    }],
    ...Object.entries(MARKETS).map(([market, accent]) => [`${market} logo box`, `${card(market)} .market-logo`, null,
      surface('rgba(255,255,255,.035)', allEdges(`1px solid color-mix(in srgb, ${accent} 42%, transparent)`), '12px',
        'inset 0 1px rgba(255,255,255,.08), 0 8px 22px rgba(0,0,0,.12)', 'none')]),
    ['market menu', '.market-menu', null, surface('transparent', allEdges('1px solid transparent'), '8px', 'none', 'none')],
    ['identity box', '.identity', null, surface('rgba(5,9,6,.35)', allEdges(LINE_SOFT), '10px', 'none', 'none')],
    ['activity toolbar', '.activity-toolbar', null, surface('transparent', oneEdge('Bottom', LINE_SOFT), '0px', 'none', 'none')],
    ['modal layer', '#modalLayer', null, surface('rgba(2,4,3,.58)', NO_BORDER, '0px', 'none', 'blur(16px) saturate(115%)')],
    ['dialog box', '#modal', null, surface('linear-gradient(145deg, rgba(26,36,29,.92), rgba(8,12,9,.88))',
      allEdges('1px solid rgba(218,255,204,.15)'), '20px', 'inset 0 1px rgba(255,255,255,.1), 0 35px 110px rgba(0,0,0,.5)',
      'blur(40px) saturate(160%)')],
    ['busy overlay', '#busy', null, surface('rgba(3,6,4,.35)', NO_BORDER, '0px', 'none', 'blur(5px)')],
    ['busy card', '.busy-card', null, surface('rgba(14,21,16,.88)', allEdges(LINE), '14px', '0 24px 80px rgba(0,0,0,.38)', 'none')],
    ['window button until hovered', '.window-controls button', null, surface('transparent', NO_BORDER, '0px', 'none', 'none')],
    ['marketplace image', '.market-logo img', null, { filter: 'saturate(82%) brightness(90%)' }],
    ['accent metric value', '#metricService', null, { textShadow: '0 0 25px rgba(141,245,66,.12)' }],
  ]);
});

describe('backdrop', () => {
  lookTable([
    ['body background follows the glow tokens', 'body', null, {
      backgroundImage: 'radial-gradient(circle at 62% 8%, rgba(141,245,66,.095), transparent 28%), '
        + 'radial-gradient(circle at 94% 84%, rgba(86,189,250,.055), transparent 28%), '
        + 'linear-gradient(145deg, #080b09 0%, #050706 58%, #071009 100%)',
    }],
    ['ambient layer', 'body', '::before', {
      content: '""', position: 'fixed', top: '-30%', right: '-30%', bottom: '-30%', left: '-30%', opacity: '.32',
      backgroundImage: 'radial-gradient(ellipse at 30% 20%, rgba(151,255,89,.12), transparent 32%), '
        + 'radial-gradient(ellipse at 75% 70%, rgba(59,147,112,.1), transparent 28%)',
      filter: 'blur(70px)', pointerEvents: 'none',
    }],
    ['aurora layer', '.aurora', null, {
      position: 'fixed', top: '-270px', left: '45vw', ...circle(420), backgroundColor: GREEN, opacity: '.12',
      filter: 'blur(110px)', pointerEvents: 'none',
    }],
  ]);
});

describe('decorations', () => {
  before(() => page.evaluate(() => openConnect('FunPay')));
  after(() => page.evaluate(() => closeModal()));

  const CORNER_RING = {
    content: '""', position: 'absolute', top: '-88px', right: '-88px', ...circle(130),
    ...allEdges('1px solid rgba(255,255,255,.06)'), backgroundColor: 'transparent', backgroundImage: 'none', pointerEvents: 'none',
  };
  const CLIPPING_HOST = { position: 'relative', overflow: 'hidden' };
  lookTable([
    ['glass corner ring of a metric card', '.metric', '::after', CORNER_RING],
    ['glass corner ring of a market card', '.market-card', '::after', CORNER_RING],
    ['glass corner ring of the activity panel', '.activity-panel', '::after', CORNER_RING],
    ['glass panels clip their decorations', '.glass', null, CLIPPING_HOST],
    ['market card glow', card('G2G'), '::before', {
      content: '""', position: 'absolute', top: '-78px', left: '-67px', ...circle(120),
      backgroundColor: MARKETS.G2G, opacity: '.09', filter: 'blur(12px)',
    }],
    ['security card ring', '.security-card', '::after', {
      content: '""', position: 'absolute', right: '-54px', bottom: '-54px', ...circle(90),
      ...allEdges('1px solid rgba(141,245,66,.13)'), backgroundColor: 'transparent', backgroundImage: 'none',
    }],
    ['security card clips its ring', '.security-card', null, CLIPPING_HOST],
    ['dialog glow', '#modal', '::before', {
      content: '""', position: 'absolute', top: '-170px', right: '-100px', ...circle(230),
      backgroundColor: 'rgba(141,245,66,.11)', filter: 'blur(30px)', pointerEvents: 'none',
    }],
    ['dialog box clips its glow', '#modal', null, CLIPPING_HOST],
    ['main area ring', '.main', '::before', {
      content: '""', position: 'fixed', top: '-210px', right: '-80px', ...circle(380), zIndex: 'auto',
      ...allEdges('1px solid rgba(141,245,66,.07)'), backgroundColor: 'transparent', backgroundImage: 'none',
      boxShadow: '0 0 100px rgba(141,245,66,.03), inset 0 0 80px rgba(141,245,66,.02)', pointerEvents: 'none',
    }],
    ['hero highlight', '.hero', '::before', {
      content: '""', position: 'absolute', top: '0px', right: '0px', bottom: '0px', left: '0px', zIndex: '-1',
      backgroundImage: 'radial-gradient(circle at 62% 8%, rgba(255,255,255,.105), transparent 19%)', opacity: '.8',
      pointerEvents: 'none',
    }],
    ['hero isolates its stacking and clips the highlight', '.hero', null, { ...CLIPPING_HOST, isolation: 'isolate' }],
  ]);
});

describe('logo', () => {
  // Offsets are from the logo's 40 px padding box, which centres each layer.
  lookTable([
    ['logo isolates its layers', '.logo', null, { isolation: 'isolate', position: 'relative', overflow: 'hidden' }],
    ['sweep', '.logo', '::before', {
      content: '""', position: 'absolute', zIndex: '-1', top: '-12px', left: '-12px', width: '64px', height: '64px',
      backgroundImage: 'conic-gradient(from 0deg, transparent 0 25%, rgba(180,255,124,.72) 34%, transparent 43% 72%, '
        + 'rgba(86,189,250,.45) 80%, transparent 88%)',
    }],
    ['plate', '.logo', '::after', {
      content: '""', position: 'absolute', zIndex: '-1', top: '2px', right: '2px', bottom: '2px', left: '2px',
      ...allEdges('1px solid rgba(255,255,255,.07)'), borderRadius: '10px', backgroundColor: 'rgba(5,12,7,.83)',
      boxShadow: 'inset 0 0 14px rgba(141,245,66,.1)',
    }],
    ['orbit', '.logo-orbit', null, {
      position: 'absolute', zIndex: '1', top: '6.5px', left: '6.5px', width: '27px', height: '27px',
      ...allEdges('1px solid rgba(141,245,66,.34)'), borderRight: '1px solid rgba(86,189,250,.45)', borderRadius: '9px',
      backgroundColor: 'transparent',
    }],
    ['glyph', '.logo-glyph', null, {
      position: 'absolute', zIndex: '2', top: '8.5px', left: '10px', width: '20px', height: '23px',
      filter: 'drop-shadow(0 0 7px rgba(166,255,102,.48))',
    }],
    ['upper glyph stroke', '.logo-glyph', '::before', {
      content: '""', position: 'absolute', top: '1px', left: '0px', width: '15px', height: '8px',
      ...allEdges('2px solid #caff9f'), borderRight: '2px solid transparent', borderRadius: '9px 3px 3px 9px',
      transform: 'rotate(7deg)',
    }],
    ['lower glyph stroke', '.logo-glyph', '::after', {
      content: '""', position: 'absolute', bottom: '1px', right: '0px', width: '15px', height: '8px',
      ...allEdges('2px solid #caff9f'), borderLeft: '2px solid transparent', borderRadius: '3px 9px 9px 3px',
      transform: 'rotate(7deg)',
    }],
    ['spark', '.logo-spark', null, {
      position: 'absolute', zIndex: '3', top: '18px', left: '18px', ...circle(4), backgroundColor: '#fff',
      boxShadow: `0 0 8px ${GREEN}, 0 0 14px ${GREEN}`,
    }],
  ]);
});

describe('hero art', () => {
  const RING = (color, side, sideColor) => ({
    position: 'absolute', ...allEdges(`1px solid ${color}`), [`border${side}`]: `1px solid ${sideColor}`,
  });
  const NODE = (color) => ({ position: 'absolute', ...circle(7), backgroundColor: color, boxShadow: `0 0 12px ${color}` });
  lookTable([
    ['ring one', '.hero-ring.one', null, {
      ...RING('rgba(141,245,66,.18)', 'Right', 'rgba(141,245,66,.65)'), top: '2px', right: '5px', ...circle(105),
    }],
    ['ring two', '.hero-ring.two', null, {
      ...RING('rgba(141,245,66,.18)', 'Left', 'rgba(86,189,250,.4)'), top: '18px', right: '21px', ...circle(72),
    }],
    ['core', '.hero-core', null, {
      position: 'absolute', top: '33px', right: '36px', width: '42px', height: '42px', display: 'grid',
      alignItems: 'center', justifyItems: 'center', fontSize: '17px', color: '#b0ff78',
    }],
    ['node 1', '.hero-node.n1', null, { ...NODE(GREEN), top: '10px', right: '48px' }],
    ['node 2', '.hero-node.n2', null, { ...NODE('#56bdfa'), right: '3px', bottom: '27px' }],
    ['node 3', '.hero-node.n3', null, { ...NODE(GREEN), left: '29px', bottom: '14px' }],
  ]);

  test('the rings and the core share one centre, 101 px in and 54 px down', async () => {
    const centres = await page.evaluate(() => {
      const art = document.querySelector('.hero-art').getBoundingClientRect();
      return ['.hero-ring.one', '.hero-ring.two', '.hero-core'].map((selector) => {
        const box = document.querySelector(selector).getBoundingClientRect();
        return [Math.round(box.x + box.width / 2 - art.x), Math.round(box.y + box.height / 2 - art.y)];
      });
    });
    for (const [x, y] of centres) {
      assert.ok(Math.abs(x - 101) <= 1 && Math.abs(y - 54) <= 1, `centre ${x},${y}`);
    }
  });
});

describe('indicator dots and small marks', () => {
  const DOT = (size, color, glow) => ({ ...circle(size), backgroundColor: color, boxShadow: glow });
  lookTable([
    ['title brand', '.title-brand i', null, DOT(7, GREEN, '0 0 12px rgba(141,245,66,.7)')],
    ['security card title', '.security-card strong i', null, DOT(7, GREEN, '0 0 9px rgba(141,245,66,.65)')],
    ['service pill', '#servicePill i', null, DOT(6, GREEN, '0 0 9px rgba(141,245,66,.65)')],
    ['state dot without a state', `${card('G2G')} .state-dot`, null, DOT(6, '#465048', 'none')],
    ['live tag', '.live-tag i', null, DOT(5, GREEN, `0 0 8px ${GREEN}`)],
    ['hero kicker line', '.hero-kicker i', null, {
      width: '23px', height: '1px', borderRadius: '0px', backgroundColor: GREEN, boxShadow: `0 0 8px ${GREEN}`,
    }],
    ['spinner', '.spinner', null, {
      ...circle(18), ...allEdges('2px solid rgba(141,245,66,.18)'), borderTop: `2px solid ${GREEN}`,
      backgroundColor: 'transparent',
    }],
  ]);
});

describe('window-control glyphs', () => {
  const INK = '#718078';
  const BAR = (turn) => ({
    content: '""', position: 'absolute', top: '5px', left: '0px', width: '13px', height: '1px', backgroundColor: INK,
    transform: `rotate(${turn})`, transformOrigin: '6.5px 0.5px',
  });
  lookTable([
    ['minimise: a filled bar', '.window-controls button:not(.max):not(.close) span', null, {
      width: '11px', height: '1px', backgroundColor: INK, ...NO_BORDER,
    }],
    ['maximise: an outlined box', '.window-controls .max span', null, {
      width: '11px', height: '9px', backgroundColor: 'transparent', ...allEdges(`1px solid ${INK}`),
    }],
    ['close: a box holding the X', '.window-controls .close span', null, { position: 'relative', width: '12px', height: '12px' }],
    ['close: first bar', '.window-controls .close span', '::before', BAR('45deg')],
    ['close: second bar', '.window-controls .close span', '::after', BAR('-45deg')],
  ]);
});

describe('dialog contents', () => {
  before(() => page.evaluate(() => openConnect('FunPay')));

  const FIELD = {
    display: 'block', fontFamily: MONO, fontSize: '10px', color: '#fff', ...allEdges(LINE), borderRadius: '11px',
    backgroundColor: 'rgba(3,7,4,.5)', boxShadow: 'inset 0 1px 8px rgba(0,0,0,.18)', userSelect: 'text',
  };
  lookTable([
    ['kicker', '.modal-kicker', null, {
      display: 'block', fontFamily: MONO, fontSize: '8px', fontWeight: '600', letterSpacing: '.12em', color: GREEN,
    }],
    ['title', '#modal h3', null, {
      margin: '8px 0px', fontSize: '20px', fontWeight: '700', letterSpacing: '-.04em', color: '#f4f7f5',
    }],
    ['paragraph', '#modal > p', null, { margin: '0px', fontSize: '10px', lineHeight: '1.6', color: '#819087' }],
    ['field', '.field', null, { marginTop: '19px' }],
    ['field label', '.field label', null, {
      display: 'block', marginBottom: '7px', fontFamily: MONO, fontSize: '8px', letterSpacing: '.08em', color: '#77837b',
    }],
    ['key input', '#secretInput', null, { ...FIELD, height: '43px', padding: '0px 12px' }],
    ['field note', '.field-note', null, {
      marginTop: '7px', display: 'flex', alignItems: 'center', justifyContent: 'space-between', fontSize: '8px',
      color: '#59655d',
    }],
    ['security note', '.security-note', null, {
      marginTop: '15px', padding: '11px 12px', display: 'flex', columnGap: '9px', fontSize: '8px', lineHeight: '1.5',
      color: '#718078', ...allEdges('1px solid rgba(141,245,66,.12)'), borderRadius: '10px',
      backgroundColor: 'rgba(141,245,66,.035)',
    }],
    ['security note glyph', '.security-note b', null, { fontWeight: '700', color: GREEN }],
    ['action row', '.modal-actions', null, {
      marginTop: '22px', display: 'flex', justifyContent: 'flex-end', columnGap: '8px',
    }],
  ]);

  test('the key input spans the field', async () => {
    const widths = await page.evaluate(() => [
      document.querySelector('#secretInput').offsetWidth, document.querySelector('.field').clientWidth]);
    assert.equal(widths[0], widths[1]);
  });

  const FOCUSED = {
    outlineStyle: 'none', ...allEdges('1px solid rgba(141,245,66,.42)'), boxShadow: '0 0 0 3px rgba(141,245,66,.055)',
  };
  const focusWays = [
    ['a click', () => page.locator('#secretInput').click()],
    ['the keyboard', async () => {
      await page.locator('.modal-actions .button').first().focus();
      await page.keyboard.press('Shift+Tab');
    }],
  ];
  for (const [way, focus] of focusWays) {
    test(`the focused key input draws its own ring, focused by ${way}`, async () => {
      await page.evaluate(() => document.activeElement.blur());
      await focus();
      assert.equal(await page.evaluate(() => document.activeElement.id), 'secretInput');
      await expectLook('#secretInput', null, FOCUSED);
    });
  }

  describe('cookie text area', () => {
    before(() => page.evaluate(() => openConnect('Playerok')));
    after(() => page.evaluate(() => closeModal()));
    lookTable([
      ['text area', '#secretInput', null, {
        ...FIELD, height: '85px', padding: '11px 12px', fontSize: '10px', lineHeight: '1.5', resize: 'none',
      }],
    ]);
    test('the focused text area draws the same ring', async () => {
      await page.locator('#secretInput').click();
      await expectLook('#secretInput', null, FOCUSED);
    });
  });
});

describe('toasts and log lines', () => {
  before(() => page.evaluate(() => {
    toast('Данные обновлены.', 'success');
    toast('Другая операция уже выполняется.', 'error');
    const plain = document.createElement('div');
    plain.className = 'toast';
    plain.id = 'plainToast';
    plain.textContent = 'plain';
    document.getElementById('toasts').append(plain);
  }));

  const TOAST = {
    width: 'min(370px, 75vw)', padding: '13px 15px', display: 'flex', alignItems: 'center', columnGap: '10px',
    fontSize: '9px', color: '#c2cbc5', ...allEdges('1px solid rgba(141,245,66,.18)'), borderRadius: '13px',
    backgroundColor: 'rgba(17,25,19,.88)', boxShadow: 'inset 0 1px rgba(255,255,255,.08), 0 18px 60px rgba(0,0,0,.35)',
    backdropFilter: 'blur(28px) saturate(150%)',
  };
  const TOAST_DOT = (color) => ({
    content: '""', flexShrink: '0', ...circle(7), backgroundColor: color, boxShadow: `0 0 10px ${color}`,
  });
  lookTable([
    ['plain toast', '#plainToast', null, TOAST],
    ['plain toast dot', '#plainToast', '::before', TOAST_DOT(GREEN)],
    ['success toast keeps the plain look', '.toast.success', null, TOAST],
    ['success toast dot', '.toast.success', '::before', TOAST_DOT(GREEN)],
    ['error toast', '.toast.error', null, { ...TOAST, ...allEdges('1px solid rgba(255,114,114,.24)') }],
    ['error toast dot', '.toast.error', '::before', TOAST_DOT(RED)],
    ['success log line', '#log .success', null, { color: '#9adb70' }],
    ['error log line', '#log .error', null, { color: '#e88282' }],
    ['plain log line', '#log span:not([class])', null, { color: '#819087' }],
  ]);
});

describe('state classes', () => {
  lookTable([
    ['active navigation button', 'nav button.active', null, {
      color: '#b0ff78', ...allEdges('1px solid rgba(141,245,66,.1)'),
      backgroundImage: 'linear-gradient(90deg, rgba(141,245,66,.14), rgba(141,245,66,.035))',
      boxShadow: `inset 2px 0 ${GREEN}, inset 0 1px rgba(255,255,255,.035)`,
    }],
    ['online state dot', `${card('FunPay')} .state-dot`, null, {
      backgroundColor: GREEN, boxShadow: '0 0 9px rgba(141,245,66,.65)',
    }],
    ['error state dot, steady', `${card('Playerok')} .state-dot`, null, {
      backgroundColor: RED, boxShadow: '0 0 9px rgba(255,114,114,.55)', animationName: 'none',
    }],
    ['error identity text', `${card('Playerok')} .market-identity`, null, { color: RED }],
    ['connected card shows its disconnect button', `${card('FunPay')} .disconnect`, null, { display: 'inline-flex' }],
  ]);

  test('a connected card looks like an unconnected one', async () => {
    const looks = await page.evaluate(() => ['FunPay', 'G2G'].map((market) => {
      const style = getComputedStyle(document.querySelector(`.market-card[data-market="${market}"]`));
      return [style.backgroundImage, style.borderTopColor, style.boxShadow, style.transform, style.opacity];
    }));
    assert.deepEqual(looks[0], looks[1]);
  });

  describe('stopped service and unpaired computer', () => {
    before(() => page.evaluate((state) => renderState(state), snapshot({ paired: false, serviceRunning: false })));
    after(() => page.evaluate((state) => renderState(state), DEMO));
    lookTable([
      ['offline service pill', '#servicePill', null, {
        ...allEdges('1px solid rgba(255,114,114,.18)'), backgroundColor: 'rgba(255,114,114,.04)',
      }],
      ['offline service pill dot', '#servicePill i', null, {
        backgroundColor: RED, boxShadow: '0 0 9px rgba(255,114,114,.55)',
      }],
      ['visible pairing banner', '#pairBanner', null, { display: 'flex' }],
    ]);
  });

  describe('busy', () => {
    // Buttons ease every property, the fade to .45 included; the end state is what is checked.
    before(() => page.evaluate(() => {
      setBusy(true);
      for (const animation of document.getAnimations()) {
        if (animation instanceof CSSTransition) animation.finish();
      }
    }));
    after(() => page.evaluate(() => setBusy(false)));
    lookTable([
      ['visible busy overlay', '#busy', null, { display: 'grid' }],
      ['disabled button', '#serviceButton', null, { opacity: '.45', cursor: 'wait', transform: 'none' }],
    ]);
  });
});

describe('sizes', () => {
  // The fixed decorations keep their pixel sizes; only the ambient layer follows the viewport.
  const cases = [
    { width: 1240, height: 820, ambient: { top: '-246px', left: '-372px' }, auroraLeft: '558px' },
    { width: 1020, height: 690, ambient: { top: '-207px', left: '-306px' }, auroraLeft: '459px' },
  ];
  for (const { width, height, ambient, auroraLeft } of cases) {
    test(`at ${width} × ${height}`, async () => {
      const sized = await openDashboard(browser, { bridge: false, motion: true, viewport: { width, height } });
      try {
        const got = await sized.page.evaluate(() => {
          const pick = (style, names) => Object.fromEntries(names.map((name) => [name, style[name]]));
          return {
            aurora: pick(getComputedStyle(document.querySelector('.aurora')), ['width', 'height', 'left']),
            ring: pick(getComputedStyle(document.querySelector('.main'), '::before'), ['width', 'height']),
            ambient: pick(getComputedStyle(document.body, '::before'), ['top', 'left']),
          };
        });
        assert.deepEqual(got, {
          aurora: { width: '420px', height: '420px', left: auroraLeft },
          ring: { width: '380px', height: '380px' },
          ambient,
        });
      } finally {
        await sized.close();
      }
    });
  }
});

describe('self-contained', () => {
  test('the style sheet loads nothing from outside', async () => {
    const css = await page.evaluate(() => document.querySelector('style').textContent);
    assert.doesNotMatch(css, /url\(|@import|@font-face/);
    assert.deepEqual(dashboard.requests, []);
  });
});
