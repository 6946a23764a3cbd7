// A control whose work ended in the user's no (a question they declined) gets the focus back, so that the
// focus never falls behind the dialog the control lives in.

/** The control that has the focus now, where it goes back to; none when the focus is nowhere. */
export function focused_control(): HTMLElement | null {
  const focused = document.activeElement;
  return focused instanceof HTMLElement && focused !== document.body ? focused : null;
}

/**
 * Gives the focus back to `control` once it can take it: the dialog that asked disables its buttons until
 * its work ends, which comes at once after the user's no.
 */
export function give_focus_back(control: HTMLElement | null): void {
  if (!control) return;
  const settled = () => {
    if (!control.isConnected) return true;
    if (control.matches(':disabled')) return false;
    control.focus();
    return true;
  };
  if (settled()) return;
  const watch = new MutationObserver(() => {
    if (settled()) watch.disconnect();
  });
  watch.observe(control, { attributes: true, attributeFilter: ['disabled'] });
}
