// Bundles the developer tools into scripts/dist so they run with plain node.
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');

await build({
  absWorkingDir: web,
  entryPoints: { 'generate-sketch': 'src/tools/generate_sketch.ts', 'person-texts': 'src/tools/person_texts.ts' },
  outdir: 'scripts/dist',
  outExtension: { '.js': '.cjs' },
  bundle: true,
  platform: 'node',
  target: 'node20',
  format: 'cjs',
  // Blockly's Node entry loads jsdom at run time from node_modules, the text lint its TypeScript parser.
  external: ['jsdom', 'typescript'],
  logLevel: 'warning',
});
