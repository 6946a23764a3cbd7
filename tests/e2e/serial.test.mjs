// Headless Chromium against `corvane --headless` with the virtual Uno as the board: a program built from
// blocks is compiled and uploaded, the serial console shows what it prints and the plotter draws its
// values, and another baud rate keeps what the terminal shows; then the port disappears and returns,
// another device takes its path (also on an English page with a board of its own), another program holds
// it, and a sketch floods it with binary garbage and an endless line, which the terminal cuts and the
// plotter counts; a scripted board's concealment and colours hide nothing, and the terminal keeps no key.
// ZARN_CORVANE names the program; the build folder beside it holds
// the virtual Uno (bin/vuno) and the packaged AVR platform (fixtures/avr).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { folderBrowser, launchChromium, pickInFolderBrowser, startCorvane, stopCorvane, waitForLog } from "./corvane.mjs";
import { buildFolderOf, choosePort, installAvrPlatform, newUnoProject, OtherTerminal, ScriptedBoard, unoPageSession, uploadThroughCore, VirtualUno, vunoProgram } from "./virtual_uno.mjs";
import { checkLanguage } from "./language_check.mjs";

const corvane = process.env.ZARN_CORVANE;
const build = corvane ? buildFolderOf(corvane) : "";
const missing = [
  ["vuno", existsSync(vunoProgram(build))],
  ["chromium", existsSync(process.env.ZARN_CHROMIUM ?? "/usr/bin/chromium")],
  ["flock", spawnSync("flock", ["--version"]).status === 0],
].filter(([, found]) => !found).map(([name]) => name);
// Locally a missing tool skips the tests; CI (ZARN_REQUIRE_TOOLS=1) installs them and fails without them.
const skip = missing.length > 0 && process.env.ZARN_REQUIRE_TOOLS !== "1" ? `missing ${missing.join(", ")}` : false;

const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-serial-"));
const port = join(folder, "uno");
const uno = new VirtualUno(build, port, join(folder, "uart.log"));
// An English page with a board of its own, for the texts the page says in its language.
const english = unoPageSession("zarn-e2e-serial-en-", undefined, "en-US");
let app;
let url;
let browser;
let page;
let en;

before(async () => {
  if (skip) return;
  assert.ok(corvane, "ZARN_CORVANE must name the corvane program");
  installAvrPlatform(build, join(folder, "store"));
  await uno.start();
  ({ app, url } = await startCorvane(corvane, folder));
  browser = await launchChromium();
  const context = await browser.newContext({ locale: "zh-CN", viewport: { width: 1400, height: 900 } });
  page = await context.newPage();
  page.on("pageerror", (error) => console.error("page error:", error));
  en = await english.start();
});

after(async () => {
  if (!skip) await english.stop();
  await browser?.close();
  await stopCorvane(app);
  await uno.stop();
  rmSync(folder, { recursive: true, force: true });
});

const terminalText = (on = page) => on.evaluate(() => window.__ZARN_SERIAL__.terminal().join("\n"));
// The terminal's rows: a line wider than the terminal goes on in the next row, so a text is looked for in
// the rows joined as they are shown and as one run.
async function waitForTerminal(text, timeout = 30_000, on = page) {
  try {
    await on.waitForFunction(
      (text) => [window.__ZARN_SERIAL__?.terminal().join("\n"), window.__ZARN_SERIAL__?.terminal().join("")].some((shown) => shown?.includes(text)),
      text,
      { timeout, polling: 100 },
    );
  } catch (error) {
    const shown = await terminalText(on).catch(() => "");
    throw new Error(`the console never showed ${JSON.stringify(text)}; it shows:\n${shown.trimEnd().split("\n").slice(-15).join("\n")}`, { cause: error });
  }
}
const waitForBuildLog = (pattern, timeout) => waitForLog(page, pattern, timeout);
const monitorState = (on = page) => on.locator('[data-zarn-role="serial-console"]').getAttribute("data-monitor");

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

/**
 * Exports the plot's records with the header form `mode`, saved in the page's folder browser under the
 * name the page proposes: that name and the saved text.
 */
async function exportCsv(mode) {
  const exports = join(folder, "home", "exports");
  mkdirSync(exports, { recursive: true });
  await page.locator('[data-zarn-role="serial-csv-header-mode"]').selectOption(mode);
  await page.locator('[data-zarn-role="serial-csv-export"]').click();
  const name = await folderBrowser(page).locator('[data-zarn-role="folder-browser-name"]').inputValue();
  await pickInFolderBrowser(page, [join(exports, name)]);
  // The core writes the file by one rename: once it is there, it is whole.
  const saved = join(exports, name);
  const deadline = Date.now() + 30_000;
  while (!existsSync(saved) && Date.now() < deadline) await new Promise((done) => setTimeout(done, 100));
  assert.ok(existsSync(saved), `the export was never written to ${saved}`);
  return { name, text: readFileSync(saved, "utf8") };
}

/** The rows of a CSV text after its header, as cells without their quotes. */
function csvRows(text) {
  return text.split("\r\n").slice(1, -1).map((row) => row.split(",").map((cell) => cell.replace(/^"(.*)"$/, "$1")));
}

