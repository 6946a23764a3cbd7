/**
 * The Arduino code generator.
 *
 * How a block family registers: a module in `src/blocks/families/<family>.ts`
 * exports one function `register…Generators(generator: ArduinoGenerator)`
 * that sets `generator.forBlock[type]` for each of its block types (statement
 * generators return code text, value generators `[code, generator.ORDER_ATOMIC]`).
 * `src/blocks/families/index.ts` exports `registerBlockFamilies(generator)`,
 * which calls every family; `src/blocks/arduino.ts` builds the complete
 * generator from it. Families use only members of the generator: the nine
 * sections (`includes_`, `definitions_`, `variables_`, `macros_`,
 * `functions_`, `setups_`, `customGlobals_`, `customSetups_`,
 * `customLoops_`), the add operations, the naming and type rules, the pin
 * rules (`registerPinMode`, `applyOutputPinRule`), `ensureSerial`,
 * `ensureMath`, `autoDeclare`, `addMsTimer2LoopHook` and `boardFqbn`.
 * Markers and origins are added by the generator itself.
 */
import { ArduinoGenerator } from './arduino_generator';

export { ArduinoGenerator, canStandAlone, k_structure_block_types } from './arduino_generator';
export type { SectionName } from './arduino_generator';

// Members whose assignment must never be taken for a legacy block generator.
const k_reserved_members = new Set([
  'init',
  'finish',
  'scrub_',
  'scrubNakedValue',
  'quote_',
  'workspaceToCode',
  'blockToCode',
  'valueToCode',
  'statementToCode',
  'addLoopTrap',
  'includes_',
  'definitions_',
  'variables_',
  'macros_',
  'functions_',
  'customGlobals_',
  'setups_',
  'customSetups_',
  'customLoops_',
  'nameDB_',
  'INDENT',
]);

function isLegacyBlockAssignment(target: ArduinoGenerator, name: string): boolean {
  if (name in target || k_reserved_members.has(name)) return false;
  return !/^(?:ORDER_|TYPE_|create|get|add|math)/.test(name);
}

/**
 * A fresh generator without block generators. Older block packages assign
 * generators directly on the object (`generator.my_block = fn`); such
 * assignments are moved into `forBlock`.
 */
export function createArduinoGenerator(): ArduinoGenerator {
  const target = new ArduinoGenerator();
  return new Proxy(target, {
    set(object, property, value, receiver) {
      if (typeof property === 'string' && typeof value === 'function' && isLegacyBlockAssignment(object, property)) {
        console.info(`[ArduinoGen] Proxy: Redirecting legacy assignment for '${property}' to forBlock`);
        object.forBlock[property] = value;
        return true;
      }
      return Reflect.set(object, property, value, receiver);
    },
  });
}
