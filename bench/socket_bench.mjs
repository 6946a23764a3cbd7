#!/usr/bin/env node
// Measures corvane's loopback socket and start: the time from start to the printed address; an
// Exact Match compile through the socket right after a compile and after a pause; a 60 MiB message of
// tiny values (time to its answer, the process's peak memory, the longest wait of another window's
// calls meanwhile); a 60 MiB name echoed by greet (time to its answer, the peak memory it adds as a
// multiple of its size, the longest wait of another window's calls, asked from a thread of their own
// so that reading the large answer here does not delay them); the bytes a reload of the page
// transfers against the first load. Medians of 9.
//   node bench/socket_bench.mjs [build folder] [corvane program, default: the build's] [parts]
// parts: a comma-separated choice of start, exact, large, echo, page (default: all of them).
// Uses playwright-core from tests/e2e (scripts/setup installs it).
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { Worker } from "node:worker_threads";
import { isolatedEnvironment, launchChromium, startCorvane, stopCorvane } from "../tests/e2e/corvane.mjs";
import { WindowSocket, memoryOf } from "../tests/e2e/raw_socket.mjs";
import { installAvrPlatform } from "../tests/e2e/virtual_uno.mjs";

const build = resolve(process.argv[2] ?? "build");
const program = resolve(process.argv[3] ?? join(build, "bin", "corvane"));
const folder = mkdtempSync(join(tmpdir(), "zarn-bench-socket-"));
const parts = new Set((process.argv[4] ?? "start,exact,large,echo,page").split(","));
const k_runs = 9;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// From spawn to the "Listening on" line.
function startToAddress() {
  return new Promise((done, reject) => {
    const started = performance.now();
    const app = spawn(program, ["--headless"], { env: isolatedEnvironment(folder), stdio: ["ignore", "pipe", "ignore"] });
    app.on("error", reject);
    createInterface({ input: app.stdout }).on("line", (line) => {
      if (line.startsWith("Listening on ")) {
        const elapsed = performance.now() - started;
        stopCorvane(app).then(() => done(elapsed));
      }
    });
  });
}

async function compile(socket, id, code) {
  const started = performance.now();
  const answer = await socket.call({ id, cmd: "compile_sketch", args: { code, fqbn: "arduino:avr:uno", runId: randomUUID() } });
  if (!answer.ok) throw new Error(`compile failed: ${JSON.stringify(answer.error)}`);
  return performance.now() - started;
}

