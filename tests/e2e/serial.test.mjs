// Headless Chromium against `corvane --headless` with the virtual Uno as the board: a program built from
// blocks is compiled and uploaded, the serial console shows what it prints and the plotter draws its
// values; then the port disappears and returns, another program holds it, and a sketch floods it with
// binary garbage and an endless line. ZARN_CORVANE names the program; the build folder beside it holds
// the virtual Uno (bin/vuno) and the packaged AVR platform (fixtures/avr).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { launchChromium, startCorvane, stopCorvane } from "./corvane.mjs";

const corvane = process.env.ZARN_CORVANE;
const build = corvane ? resolve(dirname(corvane), "..") : "";
const vunoProgram = join(build, "bin", "vuno");
const repository = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");
const missing = [
  ["vuno", existsSync(vunoProgram)],
  ["chromium", existsSync(process.env.ZARN_CHROMIUM ?? "/usr/bin/chromium")],
  ["flock", spawnSync("flock", ["--version"]).status === 0],
].filter(([, found]) => !found).map(([name]) => name);
// Locally a missing tool skips the tests; CI (ZARN_REQUIRE_TOOLS=1) installs them and fails without them.
const skip = missing.length > 0 && process.env.ZARN_REQUIRE_TOOLS !== "1" ? `missing ${missing.join(", ")}` : false;

const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-serial-"));
const port = join(folder, "uno");
let app;
let url;
let browser;
let page;
let uno;

/** The packaged arduino:avr platform in corvane's data root, prepared once per build folder. */
function installAvrPlatform(dataRoot) {
  const fixture = join(build, "fixtures", "avr");
  const made = spawnSync("python3", [join(repository, "tests", "fixtures", "avr_root", "make_avr_root.py"), fixture], { stdio: "inherit" });
  assert.equal(made.status, 0, "the AVR fixture could not be prepared");
  cpSync(join(fixture, "root", "packages"), join(dataRoot, "packages"), { recursive: true });
}

/** Starts the virtual Uno with its port at `port`, optionally with a firmware already in flash. */
function startUno(preload) {
  return new Promise((resolveStart, reject) => {
    const args = ["-l", port, "-o", join(folder, "uart.log"), ...(preload ? ["-a", preload] : [])];
    const child = spawn(vunoProgram, args, { stdio: ["ignore", "pipe", "inherit"] });
    child.on("error", reject);
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.startsWith("PTY ")) resolveStart(child);
    });
  });
}

function stopUno() {
  if (!uno || uno.exitCode !== null) return Promise.resolve();
  const exited = new Promise((done) => uno.once("exit", done));
  uno.kill("SIGTERM");
  return exited;
}

/** The newest firmware corvane built (in its private temporary folder). */
function newestFirmware() {
  const found = [];
  const walk = (at) => {
    for (const entry of readdirSync(at, { withFileTypes: true })) {
      const path = join(at, entry.name);
      if (entry.isDirectory() && !entry.isSymbolicLink()) walk(path);
      else if (entry.isFile() && entry.name.endsWith(".ino.hex")) found.push([statSync(path).mtimeMs, path]);
    }
  };
  walk(join(folder, "home", "runtime"));
  return found.sort((a, b) => b[0] - a[0])[0]?.[1];
}

// The core lists real serial devices only: the page is told about the virtual Uno's port, while it
// exists, in the answers to its port scans.
async function offerVirtualPort(context) {
  await context.routeWebSocket(/\/ipc\?/, (socket) => {
    const server = socket.connectToServer();
    const scans = new Set();
    socket.onMessage((message) => {
      try {
        const request = JSON.parse(message);
        if (request.cmd === "list_serial_ports") scans.add(request.id);
      } catch {}
      server.send(message);
    });
    server.onMessage((message) => {
      const answer = JSON.parse(message);
      if (scans.delete(answer.id) && answer.ok && existsSync(port)) {
        answer.result = [...answer.result, { port_name: port, description: "Virtual Uno" }];
        message = JSON.stringify(answer);
      }
      socket.send(message);
    });
  });
}

before(async () => {
  if (skip) return;
  assert.ok(corvane, "ZARN_CORVANE must name the corvane program");
  installAvrPlatform(join(folder, "store"));
  uno = await startUno();
  ({ app, url } = await startCorvane(corvane, folder));
  browser = await launchChromium();
  const context = await browser.newContext({ locale: "zh-CN", viewport: { width: 1400, height: 900 } });
  await offerVirtualPort(context);
  page = await context.newPage();
  page.on("pageerror", (error) => console.error("page error:", error));
});

after(async () => {
  await browser?.close();
  await stopCorvane(app);
  await stopUno();
  rmSync(folder, { recursive: true, force: true });
});

const terminalText = () => page.evaluate(() => window.__ZARN_SERIAL__.terminal().join("\n"));
async function waitForTerminal(text, timeout = 30_000) {
  try {
    await page.waitForFunction((text) => window.__ZARN_SERIAL__?.terminal().join("\n").includes(text), text, { timeout, polling: 100 });
  } catch (error) {
    const shown = await terminalText().catch(() => "");
    throw new Error(`the console never showed ${JSON.stringify(text)}; it shows:\n${shown.trimEnd().split("\n").slice(-15).join("\n")}`, { cause: error });
  }
}
const monitorState = () => page.locator('[data-zarn-role="serial-console"]').getAttribute("data-monitor");

