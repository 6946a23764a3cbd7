// Headless Chromium against `corvane --headless` with the virtual Uno as the board: a breakpoint set from a
// block's context menu and the debug upload, after which the board pauses at that block and answers the
// panel's continue, step and stop; then the device check, refused for the Uno and run on a fixture ESP32
// core whose esptool is a script (it proves the window's side, not esptool). ZARN_CORVANE names the
// program; the build folder beside it holds the virtual Uno and the packaged AVR platform.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { launchChromium, openNewProject, startCorvane, stopCorvane } from "./corvane.mjs";
import { buildFolderOf, choosePort, installAvrPlatform, newUnoProject, recordCommands, VirtualUno, vunoProgram } from "./virtual_uno.mjs";
import { checkLanguage } from "./language_check.mjs";

const corvane = process.env.ZARN_CORVANE;
const build = corvane ? buildFolderOf(corvane) : "";
const missing = [
  ["vuno", existsSync(vunoProgram(build))],
  ["chromium", existsSync(process.env.ZARN_CHROMIUM ?? "/usr/bin/chromium")],
].filter(([, found]) => !found).map(([name]) => name);
const skip = missing.length > 0 && process.env.ZARN_REQUIRE_TOOLS !== "1" ? `missing ${missing.join(", ")}` : false;

const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-block-debug-"));
const port = join(folder, "uno");
const uno = new VirtualUno(build, port, join(folder, "uart.log"));
let app;
let url;
let browser;
let context;
let page;
let commands;

const k_esptool_answer =
  "#!/bin/sh\nprintf 'Chip is ESP32-S3 (QFN56) (revision v0.2)\\nFeatures: WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)\\n" +
  "MAC: 24:ec:4a:00:11:22\\nDetected flash size: 16MB\\n'\n";
const esptoolOf = (store) => join(store, "packages", "esp32", "tools", "esptool_py", "4.7.0", "esptool");

/** An ESP32 core of boards and platform files only, whose esptool answers as an ESP32-S3 with 16 MB Flash and 8 MB PSRAM. */
function installEsp32Fixture(store) {
  const core = join(store, "packages", "esp32", "hardware", "esp32", "3.0.0");
  mkdirSync(core, { recursive: true });
  writeFileSync(join(core, "platform.txt"), "name=ESP32 Arduino\nversion=3.0.0\n");
  writeFileSync(
    join(core, "boards.txt"),
    "esp32.name=ESP32 Dev Module\nesp32.build.mcu=esp32s3\nesp32.build.flash_size=16MB\nesp32.build.partitions=default\n" +
      "esp32.build.psram_type=qspi\nesp32.build.defines=-DBOARD_HAS_PSRAM\n",
  );
  mkdirSync(dirname(esptoolOf(store)), { recursive: true });
  writeFileSync(esptoolOf(store), k_esptool_answer);
  chmodSync(esptoolOf(store), 0o755);
}

before(async () => {
  if (skip) return;
  assert.ok(corvane, "ZARN_CORVANE must name the corvane program");
  installAvrPlatform(build, join(folder, "store"));
  installEsp32Fixture(join(folder, "store"));
  await uno.start();
  ({ app, url } = await startCorvane(corvane, folder));
  browser = await launchChromium();
  context = await browser.newContext({ locale: "zh-CN", viewport: { width: 1400, height: 900 } });
  commands = await recordCommands(context);
  page = await context.newPage();
  page.on("pageerror", (error) => console.error("page error:", error));
});

after(async () => {
  await browser?.close();
  await stopCorvane(app);
  await uno.stop();
  rmSync(folder, { recursive: true, force: true });
});

