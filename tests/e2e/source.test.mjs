// Headless Chromium against `corvane --headless`: source mode with the merge of block changes into
// handwritten code, and the project's additional source files with their revision checks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { corvaneSession, folderBrowser, logText, openNewProject, pickInFolderBrowser, recordNotices, waitForNotices } from "./corvane.mjs";
import { buildFolderOf, installAvrPlatform } from "./virtual_uno.mjs";

// The packaged AVR platform goes into the data root before corvane starts, so imported sketches compile.
const session = corvaneSession("zarn-e2e-source-", (folder) => {
  installAvrPlatform(buildFolderOf(process.env.ZARN_CORVANE), join(folder, "store"));
  return {};
});

async function newProject(name) {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  return openNewProject(context, session.url, name);
}

/** The folder the core created the project in. */
function projectFolder(name) {
  const root = join(session.folder, "home", "projects");
  const folder = readdirSync(root).find((entry) => entry.startsWith(name));
  return join(root, folder);
}

// Sets the delay of the loop's first block, adding a delay block when there is none.
function setLoopDelay(page, ms) {
  return page.evaluate((ms) => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    let block = workspace.getBlocksByType("delay_ms")[0];
    if (!block) {
      const loop = workspace.getBlocksByType("controls_loop_custom")[0];
      block = Blockly.serialization.blocks.append({ type: "delay_ms", fields: { MS: ms } }, workspace);
      loop.getInput("DO").connection.connect(block.previousConnection);
    } else {
      block.setFieldValue(ms, "MS");
    }
    window.__ZARN_BLOCKLY__.editor.flush();
  }, ms);
}

const record = (page) => page.evaluate(() => window.__ZARN_BLOCKLY__.editor.save().zarnSource ?? null);
const editorText = (page, role = "sketch-pane") =>
  page.evaluate((role) => [...document.querySelectorAll(`[data-zarn-role="${role}"] .cm-line`)].map((line) => line.textContent).join("\n"), role);

test("source mode keeps handwritten code through block changes, conflicts and a save", async () => {
  const page = await newProject("Handmade");
  await setLoopDelay(page, 100);
  await page.getByRole("tab", { name: "Source" }).click();
  const pane = page.locator('[data-zarn-role="sketch-pane"]');
  await pane.locator(".cm-content").waitFor();
  assert.equal(await page.locator('[data-zarn-role="code-dock"]').count(), 0);
  await page.locator('[data-zarn-role="source-status"]').getByText("Synced with blocks").waitFor();

  // A handwritten line at the top, then a block change further down: both survive.
  await pane.locator(".cm-line").first().click();
  await page.keyboard.press("Control+Home");
  await page.keyboard.type("// handwritten\n");
  await page.locator('[data-zarn-role="source-status"]').getByText("Synced · Custom edits").waitFor();
  await setLoopDelay(page, 250);
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.editor.save().zarnSource?.code.includes("delay(250)"));
  let saved = await record(page);
  assert.match(saved.code, /^\/\/ handwritten\n/);
  assert.equal(saved.pendingGenerated, undefined);

  // The same delay changed by hand and by blocks: the user chooses, here the blocks' version.
  await pane.locator(".cm-line", { hasText: "delay(250)" }).click();
  await page.keyboard.press("End");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.type("0");
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.editor.save().zarnSource.code.includes("delay(2500)"));
  await setLoopDelay(page, 999);
  await pane.getByRole("button", { name: "Sync Conflicts 1" }).click();
  const review = page.getByRole("dialog", { name: "Resolve Sync Conflicts" });
  await review.getByText("Around line").waitFor();
  await review.getByText("0 / 1 resolved").waitFor();
  await review.getByLabel("Use generated blocks").check();
  await review.getByRole("button", { name: "Apply Merge" }).click();
  await page.waitForFunction(() => !window.__ZARN_BLOCKLY__.editor.save().zarnSource.pendingGenerated);
  saved = await record(page);
  assert.ok(saved.code.includes("delay(999)") && saved.code.startsWith("// handwritten\n"), saved.code);

  // Ctrl+S in the editor saves the project with the handwritten sketch and its record.
  await pane.locator(".cm-content").click();
  await page.keyboard.press("Control+s");
  await page.waitForFunction(() => !document.querySelector('[data-zarn-role="save-project"] .unsaved-dot'));
  const folder = projectFolder("Handmade");
  const stored = readdirSync(folder).map((name) => readFileSync(join(folder, name), "utf8")).join("\n");
  assert.ok(stored.includes("zarnSource") && stored.includes("// handwritten"), "the saved project keeps the source");

  // Back to blocks and to source again: the handwritten code is still there.
  await page.getByRole("tab", { name: "Blocks" }).click();
  await pane.waitFor({ state: "detached" });
  await page.getByRole("tab", { name: "Source" }).click();
  assert.match(await editorText(page), /^\/\/ handwritten/);

  // A saved record of an unknown version stops the load with its own message.
  await recordNotices(page);
  await page.evaluate(() => window.__ZARN_BLOCKLY__.open(JSON.stringify({ zarnSource: { version: 2, mode: "source", code: "", generatedBase: "" } })));
  await waitForNotices(page, ["The source editing data in the project is invalid or of an unsupported version; loading stopped to protect the original file."]);
  // One main window at a time: a page left open would contend with the next test's.
  await page.context().close();
});

