// Headless Chromium against `corvane --headless` with the virtual Uno as the board: a breakpoint set from a
// block's context menu and the debug upload, after which the board pauses at that block. ZARN_CORVANE names
// the program; the build folder beside it holds the virtual Uno and the packaged AVR platform.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { choosePort, newUnoProject, unoPageSession } from "./virtual_uno.mjs";

const session = unoPageSession("zarn-e2e-block-debug-");
const { skip, folder, port } = session;
let page;
let url;

before(async () => {
  if (!skip) ({ page, url } = await session.start());
});
after(() => session.stop());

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
        next: { block: { type: "control_delay", inputs: { TIME: { shadow: { type: "math_number", fields: { NUM: 300 } } } } } },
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
  assert.ok(await blockHas(print, "zarn-block-has-breakpoint"));

  await page.locator('[data-zarn-role="build-special-upload-trigger"]').click();
  await page.locator('[data-zarn-role="build-debug-upload-action"]').click();
  await waitForClass(print, "zarn-block-debug-paused", 120_000);
  assert.match(await phase(), /^已暂停：/);
});
