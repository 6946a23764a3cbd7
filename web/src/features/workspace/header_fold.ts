// How far the workspace header folds: labels to icons, then the board and port to a row of their own,
// then every group wrapping. The window's width sets the least fold; the header's content (the
// language, a long board or port name, a core install starting) may ask for more, so that every
// control stays inside the window and every name stays readable. A text that ticks (marked
// `data-zarn-ticking`, a box of one width) is no change of content: the fold is measured again on a
// resize and on other changes only, never on each tick, and so never flips between two folds with them.
import { useLayoutEffect, type RefObject } from 'react';

/** The widest window of each fold; wider windows need none. */
const k_fold_widths = [1499, 1179, 1049, 855] as const;
/** The last fold: everything wraps, so nothing can be out of reach. */
const k_last_fold = k_fold_widths.length + 1;
/** A text shortened to an ellipsis and narrower than this is unreadable. */
const k_readable_px = 96;

/** The least fold a window of `width` pixels takes. */
function least_fold(width: number): number {
  return k_fold_widths.filter((widest) => width <= widest).length;
}

/** Whether an element is narrower than its parts laid side by side: some part of it is cut or pressed. */
function narrower_than_parts(element: HTMLElement): boolean {
  let parts = 0;
  for (const part of element.children) parts += part.scrollWidth;
  return parts > element.clientWidth + 1;
}

/**
 * True when some of the header's content is cut off, sticks out or is shortened past reading; a part
 * marked `data-zarn-gives-way` (the project's title down to its least width, the start of a board or
 * port name) may shorten, but a name (marked `data-zarn-name`) that shortens keeps a readable width:
 * "a…" of a short name tells nothing.
 */
function crowded(header: HTMLElement): boolean {
  if (header.scrollWidth > header.clientWidth + 1) return true;
  for (const column of header.children) if (column.scrollWidth > column.clientWidth + 1) return true;
  const right = header.getBoundingClientRect().right;
  for (const element of header.querySelectorAll<HTMLElement>('*')) {
    const style = getComputedStyle(element);
    if (style.position === 'fixed' || element.getClientRects().length === 0) continue;
    if (element.getBoundingClientRect().right > right + 0.5) return true;
    // A button narrower than its content: the content sticks out over its neighbour.
    if (element instanceof HTMLButtonElement && element.scrollWidth > element.clientWidth + 1) return true;
    if (element.hasAttribute('data-zarn-name') && narrower_than_parts(element) && element.clientWidth < k_readable_px) return true;
    if (element.hasAttribute('data-zarn-gives-way')) continue;
    if (style.textOverflow === 'ellipsis' && element.scrollWidth > element.clientWidth + 1 && element.clientWidth < k_readable_px) return true;
  }
  return false;
}

/** Sets the header's fold: the least one for the window at which its content is not crowded. */
function fold(header: HTMLElement): void {
  let level = least_fold(window.innerWidth);
  const apply = () => header.setAttribute('data-zarn-fold', Array.from({ length: level }, (_, index) => String(index + 1)).join(' '));
  apply();
  while (level < k_last_fold && crowded(header)) {
    level += 1;
    apply();
  }
}

/** Whether a changed node lies in a text that ticks. */
function in_ticking(node: Node): boolean {
  const element = node instanceof Element ? node : node.parentElement;
  return element?.closest('[data-zarn-ticking]') != null;
}

/** Keeps the header folded to fit: on window resizes, on any change of its content and once its fonts are in. */
export function useHeaderFold(ref: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const header = ref.current;
    if (!header) return;
    let frame = 0;
    let live = true;
    const later = () => {
      if (frame === 0 && live) frame = requestAnimationFrame(() => ((frame = 0), fold(header)));
    };
    fold(header);
    window.addEventListener('resize', later);
    const observer = new MutationObserver((records) => {
      if (records.some((record) => !in_ticking(record.target))) later();
    });
    observer.observe(header, { childList: true, subtree: true, characterData: true });
    void document.fonts?.ready.then(later);
    return () => {
      live = false;
      cancelAnimationFrame(frame);
      observer.disconnect();
      window.removeEventListener('resize', later);
    };
  }, [ref]);
}
