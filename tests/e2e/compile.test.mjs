// Headless Chromium against `corvane --headless` with the packaged AVR core in its data root: a program
// built from blocks is compiled (progress, streamed log, size lines), compiled again from the exact-match
// cache, cancelled mid-build, left by a page reload mid-build, and uploaded to the virtual Uno.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { cpSync, existsSync, readFileSync, rmSync } from "node:fs";
import { createInterface } from "node:readline";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { avrPackages, corvaneSession, logText, openNewProject, openProjectWithoutCore, printLoop, waitForLog } from "./corvane.mjs";
import { choosePort as chooseInMenu } from "./virtual_uno.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(k_repo, "build/bin/corvane")), "..");

const session = corvaneSession("zarn-e2e-compile-");
// The data root is the toolchain root: the core is in place before corvane starts.
cpSync(avrPackages(k_build), join(session.folder, "store", "packages"), { recursive: true });

const k_log = '[data-zarn-role="build-log"]';
const k_overlay = '[data-zarn-role="compile-progress-overlay"]';
const k_compile = '[data-zarn-role="build-compile-action"]';
const k_cancel = '[data-zarn-role="build-cancel-action"]';

const newProject = (context, name, fqbn) => openNewProject(context, session.url, name, fqbn);


/** Records every distinct state the progress overlay shows, from now on. */
function recordOverlay(page) {
  return page.evaluate((selector) => {
    window.__seen = [];
    const look = () => {
      const overlay = document.querySelector(selector);
      if (overlay) {
        const entry = `${overlay.dataset.zarnProgressStage}:${overlay.dataset.zarnProgressPercentage}`;
        if (window.__seen.at(-1) !== entry) window.__seen.push(entry);
      }
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true });
  }, k_overlay);
}


async function waitIdle(page) {
  await page.locator(k_cancel).waitFor({ state: "detached" });
  await page.locator(k_overlay).waitFor({ state: "detached" });
  assert.equal(await page.locator(k_compile).isEnabled(), true);
}

test("compile from blocks with progress and log, then from the cache; cancel and reload leave nothing stuck", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "Counter");
  await printLoop(page, 200);

  // The whole compile: progress events move the overlay, the core's log streams into the panel.
  await recordOverlay(page);
  await page.locator(k_compile).click();
  await waitForLog(page, /Compiled in [\d.]+ s\.\n/);
  await waitIdle(page);
  const seen = await page.evaluate(() => window.__seen);
  assert.ok(seen.length >= 3, `overlay states: ${seen.join(", ")}`);
  const first = await logText(page);
  assert.match(first, /Sketch uses \d+ bytes/);
  assert.match(first, /Global variables use \d+ bytes/);
  assert.match(first, /Artifact files \(\d+\):\n[^]*\.ino\.hex\n/);
  await page.locator('[data-zarn-role="build-log-tab"]').click();
  await page.locator(k_log).filter({ hasText: "Sketch uses" }).waitFor();
  // The firmware figures are the core's size lines.
  const [, used, total] = /Sketch uses (\d+) bytes \(\d+%\) of program storage space\. Maximum is (\d+) bytes/.exec(first);
  await page.locator('button[title="Engineering health"]').click();
  const flash = page.locator('[data-zarn-role="resource-budget"] [data-zarn-resource="flash"]');
  await flash.waitFor();
  assert.deepEqual([await flash.getAttribute("data-zarn-used-bytes"), await flash.getAttribute("data-zarn-total-bytes")], [used, total]);

  // Unchanged blocks: the same firmware again, reused whole.
  await page.locator(k_compile).click();
  await waitForLog(page, /Compiled in [\d.]+ s\.\n/);
  assert.match(await logText(page), /Cached build \(Exact Match\)/);
  await waitIdle(page);

  // A compile of changed blocks, cancelled while it runs: the click is taken in the page as soon as the
  // log says the CLI started, since a small change on warm caches can end before a click from outside.
  await printLoop(page, 250);
  await page.evaluate((cancel) => {
    const watch = () => {
      const button = document.querySelector(cancel);
      if (!button || !/\[Timing DIAG\] Arduino CLI spawn: /.test(window.__ZARN_BLOCKLY__.build.log.text)) return requestAnimationFrame(watch);
      button.click();
      window.__cancelClicked = true;
    };
    requestAnimationFrame(watch);
  }, k_cancel);
  await page.locator(k_compile).click();
  await page.waitForFunction(() => window.__cancelClicked);
  await waitForLog(page, /\[INFO\] The compile or upload was cancelled safely\.\n/, 60_000);
  await waitIdle(page);
  assert.doesNotMatch(await logText(page), /Compiled in/);

  // A reload in the middle of a compile: the page comes back idle and the next compile goes through.
  await printLoop(page, 300);
  await page.locator(k_compile).click();
  await page.locator(k_overlay).waitFor();
  await page.reload();
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await page.locator('[data-zarn-project="Counter"] .project-open').click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  assert.equal(await page.locator(k_overlay).count(), 0);
  await page.locator(k_compile).click();
  await waitForLog(page, /Compiled in [\d.]+ s\.\n/);
  await waitIdle(page);
  await context.close();
});