test("the whole loop: blocks, compile, upload, the console shows the lines and the plotter draws the values, exported as CSV", { skip, timeout: 300_000 }, async () => {
  await newUnoProject(page, url, "SerialLoop");
  await buildProgram();
  await page.waitForFunction(() => document.querySelector('[data-zarn-role="code-preview"]').textContent.includes("Serial.println((count * 3));"));

  await choosePort(page, port);
  await page.locator('[data-zarn-role="build-compile-action"]').click();
  await waitForBuildLog(/编译成功，用时 [\d.]+ 秒。\n/);

  // The monitor is open when the upload starts: the upload takes the port and gives it back.
  await page.locator('[data-zarn-role="serial-tab"]').click();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal(`[系统] 串口已打开：${port} @ 115200 波特率`);
  await page.locator('[data-zarn-role="build-normal-upload-action"]').click();
  await waitForBuildLog(/上传成功，用时 [\d.]+ 秒。\n/);
  await waitForTerminal(`[系统] 已恢复串口监视器：${port} @ 115200 波特率`);
  await page.locator('[data-zarn-role="serial-tab"]').click();
  await waitForTerminal("count=12, value=36");
  await checkLanguage(page, "the serial monitor");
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

  // The kept records saved as CSV: a byte-order mark, a header in the chosen form, CR LF rows of receive
  // time, sequence and values, under the proposed file name of that form.
  const stamp = String.raw`\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.csv`;
  const forms = [
    ["legacy", new RegExp(`^Zarn-串口数据-${stamp}$`), '"时间","采样序号","count","value"'],
    ["stable", new RegExp(`^Zarn-serial-data-${stamp}$`), '"timestamp","sample_index","serial.source.63-6f-75-6e-74","serial.source.76-61-6c-75-65"'],
  ];
  for (const [mode, fileName, header] of forms) {
    const { name, text } = await exportCsv(mode);
    assert.match(name, fileName);
    assert.ok(text.startsWith(`\ufeff${header}\r\n`), `${mode} export starts ${JSON.stringify(text.slice(0, 120))}`);
    assert.ok(text.endsWith("\r\n") && !/[^\r]\n/.test(text), `${mode} export rows end in CR LF`);
    const rows = csvRows(text);
    assert.ok(rows.length >= 10, `${mode} export holds ${rows.length} rows`);
    for (const [time, sequence, count, value] of rows) {
      assert.equal(new Date(time).toISOString(), time);
      assert.match(sequence, /^\d+$/);
      assert.equal(Number(value), Number(count) * 3);
    }
  }
  await page.locator('[data-zarn-view="text"]').click();
});

test("another baud rate keeps the terminal's history and marks where the new rate starts", { skip, timeout: 120_000 }, async () => {
  const baud = page.locator('[data-zarn-role="serial-console"] [data-zarn-role="serial-baud"]');
  const before = (await page.evaluate(() => window.__ZARN_SERIAL__.terminal())).filter((line) => /^count=\d+, value=\d+$/.test(line));
  assert.ok(before.length >= 5, `the terminal shows ${before.length} of the board's lines`);
  for (const rate of ["57600", "115200"]) {
    await baud.selectOption(rate);
    await waitForTerminal(`[系统] 波特率已切换至 ${rate}`);
    assert.equal(await monitorState(), "open");
  }
  const lines = await page.evaluate(() => window.__ZARN_SERIAL__.terminal());
  assert.ok(lines.includes(before.at(-1)), `the line ${before.at(-1)} from before the switch is still shown`);
  // Each switch is said once, and the port is not said to be opened again.
  assert.equal(lines.filter((line) => line.startsWith("[系统] 波特率已切换至 ")).length, 2);
  assert.equal(lines.filter((line) => line.startsWith("[系统] 串口已打开：")).length, 1);
  const marked = lines.lastIndexOf("[系统] 波特率已切换至 115200");
  await page.waitForFunction(
    (from) => window.__ZARN_SERIAL__.terminal().slice(from).some((line) => /^count=\d+, value=\d+$/.test(line)),
    marked,
    { timeout: 30_000 },
  );
});

/** What the console says of a lost board (a pseudo-terminal that went) and its reconnection, in each of the page's languages. */
const k_console_texts = {
  "zh-CN": {
    disconnected: "[系统] 串口已断开: 设备已断开",
    retrying: "[系统] 串口断开，1 秒后尝试重连 (1/6)...",
    terminalGone: (port) =>
      `[系统] 第 1 次重连失败: 断开的是一个伪终端，它不会再回来：它的编号可能已交给另一个程序，因此未重新打开它，也未向它发送任何数据，并已将它从串口菜单中移除。如需再次使用，请在串口菜单中重新添加它：${port}`,
    reconnected: (port) => `[系统] 串口已自动重连：${port} @ 115200 波特率`,
    opened: (port) => `[系统] 串口已打开：${port} @ 115200 波特率`,
  },
  "en-US": {
    disconnected: "[System] Serial port disconnected: the device was disconnected",
    retrying: "[System] Serial port lost; reconnecting in 1 s (1/6)...",
    terminalGone: (port) =>
      `[System] Reconnection attempt 1 failed: The lost port was a pseudo-terminal, which never comes back: its number may go to another program, so it was not reopened, nothing was sent to it, and it was removed from the port menu. To use it again, add it in the port menu: ${port}`,
    reconnected: (port) => `[System] Serial port reconnected: ${port} @ 115200 baud`,
    opened: (port) => `[System] Serial port opened: ${port} @ 115200 baud`,
  },
};

