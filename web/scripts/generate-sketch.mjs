#!/usr/bin/env node
// Prints the sketch the Arduino generator makes of a saved workspace:
//   node web/scripts/generate-sketch.mjs [--board FQBN] [--source-map] <workspace.json>
// The generator is bundled by `npm run build:tools` (scripts/setup runs it).
import { run_tool } from './tool-bundle.mjs';

run_tool('generate-sketch', 'runGenerateSketch', process.argv.slice(2));