test("a compile error is shown on the block that wrote the failing line, and its log lines select that block", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "Broken");
  // A goto to a label that no block defines: the compiler refuses the goto's line.
  const blockId = await page.evaluate(() => {
    const { Blockly, workspace, editor } = window.__ZARN_BLOCKLY__;
    const loop = workspace.getBlocksByType("controls_loop_custom")[0];
    const jump = Blockly.serialization.blocks.append({ type: "controls_goto_custom", fields: { LABEL: "nowhere" } }, workspace);
    loop.getInput("DO").connection.connect(jump.previousConnection);
    editor.flush();
    return jump.id;
  });
  await page.locator(k_compile).click();
  await waitForLog(page, /error:/);
  await waitIdle(page);
  // The card of the compiler's message names the block, and the block carries the mark.
  await page.locator('button[title="Engineering health"]').click();
  await page.locator(`[data-zarn-role="compile-issues"] [data-zarn-block-id="${blockId}"]`).waitFor();
  const marked = await page.evaluate((id) => window.__ZARN_BLOCKLY__.workspace.getBlockById(id).getIcon("warning") !== undefined, blockId);
  assert.equal(marked, true);
  // The error line in the log selects the block too: in the key-error extract by a click, in the full log by Enter.
  const selected = () => page.evaluate(() => window.__ZARN_BLOCKLY__.Blockly.getSelected()?.id ?? null);
  const errorLine = `button[title="Select the block"][data-zarn-block-id="${blockId}"]`;
  const keyLine = page.locator(`[data-zarn-role="compile-key-errors"] ${errorLine}`).first();
  await keyLine.focus();
  assert.equal(await selected(), null);
  await keyLine.click();
  assert.equal(await selected(), blockId);
  await page.locator('[data-zarn-role="compile-log-actions"]').getByRole("button", { name: "Full log" }).click();
  const fullLine = page.locator(`${k_log} ${errorLine}`).first();
  await fullLine.focus();
  assert.equal(await selected(), null);
  await fullLine.press("Enter");
  assert.equal(await selected(), blockId);
  await context.close();
});

test("a board whose core is not installed fails with the core's own message and unlocks", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await openProjectWithoutCore(context, session.url, "Elsewhere", "esp32:esp32:esp32");
  await page.locator(k_compile).click();
  await waitForLog(page, /\nFailed: Build failed:[^]*No platform found at \S+esp32/, 60_000);
  await waitIdle(page);
  await context.close();
});