/** The Chinese page's board; the rows of the English page have a session of their own. */
const chineseBoard = () => ({
  page,
  port,
  pid: app.pid,
  terminal: () => uno.terminal,
  vanish: () => uno.vanish(),
  plug: () => uno.start(),
  texts: k_console_texts["zh-CN"],
});

/** The descriptors the process `pid` holds on the terminal `name`. */
function descriptorsOn(pid, name) {
  return readdirSync(`/proc/${pid}/fd`).filter((fd) => {
    try {
      return readlinkSync(`/proc/${pid}/fd/${fd}`) === name;
    } catch {
      return false;
    }
  }).length;
}

/**
 * Plugs the board back in: a pseudo-terminal that went is never reopened by itself, so the user adds the
 * port again and opens the monitor, which shows the board's lines again.
 */
async function plugBackAndReopen(board = chineseBoard()) {
  await board.plug();
  assert.equal(await monitorState(board.page), "closed");
  await choosePort(board.page, board.port);
  await board.page.locator('[data-zarn-role="serial-toggle"]').click();
  // The console still shows the open from before the port went, with the board's lines after it: the
  // reopen is judged by the monitor's state, not by a text it may already hold.
  await board.page.locator('[data-zarn-role="serial-console"][data-monitor="open"]').waitFor({ timeout: 30_000 });
  const opened = board.texts.opened(board.port);
  await waitForTerminal(opened, 30_000, board.page);
  const lines = await board.page.evaluate(() => window.__ZARN_SERIAL__.terminal());
  await board.page.waitForFunction(
    (from) => window.__ZARN_SERIAL__.terminal().slice(from).some((line) => /count=\d+, value=\d+/.test(line)),
    lines.findLastIndex((line) => line.includes(opened)),
    { timeout: 30_000 },
  );
  assert.equal(await monitorState(board.page), "open");
}

// Prints as the blocks of the Chinese page's project do.
const k_counting_sketch = `
int count = 0;
void setup() { Serial.begin(115200); }
void loop() {
  count = count + 1;
  Serial.print("count=");
  Serial.print(count);
  Serial.print(", value=");
  Serial.println(count * 3);
  delay(100);
}
`;

/** The English page with its board printing and its monitor open on the project "SerialLoop". */
async function englishBoard() {
  const { page: english_page, url: english_url } = en;
  await newUnoProject(english_page, english_url, "SerialLoop");
  // Named in the port menu first: the system lists no pseudo-terminal.
  await choosePort(english_page, english.port);
  assert.equal(await uploadThroughCore(english_page, k_counting_sketch, english.port), "uploaded");
  await english_page.locator('[data-zarn-role="serial-tab"]').click();
  await english_page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal(`[System] Serial port opened: ${english.port} @ 115200 baud`, 30_000, english_page);
  return {
    page: english_page,
    port: english.port,
    pid: english.pid,
    terminal: () => english.terminal,
    vanish: () => english.vanish(),
    plug: () => english.plug(),
    texts: k_console_texts["en-US"],
  };
}

test("the port disappearing shows the disconnection, and the terminal that went is not reopened when it returns", { skip, timeout: 120_000 }, async () => {
  await uno.vanish();
  await waitForTerminal("[系统] 串口已断开: ");
  await waitForTerminal("[系统] 串口断开，1 秒后尝试重连 (1/6)...");
  assert.equal(await monitorState(), "closed");
  // The first attempt hears that the terminal went for good: reconnection stops, saying so.
  await waitForTerminal(k_console_texts["zh-CN"].terminalGone(port));
  assert.ok(!(await terminalText()).includes("(2/6)"), "no second attempt");
  await plugBackAndReopen();
});

