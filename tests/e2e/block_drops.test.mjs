// Headless Chromium against `corvane --headless` at 1280×800: blocks dragged with the mouse land where
// the editor shows their connection. A new project's program blocks leave each other room to grow, so
// setup's content never lies over the loop hat.
import { test } from "node:test";
import assert from "node:assert/strict";
import { corvaneSession, dragIntoLoop, openProjectWithoutCore } from "./corvane.mjs";

const session = corvaneSession("zarn-e2e-block-drops-");

/** The program blocks' boxes on the screen, by type. */
function programBoxes(page) {
  return page.evaluate(() => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    return Object.fromEntries(
      ["controls_global_defs_custom", "controls_setup_custom", "controls_loop_custom"].map((type) => {
        const box = workspace.getBlocksByType(type)[0].getSvgRoot().getBoundingClientRect();
        return [type, { left: box.left, top: box.top, right: box.right, bottom: box.bottom }];
      }),
    );
  });
}

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** The types of the blocks in the statement input of the program block `type`, in order. */
const contents = (page, type) =>
  page.evaluate((type) => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    const types = [];
    for (let block = workspace.getBlocksByType(type)[0].getInputTargetBlock("DO"); block; block = block.getNextBlock()) types.push(block.type);
    return types;
  }, type);

test("blocks dragged into setup and loop from the start layout connect there, and no stack lies over another", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  const page = await openProjectWithoutCore(context, session.url, "Drops", "arduino:avr:uno");
  await page.locator('[data-zarn-role="code-preview"]').waitFor({ state: "attached" });

  // The widest serial block goes into setup first; loop must still take the next drop.
  await dragIntoLoop(page, "Serial", "set serial baud rate", "setup");
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("controls_setup_custom")[0].getChildren(false).length > 0);
  await dragIntoLoop(page, "Serial", "serial print", "loop");
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("controls_loop_custom")[0].getChildren(false).length > 0);
  assert.deepEqual(await contents(page, "controls_setup_custom"), ["serial_setup"]);
  assert.deepEqual(await contents(page, "controls_loop_custom"), ["serial_print"]);

  const boxes = await programBoxes(page);
  const names = Object.keys(boxes);
  for (const [index, a] of names.entries()) {
    for (const b of names.slice(index + 1)) assert.ok(!overlap(boxes[a], boxes[b]), `${a} ${JSON.stringify(boxes[a])} lies over ${b} ${JSON.stringify(boxes[b])}`);
  }
  await context.close();
});
