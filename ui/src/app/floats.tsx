import { useLayoutEffect, useState, type ReactNode } from "react";

// The bar a view docks at its bottom edge (the library's bulk bar) carries this attribute;
// the floating bars stay above it.
export const dockedAttr = "data-docked";

// The height of the bar docked at the bottom of the view in `box` (the content column), 0
// while there is none; followed as views change, bars come and go and a bar wraps.
export function useDockedHeight(box: HTMLElement | null): number {
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    if (!box) return;
    let bar: HTMLElement | null = null;
    const measure = () => setHeight(bar ? bar.offsetHeight : 0);
    const sizes = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    const find = () => {
      const next = box.querySelector<HTMLElement>(`:scope > * > [${dockedAttr}]`);
      if (next !== bar) {
        if (bar) sizes?.unobserve(bar);
        bar = next;
        if (bar) sizes?.observe(bar);
      }
      measure();
    };
    const views = new MutationObserver(find);
    views.observe(box, { childList: true, subtree: true });
    find();
    return () => {
      views.disconnect();
      sizes?.disconnect();
    };
  }, [box]);
  return height;
}

// The toast and the progress bars float over the view, stacked so that none lies on another,
// above the view's docked bar and inside the view's column, clear of the sidebar's and the
// detail column's controls.
export function Floats({ lift, children }: { lift: number; children: ReactNode }) {
  return (
    <div className="floats" style={{ bottom: lift }}>
      {children}
    </div>
  );
}