// The kernel hands the lost board's terminal number to the next program that asks: that program's terminal
// at the board's very /dev/pts/N (and the board's link) is never opened, read or written, not by a click on
// Open port either (the port menu forgot it), also after a reload; the board comes back as the port the
// user adds.
test("another program's terminal at the lost board's number is left closed and said why, also after a reload, in both languages", { skip, timeout: 360_000 }, async () => {
  for (const prepare of [chineseBoard, englishBoard]) {
    const board = await prepare();
    const { page: shown, port: path, texts } = board;
    const language = await shown.evaluate(() => document.documentElement.lang);
    assert.equal(await monitorState(shown), "open", language);
    // The user names the board's own terminal in the port menu and opens the monitor there.
    const number = board.terminal();
    await shown.locator('[data-zarn-role="serial-toggle"]').click();
    await shown.locator('[data-zarn-role="serial-console"][data-monitor="closed"]').waitFor();
    await choosePort(shown, number);
    await shown.locator('[data-zarn-role="serial-toggle"]').click();
    await waitForTerminal(texts.opened(number), 30_000, shown);
    assert.equal(await monitorState(shown), "open", language);
    const other = new OtherTerminal();
    try {
      await board.vanish();
      await other.start(number);
      assert.equal(other.name, number, `${language}: another program took ${number} first`);
      // The board's link leads there too, as a program that makes the same link does.
      other.linkAt(path);
      await waitForTerminal(texts.terminalGone(number), 30_000, shown);
      // Why the port went, in the page's language too.
      await waitForTerminal(texts.disconnected, 30_000, shown);
      assert.equal(await monitorState(shown), "closed", language);
      await checkLanguage(shown, "the serial monitor refusing another program's terminal at the board's number");
      // The refusal forgot the lost terminal: it is chosen no more, and the port menu lists neither it nor the
      // board's link that leads there now, so a click on Open port opens nothing of the other program's.
      await shown.locator('[data-zarn-role="port-button"]', { hasText: number }).waitFor({ state: "detached" });
      await shown.locator('[data-zarn-role="port-button"]').click();
      await shown.locator('[data-zarn-role="port-path"]').waitFor();
      for (const name of [number, path]) {
        const listed = shown.getByRole("menuitemradio", { name: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\b`) });
        assert.equal(await listed.count(), 0, `${language}: the port menu still lists ${name}`);
      }
      await shown.keyboard.press("Escape");
      await shown.locator('[data-zarn-role="serial-toggle"]').click();
      assert.equal(await monitorState(shown), "closed", language);
      assert.equal(await shown.evaluate(() => window.__ZARN_BRIDGE__.invoke("serial_monitor_state")), null, `${language}: Open port opened a port`);

      // A reload starts no reconnection: the core forgot the lost port with the refusal.
      await shown.keyboard.press("Control+s");
      await shown.locator('[data-zarn-role="save-project"]:disabled').waitFor();
      await shown.reload();
      await shown.waitForSelector('[data-zarn-role="dashboard"]');
      await shown.locator('[data-zarn-project="SerialLoop"] .project-open').click();
      await shown.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
      await shown.locator('[data-zarn-role="serial-tab"]').click();
      assert.equal(await monitorState(shown), "closed", language);
      assert.equal(await shown.evaluate(() => window.__ZARN_BRIDGE__.invoke("serial_monitor_state")), null, `${language}: the core still keeps the lost port`);
      const seen = (await terminalText(shown)).replaceAll("\n", "");
      assert.ok(!seen.includes(texts.reconnected(number)), `${language}: never reconnected to the other program's terminal`);
      assert.ok(!seen.includes("another program's line"), `${language}: the other program's lines were shown`);
      assert.equal(descriptorsOn(board.pid, number), 0, `${language}: the core holds the other program's terminal`);
    } finally {
      await other.stop();
    }
    assert.equal(other.received, "", `${language}: nothing reached the other program`);
    await plugBackAndReopen(board);
  }
});

test("a port held by another program cannot be opened and says why", { skip, timeout: 60_000 }, async () => {
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal("[系统] 串口已真正关闭，端口已经释放。");
  // flock hands its open port to the command it runs: both go, as one process group.
  const holder = spawn("flock", ["--exclusive", port, "sleep", "60"], { stdio: "ignore", detached: true });
  try {
    // Once flock holds the port, another lock on it is refused.
    while (spawnSync("flock", ["--nonblock", port, "true"]).status === 0) await new Promise((done) => setImmediate(done));
    await page.locator('[data-zarn-role="serial-toggle"]').click();
    // The answer names the port only; the system's reason stays out of it.
    await waitForTerminal(`[错误] 无法打开串口 ${port}`);
    assert.equal((await terminalText()).trimEnd().split("\n").at(-1), `[错误] 无法打开串口 ${port}`);
    assert.equal(await monitorState(), "closed");
  } finally {
    process.kill(-holder.pid, "SIGTERM");
  }
});

// A terminal a program runs in (here a session's controlling terminal, as a shell's is), held open until
// the test ends it; prints its name.
const k_session_terminal = String.raw`
import fcntl, os, sys, termios
master, slave = os.openpty()
if os.fork() == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    print("PTY " + os.ttyname(slave), flush=True)
    sys.stdin.read()
    os._exit(0)
os.wait()
`;

// What the port menu refuses says why in the page's language: a terminal in use by a program, a
// pseudo-terminal not added (which the menu adds), a plain file, nothing there.
test("the port menu says in the page's language what a refused path is instead of a port", { skip, timeout: 120_000 }, async () => {
  const plain = join(folder, "notes.txt");
  writeFileSync(plain, "not a port\n");
  const session = spawn("python3", ["-c", k_session_terminal], { stdio: ["pipe", "pipe", "inherit"] });
  try {
    const terminal = await new Promise((found) => createInterface({ input: session.stdout }).on("line", (line) => line.startsWith("PTY ") && found(line.slice(4))));
    const rows = [
      [page, [
        [terminal, `${terminal} 是一个程序正在使用的终端，不是串口：请选择开发板自己的端口`],
        [plain, `${plain} 不是串口`],
        [join(folder, "gone"), `${join(folder, "gone")} 处没有串口`],
      ]],
      [en.page, [
        [terminal, `${terminal} is a terminal a program runs in, not a serial port: choose the board's own port`],
        [plain, `${plain} is not a serial port`],
        [join(folder, "gone"), `No serial port at ${join(folder, "gone")}`],
      ]],
    ];
    for (const [shown, refusals] of rows) {
      for (const [path, said] of refusals) {
        await shown.locator('[data-zarn-role="port-button"]').click();
        await shown.locator('[data-zarn-role="port-path"]').fill(path);
        await shown.locator('[data-zarn-role="port-path-form"] button[type="submit"]').click();
        await shown.locator('[data-zarn-role="port-path-error"]').getByText(said, { exact: true }).waitFor();
        await checkLanguage(shown, `the port menu refusing ${path}`);
        await shown.keyboard.press("Escape");
        await shown.locator('[data-zarn-role="port-path"]').waitFor({ state: "detached" });
      }
    }
  } finally {
    session.stdin.end();
  }
});

test("the detached console drives the main window's monitor and shows the board's lines", { skip, timeout: 120_000 }, async () => {
  // In a browser the console opens in a browser window of its own, with the page's token.
  const popup = page.waitForEvent("popup");
  await page.locator('[data-zarn-role="console-dock"] button[title="在独立窗口中打开串口监视器"]').click();
  await page.waitForSelector("text=串口监视器已弹出为独立窗口");
  const detached = await popup;
  assert.equal(detached.url(), new URL("/index.html?console=detached", url).href + new URL(url).hash);
  const toggle = detached.locator('[data-zarn-role="serial-toggle"]');
  await toggle.waitFor();
  await detached.waitForFunction(() => !document.querySelector('[data-zarn-role="serial-toggle"]').disabled);
  await toggle.click();
  await detached.waitForSelector('[data-zarn-role="console"][data-monitor="open"]');
  await detached.waitForFunction(() => window.__ZARN_SERIAL__.terminal().some((line) => /count=\d+, value=\d+/.test(line)), null, { timeout: 30_000 });
  assert.equal(await monitorState(), "open");
  await toggle.click();
  await detached.waitForSelector('[data-zarn-role="console"][data-monitor="closed"]');
  assert.equal(await monitorState(), "closed");
  await detached.evaluate(() => window.__ZARN_BRIDGE__.emitTo("main", "zarn-console-command", { action: "dock" }));
  await page.waitForSelector("text=串口监视器已收回主窗口");
  await detached.close();
});

// Numbered lines without a pause, each "n=N, triple=3N": a line joined from two printed ones breaks the rule.
const k_numbered_sketch = `
unsigned long n = 0;
void setup() { Serial.begin(115200); }
void loop() {
  Serial.print("n=");
  Serial.print(n);
  Serial.print(", triple=");
  Serial.println(3UL * n);
  n++;
}
`;

/** The numbers of the board's lines in `lines`, each checked as one the board printed; the last may be in progress. */
function printedNumbers(lines) {
  const numbers = [];
  lines.forEach((line, index) => {
    const match = /^n=(\d+), triple=(\d+)$/.exec(line);
    const complete = match && Number(match[2]) === 3 * Number(match[1]);
    if (!complete && index === lines.length - 1) return;
    assert.ok(complete, `line ${index} "${line}" is not one the board printed`);
    numbers.push(Number(match[1]));
  });
  for (let index = 1; index < numbers.length; index += 1) assert.ok(numbers[index] > numbers[index - 1], `line ${numbers[index]} after ${numbers[index - 1]}`);
  return numbers;
}
const hasGap = (numbers) => numbers.some((number, index) => index > 0 && number - numbers[index - 1] > 1);

test("the plotter and back never joins two of the board's lines, on screen or in the export", { skip, timeout: 180_000 }, async () => {
  assert.equal(await uploadThroughCore(page, k_numbered_sketch, port), "uploaded");
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal(`[系统] 串口已打开：${port} @ 115200 波特率`);
  // Every line of this program starts with "n=", also one joined from two of its lines.
  const boardLines = async () => (await page.evaluate(() => window.__ZARN_SERIAL__.terminal())).filter((line) => line.startsWith("n="));
  const lastNumber = async () => Number(/^n=(\d+)/.exec((await boardLines()).at(-1) ?? "")?.[1] ?? -1);
  await page.waitForFunction(() => window.__ZARN_SERIAL__.terminal().some((line) => /^n=300, triple=900$/.test(line)), null, { timeout: 30_000 });
  // The plot still holds the series of earlier programs: the board's count is the series "n".
  const plotted = () => page.evaluate(() => window.__ZARN_SERIAL__.plot().datasets.find((dataset) => dataset.label === "n").data.at(-1));
  for (let round = 0; round < 3; round += 1) {
    // The board goes on printing while the plotter is shown and the terminal is paused.
    const before = await lastNumber();
    await page.locator('[data-zarn-view="plot"]').click();
    await page.waitForFunction(
      (before) => (window.__ZARN_SERIAL__.plot().datasets.find((dataset) => dataset.label === "n")?.data.at(-1) ?? -1) > before + 200,
      before,
      { timeout: 30_000 },
    );
    const seen = await plotted();
    await page.locator('[data-zarn-view="text"]').click();
    await page.waitForFunction(
      (seen) => window.__ZARN_SERIAL__.terminal().some((line) => Number(/^n=(\d+),/.exec(line)?.[1] ?? -1) > seen + 200),
      seen,
      { timeout: 30_000 },
    );
  }
  const shown = printedNumbers(await boardLines());
  assert.ok(hasGap(shown), "the plotter view paused the terminal");

  const file = join(folder, "home", "numbered.log");
  await page.locator('[data-zarn-role="serial-console"]').getByRole("button", { name: "导出", exact: true }).click();
  await pickInFolderBrowser(page, file);
  await page.waitForSelector("text=串口内容已导出");
  // The capture keeps its newest characters: its first line may be cut by that bound.
  const exported = readFileSync(file, "utf8").split(/\r?\n/).slice(1).filter((line) => line.startsWith("n="));
  assert.ok(exported.length > 500, `the export holds ${exported.length} of the board's lines`);
  assert.ok(hasGap(printedNumbers(exported)), "the export skips what the terminal did not show");
});

test("a project reopened after its monitor was open shows the port closed, and opening it shows the board", { skip, timeout: 120_000 }, async () => {
  assert.equal(await monitorState(), "open");
  await page.getByRole("button", { name: "返回" }).first().click();
  const question = page.locator('[data-zarn-role="unsaved-changes-dialog"]');
  const dashboard = page.locator('[data-zarn-project="SerialLoop"]');
  await Promise.race([question.waitFor(), dashboard.waitFor()]);
  // Saved, so that no recovery draft is offered on the way back in.
  if (await question.count()) await question.getByRole("button", { name: "保存并返回" }).click();
  await dashboard.locator(".project-open").click();
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.projectLoaded === true, null, { timeout: 60_000 });
  await page.locator('[data-zarn-role="serial-tab"]').click();
  // The page left the port when it went back: the reopened view says so from its first frame.
  assert.equal(await monitorState(), "closed");
  await page.locator('[data-zarn-role="serial-toggle"]', { hasText: "打开串口" }).waitFor();
  await choosePort(page, port);
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal(`[系统] 串口已打开：${port} @ 115200 波特率`);
  await page.waitForFunction(() => window.__ZARN_SERIAL__.terminal().some((line) => /^n=100, triple=300$/.test(line)), null, { timeout: 30_000 });
  assert.equal(await monitorState(), "open");
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal("[系统] 串口已真正关闭，端口已经释放。");
});

// The core's monitor state, asked over a socket of its own (the console window's label, so that the
// page's socket stays): null, or the open port and its baud rate.
function coreMonitor() {
  const { port: httpPort, hash } = new URL(url);
  const socketUrl = `ws://127.0.0.1:${httpPort}/ipc?window=zarn-console-window&token=${hash.slice("#token=".length)}`;
  return page.evaluate(
    (socketUrl) =>
      new Promise((resolve, reject) => {
        const socket = new WebSocket(socketUrl);
        socket.onerror = () => reject(new Error("socket refused"));
        socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd: "serial_monitor_state", args: {} }));
        socket.onmessage = (event) => {
          const data = JSON.parse(event.data);
          if (data.id !== 1) return;
          socket.close();
          if (data.ok) resolve(data.result);
          else reject(new Error(String(data.error)));
        };
      }),
    socketUrl,
  );
}
const boardLineSince = (from) =>
  page.waitForFunction((from) => window.__ZARN_SERIAL__.terminal().slice(from).some((line) => /^n=\d+, triple=\d+$/.test(line)), from, { timeout: 30_000 });