test("the workbench creates, saves, renames and deletes source files and refuses stale or bad edits", async () => {
  const page = await newProject("Motors");
  const folder = projectFolder("Motors");
  await page.locator('[data-zarn-role="source-workbench-rail"]').click();
  const bench = page.locator('[data-zarn-role="source-workbench"]');
  await bench.getByText("No additional source files").waitFor();

  await bench.getByTitle("New Source File").click();
  const dialog = page.locator('[data-zarn-role="source-file-dialog"]');
  await dialog.getByLabel("Relative path in project").fill(" src/Motor.cpp ");
  await dialog.getByRole("button", { name: "Create File" }).click();
  const fileEditor = page.locator('[data-zarn-role="source-file-editor"]');
  await fileEditor.locator(".cm-content").click();
  await page.keyboard.type("int speed = 1;");
  await fileEditor.getByRole("button", { name: "Save current file" }).click();
  // The button is disabled while the write runs too: the tab's unsaved dot goes only once it is done.
  await fileEditor.locator(".unsaved-dot").waitFor({ state: "detached" });
  assert.equal(readFileSync(join(folder, "src", "Motor.cpp"), "utf8"), "int speed = 1;");

  // Changed on disk behind the editor: the save is refused and the typed text stays.
  writeFileSync(join(folder, "src", "Motor.cpp"), "int speed = 7;");
  await fileEditor.locator(".cm-content").click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(" // tuned");
  await page.keyboard.press("Control+s");
  await fileEditor.getByText("文件已被外部修改，请重新打开核对").waitFor();
  assert.equal(await editorText(page, "source-file-editor"), "int speed = 1; // tuned");
  assert.equal(readFileSync(join(folder, "src", "Motor.cpp"), "utf8"), "int speed = 7;");
  // The project is not saved while the file is unsaved.
  await bench.getByText("Project Files").click();
  await recordNotices(page);
  await page.keyboard.press("Control+s");
  await waitForNotices(page, ["Additional source files have unsaved changes; resolve them in the file editor first"]);
  await page.getByRole("button", { name: "File ▾" }).click();
  await page.getByRole("menuitem", { name: "Save as…" }).click();
  await waitForNotices(page, ["Additional source files have unsaved changes; resolve them in the file editor first", "Additional source files have unsaved changes; cannot Save As"]);

  // Renaming an unsaved file is refused; discarding it closes the tab.
  await bench.getByTitle("File actions").click();
  await bench.getByRole("menuitem", { name: "Rename or move" }).click();
  await fileEditor.getByText("File has unsaved changes. Save it before performing this action.").waitFor();
  await fileEditor.getByTitle("Close file editor").click();
  await dialog.getByText('Discard changes and close "src/Motor.cpp"?').waitFor();
  await dialog.getByRole("button", { name: "Discard" }).click();
  await fileEditor.waitFor({ state: "detached" });

  // A name the core refuses keeps the dialog open with its error; a good one moves the file.
  await bench.getByTitle("File actions").click();
  await bench.getByRole("menuitem", { name: "Rename or move" }).click();
  await dialog.getByLabel("Relative path in project").fill("../outside.cpp");
  await dialog.getByRole("button", { name: "OK" }).click();
  await dialog.locator(".notice.error").waitFor();
  await dialog.getByLabel("Relative path in project").fill("src/drive/Motor.cpp");
  await dialog.getByRole("button", { name: "OK" }).click();
  await dialog.waitFor({ state: "detached" });
  await bench.locator('[data-source-file="src/drive/Motor.cpp"]').waitFor();
  assert.equal(readFileSync(join(folder, "src", "drive", "Motor.cpp"), "utf8"), "int speed = 7;");

  await bench.getByTitle("File actions").click();
  await bench.getByRole("menuitem", { name: "Delete file" }).click();
  await dialog.getByText('Delete "src/drive/Motor.cpp" from disk?').waitFor();
  await dialog.getByRole("button", { name: "Delete" }).click();
  await bench.getByText("No additional source files").waitFor();
  await page.context().close();
});