const phase = () => page.locator('[data-zarn-role="debug-phase"]').textContent();
const blockHas = (id, name) => page.evaluate(({ id, name }) => document.querySelector(`g[data-id="${id}"]`)?.classList.contains(name) ?? false, { id, name });
/** Waits for `predicate` in the page; on a timeout the error shows the panel, the build log, the terminal and the board's output. */
async function waitUntil(what, predicate, arg, timeout) {
  try {
    await page.waitForFunction(predicate, arg, { timeout, polling: 100 });
  } catch (error) {
    const seen = await page.evaluate(() => ({
      log: window.__ZARN_BLOCKLY__.build.log.text.trimEnd().split("\n").slice(-8).join("\n"),
      terminal: window.__ZARN_SERIAL__?.terminal().join("\n").trimEnd().split("\n").slice(-12).join("\n"),
      panel: document.querySelector(".block-debug-panel")?.textContent ?? "no panel",
    }));
    const board = readFileSync(join(folder, "uart.log"), "latin1").replace(/(\x1e@@ZARNDBG\|[^|]*\|PAUSED\|[0-9a-f]*\|\d+\r\n)+/g, "<PAUSED…>\n").slice(-1500);
    throw new Error(`${what}; panel: ${seen.panel}\nbuild log:\n${seen.log}\nterminal:\n${seen.terminal}\nboard:\n${board}`, { cause: error });
  }
}
const waitForClass = (id, name, timeout = 60_000) =>
  waitUntil(`block ${id} never got ${name}`, ({ id, name }) => document.querySelector(`g[data-id="${id}"]`)?.classList.contains(name), { id, name }, timeout);
const terminal = () => page.evaluate(() => window.__ZARN_SERIAL__?.terminal() ?? []);
/** Where the next line of the terminal will be: its last line may still be growing. */
const terminalEnd = async () => Math.max(0, (await terminal()).length - 1);
/** Waits for `count` lines reading `line` in the terminal from line `from` on. */
const waitForLines = (line, count, from, timeout = 30_000) =>
  waitUntil(
    `the terminal never showed ${count} × ${line}`,
    ({ line, count, from }) => (window.__ZARN_SERIAL__?.terminal() ?? []).slice(from).filter((shown) => shown.trimEnd() === line).length >= count,
    { line, count, from },
    timeout,
  );
const waitForNotice = (text, timeout = 30_000) =>
  waitUntil(`no notice ${text}`, (text) => [...document.querySelectorAll(".notice")].some((notice) => notice.textContent === text), text, timeout);
