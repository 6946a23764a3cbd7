// Escape belongs to the topmost open layer (shared dialog, modal, popover): each layer registers while
// it is open, and one capturing listener hands the key to the newest, so a dialog opened above
// another closes alone.
import { useEffect, useRef } from 'react';

interface Layer {
  escape: () => void;
}

const k_layers: Layer[] = [];

function on_key(event: KeyboardEvent): void {
  const top = k_layers.at(-1);
  if (event.key !== 'Escape' || event.isComposing || !top) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  top.escape();
}

/** While `escape` is given, Escape runs it when no layer opened later is still open. */
export function useEscapeLayer(escape: (() => void) | null): void {
  const latest = useRef(escape);
  latest.current = escape;
  const active = escape !== null;
  useEffect(() => {
    if (!active) return;
    const layer: Layer = { escape: () => latest.current?.() };
    if (k_layers.length === 0) window.addEventListener('keydown', on_key, true);
    k_layers.push(layer);
    return () => {
      k_layers.splice(k_layers.indexOf(layer), 1);
      if (k_layers.length === 0) window.removeEventListener('keydown', on_key, true);
    };
  }, [active]);
}
