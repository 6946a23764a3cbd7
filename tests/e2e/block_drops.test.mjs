// Headless Chromium against `corvane --headless` at 1280×800: blocks dragged with the mouse land where
// the editor shows their connection. A new project's program blocks leave each other room to grow, so
// setup's content never lies over the loop hat; a stack's end takes a drop also at the canvas's bottom
// edge; wide blocks in the loop leave it inside the view, every field of it clickable; the search's
// results close after a drop like a category's blocks; a reopened project shows its stacks clear of the
// toolbox, and a look at the source changes nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { assertViewKept, corvaneSession, dragBlockThrough, dragIntoLoop, openProjectWithoutCore, toolboxBlock, workspaceView } from "./corvane.mjs";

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

test("wide blocks dragged into loop from the start layout keep every field of it inside the view, where it can be clicked", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  const page = await openProjectWithoutCore(context, session.url, "WideLoop", "arduino:avr:uno");
  await page.locator('[data-zarn-role="code-preview"]').waitFor({ state: "attached" });
  for (const [count, block] of ["set serial baud rate", "serial print", "set serial baud rate"].entries()) {
    await dragIntoLoop(page, "Serial", block, "loop");
    await page.waitForFunction((count) => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("controls_loop_custom")[0].getDescendants(false).filter((one) => !one.isShadow()).length > count + 1, count);
    // The stacks settle on the frame after the drop.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }
  assert.deepEqual(await contents(page, "controls_loop_custom"), ["serial_setup", "serial_print", "serial_setup"]);
  // The centre of each field of the loop's blocks is the field itself to a click, not the code preview
  // or the editor's scrollbar beside it.
  const covered = await page.evaluate(() => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    const loop = workspace.getBlocksByType("controls_loop_custom")[0];
    return loop.getDescendants(false).flatMap((block) =>
      block.inputList.flatMap((input) => input.fieldRow).filter((field) => field.isClickable()).flatMap((field) => {
        const box = field.getSvgRoot().getBoundingClientRect();
        const at = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return field.getSvgRoot().contains(at) ? [] : [`${block.type}.${field.name} at ${Math.round(box.left)}–${Math.round(box.right)} under ${at?.outerHTML.slice(0, 60)}`];
      }),
    );
  });
  assert.deepEqual(covered, []);
  const boxes = await programBoxes(page);
  assert.ok(!overlap(boxes.controls_setup_custom, boxes.controls_loop_custom), "setup and loop lie apart");
  await context.close();
});

/** The box on the screen of the last block in the statement input of the program block `type` (its own shape, without what follows it). */
const lastBlockBox = (page, type) =>
  page.evaluate((type) => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    let block = workspace.getBlocksByType(type)[0].getInputTargetBlock("DO");
    while (block?.getNextBlock()) block = block.getNextBlock();
    const box = block.pathObject.svgPath.getBoundingClientRect();
    return { left: box.left, top: box.top, bottom: box.bottom };
  }, type);

const canvasBox = (page) => page.locator('[data-zarn-role="block-workspace"] .blocklyMainBackground').boundingBox();
const topBlockCount = (page) => page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getTopBlocks(false).length);
/**
 * Waits until the loop's stack holds `count` delays and the editor has drawn it: the dragged block exists
 * from the drag's start, and the editor draws a connection on a later frame, so the stack's end is read
 * only once both are done.
 */
const settledInLoop = async (page, count) => {
  await page.waitForFunction((count) => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    let block = workspace.getBlocksByType("controls_loop_custom")[0].getInputTargetBlock("DO");
    let held = 0;
    for (; block; block = block.getNextBlock()) held += block.type === "control_delay" ? 1 : 0;
    return held === count;
  }, count);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
};
const unsavedDot = (page) => page.locator('[data-zarn-role="save-project"] .unsaved-dot');

