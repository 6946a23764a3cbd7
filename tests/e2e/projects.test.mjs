// Headless Chromium against `corvane --headless`: projects from the home screen through saving, reopening,
// renaming and deleting, the leave check, and the settings the core keeps.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { addWrite, avrPackages, clickClosingFolderBrowser, corvaneSession, dragIntoLoop, folderBrowser, recordNotices, startCorvane, stopCorvane, waitForDraft, waitForNotices } from "./corvane.mjs";

const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? "build/bin/corvane"), "..");
// The board selector creates a project only on a board whose core is installed: the Uno's core is in
// place before corvane starts.
const installAvr = (folder) => cpSync(avrPackages(k_build), join(folder, "store", "packages"), { recursive: true });
const session = corvaneSession("zarn-e2e-projects-");
installAvr(session.folder);

async function home(context) {
  const page = await context.newPage();
  await page.goto(session.url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  return page;
}

async function createProject(page, name) {
  await page.getByRole("button", { name: "New project" }).click();
  await page.locator('[data-zarn-board="arduino:avr:uno"]').click();
  await page.getByLabel("Project name").fill(name);
  await page.getByRole("button", { name: "Create project" }).click();
  await waitForLoaded(page);
}

/** The workspace shows the project's blocks and nothing is unsaved. */
async function waitForLoaded(page) {
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.workspace.getBlocksByType("controls_loop_custom").length === 1);
  await page.locator('[data-zarn-role="save-project"]:disabled').waitFor();
}

const card = (page, name) => page.locator(`[data-zarn-project="${name}"]`);

async function openFromHome(page, name) {
  await card(page, name).locator(".project-open").click();
  await waitForLoaded(page);
}

const writes = (page) => page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("write_digital").length);
const unsavedDot = (page) => page.locator('[data-zarn-role="save-project"] .unsaved-dot');

const checkpointDialog = (page) => page.locator('[data-zarn-role="checkpoint-dialog"]');

/** Opens the project's checkpoint dialog and waits until it has listed them (its buttons enabled again). */
async function openCheckpoints(page) {
  await page.locator('[data-zarn-role="checkpoints-button"]').click();
  await checkpointDialog(page).locator('[data-zarn-role="checkpoint-save"]:enabled').waitFor();
}

async function closeCheckpoints(page) {
  await page.keyboard.press("Escape");
  await checkpointDialog(page).waitFor({ state: "detached" });
}

/** Saves the current state from the checkpoint dialog. */
async function saveCheckpoint(page) {
  await openCheckpoints(page);
  await checkpointDialog(page).locator('[data-zarn-role="checkpoint-save"]').click();
  await checkpointDialog(page).locator('[data-zarn-reason="manual"]').waitFor();
  await closeCheckpoints(page);
}

/** How many checkpoints the dialog lists for the open project. */
async function listedCheckpoints(page) {
  await openCheckpoints(page);
  const count = await checkpointDialog(page).locator("[data-zarn-checkpoint]").count();
  await closeCheckpoints(page);
  return count;
}

