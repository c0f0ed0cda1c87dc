// The decorative motion rests while nobody is at the window: after a quiet span without input it
// is held where it stands, with a root class of its own and nothing else changed, the spinner
// turning on; a pointer move, a key or a wheel runs it on at once. Quiet, a window not in use and
// a motion over budget are apart: lifting one leaves the others holding, and no frame is asked
// for while any holds.
//
// These run on the real clock with the quiet span shortened, each page in a browser of its own
// (see the budget's tests).

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { TEST_LIMIT, addTestStyle, deactivateWindow, eventually } from './harness.mjs';
import {
  TIMER_EARLY_MS, asksForFrames, motion, openAlone, pageNow, pause, playStates, rootBecomes, rootClasses, styleChanges,
  styles,
} from './motion.mjs';

const QUIET = 'motion-quiet';
const BLURRED = 'motion-paused';
const OVER_BUDGET = 'motion-over-budget';
// Long enough for the readings a test takes between two inputs.
const QUIET_MS = 4000;
// Frames timed all the while the motion runs, never judged within a test: a request for frames
// then shows that the motion may run.
const NEVER_JUDGED = { judgeMs: 600000 };
// Cheap frames with every layer that the endless motion moves still shown: without backdrop
// filters and the two blurred layers left sharp.
const UNBLURRED = '*, *::before, *::after { backdrop-filter: none !important; } body::before, .aurora { filter: none !important; }';

// A pointer move to a place of its own each time (a move to where the pointer stands is none).
let moves = 0;
const movePointer = (page) => {
  moves += 1;
  return page.mouse.move(300 + (moves % 7) * 40, 200 + (moves % 5) * 30);
};

// Waits until the quiet span has held the motion after the last input, given after the page
// time `since`.
async function quietSince(page, since) {
  const at = await rootBecomes(page, QUIET, { after: since });
  assert.ok(at - since >= QUIET_MS - TIMER_EARLY_MS, `quiet ${Math.round(at - since)} ms after the last input`);
}

