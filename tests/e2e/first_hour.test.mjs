// A new user's first hour in headless Chromium against `corvane --headless` with empty data folders: the
// board's core is missing, so its passport keeps Create from making a project until the install of the
// bundled package from the board's card, then blocks compile, a
// one-number change recompiles incrementally, and a typo in source mode shows an error line under the
// sketch's own name that moves the cursor to its line. Everything goes through the page's own controls.
// The one-number change is compiled after the background precompile of the edited code, which shares the
// build folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createInterface } from "node:readline";
import { corvaneSession, logText, printLoop, waitForLog } from "./corvane.mjs";
import { checkLanguage } from "./language_check.mjs";

const session = corvaneSession("zarn-e2e-first-hour-");

// The background precompiles corvane's logger reported.
let warmups = 0;
function countWarmups() {
  createInterface({ input: session.app.stdout }).on("line", (line) => {
    if (/\[Warmup:rel\] SUCCESS for arduino:avr:uno/.test(line)) warmups++;
  });
}
async function waitForWarmup(count, timeout = 240_000) {
  const deadline = Date.now() + timeout;
  while (warmups < count && Date.now() < deadline) await new Promise((done) => setTimeout(done, 50));
  assert.ok(warmups >= count, `no background precompile finished after the edit (${warmups} in all)`);
}

const k_compile = '[data-zarn-role="build-compile-action"]';
const k_cancel = '[data-zarn-role="build-cancel-action"]';
const k_board_status = '[data-zarn-role="board-button"] [data-zarn-board-status]';

async function compile(page, outcome) {
  await page.locator(k_compile).click();
  await waitForLog(page, outcome);
  await page.locator(k_cancel).waitFor({ state: "detached" });
}

/** A loop that prints a line and waits `ms`, or, when it is there, the wait changed to `ms`. */
async function setLoopDelay(page, ms) {
  const changed = await page.evaluate((ms) => {
    const { workspace, editor } = window.__ZARN_BLOCKLY__;
    const delay = workspace.getBlocksByType("delay_ms")[0];
    delay?.setFieldValue(ms, "MS");
    editor.flush();
    return delay !== undefined;
  }, ms);
  if (!changed) await printLoop(page, ms);
}

test("first hour: install the bundled core, compile blocks, recompile a change incrementally, find a typo", async () => {
  countWarmups();
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  page.on("console", (message) => message.type() === "error" && process.stderr.write(`[page] ${message.text()}\n`));
  await page.goto(session.url);
  await page.getByRole("button", { name: "New project" }).click();

  // Nothing is installed yet: the Uno's passport blocks Create and its card offers the bundled core.
  const uno = page.locator('button.board-card[data-zarn-board-id="arduino:avr:uno"]');
  await uno.locator('[data-zarn-role="board-not-creatable"]').waitFor();
  await uno.click();
  const name = page.getByLabel("Project name");
  const create = page.getByRole("button", { name: "Create project" });
  await name.fill("Firsthour");
  assert.equal(await create.isDisabled(), true);
  assert.equal(await name.getAttribute("placeholder"), "Resolve what the board passport blocks first");
  // Beside Create, the footer says what blocks it and carries the install that lifts it.
  const footer = page.locator(".board-selector-footer");
  await footer.locator('[data-zarn-role="board-passport-blocked"]', { hasText: /^Blocks creation: Core arduino:avr is missing$/ }).waitFor();
  await checkLanguage(page, "the board selector with the Uno's passport blocking");
  const inSight = await page.evaluate(() => {
    const notice = document.querySelector('.board-selector-footer [data-zarn-role="board-passport-blocked"]');
    const install = document.querySelector('.board-selector-footer [data-zarn-role="board-core-install"]');
    const box = install.getBoundingClientRect();
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { next: notice.nextElementSibling?.contains(install) ?? false, bottom: box.bottom, height: window.innerHeight, onTop: install.contains(top) };
  });
  assert.ok(inSight.next, "the install follows the notice of what blocks creation");
  assert.ok(inSight.bottom <= inSight.height && inSight.onTop, `the install button ends at y ${inSight.bottom} in a ${inSight.height} px window, on top: ${inSight.onTop}`);
  await footer.locator('[data-zarn-role="board-core-install"]', { hasText: "Install core" }).click();
  await footer.locator('[data-zarn-role="core-install-terminal"]').waitFor();
  await page.locator('[data-zarn-role="board-toast"]', { hasText: "Core 'arduino:avr' installed" }).waitFor({ timeout: 300_000 });
  await footer.locator('[data-zarn-role="board-passport-blocked"]').waitFor({ state: "detached" });
  assert.equal(await uno.locator('[data-zarn-role="board-not-creatable"]').count(), 0);
  await create.click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  await page.locator(`${k_board_status}[data-zarn-board-status="ready"]`).waitFor();
  assert.equal(await page.locator('[data-zarn-role="core-install"]').count(), 0);

  // Blocks compile.
  await setLoopDelay(page, 200);
  await compile(page, /Compiled in [\d.]+ s\.\n/);
  assert.match(await logText(page), /Sketch uses \d+ bytes/);

  // One number changed: the build folder is kept and only the sketch is compiled again.
  // The page has the core precompile the edited code in the same build folder first, as a user's pause would.
  const before = warmups;
  await setLoopDelay(page, 250);
  await waitForWarmup(before + 1);
  await compile(page, /Compiled in [\d.]+ s\.\n/);
  const incremental = await logText(page);
  assert.doesNotMatch(incremental, /Full Build|cleared artifacts/);
  assert.match(incremental, /Build cache directory detected/);

  // A typo in source mode: the error line names the sketch and its line, and a click puts the cursor there.
  await page.getByRole("tab", { name: "Source" }).click();
  const pane = page.locator('[data-zarn-role="sketch-pane"]');
  await pane.locator(".cm-content").waitFor();
  const delayLine = pane.locator(".cm-line", { hasText: "delay(250)" });
  const lineNumber = await page.evaluate(() =>
    [...document.querySelectorAll('[data-zarn-role="sketch-pane"] .cm-line')].findIndex((line) => line.textContent.includes("delay(250)")) + 1,
  );
  assert.ok(lineNumber > 0);
  await delayLine.click();
  await page.keyboard.press("End");
  await page.keyboard.press("Backspace");
  await compile(page, /error:/);
  const errorLine = page.locator(`[data-zarn-role="compile-key-errors"] button[data-zarn-sketch-line]`).first();
  await errorLine.waitFor();
  const shown = await errorLine.textContent();
  assert.match(shown, /^Firsthour\.ino:\d+:\d+: error: /);
  assert.ok(shown.length < 160, shown);
  const reported = Number(await errorLine.getAttribute("data-zarn-sketch-line"));
  assert.ok(reported >= lineNumber, `${reported} after ${lineNumber}`);
  // The full path stays in the whole log.
  assert.match(await logText(page), /\/[^\s:]+\.ino:\d+:\d+: error: /);

  await pane.locator(".cm-line").first().click();
  await errorLine.click();
  // The editor moves its cursor after the click has been handled: wait for it, then compare.
  const activeLine = () => {
    const active = document.querySelector('[data-zarn-role="sketch-pane"] .cm-activeLine');
    return [...document.querySelectorAll('[data-zarn-role="sketch-pane"] .cm-line')].indexOf(active) + 1;
  };
  await page.waitForFunction(`(${activeLine})() === ${reported}`, null, { timeout: 10_000 }).catch(() => {});
  assert.equal(await page.evaluate(activeLine), reported);
  await context.close();
});
