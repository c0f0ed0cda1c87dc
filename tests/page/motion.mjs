// What the motion tests and the idle benchmark read: the page's animations and their states, the
// changes of the root's classes, the page's requests for frames, and the computed style of every
// box, compared between two readings; and a page of its own on the real clock, with its timings
// shortened.

import assert from 'node:assert/strict';
import {
  createScriptedBridge, eventually, launchBrowser, openDashboard, snapshot,
} from './harness.mjs';

export const IN_USE_STATE = snapshot({
  accounts: [
    { marketplace: 'FunPay', username: 'nordic_keys' },
    { marketplace: 'Playerok', lastError: 'Cookie устарел' },
  ],
  logs: ['2024-05-01 11:59:45 INFO FunPay: 2 chats synchronized'],
});

// Every endless animation of the page with a card online and the busy spinner shown.
export const ENDLESS = ['ambient', 'breathe', 'dotPulse', 'dotPulse', 'drift', 'heroRing', 'heroRing', 'logoOrbit', 'logoSweep',
  'spark', 'spin'];

// How much sooner than its delay the engine may run a page's timer: it lines up its wake-ups and
// lets a long timer go off a few milliseconds early (seen: a 2000 ms timer after 1998 ms).
export const TIMER_EARLY_MS = 20;

// Installed at document creation: keeps every change of the root's classes, sorted and joined
// by spaces, with the page time at which it came.
export const ROOT_CHANGES = `(() => {
  window.__rootChanges = [];
  let last = '';
  new MutationObserver(() => {
    const classes = [...document.documentElement.classList].sort().join(' ');
    if (classes !== last) window.__rootChanges.push({ at: performance.now(), classes });
    last = classes;
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
})();`;

// Each endless animation as [name, play state, current time], and the one-off ones' play states.
// A pause or a resumption takes hold with the next frame; this waits for it.
export const motion = (page) => page.evaluate(async () => {
  const all = document.getAnimations().filter((animation) => animation instanceof CSSAnimation);
  const endless = all.filter((animation) => animation.effect.getTiming().iterations === Infinity);
  await Promise.all(endless.map((animation) => animation.ready));
  return {
    endless: endless.map((animation) => [animation.animationName, animation.playState, animation.currentTime]),
    states: [...new Set(endless.map((animation) => animation.playState))],
    oneOff: all.filter((animation) => !endless.includes(animation))
      .map((animation) => [animation.animationName, animation.playState]),
    rootClasses: [...document.documentElement.classList],
  };
});

export const names = (view) => view.endless.map(([name]) => name).sort();

// The declarations in which two style readings differ, element by element.
export function styleChanges(before, after) {
  const changes = [];
  if (after.length !== before.length) changes.push(`${before.length} styled boxes became ${after.length}`);
  before.forEach((entry, index) => {
    const now = after[index];
    if (!now) return;
    if (entry.box !== now.box) changes.push(`${entry.box} became ${now.box}`);
    const was = new Set(entry.values);
    const added = now.values.filter((value) => !was.has(value));
    if (added.length > 0) changes.push(`${entry.box}: ${added.join('; ')}`);
  });
  return changes;
}

// The computed style of every element and shown pseudo-element, leaving out only what the endless
// animations themselves move (on the boxes they move) and the style sheet's own variables.
export const styles = (page) => page.evaluate(() => {
  const all = [...document.querySelectorAll('*')];
  const kebab = (name) => name.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
  const moved = new Map();
  for (const animation of document.getAnimations()) {
    if (animation.effect.getTiming().iterations !== Infinity) continue;
    const box = `${all.indexOf(animation.effect.target)}${animation.effect.pseudoElement || ''}`;
    const properties = animation.effect.getKeyframes().flatMap((frame) => Object.keys(frame))
      .filter((name) => !['offset', 'computedOffset', 'easing', 'composite'].includes(name));
    moved.set(box, new Set(['animation-play-state', ...properties.map(kebab)]));
  }
  const shown = (node, pseudo) => !pseudo || getComputedStyle(node, pseudo).content !== 'none';
  return all.flatMap((node, index) => [null, '::before', '::after'].filter((pseudo) => shown(node, pseudo)).map((pseudo) => {
    const skip = moved.get(`${index}${pseudo || ''}`) || new Set();
    const style = getComputedStyle(node, pseudo);
    const values = [];
    for (let at = 0; at < style.length; at += 1) {
      const name = style[at];
      if (!name.startsWith('--') && !skip.has(name)) values.push(`${name}: ${style.getPropertyValue(name)}`);
    }
    return { box: `${node.tagName.toLowerCase()}${node.id ? `#${node.id}` : ''} (element ${index})${pseudo || ''}`, values };
  }));
});

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Installed at document creation: counts the page's requests for an animation frame.
export const FRAME_REQUESTS = `(() => {
  const request = window.requestAnimationFrame.bind(window);
  window.__frameRequests = 0;
  window.requestAnimationFrame = (callback) => { window.__frameRequests += 1; return request(callback); };
})();`;

// The page's timings, set once its script has run and before its first judgment can fall.
export const timingsScript = (timings) => `document.addEventListener('DOMContentLoaded',
  () => Object.assign(motionTimings, ${JSON.stringify(timings)}), { once: true });`;

export async function openAlone({ backdrops = true, timings = {}, busy = false } = {}) {
  const browser = await launchBrowser();
  const dashboard = await openDashboard(browser, {
    carrier: createScriptedBridge({ get_state: () => IN_USE_STATE }),
    clock: false,
    backdrops,
    initScripts: [FRAME_REQUESTS, ROOT_CHANGES, timingsScript(timings)],
  });
  // The first snapshot rendered; the polls that follow bring the same one and change nothing.
  await eventually(async () => {
    assert.ok(await dashboard.page.evaluate(() => document.querySelector('.market-card.connected') !== null));
  }, 15000);
  if (busy) {
    await dashboard.page.evaluate(() => {
      setBusy(true);
      for (const animation of document.getAnimations()) if (animation instanceof CSSTransition) animation.finish();
    });
  }
  return { ...dashboard, close: async () => { await dashboard.close(); await browser.close(); } };
}

export const rootClasses = (page) => page.evaluate(() => [...document.documentElement.classList].sort().join(' '));
export const pageNow = (page) => page.evaluate(() => performance.now());
export const frameRequests = (page) => page.evaluate(() => window.__frameRequests);
export const rootChanges = (page) => page.evaluate(() => window.__rootChanges);

// Waits until the root's classes read `classes`, then gives the page time of that change.
export async function rootBecomes(page, classes, { timeoutMs = 15000, after = -1 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const change = (await rootChanges(page)).find((entry) => entry.at > after && entry.classes === classes);
    if (change && await rootClasses(page) === classes) return change.at;
    if (Date.now() > deadline) {
      throw new Error(`the root never read "${classes}": ${JSON.stringify(await rootChanges(page))}`);
    }
    await pause(100);
  }
}

// Whether the page asks for frames over the next second.
export async function asksForFrames(page) {
  const before = await frameRequests(page);
  await pause(1000);
  return (await frameRequests(page)) > before;
}

// The play states of the endless animations by name; the spinner is told apart from the rest.
export async function playStates(page) {
  const view = await motion(page);
  const of = (wanted) => [...new Set(view.endless.filter(([name]) => wanted(name)).map(([, state]) => state))];
  return { decorative: of((name) => name !== 'spin'), spinner: of((name) => name === 'spin') };
}