test("a project saves, reopens with its blocks after a reload, and leaving asks only when work is unsaved", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await home(context);
  await createProject(page, "Blinky");

  // Nothing changed: back goes home without a question.
  await page.getByRole("button", { name: "Back" }).first().click();
  await card(page, "Blinky").waitFor();
  await openFromHome(page, "Blinky");

  await addWrite(page, "13");
  await unsavedDot(page).waitFor();
  await page.keyboard.press("Control+s");
  await unsavedDot(page).waitFor({ state: "detached" });

  // An unsaved edit makes leaving ask; cancel stays, not saving leaves and drops only that edit.
  await addWrite(page, "12");
  await unsavedDot(page).waitFor();
  await page.getByRole("button", { name: "Back" }).first().click();
  const question = page.locator('[data-zarn-role="unsaved-changes-dialog"]');
  await question.getByRole("button", { name: "Cancel" }).click();
  await question.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Back" }).first().click();
  await question.getByRole("button", { name: "Don't save, go back" }).click();
  await card(page, "Blinky").waitFor();
  // What was dropped is kept as a checkpoint of the project.
  const kept = await page.evaluate(async () => {
    const { invoke } = window.__ZARN_BRIDGE__;
    const projects = await invoke("list_projects", {});
    const projectPath = projects.find((project) => project.name === "Blinky").path;
    const [checkpoint] = await invoke("list_project_checkpoints", { projectPath });
    const stored = await invoke("load_project_checkpoint", { projectPath, checkpointId: checkpoint.id });
    return { reason: checkpoint.reason, writes: stored.workspaceJson.match(/"write_digital"/g)?.length ?? 0 };
  });
  assert.deepEqual(kept, { reason: "before_leave", writes: 2 });

  await page.reload();
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await openFromHome(page, "Blinky");
  assert.equal(await writes(page), 1);
  assert.match(await page.locator('[data-zarn-role="code-preview"]').textContent(), /digitalWrite\(13, /);

  // Saving from the leave question saves, then leaves.
  await addWrite(page, "7");
  await unsavedDot(page).waitFor();
  await page.getByRole("button", { name: "Back" }).first().click();
  await question.getByRole("button", { name: "Save and go back" }).click();
  await card(page, "Blinky").waitFor();
  await openFromHome(page, "Blinky");
  assert.equal(await writes(page), 2);
  await context.close();
});

test("opening a project of another board switches the board and says so; the same board says nothing", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await home(context);
  await page.getByRole("button", { name: "New project" }).click();
  await page.locator('[data-zarn-board="arduino:avr:nano"]').click();
  await page.getByLabel("Project name").fill("Tiny");
  await page.getByRole("button", { name: "Create project" }).click();
  await waitForLoaded(page);
  // An empty project's own notice would follow the board's at once.
  await addWrite(page, "13");
  await unsavedDot(page).waitFor();
  await page.keyboard.press("Control+s");
  await unsavedDot(page).waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Back" }).first().click();
  await createProject(page, "Plain");
  await addWrite(page, "13");
  await unsavedDot(page).waitFor();
  await page.keyboard.press("Control+s");
  await unsavedDot(page).waitFor({ state: "detached" });

  // The window keeps one active board across screens: the Uno of the last project stays active.
  await page.getByRole("button", { name: "Back" }).first().click();
  await openFromHome(page, "Plain");
  assert.equal(await page.getByText("Environment switched to:").count(), 0);
  await page.getByRole("button", { name: "Back" }).first().click();
  await recordNotices(page);
  await openFromHome(page, "Tiny");
  await waitForNotices(page, ["Environment switched to: Arduino Nano"]);
  // The copied code names the board it was made for.
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.getByTitle("Copy code (with board config comment)").click();
  await waitForNotices(page, ["Environment switched to: Arduino Nano", "Code copied with board configuration header"]);
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  const [header, target, blank, ...code] = copied.split("\n");
  assert.equal(header, "// Zarn build configuration (select the matching board and Core in your IDE):");
  // It carries what the app knows: the installed core's version, which an import reads back.
  assert.deepEqual(
    [JSON.parse(target.slice(3)).fqbn, JSON.parse(target.slice(3)).coreVersion],
    ["arduino:avr:nano:cpu=atmega328", readdirSync(join(session.folder, "store", "packages", "arduino", "hardware", "avr"))[0]],
  );
  assert.equal(blank, "");
  assert.equal(code.join("\n"), await page.locator('[data-zarn-role="code-preview"]').textContent());
  await context.close();
});

test("rename and delete from the home screen; a refused name keeps the dialog and what was typed", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await home(context);
  await createProject(page, "Lamp");
  await page.getByRole("button", { name: "Back" }).first().click();

  await card(page, "Lamp").getByTitle("Rename").click();
  const dialog = page.locator('[data-zarn-role="project-action-dialog"]');
  const name = dialog.getByLabel("New name");
  await name.fill("CON");
  await dialog.getByRole("button", { name: "Rename" }).click();
  await dialog.getByRole("alert").filter({ hasText: "reserved" }).waitFor();
  assert.equal(await name.inputValue(), "CON");
  await name.fill("Night light");
  await dialog.getByRole("button", { name: "Rename" }).click();
  await card(page, "Night light").waitFor();
  assert.equal(await card(page, "Lamp").count(), 0);

  await card(page, "Night light").getByTitle("Delete").click();
  await dialog.getByRole("button", { name: "Delete" }).click();
  await card(page, "Night light").waitFor({ state: "detached" });
  await page.reload();
  await page.waitForSelector('[data-zarn-role="projects-list"]');
  assert.equal(await card(page, "Night light").count(), 0);
  await context.close();
});

