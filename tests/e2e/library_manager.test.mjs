// The library manager in headless Chromium: Arduino ZIPs of Debian's EEPROM and SPI and a sketch-only ZIP,
// on a stand-in for a USB stick outside the home, imported as one queue from the Import tab (picked in
// the page's folder browser), the libraries listed; a library of a GitHub-style repository, served on
// 127.0.0.1 with an archive that redirects, installed from the Discover tab, listed for the board with
// its own icon and compiled with a sketch that includes it (described by library.json alone). Debian's
// Wire and a legacy library without library.properties imported one after the other stay in the queue,
// the lists show each library's own author, description and version (or why it has none), "Show all"
// brings the installed list into sight below a long registry, and offline a search lists what is installed.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { answerOpenDialogs, avrPackages, corvaneSession, logText, openNewProject, pickInFolderBrowser, recordNotices, waitForLog, waitForNotices } from "./corvane.mjs";
import { checkLanguage } from "./language_check.mjs";

const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(dirname(fileURLToPath(import.meta.url)), "../../build/bin/corvane")), "..");

const k_eeprom = "/usr/share/arduino/hardware/arduino/avr/libraries/EEPROM";
const skip = !existsSync(k_eeprom) && "Debian's arduino-core-avr is not installed";
const work = mkdtempSync(join(tmpdir(), "zarn-libraries-"));

