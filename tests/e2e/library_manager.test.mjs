// The library manager in headless Chromium: an Arduino ZIP of Debian's EEPROM imported from the Import
// tab (the test answers the file dialog) and listed; a library of a GitHub-style repository, served on
// 127.0.0.1, installed from the Discover tab and listed for the board.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { answerOpenDialogs, corvaneSession, openNewProject } from "./corvane.mjs";

const k_eeprom = "/usr/share/arduino/hardware/arduino/avr/libraries/EEPROM";
const skip = !existsSync(k_eeprom) && "Debian's arduino-core-avr is not installed";
const work = mkdtempSync(join(tmpdir(), "zarn-libraries-"));

// A GitHub-style repository o/libs whose default branch "dev" holds Blinker/library.json, served on
// 127.0.0.1 before corvane starts, since corvane reads the service addresses from its environment.
const k_library_json = JSON.stringify({ id: "Blinker", name: "Blinker", version: "1.2.0" });
const tree = join(work, "libs-dev", "Blinker");
mkdirSync(join(tree, "src"), { recursive: true });
writeFileSync(join(tree, "library.json"), k_library_json);
writeFileSync(join(tree, "src", "Blinker.h"), "#pragma once\ninline int blinker_period() { return 500; }\n");
execFileSync("zip", ["-qr", "dev.zip", "libs-dev"], { cwd: work });
const archive = readFileSync(join(work, "dev.zip"));
const routes = {
  "/repos/o/libs": JSON.stringify({ default_branch: "dev" }),
  "/repos/o/libs/releases": "[]",
  "/repos/o/libs/git/trees/dev": JSON.stringify({ tree: [{ path: "Blinker/library.json", type: "blob" }] }),
  "/raw/o/libs/dev/Blinker/library.json": k_library_json,
};
const serve = (request, response) => {
  const path = new URL(request.url, "http://x").pathname;
  if (path === "/o/libs/archive/refs/heads/dev.zip") {
    response.writeHead(200, { "content-type": "application/zip" }).end(archive);
  } else if (routes[path] !== undefined) {
    response.writeHead(200, { "content-type": "application/json" }).end(routes[path]);
  } else {
    response.writeHead(404).end();
  }
};
// Raw content comes from a host of its own, as on the real service.
const server = createServer(serve);
const raw = createServer(serve);
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
await new Promise((resolve) => raw.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;
process.env.ZARN_GITHUB_WEB_BASE = base;
process.env.ZARN_GITHUB_API_BASE = base;
process.env.ZARN_GITHUB_ARCHIVE_BASE = base;
process.env.ZARN_GITHUB_RAW_BASE = `http://127.0.0.1:${raw.address().port}/raw`;
process.env.ZARN_GITEE_BASE = "http://[::1]:9";
after(async () => {
  await new Promise((resolve) => server.close(resolve));
  await new Promise((resolve) => raw.close(resolve));
  rmSync(work, { recursive: true, force: true });
});

const session = corvaneSession("zarn-e2e-libraries-");

test("the manager imports an Arduino ZIP and installs a registry library for the board", { skip, timeout: 300_000 }, async () => {
  cpSync(k_eeprom, join(work, "zip", "EEPROM"), { recursive: true });
  execFileSync("zip", ["-qr", "EEPROM.zip", "EEPROM"], { cwd: join(work, "zip") });
  const context = await session.browser.newContext({ locale: "en-US" });
  await answerOpenDialogs(context, [join(work, "zip", "EEPROM.zip")]);
  const page = await openNewProject(context, session.url, "Libraries");
  await page.locator('[data-zarn-role="view-menu-button"]').click();
  await page.locator('[data-zarn-role="library-manager-button"]').click();
  const manager = page.locator('[data-zarn-role="library-manager"]');
  await manager.waitFor();

  await manager.locator('[data-zarn-role="library-tab-import"]').click();
  await manager.locator('[data-zarn-role="library-import-arduino-zip"]').click();
  const eeprom = manager.locator('[data-zarn-role="arduino-library-entry"][data-library-name="EEPROM"]');
  await eeprom.waitFor({ timeout: 120_000 });
  assert.equal(await eeprom.getAttribute("data-library-source"), "local-arduino-zip");

  await manager.locator('[data-zarn-role="library-tab-discover"]').click();
  await manager.locator('[data-zarn-role="library-registry-url"]').fill(`${process.env.ZARN_GITHUB_WEB_BASE}/o/libs`);
  await manager.locator('[data-zarn-role="library-registry-read"]').click();
  const entry = manager.locator('[data-zarn-role="library-registry-entry"][data-library-id="Blinker"]');
  await entry.getByRole("button", { name: "Install" }).click();
  await entry.getByRole("button", { name: "Installed" }).waitFor({ timeout: 120_000 });

  await manager.locator('[data-zarn-role="library-tab-installed"]').click();
  await manager.locator('[data-zarn-role="library-entry"][data-library-id="Blinker"]').waitFor();
  assert.ok(existsSync(join(session.folder, "store", "libraries", "arduino_avr_uno", "Blinker", "src", "Blinker.h")));
  await context.close();
});
