// Median time of one renderState call in Chromium for a snapshot with three accounts and a full
// 120-line log tail. Run with: node bench/page/render_state.mjs [samples] [callsPerSample]
// Each sample times a batch of calls inside the page, since performance.now() is coarsened there.

import { launchBrowser, openDashboard, snapshot } from '../../tests/page/harness.mjs';

const samples = Number(process.argv[2] || 300);
const callsPerSample = Number(process.argv[3] || 20);

const state = snapshot({
  accounts: [
    { marketplace: 'FunPay', username: 'nordic_keys', lastSyncAt: '2024-05-01T09:41:07+03:00' },
    { marketplace: 'Playerok', externalUserId: 'pk-55120', lastSyncAt: '2024-05-01T09:41:12+03:00' },
    { marketplace: 'G2G', lastError: 'Сессия Microsoft Edge истекла', lastSyncAt: '2024-05-01T09:35:00+03:00' },
  ],
  logs: Array.from({ length: 120 }, (_, index) => {
    const kinds = [
      `2024-05-01 09:${String(index % 60).padStart(2, '0')}:00 INFO FunPay synchronized 3 orders, 1 message`,
      `2024-05-01 09:${String(index % 60).padStart(2, '0')}:05 ERROR Playerok request failed: <timeout> & retry`,
      `2024-05-01 09:${String(index % 60).padStart(2, '0')}:09 DEBUG G2G heartbeat ok "profile" 'edge'`,
    ];
    return kinds[index % kinds.length];
  }),
});

const browser = await launchBrowser();
try {
  // The real page with its full style sheet, but without a bridge, so no poll renders meanwhile;
  // the clock stays real, since the measurement needs performance.now().
  const { page, close } = await openDashboard(browser, { bridge: false, clock: false });
  const perCall = await page.evaluate(([value, sampleCount, batch]) => {
    for (let warm = 0; warm < 200; warm += 1) renderState(value);
    const times = [];
    for (let sample = 0; sample < sampleCount; sample += 1) {
      const start = performance.now();
      for (let call = 0; call < batch; call += 1) renderState(value);
      times.push((performance.now() - start) / batch);
    }
    return times.sort((a, b) => a - b);
  }, [state, samples, callsPerSample]);
  await close();

  const median = perCall[Math.floor(perCall.length / 2)];
  const quantile = (q) => perCall[Math.min(perCall.length - 1, Math.floor(perCall.length * q))];
  console.log(`renderState, 3 accounts, 120 log lines: median ${(median * 1000).toFixed(1)} µs per call`
    + ` (p10 ${(quantile(0.1) * 1000).toFixed(1)} µs, p90 ${(quantile(0.9) * 1000).toFixed(1)} µs;`
    + ` ${samples} samples of ${callsPerSample} calls)`);
} finally {
  await browser.close();
}
