#!/usr/bin/env node
// Measures the block package loader and the migration dry run, each run in a fresh node process:
// registering the built-in blocks, then 20 packages of 10 blocks with their generator rules (goal: at
// most twice the built-in blocks), and the dry run of a three-operation plan over 2,000 blocks (goal:
// at most 200 ms). Prints the medians of the runs.
//   node bench/web_block_packages_bench.mjs [runs]
// Uses esbuild and Blockly from web/node_modules (scripts/setup installs them).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, "..", "web");
const runs = Number(process.argv[2] ?? 5);
const { build } = createRequire(join(web, "package.json"))("esbuild");
const folder = mkdtempSync(join(tmpdir(), "zarn-bench-packages-"));
try {
  const bundle = join(folder, "bench.cjs");
  await build({
    entryPoints: [join(here, "web_block_packages", "bench_entry.ts")],
    outfile: bundle,
    bundle: true,
    platform: "node",
    format: "cjs",
    nodePaths: [join(web, "node_modules")],
    external: ["jsdom"],
    logLevel: "warning",
  });
  const samples = Array.from({ length: runs }, () =>
    JSON.parse(execFileSync(process.execPath, [bundle], { env: { ...process.env, NODE_PATH: join(web, "node_modules") } }).toString()),
  );
  const median = (key) => {
    const sorted = samples.map((sample) => sample[key]).sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
  };
  const [builtIn, packages, dryRun] = [median("builtIn"), median("packages"), median("dryRun")];
  console.log(`built-in blocks: ${builtIn.toFixed(1)} ms`);
  console.log(`20 packages of 10 blocks: ${packages.toFixed(1)} ms (${(packages / builtIn).toFixed(2)}x the built-in blocks, goal at most 2x)`);
  console.log(`dry run over 2,000 blocks: ${dryRun.toFixed(1)} ms (goal at most 200 ms)`);
} finally {
  rmSync(folder, { recursive: true, force: true });
}
