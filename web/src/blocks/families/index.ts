// Every built-in block family, registered on one generator.
import type { ArduinoGenerator } from '../generator';
import { registerMathTextGenerators } from './math_text';
import { registerPinsIoGenerators } from './pins_io';
import { registerStructureLogicLoopsFunctionsGenerators } from './structure_logic_loops_functions';
import { registerTimeSerialNetworkGenerators } from './time_serial_network';
import { registerVariablesPreprocessorArraysGenerators } from './variables_preprocessor_arrays';

/** Installs the generators of all built-in block types on `generator`. */
export function registerBlockFamilies(generator: ArduinoGenerator): void {
  registerPinsIoGenerators(generator);
  registerTimeSerialNetworkGenerators(generator);
  registerStructureLogicLoopsFunctionsGenerators(generator);
  registerMathTextGenerators(generator);
  registerVariablesPreprocessorArraysGenerators(generator);
}
