#!/usr/bin/env node
// Measures the block workspace in headless Chromium against `corvane --headless`: opening a 500-block
// workspace (inspection, load and first code preview) and the code preview after one field change
// (the regeneration itself, and the preview as the user sees it, after the 160 ms edit pause).
//   node bench/web_workspace_bench.mjs [corvane] [runs]
// Uses playwright-core from tests/e2e (scripts/setup installs it).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, startCorvane, stopCorvane } from "../tests/e2e/corvane.mjs";

const program = process.argv[2] ?? "build/bin/corvane";
const runs = Number(process.argv[3] ?? 7);
const folder = mkdtempSync(join(tmpdir(), "zarn-bench-workspace-"));
const { app, url } = await startCorvane(program, folder);
const browser = await launchChromium();

try {
  const page = await (await browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } })).newPage();
  await page.goto(url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await page.getByRole("button", { name: "New project" }).click();
  await page.locator('[data-zarn-board="arduino:avr:uno"]').click();
  await page.getByLabel("Project name").fill("Bench");
  await page.getByRole("button", { name: "Create project" }).click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');

  const results = await page.evaluate(async (runs) => {
    const hook = window.__ZARN_BLOCKLY__;
    let count = 0;
    let next = 0;
    const id = () => `b${next++}`;
    const shadow = (type, fields) => (count++, { shadow: { type, id: id(), fields } });
    const step = (i) => {
      count += 4;
      return [
        { type: "write_digital", id: id(), inputs: { PIN: shadow("board_pin_selector", { PIN: String(2 + (i % 12)) }), LEVEL: shadow("io_level", { LEVEL: "HIGH" }) } },
        { type: "control_delay", id: id(), fields: { UNIT: "MS" }, inputs: { TIME: shadow("math_number", { NUM: 10 + i }) } },
        { type: "serial_print", id: id(), inputs: { MSG: shadow("text", { TEXT: `step ${i}` }) } },
        { type: "io_analog_write", id: id(), inputs: { PIN: shadow("board_pin_selector", { PIN: "3" }), VALUE: shadow("math_number", { NUM: i % 256 }) } },
      ];
    };
    const statements = [];
    for (let i = 0; count < 498; i += 1) statements.push(...step(i));
    for (let i = statements.length - 2; i >= 0; i -= 1) statements[i].next = { block: statements[i + 1] };
    count += 2;
    const state = {
      blocks: {
        languageVersion: 0,
        blocks: [
          { type: "controls_setup_custom", id: id(), x: 40, y: 40 },
          { type: "controls_loop_custom", id: id(), x: 380, y: 40, inputs: { DO: { block: statements[0] } } },
        ],
      },
    };
    const text = JSON.stringify(state);
    const preview = () => document.querySelector('[data-zarn-role="code-preview"]').textContent;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const changed = (before) =>
      new Promise((resolve) => {
        const poll = () => (preview() !== before ? resolve() : requestAnimationFrame(poll));
        poll();
      });
    const samples = { open: [], regenerate: [], preview: [] };
    for (let run = 0; run < runs; run += 1) {
      let t0 = performance.now();
      hook.open(text);
      await frame();
      samples.open.push(performance.now() - t0);

      const number = hook.workspace.getBlocksByType("math_number")[0];
      let before = preview();
      t0 = performance.now();
      number.setFieldValue(String(1000 + run), "NUM");
      // The library hands change events to listeners one frame later; then regenerate at once.
      await frame();
      await frame();
      const f0 = performance.now();
      hook.editor.flush();
      (samples.flush ??= []).push(performance.now() - f0);
      await changed(before);
      samples.regenerate.push(performance.now() - t0);

      before = preview();
      t0 = performance.now();
      number.setFieldValue(String(2000 + run), "NUM");
      await changed(before);
      samples.preview.push(performance.now() - t0);
    }
    const t = performance.now();
    hook.editor.generate();
    samples.generateOnly = [performance.now() - t];
    return { blocks: count, lines: preview().split("\n").length, samples };
  }, runs);

  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)].toFixed(1);
  const { blocks, lines, samples } = results;
  console.log(
    `web-workspace-500: ${blocks} blocks, ${lines} lines of code; median over ${runs} runs: ` +
      `open ${median(samples.open)} ms; preview after one change ${median(samples.regenerate)} ms ` +
      `(regeneration ${median(samples.flush)} ms, of it generation ${median(samples.generateOnly)} ms); ` +
      `shown after the 160 ms edit pause ${median(samples.preview)} ms`,
  );
} finally {
  await browser.close();
  await stopCorvane(app);
  rmSync(folder, { recursive: true, force: true });
}
