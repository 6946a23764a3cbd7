#!/usr/bin/env node
// Floods the serial monitor: a pseudo-terminal board (bench/monitor_flood_feeder.py) writes numbered
// lines at 10 kB/s, 100 kB/s, 600 kB/s and 1 MB/s, as plotter lines ("n,a,b") and as text lines, to
// `corvane --headless` with the monitor opened through the page in headless Chromium: the first half of
// each case in the text view, the second half in the plotter view. Reported per rate, form and view:
// corvane's resident memory at the start and end, how far the newest line shown is behind the newest
// line written (or whether the gap is a counted drop), the page's frame times (requestAnimationFrame
// deltas), the latency of a Pause click and, at the end of the case, of Close port; and whether every
// line the page kept is a line the board wrote.
//   node bench/monitor_flood_bench.mjs [build folder] [--seconds N] [--rates 10000,100000] [--forms numbers,letters]
// N is the length of one case (default 600 s: ten minutes). Uses playwright-core from tests/e2e.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { parseArgs } from "node:util";
import { launchChromium, startCorvane, stopCorvane } from "../tests/e2e/corvane.mjs";
import { choosePort, installAvrPlatform, newUnoProject } from "../tests/e2e/virtual_uno.mjs";

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    seconds: { type: "string", default: "600" },
    rates: { type: "string", default: "10000,100000,600000,1000000" },
    forms: { type: "string", default: "numbers,letters" },
  },
});
const build = resolve(positionals[0] ?? "build");
const seconds = Number(options.seconds);
const rates = options.rates.split(",").map(Number);
const forms = options.forms.split(",");
const here = dirname(fileURLToPath(import.meta.url));
const folder = mkdtempSync(join(tmpdir(), "zarn-bench-flood-"));
const port = join(folder, "flood");

// The line each form's board writes as number n, as the feeder makes it.
const k_letters = "abcdefghijklmnopqrstuvwxyz";
const expected = {
  numbers: (n) => `${n},${(n * 7) % 1000},${(n * 13) % 1000}`,
  letters: (n) => `line ${n} ${k_letters.slice(n % 26)}${k_letters.slice(0, n % 26)}`,
};
const numberOf = (line) => Number(/^(?:line )?(\d+)[ ,]/.exec(line)?.[1] ?? NaN);

/** The feeder: its newest written line number and the time it was written, sampled every 100 ms. */
function startFeeder() {
  const child = spawn("python3", [join(here, "monitor_flood_feeder.py"), port], { stdio: ["pipe", "pipe", "inherit"] });
  const feeder = { child, written: [], ready: null };
  feeder.ready = new Promise((ready, failed) => {
    child.on("error", failed);
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.startsWith("PTY ")) ready();
      const match = /^wrote (-?\d+) (\d+) (\d+)$/.exec(line);
      if (match) feeder.written.push([Number(match[1]), Number(match[2]), Number(match[3])]);
    });
  });
  feeder.send = (command) => child.stdin.write(`${command}\n`);
  /** When line n was written, between the samples before and after it, or null. */
  feeder.writtenAt = (n) => {
    const after = feeder.written.findIndex(([newest]) => newest >= n);
    if (after === -1) return null;
    const [later, laterTime] = feeder.written[after];
    const [earlier, earlierTime] = feeder.written[after - 1] ?? [later, laterTime];
    return later === earlier ? laterTime : earlierTime + ((n - earlier) / (later - earlier)) * (laterTime - earlierTime);
  };
  return feeder;
}

function rssMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB$/m.exec(status)[1]) / 1024;
}

const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))] ?? NaN;

