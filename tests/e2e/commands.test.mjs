// Headless Chromium against `corvane --headless`: a page of the app calls named commands over its
// window's WebSocket and gets the dispatcher's answers unchanged.
// ZARN_CORVANE names the program (default: the build's corvane); every per-user folder it uses
// lies in a temporary folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const corvane = process.env.ZARN_CORVANE;
const chromiumPath = process.env.ZARN_CHROMIUM ?? "/usr/bin/chromium";
const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-commands-"));

let app;
let browser;
let url;
let port;
let token;

function isolatedEnvironment() {
  const home = join(folder, "home");
  mkdirSync(join(home, "runtime"), { recursive: true, mode: 0o700 });
  const environment = { ...process.env };
  for (const name of ["ZARN_STORAGE_CONFIG_PATH", "ZARN_INSTALL_ROOT", "ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN"]) {
    delete environment[name];
  }
  return Object.assign(environment, {
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
    ZARN_V91_DATA_ROOT: join(folder, "store"),
    ZARN_V91_DESKTOP_DATA_ROOT: join(home, "desktop"),
    ZARN_V91_PRODUCT_ROOT: join(home, "product"),
    ZARN_V91_PROJECTS_ROOT: join(home, "projects"),
    ZARN_V91_EXAMPLES_ROOT: join(home, "examples"),
  });
}

function startApp() {
  return new Promise((resolve, reject) => {
    app = spawn(corvane, ["--headless"], { env: isolatedEnvironment(), stdio: ["ignore", "pipe", "inherit"] });
    app.on("error", reject);
    app.on("exit", (code) => reject(new Error(`corvane exited with ${code} before serving`)));
    createInterface({ input: app.stdout }).on("line", (line) => {
      const match = /^Listening on (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{32}))$/.exec(line);
      if (match) {
        resolve({ url: match[1], port: Number(match[2]), token: match[3] });
      }
    });
  });
}

before(async () => {
  assert.ok(corvane, "ZARN_CORVANE must name the corvane program");
  ({ url, port, token } = await startApp());
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run"],
  });
});

after(async () => {
  await browser?.close();
  if (app && app.exitCode === null) {
    app.removeAllListeners("exit");
    const exited = new Promise((resolve) => app.on("exit", resolve));
    app.kill("SIGINT");
    await exited;
  }
  rmSync(folder, { recursive: true, force: true });
});

// Runs in the page: sends every call over one window socket and gathers the answers by id.
function callAll(page, socketUrl, calls) {
  return page.evaluate(
    ({ socketUrl, calls }) =>
      new Promise((resolve, reject) => {
        const answers = {};
        const socket = new WebSocket(socketUrl);
        socket.onerror = () => reject(new Error("socket refused"));
        socket.onopen = () => calls.forEach((call) => socket.send(JSON.stringify(call)));
        socket.onmessage = (event) => {
          const data = JSON.parse(event.data);
          if (data.id === undefined) return;
          answers[data.id] = data;
          if (Object.keys(answers).length === calls.length) {
            socket.close();
            resolve(answers);
          }
        };
      }),
    { socketUrl, calls },
  );
}

test("greet, an unknown command and bad arguments answer as the dispatcher does", async () => {
  const page = await browser.newPage();
  await page.goto(url);
  const answers = await callAll(page, `ws://127.0.0.1:${port}/ipc?window=main&token=${token}`, [
    { id: 1, cmd: "greet", args: { name: "Ada" } },
    { id: 2, cmd: "Greet", args: { name: "Ada" } },
    { id: 3, cmd: "cancel_foreground_build", args: {} },
    { id: 4, cmd: "open_serial_monitor", args: { port: "/dev/ttyACM0", baud: 1.5 } },
    { id: 5, cmd: "app_update_status", args: {} },
  ]);
  assert.deepEqual(answers[1], { id: 1, ok: true, result: "Hello, Ada! Zarn LAB is listening." });
  assert.deepEqual(answers[2], { id: 2, ok: false, error: "Command Greet not found" });
  assert.deepEqual(answers[3], {
    id: 3,
    ok: false,
    error:
      "invalid args `runId` for command `cancel_foreground_build`: command cancel_foreground_build missing required key runId",
  });
  assert.deepEqual(answers[4], {
    id: 4,
    ok: false,
    error: "invalid args `baud` for command `open_serial_monitor`: invalid type: floating point `1.5`, expected u32",
  });
  assert.deepEqual(answers[5], { id: 5, ok: true, result: { currentVersion: "1.0.76", suppressReminders: false } });
  await page.close();
});

test("the update home flag is for the main window only", async () => {
  const page = await browser.newPage();
  await page.goto(url);
  const console = await callAll(page, `ws://127.0.0.1:${port}/ipc?window=zarn-console-window&token=${token}`, [
    { id: 1, cmd: "app_update_home", args: { home: true } },
  ]);
  assert.deepEqual(console[1], { id: 1, ok: false, error: "更新只允许在主窗口中操作" });
  const main = await callAll(page, `ws://127.0.0.1:${port}/ipc?window=main&token=${token}`, [
    { id: 1, cmd: "app_update_home", args: { home: true } },
  ]);
  assert.deepEqual(main[1], { id: 1, ok: true, result: null });
  await page.close();
});
