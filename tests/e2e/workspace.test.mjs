// Headless Chromium against `corvane --headless`: the block workspace of a new project, driven through
// the page's workspace hook (`window.__ZARN_BLOCKLY__`) rather than pixel dragging, except where the
// drag itself is what is tested.
import { test } from "node:test";
import assert from "node:assert/strict";
import { corvaneSession, openProjectWithoutCore, recordNotices, waitForNotices } from "./corvane.mjs";
import { checkLanguage } from "./language_check.mjs";

const session = corvaneSession("zarn-e2e-workspace-");

/** A new project on a board whose core is not installed here. */
const newProject = (context, fqbn, name = "Blinky") => openProjectWithoutCore(context, session.url, name, fqbn);

const categories = (page) =>
  page.$$eval('[data-zarn-role="block-workspace"] .blocklyToolboxCategoryLabel', (labels) => labels.map((label) => label.textContent));

// Appends a digital write on a pin to the loop block.
function writePinInLoop(page, pin) {
  return page.evaluate((pin) => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const loop = workspace.getBlocksByType("controls_loop_custom")[0];
    const block = Blockly.serialization.blocks.append(
      {
        type: "write_digital",
        inputs: {
          PIN: { shadow: { type: "board_pin_selector", fields: { PIN: pin } } },
          LEVEL: { shadow: { type: "io_level", fields: { LEVEL: "HIGH" } } },
        },
      },
      workspace,
    );
    loop.getInput("DO").connection.connect(block.previousConnection);
    return block.id;
  }, pin);
}

const preview = (page) => page.locator('[data-zarn-role="code-preview"]').textContent();

test("a new project opens the workspace with its board's toolbox, the program blocks and the code preview", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "esp32:esp32:esp32");
  assert.deepEqual(await categories(page), ["Pins", "Time", "Logic", "Loops", "Functions", "Serial", "Text", "Arrays", "Variables", "Math", "Network"]);
  await checkLanguage(page, "a new project's workspace");
  const hook = await page.evaluate(() => ({
    listed: Object.keys(window).includes("__ZARN_BLOCKLY__"),
    tops: window.__ZARN_BLOCKLY__.workspace.getTopBlocks(true).map((block) => [block.type, block.isDeletable()]),
  }));
  assert.deepEqual(hook, {
    listed: false,
    tops: [
      ["controls_global_defs_custom", false],
      ["controls_setup_custom", false],
      ["controls_loop_custom", false],
    ],
  });

  await writePinInLoop(page, "2");
  await page.waitForFunction(() => document.querySelector('[data-zarn-role="code-preview"]').textContent.includes("digitalWrite(2, HIGH);"));

  // A loose statement beside the program blocks is greyed; attached, it is not.
  const loose = await page.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const block = Blockly.serialization.blocks.append({ type: "serial_print", x: 900, y: 400 }, workspace);
    return block.id;
  });
  // Workspace events reach listeners after the current task.
  const orphan = (expected) =>
    page.waitForFunction(
      ([id, expected]) => window.__ZARN_BLOCKLY__.workspace.getBlockById(id).getSvgRoot().classList.contains("zarn-orphan-block") === expected,
      [loose, expected],
    );
  await orphan(true);
  await page.evaluate((id) => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    workspace.getBlocksByType("controls_setup_custom")[0].getInput("DO").connection.connect(workspace.getBlockById(id).previousConnection);
  }, loose);
  await orphan(false);
  await context.close();
});

test("changing the board changes the toolbox and the pin dropdowns", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "esp32:esp32:esp32");
  const pinBlock = await writePinInLoop(page, "2");
  const pinLabels = () =>
    page.evaluate((id) => {
      const selector = window.__ZARN_BLOCKLY__.workspace.getBlockById(id).getInputTargetBlock("PIN");
      return selector.getField("PIN").getOptions(false).map(([label]) => label);
    }, pinBlock);
  assert.ok((await pinLabels()).includes("GPIO 2 (LED/Touch)"));

  await page.locator('[data-zarn-role="board-button"]').click();
  await page.locator('[data-zarn-role="board-select"]').selectOption("arduino:avr:uno");
  await page.waitForFunction(() =>
    [...document.querySelectorAll(".blocklyToolboxCategoryLabel")].every((label) => label.textContent !== "Network"),
  );
  const labels = await pinLabels();
  assert.ok(labels.includes("13 (SCK, LED)"));
  assert.ok(!labels.includes("GPIO 2 (LED/Touch)"));
  assert.equal(await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("write_digital").length), 1);
  await context.close();
});

// The share of sampled pixels of a PNG within a few steps of a colour.
function colourShare(page, png, hex) {
  return page.evaluate(
    async ([data, hex]) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const pixels = context.getImageData(0, 0, image.width, image.height).data;
      const want = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
      let hits = 0;
      let total = 0;
      for (let index = 0; index < pixels.length; index += 4 * 3) {
        total += 1;
        if (want.every((channel, offset) => Math.abs(pixels[index + offset] - channel) <= 6)) hits += 1;
      }
      return hits / total;
    },
    [png.toString("base64"), hex],
  );
}

