// How long a progressive load works before it yields to the page again. Each yield lets the page paint
// and run what the load queued (the library's deferred work per block, the progress shown): the load
// keeps that pause to a tenth of its time, and yields at least every 100 ms so that progress shows and a
// cancel is heard at once. Input waiting for the page ends a slice at the next stack.

/** The shortest slice: one frame. */
export const k_min_slice_ms = 16;
/** The longest slice: the page answers input within this. */
export const k_max_slice_ms = 100;
/** Work per unit of pause. */
const k_work_per_pause = 9;

/**
 * The next slice after a yield that kept the load waiting `pause_ms`. A yield for input that was waiting
 * is followed by one frame's work only: a press comes with its release and the frame that shows what it
 * did, each of which would otherwise wait behind a whole slice.
 */
export function load_slice_ms(pause_ms: number, for_input = false): number {
  if (for_input) return k_min_slice_ms;
  return Math.min(k_max_slice_ms, Math.max(k_min_slice_ms, k_work_per_pause * pause_ms));
}
