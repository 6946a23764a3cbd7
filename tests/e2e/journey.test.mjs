// A new user's journey at 1280×800 in headless Chromium against `corvane --headless` with empty data
// folders and the virtual Uno as the board. Everything goes through the page as a user meets it: the
// core installed from the board's card before the first project, blocks dragged from the toolbox with
// the mouse, the port named in the port menu, files picked in the page's folder browser. Nothing is written into the page's requests or
// answers and no workspace is loaded through a hook; the page's hooks are only read, to wait for what it
// shows. English walks the whole road; Chinese a shorter one (new project, blocks, compile, upload).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { dragIntoLoop, folderBrowser, installCoreFromCard, launchChromium, pickInFolderBrowser, reconnected, recordConnectionStates, recordNotices, startCorvane, stopCorvane, waitForLog, waitForNotices } from "./corvane.mjs";
import { buildFolderOf, choosePort, VirtualUno, vunoProgram } from "./virtual_uno.mjs";
import { checkLanguage } from "./language_check.mjs";

const corvane = process.env.ZARN_CORVANE;
const build = corvane ? buildFolderOf(corvane) : "";
const missing = [
  ["vuno", existsSync(vunoProgram(build))],
  ["chromium", existsSync(process.env.ZARN_CHROMIUM ?? "/usr/bin/chromium")],
].filter(([, found]) => !found).map(([name]) => name);
const skip = missing.length > 0 && process.env.ZARN_REQUIRE_TOOLS !== "1" ? `missing ${missing.join(", ")}` : false;

const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-journey-"));
const home = join(folder, "home");
const port = join(folder, "uno");
const uart = join(folder, "uart.log");
const uno = new VirtualUno(build, port, uart);
let app;
let url;
let browser;

before(async () => {
  if (skip) return;
  assert.ok(corvane, "ZARN_CORVANE must name the corvane program");
  await uno.start();
  ({ app, url } = await startCorvane(corvane, folder));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await stopCorvane(app);
  await uno.stop();
  rmSync(folder, { recursive: true, force: true });
});

const role = (page, name) => page.locator(`[data-zarn-role="${name}"]`);
const buildLog = (page) => page.evaluate(() => window.__ZARN_BLOCKLY__?.build.log.text ?? "");


async function whenIdle(page) {
  await role(page, "build-cancel-action").waitFor({ state: "detached", timeout: 240_000 });
}

/** Clicks a build action and waits for this run's log to show `outcome`, then for the run to end. */
async function runBuild(page, action, outcome) {
  const before = await buildLog(page);
  await role(page, action).click();
  await page.waitForFunction((before) => (window.__ZARN_BLOCKLY__?.build.log.text ?? "") !== before, before, { timeout: 60_000 });
  await waitForLog(page, outcome);
  await whenIdle(page);
}


/** A new project on the Uno through the dashboard and the board selector, as the page names them. */
async function newProject(page, texts, name, { installCore = false } = {}) {
  await page.goto(url);
  await role(page, "dashboard").waitFor();
  await page.getByRole("button", { name: texts.newProject }).click();
  await page.locator('button.board-card[data-zarn-board-id="arduino:avr:uno"]').click();
  if (installCore) await installCoreFromCard(page, "arduino:avr:uno");
  await page.getByLabel(texts.projectName).fill(name);
  await page.getByRole("button", { name: texts.create }).click();
  await page.locator('[data-zarn-role="block-workspace"] .blocklyToolboxCategory').first().waitFor();
}

/** Waits until the generated code shows `text`. */
async function codeShows(page, text) {
  await page.waitForFunction((text) => document.querySelector('[data-zarn-role="code-preview"]')?.textContent.includes(text), text, { timeout: 30_000 });
}

/** An Arduino library "JourneyLed" zipped in the home. */
function libraryZip() {
  const source = join(folder, "lib", "JourneyLed");
  mkdirSync(join(source, "src"), { recursive: true });
  writeFileSync(join(source, "library.properties"),
    "name=JourneyLed\nversion=1.0.0\nauthor=Zarn\nmaintainer=Zarn\nsentence=Blinks.\nparagraph=Blinks.\ncategory=Other\nurl=https://example.invalid\narchitectures=*\n");
  writeFileSync(join(source, "src", "JourneyLed.h"), "#pragma once\n#define JOURNEY_LED 13\n");
  const zip = join(home, "JourneyLed.zip");
  execFileSync("zip", ["-qr", zip, "JourneyLed"], { cwd: dirname(source) });
  return zip;
}