test("the workspace draws its blocks in light and dark mode", async () => {
  for (const colorScheme of ["light", "dark"]) {
    const context = await session.browser.newContext({ locale: "en-US", colorScheme, viewport: { width: 1400, height: 900 } });
    const page = await newProject(context, "arduino:avr:uno");
    const colours = await page.evaluate(() => {
      const { workspace } = window.__ZARN_BLOCKLY__;
      const fill = (type) => workspace.getBlocksByType(type)[0].getSvgRoot().querySelector(".blocklyPath").getAttribute("fill");
      return { setup: fill("controls_setup_custom"), loop: fill("controls_loop_custom"), background: workspace.getTheme().componentStyles.workspaceBackgroundColour };
    });
    assert.equal(colours.background, colorScheme === "dark" ? "#0b1220" : "#fbfcfe");
    const shot = await page.locator('[data-zarn-role="block-workspace"]').screenshot();
    for (const colour of [colours.setup, colours.loop, colours.background]) {
      assert.ok((await colourShare(page, shot, colour)) > 0.002, `${colorScheme}: ${colour} is not drawn`);
    }

    // Pastel repaints the blocks by family in flat colours; cyber lays a pattern on a darker surface.
    await page.evaluate((mode) => window.__ZARN_BLOCKLY__.editor.setTheme("pastel", mode), colorScheme);
    const pastel = await page.evaluate(() => {
      const { workspace } = window.__ZARN_BLOCKLY__;
      const fill = (type) => workspace.getBlocksByType(type)[0].getSvgRoot().querySelector(".blocklyPath").getAttribute("fill");
      return { setup: fill("controls_setup_custom"), loop: fill("controls_loop_custom") };
    });
    assert.match(pastel.setup, /^#[0-9a-f]{6}$/);
    assert.notEqual(pastel.setup, pastel.loop);
    const pastelShot = await page.locator('[data-zarn-role="block-workspace"]').screenshot();
    for (const colour of [pastel.setup, pastel.loop]) {
      assert.ok((await colourShare(page, pastelShot, colour)) > 0.002, `${colorScheme} pastel: ${colour} is not drawn`);
    }
    await page.evaluate((mode) => window.__ZARN_BLOCKLY__.editor.setTheme("cyber", mode), colorScheme);
    const cyber = await page.evaluate(() => {
      const { workspace } = window.__ZARN_BLOCKLY__;
      const reference = workspace.getBlocksByType("controls_loop_custom")[0].getSvgRoot().querySelector(".blocklyPath").getAttribute("fill");
      const pattern = document.querySelector(`[data-zarn-skin-defs] ${reference.slice(4, -1)}`);
      return { tag: pattern?.tagName, base: pattern?.querySelector("rect").getAttribute("fill") };
    });
    assert.equal(cyber.tag, "pattern");
    const cyberShot = await page.locator('[data-zarn-role="block-workspace"]').screenshot();
    assert.ok((await colourShare(page, cyberShot, cyber.base)) > 0.002, `${colorScheme} cyber: the pattern's ${cyber.base} is not drawn`);
    await context.close();
  }
});

test("an animated skin moves its gradients until the workspace holds more than 240 blocks", async () => {
  const context = await session.browser.newContext({ locale: "en-US", reducedMotion: "no-preference" });
  const page = await newProject(context, "arduino:avr:uno");
  const motion = () =>
    page.evaluate(async () => {
      const { workspace } = window.__ZARN_BLOCKLY__;
      // The library hands out its events in a task of their own; the repaint follows in a frame.
      await new Promise((resolve) => setTimeout(resolve, 0));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const path = workspace.getBlocksByType("controls_loop_custom")[0].getSvgRoot().querySelector(".blocklyPath");
      const gradient = document.querySelector(path.getAttribute("fill").slice(4, -1));
      return {
        gradient: gradient?.tagName,
        moving: gradient?.querySelector("animateTransform") !== null,
        outline: path.getAttribute("stroke").startsWith("url(#"),
        still: workspace.getInjectionDiv().hasAttribute("data-zarn-skin-static"),
      };
    });
  await page.evaluate(() => window.__ZARN_BLOCKLY__.editor.setTheme("prism", "light"));
  assert.deepEqual(await motion(), { gradient: "linearGradient", moving: true, outline: true, still: false });
  await page.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    for (let i = 0; i < 240; i += 1) Blockly.serialization.blocks.append({ type: "math_number", fields: { NUM: i }, x: 600, y: 40 + i * 30 }, workspace);
  });
  assert.deepEqual(await motion(), { gradient: "linearGradient", moving: false, outline: true, still: true });
  await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("math_number").slice(0, 10).forEach((block) => block.dispose()));
  // The deletions reach the painter through the library's event queue; under load that can take a few frames.
  await page.waitForFunction(() => !window.__ZARN_BLOCKLY__.workspace.getInjectionDiv().hasAttribute("data-zarn-skin-static"), null, { timeout: 10000 });
  assert.deepEqual(await motion(), { gradient: "linearGradient", moving: true, outline: true, still: false });
  await context.close();
});

// Every skin as the user sees it: one renderer for all, the skin's own theme and hat colour, labels in
// the skin's label colour, and a drawing of its own (a screenshot each, none equal to another's).
test("each of the fifteen skins draws the workspace in its own colours with the one renderer", async () => {
  const k_skins = {
    original: ["#5B6FBE", null], pastel: ["#8AA7E8", "#05070b"], arcade: ["#FF8A1F", "#ffffff"], sticker: ["#7791C7", "#ffffff"],
    neon: ["#5E7BFF", "#ffffff"], mono: ["#94A3B8", "#05070b"], blueprint: ["#1D4ED8", "#ffffff"], glass: ["#4F74B8", "#ffffff"],
    cyber: ["#0EA5E9", "#ffffff"], forest: ["#4B7A5E", "#ffffff"], sunset: ["#D95D39", "#ffffff"], candy: ["#74C7B8", "#05070b"],
    prism: ["#EC4899", "#ffffff"], aurora: ["#06B6D4", "#ffffff"], ember: ["#F97316", "#ffffff"],
  };
  const context = await session.browser.newContext({ locale: "en-US", reducedMotion: "reduce", viewport: { width: 1280, height: 800 } });
  const page = await newProject(context, "arduino:avr:uno");
  await writePinInLoop(page, "13");
  const drawings = new Map();
  for (const [skin, [hat, label]] of Object.entries(k_skins)) {
    await page.evaluate((skin) => window.__ZARN_BLOCKLY__.editor.setTheme(skin, "light"), skin);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const drawn = await page.evaluate(() => {
      const { workspace } = window.__ZARN_BLOCKLY__;
      const loop = workspace.getBlocksByType("controls_loop_custom")[0].getSvgRoot();
      return {
        renderer: workspace.getRenderer().name,
        theme: workspace.getTheme().name,
        hat: workspace.getTheme().blockStyles.hat_blocks.colourPrimary,
        label: loop.style.getPropertyValue("--zarn-block-label"),
      };
    });
    assert.deepEqual(
      { renderer: drawn.renderer, theme: drawn.theme, hat: drawn.hat.toUpperCase() },
      { renderer: "thrasos", theme: `zarn_${skin}_light`, hat },
      skin,
    );
    if (label) assert.equal(drawn.label, label, `${skin}: label colour`);
    const shot = (await page.locator('[data-zarn-role="block-workspace"]').screenshot()).toString("base64");
    assert.ok(!drawings.has(shot), `${skin} draws exactly as ${drawings.get(shot)}`);
    drawings.set(shot, skin);
  }
  await context.close();
});

test("the toolbox flyout carries a header naming the category, and pinned it stays open after a click on the canvas", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno");
  const header = page.locator('[data-zarn-role="flyout-header"]');
  const flyoutShown = () => page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getToolbox().getFlyout().isVisible());
  const category = page.locator(".blocklyToolboxCategory").nth(1);
  const name = (await category.textContent()).trim();
  const canvas = page.locator('[data-zarn-role="block-workspace"] .blocklyMainBackground');

  await category.click();
  await header.waitFor();
  assert.equal(await header.locator(".flyout-header-title").textContent(), name);
  await canvas.click({ position: { x: 700, y: 500 } });
  await header.waitFor({ state: "detached" });
  assert.equal(await flyoutShown(), false);

  await category.click();
  await header.locator('[data-zarn-role="flyout-pin"]').click();
  assert.equal(await page.evaluate(() => localStorage.getItem("zarn.blockly.flyoutPinned")), "1");
  await canvas.click({ position: { x: 700, y: 500 } });
  assert.equal(await flyoutShown(), true);
  await header.locator('[data-zarn-role="flyout-close"]').click();
  await header.waitFor({ state: "detached" });
  assert.equal(await flyoutShown(), false);
  await context.close();
});

test("an English block language shows the blocks' labels through the dictionary", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno");
  const labels = await page.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const write = Blockly.serialization.blocks.append({ type: "io_digital_write" }, workspace);
    const nd = Blockly.serialization.blocks.append({ type: "array_get_nd_custom", extraState: '<mutation indices="3"></mutation>' }, workspace);
    const texts = (block) => block.inputList.flatMap((input) => input.fieldRow.map((field) => field.getText())).filter(Boolean);
    return { write: texts(write), nd: texts(nd) };
  });
  assert.equal(labels.write[0], "digital write pin #");
  assert.ok(labels.nd.includes("Dimension 3 index"), labels.nd.join(", "));
  await context.close();
});

