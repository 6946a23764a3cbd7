// Loads a developer tool that `npm run build:tools` bundled into scripts/dist, and runs it on the
// command line, printing its result and taking its exit code.
import { existsSync } from 'node:fs';
import { createRequire } from 'node:module';

/** The exports of a bundled tool; exits with a hint when it was not bundled yet. */
export function load_tool(name) {
  const bundle = new URL(`./dist/${name}.cjs`, import.meta.url);
  if (!existsSync(bundle)) {
    process.stderr.write(`${name}: run \`npm run build:tools\` in web/ first\n`);
    process.exit(1);
  }
  return createRequire(import.meta.url)(bundle.pathname);
}

export function run_tool(name, entry, argv) {
  const result = load_tool(name)[entry](argv);
  process.stdout.write(result.stdout);
  process.stderr.write(result.stderr);
  process.exitCode = result.exitCode;
}