const terminalLength = () => page.evaluate(() => window.__ZARN_SERIAL__.terminal().length);

test("a page reloaded while its monitor streams shows the monitor open on its port, and closes and reopens it", { skip, timeout: 120_000 }, async () => {
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal(`[系统] 串口已打开：${port} @ 115200 波特率`);
  await boardLineSince(0);

  await page.reload();
  const dashboard = page.locator('[data-zarn-project="SerialLoop"]');
  await Promise.race([dashboard.waitFor(), page.waitForFunction(() => window.__ZARN_BLOCKLY__?.projectLoaded === true, null, { timeout: 60_000 })]);
  if (await dashboard.count()) await dashboard.locator(".project-open").click();
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.projectLoaded === true, null, { timeout: 60_000 });
  await page.locator('[data-zarn-role="serial-tab"]').click();
  // The board's lines stream into a view that says so, with the port in the header.
  await page.locator('[data-zarn-role="serial-console"][data-monitor="open"]').waitFor({ timeout: 30_000 });
  await page.locator('[data-zarn-role="serial-toggle"]', { hasText: "关闭串口" }).waitFor();
  assert.equal(await page.locator('[data-zarn-role="port-button"] .port-name').textContent(), port);
  await boardLineSince(0);
  assert.deepEqual(await coreMonitor(), { port, baud: 115200 });

  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal("[系统] 串口已真正关闭，端口已经释放。");
  assert.equal(await coreMonitor(), null);
  // The port stays chosen: opening again needs no choice.
  const from = await terminalLength();
  await page.locator('[data-zarn-role="serial-toggle"]', { hasText: "打开串口" }).click();
  await waitForTerminal(`[系统] 串口已打开：${port} @ 115200 波特率`);
  await boardLineSince(from);
  assert.equal(await monitorState(), "open");
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal("[系统] 串口已真正关闭，端口已经释放。");
});

