// A screen drawn anew in place of another in one step (the workspace switched to the project that Save
// as wrote or Open project chose) gives the focus to its control at the place the replaced screen had it
// on, rather than letting it fall to the body with the replaced screen.
import { useLayoutEffect, type RefObject } from 'react';

/** Where the focus was in a screen that left the page: the child positions from its root, and the tag. */
export interface FocusPlace {
  path: number[];
  tag: string;
}

/** What a screen leaves for the one drawn in its stead: a ref owned by what draws them both. */
export type FocusHandover = RefObject<FocusPlace | null>;

function place_in(root: HTMLElement, element: Element): FocusPlace | null {
  const path: number[] = [];
  for (let at: Element = element; at !== root; at = at.parentElement!) {
    if (!at.parentElement) return null;
    path.unshift([...at.parentElement.children].indexOf(at));
  }
  return { path, tag: element.tagName };
}

function element_at(root: HTMLElement, place: FocusPlace): HTMLElement | null {
  let at: Element | undefined = root;
  for (const index of place.path) at = at?.children[index];
  return at instanceof HTMLElement && at.tagName === place.tag && !at.matches(':disabled') ? at : null;
}

/**
 * Gives the screen drawn in `root` the focus place the screen it replaced left in `handover`, and leaves
 * its own there when it goes. Only a screen drawn in the same step takes it: one drawn later (after the
 * dashboard, say) starts as any screen does.
 */
export function useFocusPlace(root: RefObject<HTMLElement | null>, handover: FocusHandover): void {
  useLayoutEffect(() => {
    const own = root.current;
    if (!own) return;
    const left = handover.current;
    handover.current = null;
    const at = document.activeElement;
    if (left && (at === null || at === document.body)) element_at(own, left)?.focus();
    return () => {
      const focused = document.activeElement;
      if (!focused || !own.contains(focused)) return;
      handover.current = place_in(own, focused);
      // The screen drawn in the same step has taken it by then.
      queueMicrotask(() => {
        handover.current = null;
      });
    };
  }, []);
}
