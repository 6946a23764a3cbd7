// The one source of pin dropdown options: registrations per (FQBN, package) and the active board.
// Without pins for a board, dropdowns fall back to its built-in list, or show only the undeclared-pin
// sentinel, which the generator refuses.

export const k_undeclared_pin = '__ZARN_PIN_UNDECLARED__';
export const k_undeclared_pin_label = '未声明引脚';
const k_no_capability_suffix = '（能力未声明）';

export type PinOption = [label: string, value: string];

export interface PinIdentity {
  fqbn: string;
  packageId?: string;
  isCustom?: boolean;
}

interface NormalizedPin {
  label: string;
  value: string;
  capabilities: string[] | null;
}

/** A pin token: a decimal number without leading zeros or an identifier, at most 128 characters; else null. */
export function normalize_pin_value(value: unknown): string | null {
  let text: string;
  if (typeof value === 'number') {
    if (!Number.isSafeInteger(value) || value < 0) return null;
    text = String(value);
  } else if (typeof value === 'string') {
    text = value.trim();
  } else {
    return null;
  }
  if (text === '' || text.length > 128 || text === k_undeclared_pin) return null;
  return /^(?:0|[1-9][0-9]*)$/.test(text) || /^[A-Za-z_][A-Za-z0-9_]*$/.test(text) ? text : null;
}

/** The first of the keys that holds a non-empty text or a number. */
export function first_value(record: Record<string, unknown>, keys: string[]): unknown {
  for (const key of keys) {
    const value = record[key];
    if ((typeof value === 'string' && value.trim() !== '') || typeof value === 'number') return value;
  }
  return undefined;
}

/** Pins from texts, (label, value) pairs or objects; invalid items and repeated values (any case) are dropped. */
export function normalize_pin_options(items: readonly unknown[]): NormalizedPin[] {
  const seen = new Set<string>();
  const pins: NormalizedPin[] = [];
  for (const item of items ?? []) {
    let label: unknown;
    let raw: unknown;
    let capabilities: unknown;
    if (typeof item === 'string') [label, raw] = [item, item];
    else if (Array.isArray(item)) [label, raw] = [item[0], item[1] === undefined || item[1] === '' ? item[0] : item[1]];
    else if (item && typeof item === 'object') {
      const record = item as Record<string, unknown>;
      label = first_value(record, ['label', 'name', 'key']);
      raw = first_value(record, ['value', 'id', 'val']) ?? label;
      capabilities = record.capabilities;
    }
    const text = typeof label === 'string' ? label.trim() : typeof label === 'number' ? String(label) : '';
    const value = normalize_pin_value(raw);
    if (text === '' || value === null || seen.has(value.toLowerCase())) continue;
    seen.add(value.toLowerCase());
    const words = Array.isArray(capabilities)
      ? [...new Set(capabilities.filter((word): word is string => typeof word === 'string').map((word) => word.trim().toLowerCase().replace(/_/g, '-')).filter(Boolean))]
      : [];
    pins.push({ label: text, value, capabilities: words.length > 0 ? words : null });
  }
  return pins;
}

export function registry_key(fqbn: string, package_id?: string): string {
  const pkg = package_id || fqbn;
  return `${fqbn.length}:${fqbn}${pkg.length}:${pkg}`;
}

const k_capability_words: Record<'digital' | 'analog' | 'pwm', string[]> = {
  digital: ['digital', 'gpio', 'digital-input', 'digital-output'],
  analog: ['analog', 'adc', 'analog-input'],
  pwm: ['pwm', 'analog-output'],
};

const sentinel = (): PinOption[] => [[k_undeclared_pin_label, k_undeclared_pin]];
const options = (pins: NormalizedPin[], suffix = ''): PinOption[] => pins.map((pin) => [pin.label + suffix, pin.value]);

export class PinRegistry {
  private active: Required<PinIdentity> = { fqbn: 'esp32:esp32:esp32c5', packageId: 'esp32:esp32:esp32c5', isCustom: false };
  private registrations = new Map<string, { pins: NormalizedPin[]; isCustom: boolean }>();

  activate(identity: PinIdentity): void {
    const fqbn = (identity.fqbn ?? '').trim();
    this.active = { fqbn, packageId: (identity.packageId ?? '').trim() || fqbn, isCustom: identity.isCustom === true };
  }

  getActiveIdentity(): Required<PinIdentity> {
    return { ...this.active };
  }

  register(identity: PinIdentity, pins: readonly unknown[]): void {
    const fqbn = (identity.fqbn ?? '').trim();
    this.registrations.set(registry_key(fqbn, (identity.packageId ?? '').trim()), {
      pins: normalize_pin_options(pins),
      isCustom: identity.isCustom === true,
    });
  }

  private registration(identity: PinIdentity = this.active) {
    return this.registrations.get(registry_key(identity.fqbn, identity.packageId));
  }

  /** The dropdown options of the active board. */
  resolve(fallback: readonly unknown[] = []): PinOption[] {
    const registered = this.registration();
    if (registered && registered.pins.length > 0) return options(registered.pins);
    if (this.active.isCustom || registered?.isCustom) return sentinel();
    const pins = normalize_pin_options(fallback);
    return pins.length > 0 ? options(pins) : sentinel();
  }

  /** The options of a board that can serve a kind of use; pins without capability data are all offered, marked. */
  resolveCapability(identity: PinIdentity, kind: 'digital' | 'analog' | 'pwm', fallback: readonly unknown[] = []): PinOption[] {
    const registered = this.registration({ fqbn: identity.fqbn.trim(), packageId: (identity.packageId ?? '').trim() });
    if (registered && registered.pins.length > 0) {
      if (registered.pins.every((pin) => pin.capabilities === null)) return options(registered.pins, k_no_capability_suffix);
      const fit = registered.pins.filter((pin) => pin.capabilities?.some((word) => k_capability_words[kind].includes(word)));
      return fit.length > 0 ? options(fit) : sentinel();
    }
    if (identity.isCustom) return sentinel();
    const pins = normalize_pin_options(fallback);
    return pins.length > 0 ? options(pins, k_no_capability_suffix) : sentinel();
  }
}
