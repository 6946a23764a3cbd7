#!/usr/bin/env node
// Measures the code preview after one field change in headless Chromium against `corvane --headless`,
// for one long chain of statements in loop() at 200 and at 2000 blocks (the larger one goes through
// the preview worker): from the change to the new text in the preview, after the 160 ms edit pause.
//   node bench/web_preview_bench.mjs [corvane] [runs]
// Uses playwright-core from tests/e2e (scripts/setup installs it).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, openNewProject, startCorvane, stopCorvane } from "../tests/e2e/corvane.mjs";

const program = process.argv[2] ?? "build/bin/corvane";
const runs = Number(process.argv[3] ?? 9);
const folder = mkdtempSync(join(tmpdir(), "zarn-bench-preview-"));
const { app, url } = await startCorvane(program, folder);
const browser = await launchChromium();

async function measure(blocks) {
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await openNewProject(context, url, `Preview${blocks}`);
  const result = await page.evaluate(
    async ({ blocks, runs }) => {
      const hook = window.__ZARN_BLOCKLY__;
      let count = 2;
      let next = 0;
      const id = () => `b${next++}`;
      const shadow = (type, fields) => (count++, { shadow: { type, id: id(), fields } });
      const statements = [];
      for (let i = 0; count < blocks; i += 1) {
        count += 1;
        statements.push(
          i % 2 === 0
            ? { type: "control_delay", id: id(), fields: { UNIT: "MS" }, inputs: { TIME: shadow("math_number", { NUM: i }) } }
            : { type: "serial_print", id: id(), inputs: { MSG: shadow("text", { TEXT: `step ${i}` }) } },
        );
      }
      for (let i = statements.length - 2; i >= 0; i -= 1) statements[i].next = { block: statements[i + 1] };
      const state = {
        blocks: {
          languageVersion: 0,
          blocks: [
            { type: "controls_setup_custom", id: id(), x: 40, y: 40 },
            { type: "controls_loop_custom", id: id(), x: 380, y: 40, inputs: { DO: { block: statements[0] } } },
          ],
        },
      };
      const preview = () => document.querySelector('[data-zarn-role="code-preview"]').textContent;
      const changed = (before) =>
        new Promise((resolve) => {
          const poll = () => (preview() !== before ? resolve() : requestAnimationFrame(poll));
          poll();
        });
      let before = preview();
      hook.open(JSON.stringify(state));
      await changed(before);
      const number = hook.workspace.getBlocksByType("math_number")[0];
      const samples = [];
      for (let run = 0; run < runs; run += 1) {
        before = preview();
        const t0 = performance.now();
        number.setFieldValue(String(1000 + run), "NUM");
        await changed(before);
        samples.push(performance.now() - t0);
        // Let the page settle before the next change: the silent precompile of this change's code
        // starts 650 ms after it and would otherwise land in the next measurement.
        await new Promise((resolve) => setTimeout(resolve, 1500));
      }
      return { count: hook.workspace.getAllBlocks(false).length, source: hook.editor.lastSource, samples };
    },
    { blocks, runs },
  );
  await context.close();
  return result;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  const small = await measure(200);
  const large = await measure(2000);
  console.log(
    `web-preview: median over ${runs} runs of the preview after one change (160 ms edit pause included): ` +
      `${small.count} blocks ${median(small.samples).toFixed(1)} ms (${small.source}); ` +
      `${large.count} blocks ${median(large.samples).toFixed(1)} ms (${large.source}); ` +
      `ratio ${(median(large.samples) / median(small.samples)).toFixed(2)}`,
  );
} finally {
  await browser.close();
  await stopCorvane(app);
  rmSync(folder, { recursive: true, force: true });
}
