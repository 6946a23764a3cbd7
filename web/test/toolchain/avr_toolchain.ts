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

  compile(job: CompileJob): Promise<CompileResult> {
    const id = `s${++this.counter}`;
    const sketchDir = join(this.root, 'sketches', id, id);
    const buildDir = join(this.root, 'builds', id);
    mkdirSync(sketchDir, { recursive: true });
    mkdirSync(buildDir, { recursive: true });
    const sketch = join(sketchDir, `${id}.ino`);
    writeFileSync(sketch, job.code);
    const args = [
      '-compile',
      '-quiet',
      '-hardware', arduinoHardware,
      '-hardware', builderHardware,
      '-tools', this.tools,
      '-libraries', this.libraries,
      '-fqbn', job.fqbn,
      '-build-path', buildDir,
      '-build-cache', this.cache,
      `-prefs=${extraCppFlags}`,
      sketch,
    ];
    return new Promise((resolve) => {
      execFile('arduino-builder', args, { maxBuffer: 8 << 20 }, (error, stdout, stderr) => {
        resolve({ job, ok: !error, output: `${stdout}${stderr}`, elf: join(buildDir, `${id}.ino.elf`) });
      });
    });
  }

  /**
   * Compiles every job, a few at a time. The first job of each board runs
   * alone so that the board's core is built once and then reused from the cache.
   */
  async compileAll(jobs: CompileJob[], parallel = Math.min(4, availableParallelism())): Promise<CompileResult[]> {
    const results: CompileResult[] = new Array(jobs.length);
    const warmed = new Set<string>();
    const rest: number[] = [];
    for (let i = 0; i < jobs.length; ++i) {
      if (warmed.has(jobs[i].fqbn)) {
        rest.push(i);
        continue;
      }
      warmed.add(jobs[i].fqbn);
      results[i] = await this.compile(jobs[i]);
    }
    let next = 0;
    const worker = async (): Promise<void> => {
      while (next < rest.length) {
        const index = rest[next++];
        results[index] = await this.compile(jobs[index]);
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
