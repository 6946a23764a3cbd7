// Block packages in headless Chromium against `corvane --headless` with the packaged AVR core: a package
// ZIP installed over the protocol into the Uno's library scope, then a new Uno project that shows the
// package's blocks in the "Extensions" category, generates its template text, compiles, shows the conflict
// of the package's declared pin claim in the resource preflight, and records the package's id, version
// and content hash when saved.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { answerOpenDialogs, avrPackages, corvaneSession, openNewProject, recordNotices, startCorvane, stopCorvane, waitForLog, waitForNotices } from "./corvane.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(k_repo, "build/bin/corvane")), "..");

// The data root lies outside the home folder, as after a storage move: the page reads the package files there.
const session = corvaneSession("zarn-e2e-block-packages-");
const k_data_root = join(session.folder, "store");
cpSync(avrPackages(k_build), join(k_data_root, "packages"), { recursive: true });

/** The manifest entry of a statement block with every section; `pin` is its pin field. */
function manifestBlock(type, pin) {
  return {
    type, display_name: type, description: "A block", category: "Pins", kind: "statement",
    semantics: { purpose: "Drive a pin", behavior: "Writes the pin", side_effects: ["pin-write"], concepts: ["gpio"] },
    fields: pin ? [{ name: "PIN", kind: "dropdown", description: "The pin", default: "13", options: [{ label: "13", value: "13" }] }] : [],
    inputs: [], output: { connection: "none", types: [] }, dependencies: [],
    hardware: { resources: [] },
    generation: { language: "arduino-cpp", shape: "statement", deterministic: true, includes: ["Arduino.h"], emissions: [{ section: "statement", description: "Write the pin" }] },
    constraints: [], examples: [{ id: "use", title: "Use", description: "Uses it", expected_behavior: "It runs" }],
    errors: [{ code: "E_PIN", severity: "error", message: "Bad pin", cause: "No such pin", recovery: "Pick a pin" }],
  };
}

/**
 * A declarative package `id` of `version` zipped below one top folder: its manifest `blocks`, block
 * definitions, generator rules and `files` (the toolbox, locales, a migration plan) by name.
 */
function zipPackage(id, version, { blocks, definitions, rules, toolbox, files = {} }) {
  const folder = id.replace(".", "-");
  const root = join(session.folder, `package-src-${id}-${version}`, folder);
  const write = (name, value) => {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), typeof value === "string" ? value : JSON.stringify(value));
  };
  write("library.json", { id, name: id, version, description: "Blocks", author: { name: "Acme" } });
  write("LICENSE", "MIT License\n");
  write("zarn-blocks.json", {
    schema_version: 2, id, defaultLocale: "en", display_name: id, description: "Blocks", keywords: ["pins"],
    license: { spdx_id: "MIT", file: "LICENSE" },
    compatibility: { architectures: ["avr"], boards: ["arduino:avr:*"] },
    dependencies: [{ kind: "header", id: "Arduino", headers: ["Arduino.h"] }],
    entrypoints: { blocks: "blocks/blocks.json", generator: "blocks/zarn-generator.json", toolbox },
    blocks,
  });
  write("blocks/blocks.json", definitions);
  write("blocks/zarn-generator.json", { schema: "zarn-generator", version: 1, rules });
  for (const [name, value] of Object.entries(files)) write(name, value);
  // In the home, where the page's folder browser finds it.
  const zip = join(session.folder, "home", `${folder}-${version}.zip`);
  execFileSync("python3", ["-m", "zipfile", "-c", zip, folder], { cwd: dirname(root) });
  return zip;
}