test("a workspace with an unknown block opens read-only with the protection screen", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno");
  const stored = JSON.stringify({
    blocks: {
      languageVersion: 0,
      blocks: [
        { type: "controls_loop_custom", x: 10, y: 10, inputs: { DO: { block: { type: "acme_lamp_on", next: { block: { type: "acme_lamp_on" } } } } } },
        { type: "acme_motor", x: 400, y: 10 },
      ],
    },
  });
  await recordNotices(page);
  await page.evaluate((text) => window.__ZARN_BLOCKLY__.open(text), stored);
  const screen = page.locator('[data-zarn-role="protection-screen"]');
  await screen.waitFor();
  assert.equal(await screen.locator('[data-zarn-role="unknown-block-count"]').textContent(), "3");
  assert.equal(await screen.locator('[data-zarn-role="unknown-type-count"]').textContent(), "2");
  assert.deepEqual(await screen.locator('[data-zarn-role="unknown-types"] li').allTextContents(), ["acme_lamp_on × 2", "acme_motor × 1"]);
  await waitForNotices(page, ["Read-only protection active: preserved 3 unknown block(s)"]);
  assert.equal(await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getAllBlocks(false).length), 0);
  assert.equal(await page.getByRole("button", { name: "Compile" }).isDisabled(), true);
  await screen.getByRole("button", { name: "Show raw data" }).click();
  assert.equal(await screen.locator(".raw-preview pre").textContent(), stored);
  // The way out of the protection is the library manager, reached from the screen and from the header.
  const manager = page.locator('[data-zarn-role="library-manager"]');
  for (const opener of [
    screen.getByRole("button", { name: "Install or enable the block packages" }),
    page.locator('[data-zarn-role="workspace"] header [data-zarn-role="library-manager-button"]'),
  ]) {
    await opener.click();
    await manager.waitFor();
    await manager.getByRole("button", { name: "Close", exact: true }).click();
    await manager.waitFor({ state: "detached" });
  }

  // Text that is neither JSON nor XML stops the load; a clean workspace loads.
  await page.evaluate(() => window.__ZARN_BLOCKLY__.open("{not json"));
  await waitForNotices(page, ["Failed to parse project; original file protected"]);
  await page.evaluate(() => window.__ZARN_BLOCKLY__.open('<xml xmlns="https://developers.google.com/blockly/xml"><block type="controls_loop_custom" x="20" y="20"></block></xml>'));
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("controls_loop_custom").length === 1);
  assert.equal(await page.getByRole("button", { name: "Compile" }).isDisabled(), false);
  await context.close();
});

test("pin preflight flags a pin the board lacks and stops a build on a blocker", async () => {
  const context = await session.browser.newContext({ locale: "zh-CN", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno", "Pins");
  // The View menu names the skins as the settings do, in the page's language.
  await page.locator('[data-zarn-role="view-menu-button"]').click();
  const skins = await page.locator('[data-zarn-role="skin-select"] option').allTextContents();
  assert.equal(skins[0], "原版 Zarn");
  assert.deepEqual(skins.filter((name) => !/\p{Script=Han}/u.test(name)), []);
  await page.keyboard.press("Escape");
  await page.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const loop = workspace.getBlocksByType("controls_loop_custom")[0];
    const block = Blockly.serialization.blocks.append(
      { type: "write_digital", inputs: { PIN: { block: { type: "math_number", fields: { NUM: 99 } } }, LEVEL: { shadow: { type: "io_level" } } } },
      workspace,
    );
    loop.getInput("DO").connection.connect(block.previousConnection);
  });
  await page.getByRole("button", { name: "健康" }).click();
  const issue = page.locator('[data-zarn-issue="pin-not-on-board"]');
  await issue.getByText("数字输出使用了板卡清单外的引脚 99").waitFor();

  await page.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const setup = workspace.getBlocksByType("controls_setup_custom")[0];
    const pin = (n) => ({ shadow: { type: "board_pin_selector", fields: { PIN: n } } });
    const block = Blockly.serialization.blocks.append({ type: "io_shift_out", inputs: { DATA_PIN: pin("4"), CLOCK_PIN: pin("4") } }, workspace);
    setup.getInput("DO").connection.connect(block.previousConnection);
  });
  await page.getByRole("button", { name: "编译" }).click();
  await page.getByText("引脚体检发现确定错误，请先修正").first().waitFor();
  await page.locator('[data-zarn-issue="same-block-pin-collision"]').getByText("ShiftOut内部引脚重复").waitFor();

  // The panel lists the board's pins: in use first, narrowed by its filters and its search.
  const health = page.locator('[data-zarn-role="pin-health"]');
  await health.locator('[data-zarn-pin-value="4"][data-zarn-pin-state="used"]').waitFor();
  const shown = () => health.locator("[data-zarn-pin-value]").evaluateAll((cards) => cards.map((card) => card.dataset.zarnPinValue));
  assert.equal((await shown())[0], "4");
  await health.locator('[data-zarn-pin-filter="all"]').click();
  assert.ok((await shown()).length >= 20);
  await health.getByLabel("搜索引脚").fill("io_shift_out");
  assert.deepEqual(await shown(), ["4"]);
  // Only the engineering view names how far the board's pin data is proven.
  assert.equal(await health.locator('[data-zarn-role="pin-evidence"]').count(), 0);
  await page.getByRole("button", { name: "工程", exact: true }).click();
  assert.equal(await health.locator('[data-zarn-role="pin-evidence"]').textContent(), "基础目录");
  await context.close();
});

test("block search finds blocks by Chinese and English name, inserts one and lists results in the toolbox flyout", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno");
  const count = (type) => page.evaluate((type) => window.__ZARN_BLOCKLY__.workspace.getBlocksByType(type).length, type);
  for (const [query, type] of [
    ["串口打印", "serial_print"],
    ["read digital pin", "io_digital_read"],
  ]) {
    await page.keyboard.press("Control+k");
    const popover = page.locator('[data-zarn-role="quick-insert"]');
    await popover.locator("input").fill(query);
    await popover.locator(`li[data-zarn-block-type="${type}"][aria-selected="true"]`).waitFor();
    // Each result shows the block as drawn in the editor.
    await popover.locator(`li[data-zarn-block-type="${type}"] .dock-preview svg path.blocklyPath`).first().waitFor();
    await popover.locator("input").press("Enter");
    await popover.waitFor({ state: "detached" });
    assert.equal(await count(type), 1);
    await page.waitForFunction((type) => window.__ZARN_BLOCKLY__.Blockly.getSelected()?.type === type, type);
  }

  // The dock bar: recent blocks, most recent first; a result's category pinned to the bar.
  const dock = page.locator('[data-zarn-role="block-dock"]');
  const popover = page.locator('[data-zarn-role="quick-insert"]');
  const listed = () => popover.locator("li").evaluateAll((items) => items.map((item) => item.dataset.zarnBlockType));
  await dock.getByRole("button", { name: "Recent" }).click();
  assert.equal(await popover.locator('[data-zarn-role="dock-source"]').textContent(), "Recent");
  assert.deepEqual((await listed()).slice(0, 2), ["io_digital_read", "serial_print"]);
  await popover.locator("input").fill("串口打印");
  await popover.locator('li[data-zarn-block-type="serial_print"] .dock-pin').click();
  await popover.locator("input").press("Escape");
  await dock.locator('[data-zarn-pin="category:serial"]').click();
  assert.equal(await popover.locator('[data-zarn-role="dock-source"]').textContent(), "Pinned");
  assert.ok((await listed()).includes("serial_print"));
  assert.ok(!(await listed()).includes("io_digital_read"));
  await popover.locator("input").press("Escape");

  await page.locator('[data-zarn-role="toolbox-search"] input').fill("digital");
  await page.waitForFunction(() => {
    const flyout = window.__ZARN_BLOCKLY__.workspace.getToolbox().getFlyout();
    return flyout.isVisible() && flyout.getWorkspace().getTopBlocks(false).some((block) => block.type === "io_digital_read");
  });
  assert.match(await page.locator('[data-zarn-role="toolbox-search"] input').getAttribute("aria-label"), /^Found \d+ blocks$/);
  await context.close();
});