test("a block dragged along a stack to its end at the canvas's bottom edge connects there", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  const page = await openProjectWithoutCore(context, session.url, "BottomEdge", "arduino:avr:uno");
  await page.locator('[data-zarn-role="code-preview"]').waitFor({ state: "attached" });
  await dragIntoLoop(page, "Time", "delay", "loop");
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("controls_loop_custom")[0].getChildren(false).length > 0);
  // The first edit may fold the header anew, which moves the canvas: every later aim is taken after it.
  await unsavedDot(page).waitFor();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

  // Delays dropped under the stack's last block until its end is near the canvas's bottom edge, with room
  // left for the two drops below: a block's height each, and the 20 px their aim keeps from the edge. The
  // edge is the canvas's as far as the window shows it.
  let count = 1;
  const bottom = async () => {
    const box = await canvasBox(page);
    return Math.min(box.y + box.height, page.viewportSize().height);
  };
  const roomForTwoMore = async () => {
    const end = await lastBlockBox(page, "controls_loop_custom");
    return end.bottom + 3 * (end.bottom - end.top) < (await bottom()) - 20;
  };
  while (await roomForTwoMore()) {
    const end = await lastBlockBox(page, "controls_loop_custom");
    await dragBlockThrough(page, await toolboxBlock(page, "Time", "delay"), [{ x: end.left, y: end.bottom }]);
    count += 1;
    await settledInLoop(page, count);
  }
  // Two more come down along the stack, past its last block, and are let go at its end, as a user drags
  // down to the end of a stack: the editor previews them before the last block on the way.
  for (let drop = 0; drop < 2; drop += 1) {
    const end = await lastBlockBox(page, "controls_loop_custom");
    assert.ok(end.bottom < (await bottom()) - 20, `the stack's end ${end.bottom} lies inside the canvas`);
    await dragBlockThrough(page, await toolboxBlock(page, "Time", "delay"), [{ x: end.left, y: end.top + 6 }, { x: end.left, y: end.bottom }]);
    count += 1;
    await page.waitForFunction((count) => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("control_delay").length === count, count);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  }
  assert.deepEqual(await contents(page, "controls_loop_custom"), Array(count).fill("control_delay"));
  assert.equal(await topBlockCount(page), 3, "no block lies loose on the canvas");
  await context.close();
});

test("a block dragged from the search's results connects, and the results close without moving the canvas", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  const page = await openProjectWithoutCore(context, session.url, "SearchDrop", "arduino:avr:uno");
  await page.locator('[data-zarn-role="code-preview"]').waitFor({ state: "attached" });
  const flyoutShown = () => page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getToolbox().getFlyout().isVisible());
  const before = await workspaceView(page);

  await page.locator('[data-zarn-role="toolbox-search"] input').fill("delay");
  const result = page.locator(".blocklyFlyout .blocklyBlockCanvas > g.blocklyDraggable", { hasText: "delay" }).first();
  await result.waitFor();
  const setup = await page.locator(".blocklyBlockCanvas > g.blocklyDraggable", { hasText: "setup" }).last().boundingBox();
  await dragBlockThrough(page, result, [{ x: setup.x + 16, y: setup.y + 30 }]);
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("controls_setup_custom")[0].getChildren(false).length > 0);
  assert.deepEqual(await contents(page, "controls_setup_custom"), ["control_delay"]);
  // The page draws itself anew after the edit (the code preview, the unsaved mark): the results stay closed.
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.editor.code().includes("delay(1000);"));
  await unsavedDot(page).waitFor();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await flyoutShown(), false, "the search's results closed after the drop");
  assertViewKept(await workspaceView(page), before);
  await context.close();
});