/** "acme.leds" of `version` with one statement block `type`; `plan` is its "zarn-migrations.json". */
function packageZip(version = "1.0.0", type = "led_on_0", plan = null) {
  const block = {
    ...manifestBlock(type, true), display_name: "LED on 0", description: "Turns an LED on", category: "LED",
    semantics: { purpose: "Light an LED", behavior: "Drives the pin high", side_effects: ["pin-write"], concepts: ["gpio"] },
    inputs: [{ name: "MS", kind: "value", description: "Delay", check: "Number" }],
    hardware: {
      resources: [{ kind: "gpio", description: "LED pin", access: "write", source: { kind: "field", name: "PIN" } }],
      claims: { version: 1, coverage: "full", templates: [{ id: "led", role: "digital-output", exclusive: true, resource: { kind: "field", valueType: "id", name: "PIN" } }] },
    },
    constraints: [{ id: "pin-range", severity: "error", description: "The pin exists", message: "Unknown pin", check: { target: "field.PIN", operator: "one-of", value: ["13"] } }],
  };
  return zipPackage("acme.leds", version, {
    blocks: [block],
    definitions: [{
      type, message0: "LED %1 on after %2",
      args0: [{ type: "field_dropdown", name: "PIN", options: [["13", "13"]] }, { type: "input_value", name: "MS" }],
      previousStatement: null, nextStatement: null,
    }],
    rules: [{ type, kind: "statement", template: "digitalWrite({{field:PIN}}, HIGH); delay({{value:MS}});",
      includes: { arduino: "#include <Arduino.h>" }, setup: { pin: "pinMode({{field:PIN}}, OUTPUT);" } }],
    toolbox: "toolbox.xml",
    files: {
      ...(plan ? { "zarn-migrations.json": plan } : {}),
      "en.json": { locale: "en", blocks: { [type]: { message: "Light LED %1 after %2" } } },
      "zh-CN.json": { locale: "zh-CN", blocks: { [type]: { message: "点亮 LED %1 延时 %2" } } },
      "toolbox.xml": `<xml><category name="LED" colour="#a55"><block type="${type}"></block></category></xml>`,
    },
  });
}

/**
 * "acme.pins": a block on the board's PWM pins and one whose definition cannot build, in a JSON
 * toolbox whose category has a hue number.
 */
function pinsZip() {
  return zipPackage("acme.pins", "1.0.0", {
    blocks: [
      { ...manifestBlock("pins_pwm_0", true), fields: [...manifestBlock("pins_pwm_0", true).fields, { name: "DUTY", kind: "number", description: "Duty", default: 64 }] },
      manifestBlock("pins_broken_0", false),
    ],
    definitions: [
      { type: "pins_pwm_0", message0: "PWM %1 duty %2", args0: [{ type: "field_dropdown", name: "PIN", options: "${board.pwmPins}" }, { type: "field_number", name: "DUTY", value: 64 }], previousStatement: null, nextStatement: null },
      { type: "pins_broken_0", message0: "broken %1 %2", args0: [{ type: "input_dummy" }], previousStatement: null, nextStatement: null },
    ],
    rules: [
      { type: "pins_pwm_0", kind: "statement", template: "analogWrite({{field:PIN}}, {{field:DUTY}});" },
      { type: "pins_broken_0", kind: "statement", template: "broken();" },
    ],
    toolbox: "toolbox.json",
    files: {
      "toolbox.json": { kind: "categoryToolbox", contents: [{ kind: "category", name: "Acme pins", colour: 210, contents: [{ kind: "block", type: "pins_pwm_0", fields: { PIN: "5" } }, { kind: "block", type: "pins_broken_0" }] }] },
    },
  });
}

const k_migrations = join(session.folder, "home", "desktop", "block-package-migrations-v1");
const transactions = () => (existsSync(k_migrations) ? readdirSync(k_migrations) : []);

const invoke = (page, command, args) =>
  page.evaluate(({ command, args }) => window.__ZARN_BRIDGE__.invoke(command, args).then((result) => ({ result }), (error) => ({ error: String(error) })), { command, args });

