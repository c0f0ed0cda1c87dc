// Start-up: the markup's controls get their listeners (the page runs no inline handler), then the
// first refresh on the bridge's ready event, the poll, and the motion's first verdict.

// A call of the host whose result the page does not use.
function callHost(method) {
  window.bridge?.api[method]().catch(() => {});
}

function whenClicked(node, handler) {
  node.addEventListener('click', handler);
}

// The controls of the markup, wired here, since the page's policy runs no inline handler.
function wireControls() {
  const windowButtons = document.querySelectorAll('.window-controls button');
  whenClicked(windowButtons[0], () => callHost('minimize_window'));
  whenClicked(windowButtons[1], () => callHost('toggle_maximize'));
  whenClicked(windowButtons[2], () => callHost('close_window'));
  whenClicked(serviceButton, () => toggleService());
  whenClicked(document.querySelector('.top-actions .button.primary'), () => callHost('open_site'));
  whenClicked(pairBanner.querySelector('.button'), () => choosePairing());
  whenClicked(document.querySelector('#accounts .section-actions .button'), () => refreshState(true));
  for (const card of document.querySelectorAll('.market-card')) {
    const market = card.getAttribute('data-market');
    whenClicked(card.querySelector('.connect'), () => openConnect(market));
    whenClicked(card.querySelector('.disconnect'), () => confirmDisconnect(market));
  }
  whenClicked(modalLayer, (event) => backdropClose(event));
}

wireControls();

window.addEventListener('bridgeready', () => { refreshState(); });
setInterval(pollState, POLL_INTERVAL_MS);
updateMotion();
// The quiet span counts from the loaded document: by then a span shortened for a test is in place.
document.addEventListener('DOMContentLoaded', () => {
  lastInputAt = performance.now();
  awaitQuiet(motionTimings.quietMs);
}, { once: true });
