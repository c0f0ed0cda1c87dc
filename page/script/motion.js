// Motion: the pointer glow, and the endless animations held while the window is not in use, while
// nobody touches it, and where the engine cannot draw their frames smoothly.

document.addEventListener('mousemove', (event) => {
  rootElement.style.setProperty('--mx', `${event.clientX}px`);
  rootElement.style.setProperty('--my', `${event.clientY}px`);
});

// Where no GPU draws them (a virtual machine, a remote session, an old laptop), every frame of
// the endless motion redraws each blurred layer and glass surface in software: a core stays
// busy and the motion still comes at a few frames a second. So while that motion runs the page
// times its own frames, holds the decorative motion when they stay far from smooth, and tries
// it again after a calm while. Timing frames costs a little on each of them, so frames found
// smooth are left alone for a rest before they are timed again.
const SLOW_FRAME_MS = 50;
// Fewer frames decide nothing: a stall or two (the first drawing of the page, a busy moment of
// the machine) is not what the motion costs. A trial makes do with fewer, since on a machine that
// is still slow each of its frames costs as much as the motion that was held.
const FEWEST_JUDGED_FRAMES = 10;
const FEWEST_TRIAL_FRAMES = 4;
// How long the frames are judged before the motion is held, how long it stays held before the
// first trial, how long a trial is judged, how long smooth frames rest untimed, and how long the
// window goes without input before the decorative motion rests. Tests shorten them.
const motionTimings = { judgeMs: 3000, calmMs: 60000, trialMs: 2000, restMs: 20000, quietMs: 60000 };
// Each trial that finds the frames still slow doubles the calm before the next, up to this many
// times: a machine that stays slow is not made to stutter and spin a core every minute.
const CALM_DOUBLINGS = 3;

// 'slow' or 'smooth' by the median of the latest frame intervals (in ms, oldest first) that
// cover spanMs and number at least `fewest`; null while there are not enough.
function frameVerdict(intervals, spanMs, fewest) {
  const recent = [];
  let covered = 0;
  for (let index = intervals.length - 1; index >= 0 && (covered < spanMs || recent.length < fewest); index -= 1) {
    recent.push(intervals[index]);
    covered += intervals[index];
  }
  if (covered < spanMs || recent.length < fewest) return null;
  recent.sort((a, b) => a - b);
  const middle = Math.floor(recent.length / 2);
  const median = recent.length % 2 === 1 ? recent[middle] : (recent[middle - 1] + recent[middle]) / 2;
  return median > SLOW_FRAME_MS ? 'slow' : 'smooth';
}

// The host window's deactivation reaches the page as a blur of its window; a blur or focus of a
// control inside the page does not bubble up to these listeners.
let windowActive = true;
const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');
let motionOverBudget = false;
let motionTrial = false;
let trialDue = false;
let trialTimer = 0;
let failedTrials = 0;
let resting = false;
let restTimer = 0;
let frameRequest = 0;
let lastFrameAt = null;
let frameIntervals = [];
let framesSpan = 0;

// Frames are asked for only while the endless motion runs anyway: while it stands still a
// request of ours would be the one thing that keeps the engine drawing.
function watchFrames(on) {
  if (on && frameRequest === 0) frameRequest = requestAnimationFrame(onFrame);
  if (!on && frameRequest !== 0) {
    cancelAnimationFrame(frameRequest);
    frameRequest = 0;
    lastFrameAt = null;
    frameIntervals = [];
    framesSpan = 0;
  }
}