// A GitHub-style repository o/libs whose default branch "dev" holds Blinker/library.json, served on
// 127.0.0.1 before corvane starts, since corvane reads the service addresses from its environment.
const k_library_json = JSON.stringify({ id: "Blinker", name: "Blinker", version: "1.2.0", vendor: "Zarn Labs", icon: "assets/icon.png" });
// Listed by the repository, but for ESP32 boards only: the Uno does not show it.
const k_esp32_json = JSON.stringify({ id: "EspOnly", name: "EspOnly", version: "0.1.0", architectures: ["esp32"] });
const tree = join(work, "libs-dev", "Blinker");
mkdirSync(join(tree, "src"), { recursive: true });
writeFileSync(join(tree, "library.json"), k_library_json);
// A 1×1 PNG, the icon the installed tab shows from the library's own folder.
mkdirSync(join(tree, "assets"));
writeFileSync(join(tree, "assets", "icon.png"), Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64"));
writeFileSync(join(tree, "src", "Blinker.h"), "#pragma once\ninline int blinker_period() { return 500; }\n");
execFileSync("zip", ["-qr", "dev.zip", "libs-dev"], { cwd: work });
const archive = readFileSync(join(work, "dev.zip"));
// A repository o/many of forty block libraries, as long as a real registry's list.
const k_many = Array.from({ length: 40 }, (_, index) => `Many${index}`);
const routes = {
  "/repos/o/many": JSON.stringify({ default_branch: "main" }),
  "/repos/o/many/releases": "[]",
  "/repos/o/many/git/trees/main": JSON.stringify({ tree: k_many.map((name) => ({ path: `${name}/library.json`, type: "blob" })) }),
  ...Object.fromEntries(k_many.map((name) => [`/raw/o/many/main/${name}/library.json`, JSON.stringify({ id: name, name, version: "1.0.0" })])),
  "/repos/o/libs": JSON.stringify({ default_branch: "dev" }),
  "/repos/o/libs/releases": "[]",
  "/repos/o/libs/git/trees/dev": JSON.stringify({ tree: [{ path: "Blinker/library.json", type: "blob" }, { path: "EspOnly/library.json", type: "blob" }] }),
  "/raw/o/libs/dev/Blinker/library.json": k_library_json,
  "/raw/o/libs/dev/EspOnly/library.json": k_esp32_json,
};
const serve = (request, response) => {
  const path = new URL(request.url, "http://x").pathname;
  if (path === "/o/libs/archive/refs/heads/dev.zip") {
    response.writeHead(302, { location: "/codeload/libs-dev.zip" }).end();
  } else if (path === "/codeload/libs-dev.zip") {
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

// Offline: the Arduino library index is to be had from nowhere (a closed loopback port).
const session = corvaneSession("zarn-e2e-libraries-", () => ({ ARDUINO_LIBRARY_INDEX_URL: "http://127.0.0.1:9/library_index.json" }));
// The data root is the toolchain root: the core is in place before corvane starts.
if (!skip) cpSync(avrPackages(k_build), join(session.folder, "store", "packages"), { recursive: true });

test("the manager imports an Arduino ZIP and installs a registry library for the board", { skip, timeout: 300_000 }, async () => {
  // Three ZIPs, the second a sketch and no library: it fails, the queue goes on. They lie on a stand-in
  // for a USB stick, outside the home and the project folders, where the page's folder browser reaches
  // as a native file chooser does.
  const zips = join(work, "run", "media", "zarn", "STICK");
  mkdirSync(zips, { recursive: true });
  cpSync(k_eeprom, join(zips, "EEPROM"), { recursive: true });
  cpSync(join(k_eeprom, "..", "SPI"), join(zips, "SPI"), { recursive: true });
  mkdirSync(join(zips, "Blink"));
  writeFileSync(join(zips, "Blink", "Blink.ino"), "void setup() {}\nvoid loop() {}\n");
  for (const name of ["EEPROM", "Blink", "SPI"]) execFileSync("zip", ["-qr", `${name}.zip`, name], { cwd: zips });
  const context = await session.browser.newContext({ locale: "en-US" });
  answerOpenDialogs(context, ["EEPROM", "Blink", "SPI"].map((name) => join(zips, `${name}.zip`)));
  const page = await openNewProject(context, session.url, "Libraries");
  await page.locator('[data-zarn-role="workspace"] header [data-zarn-role="library-manager-button"]').click();
  const manager = page.locator('[data-zarn-role="library-manager"]');
  await manager.waitFor();
  await checkLanguage(page, "the library manager");

  await manager.locator('[data-zarn-role="library-tab-import"]').click();
  await recordNotices(page);
  await manager.locator('[data-zarn-role="library-import-arduino-zip"]').click();
  const items = manager.locator('[data-zarn-role="library-import-item"]');
  await waitForNotices(page, ["Arduino import done: 2 succeeded, 1 failed"], 120_000);
  assert.deepEqual(await items.evaluateAll((all) => all.map((item) => item.dataset.zarnStatus)), ["success", "failed", "success"]);
  assert.equal(await manager.locator('[data-zarn-role="library-tab-import"]').getAttribute("aria-selected"), "true");
  await manager.locator('[data-zarn-role="library-tab-installed"]').click();
  const eeprom = manager.locator('[data-zarn-role="arduino-library-entry"][data-library-name="EEPROM"]');
  await eeprom.waitFor({ timeout: 120_000 });
  assert.equal(await eeprom.getAttribute("data-library-source"), "local-arduino-zip");
  assert.match(await eeprom.locator("[data-zarn-quality-status]").first().getAttribute("data-zarn-quality-status"), /^passed/);

  await manager.locator('[data-zarn-role="library-tab-discover"]').click();
  await manager.getByLabel("Provider").selectOption("github");
  await manager.locator('[data-zarn-role="library-registry-url"]').fill(`${process.env.ZARN_GITHUB_WEB_BASE}/o/libs`);
  await manager.locator('[data-zarn-role="library-registry-read"]').click();
  const entry = manager.locator('[data-zarn-role="library-registry-entry"][data-library-id="Blinker"]');
  await entry.waitFor();
  assert.equal(await manager.locator('[data-zarn-role="library-registry-entry"][data-library-id="EspOnly"]').count(), 0);
  await manager.locator('[data-zarn-role="library-registry"] [data-zarn-category="vendor:zarn labs"]').click();
  await entry.waitFor();
  await entry.getByRole("button", { name: "Install" }).click();
  await entry.getByRole("button", { name: "Installed" }).waitFor({ timeout: 120_000 });

  await manager.locator('[data-zarn-role="library-tab-installed"]').click();
  const installed = manager.locator('[data-zarn-role="library-entry"][data-library-id="Blinker"]');
  await installed.waitFor();
  const icon = installed.locator('img[data-zarn-picture="local"]');
  await page.waitForFunction((image) => image.complete && image.naturalWidth === 1, await icon.elementHandle());
  assert.ok(existsSync(join(session.folder, "store", "libraries", "arduino_avr_uno", "Blinker", "src", "Blinker.h")));

  // A sketch that includes the installed library's header compiles.
  await manager.getByRole("button", { name: "Close", exact: true }).click();
  await page.getByRole("tab", { name: "Source" }).click();
  const pane = page.locator('[data-zarn-role="sketch-pane"]');
  await pane.locator(".cm-line").first().click();
  await page.keyboard.press("Control+Home");
  await page.keyboard.type("#include <Blinker.h>\nint zarn_period = blinker_period();\n");
  await page.locator('[data-zarn-role="build-compile-action"]').click();
  await waitForLog(page, /Compiled in [\d.]+ s\.\n/);
  // Its sources are compiled from a copy beside a library.properties made of its library.json.
  assert.match(await logText(page), /Blinker +1\.2\.0 +\S+\/ZARN_LibShim\/Blinker_json_/);
  await context.close();
});

test("the manager shows what each library's own metadata says, keeps every import in its queue, shows all installed libraries and finds them offline", { skip, timeout: 300_000 }, async () => {
  // Debian's Wire as its ZIP, and a legacy library without library.properties (sources at its top, as
  // grbl ships): Debian's SoftwareSerial sources alone.
  const zips = join(session.folder, "home", "metadata");
  cpSync(join(k_eeprom, "..", "Wire"), join(zips, "Wire"), { recursive: true });
  cpSync(join(k_eeprom, "..", "SoftwareSerial", "src"), join(zips, "OldSerial"), { recursive: true });
  for (const name of ["Wire", "OldSerial"]) execFileSync("zip", ["-qr", `${name}.zip`, name], { cwd: zips });
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  const page = await openNewProject(context, session.url, "Metadata");
  await page.locator('[data-zarn-role="workspace"] header [data-zarn-role="library-manager-button"]').click();
  const manager = page.locator('[data-zarn-role="library-manager"]');

  // Two imports one after the other: the queue keeps both.
  await manager.locator('[data-zarn-role="library-tab-import"]').click();
  const statuses = () => manager.locator('[data-zarn-role="library-import-item"]').evaluateAll((all) => all.map((item) => `${item.textContent.includes("Wire.zip") ? "Wire" : "OldSerial"}:${item.dataset.zarnStatus}`));
  for (const name of ["Wire", "OldSerial"]) {
    await manager.locator('[data-zarn-role="library-import-arduino-zip"]').click();
    await pickInFolderBrowser(page, [join(zips, `${name}.zip`)]);
    await manager.locator(`[data-zarn-role="library-import-item"][data-zarn-status="success"]`, { hasText: `${name}.zip` }).waitFor({ timeout: 120_000 });
  }
  assert.deepEqual(await statuses(), ["Wire:success", "OldSerial:success"]);

  // The installed list gives each library's own version, and says why the legacy one has none.
  await manager.locator('[data-zarn-role="library-tab-installed"]').click();
  const version = (name) => manager.locator(`[data-zarn-role="arduino-library-entry"][data-library-name="${name}"] [data-zarn-role="arduino-library-version"]`).textContent();
  await manager.locator('[data-zarn-role="arduino-library-entry"][data-library-name="OldSerial"]').waitFor();
  assert.equal(await version("Wire"), "v1.0");
  assert.equal(await version("OldSerial"), "Legacy library, no version declared (no library.properties)");

  // A long registry list fills the Discover tab; "Show all" still brings the installed list into sight.
  await manager.locator('[data-zarn-role="library-tab-discover"]').click();
  await manager.getByLabel("Provider").selectOption("github");
  await manager.locator('[data-zarn-role="library-registry-url"]').fill(`${process.env.ZARN_GITHUB_WEB_BASE}/o/many`);
  await manager.locator('[data-zarn-role="library-registry-read"]').click();
  await manager.locator('[data-zarn-role="library-registry-entry"][data-library-id="Many39"]').waitFor();
  await manager.locator('[data-zarn-role="library-tab-installed"]').click();
  await manager.getByRole("button", { name: "Show all" }).click();
  const row = (name) => manager.locator(`[data-zarn-role="arduino-search-result"][data-library-name="${name}"]`);
  await row("Wire").waitFor();
  const inSight = await manager.locator('[data-zarn-role="library-arduino"] h3').evaluate((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + 4, box.top + box.height / 2);
    return element.contains(hit);
  });
  assert.equal(inSight, true, "the installed list is not in sight after Show all");
  // Each row says what the library's own library.properties says.
  assert.equal(await row("Wire").locator('[data-zarn-role="arduino-library-about"]').textContent(), "Arduino · This library allows you to communicate with I2C and Two Wire Interface devices.");
  assert.equal(await row("Wire").locator('[data-zarn-role="arduino-library-version"]').textContent(), "1.0");
  assert.equal(await row("OldSerial").locator('[data-zarn-role="arduino-library-version"]').textContent(), "Legacy library, no version declared (no library.properties)");
  await checkLanguage(page, "the installed Arduino libraries");

  // Offline the index cannot be had: the search says so and lists the installed libraries it finds.
  await manager.locator('[data-zarn-role="library-arduino-search-input"]').fill("i2c wire");
  await manager.locator('[data-zarn-role="library-arduino-search"]').click();
  const offline = manager.locator('[data-zarn-role="library-arduino-offline"]');
  await offline.waitFor({ timeout: 120_000 });
  assert.equal(await offline.textContent(), 'The Arduino library index could not be read; only the installed libraries matching "i2c wire" are listed.');
  assert.match(await manager.locator('[data-zarn-role="library-arduino-status"]').textContent(), /^Search failed: /);
  assert.deepEqual(await manager.locator('[data-zarn-role="arduino-search-result"]').evaluateAll((rows) => rows.map((item) => item.dataset.libraryName)), ["Wire"]);
  await row("Wire").getByRole("button", { name: "Uninstall" }).waitFor();
  await checkLanguage(page, "an offline Arduino library search");
  await context.close();
});
