// What bench/web_block_packages_bench.mjs times, bundled for plain node: one run in a fresh process.
import { performance } from 'node:perf_hooks';

import { prepareBlocks } from '../../web/src/blocks/arduino';
import { packageRuntime } from '../../web/src/blocks/packages/package_runtime';
import { parse_block_definitions, parse_generator_document } from '../../web/src/core/block_packages/declarative_data';
import { dry_run_migration } from '../../web/src/core/block_packages/migration_plan';

const k_packages = 20;
const k_blocks = 10;

function package_texts(index: number): { blocks: string; generator: string } {
  const types = Array.from({ length: k_blocks }, (_, block) => `bench_${index}_${block}`);
  return {
    blocks: JSON.stringify(
      types.map((type) => ({
        type,
        message0: 'LED %1 on after %2',
        args0: [{ type: 'field_dropdown', name: 'PIN', options: [['13', '13']] }, { type: 'input_value', name: 'MS' }],
        previousStatement: null,
        nextStatement: null,
      })),
    ),
    generator: JSON.stringify({
      schema: 'zarn-generator',
      version: 1,
      rules: types.map((type) => ({ type, kind: 'statement', template: 'digitalWrite({{field:PIN}}, HIGH); delay({{value:MS}});', setup: { pin: 'pinMode({{field:PIN}}, OUTPUT);' } })),
    }),
  };
}

function dry_run_ms(): number {
  const blocks = Array.from({ length: 2000 }, (_, index) => ({ type: 'led_on', id: `b${index}`, fields: { PIN: '13', MODE: 'fast' } }));
  for (let index = blocks.length - 2; index >= 0; index -= 1) (blocks[index] as Record<string, unknown>).next = { block: blocks[index + 1] };
  const workspace = JSON.stringify({ blocks: { languageVersion: 0, blocks: [blocks[0]] } });
  const prepared = {
    schemaVersion: 1, token: 'a'.repeat(32), operation: 'upgrade', packageId: 'acme.leds', packageName: 'Acme LEDs',
    installedFromVersion: '1.0.0', installedFromContentSha256: 'b'.repeat(64), projectFromVersion: '1.0.0', projectFromContentSha256: 'b'.repeat(64),
    toVersion: '1.1.0', toContentSha256: 'c'.repeat(64), migrationManifestSha256: 'd'.repeat(64), projectPath: '/p.zarn', projectDiskSha256: 'e'.repeat(64),
    requiresProjectMigration: true, expiresAt: new Date(Date.now() + 60_000).toISOString(),
    migrationManifest: {
      schema_version: 1, package_id: 'acme.leds',
      migrations: [{ id: 'r', from: '1.0.0', to: '1.1.0', operations: [
        { op: 'renameBlockType', from: 'led_on', to: 'led_set' },
        { op: 'renameField', block_type: 'led_set', from: 'PIN', to: 'PORT' },
        { op: 'mapEnum', block_type: 'led_set', field: 'MODE', mappings: [{ from: 'fast', to: 'FAST' }] },
      ] }],
    },
  };
  const start = performance.now();
  dry_run_migration(prepared, workspace);
  return performance.now() - start;
}

// Node writes console lines to a pipe synchronously, which a page's console does not: the loader's
// log lines are left out of the figures.
console.info = () => undefined;
console.warn = () => undefined;
const builtInStart = performance.now();
prepareBlocks();
const builtIn = performance.now() - builtInStart;
const texts = Array.from({ length: k_packages }, (_, index) => package_texts(index));
const packagesStart = performance.now();
texts.forEach((text, index) => {
  const runtime = packageRuntime();
  runtime.registerBlocks(`lib_bench_${index}`, parse_block_definitions(text.blocks), runtime.colourOf(`path::/bench/${index}::h`));
  runtime.registerGenerator(`lib_bench_${index}`, parse_generator_document(text.generator));
});
const packages = performance.now() - packagesStart;
process.stdout.write(JSON.stringify({ builtIn, packages, dryRun: dry_run_ms() }) + '\n');
