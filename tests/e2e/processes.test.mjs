// `corvane --headless` and the programs it starts: a device include is refused before any compiler
// runs, killing corvane mid-compile leaves no process of that compile, and the next start ends what a
// run that is gone recorded and left running, and nothing else.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { appendFileSync, cpSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { avrPackages, launchChromium, openNewProject, startCorvane, stopCorvane } from "./corvane.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const k_program = process.env.ZARN_CORVANE ?? join(k_repo, "build/bin/corvane");
const k_build = resolve(dirname(k_program), "..");
const k_log = '[data-zarn-role="build-log"]';
const k_compile = '[data-zarn-role="build-compile-action"]';
const k_overlay = '[data-zarn-role="compile-progress-overlay"]';
const k_patience = 10_000;

const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-processes-"));
cpSync(avrPackages(k_build), join(folder, "store", "packages"), { recursive: true });
const records = join(folder, "home", "runtime", "zarn", "process-groups");
const strays = [];
after(() => {
  for (const stray of strays) stray.kill("SIGKILL");
  rmSync(folder, { recursive: true, force: true });
});

/** /proc's view of one process: parent, group, state, start time; undefined once it is gone. */
function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { pid, state: fields[0], parent: Number(fields[1]), group: Number(fields[2]), start: fields[19], name: text.slice(text.indexOf("(") + 1, text.lastIndexOf(")")) };
  } catch {
    return undefined;
  }
}

/** A zombie has ended: only its parent's reaping is left. */
function alive(pid) {
  const entry = stat(pid);
  return entry !== undefined && entry.state !== "Z" && entry.state !== "X";
}

/** Every descendant of `root`. */
function descendants(root) {
  const all = readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map((name) => stat(Number(name))).filter(Boolean);
  const found = new Set();
  const pending = [root];
  while (pending.length > 0) {
    const parent = pending.pop();
    for (const entry of all.filter((candidate) => candidate.parent === parent && !found.has(candidate.pid))) {
      found.add(entry.pid);
      pending.push(entry.pid);
    }
  }
  return [...found].map(stat).filter(Boolean);
}

async function poll(condition, ms) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) return false;
    await new Promise((done) => setTimeout(done, 20));
  }
  return true;
}

const logText = (page) => page.evaluate(() => window.__ZARN_BLOCKLY__.build.log.text);

test("a device include is refused, killing corvane mid-compile leaves nothing, the next start ends a recorded leftover", async () => {
  let corvane = await startCorvane(k_program, folder);
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
    const page = await openNewProject(context, corvane.url, "Runaway");

    // A sketch that includes /dev/zero: the compile ends with the refusal (our arduino-cli's tests show
    // that no compiler starts).
    await page.getByRole("tab", { name: "Source" }).click();
    const pane = page.locator('[data-zarn-role="sketch-pane"]');
    await pane.locator(".cm-line").first().click();
    await page.keyboard.press("Control+Home");
    await page.keyboard.type('#include "/dev/zero"\n');
    await page.waitForFunction(() => window.__ZARN_BLOCKLY__.editor.save().zarnSource?.code.startsWith('#include "/dev/zero"'));
    await page.locator(k_compile).click();
    await page.waitForFunction(() => /refusing to compile #include "\/dev\/zero": it names a device or other special file/.test(window.__ZARN_BLOCKLY__.build.log.text), null, { timeout: 60_000 });
    await page.locator(k_overlay).waitFor({ state: "detached" });

    // Without it, a real compile; corvane is killed while its compilers run.
    await pane.locator(".cm-line").first().click();
    await page.keyboard.press("Control+Home");
    await page.keyboard.press("Shift+End");
    await page.keyboard.press("Delete");
    await page.waitForFunction(() => !window.__ZARN_BLOCKLY__.editor.save().zarnSource?.code.includes("/dev/zero"));
    await page.locator(k_compile).click();
    assert.ok(await poll(() => descendants(corvane.app.pid).some((entry) => entry.name === "cc1plus"), 240_000),
      `no compiler started:\n${await logText(page)}`);
    const build = descendants(corvane.app.pid);
    const killed = corvane.app.pid;
    corvane.app.removeAllListeners("exit");
    const ended = new Promise((done) => corvane.app.on("exit", done));
    process.kill(killed, "SIGKILL");
    await context.close().catch(() => {});
    await ended;
    // The children die with the program within milliseconds; the patience only covers a loaded machine.
    const gone = await poll(() => build.every((entry) => !alive(entry.pid) || stat(entry.pid).start !== entry.start), k_patience);
    assert.ok(gone, `left running: ${build.filter((entry) => alive(entry.pid)).map((entry) => `${entry.pid} ${entry.name}`).join(", ")}`);
    // Also the children it started after the look at its tree: none of what it recorded still runs.
    const recorded = readFileSync(join(records, readdirSync(records).find((name) => name.startsWith(`${killed}-`))), "utf8")
      .split("\n").slice(1).filter(Boolean).map((line) => line.split(" "));
    const survivors = () => recorded.filter(([pid, start]) => alive(Number(pid)) && stat(Number(pid)).start === start);
    assert.ok(await poll(() => survivors().length === 0, k_patience), `left running: ${survivors().map(([pid]) => `${pid} ${stat(Number(pid))?.name} ${readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ")}`).join(", ")}`);

    // A leftover the killed run recorded (its own group, started by it as far as the record goes), and a
    // process nobody recorded.
    const leftover = spawn("sleep", ["300"], { detached: true, stdio: "ignore" });
    const bystander = spawn("sleep", ["300"], { detached: true, stdio: "ignore" });
    strays.push(leftover, bystander);
    await poll(() => stat(leftover.pid)?.name === "sleep" && stat(bystander.pid)?.name === "sleep", 10_000);
    const record = readdirSync(records).find((name) => name.startsWith(`${killed}-`));
    assert.ok(record, `no record of the killed run in ${records}`);
    appendFileSync(join(records, record), `${leftover.pid} ${stat(leftover.pid).start}\n`);

    corvane = await startCorvane(k_program, folder);
    assert.ok(await poll(() => !alive(leftover.pid), 10_000), "the recorded leftover still runs");
    const said = () => corvane.app.lines.some((line) => line.includes("[STARTUP] Ended 1 process tree(s) left running by an earlier run"));
    assert.ok(await poll(said, k_patience), `the start did not say what it ended:\n${corvane.app.lines.join("\n")}`);
    assert.ok(alive(bystander.pid), "a process nobody recorded was ended");
    // Only the running program's record is left; a rewrite of it may be under way (its temporary file).
    const own = `${corvane.app.pid}-${stat(corvane.app.pid).start}`;
    const only_own = () => readdirSync(records).filter((name) => !name.startsWith(`.${own}.`)).join(",") === own;
    assert.ok(await poll(only_own, k_patience), `records left: ${readdirSync(records).join(", ")}`);

    // The program answers at once.
    const again = await browser.newContext({ locale: "en-US" });
    const fresh = await again.newPage();
    await fresh.goto(corvane.url);
    await fresh.waitForSelector('[data-zarn-role="dashboard"]');
    await again.close();
  } finally {
    await browser.close();
    await stopCorvane(corvane.app);
  }
});
