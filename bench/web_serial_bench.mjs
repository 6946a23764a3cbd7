#!/usr/bin/env node
// Measures the serial console and plotter in headless Chromium against `corvane --headless`, with the
// virtual Uno as the board: 30 s of continuous output at 115200 baud in the console, then 30 s of 50
// records per second in the plotter. Reported: what arrived, the page's main-thread lag (a 50 ms timer's
// delay), the frame intervals, the JavaScript heap before and after (after a collection) and the
// terminal's rows.
//   node bench/web_serial_bench.mjs [build folder] [seconds]
// Uses playwright-core from tests/e2e (scripts/setup installs it).
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launchChromium, startCorvane, stopCorvane } from "../tests/e2e/corvane.mjs";
import { choosePort, installAvrPlatform, newUnoProject, offerPort, uploadThroughCore, VirtualUno } from "../tests/e2e/virtual_uno.mjs";

const build = resolve(process.argv[2] ?? "build");
const seconds = Number(process.argv[3] ?? 30);
const folder = mkdtempSync(join(tmpdir(), "zarn-bench-serial-"));
const port = join(folder, "uno");
const uno = new VirtualUno(build, port, join(folder, "uart.log"));

// Prints without pause: the UART's whole 115200 baud.
const k_console_sketch = `
unsigned long n = 0;
void setup() { Serial.begin(115200); }
void loop() { Serial.print("line "); Serial.print(n++); Serial.println(" of continuous output at full speed"); }
`;
// 50 records a second with two named values.
const k_plot_sketch = `
unsigned long n = 0;
void setup() { Serial.begin(115200); }
void loop() { Serial.print("angle="); Serial.print(n % 360); Serial.print(", level="); Serial.println((n * 7) % 1024); n++; delay(20); }
`;

installAvrPlatform(build, join(folder, "store"));
await uno.start();
const { app, url } = await startCorvane(join(build, "bin", "corvane"), folder);
const browser = await launchChromium();

async function heap(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((metric) => metric.name === "JSHeapUsedSize").value / 1048576;
}

// Samples the page for `seconds` while data arrives.
function measure(page, seconds) {
  return page.evaluate(async (seconds) => {
    let bytes = 0;
    const stop = await window.__ZARN_BRIDGE__.listen("serial-data", ({ payload }) => {
      bytes += Array.isArray(payload) ? payload.length : 0;
    });
    const lags = [];
    const frames = [];
    let expected = performance.now() + 50;
    const timer = setInterval(() => {
      const now = performance.now();
      lags.push(now - expected);
      expected = now + 50;
    }, 50);
    let last = performance.now();
    let running = true;
    const frame = (now) => {
      frames.push(now - last);
      last = now;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    await new Promise((done) => setTimeout(done, seconds * 1000));
    running = false;
    clearInterval(timer);
    stop();
    const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))] ?? 0;
    return {
      kilobytesPerSecond: bytes / 1024 / seconds,
      lag: { p50: quantile(lags, 0.5), p99: quantile(lags, 0.99), max: Math.max(...lags) },
      frame: { p50: quantile(frames, 0.5), p99: quantile(frames, 0.99), max: Math.max(...frames) },
      rows: window.__ZARN_SERIAL__.terminal().length,
      plot: window.__ZARN_SERIAL__.plot(),
    };
  }, seconds);
}

const fixed = (value) => value.toFixed(1);
function report(name, result, before, after) {
  console.log(
    `${name}: ${fixed(result.kilobytesPerSecond)} KiB/s received; main-thread lag p50 ${fixed(result.lag.p50)} ms, ` +
      `p99 ${fixed(result.lag.p99)} ms, max ${fixed(result.lag.max)} ms; frame interval p50 ${fixed(result.frame.p50)} ms, ` +
      `p99 ${fixed(result.frame.p99)} ms, max ${fixed(result.frame.max)} ms; JS heap ${fixed(before)} → ${fixed(after)} MiB; ` +
      `terminal rows ${result.rows}`,
  );
}

try {
  const context = await browser.newContext({ locale: "zh-CN", viewport: { width: 1400, height: 900 } });
  await offerPort(context, port);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  await newUnoProject(page, url, "SerialBench");
  await choosePort(page, port);

  const open = async () => {
    await page.locator('[data-zarn-role="serial-toggle"]').click();
    await page.waitForSelector('[data-zarn-role="serial-console"][data-monitor="open"]');
  };
  const close = async () => {
    await page.locator('[data-zarn-role="serial-toggle"]').click();
    await page.waitForSelector('[data-zarn-role="serial-console"][data-monitor="closed"]');
  };

  if ((await uploadThroughCore(page, k_console_sketch, port)) !== "uploaded") throw new Error("the console sketch did not upload");
  let before = await heap(cdp);
  await open();
  let result = await measure(page, seconds);
  report(`console, ${seconds} s at 115200 baud`, result, before, await heap(cdp));
  await close();

  if ((await uploadThroughCore(page, k_plot_sketch, port)) !== "uploaded") throw new Error("the plot sketch did not upload");
  await page.locator('[data-zarn-view="plot"]').click();
  before = await heap(cdp);
  await open();
  result = await measure(page, seconds);
  report(`plotter, ${seconds} s at 50 records/s`, result, before, await heap(cdp));
  const points = result.plot.datasets.map((dataset) => `${dataset.label} ${dataset.data.length}`).join(", ");
  console.log(`plotter series: ${points} points kept`);
  await close();
} finally {
  await browser.close();
  await stopCorvane(app);
  await uno.stop();
  rmSync(folder, { recursive: true, force: true });
}
