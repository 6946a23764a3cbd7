// corvane without --headless on a machine without a usable display: it serves the page to a browser,
// says why in one line, and answers commands. A headless run never loads the window toolkit.
// ZARN_CORVANE names the program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { readFile } from "node:fs/promises";
import { isolatedEnvironment, startCorvane, stopCorvane } from "./corvane.mjs";
import { WindowSocket } from "./raw_socket.mjs";

/** Starts corvane without arguments; resolves with {app, lines} once it prints its address. */
function startWithout(display, folder) {
  const environment = { ...isolatedEnvironment(folder), ...display };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY"]) {
    if (!(name in display)) delete environment[name];
  }
  return new Promise((resolve, reject) => {
    const app = spawn(process.env.ZARN_CORVANE, [], { env: environment, stdio: ["ignore", "pipe", "inherit"] });
    const lines = [];
    app.on("error", reject);
    app.on("exit", (code) => reject(new Error(`corvane exited with ${code}: ${lines.join(" | ")}`)));
    createInterface({ input: app.stdout }).on("line", (line) => {
      lines.push(line);
      if (line.startsWith("Listening on ")) resolve({ app, lines });
    });
  });
}

test("without a display corvane serves the page to a browser and says why", async () => {
  assert.ok(process.env.ZARN_CORVANE, "ZARN_CORVANE must name the corvane program");
  const cases = [
    { display: {}, reason: "No display is set (neither DISPLAY nor WAYLAND_DISPLAY)" },
    { display: { DISPLAY: ":9876", GDK_BACKEND: "x11" }, reason: "Cannot open the display" },
  ];
  for (const c of cases) {
    const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-no-display-"));
    let app;
    try {
      let lines;
      ({ app, lines } = await startWithout(c.display, folder));
      // The reason comes first, once; the start-up log follows.
      assert.equal(lines[0], `${c.reason}: serving the page to a browser instead`);
      assert.equal(lines.filter((line) => line.includes("serving the page to a browser")).length, 1);
      const [, port, token] = /^Listening on http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{32})$/.exec(lines.find((line) => line.startsWith("Listening on ")));
      const main = await WindowSocket.open(Number(port), token, "main");
      assert.deepEqual(await main.call({ id: 1, cmd: "greet", args: { name: "Ada" } }), {
        id: 1,
        ok: true,
        result: "Hello, Ada! Zarn LAB is listening.",
      });
      main.close();
    } finally {
      await stopCorvane(app);
      rmSync(folder, { recursive: true, force: true });
    }
  }
});

test("a headless run loads no window toolkit", async () => {
  const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-headless-"));
  let app;
  try {
    ({ app } = await startCorvane(process.env.ZARN_CORVANE, folder));
    const maps = await readFile(`/proc/${app.pid}/maps`, "utf8");
    assert.doesNotMatch(maps, /libgtk-3|libwebkit2gtk|libzarn-desktop/);
  } finally {
    await stopCorvane(app);
    rmSync(folder, { recursive: true, force: true });
  }
});
