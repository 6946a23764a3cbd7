// Every image of a block (an image field, a dropdown's arrow) fires a load event once drawn. On its way
// down, the event passes React's listener at the page's root, which walks up from the image through
// every block the image sits in to find the component it belongs to: statements nest inside the one
// above them, so a chain of a thousand statements with an image each costs a thousand walks of up to a
// thousand ancestors. Nothing in the page listens for those loads, so they stop before the root.
import type * as Blockly from 'blockly/core';

/** Keeps the load events of images inside `workspace` from the page; the returned function stops it. */
export function keep_image_loads_in_workspace(workspace: Blockly.WorkspaceSvg): () => void {
  const area = workspace.getInjectionDiv();
  const loaded = (event: Event) => {
    if (event.target instanceof SVGImageElement && area.contains(event.target)) event.stopPropagation();
  };
  document.addEventListener('load', loaded, true);
  return () => document.removeEventListener('load', loaded, true);
}
