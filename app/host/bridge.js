// Page side of the script bridge. Every window host injects this file at document creation,
// before the page's own script runs, and replaces the method-list token with a JSON array.
(() => {
  'use strict';

  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;

  const methodNames = __BRENVIK_METHODS__;
  const pending = new Map();
  let nextId = 1;

  function call(method, params) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        webview.postMessage({ id, method, params });
      } catch (error) {
        pending.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    });
  }

  // Hosts may post the answer as a JSON object or as its text.
  webview.addEventListener('message', (event) => {
    let data = event.data;
    if (typeof data === 'string') {
      try {
        data = JSON.parse(data);
      } catch {
        return;
      }
    }
    if (data === null || typeof data !== 'object' || !pending.has(data.id)) return;
    const { resolve, reject } = pending.get(data.id);
    pending.delete(data.id);
    if (Object.prototype.hasOwnProperty.call(data, 'error')) reject(new Error(String(data.error)));
    else resolve(data.result);
  });

  const api = {};
  for (const name of methodNames) api[name] = (...params) => call(name, params);
  window.bridge = { api };

  // The frameless window moves only when the host is told a press landed on the title bar;
  // the second press of a double-click maximizes or restores it, as on a system title bar.
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest('.drag-region') || event.target.closest('.window-controls')) return;
    webview.postMessage(event.detail === 2 ? { event: 'drag', double: true } : { event: 'drag' });
  });

  const announce = () => window.dispatchEvent(new Event('bridgeready'));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', announce, { once: true });
  else announce();
})();
