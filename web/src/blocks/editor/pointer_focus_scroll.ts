// Blockly scrolls every node that takes the focus into view. That serves keyboard navigation and a
// block inserted from the search, but after a pointer gesture on the canvas (a drop from the flyout,
// a click on a block) it moves the view away from where the user works. Scrolling for focus is kept
// unless the last input was a pointer press inside the workspace.
import type * as Blockly from 'blockly/core';

/** Installs the rule on `workspace`; the returned function removes it. */
export function keep_view_after_pointer_focus(workspace: Blockly.WorkspaceSvg): () => void {
  const area = workspace.getInjectionDiv();
  let pointer = false;
  const pressed = (event: PointerEvent) => (pointer = event.target instanceof Node && area.contains(event.target));
  const typed = () => (pointer = false);
  document.addEventListener('pointerdown', pressed, true);
  document.addEventListener('keydown', typed, true);
  const scroll = workspace.scrollBoundsIntoView;
  workspace.scrollBoundsIntoView = function (this: Blockly.WorkspaceSvg, ...args: Parameters<Blockly.WorkspaceSvg['scrollBoundsIntoView']>) {
    if (!pointer) scroll.apply(this, args);
  };
  return () => {
    document.removeEventListener('pointerdown', pressed, true);
    document.removeEventListener('keydown', typed, true);
    workspace.scrollBoundsIntoView = scroll;
  };
}
