// Headless Chromium against `corvane --headless` with the packaged AVR core in its data root: once
// edits settle the main window has the core warm the board for the code it shows, and the compile
// that follows reuses what the warm-up built; the board panel's deep refresh asks first and reports.
import { test } from "node:test";
import assert from "node:assert/strict";
import { cpSync, readdirSync, statSync } from "node:fs";
import { createInterface } from "node:readline";
import { dirname, join, resolve } from "node:path";
import { avrPackages, corvaneSession, openNewProject, recordNotices, waitForNotices } from "./corvane.mjs";

const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? "build/bin/corvane"), "..");
const session = corvaneSession("zarn-e2e-precompile-");
cpSync(avrPackages(k_build), join(session.folder, "store", "packages"), { recursive: true });

// Every line corvane's logger printed.
const coreLines = [];
function listenToCore() {
  createInterface({ input: session.app.stdout }).on("line", (line) => coreLines.push(line));
}

async function waitForCoreLine(pattern, timeout = 240_000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const found = coreLines.find((line) => pattern.test(line));
    if (found) return found;
    await new Promise((done) => setTimeout(done, 50));
  }
  assert.fail(`no core line matched ${pattern}:\n${coreLines.slice(-30).join("\n")}`);
}

// The Core archive of every Release build folder, with what a rebuild would change.
function coreArchives() {
  const builds = join(session.folder, "home", "runtime", "zarn", "ZARN_Builds", "build");
  return readdirSync(builds)
    .filter((name) => name.endsWith("_rel"))
    .map((name) => {
      const stat = statSync(join(builds, name, "core", "core.a"), { bigint: true });
      return { name, inode: stat.ino, modified: stat.mtimeNs };
    });
}

const buildLog = (page) => page.evaluate(() => window.__ZARN_BLOCKLY__.build.log.text);

test("the shown code is warmed once edits settle and the next compile reuses it; a deep refresh asks and reports", async () => {
  listenToCore();
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await openNewProject(context, session.url, "Warm");

  // No compile asked for it: the window's precompile did.
  await waitForCoreLine(/\[Warmup:rel\] SUCCESS for arduino:avr:uno/);
  const warmed = coreArchives();
  assert.equal(warmed.length, 1);
  await page.locator('[data-zarn-role="build-compile-action"]').click();
  await page.waitForFunction(() => /Compiled in [\d.]+ s\.\n/.test(window.__ZARN_BLOCKLY__.build.log.text), null, { timeout: 240_000 });
  assert.match(await buildLog(page), new RegExp(`${warmed[0].name}[/\\\\]`), "the compile built in the warmed folder");
  assert.deepEqual(coreArchives(), warmed, "the compile kept the warmed Core archive");

  await page.locator('[data-zarn-role="board-button"]').click();
  await page.locator('[data-zarn-role="cache-deep-refresh"]').click();
  const dialog = page.getByRole("dialog", { name: "Deep refresh the compile cache?" });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /Board: .*\nConfiguration: arduino:avr:uno/);
  await recordNotices(page);
  await dialog.getByRole("button", { name: "Deep refresh (slower)" }).click();
  await waitForNotices(page, ["Deep refresh scheduled; the next build will be slower"]);
  assert.match(await buildLog(page), /\[INFO\] Cleared the compile cache of arduino:avr:uno: [1-9]\d* entries, \d+\.\d MiB\./);

  // Clear and recompile: after the clear the build starts by itself and makes a new Core archive.
  await page.locator('[data-zarn-role="board-button"]').click();
  await page.locator('[data-zarn-role="cache-rebuild"]').click();
  const lastRun = await page.evaluate(() => window.__ZARN_BLOCKLY__.build.state.lastRunId);
  await page.getByRole("dialog", { name: "Clear the cache and recompile?" }).getByRole("button", { name: "Clear and recompile" }).click();
  await page
    .waitForFunction(
      (before) => {
        const { state, log } = window.__ZARN_BLOCKLY__.build;
        return state.lastRunId !== before && !state.compiling && /Compiled in [\d.]+ s\.\n/.test(log.text);
      },
      lastRun,
      { timeout: 240_000 },
    )
    .catch(async (error) => assert.fail(`${error.message}\n${await buildLog(page)}`));
  const rebuilt = coreArchives();
  assert.equal(rebuilt.length, 1);
  assert.notDeepEqual(rebuilt, warmed);
});