test("a project made again under a deleted one's name starts with none of its checkpoints, drafts or last working version", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  await context.clock.install();
  const page = await home(context);
  // Leaving the page with unsaved work asks first; the user confirms.
  page.on("dialog", (dialog) => void dialog.accept());
  await createProject(page, "Foo");
  const projectPath = await page.evaluate(async () =>
    (await window.__ZARN_BRIDGE__.invoke("list_projects", {})).find((project) => project.name === "Foo").path);
  const drafts = () => page.evaluate((projectPath) => window.__ZARN_BRIDGE__.invoke("list_recovery_drafts", { projectPath }), projectPath);

  await saveCheckpoint(page);

  // An unsaved block becomes a recovery draft once the edits are quiet; a new page session offers it.
  await dragIntoLoop(page, "Serial", "serial print", "loop");
  await unsavedDot(page).waitFor();
  await waitForDraft(page, async () => (await drafts()).length > 0, 120_000);
  await page.reload();
  await openFromHome(page, "Foo");
  const draftDialog = page.locator('[data-zarn-role="recovery-draft-dialog"]');
  await draftDialog.getByRole("button", { name: "Not now" }).click();
  await draftDialog.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Back" }).first().click();

  await card(page, "Foo").getByTitle("Delete").click();
  await page.locator('[data-zarn-role="project-action-dialog"]').getByRole("button", { name: "Delete" }).click();
  await card(page, "Foo").waitFor({ state: "detached" });
  await createProject(page, "Foo");
  await page.locator('[data-zarn-role="workspace"][data-zarn-draft-check="done"]').waitFor();
  assert.equal(await page.evaluate(() => window.__ZARN_BRIDGE__.invoke("list_projects", {})).then((listed) => listed.find((project) => project.name === "Foo")?.path), projectPath);

  // The new project is offered nothing of the old one's.
  assert.equal(await draftDialog.count(), 0);
  assert.equal(await listedCheckpoints(page), 0);
  await page.getByRole("button", { name: "File ▾" }).click();
  await page.locator('[data-zarn-role="last-working-button"]').click();
  await page.locator('[data-zarn-role="last-working-dialog"] [data-zarn-role="last-working-none"]').getByText("No working version yet").waitFor();
  // Nor is its draft kept for a later offer.
  assert.deepEqual(await drafts(), []);
  await context.close();
});

/**
 * corvane in a mount namespace of its own, where a folder it writes can be made read-only for it
 * alone: root writes anywhere else, whatever the modes say.
 */
function startWithOwnMounts(folder) {
  const wrapper = join(folder, "corvane-own-mounts");
  writeFileSync(wrapper, '#!/bin/sh\nexec unshare --mount --propagation private "$ZARN_WRAPPED_CORVANE" "$@"\n', { mode: 0o755 });
  return startCorvane(wrapper, folder, [], { ZARN_WRAPPED_CORVANE: process.env.ZARN_CORVANE });
}

