// The endless decorative motion within the engine's means: the page times its own frames while
// that motion runs, holds it where the frames stay far from smooth (the shipped look under
// software rendering) and keeps it where they keep up (the same page with its blurred layers
// switched off). A hold and a blur of the window combine without undoing each other, a trial
// after a calm while runs and ends, smooth frames rest untimed for a while, and no frame is asked
// for while the motion stands still.
//
// These run on the real clock, each page in a browser of its own: the pages of one browser share
// its compositor, so a blurred page beside would slow every other page's frames.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  BEHAVIOUR_ONLY, NO_BACKDROPS, TEST_LIMIT, addTestStyle, deactivateWindow, launchBrowser, openDashboard, setDocumentHidden,
} from './harness.mjs';
import {
  TIMER_EARLY_MS, asksForFrames, motion, openAlone, pageNow, pause, playStates, rootBecomes, rootChanges, rootClasses,
  styleChanges, styles,
} from './motion.mjs';

const HELD = 'motion-over-budget';
const BLURRED = 'motion-paused';

// Waits until the page stops asking for frames while the motion may run: it found them smooth
// and rests from timing them.
async function restsFromTiming(page) {
  const deadline = Date.now() + 15000;
  while (await asksForFrames(page)) {
    if (Date.now() > deadline) throw new Error('the page never rested from timing its frames');
  }
}

describe('the frame verdict', () => {
  const repeat = (interval, count) => Array(count).fill(interval);
  const FRAME = 1000 / 60;
  // [name, intervals, span, fewest frames, verdict], judged as the page judges its frames while
  // the motion runs (3 s, at least 10 frames) and during a trial (2 s, at least 4).
  const IN_USE = [3000, 10];
  const TRIAL = [2000, 4];
  const rows = [
    ['no frames yet', [], ...IN_USE, null],
    ['smooth at the display rate', repeat(FRAME, 200), ...IN_USE, 'smooth'],
    ['a few frames a second for 3 s', repeat(166, 19), ...IN_USE, 'slow'],
    ['a few frames a second, not yet for 3 s', repeat(166, 18), ...IN_USE, null],
    ['twenty frames a second, the edge of smooth', repeat(50, 61), ...IN_USE, 'smooth'],
    ['a little under twenty frames a second', repeat(51, 60), ...IN_USE, 'slow'],
    ['uneven, about thirty a second', Array.from({ length: 100 }, (_, index) => (index % 2 ? 50 : FRAME)), ...IN_USE, 'smooth'],
    ['a single long frame among smooth ones', [...repeat(FRAME, 150), 2500, ...repeat(FRAME, 30)], ...IN_USE, 'smooth'],
    ['a single long frame alone', [3500], ...IN_USE, null],
    ['the long first frames of a page, then smooth ones', [583, 17, 3350, 317, 133, 33, 34, 16, 17, 17], ...IN_USE, 'smooth'],
    ['one frame a second, too few to judge yet', repeat(1000, 9), ...IN_USE, null],
    ['one frame a second, enough of them', repeat(1000, 10), ...IN_USE, 'slow'],
    ['a machine that becomes fast, a moment after', [...repeat(166, 30), ...repeat(FRAME, 10)], ...IN_USE, 'slow'],
    ['a machine that becomes fast, half a second after', [...repeat(166, 30), ...repeat(FRAME, 30)], ...IN_USE, 'smooth'],
    ['a machine that becomes slow, for less than 3 s', [...repeat(FRAME, 300), ...repeat(166, 12)], ...IN_USE, 'smooth'],
    ['a machine that becomes slow, for 3 s', [...repeat(FRAME, 300), ...repeat(166, 19)], ...IN_USE, 'slow'],
    ['a trial on a machine still slow', repeat(400, 5), ...TRIAL, 'slow'],
    ['a trial at a few frames a second, not yet for 2 s', repeat(166, 12), ...TRIAL, null],
    ['a trial whose first frame is long, then smooth', [2100, 17, 17, 17], ...TRIAL, 'smooth'],
    ['a trial with a single long frame', [2100, 400], ...TRIAL, null],
    ['a trial on a machine that became fast', repeat(FRAME, 121), ...TRIAL, 'smooth'],
  ];

  test('judges each series of frame intervals in the page', TEST_LIMIT, async () => {
    const browser = await launchBrowser();
    try {
      const { page } = await openDashboard(browser, { ...BEHAVIOUR_ONLY, bridge: false });
      const got = await page.evaluate((series) => series
        .map(([, intervals, span, fewest]) => frameVerdict(intervals, span, fewest)), rows);
      assert.deepEqual(
        rows.map(([name], index) => [name, got[index]]),
        rows.map(([name, , , , expected]) => [name, expected]),
      );
    } finally {
      await browser.close();
    }
  });
});

