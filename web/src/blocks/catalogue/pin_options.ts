// The pin choices of the active board, as the board pin dropdown offers them: the page's one pin
// registry, with the board's built-in pins as fallback.

import { builtin_pins } from '../../core/boards/builtin_pins';
import { PinRegistry, k_undeclared_pin, type PinIdentity, type PinOption } from '../../core/boards/pin_registry';

export { k_undeclared_pin };
export type { PinOption };

/**
 * The pins of the board the workspace edits. Pins registered for a board win
 * over its built-in list; a custom board without pins, or a board without
 * any list, offers only the undeclared-pin choice.
 */
export class PinOptionSource {
  readonly registry = new PinRegistry();

  /** Switches to a board; `pins` are its declared pins, when it has any. */
  activate(fqbn: string, pins?: readonly unknown[], identity: Omit<PinIdentity, 'fqbn'> = {}): void {
    const board = { fqbn: (fqbn ?? '').trim(), ...identity };
    this.registry.register(board, pins ?? []);
    this.registry.activate(board);
  }

  activeFqbn(): string {
    return this.registry.getActiveIdentity().fqbn;
  }

  options(): PinOption[] {
    return this.registry.resolve(builtin_pins(this.activeFqbn()).map((pin) => [pin.label, pin.value]));
  }
}

/** The page-wide pin source every board pin dropdown reads. */
export function activePinOptions(): PinOptionSource {
  return pagePinSource;
}

const pagePinSource = new PinOptionSource();
