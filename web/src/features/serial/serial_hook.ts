// What tools and browser tests read of the serial console (`window.__ZARN_SERIAL__`): the terminal's
// lines and the plotter's chart data, through the same objects the screens draw from.

export const k_serial_hook = '__ZARN_SERIAL__';

type Reader = () => unknown;

/** Offers a reader under a name while a screen lives; returns the function that withdraws it. */
export function register_serial_hook(name: string, reader: Reader): () => void {
  const host = window as unknown as Record<string, Record<string, Reader> | undefined>;
  const hook = (host[k_serial_hook] ??= {});
  hook[name] = reader;
  return () => {
    if (hook[name] === reader) delete hook[name];
  };
}
