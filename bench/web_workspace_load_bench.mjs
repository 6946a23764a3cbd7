#!/usr/bin/env node
// Measures opening a saved project in headless Chromium against `corvane --headless`, at 250, 500, 1,000
// and 2,000 blocks, two ways: from the click on the project's card into an empty editor until every block
// is in it, the code preview shows the sketch and nothing is unsaved; and replacing the blocks of the open
// project with another state of the same size through the editor's own open (as a reopen or a restore
// does), until the preview shows the new sketch and no load is under way. The blocks are one long
// statement chain in the loop, the shape that made loads grow faster than the project.
//   node bench/web_workspace_load_bench.mjs [corvane] [runs]
// Uses playwright-core from tests/e2e (scripts/setup installs it).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, openProjectWithoutCore, startCorvane, stopCorvane } from "../tests/e2e/corvane.mjs";

const program = process.argv[2] ?? "build/bin/corvane";
const runs = Number(process.argv[3] ?? 3);
const sizes = (process.env.SIZES ?? "250,500,1000,2000").split(",").map(Number);
const folder = mkdtempSync(join(tmpdir(), "zarn-bench-workspace-load-"));
const { app, url } = await startCorvane(program, folder);
const browser = await launchChromium();

/** A workspace of `size` blocks: setup, and a loop holding one chain of statements with their shadows, whose texts start with `word`. */
function chainWorkspace(size, word = "step") {
  let count = 2;
  let next = 0;
  const id = () => `b${next++}`;
  const shadow = (type, fields) => (count++, { shadow: { type, id: id(), fields } });
  const statements = [];
  for (let i = 0; count < size; i += 1) {
    count += 1;
    statements.push(
      i % 2 === 0
        ? { type: "control_delay", id: id(), fields: { UNIT: "MS" }, inputs: { TIME: shadow("math_number", { NUM: 10 + i }) } }
        : { type: "serial_print", id: id(), inputs: { MSG: shadow("text", { TEXT: `${word} ${i}` }) } },
    );
  }
  for (let i = statements.length - 2; i >= 0; i -= 1) statements[i].next = { block: statements[i + 1] };
  const last = statements.findLast((statement) => statement.type === "serial_print");
  return {
    blocks: count,
    // The preview shows the whole sketch once it holds the last statement's text.
    marker: `"${last.inputs.MSG.shadow.fields.TEXT}"`,
    text: JSON.stringify({
      blocks: {
        languageVersion: 0,
        blocks: [
          { type: "controls_setup_custom", id: id(), x: 40, y: 40 },
          { type: "controls_loop_custom", id: id(), x: 380, y: 40, inputs: { DO: { block: statements[0] } } },
        ],
      },
    }),
  };
}

const saveButton = '[data-zarn-role="save-project"]';

/** Every block is in the editor, the preview shows the whole sketch and the save button tells whether anything is unsaved. */
function opened({ blocks, marker, save, unsaved }) {
  const hook = window.__ZARN_BLOCKLY__;
  const preview = document.querySelector('[data-zarn-role="code-preview"]')?.textContent ?? "";
  const button = document.querySelector(save);
  return hook?.workspace.getAllBlocks(false).length === blocks && preview.includes(marker) && button?.disabled === !unsaved;
}

/** Every block of the new state is in the editor, the preview shows its sketch and no large load is under way. */
function replaced({ blocks, marker }) {
  const preview = document.querySelector('[data-zarn-role="code-preview"]')?.textContent ?? "";
  return (
    window.__ZARN_BLOCKLY__?.workspace.getAllBlocks(false).length === blocks &&
    preview.includes(marker) &&
    document.querySelector('[data-zarn-role="large-load"]') === null
  );
}

const median = (samples) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)];

try {
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const rows = [];
  for (const size of sizes) {
    const name = `Load${size}`;
    const { blocks, marker, text } = chainWorkspace(size);
    // Made by the core's own command: the board selector creates no project while the board's core is missing.
    const page = await openProjectWithoutCore(context, url, name, "arduino:avr:uno");
    // Put in place in one step and moved a little, so the project has an edit to save; opening is what is measured.
    await page.evaluate((text) => {
      const hook = window.__ZARN_BLOCKLY__;
      hook.editor.load(JSON.parse(text));
      hook.workspace.getBlocksByType("controls_setup_custom")[0].moveBy(24, 0);
    }, text);
    await page.waitForFunction(opened, { blocks, marker, save: saveButton, unsaved: true }, { polling: "raf", timeout: 120000 });
    await page.locator(saveButton).click();
    await page.locator(`${saveButton}:disabled`).waitFor({ timeout: 120000 });
    await page.getByRole("button", { name: "Back" }).first().click();
    await page.locator(`[data-zarn-project="${name}"]`).waitFor();

    const fresh = [];
    for (let run = 0; run < runs; run += 1) {
      const t0 = Date.now();
      await page.locator(`[data-zarn-project="${name}"] .project-open`).click();
      await page.waitForFunction(opened, { blocks, marker, save: saveButton, unsaved: false }, { polling: "raf", timeout: 120000 });
      fresh.push(Date.now() - t0);
      if (run + 1 < runs) {
        await page.getByRole("button", { name: "Back" }).first().click();
        await page.locator(`[data-zarn-project="${name}"]`).waitFor();
      }
    }
    const replacing = [];
    for (let run = 0; run < runs; run += 1) {
      // Each replacing open brings a state whose texts differ from the blocks shown.
      const other = chainWorkspace(size, `again${run}`);
      const t0 = Date.now();
      await page.evaluate((text) => window.__ZARN_BLOCKLY__.open(text), other.text);
      await page.waitForFunction(replaced, { blocks: other.blocks, marker: other.marker }, { polling: "raf", timeout: 120000 });
      replacing.push(Date.now() - t0);
    }
    await page.close();
    rows.push({ blocks, fresh: median(fresh), replacing: median(replacing) });
    console.log(
      `web-workspace-load: ${blocks} blocks, opened from the dashboard in ${median(fresh)} ms (median of ${runs}: ${fresh.join(", ")}); ` +
        `opened over the open project in ${median(replacing)} ms (${replacing.join(", ")})`,
    );
  }
  const base = rows[0];
  for (const open of ["fresh", "replacing"]) {
    console.log(
      `growth of the ${open === "fresh" ? "open from the dashboard" : "open over an open project"} against ${base.blocks} blocks: ` +
        rows.map((row) => `${row.blocks} blocks ${(row[open] / base[open]).toFixed(2)}× time for ${(row.blocks / base.blocks).toFixed(0)}× blocks`).join("; "),
    );
  }
} finally {
  await browser.close();
  await stopCorvane(app);
  rmSync(folder, { recursive: true, force: true });
}