// A first line, one of 60,000 characters, a readable line, then random bytes without end.
const k_flood_sketch = `
void setup() {
  Serial.begin(115200);
  Serial.println("ready");
  for (long i = 0; i < 60000; i++) Serial.write('x');
  Serial.println();
  Serial.println("after the flood");
  randomSeed(7);
}
void loop() { Serial.write((uint8_t)random(256)); }
`;

test("binary garbage and an endless line stay readable, with the capture and the plot bounded", { skip, timeout: 180_000 }, async () => {
  assert.equal(await uploadThroughCore(page, k_flood_sketch, port), "uploaded");
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal(`[系统] 串口已打开：${port} @ 115200 波特率`);
  await waitForTerminal("after the flood", 60_000);
  // The random bytes after it have begun to show.
  await page.waitForFunction(() => window.__ZARN_SERIAL__.terminal().some((line) => line.includes("\ufffd")));
  const seen = await page.evaluate(() => {
    const lines = window.__ZARN_SERIAL__.terminal();
    return { rows: lines.length, replacement: lines.some((line) => line.includes("\ufffd")), longest: Math.max(...lines.map((line) => line.length)) };
  });
  assert.ok(seen.replacement, "undecodable bytes show as replacement characters");
  // The endless line wraps inside the terminal and the scrollback stays within its bound.
  assert.ok(seen.longest <= 400 && seen.rows <= 8000 + 200, JSON.stringify(seen));
  await page.locator('[data-zarn-view="plot"]').click();
  await page.waitForSelector('text=收到较多无法解码字符，设备程序与监视器的波特率可能不一致。');
  const plot = await page.evaluate(() => window.__ZARN_SERIAL__.plot());
  assert.ok(plot.counters.overlongLines >= 1, JSON.stringify(plot.counters));
  await page.locator('[data-zarn-view="text"]').click();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal("[系统] 串口已真正关闭，端口已经释放。");
});