/** A declarative block package "acme.leds" with one statement block, zipped in the home. */
function blockPackageZip() {
  const root = join(folder, "pkg", "acme-leds");
  const write = (name, value) => {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), typeof value === "string" ? value : JSON.stringify(value));
  };
  const type = "led_on_0";
  write("library.json", { id: "acme.leds", name: "acme.leds", version: "1.0.0", description: "Blocks", author: { name: "Acme" } });
  write("LICENSE", "MIT License\n");
  write("zarn-blocks.json", {
    schema_version: 2, id: "acme.leds", defaultLocale: "en", display_name: "acme.leds", description: "Blocks", keywords: ["pins"],
    license: { spdx_id: "MIT", file: "LICENSE" },
    compatibility: { architectures: ["avr"], boards: ["arduino:avr:*"] },
    dependencies: [{ kind: "header", id: "Arduino", headers: ["Arduino.h"] }],
    entrypoints: { blocks: "blocks/blocks.json", generator: "blocks/zarn-generator.json", toolbox: "toolbox.xml" },
    blocks: [{
      type, display_name: "LED on 0", description: "Turns an LED on", category: "Journey LEDs", kind: "statement",
      semantics: { purpose: "Light an LED", behavior: "Drives the pin high", side_effects: ["pin-write"], concepts: ["gpio"] },
      fields: [{ name: "PIN", kind: "dropdown", description: "The pin", default: "13", options: [{ label: "13", value: "13" }] }],
      inputs: [], output: { connection: "none", types: [] }, dependencies: [],
      hardware: { resources: [{ kind: "gpio", description: "LED pin", access: "write", source: { kind: "field", name: "PIN" } }] },
      generation: { language: "arduino-cpp", shape: "statement", deterministic: true, includes: ["Arduino.h"], emissions: [{ section: "statement", description: "Write the pin" }] },
      constraints: [], examples: [{ id: "use", title: "Use", description: "Uses it", expected_behavior: "It runs" }],
      errors: [{ code: "E_PIN", severity: "error", message: "Bad pin", cause: "No such pin", recovery: "Pick a pin" }],
    }],
  });
  write("blocks/blocks.json", [{ type, message0: "LED %1 on", args0: [{ type: "field_dropdown", name: "PIN", options: [["13", "13"]] }], previousStatement: null, nextStatement: null }]);
  write("blocks/zarn-generator.json", { schema: "zarn-generator", version: 1, rules: [{ type, kind: "statement", template: "digitalWrite({{field:PIN}}, HIGH);", includes: { arduino: "#include <Arduino.h>" }, setup: { pin: "pinMode({{field:PIN}}, OUTPUT);" } }] });
  write("en.json", { locale: "en", blocks: { [type]: { message: "Light LED %1" } } });
  write("zh-CN.json", { locale: "zh-CN", blocks: { [type]: { message: "点亮 LED %1" } } });
  write("toolbox.xml", `<xml><category name="Journey LEDs" colour="#a55"><block type="${type}"></block></category></xml>`);
  const zip = join(home, "acme-leds-1.0.0.zip");
  execFileSync("python3", ["-m", "zipfile", "-c", zip, "acme-leds"], { cwd: dirname(root) });
  return zip;
}

/** A board package "zarn-uno": an Uno of the AVR core, zipped in the home. */
function boardPackageZip() {
  const pkg = join(folder, "boards", "zarn-uno");
  mkdirSync(pkg, { recursive: true });
  writeFileSync(join(pkg, "board.json"), JSON.stringify({
    schema_version: 1, id: "zarn-uno", name: "Zarn Uno", version: "1.0.0", description: "An Uno for the journey",
    vendor: "Zarn LAB", fqbn_base: "arduino:avr:uno", pins: [{ label: "LED", value: "13" }],
    arduino_core: { package: "arduino:avr", recommended_version: "1.8.7" },
  }));
  writeFileSync(join(pkg, "LICENSE"), "MIT\n");
  const zip = join(home, "zarn-uno.zip");
  execFileSync("zip", ["-qr", zip, "zarn-uno"], { cwd: dirname(pkg) });
  return zip;
}

