// The virtual Uno (the build's bin/vuno) as a board for the toolchain tests: started with its port at a
// link, flashed with real avrdude, and talked to through its port as a raw terminal.
import { execFile, execFileSync, spawn } from 'node:child_process';
import type { ChildProcess } from 'node:child_process';
import { closeSync, constants, existsSync, openSync, readSync, writeSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

/** The virtual Uno program: ZARN_VUNO, else the default build folder's. */
export function vunoProgram(): string {
  const repository = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
  return process.env.ZARN_VUNO ?? join(repository, 'build', 'bin', 'vuno');
}

export function vunoPresent(): boolean {
  if (existsSync(vunoProgram())) return true;
  if (process.env.ZARN_REQUIRE_TOOLS === '1') throw new Error(`the virtual Uno is missing: ${vunoProgram()}`);
  console.warn(`skipping virtual Uno tests, missing ${vunoProgram()}`);
  return false;
}

export class VirtualUno {
  private child: ChildProcess | null = null;

  constructor(readonly port: string) {}

  start(): Promise<void> {
    return new Promise((ready, fail) => {
      const child = spawn(vunoProgram(), ['-l', this.port], { stdio: ['ignore', 'pipe', 'inherit'] });
      this.child = child;
      child.on('error', fail);
      createInterface({ input: child.stdout! }).on('line', (line) => {
        if (line.startsWith('PTY ')) ready();
      });
    });
  }

  async stop(): Promise<void> {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await exited;
  }

  /** Writes an Intel HEX image with avrdude; avrdude's exit status decides, not its standard error. */
  upload(hex: string): Promise<void> {
    const args = ['-patmega328p', '-carduino', `-P${this.port}`, '-b115200', '-D', `-Uflash:w:${hex}:i`];
    return new Promise((done, fail) => {
      execFile('avrdude', args, (error, _stdout, stderr) => (error ? fail(new Error(`avrdude failed:\n${stderr}`)) : done()));
    });
  }
}

/**
 * An open port at the board's speed: everything received is kept as text; opening it resets the board.
 * The port is read by polling a non-blocking descriptor, which leaves the terminal as stty set it.
 */
export class SerialLink {
  text = '';
  private readonly fd: number;
  private readonly poller: NodeJS.Timeout;
  private readonly waiters = new Set<() => void>();

  constructor(port: string, baud = 115200) {
    // The board passes bytes only at its own speed, as a real UART does; the terminal keeps the setting.
    execFileSync('stty', ['-F', port, String(baud), 'raw', '-echo']);
    this.fd = openSync(port, constants.O_RDWR | constants.O_NOCTTY | constants.O_NONBLOCK);
    const buffer = Buffer.alloc(4096);
    this.poller = setInterval(() => {
      for (;;) {
        let count = 0;
        try {
          count = readSync(this.fd, buffer);
        } catch {
          break;
        }
        if (count <= 0) break;
        this.text += buffer.toString('latin1', 0, count);
        for (const waiter of this.waiters) waiter();
      }
    }, 5);
  }

  write(text: string): void {
    writeSync(this.fd, text);
  }

  /** Resolves once the received text from `from` on matches; rejects after `timeoutMs`. */
  waitFor(pattern: RegExp, from = 0, timeoutMs = 20_000): Promise<RegExpExecArray> {
    return new Promise((found, fail) => {
      const check = (): void => {
        const match = pattern.exec(this.text.slice(from));
        if (!match) return;
        cleanup();
        match.index += from;
        found(match);
      };
      const timer = setTimeout(() => {
        cleanup();
        fail(new Error(`never received ${String(pattern)}; received:\n${JSON.stringify(this.text.slice(-1500))}`));
      }, timeoutMs);
      const cleanup = (): void => {
        clearTimeout(timer);
        this.waiters.delete(check);
      };
      this.waiters.add(check);
      check();
    });
  }

  close(): void {
    clearInterval(this.poller);
    closeSync(this.fd);
  }
}