// A line of 20,000 characters between two short ones; opening the port resets the board, so the page sees
// all of it.
const k_long_line_sketch = `
void setup() {
  Serial.begin(115200);
  Serial.println("ready");
  for (long i = 0; i < 20000; i++) Serial.write('x');
  Serial.println();
  Serial.println("after the long line");
}
void loop() {}
`;

test("a line over 8,192 characters shows its first 8,192 with a note, and the plotter counts it on screen", { skip, timeout: 180_000 }, async () => {
  assert.equal(await uploadThroughCore(page, k_long_line_sketch, port), "uploaded");
  // The random bytes before may have left the terminal in any mode they set; clearing resets it.
  await page.locator('[data-zarn-role="serial-console"] .serial-toolbar button', { hasText: "清空" }).click();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal("after the long line", 60_000);
  const rows = await page.evaluate(() => window.__ZARN_SERIAL__.terminal());
  const next = rows.lastIndexOf("after the long line");
  const first = rows.lastIndexOf("ready", next) + 1;
  assert.ok(first > 0, "the terminal shows the line before the long one");
  // The line wraps over many rows, and a row's trailing blank is not kept: blanks are left out.
  assert.equal(rows.slice(first, next).join("").replace(/\s/g, ""), `${"x".repeat(8192)}…（行超过8192个字符，其余部分未显示）`);
  await page.locator('[data-zarn-view="plot"]').click();
  await page.locator('[data-zarn-role="serial-plot-counters"]', { hasText: /超长行（超过 8192 个字符）[1-9]\d* ·/ }).waitFor();
  await page.locator('[data-zarn-view="text"]').click();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal("[系统] 串口已真正关闭，端口已经释放。");
});

// Control sequences that would take a terminal over, lines that end in CR alone, lines of ten numbers and
// values at the edge of the number range.
const k_takeover_sketch = `
void setup() {
  Serial.begin(115200);
  Serial.print("ready\\r\\n");
  Serial.print("\\x1b[2J\\x1b[H\\x1b(0\\x1b[8m\\x1b[31mstyled\\r\\n");
}
long n = 0;
void loop() {
  Serial.print("line ");
  Serial.print(n++);
  Serial.print("\\r1 2 3 4 5 6 7 8 9 10\\r-1e308 1e308\\r");
  delay(100);
}
`;

test("a board's control sequences take nothing over, CR ends a line, and the plotter takes 8 values and keeps its axis", { skip, timeout: 180_000 }, async () => {
  assert.equal(await uploadThroughCore(page, k_takeover_sketch, port), "uploaded");
  await page.locator('[data-zarn-role="serial-console"] .serial-toolbar button', { hasText: "清空" }).click();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await page.waitForFunction(() => window.__ZARN_SERIAL__.terminal().filter((line) => /^line \d+$/.test(line)).length >= 5, null, { timeout: 60_000 });
  const rows = await page.evaluate(() => window.__ZARN_SERIAL__.terminal());
  // Nothing was erased, and each of the board's lines has a row of its own, in its own characters.
  assert.ok(rows.includes("ready") && rows.includes("styled"), rows.slice(0, 8).join("\n"));
  // The newest line may still be arriving: the one before it is whole.
  const at = rows.map((line, index) => (/^line \d+$/.test(line) ? index : -1)).filter((index) => index >= 0).at(-2);
  const count = Number(rows[at].slice(5));
  assert.deepEqual(rows.slice(at, at + 4), [`line ${count}`, "1 2 3 4 5 6 7 8 9 10", "-1e308 1e308", `line ${count + 1}`]);
  // What is drawn is visible: the board's concealment did not hide the lines after it.
  assert.match(await page.locator('[data-zarn-role="serial-console"] .xterm-rows').textContent(), /1 2 3 4 5 6 7 8 9 10/);

  await page.locator('[data-zarn-view="plot"]').click();
  await page.locator('[data-zarn-role="serial-plot-cut-lines"]', { hasText: /^\d+ 行的数值超过 8 个：只绘制每行的前 8 个，与 CSV 导出相同$/ }).waitFor();
  // The first two series carry the values at the edge of the range.
  await page.waitForFunction(() => ["数据 1", "数据 2"].every((name) => window.__ZARN_SERIAL__.plot().datasets.some((dataset) => dataset.label === name && dataset.data.some((value) => Math.abs(value) === 1e308))));
  const plot = await page.evaluate(() => window.__ZARN_SERIAL__.plot());
  assert.ok(plot.yTicks.length >= 2 && plot.yTicks.every((label) => label !== "" && !/NaN|Infinity/.test(label)), `the y axis shows ${JSON.stringify(plot.yTicks)}`);
  await page.locator('[data-zarn-view="text"]').click();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal("[系统] 串口已真正关闭，端口已经释放。");
});

