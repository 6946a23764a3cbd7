// The board and core manager in headless Chromium: a third-party board package ZIP imported from the
// board selector's dialog (the test answers the file dialog) shows its card, its acceleration chip and
// its details (quality report, facts), and its missing core is installed from the packaged index served
// on 127.0.0.1 once the user trusted that index in the core's question; the passport filters narrow the catalogue; qualifying its profiles compiles it and the card names the verified core; the core
// manager lists the catalogue cores with
// the versions of loopback package indexes, keeps the installed arduino:avr as the choice when its
// source cannot be read and reinstalls it then with the progress terminal (the index lines noted, no
// line marked as gone wrong), and asks before uninstalling one; the import dialog's listing says why an
// unreachable repository lists nothing;
// deleting the board removes the card and its folders; a custom core installed from the manager's manual
// section (the fixture arduino:samd from a loopback index) offers its board to the catalogue and its search
// by the name of its boards file with a drawn picture and its core, and a project created for it compiles.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { answerCoreQuestion, answerOpenDialogs, corvaneSession, samdPackageIndex, typeIntoEachField, waitForLog } from "./corvane.mjs";

// A real one-pixel PNG, so that the card's picture decodes.
function onePixelPng() {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.from([0, 0x0f, 0x9f, 0x94]))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
import { checkLanguage } from "./language_check.mjs";

const k_packages = join(dirname(resolve(process.env.ZARN_CORVANE ?? "build/bin/corvane")), "resources", "packages");
const k_samd_index = samdPackageIndex(resolve(dirname(process.env.ZARN_CORVANE ?? "build/bin/corvane"), ".."));
const work = mkdtempSync(join(tmpdir(), "zarn-boards-"));

// The board package: an Uno of the packaged AVR core with an icon, a pin, a licence and a library.
const pkg = join(work, "zarn-uno");
mkdirSync(join(pkg, "libraries", "ZarnBlink", "src"), { recursive: true });
writeFileSync(join(pkg, "board.json"), JSON.stringify({
  schema_version: 1, id: "zarn-uno", name: "Zarn Uno", version: "1.0.0", description: "An Uno with a blinking helper",
  vendor: "Zarn LAB", fqbn_base: "arduino:avr:uno", icon: "icon.png", pins: [{ label: "LED", value: "13" }],
  arduino_core: { package: "arduino:avr", recommended_version: "1.8.7" },
}));
writeFileSync(join(pkg, "icon.png"), onePixelPng());
writeFileSync(join(pkg, "LICENSE"), "MIT\n");
writeFileSync(join(pkg, "libraries", "ZarnBlink", "library.json"), JSON.stringify({ id: "ZarnBlink", name: "ZarnBlink", version: "1.0.0" }));
writeFileSync(join(pkg, "libraries", "ZarnBlink", "library.properties"),
  "name=ZarnBlink\nversion=1.0.0\nauthor=Zarn\nmaintainer=Zarn\nsentence=Blinks.\nparagraph=Blinks.\ncategory=Other\nurl=https://example.invalid\narchitectures=*\n");
writeFileSync(join(pkg, "libraries", "ZarnBlink", "LICENSE"), "MIT\n");
writeFileSync(join(pkg, "libraries", "ZarnBlink", "src", "ZarnBlink.h"), "#pragma once\n#define ZARN_BLINK_MS 250\n");
execFileSync("zip", ["-qr", "zarn-uno.zip", "zarn-uno"], { cwd: work });

// Package indexes: the packaged AVR one (its archives beside it), and version lists of the cores Debian
// cannot provide.
const platforms = (name, architecture, versions) =>
  JSON.stringify({ packages: [{ name, platforms: versions.map((version) => ({ architecture, version })) }] });