function onFrame(time) {
  frameRequest = requestAnimationFrame(onFrame);
  if (lastFrameAt !== null) {
    frameIntervals.push(time - lastFrameAt);
    framesSpan += time - lastFrameAt;
    const keepMs = Math.max(motionTimings.judgeMs, motionTimings.trialMs);
    while (frameIntervals.length > FEWEST_JUDGED_FRAMES && framesSpan - frameIntervals[0] >= keepMs) {
      framesSpan -= frameIntervals.shift();
    }
  }
  lastFrameAt = time;
  const verdict = motionTrial
    ? frameVerdict(frameIntervals, motionTimings.trialMs, FEWEST_TRIAL_FRAMES)
    : frameVerdict(frameIntervals, motionTimings.judgeMs, FEWEST_JUDGED_FRAMES);
  if (verdict === 'slow') {
    holdMotionForBudget();
  } else if (verdict === 'smooth') {
    motionTrial = false;
    motionOverBudget = false;
    failedTrials = 0;
    restFromTiming();
  } else {
    return;
  }
  updateMotion();
}

function restFromTiming() {
  resting = true;
  clearTimeout(restTimer);
  restTimer = setTimeout(() => { resting = false; updateMotion(); }, motionTimings.restMs);
}

function holdMotionForBudget() {
  if (motionTrial) failedTrials += 1;
  motionOverBudget = true;
  motionTrial = false;
  clearTimeout(trialTimer);
  const calmMs = motionTimings.calmMs * 2 ** Math.min(failedTrials, CALM_DOUBLINGS);
  trialTimer = setTimeout(() => { trialDue = true; updateMotion(); }, calmMs);
}

// Nobody at the window: a screen left on overnight would draw the decorative motion all night, a
// whole core where no GPU draws it. So after a quiet span without pointer movement (the same that
// moves the pointer glow), button, wheel, key or touch it rests where it stands, and the next such
// input runs it on at once. The listeners only note the time of the input; the one timer, armed
// once per span, finds whether input came meanwhile and then waits out the rest of the span.
const QUIET_INPUTS = ['pointermove', 'pointerdown', 'wheel', 'keydown', 'touchstart', 'touchmove'];
let motionQuiet = false;
let lastInputAt = 0;

function awaitQuiet(delayMs) {
  setTimeout(() => {
    const quietForMs = performance.now() - lastInputAt;
    if (quietForMs < motionTimings.quietMs) {
      awaitQuiet(motionTimings.quietMs - quietForMs);
      return;
    }
    motionQuiet = true;
    updateMotion();
  }, delayMs);
}

function noteInput() {
  lastInputAt = performance.now();
  if (!motionQuiet) return;
  motionQuiet = false;
  awaitQuiet(motionTimings.quietMs);
  updateMotion();
}

// Three reasons hold the motion, each with its own class, so that none undoes another. A trial
// that falls due while the window is not in use or nobody is at it waits until the motion may run;
// one cut short waits likewise. Once the motion may run again after standing still, its frames are
// timed afresh at once.
function updateMotion() {
  const inUse = windowActive && !document.hidden;
  const mayMove = inUse && !motionQuiet && !reducedMotion.matches;
  if (trialDue && mayMove) {
    trialDue = false;
    motionTrial = true;
  } else if (motionTrial && !mayMove) {
    motionTrial = false;
    trialDue = true;
  }
  if (resting && !mayMove) {
    resting = false;
    clearTimeout(restTimer);
  }
  rootElement.classList.toggle('motion-paused', !inUse);
  rootElement.classList.toggle('motion-quiet', motionQuiet);
  rootElement.classList.toggle('motion-over-budget', motionOverBudget && !motionTrial);
  watchFrames(mayMove && !resting && (!motionOverBudget || motionTrial));
}

window.addEventListener('blur', () => { windowActive = false; updateMotion(); });
window.addEventListener('focus', () => { windowActive = true; updateMotion(); });
reducedMotion.addEventListener('change', updateMotion);
// Captured, so that no handler of the page can keep an input from counting.
for (const type of QUIET_INPUTS) window.addEventListener(type, noteInput, { capture: true, passive: true });
document.addEventListener('visibilitychange', () => {
  updateMotion();
  // What happened while nobody could see the page is shown at once, not at the next tick.
  if (!document.hidden) refreshState();
});
