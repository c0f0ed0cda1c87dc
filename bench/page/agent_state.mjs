// The state both page benchmarks feed the dashboard: three accounts and a full 120-line log tail
// whose lines mix the three kinds the log colours (success, error, plain) and markup characters.

import { snapshot } from '../../tests/page/harness.mjs';

export const LOG_TAIL_LINES = 120;

const ACCOUNTS = [
  { marketplace: 'FunPay', username: 'nordic_keys', lastSyncAt: '2024-05-01T09:41:07+03:00' },
  { marketplace: 'Playerok', externalUserId: 'pk-55120', lastSyncAt: '2024-05-01T09:41:12+03:00' },
  { marketplace: 'G2G', lastError: 'Сессия Microsoft Edge истекла', lastSyncAt: '2024-05-01T09:35:00+03:00' },
];

// The agent's line number `index` of its log, counted from its first.
export function logLine(index) {
  const stamp = `2024-05-01 ${String(9 + Math.floor(index / 3600) % 15).padStart(2, '0')}:`
    + `${String(Math.floor(index / 60) % 60).padStart(2, '0')}:${String(index % 60).padStart(2, '0')}`;
  const kinds = [
    `${stamp} INFO FunPay synchronized 3 orders, 1 message`,
    `${stamp} ERROR Playerok request failed: <timeout> & retry`,
    `${stamp} DEBUG G2G heartbeat ok "profile" 'edge'`,
  ];
  return kinds[index % kinds.length];
}

// The snapshot when the agent has written `written` lines: the tail shows the last 120 of them.
export function agentState(written = LOG_TAIL_LINES) {
  const first = Math.max(0, written - LOG_TAIL_LINES);
  return snapshot({
    accounts: ACCOUNTS,
    logs: Array.from({ length: written - first }, (_, offset) => logLine(first + offset)),
  });
}
