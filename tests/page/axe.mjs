// Runs axe-core's WCAG 2.2 A and AA rules on a page of the harness.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

export const WCAG_22_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa'];

// axe waits on zero-delay timers between its rules, and the harness's clock holds the page's
// timers: axe gets timers of its own on a message channel, which the clock leaves alone. Its only
// longer timers are time-outs for frames and preloads, which this page has none of. The source is
// wrapped here rather than compiled in the page, so the page's content security policy has no
// say in it.
const LOAD_AXE = `(function (setTimeout, clearTimeout) {
${AXE_SOURCE}
}).call(window, (callback, delay, ...args) => {
  if (delay > 1) return 0;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => callback(...args);
  channel.port2.postMessage(0);
  return 0;
}, () => {})`;

/**
 * The violations of `rules` (WCAG 2.2 A and AA by default) on the page as it is, each as
 * { id, targets }. `without` names rules left out.
 */
export async function axeViolations(page, { tags = WCAG_22_AA, without = [], only } = {}) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(LOAD_AXE);
  const options = only
    ? { runOnly: { type: 'rule', values: only }, preload: false }
    : { runOnly: { type: 'tag', values: tags }, rules: Object.fromEntries(without.map((id) => [id, { enabled: false }])), preload: false };
  const results = await page.evaluate((runOptions) => window.axe.run(document, runOptions), options);
  return results.violations.map((violation) => ({
    id: violation.id,
    targets: violation.nodes.map((node) => node.target.join(' ')),
  }));
}
