// Real AVR toolchain for the generator tests: Debian's arduino-builder with
// its AVR core, a shared core cache per board, and a small simavr harness.
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { writeFixtureLibraries } from './fixture_libraries';

const arduinoHardware = '/usr/share/arduino/hardware';
const builderHardware = '/usr/share/arduino-builder';

// Debian's core needs this with Debian's gcc-avr (WString.cpp otherwise fails).
const extraCppFlags = 'compiler.cpp.extra_flags=-DDECIMAL_DIG=__DECIMAL_DIG__';

function onPath(tool: string): boolean {
  try {
    execFileSync('sh', ['-c', `command -v "$1"`, 'sh', tool], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/**
 * Whether the named tools (and Debian's AVR core) are present. Missing tools
 * skip the caller's tests locally and fail them where ZARN_REQUIRE_TOOLS=1.
 */
export function toolsPresent(tools: string[]): boolean {
  const missing = tools.filter((tool) => !onPath(tool));
  if (!existsSync(join(arduinoHardware, 'arduino/avr/platform.txt'))) missing.push('arduino-core-avr');
  if (missing.length === 0) return true;
  if (process.env.ZARN_REQUIRE_TOOLS === '1') {
    throw new Error(`required tools missing: ${missing.join(', ')}`);
  }
  console.warn(`skipping toolchain tests, missing: ${missing.join(', ')}`);
  return false;
}

export interface CompileJob {
  name: string;
  code: string;
  fqbn: string;
}

/**
 * The sketch compile and link commands arduino-builder ran for a board, with
 * the paths that change from sketch to sketch.
 */
interface BoardRecipe {
  compile: string[];
  link: string[];
  source: string;
  object: string;
  elf: string;
}

/** A sketch that pulls in every library the generated code may include, so they get built. */
const warmUpSketch = '#include <Servo.h>\n#include <MsTimer2.h>\n#include <Wire.h>\nvoid setup() {}\nvoid loop() {}\n';

/** Splits a command line as arduino-builder prints it: blanks separate, double quotes group. */
function commandWords(line: string): string[] {
  return [...line.matchAll(/"([^"]*)"|(\S+)/g)].map((match) => match[1] ?? match[2]);
}

function run(program: string, args: string[]): Promise<{ ok: boolean; output: string }> {
  return new Promise((resolve) => {
    execFile(program, args, { maxBuffer: 8 << 20 }, (error, stdout, stderr) => {
      resolve({ ok: !error, output: `${stdout}${stderr}` });
    });
  });
}

export interface CompileResult {
  job: CompileJob;
  ok: boolean;
  output: string;
  elf: string;
}

/** One scratch area: sketches, build folders, the fixture libraries and the core cache. */
export class AvrWorkbench {
  readonly root: string;
  private readonly libraries: string;
  private readonly tools: string;
  private readonly cache: string;
  private counter = 0;
  private readonly recipes = new Map<string, Promise<BoardRecipe>>();

  constructor() {
    this.root = mkdtempSync(join(tmpdir(), 'zarn-avr-'));
    this.libraries = join(this.root, 'libraries');
    this.tools = join(this.root, 'tools');
    this.cache = join(this.root, 'core-cache');
    for (const dir of [this.libraries, this.tools, this.cache]) mkdirSync(dir, { recursive: true });
    writeFixtureLibraries(this.libraries);
  }

  /** Removes the scratch area. */
  dispose(): void {
    rmSync(this.root, { recursive: true, force: true });
  }

  private builderArgs(fqbn: string, buildDir: string, sketch: string, verbosity: string): string[] {
    return [
      '-compile',
      verbosity,
      '-hardware', arduinoHardware,
      '-hardware', builderHardware,
      '-tools', this.tools,
      '-libraries', this.libraries,
      '-fqbn', fqbn,
      '-build-path', buildDir,
      '-build-cache', this.cache,
      `-prefs=${extraCppFlags}`,
      sketch,
    ];
  }

  private newSketch(code: string): { id: string; sketch: string; buildDir: string } {
    const id = `s${++this.counter}`;
    const sketchDir = join(this.root, 'sketches', id, id);
    const buildDir = join(this.root, 'builds', id);
    mkdirSync(sketchDir, { recursive: true });
    mkdirSync(buildDir, { recursive: true });
    const sketch = join(sketchDir, `${id}.ino`);
    writeFileSync(sketch, code);
    return { id, sketch, buildDir };
  }

  /** Compiles a sketch the way the Arduino IDE does: arduino-builder, prototypes and library detection included. */
  async compile(job: CompileJob): Promise<CompileResult> {
    const { id, sketch, buildDir } = this.newSketch(job.code);
    const result = await run('arduino-builder', this.builderArgs(job.fqbn, buildDir, sketch, '-quiet'));
    return { job, ...result, elf: join(buildDir, `${id}.ino.elf`) };
  }

  /**
   * The commands arduino-builder uses for a board, taken from a verbose build
   * of a sketch that includes every library, so that core and libraries are
   * built once per board.
   */
  private recipe(fqbn: string): Promise<BoardRecipe> {
    let recipe = this.recipes.get(fqbn);
    if (!recipe) {
      recipe = (async () => {
        const { id, sketch, buildDir } = this.newSketch(warmUpSketch);
        const result = await run('arduino-builder', this.builderArgs(fqbn, buildDir, sketch, '-verbose'));
        if (!result.ok) throw new Error(`warm-up build for ${fqbn} failed:\n${result.output}`);
        const lines = result.output.split('\n');
        const after = (heading: string): string[] => {
          const at = lines.findIndex((line) => line.startsWith(heading));
          const command = lines.slice(at + 1).find((line) => line.startsWith('"'));
          if (at < 0 || !command) throw new Error(`no command after "${heading}" in:\n${result.output}`);
          return commandWords(command);
        };
        const source = join(buildDir, 'sketch', `${id}.ino.cpp`);
        return {
          compile: after('Compiling sketch...'),
          link: after('Linking everything together...'),
          source,
          object: `${source}.o`,
          elf: join(buildDir, `${id}.ino.elf`),
        };
      })();
      this.recipes.set(fqbn, recipe);
    }
    return recipe;
  }

  /**
   * Compiles a sketch with the board's own compile command and, unless told
   * to stop after compiling, links it against the core and libraries built
   * for the board once. Arduino's prototype generation is skipped: generated
   * sketches define every function before its first use.
   */
  async compileWithBoardRecipe(job: CompileJob, stage: 'link' | 'compile-only' = 'link'): Promise<CompileResult> {
    const recipe = await this.recipe(job.fqbn);
    const { id, sketch } = this.newSketch(job.code);
    const source = `${sketch}.cpp`;
    writeFileSync(source, `#include <Arduino.h>\n#line 1 "${sketch}"\n${job.code}`);
    const elf = join(this.root, 'builds', id, `${id}.elf`);
    const swap = (words: string[]): string[] =>
      words.map((word) => (word === recipe.source ? source : word === recipe.object ? `${source}.o` : word === recipe.elf ? elf : word));
    const [compiler, ...compileArgs] = swap(recipe.compile);
    const compiled = await run(compiler, compileArgs);
    if (!compiled.ok || stage === 'compile-only') return { job, ...compiled, elf };
    const [linker, ...linkArgs] = swap(recipe.link);
    const linked = await run(linker, linkArgs);
    return { job, ok: linked.ok, output: compiled.output + linked.output, elf };
  }

  /**
   * Compiles every job, a few at a time. The first job of each board runs
   * alone so that the board's core is built once and then reused from the cache.
   */
  async compileAll(
    jobs: CompileJob[],
    parallel = Math.min(4, availableParallelism()),
    compileOne: (job: CompileJob) => Promise<CompileResult> = (job) => this.compile(job),
  ): Promise<CompileResult[]> {
    const results: CompileResult[] = new Array(jobs.length);
    const warmed = new Set<string>();
    const rest: number[] = [];
    for (let i = 0; i < jobs.length; ++i) {
      if (warmed.has(jobs[i].fqbn)) {
        rest.push(i);
        continue;
      }
      warmed.add(jobs[i].fqbn);
      results[i] = await compileOne(jobs[i]);
    }
    let next = 0;
    const worker = async (): Promise<void> => {
      while (next < rest.length) {
        const index = rest[next++];
        results[index] = await compileOne(jobs[index]);
      }
    };
    await Promise.all(Array.from({ length: Math.max(1, parallel) }, worker));
    return results;
  }

  /** Builds the simavr harness once and returns its path. */
  harness(): string {
    const binary = join(this.root, 'avr_harness');
    if (!existsSync(binary)) {
      const source = fileURLToPath(new URL('./avr_harness.c', import.meta.url));
      execFileSync('cc', ['-O1', '-o', binary, source, '-lsimavr']);
    }
    return binary;
  }
}

export interface PinEvent {
  atMs: number;
  port: string;
  bit: number;
  level: 0 | 1;
}

/**
 * Runs an ELF on a simulated ATmega328P at 16 MHz until it prints "ZARN_DONE"
 * or `maxMs` of simulated time pass; returns what it printed on UART0, one
 * entry per line, without line ends.
 */
export function runOnSimulator(bench: AvrWorkbench, elf: string, maxMs: number, events: PinEvent[] = []): Promise<string[]> {
  const args = [elf, 'atmega328p', String(maxMs), ...events.map((e) => `${e.atMs}:${e.port}${e.bit}=${e.level}`)];
  return new Promise((resolve, reject) => {
    execFile(bench.harness(), args, { timeout: 120_000 }, (error, stdout) => {
      if (error && error.code !== 0) {
        reject(new Error(`simulation ended with ${String(error.code)}; output:\n${stdout}`));
        return;
      }
      resolve(stdout.split('\n').map((line) => line.replace(/\r$/, '')).filter((line) => line !== 'ZARN_DONE' && line !== ''));
    });
  });
}
