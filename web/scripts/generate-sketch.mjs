#!/usr/bin/env node
// Prints the sketch the Arduino generator makes of a saved workspace:
//   node web/scripts/generate-sketch.mjs [--board FQBN] [--source-map] <workspace.json>
// The generator is bundled by `npm run build:tools` (scripts/setup runs it).
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';

const bundle = new URL('./dist/generate-sketch.cjs', import.meta.url);
if (!existsSync(bundle)) {
  process.stderr.write('generate-sketch: run `npm run build:tools` in web/ first\n');
  process.exit(1);
}
const { runGenerateSketch } = createRequire(import.meta.url)(bundle.pathname);
const result = runGenerateSketch(process.argv.slice(2));
process.stdout.write(result.stdout);
process.stderr.write(result.stderr);
process.exitCode = result.exitCode;
