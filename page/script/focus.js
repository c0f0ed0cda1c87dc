// Focus and announcements: the live region and the toasts, what the overlays make inert, where
// the focus goes back to, and the navigation, which moves the focus into the chosen section.

// Appends a line to the polite live region, where screen readers read it once; it goes when
// `lifetimeMs` has passed, or stays until the caller removes it.
function announce(text, lifetimeMs) {
  const line = document.createElement('div');
  line.textContent = text;
  announcer.append(line);
  if (lifetimeMs !== undefined) setTimeout(() => line.remove(), lifetimeMs);
  return line;
}

function toast(message, type = 'success') {
  if (message === undefined || message === null || message === '') return;
  const item = document.createElement('div');
  item.className = `toast ${type}`;
  item.textContent = String(message);
  // A failure interrupts what the screen reader is saying; anything else waits its turn.
  if (type === 'error') item.setAttribute('role', 'alert');
  else announce(item.textContent, TOAST_LIFETIME_MS);
  toastStack.append(item);
  setTimeout(() => item.remove(), TOAST_LIFETIME_MS);
  return item;
}

// What the overlays cover takes neither the focus nor clicks and is hidden from screen readers:
// the workspace under a dialog, and also the dialog layer under the busy overlay. The title bar
// is outside both, so its window buttons stay usable.
function updateInert() {
  workspace.inert = busy || modalLayer.classList.contains('visible');
  modalLayer.inert = busy;
}

// The control that has the keyboard focus, or null when nothing on the page has it.
function focusedControl() {
  const active = document.activeElement;
  return active && active !== document.body && active !== document.documentElement ? active : null;
}

// Gives the focus back to a control after a dialog or an operation: to the control itself while
// it can take it, else to the market card that holds it.
function focusBack(control) {
  if (!control) return;
  const usable = control.isConnected && !control.disabled && control.getClientRects().length > 0
    && !control.closest('[inert]');
  if (usable) control.focus();
  else control.closest('.market-card')?.focus();
}

// Smooth unless the user asks the system for less motion.
function scrollMotion() {
  return reducedMotion.matches ? 'instant' : 'smooth';
}

function navigate(button) {
  for (const other of navButtons) {
    other.classList.toggle('active', other === button);
    if (other === button) other.setAttribute('aria-current', 'true');
    else other.removeAttribute('aria-current');
  }
  const targetId = button.getAttribute('data-target');
  const target = document.getElementById(targetId);
  if (!target) return;
  target.scrollIntoView({ behavior: scrollMotion(), block: targetId === 'overview' ? 'start' : 'center' });
  // The next Tab goes on in the chosen section, not in the sidebar.
  target.querySelector('h1[tabindex], h2[tabindex], strong[tabindex]')?.focus({ preventScroll: true });
}

for (const button of navButtons) button.addEventListener('click', () => navigate(button));
