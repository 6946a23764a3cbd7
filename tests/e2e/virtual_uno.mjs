// The virtual Uno (the build's bin/vuno) as the board of a browser session: the packaged AVR platform in
// corvane's data root, the board started and stopped with its port at a fixed path, which the page's
// user names in the port menu.
import { spawn, spawnSync } from "node:child_process";
import { closeSync, constants, cpSync, existsSync, mkdtempSync, openSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { launchChromium, startCorvane, stopCorvane } from "./corvane.mjs";

const repository = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");

/** The build folder of a corvane program (build/bin/corvane). */
export function buildFolderOf(corvane) {
  return resolve(dirname(corvane), "..");
}

export function vunoProgram(build) {
  return join(build, "bin", "vuno");
}

/** Copies the packaged arduino:avr platform, prepared once per build folder, into a data root. */
export function installAvrPlatform(build, dataRoot) {
  const fixture = join(build, "fixtures", "avr");
  const made = spawnSync("python3", [join(repository, "tests", "fixtures", "avr_root", "make_avr_root.py"), fixture], { stdio: "inherit" });
  if (made.status !== 0) throw new Error("the packaged AVR platform could not be prepared");
  cpSync(join(fixture, "root", "packages"), join(dataRoot, "packages"), { recursive: true });
}

/**
 * A virtual Uno whose port is the link `port`; its flash lives in a file beside the port, so a board
 * stopped and started again runs the sketch last uploaded to it, as a real one does. Like a USB board
 * plugged back into its socket, it gets its terminal's number back: while it is stopped the number stays
 * taken (its terminal held open here), and the next start takes it again.
 */
export class VirtualUno {
  constructor(build, port, log) {
    this.program = vunoProgram(build);
    this.port = port;
    this.log = log;
    this.child = null;
    this.terminal = null;
    this.held = null;
  }

  /** Starts the board; `faults` are vuno's fault options (["--silent-after", "6000"]). */
  start(faults = []) {
    return new Promise((resolveStart, reject) => {
      const number = this.terminal?.match(/^\/dev\/pts\/(\d+)$/)?.[1];
      const args = ["-l", this.port, "-o", this.log, "-f", `${this.port}.flash`, ...(number ? ["--pty-number", number] : []), ...faults];
      if (this.held !== null) closeSync(this.held);
      this.held = null;
      const child = spawn(this.program, args, { stdio: ["ignore", "pipe", "inherit"] });
      this.child = child;
      child.on("error", reject);
      createInterface({ input: child.stdout }).on("line", (line) => {
        if (!line.startsWith("PTY ")) return;
        this.terminal = line.slice(4);
        resolveStart();
      });
    });
  }

  /** Stops the board and frees its terminal's number, which the next program that asks then gets. */
  async vanish() {
    await this.stop();
    if (this.held !== null) closeSync(this.held);
    this.held = null;
  }

  stop() {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    try {
      this.held ??= openSync(this.terminal, constants.O_RDWR | constants.O_NOCTTY);
    } catch {}
    const exited = new Promise((done) => child.once("exit", done));
    child.kill("SIGTERM");
    return exited;
  }
}

// Opens a pseudo-terminal (the one named by its argument once the kernel hands it out: each open gets the
// lowest free number, so lower ones are held until it comes, and one above it means it is not free yet),
// names it, prints a line of its own on it every 100 ms, and reports every byte written to it, until its
// input closes.
const k_other_terminal = String.raw`
import os, select, sys, time, tty
want = sys.argv[1] if len(sys.argv) > 1 else None
number = lambda name: int(name.rsplit("/", 1)[1])
held = []
deadline = time.monotonic() + 20
master, slave = os.openpty()
while want is not None and os.ttyname(slave) != want and time.monotonic() < deadline:
    if number(os.ttyname(slave)) < number(want):
        held.append((master, slave))
    else:
        os.close(master)
        os.close(slave)
        time.sleep(0.02)
    master, slave = os.openpty()
for pair in held:
    os.close(pair[0])
    os.close(pair[1])
tty.setraw(slave)
print("PTY " + os.ttyname(slave), flush=True)
while True:
    ready = select.select([master, sys.stdin], [], [], 0.1)[0]
    if not ready:
        os.write(master, b"another program's line\r\n")
    if master in ready:
        print("GOT " + os.read(master, 4096).hex(), flush=True)
    if sys.stdin in ready and not sys.stdin.buffer.read1(64):
        break
`;

/** A pseudo-terminal a python script opens and names ("PTY <name>"); the script's other lines go to `line`. */
class ScriptTerminal {
  constructor(script, args = []) {
    this.script = script;
    this.args = args;
    this.name = null;
    this.child = null;
  }

  line() {}

  start() {
    return new Promise((resolveStart, reject) => {
      const child = spawn("python3", ["-c", this.script, ...this.args], { stdio: ["pipe", "pipe", "inherit"] });
      this.child = child;
      child.on("error", reject);
      createInterface({ input: child.stdout }).on("line", (line) => {
        if (line.startsWith("PTY ")) {
          this.name = line.slice(4);
          resolveStart();
        } else {
          this.line(line);
        }
      });
    });
  }

  /** Puts this terminal where `path` points, as a port is named (or a device takes a lost board's name). */
  linkAt(path) {
    rmSync(path, { force: true });
    symlinkSync(this.name, path);
  }

  stop() {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
    const exited = new Promise((done) => child.once("exit", done));
    child.stdin.end();
    return exited;
  }
}

/** Another program's terminal, which is no board: a pseudo-terminal that counts what reaches it. */
export class OtherTerminal extends ScriptTerminal {
  constructor() {
    super(k_other_terminal);
    this.received = "";
  }

  line(line) {
    if (line.startsWith("GOT ")) this.received += line.slice(4);
  }

  /** Starts the terminal, at the name `wanted` (/dev/pts/N) when it is free. */
  start(wanted) {
    this.args = wanted ? [wanted] : [];
    return super.start();
  }
}

// Opens a pseudo-terminal, names it, and each time a program opens it (and has had a moment to set it
// up) writes the given bytes once, until its input closes.
const k_scripted_board = String.raw`
import os, select, sys, time
payload = bytes.fromhex(sys.argv[1])
master, slave = os.openpty()
print("PTY " + os.ttyname(slave), flush=True)
os.close(slave)
poller = select.poll()
poller.register(master, select.POLLIN)
poller.register(sys.stdin, select.POLLIN)
served = False
while True:
    events = dict(poller.poll(50))
    if sys.stdin.fileno() in events and not sys.stdin.buffer.read1(64):
        break
    # While nobody has the terminal open its master side reports a hang-up.
    hung_up = bool(events.get(master, 0) & select.POLLHUP)
    if hung_up:
        served = False
        time.sleep(0.05)
    elif master in events:
        os.read(master, 4096)
    elif not served:
        time.sleep(0.3)
        os.write(master, payload)
        served = True
`;

/** A board that is a script: a pseudo-terminal that sends `bytes` to whoever opens it, each time it is opened. */
export class ScriptedBoard extends ScriptTerminal {
  constructor(bytes) {
    super(k_scripted_board, [Buffer.from(bytes).toString("hex")]);
  }
}

/** Resolves with the list the names of the commands the pages of `context` send are appended to. */
export async function recordCommands(context) {
  const commands = [];
  await context.routeWebSocket(/\/ipc\?/, (socket) => {
    const server = socket.connectToServer();
    socket.onMessage((message) => {
      try {
        const request = JSON.parse(message);
        if (request.cmd) commands.push(request.cmd);
      } catch {}
      server.send(message);
    });
    server.onMessage((message) => socket.send(message));
  });
  return commands;
}

/** Uploads a sketch through the core's own command, as the page does; resolves with "uploaded" or the error. */
export function uploadThroughCore(page, code, port) {
  return page.evaluate(
    ({ code, port }) =>
      window.__ZARN_BRIDGE__.invoke("upload_sketch", { code, fqbn: "arduino:avr:uno", runId: crypto.randomUUID(), port }).then(
        () => "uploaded",
        (error) => `failed: ${error}`,
      ),
    { code, port },
  );
}

/** A new Uno (or `fqbn`) project in the page, through the dashboard and the board selector (Chinese interface). */
export async function newUnoProject(page, url, name, fqbn = "arduino:avr:uno") {
  await page.goto(url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  const english = await page.evaluate(() => document.documentElement.lang.startsWith("en"));
  await page.getByRole("button", { name: english ? "New project" : "新建工程" }).click();
  await page.locator(`[data-zarn-board="${fqbn}"]`).click();
  await page.getByLabel(english ? "Project name" : "工程名称").fill(name);
  await page.getByRole("button", { name: english ? "Create project" : "创建工程" }).click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  // The project's own blocks replace whatever the workspace holds before they are loaded.
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.projectLoaded === true, null, { timeout: 60_000 });
}

/**
 * Chooses `port` in the header's port menu as a user does: from the list, or, since the system lists no
 * pseudo-terminal, named by its path the first time (the menu lists it from then on).
 */
export async function choosePort(page, port) {
  await page.locator('[data-zarn-role="port-button"]').click();
  const listed = page.getByRole("menuitemradio", { name: new RegExp(`^${port.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\b`) });
  if ((await listed.count()) > 0) {
    await listed.click();
  } else {
    await page.locator('[data-zarn-role="port-path"]').fill(port);
    await page.locator('[data-zarn-role="port-path-form"] button[type="submit"]').click();
  }
  await page.locator('[data-zarn-role="port-button"]', { hasText: port }).waitFor();
}

/**
 * One corvane with the virtual Uno as its board and one page (Chinese unless `locale` says otherwise) that
 * sees the board's port, for the tests of one file: `skip` says which tool is missing (locally; CI requires
 * them), `start` (for the file's `before`) answers the page and the app's URL, `stop` (for its `after`)
 * ends everything.
 */
export function unoPageSession(prefix, viewport = { width: 1400, height: 900 }, locale = "zh-CN") {
  const corvane = process.env.ZARN_CORVANE;
  const build = corvane ? buildFolderOf(corvane) : "";
  const missing = [
    ["vuno", existsSync(vunoProgram(build))],
    ["chromium", existsSync(process.env.ZARN_CHROMIUM ?? "/usr/bin/chromium")],
  ].filter(([, found]) => !found).map(([name]) => name);
  const folder = mkdtempSync(join(tmpdir(), prefix));
  const port = join(folder, "uno");
  const uno = new VirtualUno(build, port, join(folder, "uart.log"));
  let app;
  let browser;
  return {
    skip: missing.length > 0 && process.env.ZARN_REQUIRE_TOOLS !== "1" ? `missing ${missing.join(", ")}` : false,
    folder,
    port,
    async start() {
      if (!corvane) throw new Error("ZARN_CORVANE must name the corvane program");
      installAvrPlatform(build, join(folder, "store"));
      await uno.start();
      const started = await startCorvane(corvane, folder);
      app = started.app;
      browser = await launchChromium();
      const context = await browser.newContext({ locale, viewport });
      const page = await context.newPage();
      page.on("pageerror", (error) => console.error("page error:", error));
      return { page, url: started.url };
    },
    /** Another browser context of the session's size, for a page of another language or clock. */
    newContext(options = {}) {
      return browser.newContext({ locale, viewport, ...options });
    },
    /** Unplugs the board: its port goes away, as when the USB cable is pulled. */
    unplug() {
      return uno.stop();
    },
    /** The board's terminal goes, its number free for the next program. */
    vanish() {
      return uno.vanish();
    },
    /** The board's terminal (/dev/pts/N) and corvane's process id. */
    get terminal() {
      return uno.terminal;
    },
    get pid() {
      return app?.pid;
    },
    /** Plugs a board in again under the same port, with vuno's `faults`. */
    async plug(faults = []) {
      await uno.stop();
      await uno.start(faults);
    },
    async stop() {
      await browser?.close();
      await stopCorvane(app);
      await uno.stop();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