const english = { locale: "en-US", newProject: "New project", projectName: "Project name", create: "Create project", serial: "Serial", loop: "loop", print: "serial print", compiled: /Compiled in [\d.]+ s\.\n/, uploaded: /firmware uploaded in [\d.]+ s\.\n/ };
const chinese = { locale: "zh-CN", newProject: "新建工程", projectName: "工程名称", create: "创建工程", serial: "串口", loop: "loop", print: "串口打印", compiled: /编译成功，用时 [\d.]+ 秒。\n/, uploaded: /上传成功，用时 [\d.]+ 秒。\n/ };

test("the whole journey in English: core, blocks, compile, error and fix, upload, monitor, plotter, save, delete and recreate, imports", { skip, timeout: 900_000 }, async () => {
  const context = await browser.newContext({ locale: english.locale, viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error("page error:", error));
  // Nothing is installed: the board's card in the selector installs the core before the project is made.
  await newProject(page, english, "Journey", { installCore: true });
  await checkLanguage(page, "the new project");
  await page.locator('[data-zarn-role="board-button"] [data-zarn-board-status="ready"]').waitFor();

  // A block dragged from the toolbox into the loop with the mouse.
  await dragIntoLoop(page, english.serial, english.print, english.loop);
  await codeShows(page, "Serial.print");
  await runBuild(page, "build-compile-action", /Compiled in [\d.]+ s\.\n/);

  // An error made in the sketch's source: the key errors name it, and the fix takes its mark away at once.
  await page.getByRole("tab", { name: "Source" }).click();
  const pane = role(page, "sketch-pane");
  await pane.locator(".cm-content").waitFor();
  await pane.locator(".cm-line", { hasText: "Serial.print" }).first().click();
  await page.keyboard.press("End");
  await page.keyboard.press("Backspace");
  await runBuild(page, "build-compile-action", /error:/);
  await role(page, "compile-key-errors").locator("button[data-zarn-sketch-line]").first().waitFor();
  await pane.locator(".cm-lintRange-error").first().waitFor();
  await pane.locator(".cm-line", { hasText: "Serial.print" }).first().click();
  await page.keyboard.press("End");
  await page.keyboard.type(";");
  await pane.locator(".cm-lintRange-error").first().waitFor({ state: "detached" });
  await runBuild(page, "build-compile-action", /Compiled in [\d.]+ s\.\n/);

  // A pseudo-terminal the system does not list: named in the port menu; a wrong path is refused there.
  await role(page, "port-button").click();
  await role(page, "port-path").fill(join(folder, "no-board"));
  await page.locator('[data-zarn-role="port-path-form"] button[type="submit"]').click();
  assert.match(await role(page, "port-path-error").textContent(), /^No serial port at /);
  await page.keyboard.press("Escape");
  await choosePort(page, port);
  await runBuild(page, "build-normal-upload-action", /firmware uploaded in [\d.]+ s\.\n/);

  // The monitor shows what the board prints; the plotter view opens on the same data.
  await role(page, "serial-tab").click();
  await role(page, "serial-toggle").click();
  await page.waitForFunction(() => window.__ZARN_SERIAL__?.terminal().join("\n").includes("Hello World"), null, { timeout: 60_000 });
  await page.locator('[data-zarn-view="plot"]').click();
  await page.locator('[data-zarn-role="serial-console"] canvas').first().waitFor();
  await page.locator('[data-zarn-view="text"]').click();
  await role(page, "serial-toggle").click();

  // The upload is kept as the project's last working version.
  const lastWorking = role(page, "last-working-dialog");
  const openLastWorking = async () => {
    await page.getByRole("button", { name: "File ▾" }).click();
    await role(page, "last-working-button").click();
    await lastWorking.waitFor();
  };
  await openLastWorking();
  await lastWorking.locator('[data-zarn-role="last-working-cards"]').waitFor();
  await page.keyboard.press("Escape");
  await lastWorking.waitFor({ state: "detached" });

  // Saved, then deleted from the home screen and made again under the same name: the new project
  // starts without the old one's last working version.
  await page.keyboard.press("Control+s");
  await page.locator('[data-zarn-role="save-project"] .unsaved-dot').waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Back" }).first().click();
  // The home screen's last project is this one, with what this session's checks found.
  assert.match(await role(page, "last-project-results").textContent(), /^Last checked in this session · \d\d:\d\d$/);
  const card = page.locator('[data-zarn-project="Journey"]');
  await card.getByTitle("Delete").click();
  await role(page, "project-action-dialog").getByRole("button", { name: "Delete" }).click();
  await card.waitFor({ state: "detached" });
  await page.getByRole("button", { name: english.newProject }).click();
  await page.locator('button.board-card[data-zarn-board-id="arduino:avr:uno"]').click();
  await page.getByLabel(english.projectName).fill("Journey");
  await page.getByRole("button", { name: english.create }).click();
  await page.locator(".project-title", { hasText: /^Journey(\.zarn)?$/ }).waitFor({ state: "attached" });
  assert.ok(existsSync(join(home, "projects", "Journey", "Journey.zarn")));
  assert.ok(!existsSync(join(home, "projects", "Journey_1")));
  await openLastWorking();
  await lastWorking.locator('[data-zarn-role="last-working-none"]').getByText("No working version yet").waitFor();
  await page.keyboard.press("Escape");
  await lastWorking.waitFor({ state: "detached" });

  // An Arduino library ZIP and a block package, picked in the page's folder browser.
  const library = libraryZip();
  const blocks = blockPackageZip();
  await role(page, "view-menu-button").click();
  await role(page, "library-manager-button").click();
  const manager = role(page, "library-manager");
  await manager.locator('[data-zarn-role="library-tab-import"]').click();
  await manager.locator('[data-zarn-role="library-import-arduino-zip"]').click();
  // A file of another type, typed into the browser's location, is refused with the picker's types.
  const picker = folderBrowser(page);
  await picker.waitFor();
  writeFileSync(join(home, "notes.txt"), "not a library\n");
  await picker.locator('[data-zarn-role="folder-browser-location"]').fill(join(home, "notes.txt"));
  await picker.locator('[data-zarn-role="folder-browser-location"]').press("Enter");
  assert.match(await picker.locator('[data-zarn-role="folder-browser-error"]').textContent(), /^Choose a file of this type: Arduino library ZIP \(\*\.zip\)$/);
  await recordNotices(page);
  await pickInFolderBrowser(page, [library]);
  await waitForNotices(page, ["Arduino import done: 1 succeeded"], 120_000);
  // The library is one of the installed ones.
  await manager.locator('[data-zarn-role="library-tab-installed"]').click();
  const installed = manager.locator('[data-zarn-role="arduino-library-entry"][data-library-name="JourneyLed"]');
  await installed.waitFor({ timeout: 60_000 });
  assert.match(await installed.textContent(), /^JourneyLed v1\.0\.0/);
  await manager.locator('[data-zarn-role="library-tab-import"]').click();
  await manager.locator('[data-zarn-role="library-import-block-packages"]').click();
  await pickInFolderBrowser(page, [blocks]);
  await waitForNotices(page, ["Arduino import done: 1 succeeded", "Import done: 1 succeeded, 0 skipped"], 120_000);
  await page.keyboard.press("Escape");

  // The block package's category is in the toolbox (among the extensions), and its block generates its code.
  const ledCategory = page.locator(".blocklyToolboxCategory", { hasText: "Journey LEDs" }).first();
  const extensions = page.locator(".blocklyToolboxCategory", { hasText: "Extensions" }).first();
  await ledCategory.or(extensions).first().waitFor({ timeout: 60_000 });
  // Open the extensions as a user would, again when a toolbox drawn anew closed them.
  for (let attempt = 0; attempt < 5 && !(await ledCategory.isVisible()); attempt += 1) {
    await extensions.click();
    await ledCategory.waitFor({ timeout: 3000 }).catch(() => {});
  }
  await ledCategory.waitFor();
  await dragIntoLoop(page, "Journey LEDs", "Light LED", english.loop);
  await codeShows(page, "digitalWrite(13, HIGH);");

  // A sketch that includes the library compiles: the header comes from the installed library.
  await page.getByRole("tab", { name: "Source" }).click();
  await pane.locator(".cm-content").waitFor();
  await pane.locator(".cm-line").first().click();
  await page.keyboard.press("Control+Home");
  await page.keyboard.type("#include <JourneyLed.h>");
  await page.keyboard.press("Enter");
  await page.keyboard.type("const int journey_led = JOURNEY_LED;");
  await page.keyboard.press("Enter");
  await pane.locator(".cm-line", { hasText: "#include <JourneyLed.h>" }).waitFor();
  await runBuild(page, "build-compile-action", /Compiled in [\d.]+ s\.\n/);
  await page.keyboard.press("Control+s");
  await page.locator('[data-zarn-role="save-project"] .unsaved-dot').waitFor({ state: "detached" });

  // A board package ZIP, from the board selector of a new project.
  const boards = boardPackageZip();
  await page.getByRole("button", { name: "Back" }).first().click();
  await page.getByRole("button", { name: english.newProject }).click();
  await role(page, "board-package-import-open").click();
  await role(page, "board-import-local-zip").click();
  await pickInFolderBrowser(page, [boards]);
  await page.locator('[data-zarn-role="board-selector"] [data-zarn-board][data-zarn-board-id="zarn-uno"]').waitFor({ timeout: 120_000 });
  await checkLanguage(page, "the board selector after the imports");
  await context.close();
});

test("a shorter road in Chinese: new project, blocks by mouse, compile, upload to the board named in the menu, then the core restarts under the tab", { skip, timeout: 600_000 }, async () => {
  const context = await browser.newContext({ locale: chinese.locale, viewport: { width: 1280, height: 800 } });
  await context.addInitScript(recordConnectionStates);
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error("page error:", error));
  await newProject(page, chinese, "旅程");
  await checkLanguage(page, "the new project");
  await page.locator('[data-zarn-role="board-button"] [data-zarn-board-status="ready"]').waitFor({ timeout: 120_000 });
  await dragIntoLoop(page, chinese.serial, chinese.print, chinese.loop);
  await codeShows(page, "Serial.print");
  await runBuild(page, "build-compile-action", /编译成功，用时 [\d.]+ 秒。\n/);
  await choosePort(page, port);
  const printed = readFileSync(uart, "utf8").length;
  await runBuild(page, "build-normal-upload-action", /上传成功，用时 [\d.]+ 秒。\n/);
  const deadline = Date.now() + 20_000;
  while (!readFileSync(uart, "utf8").slice(printed).includes("Hello World") && Date.now() < deadline) await new Promise((done) => setTimeout(done, 200));
  assert.match(readFileSync(uart, "utf8").slice(printed), /Hello World/);
  await checkLanguage(page, "the workspace after the upload");

  // The core restarted under the open tab: it serves the tab's port again and hands the tab its new token,
  // so the tab carries on where it was and compiles again, with no new address typed.
  const address = page.url();
  await stopCorvane(app);
  ({ app, url } = await startCorvane(corvane, folder));
  await reconnected(page);
  assert.equal(await role(page, "connection-banner").count(), 0);
  await runBuild(page, "build-compile-action", /编译成功，用时 [\d.]+ 秒。\n/);
  assert.equal(page.url(), address);
  await context.close();
});

