// What a user cannot bring into view. Run in the page, OUT_OF_REACH lists every shown text and
// control that a box clipping its overflow cuts off where the user cannot scroll it back: a box
// that hides its overflow in that direction, the part before a scroll box's start, or the
// viewport, since the page itself never scrolls. Decorative parts (hidden from assistive
// technology) do not count.
export const OUT_OF_REACH = `(() => {
  const shown = (node) => node.getClientRects().length > 0 && !node.closest('[aria-hidden="true"]');
  const hides = (overflow) => overflow === 'hidden' || overflow === 'clip';
  const scrolls = (overflow) => overflow === 'auto' || overflow === 'scroll';
  // One direction: the span [start, end] against a box's visible span [from, to], whose content
  // starts at origin. A scroll box can show any part from its origin on, so past it only its own
  // visible span has still to be reached.
  const step = (span, overflow, from, to, origin) => {
    if (hides(overflow)) return span[0] >= from - 0.5 && span[1] <= to + 0.5 ? span : null;
    if (scrolls(overflow)) return span[0] >= origin - 0.5 ? [from, to] : null;
    return span;
  };
  const reachable = (rect, node) => {
    if (rect.width === 0 || rect.height === 0) return true;
    let x = [rect.left, rect.right];
    let y = [rect.top, rect.bottom];
    for (let box = node.parentElement; box && box !== document.documentElement; box = box.parentElement) {
      const style = getComputedStyle(box);
      const edge = box.getBoundingClientRect();
      const left = edge.left + box.clientLeft;
      const top = edge.top + box.clientTop;
      x = step(x, style.overflowX, left, left + box.clientWidth, left - box.scrollLeft);
      y = step(y, style.overflowY, top, top + box.clientHeight, top - box.scrollTop);
      if (!x || !y) return false;
      if (style.position === 'fixed') break;
    }
    return x[0] >= -0.5 && x[1] <= innerWidth + 0.5 && y[0] >= -0.5 && y[1] <= innerHeight + 0.5;
  };
  const cut = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    const owner = text.parentElement;
    if (!text.textContent.trim() || owner.closest('script, style') || !shown(owner)) continue;
    const range = document.createRange();
    range.selectNodeContents(text);
    if ([...range.getClientRects()].some((rect) => !reachable(rect, owner))) cut.push('text: ' + text.textContent.trim());
  }
  for (const control of document.querySelectorAll('button, input, textarea, [tabindex]')) {
    if (shown(control) && !reachable(control.getBoundingClientRect(), control)) {
      cut.push('control: ' + (control.getAttribute('aria-label') || control.id || control.textContent.trim()));
    }
  }
  return cut;
})()`;
