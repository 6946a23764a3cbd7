#!/usr/bin/env node
// Measures the build log tab in headless Chromium against `corvane --headless` while 100,000 log lines
// stream in as "build-log" texts (200 events of 500 lines per 16 ms frame's worth of work, as a full build
// floods them): the time to take them all, the longest gap between display frames meanwhile, the time
// until the panel shows the last line, and the log's kept size.
//   node bench/web_build_log_bench.mjs [corvane] [lines]
// Uses playwright-core from tests/e2e (scripts/setup installs it).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, startCorvane, stopCorvane } from "../tests/e2e/corvane.mjs";

const program = process.argv[2] ?? "build/bin/corvane";
const lines = Number(process.argv[3] ?? 100_000);
const folder = mkdtempSync(join(tmpdir(), "zarn-bench-build-log-"));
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

  const result = await page.evaluate(async (lines) => {
    const runner = window.__ZARN_BLOCKLY__.build;
    // A run that is active but sends nothing to the core: the log and progress behave as in a build.
    const input = runner.prepareBuildInput(false, {});
    const run = runner.beginBuildRun(input);
    document.querySelector('[data-zarn-role="build-log-tab"]').click();
    const perEvent = 500;
    const text = (from) => {
      let chunk = "";
      for (let i = from; i < from + perEvent; i++) chunk += `/tmp/build/core/wiring_${i}.c.o: compiling with avr-gcc -Os -flto line ${i}\n`;
      return chunk;
    };
    let longestFrameGap = 0;
    let last = performance.now();
    let watching = true;
    const frame = (now) => {
      longestFrameGap = Math.max(longestFrameGap, now - last);
      last = now;
      if (watching) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const started = performance.now();
    let appendMs = 0;
    for (let sent = 0; sent < lines; sent += perEvent) {
      const chunk = text(sent);
      const before = performance.now();
      runner.onBuildLog(chunk);
      appendMs += performance.now() - before;
      if ((sent / perEvent) % 4 === 3) await new Promise((resolve) => setTimeout(resolve, 0));
    }
    const streamedMs = performance.now() - started;
    const lastLine = `line ${lines - 1}\n`;
    while (!document.querySelector('[data-zarn-role="build-log"]').textContent.endsWith(lastLine)) await new Promise((resolve) => setTimeout(resolve, 5));
    const shownMs = performance.now() - started;
    watching = false;
    const kept = { chars: runner.log.text.length, lines: runner.log.lines };
    runner.finishBuildRun(run, "cancelled");
    return { streamedMs, appendMs, shownMs, longestFrameGap, kept };
  }, lines);

  const ms = (value) => `${value.toFixed(1)} ms`;
  console.log(`build log: ${lines} lines streamed in ${ms(result.streamedMs)} (appends ${ms(result.appendMs)}), last line shown after ${ms(result.shownMs)}`);
  console.log(`longest gap between frames while streaming: ${ms(result.longestFrameGap)}`);
  console.log(`kept: ${result.kept.lines} lines, ${result.kept.chars} characters`);
} finally {
  await browser.close();
  await stopCorvane(app);
  rmSync(folder, { recursive: true, force: true });
}