/** Frame deltas and click latencies, recorded in the page from the moment the probe is installed. */
function installProbe(page) {
  return page.evaluate(() => {
    const probe = (window.__FLOOD_PROBE__ = { frames: [], clicks: [], running: true });
    let last = performance.now();
    const frame = (now) => {
      probe.frames.push(now - last);
      last = now;
      if (probe.running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // A click's latency: from the input event's creation to the first frame after the page answered it
    // (a button's pressed state, or the console's monitor state for Open and Close port).
    document.addEventListener(
      "click",
      (event) => {
        const target = event.target.closest("button");
        if (!target) return;
        const label = target.textContent.trim();
        const started = event.timeStamp;
        const console_ = document.querySelector('[data-zarn-role="serial-console"]');
        const state = () => `${target.getAttribute("aria-pressed")}|${console_?.getAttribute("data-monitor")}`;
        const before = state();
        const observer = new MutationObserver(() => {
          if (state() === before) return;
          observer.disconnect();
          requestAnimationFrame(() => probe.clicks.push({ label, ms: performance.now() - started }));
        });
        observer.observe(target, { attributes: true });
        if (console_) observer.observe(console_, { attributes: true });
      },
      true,
    );
  });
}

async function takeFrames(page) {
  return page.evaluate(() => {
    const frames = window.__FLOOD_PROBE__.frames;
    window.__FLOOD_PROBE__.frames = [];
    return frames;
  });
}

async function lastClick(page, label, timeout = 300_000) {
  const handle = await page.waitForFunction(
    (label) => window.__FLOOD_PROBE__.clicks.findLast((click) => click.label === label)?.ms ?? null,
    label,
    { timeout, polling: 20 },
  );
  const ms = await handle.jsonValue();
  await page.evaluate(() => (window.__FLOOD_PROBE__.clicks = []));
  return ms;
}

/** The lines the view shows now: the terminal's rows, or the plotter's first series (the line numbers). */
function shownLines(page, view) {
  return page.evaluate((view) => {
    if (view === "text") return { rows: window.__ZARN_SERIAL__.terminal().filter((row) => row.trim() !== "") };
    const plot = window.__ZARN_SERIAL__.plot();
    return { series: plot.datasets.map((dataset) => dataset.data), counters: plot.counters };
  }, view);
}

/** Checks what the view keeps against what the board wrote; answers the newest line shown and the faults. */
function judge(shown, form) {
  const faults = [];
  let newest = -1;
  let skipped = 0;
  if (shown.rows) {
    let previous = -1;
    for (const [index, row] of shown.rows.entries()) {
      if (/^\[(系统|System)\]/.test(row)) {
        skipped += Number(/(\d+) (行|lines skipped)/.exec(row)?.[1] ?? 0);
        continue;
      }
      // The last row may be the line still arriving, cut anywhere, even inside its number.
      const arriving = index === shown.rows.length - 1;
      const n = arriving ? Number(/^(?:line )?(\d+)/.exec(row)?.[1] ?? NaN) : numberOf(row);
      const whole = expected[form](n);
      if (row === whole) {
        if (n <= previous) faults.push(`out of order: ${n} after ${previous}`);
        else previous = newest = n;
      } else if (!(arriving && whole.startsWith(row))) faults.push(row.slice(0, 80));
    }
  } else if (form === "numbers" && shown.series.length > 0) {
    const [numbers, sevens, thirteens] = shown.series;
    numbers.forEach((n, index) => {
      if (sevens?.[index] !== (n * 7) % 1000 || thirteens?.[index] !== (n * 13) % 1000) faults.push(`record ${n}`);
      newest = Math.max(newest, n);
    });
  }
  return { newest, faults, skipped };
}

/** One view for `span` seconds: the lag of the newest line shown, sampled every second, and the frames. */
async function watch(page, feeder, view, form, span) {
  await page.locator(`[data-zarn-view="${view === "text" ? "text" : "plot"}"]`).click();
  await takeFrames(page);
  const lags = [];
  let faults = [];
  let skipped = 0;
  let counters = null;
  const until = Date.now() + span * 1000;
  while (Date.now() < until) {
    await new Promise((done) => setTimeout(done, 1000));
    const sampled = Date.now();
    const shown = await shownLines(page, view);
    const verdict = judge(shown, form);
    faults = verdict.faults.length > 0 ? verdict.faults : faults;
    skipped = Math.max(skipped, verdict.skipped);
    counters = shown.counters ?? counters;
    const at = verdict.newest >= 0 ? feeder.writtenAt(verdict.newest) : null;
    if (at !== null) lags.push((sampled - at) / 1000);
  }
  const frames = await takeFrames(page);
  return { lags, frames, faults, skipped, counters };
}

async function pauseLatency(page, view) {
  const button =
    view === "text"
      ? page.locator('[data-zarn-role="serial-console"] .serial-toolbar button.button[aria-pressed]')
      : page.locator('[data-zarn-role="serial-plotter"] .plotter-toolbar button.button[aria-pressed]');
  await button.click();
  const pause = await lastClick(page, "暂停");
  await button.click();
  await lastClick(page, "继续");
  return pause;
}

const fixed = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : "-");

// A project needs its board's platform installed.
installAvrPlatform(build, join(folder, "store"));
const feeder = startFeeder();
await feeder.ready;
const { app, url } = await startCorvane(join(build, "bin", "corvane"), folder);
const browser = await launchChromium();
const rows = [];
try {
  const context = await browser.newContext({ locale: "zh-CN", viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  // Under a flood the page of an unbounded path answers late; the bench measures how late.
  page.setDefaultTimeout(300_000);
  page.on("pageerror", (error) => console.error("page error:", error));
  await newUnoProject(page, url, "FloodBench");
  await choosePort(page, port);
  await page.locator('[data-zarn-role="serial-tab"]').click();
  await installProbe(page);
  for (const rate of rates) {
    for (const form of forms) {
      const startRss = rssMiB(app.pid);
      await page.locator('[data-zarn-view="text"]').click();
      await page.locator('[data-zarn-role="serial-toggle"]').click();
      await page.waitForSelector('[data-zarn-role="serial-console"][data-monitor="open"]');
      await page.evaluate(() => (window.__FLOOD_PROBE__.clicks = []));
      // The board starts once the port is open, so the first line the page sees is a whole one.
      feeder.written.length = 0;
      feeder.send(`start ${rate} ${form}`);
      const firstWritten = [0, Date.now(), 0];
      for (const view of ["text", "plot"]) {
        const watched = await watch(page, feeder, view, form, seconds / 2);
        const pause = await pauseLatency(page, view);
        const lastWritten = feeder.written.at(-1) ?? firstWritten;
        const writtenRate = (lastWritten[2] - firstWritten[2]) / Math.max(1, (lastWritten[1] - firstWritten[1]) / 1000);
        rows.push({ rate, form, view, startRss, endRss: rssMiB(app.pid), writtenRate, pause, ...watched });
        console.error(`${rate} B/s ${form} ${view}: done`);
      }
      await page.locator('[data-zarn-view="text"]').click();
      await page.locator('[data-zarn-role="serial-toggle"]').click();
      const close = await lastClick(page, "关闭串口");
      await page.waitForSelector('[data-zarn-role="serial-console"][data-monitor="closed"]');
      rows.at(-1).close = close;
      rows.at(-2).close = close;
      feeder.send("stop");
      // The terminal starts the next case empty, so each case judges its own lines.
      await page.locator('[data-zarn-role="serial-console"] .serial-toolbar button.button', { hasText: "清空" }).click();
      await new Promise((done) => setTimeout(done, 2000));
    }
  }
} finally {
  await browser.close();
  await stopCorvane(app);
  feeder.send("quit");
  rmSync(folder, { recursive: true, force: true });
}

console.log(`monitor flood, ${seconds} s per case (half text view, half plotter view)`);
console.log("rate B/s | form | view | written kB/s | corvane RSS MiB start→end | lag s p50/max | frame ms p50/p95/max | pause ms | close ms | kept lines");
for (const row of rows) {
  const frames = row.frames;
  const kept = row.faults.length === 0 ? "all the board's" : `${row.faults.length} not the board's: ${row.faults.slice(0, 3).join(" | ")}`;
  const drops = row.skipped > 0 ? `; ${row.skipped} lines skipped (counted)` : "";
  const counters = row.counters ? `; plot counters ${JSON.stringify(row.counters)}` : "";
  console.log(
    `${row.rate} | ${row.form} | ${row.view} | ${fixed(row.writtenRate / 1000)} | ${fixed(row.startRss)}→${fixed(row.endRss)} | ` +
      `${fixed(quantile(row.lags, 0.5), 2)}/${fixed(Math.max(...row.lags), 2)} | ` +
      `${fixed(quantile(frames, 0.5))}/${fixed(quantile(frames, 0.95))}/${fixed(Math.max(...frames))} | ${fixed(row.pause)} | ${fixed(row.close)} | ${kept}${drops}${counters}`,
  );
}