function mountReadOnly(app, folder) {
  execFileSync("nsenter", [`--target=${app.pid}`, "--mount", "--", "sh", "-c", 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0"', folder]);
}

test("a delete that cannot remove what was kept for the project says what is left, and a project made under its name again does not take it", async (t) => {
  if (spawnSync("unshare", ["--mount", "true"]).status !== 0) return t.skip("no mount namespace can be made here");
  const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-kept-history-"));
  installAvr(folder);
  let app;
  try {
    let url;
    ({ app, url } = await startWithOwnMounts(folder));
    const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector('[data-zarn-role="dashboard"]');
    await createProject(page, "Foo");
    await saveCheckpoint(page);
    await page.getByRole("button", { name: "Back" }).first().click();

    const checkpointStore = join(folder, "home", "desktop", "project-checkpoints-v1");
    const [kept] = readdirSync(checkpointStore);
    mountReadOnly(app, checkpointStore);
    await card(page, "Foo").getByTitle("Delete").click();
    const dialog = page.locator('[data-zarn-role="project-action-dialog"]');
    await dialog.getByRole("button", { name: "Delete" }).click();
    const left = `Project deleted, but its drafts, checkpoints or last working versions could not be removed: ${join(checkpointStore, kept)}: Read-only file system`;
    await dialog.getByRole("alert").getByText(left, { exact: true }).waitFor();
    // The project itself is gone from the list behind the dialog.
    await card(page, "Foo").waitFor({ state: "detached" });
    await dialog.getByRole("button", { name: "Cancel" }).click();

    await createProject(page, "Foo");
    await page.locator(".project-title", { hasText: /^Foo_1(\.zarn)?$/ }).waitFor({ state: "attached" });
    assert.equal(await listedCheckpoints(page), 0);
    await context.close();
  } finally {
    await stopCorvane(app);
    rmSync(folder, { recursive: true, force: true });
  }
});

test("a project deleted on disk while open: saving says why and keeps the blocks and the unsaved mark", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await home(context);
  await createProject(page, "Vanishing");
  rmSync(join(session.folder, "home", "projects", "Vanishing"), { recursive: true, force: true });

  await addWrite(page, "4");
  await unsavedDot(page).waitFor();
  await page.keyboard.press("Control+s");
  await page.getByRole("alert").filter({ hasText: "Save failed" }).waitFor();
  assert.equal(await unsavedDot(page).count(), 1);
  assert.equal(await writes(page), 1);
  await context.close();
});

test("settings keep the update reminder choice in the core and apply language and skin at once; the last project folder cannot be removed", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await home(context);
  const openSettings = async () => {
    await page.getByRole("button", { name: "Settings" }).click();
    return page.locator('[data-zarn-role="settings-dialog"]');
  };
  let settings = await openSettings();
  const reminder = settings.getByLabel("Do not remind me of updates");
  assert.equal(await reminder.isChecked(), false);
  await reminder.click();
  await page.waitForFunction(() => document.querySelector('[data-zarn-role="settings-dialog"] input[type="checkbox"]').checked);
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached" });

  await page.reload();
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  settings = await openSettings();
  await page.waitForFunction(() => document.querySelector('[data-zarn-role="settings-dialog"] input[type="checkbox"]')?.checked === true);
  // The core refuses relocation outside an installed launcher; in English its Chinese refusal reads in English.
  await settings.getByText("Open Zarn from the installed launcher to manage data storage directories.").waitFor();
  // Language and block skin apply at once and are stored in the page.
  await settings.getByRole("button", { name: "简体中文" }).click();
  await settings.getByRole("heading", { name: "设置" }).waitFor();
  await settings.getByRole("button", { name: "English" }).click();
  await settings.locator('[data-zarn-skin="neon"]').click();
  assert.equal(await page.evaluate(() => localStorage.getItem("zarn_blockly_visual_style")), "neon");
  await settings.getByRole("button", { name: "Close" }).click();

  await page.getByRole("button", { name: "Project folders" }).click();
  const folders = page.locator('[data-zarn-role="project-folders-dialog"]');
  await folders.locator('[data-zarn-role="project-roots"] li').first().waitFor();
  for (let count = await folders.locator('[data-zarn-role="project-roots"] li').count(); count > 0; count -= 1) {
    await folders.getByRole("button", { name: "Remove" }).first().click();
  }
  await folders.getByRole("button", { name: "Save" }).click();
  await folders.getByText("Keep at least one project folder.").waitFor();

  await folders.getByRole("button", { name: "System paths" }).click();
  await folders.locator('[data-zarn-role="system-paths"] li').first().waitFor();
  await page.keyboard.press("Escape");
  await folders.getByRole("button", { name: "System paths" }).waitFor();
  await page.keyboard.press("Escape");
  await folders.waitFor({ state: "detached" });
  await context.close();
});

