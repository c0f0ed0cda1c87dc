// The demo agent both previews show: a paired computer with two accounts, one of them failing,
// and a live log, timed from now.

export function demoSystem(now = new Date()) {
  const minutesAgo = (minutes) => new Date(now.getTime() - minutes * 60000).toISOString().replace(/\.\d+Z$/, 'Z');
  const stamp = (minutes) => minutesAgo(minutes).replace('T', ' ').replace('Z', '');
  const log = [
    `${stamp(14)} INFO Agent started, profile BrenvikConnector`,
    `${stamp(13)} INFO FunPay synchronized: 4 orders, 2 chats`,
    `${stamp(12)} INFO Playerok synchronized: 1 order`,
    `${stamp(9)} WARNING Playerok answered 429, retrying in 20 s`,
    `${stamp(8)} ERROR Playerok session expired: sign in again`,
    `${stamp(6)} INFO FunPay synchronized: 0 orders, 1 chat`,
    `${stamp(4)} INFO Uploading 3 messages to Brenvik`,
    `${stamp(2)} INFO FunPay synchronized: 1 order`,
  ].join('\n') + '\n';
  return {
    log,
    state: {
      paired: true,
      agentId: 'agent-7f3c',
      siteUrl: 'https://brenvik.com',
      running: true,
      liveLog: true,
      accounts: [
        { marketplace: 'FunPay', username: 'northwind_store', lastSyncAt: minutesAgo(1) },
        { marketplace: 'Playerok', externalUserId: 'pl-118204', lastSyncAt: minutesAgo(8),
          lastError: 'Сессия Playerok истекла: войдите заново и переподключите аккаунт.' },
      ],
    },
  };
}

// Waits until the page has rendered its first state, and the cards' entrance has played.
export async function waitForFirstState(page) {
  await page.waitForFunction(
    () => document.querySelector('#servicePill span')?.textContent !== 'Проверяем службу…', null, { timeout: 20000 });
  await page.waitForTimeout(600);
}