describe('the motion within the engine\'s means', () => {
  test('with the shipped look the decorative motion is held within seconds of use, and nothing else changes', TEST_LIMIT, async () => {
    const { page, close } = await openAlone({ busy: true });
    try {
      // Read while the window is not in use, when the page judges nothing.
      const activate = await deactivateWindow(page);
      const before = await styles(page);
      await page.evaluate(() => {
        window.__written = [];
        window.__writes = new MutationObserver((records) => window.__written.push(...records));
        window.__writes.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      await activate();
      const activatedAt = await pageNow(page);
      const heldAt = await rootBecomes(page, HELD, { after: activatedAt });
      assert.ok(heldAt - activatedAt < 12000, `held ${Math.round(heldAt - activatedAt)} ms after the window became active`);

      assert.deepEqual(await playStates(page), { decorative: ['paused'], spinner: ['running'] });
      assert.deepEqual(styleChanges(before, await styles(page)), []);
      const writes = await page.evaluate(() => [...window.__written, ...window.__writes.takeRecords()]
        .map((record) => [record.target.tagName, record.type, record.attributeName]));
      assert.ok(writes.length > 0);
      assert.deepEqual([...new Set(writes.map(String))], ['HTML,attributes,class'], 'only the root\'s class');

      const held = (await motion(page)).endless.filter(([name]) => name !== 'spin');
      await pause(400);
      assert.deepEqual((await motion(page)).endless.filter(([name]) => name !== 'spin'), held, 'they stand still');
      assert.equal(await asksForFrames(page), false, 'no frames are asked for while held');
    } finally {
      await close();
    }
  });

  test('with the blurred layers switched off the motion keeps running, timed now and then', TEST_LIMIT, async () => {
    const REST_MS = 2500;
    const { page, close } = await openAlone({ backdrops: false, timings: { restMs: REST_MS } });
    try {
      await restsFromTiming(page);
      assert.deepEqual(await playStates(page), { decorative: ['running'], spinner: [] });
      await pause(REST_MS);
      assert.equal(await asksForFrames(page), true, 'timed again after the rest');
      await restsFromTiming(page);
      assert.deepEqual(await rootChanges(page), [], 'never held');
      assert.deepEqual(await playStates(page), { decorative: ['running'], spinner: [] });
    } finally {
      await close();
    }
  });
});

describe('a blur of the window and the budget combine', () => {
  const rows = [
    {
      name: 'a motion held for the budget stays held when the window is active again',
      backdrops: true, blurred: `${HELD} ${BLURRED}`, active: HELD, states: ['paused'], frames: false,
    },
    {
      name: 'a motion held for a blur runs again when the window is active and the budget allows',
      backdrops: false, blurred: BLURRED, active: '', states: ['running'], frames: true,
    },
  ];

  for (const { name, backdrops, blurred, active, states, frames } of rows) {
    test(name, TEST_LIMIT, async () => {
      const { page, close } = await openAlone({ backdrops });
      try {
        if (backdrops) await rootBecomes(page, HELD);
        else await restsFromTiming(page);

        const activate = await deactivateWindow(page);
        assert.equal(await rootClasses(page), blurred);
        assert.deepEqual((await playStates(page)).decorative, ['paused']);
        assert.equal(await asksForFrames(page), false, 'no frames are asked for while blurred');

        await activate();
        assert.equal(await rootClasses(page), active);
        assert.deepEqual((await playStates(page)).decorative, states);
        assert.equal(await asksForFrames(page), frames);
        assert.equal(await rootClasses(page), active);
      } finally {
        await close();
      }
    });
  }
});

describe('trials after a calm while', () => {
  const CALM_MS = 2000;
  const TRIAL_MS = 2000;

  test('on a machine that stays slow a trial runs the motion and holds it again, and the next comes after a longer calm', TEST_LIMIT, async () => {
    const { page, close } = await openAlone({ timings: { calmMs: CALM_MS, trialMs: TRIAL_MS } });
    try {
      const heldAt = await rootBecomes(page, HELD);
      const trialAt = await rootBecomes(page, '', { after: heldAt });
      assert.ok(trialAt - heldAt >= CALM_MS - TIMER_EARLY_MS, `the trial came ${Math.round(trialAt - heldAt)} ms after the hold`);
      assert.deepEqual((await playStates(page)).decorative, ['running'], 'the motion runs during the trial');

      const heldAgainAt = await rootBecomes(page, HELD, { after: trialAt });
      assert.ok(heldAgainAt - trialAt >= TRIAL_MS - TIMER_EARLY_MS, `the trial ended after ${Math.round(heldAgainAt - trialAt)} ms`);
      assert.deepEqual((await playStates(page)).decorative, ['paused']);
      assert.equal(await asksForFrames(page), false, 'no frames are asked for between trials');

      const nextTrialAt = await rootBecomes(page, '', { after: heldAgainAt, timeoutMs: 4 * CALM_MS });
      assert.ok(nextTrialAt - heldAgainAt >= 2 * CALM_MS - TIMER_EARLY_MS, `the next trial came ${Math.round(nextTrialAt - heldAgainAt)} ms after`);
    } finally {
      await close();
    }
  });

  test('on a machine that becomes fast the trial keeps the motion', TEST_LIMIT, async () => {
    const { page, close } = await openAlone({ timings: { calmMs: CALM_MS, trialMs: TRIAL_MS } });
    try {
      const heldAt = await rootBecomes(page, HELD);
      await addTestStyle(page, NO_BACKDROPS);
      const trialAt = await rootBecomes(page, '', { after: heldAt });
      // Found smooth, the frames rest untimed; a trial still under way would go on timing them.
      await restsFromTiming(page);
      await pause(1000);
      const changes = (await rootChanges(page)).filter((entry) => entry.at >= trialAt);
      assert.deepEqual(changes.map((entry) => entry.classes), [''], 'not held again');
      assert.deepEqual((await playStates(page)).decorative, ['running']);
    } finally {
      await close();
    }
  });

  test('a trial cut short by a blur of the window runs again when the window is active', TEST_LIMIT, async () => {
    const { page, close } = await openAlone({ timings: { calmMs: CALM_MS, trialMs: 60000 } });
    try {
      const heldAt = await rootBecomes(page, HELD);
      const trialAt = await rootBecomes(page, '', { after: heldAt });
      const activate = await deactivateWindow(page);
      assert.equal(await rootClasses(page), `${HELD} ${BLURRED}`);
      await activate();
      assert.equal(await rootClasses(page), '');
      assert.deepEqual((await playStates(page)).decorative, ['running']);
      assert.ok((await rootChanges(page)).filter((entry) => entry.at > trialAt).length >= 2);
    } finally {
      await close();
    }
  });
});

describe('no frames are asked for while the motion stands still', () => {
  const rows = [
    ['the window is not active', async (page) => deactivateWindow(page)],
    ['the document is hidden', async (page) => {
      await setDocumentHidden(page, true);
      return () => setDocumentHidden(page, false);
    }],
    ['the user asks for reduced motion', async (page) => {
      // The change reaches the page's listeners with its next rendering update.
      await page.evaluate(() => {
        window.__reduced = new Promise((resolve) => {
          matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', resolve, { once: true });
        });
      });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.evaluate(() => window.__reduced);
      return () => page.emulateMedia({ reducedMotion: 'no-preference' });
    }],
  ];

  test('while the window is not active, the document hidden, or reduced motion asked for', TEST_LIMIT, async () => {
    // Never judged within the test, the frames are timed all the while the motion may run.
    const { page, close } = await openAlone({ backdrops: false, timings: { judgeMs: 600000 } });
    try {
      for (const [reason, stand] of rows) {
        assert.equal(await asksForFrames(page), true, `in use, before ${reason}`);
        const resume = await stand(page);
        assert.equal(await asksForFrames(page), false, reason);
        await resume();
      }
      assert.equal(await asksForFrames(page), true, 'in use again');
      // Reduced motion is the style sheet's alone; the page only stops timing its frames.
      assert.deepEqual((await rootChanges(page)).map((entry) => entry.classes), [BLURRED, '', BLURRED, '']);
    } finally {
      await close();
    }
  });
});