const k_indexes = {
  "/esp32.json": platforms("esp32", "esp32", ["3.3.6-cn", "3.3.6", "3.3.7-rc1"]),
  "/stm32.json": platforms("STMicroelectronics", "stm32", ["2.12.0"]),
  "/rp2040.json": platforms("rp2040", "rp2040", ["4.0.0", "3.7.2"]),
};
const server = createServer((request, response) => {
  const path = new URL(request.url, "http://x").pathname;
  const file = join(k_packages, basename(path));
  if (k_indexes[path] !== undefined) {
    response.writeHead(200, { "content-type": "application/json" }).end(k_indexes[path]);
  } else if (path.startsWith("/avr/") && existsSync(file)) {
    response.writeHead(200);
    createReadStream(file).pipe(response);
  } else if (path.startsWith("/samd/") && existsSync(join(dirname(k_samd_index), basename(path)))) {
    response.writeHead(200);
    createReadStream(join(dirname(k_samd_index), basename(path))).pipe(response);
  } else {
    response.writeHead(404).end();
  }
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const base = `http://127.0.0.1:${server.address().port}`;
after(async () => {
  await new Promise((done) => server.close(done));
  rmSync(work, { recursive: true, force: true });
});

// Code-hosting services are our loopback server too: the dialog lists its default repository on opening.
for (const name of ["ZARN_GITHUB_WEB_BASE", "ZARN_GITHUB_API_BASE", "ZARN_GITHUB_ARCHIVE_BASE", "ZARN_GITHUB_RAW_BASE", "ZARN_GITEE_BASE"]) {
  process.env[name] = base;
}
const session = corvaneSession("zarn-e2e-boards-");

test("a board package ZIP imports from the dialog and the core manager installs its core", { timeout: 300_000 }, async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  await context.addInitScript(({ indexes, repository }) => {
    for (const [id, url] of Object.entries(indexes)) localStorage.setItem(`zarn_core_index_url:${id}`, url);
    localStorage.setItem("zarn_board_registry_default_url:gitee", repository);
  }, { repository: `${base}/zarn-lab/zarn-boards`, indexes: {
    "arduino:avr": `${base}/avr/package_zarn_avr_index.json`,
    "esp32:esp32": `${base}/esp32.json`,
    "STMicroelectronics:stm32": `${base}/stm32.json`,
    "rp2040:rp2040": `${base}/rp2040.json`,
  } });
  // The package ZIP is picked in the page's folder browser, from the home where the user keeps it.
  const zip = join(session.folder, "home", "zarn-uno.zip");
  copyFileSync(join(work, "zarn-uno.zip"), zip);
  answerOpenDialogs(context, [zip]);
  const page = await context.newPage();
  page.on("console", (message) => message.type() === "error" && process.stderr.write(`[page] ${message.text()}\n`));
  await page.goto(session.url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await page.getByRole("button", { name: "New project" }).click();

  await page.locator('[data-zarn-role="board-package-import-open"]').click();
  const dialog = page.locator('[data-zarn-role="board-package-import"]');
  // First run: the provider's default repository is filled in, stored and listed.
  assert.equal(await dialog.locator('[data-zarn-role="board-import-url"]').inputValue(), `${base}/zarn-lab/zarn-boards`);
  // The loopback service has no such repository: the dialog says what the user can do, and why.
  const listing = dialog.locator('[data-zarn-role="board-import-listing"]');
  await listing.waitFor();
  assert.equal(await listing.getAttribute("data-zarn-listing-failed"), "true");
  assert.match(await listing.textContent(), /^The repository’s board packages could not be listed .*choose a local ZIP\./);
  assert.equal(await listing.locator('[data-zarn-role="board-import-listing-reason"]').textContent(), "Gitee repository query failed: HTTP 404");
  await checkLanguage(page, "the board package import dialog");
  assert.equal(await page.evaluate(() => localStorage.getItem("zarn_board_registry_url")), `${base}/zarn-lab/zarn-boards`);
  await dialog.locator('[data-zarn-role="board-import-local-zip"]').click();
  const card = page.locator('[data-zarn-role="board-selector"] [data-zarn-board][data-zarn-board-id="zarn-uno"]');
  await card.waitFor({ timeout: 120_000 });
  // The package's core was missing: the import installs its recommended version from the core's index,
  // with the install terminal in the dialog, and ends in one toast that says how the import went.
  await dialog.locator('[data-zarn-role="core-install-terminal"]').waitFor({ timeout: 120_000 });
  // The index is none the program knows: the core asks the user first, in a question of its own.
  assert.match(await answerCoreQuestion(page), /^arduino:avr comes from the package index on 127\.0\.0\.1, /);
  await dialog.waitFor({ state: "detached", timeout: 240_000 });
  const imported = page.locator('[data-zarn-role="board-toast"]', { hasText: "Board 'zarn-uno' imported" });
  await imported.waitFor();
  assert.match(await imported.textContent(), /^Board 'zarn-uno' imported, structure check with [1-9]\d* note\(s\)$/);
  assert.equal(await imported.getAttribute("data-zarn-toast-kind"), "success");
  await page.locator('[data-zarn-role="board-selector"] [data-zarn-board][data-zarn-board-id="zarn-uno"][data-zarn-board-usable="true"]').waitFor();
  // The package's own picture, served from its installed folder, beside the built-in picture of a board.
  const picture = card.locator('[data-zarn-role="board-picture"]');
  assert.match(await picture.getAttribute("src"), /^\/local-file\/.*\/zarn-uno\/icon\.png$/);
  await page.waitForFunction((element) => element.complete && element.naturalWidth === 1, await picture.elementHandle());
  const builtin = page.locator('[data-zarn-role="board-selector"] [data-zarn-board-id="arduino:avr:mega"] [data-zarn-role="board-picture"]');
  await page.waitForFunction((element) => element.complete && element.naturalWidth > 0, await builtin.elementHandle());
  const stage = (id) => card.locator(`[data-zarn-role="board-passport-stage"][data-zarn-stage="${id}"]`);
  // The package passed with warnings (a legacy pin catalogue, library metadata).
  assert.equal(await stage("structure").getAttribute("data-zarn-stage-status"), "warning");
  assert.equal(await stage("environment").getAttribute("data-zarn-stage-status"), "passed");
  // The carried acceleration evidence of the Uno is for cores 1.8.6 and 1.8.8, not the installed 1.8.7.
  assert.equal(await card.locator('[data-zarn-role="board-komb-core-status"]').getAttribute("data-zarn-acceleration"), "other-versions");
  assert.equal(await card.locator('[data-zarn-role="board-komb-core-status"]').textContent(), "Acceleration not yet qualified");
  const details = page.locator('[data-zarn-role="board-passport-details"][data-zarn-board-id="zarn-uno"]');
  await details.locator(":scope > summary").click();
  await details.locator('[data-zarn-role="board-passport-fact"]', { hasText: /Installed core\s*arduino:avr@1\.8\.7/ }).waitFor();
  const fact = async (label) => (await details.locator('[data-zarn-role="board-passport-fact"]', { has: page.locator("dt", { hasText: label }) }).locator("dd").textContent());
  assert.match(await fact("Acceleration"), /Core 1\.8\.6, 1\.8\.8/);
  assert.match(await fact("Cache credential"), /^zarn\.lock /);
  assert.equal(await fact("Verified core versions"), "None");
  await checkLanguage(page, "the board catalogue with a card's details");
  // The package's own quality report, as the import wrote it.
  const report = details.locator('[data-zarn-role="package-quality-report"]');
  assert.equal(await report.getAttribute("data-zarn-quality-status"), "passed_with_warnings");
  assert.match(await report.textContent(), /[0-9a-f]{64}/);
  // A built-in ESP32 board offers its missing core; the loopback index lists versions without archives,
  // so the install from the card runs with the terminal and fails with the installer's reason, before
  // any question: the index names nothing the user could agree to.
  const esp32 = page.locator('[data-zarn-role="board-passport-details"][data-zarn-board-id="esp32:esp32:esp32c3"]');
  await esp32.locator(":scope > summary").click();
  await esp32.locator('[data-zarn-role="board-core-install"]', { hasText: "Install core" }).click();
  await page.locator('[data-zarn-role="board-toast"]', { hasText: "Core install failed: " }).waitFor({ timeout: 120_000 });
  await esp32.locator('[data-zarn-role="board-core-install"]:enabled').waitFor();
  // What the failed install printed stays readable on the card, without the running install's cancel.
  const failedLog = esp32.locator('[data-zarn-role="core-install-terminal"][data-zarn-install-running="false"]');
  await failedLog.locator("pre div.error").first().waitFor();
  assert.equal(await failedLog.locator('[data-zarn-role="core-install-cancel"]').count(), 0);

  // Passport filters: the package has no device verification and uses its recommended core; the
  // built-in boards recommend none.
  const filters = page.locator('[data-zarn-role="board-passport-filters"]');
  const shownIds = () => page.locator('[data-zarn-role="board-selector"] [data-zarn-board]').evaluateAll((cards) => cards.map((item) => item.dataset.zarnBoardId));
  const all = await shownIds();
  assert.equal(await filters.locator('[data-zarn-role="board-passport-filters-reset"]').count(), 0);
  await filters.getByLabel("Using the recommended Core").check();
  await page.locator('[data-zarn-role="board-selector"] [data-zarn-board-id="esp32:esp32:esp32c3"]').waitFor({ state: "detached" });
  assert.deepEqual(await shownIds(), ["zarn-uno"]);
  await filters.getByLabel("Verified on a real board").check();
  await card.waitFor({ state: "detached" });
  await filters.locator('[data-zarn-role="board-passport-filters-reset"]').click();
  await card.waitFor();
  assert.deepEqual(await shownIds(), all);
  assert.equal(await filters.getByLabel("Show expired certifications").isChecked(), true);
  // The card came back with its details closed.
  await details.locator(":scope > summary").click();

  assert.ok(existsSync(join(session.folder, "home", "desktop", "Zarn", "boards", "zarn-uno", "zarn.lock")));
  assert.ok(existsSync(join(session.folder, "store", "board-package-libraries", "zarn-uno", "ZarnBlink", "src", "ZarnBlink.h")));

  await page.locator('[data-zarn-role="core-manager-open"]').click();
  const manager = page.locator('[data-zarn-role="core-manager"]');
  const entry = (id) => manager.locator(`[data-zarn-role="core-manager-entry"][data-zarn-core-id="${id}"]`);
  await entry("esp32:esp32").locator('[data-zarn-role="core-manager-sources"]', { hasText: "3 version(s) · latest stable 3.3.6" }).waitFor();
  assert.equal(await entry("esp32:esp32").locator('[data-zarn-role="core-manager-version"]').inputValue(), "3.3.6-cn");
  assert.equal(await entry("rp2040:rp2040").locator('[data-zarn-role="core-manager-version"]').inputValue(), "3.7.2");
  await entry("arduino:avr").locator('[data-zarn-role="core-manager-sources"]', { hasText: "1 version(s)" }).waitFor();
  await checkLanguage(page, "the core manager");
  // A click into any of its fields (the manual ones opened) takes the focus, and what is typed lands there.
  const manualSummary = manager.locator('[data-zarn-role="core-manager-manual"] > summary');
  await manualSummary.click();
  await typeIntoEachField(page, manager, "the core manager");
  await manualSummary.click();
  assert.equal(await entry("arduino:avr").locator('[data-zarn-role="core-manager-version"]').inputValue(), "1.8.7");

  await manager.locator('[data-zarn-role="core-tab-installed"]', { hasText: "(1)" }).waitFor();
  // With no source to read (offline), the installed version is still the choice, and a reinstall of it.
  await entry("arduino:avr").getByLabel("Mirror URL").fill(`${base}/offline/avr.json`);
  await entry("arduino:avr").getByRole("button", { name: "Refresh versions" }).click();
  await entry("arduino:avr").locator('[data-zarn-role="core-manager-sources"]', { hasText: "Fetching failed" }).waitFor();
  assert.equal(await entry("arduino:avr").locator('[data-zarn-role="core-manager-version"]').inputValue(), "1.8.7");
  assert.equal(await entry("arduino:avr").locator('[data-zarn-role="core-manager-install"]').textContent(), "Reinstall");
  // The reinstall of an installed core ends as soon as it starts; what it printed, from its first line
  // on, stays in the terminal below the outcome. Its index could not be refreshed, which a good install
  // notes without marking anything as gone wrong.
  await entry("arduino:avr").locator('[data-zarn-role="core-manager-install"]', { hasText: "Reinstall" }).click();
  await answerCoreQuestion(page);
  await page.locator('[data-zarn-role="board-toast"]', { hasText: "Core 'arduino:avr' installed" }).waitFor({ timeout: 240_000 });
  const installLog = manager.locator('[data-zarn-role="core-install-terminal"][data-zarn-install-running="false"]');
  await installLog.locator("pre div", { hasText: /^DEBUG: Resolved CLI Path: / }).waitFor();
  await installLog.locator("pre div", { hasText: "Platform arduino:avr@1.8.7 already installed" }).waitFor();
  await installLog.locator("pre div.note", { hasText: "WARNING: Index update returned status" }).waitFor();
  // An index that was never downloaded is simply absent: nothing is said about loading it.
  assert.equal(await installLog.locator("pre div", { hasText: "Error loading index" }).count(), 0);
  assert.equal(await installLog.locator("pre div.error").count(), 0);
  assert.match(await manager.locator('[data-zarn-role="core-install-done"]').textContent(), /The package index could not be refreshed/);
  await entry("arduino:avr").getByLabel("Mirror URL").fill(`${base}/avr/package_zarn_avr_index.json`);
  await entry("arduino:avr").getByRole("button", { name: "Refresh versions" }).click();
  await entry("arduino:avr").locator('[data-zarn-role="core-manager-sources"]', { hasText: "1 version(s)" }).waitFor();
  await manager.locator('[data-zarn-role="core-tab-installed"]').click();
  const installedAvr = manager.locator('[data-zarn-role="core-manager-installed-core"][data-zarn-core-id="arduino:avr"]', { hasText: "v1.8.7" });
  await installedAvr.waitFor();
  // Uninstalling asks first, above the manager; declining keeps the core.
  await installedAvr.getByRole("button", { name: "Uninstall" }).click();
  const question = page.locator(".dialog-message", { hasText: "Uninstall core 'arduino:avr' (boards: '" });
  await question.waitFor();
  assert.match(await question.textContent(), /Zarn Uno/);
  await page.locator(".shared-dialog-backdrop").getByRole("button", { name: "Cancel" }).click();
  await question.waitFor({ state: "detached" });
  assert.equal(await installedAvr.getByRole("button", { name: "Uninstall" }).isEnabled(), true);
  await installedAvr.waitFor();
  await manager.getByRole("button", { name: "Close" }).click();
  await card.locator('[data-zarn-role="board-success-history"]', { hasText: "No compile with this Core yet" }).waitFor();
  assert.equal(await page.locator('[data-zarn-role="board-qualify"][data-zarn-board-id="zarn-uno"]').isEnabled(), true);
  const refresh = page.locator('[data-zarn-role="board-passport-refresh"][data-zarn-board-id="zarn-uno"]');
  await refresh.click();
  await page.locator('[data-zarn-role="board-toast"]', { hasText: "Board passport refreshed" }).waitFor();
  await page.locator('[data-zarn-role="board-passport-refresh"][data-zarn-board-id="zarn-uno"]:enabled').waitFor();

  // Qualifying the package compiles its board on this machine; the card then names the verified core.
  await page.locator('[data-zarn-role="board-qualify"][data-zarn-board-id="zarn-uno"]').click();
  await page.locator('[data-zarn-role="board-qualification-progress"] li').first().waitFor();
  const finished = page.locator('[data-zarn-role="board-toast"]', { hasText: /The board profiles (were verified|are usable)/ });
  await finished.waitFor({ timeout: 240_000 });
  assert.equal(await finished.textContent(), "The board profiles were verified");
  assert.equal(await page.locator('[data-zarn-role="board-qualification-progress"] li').getAttribute("data-zarn-qualification-status"), "passed");
  await details.locator('[data-zarn-role="board-passport-fact"]', { hasText: /Cache credential\s*zarn\.lock valid · 1\.8\.7/ }).waitFor();
  assert.equal(await fact("Verified core versions"), "1.8.7");
  assert.ok(!Number.isNaN(Date.parse(await fact("Last verified"))));

  // Deleting the board removes its card and its folders.
  await page.locator('[data-zarn-role="board-delete"][data-zarn-board-id="zarn-uno"]').click();
  await page.getByRole("button", { name: "OK" }).click();
  await card.waitFor({ state: "detached" });
  await page.locator('[data-zarn-role="board-toast"]', { hasText: "zarn-uno" }).or(page.locator('[data-zarn-role="board-toast"]', { hasText: "Zarn Uno" })).first().waitFor();
  assert.ok(!existsSync(join(session.folder, "home", "desktop", "Zarn", "boards", "zarn-uno")));
  assert.ok(!existsSync(join(session.folder, "store", "board-package-libraries", "zarn-uno")));

  // A custom core from the manual section: its board joins the catalogue under its boards file's name.
  await page.locator('[data-zarn-role="core-manager-open"]').click();
  const manual = manager.locator('[data-zarn-role="core-manager-manual"]');
  await manual.locator(":scope > summary").click();
  await manual.getByLabel("Core ID").fill("arduino:samd");
  await manual.getByLabel("Board Manager URL").fill(`${base}/samd/${basename(k_samd_index)}`);
  await manual.getByRole("button", { name: "Install custom Core" }).click();
  await answerCoreQuestion(page);
  await page.locator('[data-zarn-role="board-toast"]', { hasText: "Core 'arduino:samd' installed" }).waitFor({ timeout: 240_000 });
  await manager.locator('[data-zarn-role="core-tab-installed"]', { hasText: "(2)" }).waitFor();
  await manager.getByRole("button", { name: "Close" }).click();
  await page.locator('[data-zarn-role="board-selector"] input[type="search"]').fill("mkrzero");
  const zero = page.locator('[data-zarn-role="board-selector"] [data-zarn-board][data-zarn-board-id="arduino:samd:mkrzero"]');
  await zero.waitFor();
  assert.deepEqual(await shownIds(), ["arduino:samd:mkrzero"]);
  assert.equal(await zero.locator("strong").textContent(), "Arduino MKRZERO");
  // A board of an installed core: a drawn picture, and its core where the catalogue lists no pins.
  await page.waitForFunction((element) => element.complete && element.naturalWidth > 0, await zero.locator('[data-zarn-role="board-picture"]').elementHandle());
  assert.match(await zero.textContent(), /· Core arduino:samd/);
  assert.doesNotMatch(await zero.textContent(), /\b0 pins/);
  await zero.click();
  await page.getByLabel("Project name").fill("Zero");
  await page.getByRole("button", { name: "Create project" }).click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  await page.locator('[data-zarn-role="build-compile-action"]').click();
  await waitForLog(page, /Compiled in [\d.]+ s\.\n/);
  await context.close();
});
