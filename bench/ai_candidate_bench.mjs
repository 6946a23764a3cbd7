#!/usr/bin/env node
// Measures the AI agent's checks of a candidate: a warm compile_ai_candidate against a warm compile_sketch
// of the same code through corvane's socket (medians of 5, alternating in one run), and the behaviour
// check worker running 12 s of sketch time (two scenarios of 5 s and one of 2 s) in headless Chromium,
// with simavr's time for 12 s of a bare program noted beside it.
//   node bench/ai_candidate_bench.mjs [build folder] [corvane program, default: the build's]
// Uses playwright-core from tests/e2e (scripts/setup installs it).
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launchChromium, startCorvane, stopCorvane } from "../tests/e2e/corvane.mjs";
import { WindowSocket } from "../tests/e2e/raw_socket.mjs";
import { installAvrPlatform } from "../tests/e2e/virtual_uno.mjs";

const build = resolve(process.argv[2] ?? "build");
const program = resolve(process.argv[3] ?? join(build, "bin", "corvane"));
const folder = mkdtempSync(join(tmpdir(), "zarn-bench-ai-candidate-"));
const k_runs = 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const code = "void setup() { pinMode(13, OUTPUT); }\nvoid loop() { digitalWrite(13, HIGH); delay(250); digitalWrite(13, LOW); delay(250); }\n";

async function timed(socket, id, cmd, args) {
  const started = performance.now();
  const answer = await socket.call({ id, cmd, args });
  if (!answer.ok) throw new Error(`${cmd} failed: ${JSON.stringify(answer.error)}`);
  return { ms: performance.now() - started, result: answer.result };
}

try {
  installAvrPlatform(build, join(folder, "store"));
  const { app, url, port, token } = await startCorvane(program, folder);
  const coreVersion = readdirSync(join(folder, "store", "packages", "arduino", "hardware", "avr"))[0];
  const candidate = (captureFirmware) => ({
    candidateId: randomUUID(),
    runId: randomUUID(),
    code,
    fqbn: "arduino:avr:uno",
    boardPackageId: "arduino:avr:uno",
    coreVersion,
    sourceMapJson: "",
    captureFirmware,
  });
  let firmware;
  try {
    const socket = await WindowSocket.open(port, token, "main");
    let id = 1;
    const sketch = () => timed(socket, id++, "compile_sketch", { code, fqbn: "arduino:avr:uno", runId: randomUUID() });
    // The first of each warms its cache.
    await sketch();
    const candidateId = randomUUID();
    const warmCandidate = () => timed(socket, id++, "compile_ai_candidate", { ...candidate(true), candidateId });
    firmware = JSON.parse((await warmCandidate()).result).firmware;
    const sketches = [];
    const candidates = [];
    for (let run = 0; run < k_runs; ++run) {
      sketches.push((await sketch()).ms);
      candidates.push((await warmCandidate()).ms);
    }
    console.log(
      `warm compile_ai_candidate: median ${median(candidates).toFixed(0)} ms; warm compile_sketch of the same code: median ${median(sketches).toFixed(0)} ms; ratio ${(median(candidates) / median(sketches)).toFixed(2)}`,
    );
    socket.close();

    const worker = readdirSync(join(build, "..", "web", "dist", "assets")).find((name) => name.startsWith("behavior_worker-"));
    const browser = await launchChromium();
    const page = await (await browser.newContext()).newPage();
    await page.goto(url);
    const scenario = (id, durationMs) => ({
      id,
      name: id,
      durationMs,
      inputs: [],
      assertions: [{ id: `${id}-edges`, requirement: "led", kind: "edges", pin: "D13", fromMs: 100, toMs: durationMs, min: 1, max: 10000 }],
    });
    const contract = { version: 1, requirements: [{ id: "led", text: "D13 blinks", method: "simulation" }], scenarios: [scenario("a", 5000), scenario("b", 5000), scenario("c", 2000)] };
    const runs = [];
    for (let run = 0; run < k_runs; ++run) {
      runs.push(
        await page.evaluate(
          ({ path, firmware, contract }) =>
            new Promise((done, fail) => {
              const started = performance.now();
              const check = new Worker(path, { type: "module" });
              check.onmessage = ({ data }) => {
                if (data.progress !== undefined) return;
                check.terminate();
                if (data.error || data.result.status !== "passed") fail(new Error(JSON.stringify(data)));
                else done(performance.now() - started);
              };
              check.postMessage({ firmware, contract });
            }),
          { path: `/assets/${worker}`, firmware, contract },
        ),
      );
    }
    await browser.close();

    // simavr cannot stop a looping sketch after a given time: a bare program that toggles D13 for the same
    // 12 s and then sleeps with interrupts off ends it, which notes simavr's pace.
    const source = join(folder, "twelve.c");
    writeFileSync(
      source,
      "#include <avr/io.h>\n#include <avr/interrupt.h>\n#include <avr/sleep.h>\n#include <util/delay.h>\n" +
        "int main(void) { DDRB |= _BV(5); for (int i = 0; i < 48; i++) { PORTB ^= _BV(5); _delay_ms(250); } cli(); sleep_cpu(); }\n",
    );
    execFileSync("avr-gcc", ["-mmcu=atmega328p", "-Os", "-DF_CPU=16000000UL", "-o", join(folder, "twelve.elf"), source]);
    const started = performance.now();
    execFileSync("simavr", ["-m", "atmega328p", "-f", "16000000", join(folder, "twelve.elf")], { stdio: "ignore" });
    const simavr_ms = performance.now() - started;
    console.log(
      `behaviour worker, 12 s of sketch time in headless Chromium: median ${median(runs).toFixed(0)} ms (${runs.map((ms) => ms.toFixed(0)).join(", ")}); ` +
        `simavr, 12 s of a bare toggling program: ${simavr_ms.toFixed(0)} ms`,
    );
  } finally {
    await stopCorvane(app);
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
