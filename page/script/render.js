// Rendering the host's snapshot: the texts, the cards, the log, and the refresh that asks for it.

// Most polls bring what is already shown. Writing only what differs leaves the page untouched
// then: no style, layout or paint work, and nothing for the engine to draw. (classList.toggle
// with a force already writes nothing when the class is as asked.)
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function setClassName(node, className) {
  if (node.className !== className) node.className = className;
}

// Formatting a time for the locale costs about a tenth of a millisecond, and polls mostly bring
// the time already shown; its text stays valid while the local offset at that time is the same.
let lastFormattedSync = { time: NaN, offset: NaN, text: '' };

function formatSync(value) {
  if (!isSet(value)) return 'Ожидает';
  const text = String(value);
  const time = new Date(text);
  if (Number.isNaN(time.getTime())) return text.slice(11, 16) || 'Недавно';
  const offset = time.getTimezoneOffset();
  if (time.getTime() !== lastFormattedSync.time || offset !== lastFormattedSync.offset) {
    lastFormattedSync = {
      time: time.getTime(),
      offset,
      text: time.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }),
    };
  }
  return lastFormattedSync.text;
}

// Whole words are delimited by anything but an ASCII letter, digit or underscore.
const ERROR_LINE = /(?<![A-Za-z0-9_])error(?![A-Za-z0-9_])|traceback|failed/i;
const SUCCESS_LINE = /(?<![A-Za-z0-9_])info(?![A-Za-z0-9_])[\s\S]*synchronized/i;

function classifyLogLine(line) {
  const text = line === undefined || line === null ? '' : String(line);
  if (ERROR_LINE.test(text)) return 'error';
  if (SUCCESS_LINE.test(text)) return 'success';
  return '';
}

function logLineMarkup(line) {
  const kind = classifyLogLine(line);
  return `<span${kind ? ` class="${kind}"` : ''}>${escapeHtml(line)}</span>`;
}

// The lines the log shows as last written; null until the first render has written any.
let shownLogLines = null;

// How many lines from the start of `shown` are gone when `lines` carry on from it (the tail moved
// on, or grew): what is left of `shown` is where `lines` begin. Null when they do not carry on.
// An empty log shows its waiting text instead of lines; only another empty list carries on from it.
function droppedLogLines(shown, lines) {
  if (shown === null) return null;
  if (shown.length === 0) return lines.length === 0 ? 0 : null;
  for (let dropped = 0; dropped < shown.length; dropped += 1) {
    const kept = shown.length - dropped;
    if (kept > lines.length) continue;
    let carriesOn = true;
    for (let index = 0; index < kept && carriesOn; index += 1) carriesOn = shown[dropped + index] === lines[index];
    if (carriesOn) return dropped;
  }
  return null;
}

function renderLog(lines) {
  const dropped = droppedLogLines(shownLogLines, lines);
  if (dropped === null) {
    if (lines.length > 0) logView.innerHTML = lines.map(logLineMarkup).join('\n');
    else logView.textContent = 'Журнал появится после первой фоновой синхронизации…';
  } else {
    // Only the lines that left and those that came are touched, so the engine keeps the rest
    // of the log as it is; the nodes end up exactly as a whole rewrite would leave them.
    for (let node = 0; node < 2 * dropped; node += 1) logView.firstChild.remove();
    const added = lines.slice(shownLogLines.length - dropped);
    if (added.length > 0) logView.insertAdjacentHTML('beforeend', added.map((line) => `\n${logLineMarkup(line)}`).join(''));
  }
  shownLogLines = [...lines];
  // Back to the end on every render, also after the user scrolled up. When nothing was written
  // this reads a layout that is already up to date and costs next to nothing.
  logView.scrollTop = logView.scrollHeight;
}

function renderCard(card, entry) {
  const market = card.getAttribute('data-market');
  const stateWord = card.querySelector('.market-state');
  const stateDot = card.querySelector('.state-dot');
  const identity = card.querySelector('.market-identity');
  const connectButton = card.querySelector('.connect');

  card.classList.toggle('connected', entry !== undefined);
  if (entry === undefined) {
    setText(stateWord, 'Не подключён');
    setClassName(stateDot, 'state-dot');
    setText(identity, marketHints[market]);
    setClassName(identity, 'market-identity');
    setText(connectButton, 'Подключить');
  } else if (isSet(entry.lastError)) {
    setText(stateWord, 'Требует внимания');
    setClassName(stateDot, 'state-dot error');
    setText(identity, shownText(entry.lastError));
    setClassName(identity, 'market-identity error');
    setText(connectButton, 'Переподключить');
  } else {
    setText(stateWord, 'Подключён');
    setClassName(stateDot, 'state-dot online');
    setText(identity, shownText(entry.username || entry.externalUserId || 'Ожидает первую синхронизацию'));
    setClassName(identity, 'market-identity');
    setText(connectButton, 'Переподключить');
  }
}

function renderState(snapshot) {
  connectorState = snapshot;

  const accounts = new Map();
  // Only records are accounts; a marketplace that is not a text is as good as none.
  const entries = Array.isArray(snapshot.accounts) ? snapshot.accounts.filter(isRecord) : [];
  for (const entry of entries) accounts.set(typeof entry.marketplace === 'string' ? entry.marketplace : undefined, entry);
  const accountCount = String(accounts.size);

  const running = isSet(snapshot.serviceRunning);
  servicePill.classList.toggle('offline', !running);
  setText(servicePillText, running ? 'Служба работает' : 'Служба остановлена');
  setText(serviceButton, running ? 'Остановить службу' : 'Запустить службу');
  setText(metricService, running ? 'Онлайн' : 'Остановлена');

  setText(metricAccounts, accountCount);
  setText(navCount, accountCount);

  // Compared as text on purpose: the agent writes every time in one zone form.
  const syncTimes = [...accounts.values()]
    .map((entry) => entry.lastSyncAt)
    .filter(isSet)
    .map(shownText)
    .sort();
  setText(metricSync, syncTimes.length > 0 ? formatSync(syncTimes[syncTimes.length - 1]) : 'Ожидает');

  pairBanner.classList.toggle('visible', !isSet(snapshot.paired));

  for (const card of document.querySelectorAll('.market-card')) {
    renderCard(card, accounts.get(card.getAttribute('data-market')));
  }

  const lines = Array.isArray(snapshot.logs) ? snapshot.logs : [];
  renderLog(lines.map((line) => (line === undefined || line === null ? '' : shownText(line))));
}

async function refreshState(confirm = false) {
  if (busy || !(window.bridge && window.bridge.api)) return;
  try {
    const snapshot = await window.bridge.api.get_state();
    renderState(snapshot);
  } catch (error) {
    if (confirm) toast(failureText(error), 'error');
    return;
  }
  if (confirm) toast('Данные обновлены.', 'success');
}

// A hidden page (a minimized window) asks nothing: nobody sees it, and it refreshes at once
// when it shows again.
function pollState() {
  if (document.visibilityState !== 'hidden') refreshState();
}