test("the build target settings choose the Nano's processor for the compile; an option the board lacks blocks the build until removed", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "Options", "arduino:avr:nano");
  await page.locator('[data-zarn-role="board-button"]').click();
  const settings = page.getByRole("dialog", { name: "Build Target Settings" });
  const processor = settings.getByRole("combobox", { name: /\bcpu\b/ });
  // The effective FQBN sits folded away in the simple view: attached, not visible.
  const showsFqbn = (fqbn) =>
    settings.locator('[data-zarn-role="effective-fqbn"]').filter({ hasText: new RegExp(`^${fqbn}$`) }).waitFor({ state: "attached", timeout: 10_000 });
  await processor.selectOption("atmega328old");
  await showsFqbn("arduino:avr:nano:cpu=atmega328old");
  // The core's default leaves the project: the FQBN falls back to the board's fixed default.
  await processor.selectOption("atmega328");
  await showsFqbn("arduino:avr:nano:cpu=atmega328");
  await processor.selectOption("atmega328old");
  await page.keyboard.press("Escape");
  await page.locator(k_compile).click();
  await waitForLog(page, /Target Board: arduino:avr:nano:cpu=atmega328old\n/);
  await waitForLog(page, /Compiled in [\d.]+ s\./);
  await waitIdle(page);

  // An option saved for a core that offered it: listed, and the build refuses until it is removed.
  await page.evaluate(() => window.__ZARN_BLOCKLY__.setBoardOptions({ cpu: "atmega999" }));
  await page.locator(k_compile).click();
  await waitForLog(page, /Compile\/upload blocked: the board does not support cpu=atmega999\./, 10_000);
  await page.locator('[data-zarn-role="board-button"]').click();
  await settings.locator('[data-zarn-role="dropped-board-options"]').getByRole("button", { name: "Remove incompatible options" }).click();
  await settings.locator('[data-zarn-role="dropped-board-options"]').waitFor({ state: "detached" });
  await showsFqbn("arduino:avr:nano:cpu=atmega328");
  await context.close();
});

/** Starts the virtual Uno with its port at `link`; resolves once it serves. */
function startVuno(link, uartLog) {
  return new Promise((resolveStart, reject) => {
    const vuno = spawn(join(k_build, "bin", "vuno"), ["-l", link, "-o", uartLog], { stdio: ["ignore", "pipe", "inherit"] });
    vuno.on("error", reject);
    createInterface({ input: vuno.stdout }).on("line", (line) => line.startsWith("PTY ") && resolveStart(vuno));
  });
}

test("upload through the build run to the virtual Uno, and cancel one midway", { skip: !existsSync(join(k_build, "bin", "vuno")) && "vuno not built" }, async () => {
  const link = join(session.folder, "uno-port");
  const uartLog = join(session.folder, "uart.log");
  const vuno = await startVuno(link, uartLog);
  try {
    const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
    const page = await newProject(context, "Uploader");
    await printLoop(page, 100);
    // The port scan does not list a pseudo-terminal: the user names it in the port menu once, then picks it.
    const choosePort = () => chooseInMenu(page, link);

    await choosePort();
    await page.locator('[data-zarn-role="build-normal-upload-action"]').click();
    await page.locator(k_overlay).waitFor();
    assert.equal(await page.locator(k_overlay).getAttribute("data-zarn-build-evidence-kind"), "upload");
    await waitForLog(page, /firmware uploaded in [\d.]+ s\.\n/);
    // The project was kept in a checkpoint before the upload.
    assert.doesNotMatch(await logText(page), /Checkpoint warning/);
    await waitIdle(page);
    const deadline = Date.now() + 20_000;
    while (!readFileSync(uartLog, "utf8").includes("Hello") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
    assert.match(readFileSync(uartLog, "utf8"), /Hello/);

    // A second upload of a changed program, cancelled while avrdude writes it: the run ends cancelled.
    await printLoop(page, 250);
    await choosePort();
    await page.locator('[data-zarn-role="build-normal-upload-action"]').click();
    await page.locator(`${k_overlay}[data-zarn-progress-mode="upload"]`).waitFor();
    await page.locator(k_cancel).click();
    await waitForLog(page, /\[INFO\] The compile or upload was cancelled safely\.\n/, 120_000);
    assert.doesNotMatch(await logText(page), /firmware uploaded in/);
    await waitIdle(page);
    await context.close();
  } finally {
    vuno.kill("SIGTERM");
    rmSync(link, { force: true });
  }
});
