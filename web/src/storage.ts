// Local storage that may be missing or refuse writes: reads then give nothing, writes are skipped.

export function read_setting(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function write_setting(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage full or disabled: the setting lasts for this page only.
  }
}