test("the + at an open input of the selected block offers only blocks that fit and connects the chosen one", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno");
  // A condition block alone in the loop: its condition input, its statement input and the slot below are open.
  await page.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const loop = workspace.getBlocksByType("controls_loop_custom")[0];
    const block = Blockly.serialization.blocks.append({ type: "controls_if", id: "cond" }, workspace);
    loop.getInput("DO").connection.connect(block.previousConnection);
    Blockly.getFocusManager().focusNode(block);
  });
  const launcher = page.locator('[data-zarn-role="insert-launcher"]');
  await launcher.click();
  const menu = page.locator('[data-zarn-role="insert-target-menu"]');
  await menu.waitFor();
  assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["if · Condition Value", "do Statement", "Append after Statement"]);
  await menu.getByRole("menuitem").first().click();

  const popover = page.locator('[data-zarn-role="quick-insert"]');
  await popover.locator("li").first().waitFor();
  const listed = await popover.locator("li").evaluateAll((items) => items.map((item) => item.dataset.zarnBlockType));
  assert.ok(listed.includes("logic_boolean"));
  assert.ok(!listed.includes("math_number") && !listed.includes("serial_print"));
  await popover.locator("input").fill("logic_compare");
  await popover.locator('li[data-zarn-block-type="logic_compare"]').click();
  await popover.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlockById("cond").getInputTargetBlock("IF0")?.type), "logic_compare");
  await context.close();
});

test("a block inserted with Ctrl+K lands in view, also when the pointer was last over the toolbox or the canvas was scrolled", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  const page = await newProject(context, "arduino:avr:uno");
  const popover = page.locator('[data-zarn-role="quick-insert"]');
  // Where the new block lies against the free canvas: right of the toolbox, inside the drawing surface.
  const placement = () =>
    page.evaluate(() => {
      const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
      const block = Blockly.getSelected();
      const box = block.getSvgRoot().getBoundingClientRect();
      const surface = workspace.getParentSvg().getBoundingClientRect();
      const toolbox = document.querySelector(".blocklyToolbox").getBoundingClientRect();
      return { inView: box.left >= toolbox.right && box.top >= surface.top && box.right <= surface.right && box.bottom <= surface.bottom, box: box.toJSON() };
    });
  const insert = async (type, query) => {
    await page.keyboard.press("Control+k");
    await popover.locator("input").fill(query);
    await popover.locator(`li[data-zarn-block-type="${type}"][aria-selected="true"]`).waitFor();
    await popover.locator("input").press("Enter");
    await popover.waitFor({ state: "detached" });
    await page.waitForFunction((type) => window.__ZARN_BLOCKLY__.Blockly.getSelected()?.type === type, type);
  };
  const toolbox = await page.locator(".blocklyToolbox").boundingBox();
  await page.mouse.move(toolbox.x + toolbox.width / 2, toolbox.y + toolbox.height - 20);
  await insert("serial_print", "串口打印");
  assert.equal((await placement()).inView, true, JSON.stringify(await placement()));
  // The pointer last in the canvas's far corner: the block, growing right and down from there, is scrolled into sight.
  const surface = await page.locator('[data-zarn-role="block-workspace"] svg.blocklySvg').boundingBox();
  await page.mouse.move(surface.x + surface.width - 40, surface.y + surface.height - 30);
  await insert("io_digital_read", "read digital pin");
  assert.equal((await placement()).inView, true, JSON.stringify(await placement()));
  // Far away from where the canvas now shows: the block still appears in sight.
  await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.scroll(-3000, -2000));
  await insert("serial_print", "串口打印");
  assert.equal((await placement()).inView, true, JSON.stringify(await placement()));
  await context.close();
});

test("a workspace of 2000 blocks is generated by the preview worker, with the same code as the page", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno");
  const result = await page.evaluate(async () => {
    const hook = window.__ZARN_BLOCKLY__;
    let count = 0;
    let next = 0;
    const id = () => `w${next++}`;
    const number = (n) => (count++, { shadow: { type: "math_number", id: id(), fields: { NUM: n } } });
    // Ten functions of 100 delays each: chains of moderate depth, as a worker's smaller stack can take.
    const functions = [];
    for (let f = 0; f < 10; f += 1) {
      const statements = [];
      for (let i = 0; i < 100; i += 1) {
        count += 1;
        statements.push({ type: "control_delay", id: id(), fields: { UNIT: "MS" }, inputs: { TIME: number(f * 100 + i) } });
      }
      for (let i = statements.length - 2; i >= 0; i -= 1) statements[i].next = { block: statements[i + 1] };
      count += 1;
      functions.push({ type: "procedures_defnoreturn", id: id(), x: 40, y: 200 + f * 50, fields: { NAME: `step${f}` }, inputs: { STACK: { block: statements[0] } } });
    }
    count += 2;
    const state = { blocks: { languageVersion: 0, blocks: [{ type: "controls_setup_custom", id: id(), x: 40, y: 40 }, { type: "controls_loop_custom", id: id(), x: 380, y: 40 }, ...functions] } };
    hook.open(JSON.stringify(state));
    const shown = () => document.querySelector('[data-zarn-role="code-preview"]').textContent;
    const wait = async (test) => {
      for (let tries = 0; tries < 600 && !test(); tries += 1) await new Promise((resolve) => setTimeout(resolve, 100));
    };
    await wait(() => shown().includes("delay(999);"));
    // The preview shows the generated sketch without its block markers.
    const plain = hook.editor.generate().replace(/ ?\/\* @zarn(?:-source-(?:begin|end))?:\S*? \*\//g, "");
    return { count: hook.workspace.getAllBlocks(false).length, source: hook.editor.lastSource, same: shown() === plain };
  });
  assert.deepEqual(result, { count: 2012, source: "worker", same: true });
  await context.close();
});