test("an installed package's blocks load into a new Uno project, generate, compile and are recorded on save", { timeout: 300_000 }, async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await openNewProject(context, session.url, "Leds");
  const projects = await invoke(page, "list_projects", {});
  const projectPath = projects.result.find((project) => project.name === "Leds").path;

  // Installed over the protocol: a "new-install" preview, committed into the Uno's scope. The page names
  // only files of its scope: the packages lie in the project's folder.
  const inProject = (zip) => {
    const placed = join(dirname(projectPath), basename(zip));
    cpSync(zip, placed);
    return placed;
  };
  const input = { path: inProject(packageZip()), board: "arduino:avr:uno", boardPackageId: null, projectPath };
  const preview = await invoke(page, "prepare_block_library_migration", { input });
  assert.equal(preview.result?.operation, "new-install", preview.error);
  const committed = await invoke(page, "commit_prepared_block_library_migration", { input: { token: preview.result.token } });
  assert.equal(committed.result?.status, "committed", committed.error);
  const installed = join(k_data_root, "libraries", "arduino_avr_uno", "acme.leds");
  assert.match(readFileSync(join(installed, ".zarn-user-installed.json"), "utf8"), /"local-migration-transaction"/);
  const libraries = await invoke(page, "get_all_libraries", { board: "arduino:avr:uno", boardPackageId: null });
  assert.equal(libraries.result.find((library) => library.id === "acme.leds")?.runtime_activation.state, "declarative-safe");
  const pins = await invoke(page, "prepare_block_library_migration", { input: { ...input, path: inProject(pinsZip()) } });
  assert.ok(pins.result, pins.error);
  assert.equal((await invoke(page, "commit_prepared_block_library_migration", { input: { token: pins.result.token } })).result?.status, "committed");
  // A second transaction of the same package, declined: nothing of it stays.
  const again = await invoke(page, "prepare_block_library_migration", { input });
  assert.equal(again.result?.operation, "identical", again.error);
  assert.deepEqual(await invoke(page, "cancel_prepared_block_library_migration", { token: again.result.token }), { result: null });
  assert.deepEqual(transactions(), []);

  // A new project of the board loads the package: its type, its category, its generator. The first page
  // goes first: two pages of the app would take the main window's connection from each other.
  await page.close();
  const fresh = await openNewProject(context, session.url, "LedLoop");
  await fresh.waitForFunction(() => window.__ZARN_BLOCKLY__?.Blockly.Blocks.led_on_0 !== undefined);
  await fresh.locator(".blocklyToolboxCategory", { hasText: "Extensions" }).waitFor();
  // The project's load, and a new editor for a language resolved late, replace the workspace's blocks:
  // the test's blocks are added again, from the toolbox, until the code shows them.
  const generates = (pattern, blocks) =>
    fresh.waitForFunction(
      ({ pattern, blocks }) => {
        const { Blockly, workspace, editor } = window.__ZARN_BLOCKLY__ ?? {};
        const loop = workspace?.getBlocksByType("controls_loop_custom")[0];
        const toolbox = workspace?.getToolbox()?.getToolboxItems();
        if (!loop || !toolbox) return false;
        const xml = (item) => (typeof item.blockxml === "string" ? item.blockxml : Blockly.Xml.domToText(item.blockxml));
        for (const [type, category] of blocks) {
          if (workspace.getBlocksByType(type).length > 0) continue;
          const items = toolbox.find((item) => item.getName?.() === category)?.getContents() ?? [];
          const entry = items.find((item) => item.kind.toLowerCase() === "block" && xml(item).includes(`"${type}"`));
          if (!entry) return false;
          const block = Blockly.Xml.domToBlock(Blockly.utils.xml.textToDom(xml(entry)), workspace);
          if (block.getInput("MS")) block.getInput("MS").connection.connect(Blockly.serialization.blocks.append({ type: "math_number", fields: { NUM: 250 } }, workspace).outputConnection);
          loop.getInput("DO").connection.connect(block.previousConnection);
        }
        editor.flush();
        return new RegExp(pattern).test(editor.code());
      },
      { pattern, blocks },
      { timeout: 60_000, polling: 250 },
    );
  // As the toolbox gives it: the pin dropdown became a value input holding a shadow with the pin.
  await generates("digitalWrite\\(13, HIGH\\); delay\\(250\\);", [["led_on_0", "LED"]]);
  assert.match(await fresh.evaluate(() => window.__ZARN_BLOCKLY__.editor.code()), /pinMode\(13, OUTPUT\);/);

  // A JSON toolbox: its block comes with the shadows of its pin dropdown (the board's PWM pins, the value
  // the toolbox gives) and its number field; the block that cannot build shows its fallback.
  const pinsState = await fresh.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const category = workspace.getToolbox().getToolboxItems().find((item) => item.getName?.() === "Acme pins");
    const make = (type) => {
      const xml = (item) => (typeof item.blockxml === "string" ? item.blockxml : Blockly.Xml.domToText(item.blockxml));
      const entry = category.getContents().find((item) => item.kind.toLowerCase() === "block" && xml(item).includes(`"${type}"`));
      return Blockly.Xml.domToBlock(Blockly.utils.xml.textToDom(xml(entry)), workspace);
    };
    const [pwm, broken] = [make("pins_pwm_0"), make("pins_broken_0")];
    const shown = { broken: broken.toString(), options: pwm.getInputTargetBlock("PIN").getField("VALUE").getOptions(false).map(([, value]) => value) };
    broken.dispose();
    pwm.dispose();
    return shown;
  });
  assert.equal(pinsState.broken, "[pins_broken_0]");
  assert.ok(pinsState.options.includes("5") && pinsState.options.includes("13"), pinsState.options.join());
  await generates("analogWrite\\(5, 64\\);[\\s\\S]*digitalWrite\\(13, HIGH\\)", [["led_on_0", "LED"], ["pins_pwm_0", "Acme pins"]]);
  // The package's own texts in the block language, and again after it changes.
  const message = () => fresh.evaluate(() => new window.__ZARN_BLOCKLY__.Blockly.Workspace().newBlock("led_on_0").toString());
  assert.match(await message(), /^Light LED/);
  await fresh.locator('[data-zarn-role="settings-button"]').first().click();
  await fresh.locator('[data-zarn-role="block-language"]').selectOption("zh-CN");
  await fresh.keyboard.press("Escape");
  await fresh.waitForFunction(() => new window.__ZARN_BLOCKLY__.Blockly.Workspace().newBlock("led_on_0").toString().startsWith("点亮"));

  await fresh.locator('[data-zarn-role="build-compile-action"]').click();
  await waitForLog(fresh, /Compiled in [\d.]+ s\.\n/);

  // The package's claim on its pin meets an input mode of that pin in the health view's resource preflight.
  await fresh.evaluate(() => {
    const { Blockly, workspace, editor } = window.__ZARN_BLOCKLY__;
    const mode = Blockly.serialization.blocks.append(
      { type: "set_pin_mode", fields: { MODE: "INPUT" }, inputs: { PIN: { shadow: { type: "board_pin_selector", fields: { PIN: "13" } } } } },
      workspace,
    );
    workspace.getBlocksByType("controls_setup_custom")[0].getInput("DO").connection.connect(mode.previousConnection);
    editor.flush();
  });
  await fresh.locator('button[title="Engineering health"]').click();
  await fresh.locator('[data-zarn-role="resource-preflight"] [data-zarn-code="exclusive-conflict"]').waitFor({ timeout: 240_000 });

  await fresh.keyboard.press("Control+s");
  await fresh.locator('[data-zarn-role="save-project"] .unsaved-dot').waitFor({ state: "detached" });
  const saved = (await invoke(fresh, "list_projects", {})).result.find((project) => project.name === "LedLoop").path;
  const record = JSON.parse(readFileSync(saved, "utf8")).zarn_block_packages.packages["acme.leds"];
  assert.equal(record.version, "1.0.0");
  assert.equal(record.content_sha256, committed.result.packageContentSha256);
  await context.close();
});

