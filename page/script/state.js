// The page's state, the elements the script looks up once, and the rules for reading what the
// host sends: which fields count as set, how outside text is escaped, and what a failure says.
'use strict';

let connectorState = { paired: false, accounts: [], serviceRunning: false, logs: [] };
let busy = false;

const marketHints = {
  FunPay: 'golden_key · 32 символа',
  Playerok: 'Cookie из авторизованного браузера',
  G2G: 'Защищённый профиль Microsoft Edge',
};

const POLL_INTERVAL_MS = 3000;
const TOAST_LIFETIME_MS = 4300;
const SECRET_FOCUS_DELAY_MS = 50;
const DEFAULT_BUSY_TEXT = 'Выполняем операцию…';
const BRIDGE_MISSING_TEXT = 'Связь с приложением ещё не установлена.';

const rootElement = document.documentElement;
const servicePill = document.getElementById('servicePill');
const servicePillText = servicePill.querySelector('span');
const serviceButton = document.getElementById('serviceButton');
const metricService = document.getElementById('metricService');
const metricAccounts = document.getElementById('metricAccounts');
const metricSync = document.getElementById('metricSync');
const navCount = document.getElementById('navCount');
const pairBanner = document.getElementById('pairBanner');
const logView = document.getElementById('log');
const modalLayer = document.getElementById('modalLayer');
const modalBox = document.getElementById('modal');
const busyOverlay = document.getElementById('busy');
const busyText = document.getElementById('busyText');
const toastStack = document.getElementById('toasts');
const announcer = document.getElementById('announcer');
const workspace = document.querySelector('.workspace');
const navButtons = document.querySelectorAll('nav button');

// Snapshot and result fields count as missing when absent, null, false, zero or empty.
function isSet(value) {
  return Boolean(value);
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(value) {
  const text = value === undefined || value === null ? '' : String(value);
  return text.replace(/[&<>"']/g, (character) => HTML_ESCAPES[character]);
}

// A status is the agent's own JSON, so any value in it may be of any type. A text shown from it
// is the value's text form; a JSON object can name its own `toString`, which String() then fails on.
function shownText(value) {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function failureText(error) {
  return error instanceof Error ? error.message : String(error);
}

// The host injects the bridge; until it has, every call fails with a readable text.
function bridgeApi() {
  const api = window.bridge && window.bridge.api;
  if (!api) throw new Error(BRIDGE_MISSING_TEXT);
  return api;
}