test("a block inserted from Ctrl+K goes at the selected block's end, enabled and in the code, and a result dragged out of the list connects", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  const page = await openProjectWithoutCore(context, session.url, "SearchInsert", "arduino:avr:uno");
  await page.locator('[data-zarn-role="code-preview"]').waitFor({ state: "attached" });
  const popover = page.locator('[data-zarn-role="quick-insert"]');
  const select = (type) =>
    page.evaluate((type) => {
      const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
      Blockly.getFocusManager().focusNode(workspace.getBlocksByType(type)[0]);
    }, type);
  const search = async (query, type) => {
    await page.keyboard.press("Control+k");
    await popover.locator("input").fill(query);
    return popover.locator(`li[data-zarn-block-type="${type}"]`);
  };
  const enabled = (type) => page.evaluate((type) => window.__ZARN_BLOCKLY__.workspace.getBlocksByType(type).every((block) => block.isEnabled()), type);

  // With the loop selected: Enter, then a click, each lands at the end of the loop's body.
  await select("controls_loop_custom");
  await (await search("delay", "control_delay")).waitFor();
  await popover.locator("input").press("Enter");
  await popover.waitFor({ state: "detached" });
  await select("controls_loop_custom");
  await (await search("串口打印", "serial_print")).click();
  await popover.waitFor({ state: "detached" });
  assert.deepEqual(await contents(page, "controls_loop_custom"), ["control_delay", "serial_print"]);
  assert.equal(await enabled("control_delay"), true);
  assert.equal(await enabled("serial_print"), true);
  await page.waitForFunction(() => /void loop\(\) \{[^}]*delay\(1000\);[^}]*Serial\.print/.test(window.__ZARN_BLOCKLY__.editor.code()));

  // A result dragged out of the list and dropped at the start of the loop's body connects there.
  const result = await search("delay", "control_delay");
  await result.waitFor();
  const loop = await page.locator(".blocklyBlockCanvas > g.blocklyDraggable", { hasText: "loop" }).last().boundingBox();
  await dragBlockThrough(page, result, [{ x: loop.x + 16, y: loop.y + 30 }]);
  await popover.waitFor({ state: "detached" });
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("control_delay").length === 2);
  assert.deepEqual(await contents(page, "controls_loop_custom"), ["control_delay", "control_delay", "serial_print"]);
  assert.equal(await enabled("control_delay"), true);

  // With nothing selected (a click on the empty canvas), the block goes at the centre of the free view,
  // clear of the toolbox.
  const canvas = await canvasBox(page);
  await page.mouse.click(canvas.x + canvas.width / 2, canvas.y + canvas.height - 40);
  await (await search("delay", "control_delay")).waitFor();
  await popover.locator("input").press("Enter");
  await popover.waitFor({ state: "detached" });
  const placed = await page.evaluate(() => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    const loose = workspace.getTopBlocks(false).filter((block) => block.type === "control_delay");
    const box = loose[0]?.getSvgRoot().getBoundingClientRect();
    const toolbox = document.querySelector('[data-zarn-role="block-workspace"] .blocklyToolbox').getBoundingClientRect();
    return { count: loose.length, left: box?.left, right: box?.right, top: box?.top, bottom: box?.bottom, toolbox: toolbox.right };
  });
  assert.equal(placed.count, 1, "one loose delay");
  const middle = { x: (placed.toolbox + canvas.x + canvas.width) / 2, y: canvas.y + canvas.height / 2 };
  assert.ok(placed.left >= placed.toolbox && placed.right <= canvas.x + canvas.width && placed.top >= canvas.y && placed.bottom <= canvas.y + canvas.height, JSON.stringify(placed));
  assert.ok(placed.left <= middle.x && middle.x - placed.left < 120 && Math.abs(placed.top - middle.y) < 120, `the block at ${placed.left},${placed.top}, the free view's centre at ${middle.x},${middle.y}`);
  await context.close();
});

test("a reopened project shows its stacks clear of the toolbox, and a look at its source leaves it unmodified", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  const page = await openProjectWithoutCore(context, session.url, "Reopened", "arduino:avr:uno");
  await page.locator('[data-zarn-role="code-preview"]').waitFor({ state: "attached" });
  await dragIntoLoop(page, "Serial", "set serial baud rate", "setup");
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("serial_setup").length === 1);
  await dragIntoLoop(page, "Serial", "serial print", "loop");
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("serial_print").length === 1);
  await unsavedDot(page).waitFor();
  // The source record follows the blocks' code once it is generated; a save before that writes the older
  // record, and the newer one then leaves the project unsaved again.
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.editor.save().zarnSource?.generatedBase.includes("Serial.print"));
  await page.keyboard.press("Control+s");
  await unsavedDot(page).waitFor({ state: "detached" });

  await page.getByRole("button", { name: "Back" }).first().click();
  const card = page.locator(".project-open", { hasText: "Reopened" }).first();
  await card.click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.workspace.getBlocksByType("serial_print").length === 1);
  const toolbox = await page.locator(".blocklyToolbox").boundingBox();
  const canvas = await canvasBox(page);
  for (const [type, box] of Object.entries(await programBoxes(page))) {
    assert.ok(box.left >= toolbox.x + toolbox.width && box.top >= canvas.y, `${type} ${JSON.stringify(box)} lies clear of the toolbox ${JSON.stringify(toolbox)}`);
  }

  await page.getByRole("tab", { name: "Source" }).click();
  // The unsaved mark follows the text, not the mode: the source shown is the sketch the blocks make.
  await page.locator('[data-zarn-role="sketch-pane"] .cm-content', { hasText: "Serial.print" }).waitFor();
  assert.equal(await unsavedDot(page).count(), 0, "a look at the source marked the project unsaved");
  await page.getByRole("tab", { name: "Blocks" }).click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  assert.equal(await unsavedDot(page).count(), 0, "the blocks after a look at the source are unsaved");
  await page.getByRole("button", { name: "Back" }).first().click();
  await page.locator('[data-zarn-role="dashboard"]').waitFor();
  assert.equal(await page.locator('[data-zarn-role="unsaved-changes-dialog"]').count(), 0);
  await context.close();
});