/** What the board sent of the protocol since the log was `from` bytes long. */
const boardSince = (from) => readFileSync(join(folder, "uart.log"), "latin1").slice(from);
const boardLength = () => readFileSync(join(folder, "uart.log"), "latin1").length;
/** Waits until the board's output since `from` matches `pattern`. */
async function waitForBoard(pattern, from, timeout = 30_000) {
  const deadline = Date.now() + timeout;
  while (!pattern.test(boardSince(from))) {
    if (Date.now() > deadline) throw new Error(`the board never sent ${pattern}; it sent:\n${boardSince(from).slice(-600)}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

/** The loop prints "tick" and waits 300 ms; returns the id of the print block. */
function buildProgram() {
  return page.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const body = Blockly.serialization.blocks.append(
      {
        type: "serial_print",
        id: "tick-print",
        fields: { NEWLINE: "TRUE" },
        inputs: { MSG: { block: { type: "text", fields: { TEXT: "tick" } } } },
        next: { block: { type: "control_delay", id: "tick-wait", inputs: { TIME: { shadow: { type: "math_number", fields: { NUM: 300 } } } } } },
      },
      workspace,
    );
    workspace.getBlocksByType("controls_loop_custom")[0].getInput("DO").connection.connect(body.previousConnection);
    return body.id;
  });
}

test("a breakpoint set from the block menu stops the board at its block after the debug upload", { skip, timeout: 300_000 }, async () => {
  await newUnoProject(page, url, "BlockDebug");
  const print = await buildProgram();
  await choosePort(page, port);

  await page.locator(`g[data-id="${print}"] > .blocklyPath`).first().click({ button: "right", position: { x: 4, y: 20 }, force: true });
  await page.locator(".blocklyMenuItem", { hasText: "添加断点" }).click();
  // The mark is painted with the next frame.
  await waitForClass(print, "zarn-block-has-breakpoint", 10_000);

  await page.locator('[data-zarn-role="build-special-upload-trigger"]').click();
  await page.locator('[data-zarn-role="build-debug-upload-action"]').click();
  await waitForClass(print, "zarn-block-debug-paused", 120_000);
  assert.match(await phase(), /^已暂停：/);
  await checkLanguage(page, "the debug panel");

  // The board goes away and comes back, restarting. Its port is a new terminal, which is never reopened by
  // itself: once the console says so, the user opens it again, and the window attaches to it again by
  // itself, back at the breakpoint.
  await uno.stop();
  await waitUntil(
    "the console never said that the terminal went for good",
    () => (window.__ZARN_SERIAL__?.terminal() ?? []).join("").includes("断开的是一个伪终端"),
    undefined,
    30_000,
  );
  await uno.start();
  await choosePort(page, port);
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForBoard(/\|READY\|0\r\n[^]*\|ATTACHED\|RUNNING\|\d+\r\n[^]*\|PAUSED\|/, 0, 60_000);
  await waitForClass(print, "zarn-block-debug-paused");

  // Continue: the board resumes, prints one round and stops at the breakpoint again.
  let from = boardLength();
  const lines = await terminalEnd();
  await page.locator('[data-zarn-role="debug-continue"]').click();
  await waitForLines("tick", 1, lines);
  await waitForClass(print, "zarn-block-debug-paused");
  assert.match(boardSince(from), /\|RESUMED\|continue\|\d+\r\n/);

  // Step: the next block is where it stops.
  from = boardLength();
  await page.locator('[data-zarn-role="debug-step"]').click();
  await waitForClass("tick-wait", "zarn-block-debug-paused");
  assert.equal(await blockHas(print, "zarn-block-debug-paused"), false);
  assert.match(boardSince(from), /\|RESUMED\|step\|\d+\r\n/);
  assert.match(await phase(), /^已暂停：/);

  // Stop: the board confirms, the panel goes, and the program prints on without any frame in the terminal.
  from = boardLength();
  await page.locator('[data-zarn-role="debug-stop"]').click();
  await page.locator('[data-zarn-role="debug-panel"]').waitFor({ state: "detached", timeout: 10_000 });
  assert.match(boardSince(from), /\|STOPPED\|\d+\r\n/);
  // The terminal says so once the monitor has taken its end frame, which may be after the panel went.
  await waitUntil(
    "the terminal never said that debugging ended",
    () => (window.__ZARN_SERIAL__?.terminal() ?? []).some((line) => line.includes("调试已结束；板上仍是调试固件")),
    undefined,
    10_000,
  );
  const ended = (await terminal()).findIndex((line) => line.includes("调试已结束；板上仍是调试固件"));
  await waitForLines("tick", 3, ended);
  assert.ok(!(await terminal()).some((line) => line.includes("@@ZARNDBG")));
  assert.equal(await blockHas("tick-wait", "zarn-block-debug-paused"), false);

  // The device check is for ESP32 boards: on the Uno nothing reaches the core.
  const sent = commands.length;
  await page.locator('[data-zarn-role="device-health-button"]').click();
  await waitForNotice("真机体检 P0 当前仅支持 ESP32 系列；当前开发板 arduino:avr:uno 不在其中，请通过上传程序和串口监视器检查它");
  assert.deepEqual(commands.slice(sent).filter((name) => ["inspect_device", "close_serial_monitor"].includes(name)), []);
});

test("the trace upload colours the blocks that ran and the panel shows coverage and transitions", { skip, timeout: 300_000 }, async () => {
  await page.locator('[data-zarn-role="build-special-upload-trigger"]').click();
  await page.locator('[data-zarn-role="build-trace-upload-action"]').click();
  await waitForClass("tick-print", "zarn-block-trace-covered", 120_000);
  await waitForClass("tick-wait", "zarn-block-trace-covered");
  // Later hits are sampled: the print block's count rises past its first hit.
  await waitUntil(
    "the print block's sampled hits never rose",
    () => Number(document.querySelector('g[data-id="tick-print"]')?.getAttribute("data-zarn-trace-hits")) > 0,
    null,
    30_000,
  );
  assert.match(await page.locator('g[data-id="tick-print"]').first().getAttribute("data-zarn-trace-label"), /，采样命中 \d+ 次$/);
  assert.match(await page.locator('[data-zarn-role="trace-coverage"]').textContent(), /覆盖率 \d+% · \d+\/\d+ · 采样命中 \d+/);
  await checkLanguage(page, "the trace panel");
  assert.ok((await page.locator('[data-zarn-role="trace-transitions"] li').count()) > 0);
  // Each transition names its block as the workspace shows it.
  assert.match(await page.locator('[data-zarn-role="trace-transitions"]').textContent(), /串口打印 “ tick ”/);
  // The time between two samples belongs to the block that ran in it: from the wait on, its 300 ms have
  // passed; from the print to the wait only the print's few milliseconds.
  await waitUntil("no transition from the wait was shown", () => document.querySelector('[data-zarn-role="trace-transitions"] li[data-zarn-from="tick-wait"]') !== null, null, 30_000);
  const intervals = await page.locator('[data-zarn-role="trace-transitions"] li[data-zarn-from]').evaluateAll((items) =>
    items.map((item) => ({ from: item.dataset.zarnFrom, to: item.dataset.zarnTo, label: item.querySelector("button").textContent, time: item.querySelector('[data-zarn-role="trace-interval"]').textContent })),
  );
  const ms = (time) => {
    const [, amount, unit] = /^([\d.]+) (µs|ms|s)$/.exec(time);
    return Number(amount) * { µs: 1e-3, ms: 1, s: 1000 }[unit];
  };
  for (const { from, to, label, time } of intervals) {
    if (from === "tick-wait") assert.ok(ms(time) >= 299, `${time} from the wait to ${to}`);
    if (from === "tick-print" && to === "tick-wait") assert.ok(ms(time) < 300, `${time} from the print to the wait`);
    if (from === "tick-print") assert.match(label, /串口打印 “ tick ”/);
  }

  await page.locator('[data-zarn-role="debug-stop"]').click();
  await page.locator('[data-zarn-role="trace-panel"]').waitFor({ state: "detached", timeout: 10_000 });
  assert.equal(await blockHas("tick-print", "zarn-block-trace-covered"), false);
  assert.ok(!(await terminal()).some((line) => line.includes("@@ZARNDBG")));
});

test("a sketch that reads Serial is refused before anything is uploaded", { skip, timeout: 60_000 }, async () => {
  await page.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const block = Blockly.serialization.blocks.append({ type: "serial_flush_input", id: "flush-input" }, workspace);
    workspace.getBlockById("tick-wait").nextConnection.connect(block.previousConnection);
  });
  const sent = commands.length;
  await page.locator('[data-zarn-role="build-special-upload-trigger"]').click();
  await page.locator('[data-zarn-role="build-debug-upload-action"]').click();
  await waitForNotice("当前程序会读取或复用 Serial，无法与调试/轨迹命令共用；请改用其他串口或普通上传。");
  assert.ok(!commands.slice(sent).includes("upload_sketch"));
  assert.equal(await page.locator('[data-zarn-role="debug-panel"]').count(), 0);
});

// The page closes its monitor, as a user would, before it goes: a page that starts shows a monitor the core
// still runs as open.
async function closeMonitorAndPage() {
  const toggle = page.locator('[data-zarn-role="serial-toggle"]', { hasText: "关闭串口" });
  if ((await toggle.count()) > 0) {
    await toggle.click();
    await page.locator('[data-zarn-role="serial-toggle"]', { hasText: "打开串口" }).waitFor();
  }
  await page.close();
}

test("the device check on a fixture ESP32 core takes the port from the monitor, shows the board and gives the port back", { skip, timeout: 120_000 }, async () => {
  await closeMonitorAndPage();
  page = await context.newPage();
  await newUnoProject(page, url, "DeviceCheck", "esp32:esp32:esp32");
  await choosePort(page, port);
  await page.locator('[data-zarn-role="serial-tab"]').click();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitUntil("the monitor never opened", (port) => (window.__ZARN_SERIAL__?.terminal() ?? []).some((line) => line.startsWith(`[系统] 串口已打开：${port}`)), port, 30_000);

  const sent = commands.length;
  await page.locator('[data-zarn-role="device-health-button"]').click();
  await waitForNotice("真机体检通过");
  assert.deepEqual(
    commands.slice(sent).filter((name) => ["close_serial_monitor", "inspect_device", "open_serial_monitor"].includes(name)),
    ["close_serial_monitor", "inspect_device", "open_serial_monitor"],
  );
  const panel = page.locator('[data-zarn-role="device-health-panel"]');
  const text = await panel.textContent();
  assert.match(text, /真机体检通过/);
  assert.match(text, /ESP32-S3 · v0\.2/);
  assert.match(text, /Flash16 MB/);
  assert.match(text, /MAC 尾号 001122/);
  assert.doesNotMatch(await page.locator("body").textContent(), /24:?ec:?4a:?00:?11:?22/i);
  assert.ok((await terminal()).includes(`[系统] 已恢复串口监视器：${port} @ 115200 波特率`));
  assert.equal(await page.locator('[data-zarn-role="device-health-button"] .label').textContent(), "真机体检");
});

test("in English the device check, passed and failed, and the dock's source pinned as other read in English", { skip, timeout: 180_000 }, async () => {
  // The Chinese page leaves the board's port to the English one.
  await closeMonitorAndPage();
  const english = await browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  // A source pinned in an earlier session whose category has no name: the dock stores it as "其他".
  await english.addInitScript(() => {
    const key = "zarn.blockDock.preferences";
    if (!localStorage.getItem(key)) localStorage.setItem(key, JSON.stringify({ pins: [{ key: "category:toolbox-block:gone", kind: "category", value: "toolbox-block:gone", label: "其他" }], recentTypes: [] }));
  });
  const esptool = esptoolOf(join(folder, "store"));
  try {
    const shown = await openNewProject(english, url, "DeviceCheckEnglish", "esp32:esp32:esp32");
    // Waits for a notice; a timeout names the notices and the report shown instead.
    const notice = (text) =>
      shown.locator(".notice", { hasText: text }).first().waitFor({ timeout: 60_000 }).catch(async (error) => {
        const seen = await shown.evaluate(() => [...document.querySelectorAll(".notice, [data-zarn-role='device-health-panel']")].map((element) => element.textContent));
        throw new Error(`no notice "${text}"; shown: ${JSON.stringify(seen)}`, { cause: error });
      });
    const panel = shown.locator('[data-zarn-role="device-health-panel"]');
    await choosePort(shown, port);

    await shown.locator('[data-zarn-role="device-health-button"]').click();
    await notice("Device check passed");
    await panel.waitFor();
    assert.match(await panel.textContent(), /Device check passed[\s\S]*MAC ending 001122/);
    await checkLanguage(shown, "the report of a device check that passed");

    // The board no longer answers: the core reports the failed handshake.
    writeFileSync(esptool, "#!/bin/sh\necho 'A fatal error occurred: Failed to connect to ESP32: No serial data received.' >&2\nexit 2\n");
    await shown.locator('[data-zarn-role="device-health-button"]').click();
    await notice("The device check found problems to deal with");
    await shown.locator('[data-zarn-role="device-health-panel"][data-zarn-status="problem"]').waitFor();
    assert.match(await panel.textContent(), /Device check failed/);
    await checkLanguage(shown, "the report of a device check that failed");

    const pinned = shown.locator('[data-zarn-role="block-dock"] [data-zarn-pin="category:toolbox-block:gone"]');
    assert.equal(await pinned.textContent(), "Other");
    await pinned.click();
    await shown.locator('[data-zarn-role="quick-insert"]').waitFor();
    await checkLanguage(shown, "the dock's source pinned as other");
  } finally {
    writeFileSync(esptool, k_esptool_answer);
    await english.close();
  }
});