/** Whether the focus is on what `selector` matches, or, for a block's type, on that block of the workspace. */
const focusedOn = (page, { selector, block }) =>
  page.evaluate(
    ({ selector, block }) => (block ? window.__ZARN_BLOCKLY__?.Blockly.getFocusManager().getFocusedNode()?.type === block : document.activeElement?.matches(selector) === true),
    { selector, block },
  );

/**
 * Presses `key` (Tab unless told) until the focus is on `where` (a selector, or { block: type }), as a
 * user tabs to a control. A selected block draws its "+" buttons in the next frame: Tab waits for it.
 */
async function tabTo(page, where, key = "Tab") {
  const target = typeof where === "string" ? { selector: where } : where;
  for (let press = 0; press < 300; press += 1) {
    if (await focusedOn(page, target)) return;
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.keyboard.press(key);
  }
  assert.fail(`${key} never reached ${JSON.stringify(where)}, the focus is on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 100))}`);
}

for (const texts of [english, chinese]) {
  test(`the main road by the keyboard alone (${texts.locale}): new project, a block put into the loop at its "+", compile, upload, monitor`, { skip, timeout: 600_000 }, async () => {
    const context = await browser.newContext({ locale: texts.locale, viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    page.on("pageerror", (error) => console.error("page error:", error));
    await page.goto(url);
    await role(page, "dashboard").waitFor();
    await tabTo(page, '[data-zarn-role="dashboard"] header .button.primary');
    await page.keyboard.press("Enter");
    await tabTo(page, 'button.board-card[data-zarn-board-id="arduino:avr:uno"]');
    await page.keyboard.press("Enter");
    await tabTo(page, `input[aria-label="${texts.projectName}"]`);
    await page.keyboard.type(`Keys ${texts.locale}`);
    await page.keyboard.press("Enter");
    await page.locator('[data-zarn-role="block-workspace"] .blocklyToolboxCategory').first().waitFor();
    await page.locator('[data-zarn-role="board-button"] [data-zarn-board-status="ready"]').waitFor({ timeout: 120_000 });

    // Tab walks the stacks and each one's "+": the loop's opens the search for what fits in it.
    await tabTo(page, { block: "controls_loop_custom" });
    await page.keyboard.press("Tab");
    await page.locator('[data-zarn-role="insert-target"]:focus').waitFor();
    await page.keyboard.press("Enter");
    const search = role(page, "quick-insert");
    await search.locator("input:focus").waitFor();
    await page.keyboard.type(texts.print);
    await search.locator('li[data-zarn-block-type="serial_print"][aria-selected="true"]').waitFor();
    await page.keyboard.press("Enter");
    await search.waitFor({ state: "detached" });
    assert.deepEqual(
      await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("serial_print").map((block) => block.getSurroundParent()?.type)),
      ["controls_loop_custom"],
    );
    await codeShows(page, "Serial.print");

    await tabTo(page, '[data-zarn-role="build-compile-action"]', "Shift+Tab");
    const compiled = await buildLog(page);
    await page.keyboard.press("Enter");
    await page.waitForFunction((before) => (window.__ZARN_BLOCKLY__?.build.log.text ?? "") !== before, compiled);
    await waitForLog(page, texts.compiled);
    await whenIdle(page);

    // The port named in the port menu's path field, reached by the menu's arrows.
    await tabTo(page, '[data-zarn-role="port-button"]', "Shift+Tab");
    await page.keyboard.press("Enter");
    await role(page, "port-path").waitFor();
    // Opening rescans the ports: the menu's controls are walked once the scan is done.
    await page.waitForFunction(() => document.querySelector('[role="menu"]') && !document.querySelector('[role="menu"] [role="menuitem"]:disabled'));
    await tabTo(page, '[data-zarn-role="port-path"]', "ArrowDown");
    await page.keyboard.type(port);
    await page.keyboard.press("Enter");
    await page.locator('[data-zarn-role="port-button"]', { hasText: port }).waitFor();

    await tabTo(page, '[data-zarn-role="build-normal-upload-action"]');
    const uploaded = await buildLog(page);
    await page.keyboard.press("Enter");
    await page.waitForFunction((before) => (window.__ZARN_BLOCKLY__?.build.log.text ?? "") !== before, uploaded);
    await waitForLog(page, texts.uploaded);
    await whenIdle(page);

    await tabTo(page, '[data-zarn-role="serial-tab"]');
    await page.keyboard.press("Enter");
    await tabTo(page, '[data-zarn-role="serial-toggle"]');
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__ZARN_SERIAL__?.terminal().join("\n").includes("Hello World"), null, { timeout: 60_000 });
    await page.keyboard.press("Enter");
    await context.close();
  });
}