test("one preview worker serves every change of a workspace with one long chain of blocks", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno", "LongChain");
  const workers = [];
  page.on("worker", (worker) => workers.push(worker.url()));
  await page.evaluate(() => {
    // One chain of 1000 delays in loop() (2002 blocks with their numbers): deeper than a worker's
    // stack takes when the chain is walked recursively.
    let next;
    for (let i = 999; i >= 0; i -= 1) {
      const block = { type: "control_delay", id: `c${i}`, fields: { UNIT: "MS" }, inputs: { TIME: { shadow: { type: "math_number", id: `n${i}`, fields: { NUM: i } } } } };
      if (next) block.next = { block: next };
      next = block;
    }
    const state = { blocks: { languageVersion: 0, blocks: [{ type: "controls_setup_custom", id: "s", x: 40, y: 40 }, { type: "controls_loop_custom", id: "l", x: 380, y: 40, inputs: { DO: { block: next } } }] } };
    window.__ZARN_BLOCKLY__.open(JSON.stringify(state));
  });
  const shown = (text) =>
    page.waitForFunction((text) => document.querySelector('[data-zarn-role="code-preview"]').textContent.includes(text), text, { timeout: 120000 });
  await shown("delay(999);");
  for (const value of [5001, 5002, 5003]) {
    await page.evaluate((value) => window.__ZARN_BLOCKLY__.workspace.getBlockById("n500").setFieldValue(String(value), "NUM"), value);
    await shown(`delay(${value});`);
  }
  const result = await page.evaluate(() => {
    const { editor } = window.__ZARN_BLOCKLY__;
    // The preview shows the code without its source markers; the worker's code keeps them.
    return { source: editor.lastSource, same: editor.code() === editor.generate() };
  });
  assert.deepEqual(result, { source: "worker", same: true });
  assert.equal(workers.length, 1, workers.join(", "));

  // Saving and telling saved from unsaved walk the whole chain on the page's own thread.
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  const unsavedDot = page.locator('[data-zarn-role="save-project"] .unsaved-dot');
  await unsavedDot.waitFor();
  await page.keyboard.press("Control+s");
  await unsavedDot.waitFor({ state: "detached" });

  // Reopened, the saved chain loads again without walking it recursively, exactly as it was saved, and
  // the project never shows unsaved work while it opens.
  await page.getByRole("button", { name: "Back" }).first().click();
  await page.locator('[data-zarn-project="LongChain"]').waitFor();
  await page.evaluate(() => {
    const seen = (window.__unsavedWhileOpening = []);
    const watch = () => {
      const button = document.querySelector('[data-zarn-role="save-project"]');
      if (button && !button.disabled) seen.push(document.querySelector('[data-zarn-role="large-load"]') ? "during the load" : "after the load");
      if (!window.__stopWatching) requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  });
  await page.locator('[data-zarn-project="LongChain"] .project-open').click();
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.workspace.getAllBlocks(false).length === 2002, null, { timeout: 120000 });
  await page.locator('[data-zarn-role="large-load"]').waitFor({ state: "detached", timeout: 120000 });
  await shown("delay(5003);");
  const reopened = await page.evaluate(() => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    let depth = 0;
    for (let block = workspace.getBlockById("c0"); block; block = block.getNextBlock()) depth += 1;
    return { depth, parent: workspace.getBlockById("c0").getParent().id };
  });
  assert.deepEqual(reopened, { depth: 1000, parent: "l" });
  await page.locator('[data-zarn-role="save-project"]:disabled').waitFor();
  assert.equal(await unsavedDot.count(), 0);
  // Saved and unsaved are told apart a moment after the load's last events: give that time to show.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 1500)));
  assert.deepEqual(await page.evaluate(() => ((window.__stopWatching = true), [...new Set(window.__unsavedWhileOpening)])), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a workspace of 2000 blocks or more loads stack by stack beside a progress line that can cancel it, the stacks drawn so far editable", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno");
  const open = (stacks) =>
    page.evaluate((stacks) => {
      const blocks = Array.from({ length: stacks }, (_, i) => ({ type: "math_number", id: `n${i}`, x: (i % 40) * 90, y: Math.floor(i / 40) * 40, fields: { NUM: i } }));
      window.__ZARN_BLOCKLY__.open(JSON.stringify({ blocks: { languageVersion: 0, blocks } }));
      return window.__ZARN_BLOCKLY__.workspace.getAllBlocks(false).length;
    }, stacks);
  const dialog = page.locator('[data-zarn-role="large-load"]');

  // One block fewer loads in one step, before open returns.
  assert.equal(await open(1999), 1999);
  assert.equal(await dialog.count(), 0);

  await open(2000);
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getAllBlocks(false).length === 2000, null, { timeout: 120000 });
  await dialog.waitFor({ state: "detached", timeout: 120000 });
  assert.equal(await page.getByRole("button", { name: "Compile" }).isDisabled(), false);

  // The stacks drawn while the rest still loads lie under nothing, and a click takes them.
  await open(6000);
  await dialog.waitFor();
  const drawn = () => {
    const box = window.__ZARN_BLOCKLY__.workspace.getBlockById("n0")?.getSvgRoot().querySelector(":scope > .blocklyPath").getBoundingClientRect();
    return box && box.width > 0 ? { x: box.left + 8, y: box.top + box.height / 2 } : null;
  };
  await page.waitForFunction(drawn);
  const shown = await page.evaluate((drawn) => {
    const at = new Function(`return (${drawn})`)()();
    const hit = document.elementFromPoint(at.x, at.y);
    return { at, loading: document.querySelector('[data-zarn-role="large-load"]') !== null, onTop: window.__ZARN_BLOCKLY__.workspace.getBlockById("n0").getSvgRoot().contains(hit) };
  }, drawn.toString());
  assert.deepEqual([shown.loading, shown.onTop], [true, true]);
  await page.mouse.click(shown.at.x, shown.at.y);
  // The click takes the block, or the number field it lands on, into the focus.
  await page.waitForFunction(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const [focused, block] = [Blockly.getFocusManager().getFocusedNode(), workspace.getBlockById("n0")];
    return focused === block || focused?.getSourceBlock?.() === block;
  });
  await dialog.waitFor({ state: "detached", timeout: 120000 });

  // Cancel is taken mid-load, past a thousand blocks, from where the line first showed it: the button holds
  // still while the count grows, and nothing covers it.
  await page.evaluate(() => {
    let first = null;
    const watch = new MutationObserver(() => {
      const line = document.querySelector('[data-zarn-role="large-load"]');
      const button = line?.querySelector("button");
      if (!button) return;
      const box = button.getBoundingClientRect();
      first ??= box;
      if (Number(/^Loaded (\d+) \/ 6000 blocks$/.exec(line.querySelector(".dialog-message").textContent)?.[1] ?? 0) < 1000) return;
      watch.disconnect();
      const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
      window.__cancelled = { moved: box.x !== first.x || box.y !== first.y, covered: !button.contains(hit) };
      button.click();
    });
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await recordNotices(page);
  await open(6000);
  await page.waitForFunction(() => window.__cancelled, null, { timeout: 120000 });
  assert.deepEqual(await page.evaluate(() => window.__cancelled), { moved: false, covered: false });
  // The load ends once the stacks put in so far are taken out again, which on a busy machine takes a while;
  // the notice it ends with shows for a moment only.
  await dialog.waitFor({ state: "detached", timeout: 120000 });
  await waitForNotices(page, ["Loading cancelled. Saving is disabled; your original project file is unchanged."]);
  assert.equal(await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getAllBlocks(false).length), 0);
  assert.equal(await page.getByRole("button", { name: "Compile" }).isDisabled(), true);

  // A cancel taken after the last stack went in, while the line still shows its button, holds too: the
  // click lands as the editor is first asked for the loaded blocks' code.
  await page.evaluate(() => {
    const { editor } = window.__ZARN_BLOCKLY__;
    editor.codeReady = () => {
      delete editor.codeReady;
      document.querySelector('[data-zarn-role="large-load"] button').click();
      window.__cancelledLate = true;
      return editor.codeReady();
    };
  });
  await open(6000);
  await page.waitForFunction(() => window.__cancelledLate, null, { timeout: 120000 });
  await dialog.waitFor({ state: "detached", timeout: 120000 });
  assert.equal(await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getAllBlocks(false).length), 0);
  assert.equal(await page.getByRole("button", { name: "Compile" }).isDisabled(), true);
  await context.close();
});