/** Builds the program: a counter and a value derived from it, printed as "count=N, value=M" every 100 ms. */
function buildProgram() {
  return page.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const append = (json) => Blockly.serialization.blocks.append(json, workspace);
    const ref = { block: { type: "var_ref_custom", fields: { NAME: "count" } } };
    const number = (value) => ({ shadow: { type: "math_number", fields: { NUM: value } } });
    const text = (value) => ({ block: { type: "text", fields: { TEXT: value } } });
    const declare = append({ type: "var_declare_custom", fields: { NAME: "count", TYPE: "int" }, inputs: { VALUE: number(0) } });
    workspace.getBlocksByType("controls_global_defs_custom")[0].getInput("DO").connection.connect(declare.previousConnection);
    const body = append({
      type: "var_set_custom",
      inputs: {
        NAME: ref,
        VALUE: { block: { type: "math_arithmetic", fields: { OP: "ADD" }, inputs: { A: ref, B: number(1) } } },
      },
      next: {
        block: {
          type: "serial_print",
          fields: { NEWLINE: "FALSE" },
          inputs: { MSG: text("count=") },
          next: {
            block: {
              type: "serial_print_number",
              fields: { NEWLINE: "FALSE" },
              inputs: { NUM: ref },
              next: {
                block: {
                  type: "serial_print",
                  fields: { NEWLINE: "FALSE" },
                  inputs: { MSG: text(", value=") },
                  next: {
                    block: {
                      type: "serial_print_number",
                      fields: { NEWLINE: "TRUE" },
                      inputs: { NUM: { block: { type: "math_arithmetic", fields: { OP: "MULTIPLY" }, inputs: { A: ref, B: number(3) } } } },
                      next: { block: { type: "control_delay", inputs: { TIME: number(100) } } },
                    },
                  },
                },
              },
            },
          },
        },
      },
    });
    workspace.getBlocksByType("controls_loop_custom")[0].getInput("DO").connection.connect(body.previousConnection);
  });
}

test("the whole loop: blocks, compile, upload, the console shows the lines and the plotter draws the values", { skip, timeout: 300_000 }, async () => {
  await page.goto(url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await page.getByRole("button", { name: "新建项目" }).click();
  await page.locator('[data-zarn-board="arduino:avr:uno"]').click();
  await page.getByLabel("工程名称").fill("SerialLoop");
  await page.getByRole("button", { name: "创建工程" }).click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  await buildProgram();
  await page.waitForFunction(() => document.querySelector('[data-zarn-role="code-preview"]').textContent.includes("Serial.println((count * 3));"));

  // The virtual Uno's port is chosen in the header's port menu.
  await page.locator('[data-zarn-role="port-button"]').click();
  await page.getByRole("menuitemradio", { name: new RegExp(port) }).click();

  const code = await page.locator('[data-zarn-role="code-preview"]').textContent();
  const uploaded = await page.evaluate(
    ({ code, port }) =>
      window.__ZARN_BRIDGE__.invoke("upload_sketch", { code, fqbn: "arduino:avr:uno", runId: crypto.randomUUID(), port }).then(
        () => "uploaded",
        (error) => `failed: ${error}`,
      ),
    { code, port },
  );
  assert.equal(uploaded, "uploaded");

  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal(`[系统] 串口已打开：${port} @ 115200 波特率`);
  await waitForTerminal("count=12, value=36");
  assert.equal(await monitorState(), "open");
  assert.match(await terminalText(), /count=(\d+), value=(\d+)\n/);

  await page.locator('[data-zarn-view="plot"]').click();
  await page.waitForFunction(() => window.__ZARN_SERIAL__.plot().datasets.length === 2 && window.__ZARN_SERIAL__.plot().datasets[0].data.length >= 10);
  const plot = await page.evaluate(() => window.__ZARN_SERIAL__.plot());
  assert.deepEqual(plot.datasets.map((dataset) => dataset.label), ["count", "value"]);
  const [counts, values] = plot.datasets.map((dataset) => dataset.data);
  // Consecutive counts, each value three times its count.
  for (let index = 1; index < counts.length; index += 1) assert.equal(counts[index], counts[index - 1] + 1);
  assert.deepEqual(values, counts.map((count) => count * 3));
  await page.locator('[data-zarn-view="text"]').click();
});

test("the port disappearing shows the disconnection, and the console reconnects when it returns", { skip, timeout: 120_000 }, async () => {
  const firmware = newestFirmware();
  assert.ok(firmware, "the uploaded firmware was not found");
  await stopUno();
  await waitForTerminal("[系统] 串口已断开: ");
  await waitForTerminal("[系统] 串口断开，1 秒后尝试重连 (1/6)...");
  assert.equal(await monitorState(), "closed");
  await waitForTerminal("[系统] 第 1 次重连失败: ");
  uno = await startUno(firmware);
  await waitForTerminal(`[系统] 串口已自动重连：${port} @ 115200 波特率`, 60_000);
  const lines = await page.evaluate(() => window.__ZARN_SERIAL__.terminal());
  const reconnected = lines.findIndex((line) => line.includes("串口已自动重连"));
  await page.waitForFunction(
    (from) => window.__ZARN_SERIAL__.terminal().slice(from).some((line) => /count=\d+, value=\d+/.test(line)),
    reconnected,
    { timeout: 30_000 },
  );
  assert.equal(await monitorState(), "open");
});

test("a port held by another program cannot be opened and says why", { skip, timeout: 60_000 }, async () => {
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal("[系统] 串口已真正关闭，端口已经释放。");
  const holder = spawn("flock", ["--exclusive", port, "sleep", "60"], { stdio: "ignore" });
  try {
    await new Promise((done) => setTimeout(done, 300));
    await page.locator('[data-zarn-role="serial-toggle"]').click();
    // The answer names the port only; the system's reason stays out of it.
    await waitForTerminal(`[错误] Failed to open serial port ${port}`);
    assert.equal((await terminalText()).trimEnd().split("\n").at(-1), `[错误] Failed to open serial port ${port}`);
    assert.equal(await monitorState(), "closed");
  } finally {
    holder.kill("SIGTERM");
  }
});
