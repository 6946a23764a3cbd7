// Headless Chromium against `corvane --headless` with the packaged AVR core: the resource preflight of
// the health view finds two blocks that claim one exclusive pin, a build writes its log line and opens
// the view, the compiler observation of the build turns the implementation check "partial", and an edit
// marks it stale.
import { test } from "node:test";
import assert from "node:assert/strict";
import { cpSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { addWrite, avrPackages, corvaneSession, logText, openNewProject, printLoop, waitForLog } from "./corvane.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(k_repo, "build/bin/corvane")), "..");

const session = corvaneSession("zarn-e2e-resource-preflight-");
cpSync(avrPackages(k_build), join(session.folder, "store", "packages"), { recursive: true });

const k_compile = '[data-zarn-role="build-compile-action"]';
const k_preflight = '[data-zarn-role="resource-preflight"]';
const k_check = '[data-zarn-role="implementation-check"]';
const k_inspector = '[data-zarn-role="resource-inspector"]';
// The digest of the Debian core's wiring_digital.c, where digitalWrite is defined.
const k_wiring_digital_sha256 = "f56a12bb80e3179db3c4803a90b7c3c4ac6b14d4f23ababb121173ef0e27d26c";
const k_health = 'button[title="Engineering health"]';
const k_conflict_line =
  "[Resource preflight] A hardware resource conflict was found. This build was not modified automatically; open Project Health for details.";

async function compile(page) {
  await page.locator(k_compile).click();
  await waitForLog(page, /Compiled in [\d.]+ s\.\n/);
  await page.locator('[data-zarn-role="build-cancel-action"]').waitFor({ state: "detached" });
}

/** A pin mode of pin 13 set to input, put into setup. */
function addInputMode(page) {
  return page.evaluate(() => {
    const { Blockly, workspace, editor } = window.__ZARN_BLOCKLY__;
    const block = Blockly.serialization.blocks.append(
      { type: "set_pin_mode", fields: { MODE: "INPUT" }, inputs: { PIN: { shadow: { type: "board_pin_selector", fields: { PIN: "13" } } } } },
      workspace,
    );
    workspace.getBlocksByType("controls_setup_custom")[0].getInput("DO").connection.connect(block.previousConnection);
    editor.flush();
  });
}

const checkState = (page, state) => page.locator(`${k_check}[data-zarn-state="${state}"]`).waitFor({ timeout: 240_000 });

test("two claims on one exclusive pin conflict in the health view and the build log; the build's observation is partial, an edit makes it stale", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await openNewProject(context, session.url, "Pins");
  await addWrite(page, "13");
  await page.evaluate(() => window.__ZARN_BLOCKLY__.editor.flush());

  // The first build tells the page the board's exact identity; its observation proves the write.
  await compile(page);
  await page.locator(k_health).click();
  await checkState(page, "partial");
  assert.equal(await page.locator(`${k_preflight} [data-zarn-code="exclusive-conflict"]`).count(), 0);
  // The inspector shows the pin in use, and the file the compiler saw implement the write by its digest.
  await page.locator(`${k_inspector} summary`).click();
  await page.locator(`${k_inspector} tr[data-zarn-resource="gpio.13"][data-zarn-status="none"]`).waitFor();
  const usage = page.locator(`${k_inspector} [data-zarn-implementation$="/cores/arduino/wiring_digital.c"] [data-zarn-role="usage-evidence"]`);
  const digests = await usage.evaluateAll((items) => items.map((item) => item.getAttribute("data-zarn-sha256")));
  assert.ok(digests.includes(k_wiring_digital_sha256), JSON.stringify(digests));

  // An input mode of the same pin: the live check finds the conflict, and the edit makes the check stale.
  await addInputMode(page);
  await page.locator(`${k_preflight} [data-zarn-code="exclusive-conflict"]`).waitFor();
  await page.locator(`${k_preflight} [data-zarn-code="compiler-observation-stale"]`).waitFor();
  await checkState(page, "stale");

  // With the health view closed, the build writes the conflict line, opens the view and still builds.
  await page.locator(k_health).click();
  await page.locator(k_preflight).waitFor({ state: "detached" });
  await compile(page);
  assert.ok((await logText(page)).includes(k_conflict_line), await logText(page));
  await page.locator(`${k_preflight}[data-zarn-status="conflict"]`).waitFor();
  await checkState(page, "partial");
  assert.equal(await page.locator(k_preflight).getAttribute("data-zarn-phase"), "observation");
  assert.equal(await page.locator(`${k_preflight} [data-zarn-code="exclusive-conflict"]`).count(), 1);
  await page.locator(`${k_inspector} tr[data-zarn-resource="gpio.13"][data-zarn-status="conflict"]`).waitFor({ state: "attached" });

  // Any edit after the build: the observation no longer describes the project.
  await printLoop(page, 100);
  await checkState(page, "stale");
  await context.close();
});
