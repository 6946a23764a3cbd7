// The keyboard rule every dialog of the page follows: the focus moves in when it opens, Tab and
// Shift+Tab cycle inside it, Enter runs its primary control, Escape cancels, and the focus goes back
// where it was (or to the place the dialog names) when it closes.
import { useLayoutEffect, useRef, type RefObject } from 'react';
import { useEscapeLayer } from './escape_layers';

/** Marks the control Enter runs: the dialog's primary action, run only while it is enabled. */
export const k_dialog_primary = { 'data-dialog-primary': '' } as const;
/** Marks the control that takes the focus first, where that is not the first field. */
export const k_dialog_first_focus = { 'data-dialog-first-focus': '' } as const;

const k_focusable =
  'button, input, select, textarea, a[href], iframe, summary, [contenteditable="true"], [tabindex]:not([tabindex="-1"])';
const k_fields = 'input:not([type="checkbox"]):not([type="radio"]):not([type="button"]), select, textarea';
// Controls whose own activation Enter belongs to.
const k_own_enter = 'button, a[href], summary, [role="button"], [role="tab"], [role="menuitem"], textarea, [contenteditable="true"]';

/** Where Tab (or Shift+Tab) moves from position `at` among `count` stops; -1 is a focus outside them. */
export function next_in_cycle(count: number, at: number, backwards: boolean): number {
  if (count === 0) return -1;
  if (at < 0) return backwards ? count - 1 : 0;
  return (at + (backwards ? count - 1 : 1)) % count;
}

function usable(element: HTMLElement): boolean {
  if (element.matches(':disabled') || element.closest('[inert], [hidden]')) return false;
  return typeof element.checkVisibility === 'function' ? element.checkVisibility({ visibilityProperty: true }) : true;
}

/** The Tab stops of `root` in document order. */
export function tab_stops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(k_focusable)].filter(
    (element) => usable(element) && element.tabIndex >= 0 && !(element instanceof HTMLInputElement && element.type === 'hidden'),
  );
}

function primary_of(root: HTMLElement): HTMLElement | null {
  const marked = [...root.querySelectorAll<HTMLElement>('[data-dialog-primary]')];
  return marked.find((element) => usable(element) && element.getAttribute('aria-disabled') !== 'true') ?? null;
}

function first_focus_of(root: HTMLElement): HTMLElement {
  const marked = root.querySelector<HTMLElement>('[data-dialog-first-focus]');
  if (marked && usable(marked)) return marked;
  const field = [...root.querySelectorAll<HTMLElement>(k_fields)].find(usable);
  return field ?? primary_of(root) ?? tab_stops(root)[0] ?? root;
}

// Open dialogs, the newest last: the keys belong to the newest alone.
const k_open: HTMLElement[] = [];

function on_key(event: KeyboardEvent): void {
  const box = k_open.at(-1);
  if (!box || event.isComposing) return;
  if (event.key === 'Tab' && !event.ctrlKey && !event.altKey && !event.metaKey) {
    const stops = tab_stops(box);
    const next = next_in_cycle(stops.length, stops.indexOf(document.activeElement as HTMLElement), event.shiftKey);
    event.preventDefault();
    (stops[next] ?? box).focus();
    return;
  }
  if (event.key !== 'Enter' || event.defaultPrevented || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
  const from = event.target as HTMLElement | null;
  const primary = primary_of(box);
  if (!primary || !from || !box.contains(from) || (from !== primary && from.closest(k_own_enter))) return;
  event.preventDefault();
  primary.click();
}

export interface DialogFocusOptions {
  /** What Escape does; null while the dialog must stay (Escape then does nothing). */
  cancel: (() => void) | null;
  /** Where the focus goes when the dialog closes, instead of where it was when it opened. */
  returnTo?: () => void;
}

/**
 * Gives the dialog drawn in `box` the keyboard rule while it is mounted. Enter runs the enabled control
 * marked `k_dialog_primary`, except from a button, a link or a text area (they keep their own Enter) or
 * when a field has already taken the key.
 */
export function useDialogFocus(box: RefObject<HTMLElement | null>, { cancel, returnTo }: DialogFocusOptions): void {
  const latest = useRef({ cancel, returnTo });
  latest.current = { cancel, returnTo };
  useEscapeLayer(() => latest.current.cancel?.());

  // Layout effects: the focus is taken before the page paints, and given back before the dialog leaves
  // the page (after that, a focus inside it would fall to the body).
  useLayoutEffect(() => {
    const own = box.current;
    if (!own) return;
    const previous = document.activeElement as HTMLElement | null;
    if (!own.hasAttribute('tabindex')) own.tabIndex = -1;
    if (!own.contains(document.activeElement)) first_focus_of(own).focus();
    if (k_open.length === 0) {
      // Bubbling, after the page's own handlers: a field that takes Enter itself says so by preventing it.
      document.addEventListener('keydown', on_key);
    }
    k_open.push(own);
    // The control that held the focus can leave the page or be disabled (a section that finished
    // loading, a button while its action runs): the focus then stays on the dialog itself, not on the
    // body, without scrolling it away from where the user is. A focus that moves on to another element
    // (a field the user clicked) is left where it goes: the check runs while the browser is still
    // between the two, and taking the focus then would cancel the move. A frame of another site whose
    // document takes the focus is reported as losing it, with none focused here for a moment: the focus
    // is then inside that frame, and stays there.
    const keep = (event: FocusEvent) => {
      if (event.relatedTarget !== null || event.target instanceof HTMLIFrameElement) return;
      queueMicrotask(() => {
        const at = document.activeElement;
        if (k_open.at(-1) === own && own.isConnected && (at === null || at === document.body)) own.focus({ preventScroll: true });
      });
    };
    own.addEventListener('focusout', keep);
    return () => {
      own.removeEventListener('focusout', keep);
      k_open.splice(k_open.indexOf(own), 1);
      if (k_open.length === 0) document.removeEventListener('keydown', on_key);
      const back = latest.current.returnTo;
      if (back) back();
      else if (previous?.isConnected) previous.focus();
    };
  }, []);
}

/**
 * A question drawn inside a dialog that is already open (a confirmation over its list) takes the focus
 * as a dialog does when it opens, by the same rule, and gives it back when it goes. One drawn together
 * with its dialog leaves that to the dialog.
 */
export function useQuestionFocus(group: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const own = group.current?.parentElement;
    if (!own || !k_open.some((box) => box.contains(own))) return;
    const previous = document.activeElement as HTMLElement | null;
    first_focus_of(own).focus();
    return () => {
      const at = document.activeElement;
      if (previous?.isConnected && (at === null || at === document.body || own.contains(at))) previous.focus();
    };
  }, []);
}