test("in a browser, Save as and Open project go through the page's folder browser, which starts in the home, then where the last pick was made, and reaches past it", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await home(context);
  await createProject(page, "Original");
  await addWrite(page, "9");
  await unsavedDot(page).waitFor();
  await page.keyboard.press("Control+s");
  await unsavedDot(page).waitFor({ state: "detached" });

  // Save as starts in the first project root; the name gets the project extension, and the core makes
  // the copy a project folder of its own.
  await page.getByRole("button", { name: "File ▾" }).click();
  await page.getByRole("menuitem", { name: "Save as…" }).click();
  const browser = folderBrowser(page);
  await browser.locator('[data-zarn-entry="Original"]').waitFor();
  const projectsRoot = await browser.locator('[data-zarn-role="folder-browser-path"] span').textContent();
  await browser.getByLabel("File name").fill("Renamed");
  await clickClosingFolderBrowser(page, browser.getByRole("button", { name: "Save" }));
  await page.locator(".project-title", { hasText: "Renamed.zarn" }).waitFor({ state: "attached" });
  await waitForLoaded(page);
  assert.equal(await writes(page), 1);

  // Open project starts in the home: down into the projects folder and the first project's folder.
  await page.getByRole("button", { name: "Open project" }).click();
  await browser.locator('[data-zarn-entry="projects"]').click();
  await browser.locator('[data-zarn-entry="Renamed"]').waitFor();
  await browser.locator('[data-zarn-entry="Original"]').click();
  await browser.locator('[data-zarn-entry$=".zarn"]').first().waitFor();
  const original = await browser.locator("[data-zarn-entry]").evaluateAll((entries) => entries.map((entry) => entry.dataset.zarnEntry));
  assert.ok(original.every((name) => name.endsWith(".zarn")), original.join(", "));
  await browser.locator(`[data-zarn-entry="${original[0]}"]`).click();
  await clickClosingFolderBrowser(page, browser.locator('[data-zarn-role="folder-browser-open"]'));
  await page.locator(".project-title", { hasText: original[0] }).waitFor({ state: "attached" });
  await waitForLoaded(page);
  assert.equal(await writes(page), 1);

  // The next Open project starts where the last one was picked; Up leads on from there and past the home,
  // as a file chooser does: the folder above it lists the home.
  await page.getByRole("button", { name: "Open project" }).click();
  await browser.locator(`[data-zarn-entry="${original[0]}"]`).waitFor();
  assert.equal(await browser.locator('[data-zarn-role="folder-browser-path"] span').textContent(), join(projectsRoot, "Original"));
  await browser.getByRole("button", { name: "↑ Up" }).click();
  await browser.locator('[data-zarn-entry="Renamed"]').waitFor();
  await browser.getByRole("button", { name: "↑ Up" }).click();
  await browser.locator('[data-zarn-entry="projects"]').waitFor();
  await browser.getByRole("button", { name: "↑ Up" }).click();
  await browser.locator('[data-zarn-entry="home"]').click();
  await browser.locator('[data-zarn-entry="projects"]').click();
  await browser.locator('[data-zarn-entry="Renamed"]').waitFor();
  assert.equal(await browser.locator('[data-zarn-role="folder-browser-path"] span').textContent(), projectsRoot);
  // A typed folder where nothing is (a stick pulled out): the browser says so and stays where it was.
  const gone = join(projectsRoot, "gone", "STICK");
  await browser.locator('[data-zarn-role="folder-browser-location"]').fill(gone);
  await browser.locator('[data-zarn-role="folder-browser-location"]').press("Enter");
  await browser.locator('[data-zarn-role="folder-browser-error"]').getByText(`No such folder: ${gone}`, { exact: true }).waitFor();
  assert.equal(await browser.locator('[data-zarn-role="folder-browser-path"] span').textContent(), projectsRoot);
  await clickClosingFolderBrowser(page, browser.getByRole("button", { name: "Cancel" }));
  await context.close();
});