// A board that conceals in the colon form xterm.js reads as concealment, and leaves a black-on-black
// style set at the end of what it sends.
const k_styling_board = "ready\r\n\x1b[8:0mcolon-hidden\r\n\x1b[1;8:1mboth-forms\r\n\x1b[30;40mdark";
const k_closed_texts = { "zh-CN": "[系统] 串口已真正关闭，端口已经释放。", "en-US": "[System] Serial port closed; the port is released." };

/** A new project on a page of `locale` with the monitor open on a scripted board sending `bytes`; `stop` ends it all. */
async function scriptedMonitor(locale, bytes) {
  // The session's own page leaves its board first: the page made here takes the app's monitor over.
  const owner = locale === "en-US" ? en.page : page;
  if ((await owner.locator('[data-zarn-role="serial-console"][data-monitor="open"]').count()) > 0) {
    await owner.locator('[data-zarn-role="serial-tab"]').click();
    await owner.locator('[data-zarn-role="serial-toggle"]').click();
    await owner.locator('[data-zarn-role="serial-console"][data-monitor="closed"]').waitFor();
  }
  const board = new ScriptedBoard(bytes);
  await board.start();
  const link = join(locale === "en-US" ? english.folder : folder, `scripted-${locale}`);
  board.linkAt(link);
  const context = locale === "en-US" ? await english.newContext() : await browser.newContext({ locale, viewport: { width: 1400, height: 900 } });
  const shown = await context.newPage();
  shown.on("pageerror", (error) => console.error("page error:", error));
  await newUnoProject(shown, locale === "en-US" ? en.url : url, `Scripted ${locale}`);
  await choosePort(shown, link);
  await shown.locator('[data-zarn-role="serial-tab"]').click();
  await shown.locator('[data-zarn-role="serial-toggle"]').click();
  await shown.locator('[data-zarn-role="serial-console"][data-monitor="open"]').waitFor();
  return { page: shown, stop: async () => (await context.close(), await board.stop()) };
}

/** The terminal's rows as drawn: a concealed character is drawn as a blank. */
const drawnRows = (on) => on.locator('[data-zarn-role="serial-console"] .xterm-rows').evaluate((rows) => [...rows.children].map((row) => row.textContent));

test("a board's concealment in the colon form hides nothing, and its colours end before the console's own line, in both languages", { skip, timeout: 180_000 }, async () => {
  for (const locale of ["zh-CN", "en-US"]) {
    const monitor = await scriptedMonitor(locale, k_styling_board);
    try {
      await waitForTerminal("dark", 30_000, monitor.page);
      const drawn = (await drawnRows(monitor.page)).join("\n");
      for (const text of ["colon-hidden", "both-forms"]) assert.ok(drawn.includes(text), `${locale}: ${text} is drawn, not concealed:\n${drawn}`);
      await monitor.page.locator('[data-zarn-role="serial-toggle"]').click();
      await waitForTerminal(k_closed_texts[locale], 30_000, monitor.page);
      // The console's line is drawn in the terminal's own colours, not in the black on black the board left set.
      const closed = await monitor.page.locator('[data-zarn-role="serial-console"] .xterm-rows > div', { hasText: k_closed_texts[locale] }).evaluate((row) =>
        [...row.querySelectorAll("span")].map((span) => span.className).filter((name) => /xterm-(fg|bg)-/.test(name)),
      );
      assert.deepEqual(closed, [], `${locale}: the console's line carries the board's colours`);
    } finally {
      await monitor.stop();
    }
  }
});

test("the terminal keeps no key: Tab and Shift+Tab move on from it, Escape leaves it and Tab then goes past it, in both languages", { skip, timeout: 180_000 }, async () => {
  for (const locale of ["zh-CN", "en-US"]) {
    const monitor = await scriptedMonitor(locale, "ready\r\n");
    const shown = monitor.page;
    try {
      await waitForTerminal("ready", 30_000, shown);
      const box = shown.locator('[data-zarn-role="serial-terminal"]');
      const where = () =>
        box.evaluate((own) => (document.activeElement === own ? "box" : own.contains(document.activeElement) ? "terminal" : "outside"));
      // The key pressed once the terminal has the keyboard (a click into its output), and where the focus is then.
      const k_rows = [
        { keys: ["Tab"], at: "outside" },
        { keys: ["Shift+Tab"], at: "box" },
        { keys: ["Escape"], at: "box" },
        { keys: ["Escape", "Tab"], at: "outside" },
      ];
      for (const row of k_rows) {
        await shown.locator('[data-zarn-role="serial-terminal"] .xterm-screen').click();
        assert.equal(await where(), "terminal", `${locale}: a click gives the terminal the keyboard`);
        for (const key of row.keys) await shown.keyboard.press(key);
        assert.equal(await where(), row.at, `${locale}: after ${row.keys.join(", ")}`);
      }
      assert.equal(await box.getAttribute("aria-label"), locale === "en-US" ? "Serial output" : "串口输出");
    } finally {
      await monitor.stop();
    }
  }
});