/**
 * Drags the block `type` from the toolbox category `category` (below "Extensions") with the mouse into the
 * setup of the page's workspace; resolves once the block sits there.
 */
async function dragIntoSetup(page, category, type) {
  await page.locator(".blocklyToolboxCategory", { hasText: "Extensions" }).first().click();
  await page.locator(".blocklyToolboxCategory", { hasText: category }).first().click();
  await page.waitForFunction((type) => window.__ZARN_BLOCKLY__.workspace.getFlyout()?.getWorkspace().getBlocksByType(type).length > 0, type);
  const { from, to } = await page.evaluate((type) => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const shown = workspace.getFlyout().getWorkspace().getBlocksByType(type)[0].getSvgRoot().getBoundingClientRect();
    const input = workspace.getBlocksByType("controls_setup_custom")[0].getInput("DO").connection;
    const target = Blockly.utils.svgMath.wsToScreenCoordinates(workspace, new Blockly.utils.Coordinate(input.x, input.y));
    return { from: { x: shown.left + 6, y: shown.top + 6 }, to: { x: target.x + 6, y: target.y + 6 } };
  }, type);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let step = 1; step <= 10; step += 1) {
    await page.mouse.move(from.x + ((to.x - from.x) * step) / 10, from.y + ((to.y - from.y) * step) / 10);
  }
  await page.mouse.up();
  await page.waitForFunction(
    (type) => window.__ZARN_BLOCKLY__.workspace.getBlocksByType(type).some((block) => block.getSurroundParent()?.type === "controls_setup_custom"),
    type,
  );
}