test("a large project loaded stack by stack gives the sketch of a one-step load, keeps a late stack editable and leaves no undo of the load", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno", "ManyStacks");
  // Setup, loop calling 38 functions of 26 statements each, in rows of three: most of them out of view. Every
  // stack stays where the state puts it, as in a one-step load.
  const state = await page.evaluate(() => {
    const number = (id, n) => ({ shadow: { type: "math_number", id, fields: { NUM: n } } });
    // Delays, and every fifth statement an if on a comparison that prints.
    const delays = (stack) =>
      Array.from({ length: 26 }, (_, i) =>
        i % 5 === 4
          ? {
              type: "controls_if",
              id: `i${stack}_${i}`,
              inputs: {
                IF0: { block: { type: "logic_compare", id: `c${stack}_${i}`, fields: { OP: "LT" }, inputs: { A: number(`a${stack}_${i}`, i), B: number(`b${stack}_${i}`, 100) } } },
                DO0: { block: { type: "serial_print", id: `p${stack}_${i}`, inputs: { MSG: { shadow: { type: "text", id: `m${stack}_${i}`, fields: { TEXT: `step ${i}` } } } } } },
              },
            }
          : { type: "control_delay", id: `d${stack}_${i}`, fields: { UNIT: "MS" }, inputs: { TIME: number(`t${stack}_${i}`, stack * 100 + i) } },
      );
    const chained = (blocks) => {
      for (let i = blocks.length - 2; i >= 0; i -= 1) blocks[i].next = { block: blocks[i + 1] };
      return { block: blocks[0] };
    };
    const place = (index) => ({ x: 40 + (index % 3) * 720, y: 40 + Math.floor(index / 3) * 1800 });
    const calls = Array.from({ length: 38 }, (_, f) => ({ type: "procedures_callnoreturn", id: `call${f}`, extraState: { name: `task${f}` } }));
    const functions = Array.from({ length: 38 }, (_, f) => ({ type: "procedures_defnoreturn", id: `f${f}`, ...place(f + 2), fields: { NAME: `task${f}` }, inputs: { STACK: chained(delays(f)) } }));
    const tops = [{ type: "controls_setup_custom", id: "setup", ...place(0), inputs: { DO: chained(delays(98)) } }, { type: "controls_loop_custom", id: "loop", ...place(1), inputs: { DO: chained([...calls, ...delays(99)]) } }, ...functions];
    return { blocks: { languageVersion: 0, blocks: tops } };
  });
  // The sketch without its source markers, whose numbering follows the generations before it.
  const plain = (sketch) => sketch.replace(/ ?\/\* @zarn(?:-source-(?:begin|end))?:\S*? \*\//g, "");
  const sorted = (value) =>
    Array.isArray(value) ? value.map(sorted) : value && typeof value === "object" ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, sorted(value[key])])) : value;
  const oneStep = await page.evaluate((state) => {
    const { editor } = window.__ZARN_BLOCKLY__;
    editor.load(state);
    return { sketch: editor.generate(), blocks: editor.save().blocks };
  }, state);

  await page.evaluate((state) => window.__ZARN_BLOCKLY__.open(JSON.stringify(state)), state);
  await page.locator('[data-zarn-role="large-load"]').waitFor({ state: "detached", timeout: 120000 });
  const loaded = await page.evaluate(() => {
    const { editor, workspace } = window.__ZARN_BLOCKLY__;
    const parked = (id) => workspace.getBlockById(id).getSvgRoot().parentNode !== workspace.getCanvas();
    return { sketch: editor.generate(), saved: editor.save().blocks, blocks: workspace.getAllBlocks(false).length, undo: workspace.getUndoStack().length, parked: parked("f37") };
  });
  assert.equal(loaded.blocks, 2958);
  assert.deepEqual(sorted(loaded.saved), sorted(oneStep.blocks));
  assert.ok(plain(oneStep.sketch).includes("delay(3725);"));
  assert.equal(plain(loaded.sketch), plain(oneStep.sketch));
  assert.deepEqual([loaded.undo, loaded.parked], [0, true]);

  // The last stack, parked while out of view, is drawn when scrolled to, and its number takes a typed value.
  await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.centerOnBlock("t37_0"));
  await page.waitForFunction(() => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    return workspace.getBlockById("f37").getSvgRoot().parentNode === workspace.getCanvas();
  }, null, { timeout: 10000 });
  const field = await page.evaluate(() => {
    const box = window.__ZARN_BLOCKLY__.workspace.getBlockById("t37_0").getField("NUM").getSvgRoot().getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });
  await page.mouse.click(field.x, field.y);
  const input = page.locator(".blocklyHtmlInput");
  await input.fill("4321");
  await input.press("Enter");
  await page.waitForFunction(() => document.querySelector('[data-zarn-role="code-preview"]').textContent.includes("delay(4321);"), null, { timeout: 60000 });

  // Undone step by step, the edit goes and the loaded blocks stay.
  const undone = await page.evaluate(() => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    while (workspace.getUndoStack().length > 0) workspace.undo(false);
    return { value: workspace.getBlockById("t37_0").getFieldValue("NUM"), blocks: workspace.getAllBlocks(false).length };
  });
  assert.deepEqual(undone, { value: 3700, blocks: 2958 });
  await context.close();
});

test("a loaded workspace is drawn and coloured as the library does it, whole and stack by stack", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno");
  const result = await page.evaluate(async () => {
    const { Blockly, workspace, editor } = window.__ZARN_BLOCKLY__;
    const delay = (id, ms, next) => ({ type: "control_delay", id, fields: { UNIT: "MS" }, inputs: { TIME: { shadow: { type: "math_number", id: `${id}n`, fields: { NUM: ms } } } }, ...(next ? { next: { block: next } } : {}) });
    const print = (id, text, next) => ({ type: "serial_print", id, inputs: { MSG: { shadow: { type: "text", id: `${id}t`, fields: { TEXT: text } } } }, ...(next ? { next: { block: next } } : {}) });
    // Chains inside a block inside a chain inside the loop, a chain standing alone, and loose numbers;
    // a disabled statement in the inner chain, whose look the statements after it share.
    const disabled = { ...print("r2", "inner", delay("r3", 3)), disabledReasons: ["MANUALLY_DISABLED"] };
    const repeat = { type: "controls_repeat_ext", id: "r", inputs: { TIMES: { shadow: { type: "math_number", id: "rn", fields: { NUM: 3 } } }, DO: { block: delay("r1", 1, disabled) } }, next: { block: print("after", "一段较长的文字 and more") } };
    const program = [
      { type: "controls_loop_custom", id: "loop", x: 40, y: 40, inputs: { DO: { block: delay("a", 10, { ...repeat }) } } },
      { ...delay("s1", 5, delay("s2", 6, print("s3", "alone"))), x: 600, y: 40 },
    ];
    const numbers = (count) => Array.from({ length: count }, (_, i) => ({ type: "math_number", id: `n${i}`, x: 900 + (i % 40) * 90, y: 600 + Math.floor(i / 40) * 40, fields: { NUM: i } }));
    const drawn = () =>
      Object.fromEntries(
        workspace.getAllBlocks(false).filter((block) => !block.id.startsWith("n")).map((block) => {
          const { x, y } = block.getRelativeToSurfaceXY();
          const path = block.getSvgRoot().querySelector(":scope > .blocklyPath");
          // The editor's own marks aside (loose blocks, the one program block of its kind that cannot be
          // deleted), which only its load sets.
          const classes = [...block.getSvgRoot().classList].filter((name) => !name.startsWith("zarn-") && name !== "blocklyNotDeletable").sort().join(".");
          const look = [path.getAttribute("fill"), path.getAttribute("stroke"), classes];
          return [block.id, [...[x, y, block.width, block.height].map((value) => Math.round(value * 100) / 100), ...look].join(" ")];
        }),
      );
    const byLibrary = (state) => {
      Blockly.Events.disable();
      try {
        workspace.clear();
        Blockly.serialization.workspaces.load(state, workspace);
      } finally {
        Blockly.Events.enable();
      }
      return drawn();
    };
    const small = { blocks: { languageVersion: 0, blocks: program } };
    editor.load(small);
    const whole = drawn();
    const large = { blocks: { languageVersion: 0, blocks: [...program, ...numbers(2000)] } };
    window.__ZARN_BLOCKLY__.open(JSON.stringify(large));
    for (let tries = 0; tries < 1200 && (document.querySelector('[data-zarn-role="large-load"]') || workspace.getAllBlocks(false).length < Object.keys(whole).length + 2000); tries += 1) await new Promise((resolve) => setTimeout(resolve, 100));
    const stacked = drawn();
    return { whole, stacked, library: byLibrary(small), count: Object.keys(whole).length };
  });
  assert.equal(result.count, 19);
  assert.deepEqual(result.whole, result.library);
  assert.deepEqual(result.stacked, result.library);
  await context.close();
});

