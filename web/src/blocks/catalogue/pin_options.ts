// The pin choices of the active board, as the board pin dropdown offers them.

import { builtinPins } from '../../core/boards/builtin_pins';

/** Dropdown value meaning that no pin is chosen; the generator refuses it. */
export const k_undeclared_pin = '__ZARN_PIN_UNDECLARED__';
const k_undeclared_pin_label = '未声明引脚';

export type PinOption = [label: string, value: string];

/**
 * The pins of the board the workspace edits. Pins registered for a board win
 * over its built-in list; without any pins the dropdown offers only the
 * undeclared-pin choice.
 */
export class PinOptionSource {
  private fqbn = 'esp32:esp32:esp32c5';
  private registered: PinOption[] | null = null;

  /** Switches to a board; `pins` are its declared pins, when it has any. */
  activate(fqbn: string, pins?: readonly PinOption[]): void {
    this.fqbn = (fqbn ?? '').trim();
    this.registered = pins && pins.length > 0 ? pins.map(([label, value]) => [label, value]) : null;
  }

  activeFqbn(): string {
    return this.fqbn;
  }

  options(): PinOption[] {
    if (this.registered) return this.registered.map(([label, value]) => [label, value]);
    const builtin = builtinPins(this.fqbn).map((pin): PinOption => [pin.label, pin.value]);
    return builtin.length > 0 ? builtin : [[k_undeclared_pin_label, k_undeclared_pin]];
  }
}

/** The page-wide pin source every board pin dropdown reads. */
export function activePinOptions(): PinOptionSource {
  return pagePinSource;
}

const pagePinSource = new PinOptionSource();