test("a package block dragged from its category compiles, and the category is back after a restart", { timeout: 300_000 }, async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await openNewProject(context, session.url, "Dragged");
  await page.locator(".blocklyToolboxCategory", { hasText: "Extensions" }).waitFor();
  // The project's load settles before the drag: its workspace would replace the dragged block.
  await page.locator('[data-zarn-role="save-project"]').waitFor();
  await dragIntoSetup(page, "Acme pins", "pins_pwm_0");
  await page.waitForFunction(() => /analogWrite\(5, 64\);/.test(window.__ZARN_BLOCKLY__.editor.code()));
  await page.locator('[data-zarn-role="build-compile-action"]').click();
  await waitForLog(page, /Compiled in [\d.]+ s\.\n/);
  await page.keyboard.press("Control+s");
  await page.locator('[data-zarn-role="save-project"] .unsaved-dot').waitFor({ state: "detached" });
  await context.close();

  // A new process serves the same roots: the saved project opens with the package's block and category.
  await stopCorvane(session.app);
  ({ app: session.app, url: session.url } = await startCorvane(process.env.ZARN_CORVANE, session.folder));
  const reopened = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const again = await reopened.newPage();
  again.on("console", (message) => message.type() === "error" && process.stderr.write(`[page] ${message.text()}\n`));
  await again.goto(session.url);
  await again.locator('[data-zarn-project="Dragged"] .project-open').click();
  await again.waitForFunction(() => window.__ZARN_BLOCKLY__?.workspace.getBlocksByType("pins_pwm_0").length === 1, null, { timeout: 60_000 });
  await again.locator(".blocklyToolboxCategory", { hasText: "Extensions" }).waitFor();
  await again.waitForFunction(() => /analogWrite\(5, 64\);/.test(window.__ZARN_BLOCKLY__.editor.code()));
  // The block search finds the package's block too.
  await again.locator('[data-zarn-role="block-workspace"]').click({ position: { x: 600, y: 500 } });
  await again.keyboard.press("Control+k");
  const search = again.locator('[data-zarn-role="quick-insert"]');
  await search.locator("input").fill("PWM");
  await search.locator('li[data-zarn-block-type="pins_pwm_0"]').waitFor();
  await reopened.close();
});

test("an upgrade imported in the library manager previews the migration, and only its confirmation rewrites the project", { timeout: 300_000 }, async () => {
  const plan = {
    schema_version: 1,
    package_id: "acme.leds",
    migrations: [{ id: "rename-led", from: "1.0.0", to: "1.1.0", operations: [{ op: "renameBlockType", from: "led_on_0", to: "led_set_0" }] }],
  };
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  answerOpenDialogs(context, [packageZip("1.1.0", "led_set_0", plan)]);
  const page = await context.newPage();
  await page.goto(session.url);
  await page.locator('[data-zarn-project="LedLoop"] .project-open').click();
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.workspace.getBlocksByType("led_on_0").length === 1);
  const projectPath = (await invoke(page, "list_projects", {})).result.find((project) => project.name === "LedLoop").path;
  const before = readFileSync(projectPath, "utf8");
  const installed = join(k_data_root, "libraries", "arduino_avr_uno", "acme.leds", "library.json");

  await page.locator('[data-zarn-role="workspace"] header [data-zarn-role="library-manager-button"]').click();
  const manager = page.locator('[data-zarn-role="library-manager"]');
  // The installed package carries its passport: structure, semantics and runtime passed, no declared tests.
  const entry = manager.locator('[data-zarn-role="library-entry"][data-library-id="acme.leds"]');
  assert.equal(await entry.locator("[data-zarn-block-passport-summary]").first().getAttribute("data-zarn-block-passport-summary"), "attention");
  await entry.locator('[data-zarn-runtime-state="declarative-safe"]').waitFor();
  await entry.getByRole("button", { name: "Quality and evidence" }).click();
  const passport = entry.locator('[data-zarn-role="block-package-passport"]');
  assert.deepEqual(
    await passport.locator("[data-zarn-passport-stage]").evaluateAll((stages) => stages.map((stage) => `${stage.dataset.zarnPassportStage}:${stage.dataset.zarnPassportStatus}`)),
    ["structure:passed", "semantics:passed", "runtime:passed", "compile:pending", "device:pending"],
  );
  await manager.locator('[data-zarn-role="library-tab-import"]').click();
  const preview = page.getByRole("dialog", { name: "Preview the block package upgrade migration" });

  // Declined: package, project and transactions as before.
  await recordNotices(page);
  await manager.locator('[data-zarn-role="library-import-block-packages"]').click();
  await preview.getByText("Migration steps: rename-led").waitFor();
  await preview.getByRole("button", { name: "Cancel and keep the package and the project" }).click();
  await waitForNotices(page, ["Import done: 0 succeeded, 1 skipped"]);
  assert.equal(await manager.locator('[data-zarn-role="library-import-item"]').getAttribute("data-zarn-status"), "skipped");
  await manager.locator('[data-zarn-role="library-import-block-packages"]:enabled').waitFor();
  assert.equal(readFileSync(projectPath, "utf8"), before);
  assert.match(readFileSync(installed, "utf8"), /"1\.0\.0"/);
  assert.deepEqual(transactions(), []);

  // Confirmed: a checkpoint of the workspace before, then package and project together.
  await manager.locator('[data-zarn-role="library-import-block-packages"]').click();
  await preview.getByRole("button", { name: "Save a checkpoint and upgrade to 1.1.0" }).click();
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.workspace.getBlocksByType("led_set_0").length === 1, null, { timeout: 60_000 });
  const migrated = JSON.parse(readFileSync(projectPath, "utf8"));
  assert.match(migrated.xml, /"led_set_0"/);
  // The shadow of its pin dropdown went along: no trace of the old type is left to block the project.
  assert.doesNotMatch(migrated.xml, /led_on_0/);
  assert.match(migrated.xml, /"zarn_shadow_dropdown_led_set_0_PIN"/);
  const libraries = await invoke(page, "get_all_libraries", { board: "arduino:avr:uno", boardPackageId: null });
  const record = migrated.zarn_block_packages.packages["acme.leds"];
  assert.equal(record.version, "1.1.0");
  assert.equal(record.content_sha256, libraries.result.find((library) => library.id === "acme.leds").runtime_activation.contentSha256);
  const [checkpoint] = (await invoke(page, "list_project_checkpoints", { projectPath })).result;
  assert.equal(checkpoint.reason, "before_package_migration");
  assert.deepEqual(transactions(), []);
  await context.close();
});