test("a large workspace draws only the stacks near the view, and zoomed far out an overview that leads back", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno");
  await page.evaluate(() => {
    const blocks = Array.from({ length: 2000 }, (_, i) => ({ type: "math_number", id: `n${i}`, x: (i % 40) * 90, y: Math.floor(i / 40) * 40, fields: { NUM: i } }));
    window.__ZARN_BLOCKLY__.open(JSON.stringify({ blocks: { languageVersion: 0, blocks } }));
  });
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getAllBlocks(false).length === 2000, null, { timeout: 120000 });
  await page.locator('[data-zarn-role="large-load"]').waitFor({ state: "detached", timeout: 120000 });
  // Where each stack is: drawn in the canvas or parked. The viewport event is handed out on a later task
  // and culling runs once per frame after it, so yield a task first, then two frames.
  const state = (ids) =>
    page.evaluate(async (ids) => {
      const { workspace } = window.__ZARN_BLOCKLY__;
      await new Promise((resolve) => setTimeout(resolve, 0));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const canvas = workspace.getCanvas();
      const drawn = (id) => workspace.getBlockById(id).getSvgRoot().parentNode === canvas;
      return {
        parked: canvas.querySelector('[data-zarn-role="parked-stacks"]').childElementCount,
        drawn: Object.fromEntries(ids.map((id) => [id, drawn(id)])),
        overview: document.querySelector('[data-zarn-role="workspace-overview-label"]')?.textContent ?? null,
        boxes: canvas.querySelectorAll('[data-zarn-role="workspace-overview"] rect').length,
        scale: workspace.scale,
      };
    }, ids);

  await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.centerOnBlock("n0"));
  let seen = await state(["n0", "n1999"]);
  assert.ok(seen.parked > 1000, `${seen.parked} stacks parked`);
  assert.deepEqual([seen.drawn, seen.overview], [{ n0: true, n1999: false }, null]);

  // Under load a view change's culling pass can trail by more than a frame: wait for the sign that
  // it ran before reading the whole state.
  const drawnInCanvas = (id) =>
    page.waitForFunction((id) => {
      const { workspace } = window.__ZARN_BLOCKLY__;
      return workspace.getBlockById(id).getSvgRoot().parentNode === workspace.getCanvas();
    }, id, { timeout: 10000 });

  await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.centerOnBlock("n1999"));
  await drawnInCanvas("n1999");
  seen = await state(["n0", "n1999"]);
  assert.deepEqual(seen.drawn, { n0: false, n1999: true });

  await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.setScale(0.5));
  await page.locator('[data-zarn-role="workspace-overview-label"]').waitFor({ timeout: 10000 });
  seen = await state(["n1000"]);
  assert.deepEqual([seen.parked, seen.boxes, seen.overview], [2000, 2000, "Overview · Zoom in or double-click a stack to edit"]);

  await page.locator('[data-zarn-role="workspace-overview"] rect[data-zarn-stack="n1000"]').dispatchEvent("dblclick");
  await drawnInCanvas("n1000");
  seen = await state(["n1000"]);
  assert.deepEqual([seen.scale, seen.drawn, seen.overview, seen.boxes], [0.8, { n1000: true }, null, 0]);

  // Opened again over itself, as a reopen does: the new stacks of the old ones' ids are parked as well,
  // and no place of a disposed stack stays behind.
  await page.evaluate(() => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    workspace.setScale(1);
    workspace.scroll(0, 0);
  });
  // Culled for that view before the open, so the parked stacks are those of the blocks being replaced.
  seen = await state(["n0"]);
  assert.ok(seen.parked > 1000, `${seen.parked} stacks parked before opening again`);
  await page.evaluate(() => window.__ZARN_BLOCKLY__.open(JSON.stringify(window.__ZARN_BLOCKLY__.editor.save())));
  await page.locator('[data-zarn-role="large-load"]').waitFor({ state: "detached", timeout: 120000 });
  seen = await state(["n0", "n1999"]);
  const places = await page.evaluate(() => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    return [...workspace.getCanvas().childNodes].filter((node) => node.nodeType === Node.COMMENT_NODE).length;
  });
  assert.ok(seen.parked > 1000, `${seen.parked} stacks parked after opening again`);
  assert.equal(places, seen.parked);
  assert.deepEqual(seen.drawn, { n0: true, n1999: false });
  await context.close();
});

test("a long chain opened is drawn below the view as the view comes near, where the editor places it, and whole once dragged or changed", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno", "LongChain");
  // The loop holding a chain of 1,100 delays (2,202 blocks with their numbers), opened as a reopen does.
  const open = () =>
    page.evaluate(async () => {
      const delay = (id, ms) => ({ type: "control_delay", id, fields: { UNIT: "MS" }, inputs: { TIME: { shadow: { type: "math_number", id: `${id}n`, fields: { NUM: ms } } } } });
      const chain = Array.from({ length: 1100 }, (_, i) => delay(`d${i}`, i));
      for (let i = chain.length - 2; i >= 0; i -= 1) chain[i].next = { block: chain[i + 1] };
      const blocks = [{ type: "controls_setup_custom", id: "setup", x: 40, y: 40 }, { type: "controls_loop_custom", id: "loop", x: 380, y: 40, inputs: { DO: { block: chain[0] } } }];
      const hook = window.__ZARN_BLOCKLY__;
      hook.workspace.scroll(0, 0);
      hook.open(JSON.stringify({ blocks: { languageVersion: 0, blocks } }));
    });
  const loaded = async () => {
    await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getAllBlocks(false).length === 2202, null, { timeout: 120000 });
    await page.locator('[data-zarn-role="large-load"]').waitFor({ state: "detached", timeout: 120000 });
  };
  // Whether each block has a drawing on the page, and whether it is drawn where the editor places it.
  const drawn = (ids) =>
    page.evaluate((ids) => {
      const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
      return Object.fromEntries(
        ids.map((id) => {
          const block = workspace.getBlockById(id);
          const path = block.getSvgRoot().querySelector(":scope > .blocklyPath");
          if (!path.checkVisibility()) return [id, false];
          const box = path.getBoundingClientRect();
          const at = Blockly.utils.svgMath.wsToScreenCoordinates(workspace, block.getRelativeToSurfaceXY());
          return [id, Math.abs(box.left - at.x) <= 1 && Math.abs(box.top - at.y) <= 1 ? true : `drawn at ${box.left},${box.top}, placed at ${at.x},${at.y}`];
        }),
      );
    }, ids);
  const drawnAt = (id) => page.waitForFunction((id) => window.__ZARN_BLOCKLY__.workspace.getBlockById(id).getSvgRoot().querySelector(":scope > .blocklyPath").checkVisibility(), id, { timeout: 10000 });

  await open();
  await loaded();
  // Every block is in the editor and in the loop's drawing; only those near the view are drawn.
  assert.equal(await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlockById("loop").getSvgRoot().contains(window.__ZARN_BLOCKLY__.workspace.getBlockById("d1099").getSvgRoot())), true);
  assert.deepEqual(await drawn(["d0", "d5", "d300", "d1099"]), { d0: true, d5: true, d300: false, d1099: false });
  // Scrolled to the end, the blocks it passes are drawn, each where the editor places it.
  await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.centerOnBlock("d1099"));
  await drawnAt("d1099");
  assert.deepEqual(await drawn(["d0", "d300", "d1099"]), { d0: true, d300: true, d1099: true });

  // A held block that changes is drawn at once.
  await open();
  await loaded();
  await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlockById("d1000n").setFieldValue(5, "NUM"));
  await drawnAt("d1000");
  assert.deepEqual(await drawn(["d1000", "d1099"]), { d1000: true, d1099: true });

  // A block dragged out of the chain takes the blocks below it along, drawn.
  await open();
  await loaded();
  assert.deepEqual(await drawn(["d5", "d1099"]), { d5: true, d1099: false });
  const grab = await page.evaluate(() => {
    const box = window.__ZARN_BLOCKLY__.workspace.getBlockById("d5").getSvgRoot().querySelector(":scope > .blocklyPath").getBoundingClientRect();
    return { x: box.left + 10, y: box.top + 10 };
  });
  await page.mouse.move(grab.x, grab.y);
  await page.mouse.down();
  for (let step = 1; step <= 6; step += 1) await page.mouse.move(grab.x + step * 40, grab.y + step * 10);
  await drawnAt("d1099");
  await page.mouse.up();
  await page.waitForFunction(() => !window.__ZARN_BLOCKLY__.workspace.isDragging());
  assert.equal(await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlockById("d5").getParent()?.id ?? null), null);
  assert.deepEqual(await drawn(["d5", "d1099"]), { d5: true, d1099: true });
  await context.close();
});

