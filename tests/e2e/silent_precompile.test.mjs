// Headless Chromium against `corvane --headless`: the main window asks the core to warm the board for
// the code it shows once edits settle, and the board panel's cache clear asks first and reports what
// it removed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createInterface } from "node:readline";
import { corvaneSession } from "./corvane.mjs";

const session = corvaneSession("zarn-e2e-precompile-");

// Every line corvane's logger printed since the session started.
const coreLines = [];
let listening = false;
function listenToCore() {
  if (listening) return;
  listening = true;
  createInterface({ input: session.app.stdout }).on("line", (line) => coreLines.push(line));
}

async function waitForCoreLine(pattern, timeout = 30_000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const found = coreLines.find((line) => pattern.test(line));
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`no core line matched ${pattern}:\n${coreLines.slice(-20).join("\n")}`);
}

async function newProject(name) {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  page.on("console", (message) => message.type() === "error" && process.stderr.write(`[page] ${message.text()}\n`));
  await page.goto(session.url);
  await page.getByRole("button", { name: "New project" }).click();
  await page.locator('[data-zarn-board="arduino:avr:uno"]').click();
  await page.getByLabel("Project name").fill(name);
  await page.getByRole("button", { name: "Create project" }).click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  return page;
}

test("the shown code is warmed once edits settle, and a deep refresh asks and reports", async () => {
  listenToCore();
  const page = await newProject("Warm");
  // The warm-up request reaches the core's prewarm (no board package is installed here, so the
  // warm-up itself ends early and says so).
  await waitForCoreLine(/\[AUTO PREWARM\].*arduino:avr:uno/);

  await page.locator('[data-zarn-role="board-button"]').click();
  await page.locator('[data-zarn-role="cache-deep-refresh"]').click();
  const dialog = page.getByRole("dialog", { name: "彻底刷新编译缓存？" });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /板卡：.*\n配置：arduino:avr:uno/);
  await dialog.getByRole("button", { name: "彻底刷新（较慢）" }).click();
  await page.getByText("已安排彻底刷新，下一次编译会较慢").waitFor();
});
