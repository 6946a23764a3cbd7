// Headless Chromium against `corvane --headless` with the virtual Uno as the board (Chinese page): the
// board is unplugged while avrdude writes an upload started from the page with the monitor open. The page
// ends the run, names the disconnect in its own language with the port list to rescan, keeps the tool's
// log behind it, and shows the port and the monitor as they are.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { recordNotices, waitForNotices } from "./corvane.mjs";
import { choosePort, newUnoProject, unoPageSession } from "./virtual_uno.mjs";

const session = unoPageSession("zarn-e2e-upload-unplugged-");
let page;
let url;

before(async () => {
  if (session.skip) return;
  ({ page, url } = await session.start());
});

after(async () => {
  if (!session.skip) await session.stop();
});

const buildLog = () => page.evaluate(() => window.__ZARN_BLOCKLY__.build.log.text);
async function waitForBuildLog(pattern, timeout = 240_000) {
  try {
    await page.waitForFunction((source) => new RegExp(source).test(window.__ZARN_BLOCKLY__.build.log.text), pattern.source, { timeout, polling: 50 });
  } catch (error) {
    throw new Error(`the build log never matched ${pattern}; it ends:\n${(await buildLog().catch(() => "")).slice(-2000)}`, { cause: error });
  }
}

// A firmware of some 24 kB, so that avrdude is still writing when the board goes.
const k_big_table = "const char big[24000] PROGMEM = {1, 2, 3};\n";

test("a board unplugged while the page uploads to it ends the upload with the disconnect text and the true port and monitor state", { skip: session.skip, timeout: 300_000 }, async () => {
  await newUnoProject(page, url, "Unplugged");
  // The program read back from a large table in flash, written by hand in source mode.
  await page.getByRole("tab", { name: "源码" }).click();
  const pane = page.locator('[data-zarn-role="sketch-pane"]');
  await pane.locator(".cm-content").waitFor();
  await pane.locator(".cm-line").first().click();
  await page.keyboard.press("Control+Home");
  await page.keyboard.type(k_big_table);
  await page.keyboard.press("Control+End");
  // Read at start-up, so the linker keeps the whole table.
  await page.keyboard.type("\nint probe() { return pgm_read_byte(&big[millis() % 24000]); }\nint probed = probe();\n");
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.editor.save().zarnSource?.code.includes("probed = probe();"));

  await choosePort(page, session.port);
  await page.locator('[data-zarn-role="serial-tab"]').click();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await page.locator('[data-zarn-role="serial-console"][data-monitor="open"]').waitFor();

  await recordNotices(page);
  await page.locator('[data-zarn-role="build-normal-upload-action"]').click();
  // The monitor gave the port to the uploader; the board goes while the flash is written.
  await waitForBuildLog(/avrdude: writing /);
  await session.unplug();
  assert.match(await buildLog(), /上传前自动关闭串口监视器/);
  assert.ok(Number(/Sketch uses (\d+) bytes/.exec(await buildLog())?.[1]) >= 24000, "the firmware holds the table");
  assert.doesNotMatch(await buildLog(), /avrdude: \d+ bytes of flash written/, "the board must go before the write ends");

  const text = "上传失败：上传过程中开发板断开了连接。重新连接开发板，重新扫描串口后再上传一次。";
  await waitForNotices(page, [text], 60_000);
  // The run is over: no spinner, the upload can be started again.
  await page.locator('[data-zarn-role="compile-progress-overlay"]').waitFor({ state: "detached" });
  await page.locator('[data-zarn-role="build-cancel-action"]').waitFor({ state: "detached" });
  assert.equal(await page.locator('[data-zarn-role="build-normal-upload-action"]').isEnabled(), true);
  // The monitor could not come back on a port that is gone: it says so and is not shown open.
  await waitForBuildLog(/上传结束后恢复串口监视器失败: /, 60_000);
  assert.equal(await page.locator('[data-zarn-role="serial-console"]').getAttribute("data-monitor"), "closed");
  // The tool's own words stay behind the text, one click away in the full log.
  await page.locator('[data-zarn-role="build-log-tab"]').click();
  const fullLog = page.locator('[data-zarn-role="compile-log-actions"]').getByRole("button", { name: "完整日志" });
  if ((await fullLog.count()) > 0) await fullLog.click();
  const shown = page.locator('[data-zarn-role="build-log"]');
  await shown.filter({ hasText: "失败: Upload failed: the board was disconnected during the upload." }).waitFor();
  assert.match(await shown.textContent(), /avrdude: writing /);

  // The card offers the port list again; the rescan finds the port gone.
  await page.locator('button[title="工程健康"]').click();
  const card = page.locator('[data-zarn-role="compile-issues"] [data-zarn-issue="upload-board-disconnected"]');
  await card.getByText("上传过程中开发板断开了连接").waitFor();
  await card.getByRole("button", { name: "重新扫描串口" }).click();
  await page.locator('[data-zarn-role="compile-issues"] [role="status"]').getByText("串口列表已重新扫描").waitFor();
  // The header no longer names a port that is gone; the menu does not list it.
  await page.locator('[data-zarn-role="port-button"]', { hasText: "未选择串口" }).waitFor();
  await page.locator('[data-zarn-role="port-button"]').click();
  const listed = page.getByRole("menuitemradio", { name: new RegExp(`^${session.port.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\b`) });
  assert.equal(await listed.count(), 0, "the unplugged port is no longer listed");
});