try {
  installAvrPlatform(build, join(folder, "store"));
  await startToAddress(); // the first start prepares the data root
  if (parts.has("start")) {
    const starts = [];
    for (let run = 0; run < k_runs; ++run) starts.push(await startToAddress());
    console.log(`start to address: median ${median(starts).toFixed(0)} ms (${starts.map((t) => t.toFixed(0)).join(", ")})`);
  }

  const { app, url, port, token } = await startCorvane(program, folder);
  try {
    const main = await WindowSocket.open(port, token, "main");
    let id = 1;
    const afterCompile = [];
    const afterPause = [];
    for (let run = 0; parts.has("exact") && run < k_runs; ++run) {
      const code = `void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println(${run}); delay(${run + 10}); }\n`;
      await compile(main, id++, code);
      afterCompile.push(await compile(main, id++, code));
      await pause(1500);
      afterPause.push(await compile(main, id++, code));
    }
    const ratio = median(afterCompile) / median(afterPause);
    if (parts.has("exact")) console.log(`Exact Match right after a compile: median ${median(afterCompile).toFixed(1)} ms; after a pause: ${median(afterPause).toFixed(1)} ms; ratio ${ratio.toFixed(2)}`);

    const console_ = await WindowSocket.open(port, token, "zarn-console-window");
    const refusals = [];
    const peaks = [];
    const waits = [];
    const count = 30 * 1024 * 1024;
    const message = `{"id":0,"cmd":"greet","args":{"name":[${"0,".repeat(count - 1)}0]}}`;
    for (let run = 0; parts.has("large") && run < k_runs; ++run) {
      const started = performance.now();
      const answer = main.send(message).then(() => main.answer(0));
      let done = false;
      answer.then(() => (done = true));
      let longest = 0;
      while (!done) {
        const asked = performance.now();
        await console_.call({ id: id++, cmd: "greet", args: { name: "Ada" } });
        longest = Math.max(longest, performance.now() - asked);
        await pause(10);
      }
      await answer;
      refusals.push(performance.now() - started);
      waits.push(longest);
      peaks.push(await memoryOf(app.pid, "VmHWM"));
    }
    if (parts.has("large")) console.log(`60 MiB of tiny values: answered in median ${median(refusals).toFixed(0)} ms; peak memory ${(Math.max(...peaks) / 1048576).toFixed(0)} MiB for a message of ${(message.length / 1048576).toFixed(0)} MiB; another window waited at most ${Math.max(...waits).toFixed(1)} ms (median of the longest waits ${median(waits).toFixed(1)} ms)`);

    // Another window's calls from a thread of their own until told to stop; answers the longest wait.
    const pinger = (port, token) => {
      const worker = new Worker(
        `const { workerData, parentPort } = require("node:worker_threads");
        import(workerData.raw).then(async ({ WindowSocket }) => {
          const other = await WindowSocket.open(workerData.port, workerData.token, "zarn-console-window");
          let longest = 0, id = 1, stop = false;
          parentPort.on("message", () => (stop = true));
          parentPort.postMessage("ready");
          while (!stop) {
            const asked = performance.now();
            await other.call({ id: id++, cmd: "greet", args: { name: "Ada" } });
            longest = Math.max(longest, performance.now() - asked);
            await new Promise((done) => setTimeout(done, 5));
          }
          other.close();
          parentPort.postMessage(longest);
        });`,
        { eval: true, workerData: { raw: new URL("../tests/e2e/raw_socket.mjs", import.meta.url).href, port, token } },
      );
      const ready = new Promise((done) => worker.once("message", done));
      return { ready, stop: () => { const longest = new Promise((done) => worker.once("message", done)); worker.postMessage("stop"); return longest.finally(() => worker.terminate()); } };
    };
    console_.close(); // the console window's socket is the pinger's from here
    const echoTimes = [];
    const echoPeaks = [];
    const echoWaits = [];
    const name = "n".repeat(60 * 1024 * 1024);
    const echo = JSON.stringify({ id: 0, cmd: "greet", args: { name } });
    for (let run = 0; parts.has("echo") && run < k_runs; ++run) {
      const other = pinger(port, token);
      await other.ready;
      writeFileSync(`/proc/${app.pid}/clear_refs`, "5");
      const before = await memoryOf(app.pid, "VmRSS");
      const started = performance.now();
      const answer = await main.send(echo).then(() => main.answer(0));
      if (!answer.ok) throw new Error(`greet failed: ${JSON.stringify(answer.error)}`);
      echoTimes.push(performance.now() - started);
      echoPeaks.push((await memoryOf(app.pid, "VmHWM")) - before);
      echoWaits.push(await other.stop());
    }
    if (parts.has("echo")) console.log(`60 MiB name echoed by greet: answered in median ${median(echoTimes).toFixed(0)} ms; peak memory added ${(Math.max(...echoPeaks) / echo.length).toFixed(2)} times the message (median ${(median(echoPeaks) / echo.length).toFixed(2)}); another window waited at most ${Math.max(...echoWaits).toFixed(1)} ms (median of the longest waits ${median(echoWaits).toFixed(1)} ms)`);
    main.close();

    const browser = await launchChromium();
    const firsts = [];
    const reloads = [];
    for (let run = 0; parts.has("page") && run < k_runs; ++run) {
      const context = await browser.newContext();
      const page = await context.newPage();
      const cdp = await context.newCDPSession(page);
      await cdp.send("Network.enable");
      let transferred = 0;
      cdp.on("Network.loadingFinished", (event) => (transferred += event.encodedDataLength));
      await page.goto(url, { waitUntil: "networkidle" });
      firsts.push(transferred);
      transferred = 0;
      await page.reload({ waitUntil: "networkidle" });
      reloads.push(transferred);
      await context.close();
    }
    await browser.close();
    if (parts.has("page")) console.log(`page: first load median ${median(firsts)} bytes, reload median ${median(reloads)} bytes (${((100 * median(reloads)) / median(firsts)).toFixed(1)} %)`);
  } finally {
    await stopCorvane(app);
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