describe('the decorative motion rests while nobody is at the window', () => {
  test('held after the quiet span with only the root\'s class changed, the spinner turning, no frames asked for', TEST_LIMIT, async () => {
    const { page, close } = await openAlone({ busy: true, timings: { quietMs: QUIET_MS, ...NEVER_JUDGED } });
    try {
      await addTestStyle(page, UNBLURRED);
      // The surfaces fade to it; settled at once, so that later readings agree.
      await page.evaluate(() => {
        void document.body.offsetHeight;
        for (const animation of document.getAnimations()) if (animation instanceof CSSTransition) animation.finish();
      });
      // The pointer glow stands where the pointer was last moved: read there, then moved away and
      // back, so that the quiet span counts from then.
      await page.mouse.move(320, 240);
      const before = await styles(page);
      const since = await pageNow(page);
      await page.mouse.move(480, 360);
      await page.mouse.move(320, 240);
      await page.evaluate(() => {
        window.__written = [];
        window.__writes = new MutationObserver((records) => window.__written.push(...records));
        window.__writes.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      assert.equal(await rootClasses(page), '');
      assert.equal(await asksForFrames(page), true, 'frames are timed while the motion runs');
      await quietSince(page, since);

      assert.deepEqual(await playStates(page), { decorative: ['paused'], spinner: ['running'] });
      assert.deepEqual(styleChanges(before, await styles(page)), []);
      const writes = await page.evaluate(() => [...window.__written, ...window.__writes.takeRecords()]
        .map((record) => [record.target.tagName, record.type, record.attributeName]));
      assert.deepEqual([...new Set(writes.map(String))], ['HTML,attributes,class'], 'only the root\'s class');

      const held = await motion(page);
      await pause(400);
      const later = await motion(page);
      assert.deepEqual(later.endless.filter(([name]) => name !== 'spin'), held.endless.filter(([name]) => name !== 'spin'),
        'they stand still');
      const spinner = (view) => view.endless.find(([name]) => name === 'spin')[2];
      assert.ok(spinner(later) > spinner(held), 'the spinner turns');
      assert.equal(await asksForFrames(page), false, 'no frames are asked for while quiet');
    } finally {
      await close();
    }
  });

  const inputs = [
    ['a pointer move', movePointer],
    ['a key', (page) => page.keyboard.press('Shift')],
    ['a wheel', (page) => page.mouse.wheel(0, 40)],
  ];

  test('a pointer move, a key and a wheel each run it on at once from where it stood', TEST_LIMIT, async () => {
    const { page, close } = await openAlone({ backdrops: false, timings: { quietMs: QUIET_MS, ...NEVER_JUDGED } });
    try {
      let since = await pageNow(page);
      await movePointer(page);
      for (const [input, give] of inputs) {
        await quietSince(page, since);
        const held = await motion(page);
        assert.deepEqual(held.states, ['paused'], input);
        await pause(200);
        since = await pageNow(page);
        const givenAt = Date.now();
        await give(page);
        // A wheel reaches the page a moment after the browser has taken it.
        await eventually(async () => assert.equal(await rootClasses(page), '', input));
        await pause(150);
        const resumed = await motion(page);
        const elapsed = Date.now() - givenAt;
        assert.deepEqual(resumed.states, ['running'], input);
        resumed.endless.forEach(([name, , time], index) => {
          const went = time - held.endless[index][2];
          assert.ok(went > 0 && went <= elapsed + 50, `${input}: ${name} went on from where it stood: ${went} ms`);
        });
        assert.equal(await asksForFrames(page), true, `${input}: frames are timed again`);
      }
    } finally {
      await close();
    }
  });
});

describe('quiet, a window not in use and a motion over budget hold apart', () => {
  const CALM_MS = 2 * QUIET_MS;
  // Each step acts and then reads the root's classes: where none is set the decorative motion
  // runs and frames are asked for, otherwise it stands still and none are. (With the blurred
  // layers, frames of a busy machine may come further apart than the second that is watched, so
  // there only their absence is read.)
  const steps = {
    // Input goes on until the frames have been judged too slow, so that the quiet comes after.
    budget: async (page) => {
      const heldAt = rootBecomes(page, OVER_BUDGET);
      let waiting = true;
      heldAt.then(() => { waiting = false; }, () => { waiting = false; });
      while (waiting) {
        await movePointer(page);
        await pause(300);
      }
      return { heldAt: await heldAt };
    },
    // Each row's quiet step brings classes that the root has not read before.
    quiet: async (page, row, classes) => { await rootBecomes(page, classes); },
    blur: async (page, row) => { row.activate = await deactivateWindow(page); },
    activate: async (page, row) => { await row.activate(); },
    // Input through the browser activates the page's window, while a pointer moved over an
    // inactive window on the desktop leaves it inactive: its window's blur and focus events stand
    // in for the deactivation here, as in the idle benchmark.
    blurEvent: (page) => page.evaluate(() => window.dispatchEvent(new FocusEvent('blur'))),
    focusEvent: (page) => page.evaluate(() => window.dispatchEvent(new FocusEvent('focus'))),
    input: movePointer,
    // Past the calm after the hold, when a trial would have fallen due.
    calm: async (page, row) => { await pause(Math.max(0, row.heldAt + CALM_MS + 500 - await pageNow(page))); },
  };
  const rows = [
    {
      name: 'quiet, then not in use: active again it stays quiet, input runs it',
      backdrops: false,
      steps: [['quiet', QUIET], ['blur', `${BLURRED} ${QUIET}`], ['activate', QUIET], ['input', '']],
    },
    {
      name: 'not in use, then quiet: input leaves it not in use, active again it runs',
      backdrops: false,
      steps: [['blurEvent', BLURRED], ['quiet', `${BLURRED} ${QUIET}`], ['input', BLURRED], ['focusEvent', '']],
    },
    {
      name: 'over budget, then quiet: input leaves it over budget',
      backdrops: true,
      steps: [['budget', OVER_BUDGET], ['quiet', `${OVER_BUDGET} ${QUIET}`], ['input', OVER_BUDGET]],
    },
    {
      name: 'over budget, then quiet: the trial that falls due waits for input, which starts it',
      backdrops: true,
      steps: [['budget', OVER_BUDGET], ['quiet', `${OVER_BUDGET} ${QUIET}`], ['calm', `${OVER_BUDGET} ${QUIET}`], ['input', '']],
    },
  ];

  for (const { name, backdrops, steps: sequence } of rows) {
    test(name, TEST_LIMIT, async () => {
      const timings = backdrops ? { quietMs: QUIET_MS, calmMs: CALM_MS } : { quietMs: QUIET_MS, ...NEVER_JUDGED };
      const { page, close } = await openAlone({ backdrops, timings });
      const row = {};
      try {
        await movePointer(page);
        for (const [step, classes] of sequence) {
          Object.assign(row, await steps[step](page, row, classes));
          const still = classes !== '';
          assert.equal(await rootClasses(page), classes, step);
          assert.deepEqual((await playStates(page)).decorative, [still ? 'paused' : 'running'], step);
          if (still || !backdrops) assert.equal(await asksForFrames(page), !still, `${step}: frames`);
        }
      } finally {
        await close();
      }
    });
  }
});
