import { useEffect } from "react";
import { focusableSelector, focusQuietly, tabbables } from "../components/focus-layer";

// The parts of the page a control belongs to; the focus moves on within the part first.
const regions = ".modal, .ctx-menu, .downloads-panel, .sidebar, .detail, .content";

const reachable = (el: HTMLElement) =>
  el.matches(focusableSelector) &&
  el.tabIndex >= 0 &&
  (typeof el.checkVisibility !== "function" || el.checkVisibility());

// The first control after `el` in document order inside `region`.
function controlAfter(el: HTMLElement, region: HTMLElement): HTMLElement | null {
  const walk = document.createTreeWalker(region, NodeFilter.SHOW_ELEMENT);
  walk.currentNode = el;
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (el.contains(n)) continue;
    if (n instanceof HTMLElement && reachable(n)) return n;
  }
  return null;
}

// The box that scrolls `el`, if any.
function scrollerOf(el: HTMLElement): HTMLElement | null {
  for (let box = el.parentElement; box; box = box.parentElement) {
    if (box.scrollHeight > box.clientHeight && /auto|scroll/.test(getComputedStyle(box).overflowY))
      return box;
  }
  return null;
}

// The view's own place for the focus: its search box, else its first control.
function viewHome(): HTMLElement | null {
  const view = document.querySelector<HTMLElement>(".content");
  if (!view) return null;
  const search = view.querySelector<HTMLElement>(".search");
  if (search && reachable(search)) return search;
  return tabbables(view)[0] ?? null;
}

// When the control with the focus leaves the page (its bar closes, its panel empties, the
// empty-library panel gives way to the table), the focus goes on to the control that followed
// it in the same part of the page, else to the view, instead of falling to the page itself.
// What moves the focus on its own (a dialog giving it back) has done so before this looks. A
// row that a long list stops drawing as it scrolls away is left to the list.
export function useFocusRescue() {
  useEffect(() => {
    let last: {
      el: HTMLElement;
      next: HTMLElement | null;
      scroller: HTMLElement | null;
      scrollTop: number;
    } | null = null;
    const onFocusIn = (e: FocusEvent) => {
      const el = e.target;
      if (!(el instanceof HTMLElement)) return;
      const region = el.closest<HTMLElement>(regions);
      const scroller = scrollerOf(el);
      last = {
        el,
        next: region ? controlAfter(el, region) : null,
        scroller,
        scrollTop: scroller?.scrollTop ?? 0,
      };
    };
    const check = () => {
      if (!last || last.el.isConnected) return;
      const active = document.activeElement;
      if (active && active !== document.body) return;
      const { next, scroller, scrollTop } = last;
      last = null;
      if (scroller?.isConnected && scroller.scrollTop !== scrollTop) return;
      focusQuietly(next && next.isConnected && reachable(next) ? next : viewHome());
    };
    document.addEventListener("focusin", onFocusIn);
    const changes = new MutationObserver(check);
    changes.observe(document.body, { childList: true, subtree: true });
    return () => {
      document.removeEventListener("focusin", onFocusIn);
      changes.disconnect();
    };
  }, []);
}