test("an image field of a package block picks an image, sizes it and copies its size into the block", { timeout: 300_000 }, async () => {
  // A 3 by 2 PNG in the home folder, where the page may read files.
  const png = join(session.folder, "home", "logo.png");
  execFileSync("python3", ["-c", `
import struct, zlib, sys
raw = b"".join(b"\\x00" + b"\\xff\\x00\\x00" * 3 for _ in range(2))
chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
open(sys.argv[1], "wb").write(b"\\x89PNG\\r\\n\\x1a\\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
`, png]);
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  answerOpenDialogs(context, [png]);
  const page = await openNewProject(context, session.url, "Images");
  // The field type comes with the editor.
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.Blockly.registry.hasItem("field", "field_image_preview"));
  await page.locator(".blocklyToolboxCategory", { hasText: "Extensions" }).waitFor();
  // The project's load, a new editor or a toolbox update can replace the block or close its panel: each
  // step first brings back what it needs. The panel follows its field, so its buttons get events.
  const panel = page.locator('[data-zarn-role="image-preview-panel"]');
  const opened = async () => {
    await page.waitForFunction(() => {
      const { Blockly, workspace } = window.__ZARN_BLOCKLY__ ?? {};
      if (!workspace) return false;
      if (!Blockly.Blocks.e2e_image) {
        Blockly.common.defineBlocksWithJsonArray([{ type: "e2e_image", message0: "%1 %2", args0: [{ type: "field_image_preview", name: "IMG" }, { type: "field_number", name: "WIDTH", value: 0 }] }]);
      }
      let block = workspace.getBlocksByType("e2e_image")[0];
      if (!block) {
        block = workspace.newBlock("e2e_image");
        block.initSvg();
        block.render();
      }
      if (!document.querySelector('[data-zarn-role="image-preview-panel"]')) block.getField("IMG").showEditor();
      return true;
    });
    return panel;
  };
  const image = () => page.evaluate(() => JSON.parse(window.__ZARN_BLOCKLY__.workspace.getBlocksByType("e2e_image")[0].getFieldValue("IMG") || "null"));
  // The panel speaks the page's language.
  assert.doesNotMatch(await (await opened()).innerText(), /\p{Script=Han}/u);
  await (await opened()).getByRole("button", { name: "Open" }).dispatchEvent("click");
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.workspace.getBlocksByType("e2e_image")[0]?.getFieldValue("WIDTH") === 3);
  const state = await image();
  assert.deepEqual([state.fileName, state.width, state.height, state.screenWidth], ["logo.png", 3, 2, 320]);
  await (await opened()).locator("canvas").waitFor();
  const x = (await opened()).locator('[data-zarn-image-state="x"]');
  await x.evaluate((input) => {
    input.value = "5000";
    input.dispatchEvent(new Event("change"));
  });
  assert.equal((await image()).x, 4096);
  await (await opened()).locator('[data-zarn-role="image-preview-clear"]').dispatchEvent("click");
  assert.equal(await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("e2e_image")[0].getField("IMG").getText()), "Click to choose an image file");
  await context.close();
});
