// corvane's desktop window under Xvfb: the window's page is drawn (the screen shows more than a
// blank window), and a termination request ends corvane. ZARN_CORVANE names the program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { isolatedEnvironment } from "./corvane.mjs";
import { colourCounts } from "./xwd.mjs";

const run = promisify(execFile);
const k_tools = ["Xvfb", "xwd"];
const missing = k_tools.filter((tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0);
// Locally a missing tool skips the test; CI (ZARN_REQUIRE_TOOLS=1) installs them and fails without them.
const skip = missing.length > 0 && process.env.ZARN_REQUIRE_TOOLS !== "1" ? `missing ${missing.join(", ")}` : false;
const k_patience_ms = 90_000;
// The fill of the primary button ("New project" on the dashboard): only the page's own style draws it.
const k_brand_action = 0xc2410c;

function startXvfb() {
  return new Promise((resolve, reject) => {
    // A black root and no listening socket; Xvfb names its display once it takes clients. It never starts
    // over when its last client leaves: a client connecting meanwhile (the app, after a screenshot) is dropped.
    const xvfb = spawn("Xvfb", ["-displayfd", "1", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-br"], {
      stdio: ["ignore", "pipe", "ignore"],
    });
    xvfb.on("error", reject);
    xvfb.on("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
    createInterface({ input: xvfb.stdout }).once("line", (line) => resolve({ xvfb, display: `:${line.trim()}` }));
  });
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve(child.exitCode)
    : new Promise((resolve) => child.once("exit", (code) => resolve(code)));
}

async function screenColours(display) {
  const { stdout } = await run("xwd", ["-root", "-silent", "-display", display], { encoding: "buffer", maxBuffer: 64 << 20 });
  return colourCounts(stdout);
}

// An empty screen is one colour and a blank window adds one; the page brings text, borders and its buttons.
function drawn(colours) {
  return colours.size >= 16 && (colours.get(k_brand_action) ?? 0) >= 200;
}

/**
 * Starts corvane's window on a screen of its own with `overrides` in its environment, waits until the page
 * is drawn and hands `look` the display, the colours drawn and the program; then ends both.
 */
/** The processes whose home lies in `folder`: the program's and every child it started there. */
function livingIn(folder) {
  return readdirSync("/proc")
    .filter((name) => /^[0-9]+$/.test(name))
    .map(Number)
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").some((entry) => entry.startsWith(`HOME=${folder}/`));
      } catch {
        return false;
      }
    });
}

async function withWindow(overrides, look) {
  assert.deepEqual(missing, [], "the desktop test needs Xvfb and xwd");
  const corvane = process.env.ZARN_CORVANE;
  assert.ok(corvane, "ZARN_CORVANE must name the corvane program");
  const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-desktop-"));
  const { xvfb, display } = await startXvfb();
  xvfb.removeAllListeners("exit");
  const environment = { ...isolatedEnvironment(folder), DISPLAY: display, GDK_BACKEND: "x11", ...overrides };
  delete environment.WAYLAND_DISPLAY;
  const app = spawn(corvane, [], { env: environment, stdio: ["ignore", "ignore", "pipe"] });
  // What the program said on standard error, for the failure message.
  let errors = "";
  app.stderr.on("data", (chunk) => {
    errors = (errors + chunk).slice(-4000);
  });
  try {
    const deadline = Date.now() + k_patience_ms;
    let colours = await screenColours(display);
    while (!drawn(colours) && Date.now() < deadline && app.exitCode === null) {
      await new Promise((resolve) => setTimeout(resolve, 500));
      colours = await screenColours(display);
    }
    assert.equal(app.exitCode, null, `corvane ended before its window was drawn:\n${errors}`);
    const brand = colours.get(k_brand_action) ?? 0;
    assert.ok(drawn(colours), `the page was not drawn (${colours.size} colours, ${brand} of the brand action):\n${errors}`);
    await look(display, colours, app);
  } finally {
    app.kill("SIGKILL");
    xvfb.kill("SIGTERM");
    await exited(xvfb);
    // The window's web processes outlive the program a moment and still write their caches in its home:
    // the folder goes once none of them is left.
    for (let left = livingIn(folder); left.length > 0; left = livingIn(folder)) {
      for (const pid of left) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // It ended between the look and the kill.
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    rmSync(folder, { recursive: true, force: true });
  }
}

test("the desktop window draws the page under Xvfb and ends on a termination request", { skip }, async () => {
  await withWindow({}, async (display, colours, app) => {
    app.kill("SIGTERM");
    assert.equal(await exited(app), 0);
  });
});

/** The area of the dashboard's primary action once two screens in a row show the same. */
async function settledAction(display, colours) {
  const deadline = Date.now() + k_patience_ms;
  let before = colours.get(k_brand_action);
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    const now = (await screenColours(display)).get(k_brand_action);
    if (now === before || Date.now() > deadline) return now;
    before = now;
  }
}

// With no language of its own stored, the window takes the system's: under the C locale that names none the
// page falls back to Chinese, whose "新建工程" button is narrower than the English "New project".
test("the desktop window speaks the system's language, and Chinese under the C locale", { skip, timeout: 240_000 }, async () => {
  const locales = { LANGUAGE: "", LC_ALL: "", LC_MESSAGES: "", LC_CTYPE: "" };
  const action = {};
  for (const lang of ["C.UTF-8", "en_US.UTF-8"]) {
    await withWindow({ ...locales, LANG: lang }, async (display, colours) => {
      action[lang] = await settledAction(display, colours);
    });
  }
  assert.ok(action["C.UTF-8"] < action["en_US.UTF-8"], `the primary action covers ${action["C.UTF-8"]} pixels under C.UTF-8 and ${action["en_US.UTF-8"]} under en_US.UTF-8`);
});
