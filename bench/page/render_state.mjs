// Median time of one renderState call in Chromium for a snapshot with three accounts and a full
// 120-line log tail, in three cases: a poll that brings the snapshot already shown, one that
// brings one new log line (the tail moves by one), and one where every text and line is new.
// Run with: node bench/page/render_state.mjs [samples] [callsPerSample]
// Each sample times a batch of calls inside the page, since performance.now() is coarsened there.
// Every call gets a snapshot freshly parsed from JSON, as the bridge delivers it.

import { launchBrowser, openDashboard, snapshot } from '../../tests/page/harness.mjs';
import { agentState, LOG_TAIL_LINES, logLine } from './agent_state.mjs';

const samples = Number(process.argv[2] || 100);
const callsPerSample = Number(process.argv[3] || 20);
const WARM_CALLS = 200;

const shown = agentState();
// Everything differs from `shown`: service, cards, counts, sync time and all 120 lines.
const changed = agentState(2 * LOG_TAIL_LINES);
Object.assign(changed, snapshot({
  paired: false,
  serviceRunning: false,
  accounts: [
    { marketplace: 'FunPay', lastError: 'golden_key отклонён', lastSyncAt: '2024-05-01T10:02:00+03:00' },
    { marketplace: 'G2G', username: 'edge_profile', lastSyncAt: '2024-05-01T10:01:00+03:00' },
  ],
  logs: changed.logs,
}));
const agentLog = Array.from({ length: LOG_TAIL_LINES + WARM_CALLS + samples * callsPerSample }, (_, index) => logLine(index));

const CASES = [
  ['the snapshot already shown', 'same'],
  ['one new log line', 'newLine'],
  ['every text and log line new', 'allNew'],
];

const browser = await launchBrowser();
try {
  // The real page with its full style sheet, but without a bridge, so no poll renders meanwhile;
  // the clock stays real, since the measurement needs performance.now().
  for (const [name, kind] of CASES) {
    const { page, close } = await openDashboard(browser, { bridge: false, clock: false });
    const perCall = await page.evaluate(({ first, other, lines, tail, sampleCount, batch, warmCalls, mode }) => {
      let written = tail;
      let calls = 0;
      const nextText = () => {
        calls += 1;
        if (mode === 'same') return JSON.stringify(first);
        if (mode === 'allNew') return JSON.stringify(calls % 2 ? other : first);
        written += 1;
        return JSON.stringify({ ...first, logs: lines.slice(written - tail, written) });
      };
      const batchOf = (size) => Array.from({ length: size }, () => JSON.parse(nextText()));
      renderState(first);
      for (const state of batchOf(warmCalls)) renderState(state);
      const times = [];
      for (let sample = 0; sample < sampleCount; sample += 1) {
        const states = batchOf(batch);
        const start = performance.now();
        for (const state of states) renderState(state);
        times.push((performance.now() - start) / batch);
      }
      return times.sort((a, b) => a - b);
    }, {
      first: shown, other: changed, lines: agentLog, tail: LOG_TAIL_LINES,
      sampleCount: samples, batch: callsPerSample, warmCalls: WARM_CALLS, mode: kind,
    });
    await close();

    const quantile = (q) => perCall[Math.min(perCall.length - 1, Math.floor(perCall.length * q))];
    const micro = (value) => `${(value * 1000).toFixed(1)} µs`;
    console.log(`renderState, 3 accounts, 120 log lines, ${name}:`.padEnd(72)
      + ` median ${micro(quantile(0.5))} per call (p10 ${micro(quantile(0.1))}, p90 ${micro(quantile(0.9))};`
      + ` ${samples} samples of ${callsPerSample} calls)`);
  }
} finally {
  await browser.close();
}