test("the code preview shows the sketch without its block markers, and comes back with the blocks after source mode", async () => {
  const page = await newProject("Preview");
  await setLoopDelay(page, 120);
  const preview = page.locator('[data-zarn-role="code-preview"]');
  await page.waitForFunction(() => document.querySelector('[data-zarn-role="code-preview"]')?.textContent.includes("delay(120);"));
  // The code of record carries the markers; what the reader sees does not.
  assert.match(await page.evaluate(() => window.__ZARN_BLOCKLY__.editor.generate()), /@zarn/);
  assert.doesNotMatch(await preview.textContent(), /@zarn/);
  assert.doesNotMatch(await page.locator('[data-zarn-role="code-dock"] .cm-content').innerText(), /@zarn/);

  await page.getByRole("tab", { name: "Source" }).click();
  await page.locator('[data-zarn-role="sketch-pane"] .cm-content').waitFor();
  assert.equal(await page.locator('[data-zarn-role="code-dock"]').count(), 0);
  await page.getByRole("tab", { name: "Blocks" }).click();
  await page.locator('[data-zarn-role="code-dock"]').waitFor();
  assert.match(await preview.textContent(), /delay\(120\);/);

  // A dock the user closed stays closed after the round trip.
  await page.getByRole("button", { name: "Close code preview" }).click();
  await page.getByRole("tab", { name: "Source" }).click();
  await page.getByRole("tab", { name: "Blocks" }).click();
  await page.locator('[data-zarn-role="sketch-pane"]').waitFor({ state: "detached" });
  assert.equal(await page.locator('[data-zarn-role="code-dock"]').count(), 0);
  await page.context().close();
});

// A library ZIP with two example sketches as libraries ship them: one with CRLF line ends and UTF-8
// comments, one with several functions in plain ASCII.
const k_examples = {
  "Weather/examples/Report/Report.ino":
    "// Reports the temperature — 温度 in °C\r\nconst int k_sensor = A0;\r\n\r\nvoid setup() {\r\n  Serial.begin(9600);\r\n}\r\n\r\nvoid loop() {\r\n  Serial.println(analogRead(k_sensor) * 0.48828125);\r\n  delay(1000);\r\n}\r\n",
  "Weather/examples/Blinker/Blinker.ino":
    "const int k_led = 13;\n\nvoid on() { digitalWrite(k_led, HIGH); }\n\nvoid off() { digitalWrite(k_led, LOW); }\n\nint pause_for(int step) {\n  return 100 * (step % 5 + 1);\n}\n\nvoid setup() {\n  pinMode(k_led, OUTPUT);\n}\n\nvoid loop() {\n  static int step = 0;\n  on();\n  delay(pause_for(step++));\n  off();\n  delay(pause_for(step));\n}\n",
  "Weather/library.properties": "name=Weather\nversion=1.0.0\nauthor=Zarn tests\nsentence=Example sketches.\n",
};