test("a block dragged beside a long chain is drawn under the pointer with no layers sorted again, and lies, connects or goes where it is let go", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await newProject(context, "arduino:avr:uno", "DragBeside");
  // The loop holding a chain of 300 delays; beside it a print, and under setup a delay standing alone.
  await page.evaluate(() => {
    const delay = (id, ms) => ({ type: "control_delay", id, fields: { UNIT: "MS" }, inputs: { TIME: { shadow: { type: "math_number", id: `${id}n`, fields: { NUM: ms } } } } });
    const chain = Array.from({ length: 300 }, (_, i) => delay(`d${i}`, i));
    for (let i = chain.length - 2; i >= 0; i -= 1) chain[i].next = { block: chain[i + 1] };
    const print = { type: "serial_print", id: "beside", x: 760, y: 120, inputs: { MSG: { shadow: { type: "text", id: "besidet", fields: { TEXT: "beside" } } } } };
    const blocks = [{ type: "controls_setup_custom", id: "setup", x: 40, y: 40 }, { type: "controls_loop_custom", id: "loop", x: 380, y: 40, inputs: { DO: { block: chain[0] } } }, print, { ...delay("spare", 7), x: 40, y: 300 }];
    window.__ZARN_BLOCKLY__.editor.load({ blocks: { languageVersion: 0, blocks } });
  });
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  // Where block `id` is drawn on the page, and where the editor places it, both as the page's points of its top left corner.
  const placed = (id) =>
    page.evaluate((id) => {
      const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
      const block = workspace.getBlockById(id);
      if (!block) return null;
      const box = block.getSvgRoot().querySelector(":scope > .blocklyPath").getBoundingClientRect();
      const at = Blockly.utils.svgMath.wsToScreenCoordinates(workspace, block.getRelativeToSurfaceXY());
      return { drawn: { x: box.left, y: box.top }, placed: { x: at.x, y: at.y } };
    }, id);
  const near = (a, b, slack = 1) => Math.abs(a.x - b.x) <= slack && Math.abs(a.y - b.y) <= slack;
  const layerings = (trace) => JSON.parse(trace).traceEvents.filter((event) => event.name === "PaintArtifactCompositor::Update").length;

  /** Drags block `id` with the mouse so that its top left corner goes to `to`; `during` runs after each move, and the trace of the later moves is returned. */
  const drag = async (id, to, during = async () => {}) => {
    const { drawn: from } = await placed(id);
    const grab = { x: from.x + 10, y: from.y + 10 };
    await page.mouse.move(grab.x, grab.y);
    await page.mouse.down();
    const steps = 12;
    let trace = null;
    for (let step = 1; step <= steps; step += 1) {
      if (step === 3) await session.browser.startTracing(page, { categories: ["blink"] });
      const pointer = { x: grab.x + ((to.x - from.x) * step) / steps, y: grab.y + ((to.y - from.y) * step) / steps };
      await page.mouse.move(pointer.x, pointer.y);
      await frames();
      if (step === steps - 1) trace = (await session.browser.stopTracing()).toString();
      await during({ x: pointer.x - 10, y: pointer.y - 10 });
    }
    await page.mouse.up();
    return trace;
  };
  // Picked up 10 px into its corner and moved in steps, the block is drawn under the pointer and placed
  // where it is drawn; the page sorts its layers again for none of the moves after the first ones.
  const seen = [];
  const start = await placed("beside");
  const trace = await drag("beside", { x: start.drawn.x + 40, y: start.drawn.y + 320 }, async (corner) => seen.push({ corner, ...(await placed("beside")) }));
  for (const { corner, drawn, placed: at } of seen.slice(1)) {
    assert.ok(near(drawn, corner) && near(at, corner), `drawn at ${JSON.stringify(drawn)}, placed at ${JSON.stringify(at)}, the pointer's corner at ${JSON.stringify(corner)}`);
  }
  assert.equal(layerings(trace), 0);
  // Let go, it lies loose where it was drawn, on the grid.
  await frames();
  const dropped = await placed("beside");
  assert.ok(near(dropped.drawn, dropped.placed) && near(dropped.drawn, seen.at(-1).corner, 24), JSON.stringify({ dropped, last: seen.at(-1) }));
  assert.equal(await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlockById("beside").getParent()), null);

  // Let go at the top of the chain, it goes in first and the chain follows it.
  const first = await placed("d0");
  await drag("beside", first.drawn);
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlockById("loop").getInputTargetBlock("DO")?.id === "beside");
  assert.equal(await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlockById("beside").getNextBlock()?.id), "d0");
  await frames();
  const inChain = await Promise.all(["beside", "d0"].map(placed));
  for (const { drawn, placed: at } of inChain) assert.ok(near(drawn, at), JSON.stringify(inChain));

  // Let go over the toolbox, it is deleted; dragged after the others, it too is drawn under the pointer.
  const toolbox = await page.locator('[data-zarn-role="block-workspace"] .blocklyToolbox').boundingBox();
  const under = [];
  await drag("spare", { x: toolbox.x + toolbox.width / 2, y: toolbox.y + 200 }, async (corner) => under.push({ corner, ...(await placed("spare")) }));
  assert.ok(near(under[4].drawn, under[4].corner), JSON.stringify(under[4]));
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlockById("spare") === null);
  assert.equal(await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getAllBlocks(false).length), 604);
  await context.close();
});