function unpackedExamples() {
  const folder = join(session.folder, "home", "Downloads");
  mkdirSync(folder, { recursive: true });
  const zip = join(folder, "Weather.zip");
  const packed = spawnSync("python3", ["-c", `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    for name, text in json.loads(sys.argv[2]).items():
        archive.writestr(name, text.encode("utf-8"))
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[3])
`, zip, JSON.stringify(k_examples), folder], { stdio: "inherit" });
  assert.equal(packed.status, 0, "the example ZIP could not be made and unpacked");
  return folder;
}

const forgetNotices = (page) => page.evaluate(() => void (window.__zarnNoticesSeen.length = 0));

async function importIno(page, path) {
  await page.getByRole("button", { name: "Source Actions ▾" }).click();
  await page.getByRole("menuitem", { name: "Import .ino" }).click();
  await pickInFolderBrowser(page, path);
}

test("Import .ino puts real example sketches in the editor and they compile; bad files change nothing", { timeout: 600_000 }, async () => {
  const folder = unpackedExamples();
  const page = await newProject("Imported");
  await recordNotices(page);
  await page.getByRole("tab", { name: "Source" }).click();
  await page.locator('[data-zarn-role="sketch-pane"] .cm-content').waitFor();

  for (const name of ["Weather/examples/Report/Report.ino", "Weather/examples/Blinker/Blinker.ino"]) {
    await importIno(page, join(folder, name));
    const question = page.getByRole("dialog", { name: "Import source into current project?" });
    await question.getByText("Current project board settings will be kept.", { exact: false }).waitFor();
    await question.getByRole("button", { name: "OK" }).click();
    await waitForNotices(page, ["Source imported; save the project to persist"]);
    const lines = k_examples[name].replaceAll("\r\n", "\n");
    await page.waitForFunction((lines) => window.__ZARN_BLOCKLY__.editor.save().zarnSource?.code.replaceAll("\r\n", "\n") === lines, lines);
    assert.equal(await editorText(page), lines);
    // Each build starts its own log.
    const previous = await logText(page);
    await page.locator('[data-zarn-role="build-compile-action"]').click();
    await page
      .waitForFunction((previous) => window.__ZARN_BLOCKLY__.build.log.text !== previous && /Compiled in [\d.]+ s\.\n/.test(window.__ZARN_BLOCKLY__.build.log.text), previous, { timeout: 240_000 })
      .catch(async (error) => assert.fail(`${name} did not compile:\n${(await logText(page)).split("\n").slice(-20).join("\n")}\n${error}`));
    await forgetNotices(page);
  }

  // A file that is not UTF-8 and an empty one are refused in the page's language; the editor keeps the sketch.
  const kept = await editorText(page);
  writeFileSync(join(folder, "Latin.ino"), Buffer.from([0x2f, 0x2f, 0x20, 0xb0, 0x43, 0x0a]));
  writeFileSync(join(folder, "Empty.ino"), "");
  for (const [name, reason] of [["Latin.ino", "The source must be UTF-8 encoded"], ["Empty.ino", "The file holds no source code; nothing was imported"]]) {
    await importIno(page, join(folder, name));
    await waitForNotices(page, [`Import failed: ${reason}`]);
    await forgetNotices(page);
    assert.equal(await editorText(page), kept);
  }
  // A folder named like a sketch is a folder in the picker: choosing it opens it, it is never imported.
  mkdirSync(join(folder, "Folder.ino"));
  await page.getByRole("button", { name: "Source Actions ▾" }).click();
  await page.getByRole("menuitem", { name: "Import .ino" }).click();
  const browser = folderBrowser(page);
  const location = browser.locator('[data-zarn-role="folder-browser-location"]');
  await location.fill(folder);
  await location.press("Enter");
  await browser.locator('[data-zarn-entry="Folder.ino"]').click();
  await browser.locator('[data-zarn-role="folder-browser-path"] span').getByText(join(folder, "Folder.ino"), { exact: true }).waitFor();
  await browser.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await editorText(page), kept);
  await page.context().close();
});
