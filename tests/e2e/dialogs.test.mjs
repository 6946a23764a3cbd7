// Headless Chromium against `corvane --headless`: every dialog of the page keeps the keyboard as a user
// expects, in both languages. It takes the focus when it opens, 40 Tabs and 40 Shift+Tabs never leave it,
// Enter runs its primary action, and Escape closes it with the focus back on what opened it (the
// workspace, for the block search), also while what the dialog shows is still being read. Every question
// before an action opens on cancel for a warning or danger and on its confirm button otherwise, and every
// menu of the header is used by the keyboard alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { cpSync, existsSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { avrPackages, corvaneSession, folderBrowser, folderBrowserFrame, k_text_fields, pressClosingFolderBrowser, typeIntoEachField } from "./corvane.mjs";
import { choosePort, ScriptedBoard } from "./virtual_uno.mjs";

const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(dirname(fileURLToPath(import.meta.url)), "../../build/bin/corvane")), "..");
const session = corvaneSession("zarn-e2e-dialogs-");
cpSync(avrPackages(k_build), join(session.folder, "store", "packages"), { recursive: true });

const k_languages = [
  {
    locale: "zh-CN",
    projectName: "工程名称",
    saveAs: "另存为…",
    openProject: "打开工程",
    cancel: "取消",
    delete: "删除",
    select: "选择",
    selectProject: (name) => `选择 ${name}`,
    deleteSelected: "删除所选",
    done: "完成",
    back: "返回",
    saveAndGoBack: "保存并返回",
    restore: "恢复",
    portPath: "按路径指定端口",
    refresh: "刷新",
    newSourceFile: "新建源码文件",
    relativePath: "工程内相对路径",
    createFile: "创建文件",
    fileActions: "文件操作",
    deleteFile: "删除文件",
    source: "源码",
    sourceActions: "源码操作",
    regenerate: "从积木重新生成",
    exportIno: "导出 .ino",
    blocks: "积木",
  },
  {
    locale: "en-US",
    projectName: "Project name",
    saveAs: "Save as…",
    openProject: "Open project",
    cancel: "Cancel",
    delete: "Delete",
    select: "Select",
    selectProject: (name) => `Select ${name}`,
    deleteSelected: "Delete selected",
    done: "Done",
    back: "Back",
    saveAndGoBack: "Save and go back",
    restore: "Restore",
    portPath: "Port by its path",
    refresh: "Refresh",
    newSourceFile: "New Source File",
    relativePath: "Relative path in project",
    createFile: "Create File",
    fileActions: "File actions",
    deleteFile: "Delete file",
    source: "Source",
    sourceActions: "Source Actions",
    regenerate: "Regenerate from blocks",
    exportIno: "Export .ino",
    blocks: "Blocks",
  },
];

const invoke = (page, command, args) => page.evaluate(({ command, args }) => window.__ZARN_BRIDGE__.invoke(command, args), { command, args });
const settingsButton = '[data-zarn-role="settings-button"]';
const libraryButton = '[data-zarn-role="library-manager-button"]';
const checkpointsButton = '[data-zarn-role="checkpoints-button"]';
const renameButton = '[data-zarn-project="Renamed"] :is([title="重命名"], [title="Rename"])';
const fileMenu = '.file-group [aria-haspopup="menu"]';
const openProjectButton = (words) => `.file-group button[title="${words.openProject}"]`;
/**
 * Whether the focus is inside the one element `selector` matches. Read by the page itself: a locator is
 * looked up anew in each call, a cost that 80 key presses per dialog turn into most of the test's time.
 */
const focusInsideOne = (page, selector) =>
  page.evaluate((selector) => {
    const boxes = document.querySelectorAll(selector);
    return boxes.length === 1 && boxes[0].contains(document.activeElement);
  }, selector);
const inWorkspace = () => document.querySelector('[data-zarn-role="block-workspace"]')?.contains(document.activeElement) === true;

async function dashboard(context) {
  const page = await context.newPage();
  page.on("console", (message) => message.type() === "error" && process.stderr.write(`[page] ${message.text()}\n`));
  await page.goto(session.url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  return page;
}

/** Opens the project at `path` from the dashboard shown on `page`. */
async function openWorkspace(page, path) {
  await page.locator(`.project-open[title=${JSON.stringify(path)}]`).click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  await page.locator('[data-zarn-role="workspace"][data-zarn-draft-check="done"]').waitFor();
  await page.locator('[data-zarn-role="checkpoints-button"]:enabled').waitFor();
}

/**
 * Each dialog, those of the dashboard first (one tab of the app at a time): the screen it opens from, how it opens, where the focus goes back to (the control that
 * opened it: a menu's button for a menu item, which is gone by then), where it has a primary
 * action, what Enter is pressed from and what shows that it ran, and what shows its text fields where
 * they are not shown at once.
 */
const k_dialogs = [
  { name: "settings on the dashboard", screen: "dashboard", role: "settings-dialog", open: (page) => page.locator(settingsButton).click(), back: settingsButton },
  {
    name: "the library manager",
    screen: "dashboard",
    role: "library-manager",
    open: (page) => page.locator(libraryButton).click(),
    back: libraryButton,
    fields: (page) => page.locator('[data-zarn-role="library-tab-discover"]').click(),
  },
  {
    name: "a project's rename",
    screen: "dashboard",
    role: "project-action-dialog",
    open: (page) => page.locator(renameButton).click(),
    back: renameButton,
    enter: async (page, dialog, words) => {
      await dialog.locator("input").fill(`Renamed ${words.locale}`);
      await dialog.locator("input").press("Enter");
      await page.locator(`[data-zarn-project="Renamed ${words.locale}"]`).waitFor();
    },
  },
  { name: "the checkpoints", screen: "workspace", role: "checkpoint-dialog", open: (page) => page.locator(checkpointsButton).click(), back: checkpointsButton },
  {
    name: "the build target panel",
    screen: "workspace",
    dialog: '.board-panel[role="dialog"]',
    open: (page) => page.locator('[data-zarn-role="board-button"]').click(),
    back: '[data-zarn-role="board-button"]',
  },
  { name: "settings in the workspace", screen: "workspace", role: "settings-dialog", open: (page) => page.locator(settingsButton).click(), back: settingsButton },
  {
    name: "the last working version, from the file menu",
    screen: "workspace",
    role: "last-working-dialog",
    open: async (page) => {
      await page.locator(fileMenu).click();
      await page.locator('[data-zarn-role="last-working-button"]').click();
    },
    back: fileMenu,
  },
  {
    name: "the block search",
    screen: "workspace",
    role: "quick-insert",
    open: (page) => page.keyboard.press("Control+k"),
    back: inWorkspace,
    enter: async (page, dialog) => {
      await dialog.locator("input").fill("serial print");
      await dialog.locator('li[data-zarn-block-type="serial_print"][aria-selected="true"]').waitFor();
      await dialog.locator("input").press("Enter");
      await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("serial_print").length === 1);
    },
  },
];

for (const words of k_languages) {
  test(`every dialog keeps the focus inside and gives it back (${words.locale})`, async () => {
    const context = await session.browser.newContext({ locale: words.locale, viewport: { width: 1400, height: 900 } });
    const page = await dashboard(context);
    const create = (name) => invoke(page, "create_project", { name, board: "arduino:avr:uno", templateId: "empty" });
    await create("Renamed");
    const { path: project } = await create("Dialogs");
    await page.reload();
    await page.locator('[data-zarn-project="Renamed"]').waitFor();
    for (const row of k_dialogs) {
      if (row.screen === "workspace" && !(await page.locator('[data-zarn-role="workspace"]').count())) await openWorkspace(page, project);
      const selector = row.dialog ?? `[data-zarn-role="${row.role}"]`;
      const dialog = page.locator(selector);
      const inside = () => focusInsideOne(page, selector);
      await row.open(page);
      await dialog.waitFor();
      assert.equal(await inside(), true, `${row.name}: the focus is inside once it opened`);
      for (const key of ["Tab", "Shift+Tab"]) {
        for (let press = 1; press <= 40; press += 1) {
          await page.keyboard.press(key);
          assert.equal(await inside(), true, `${row.name}: ${key} number ${press} left the dialog`);
        }
      }
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      const returned =
        typeof row.back === "string" ? await page.evaluate((selector) => document.activeElement?.matches(selector) === true, row.back) : await page.evaluate(row.back);
      assert.equal(returned, true, `${row.name}: the focus went back to ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
      if (row.enter) {
        await row.open(page);
        await row.enter(page, dialog, words);
        await dialog.waitFor({ state: "detached" });
      }
    }
    await context.close();
  });

  test(`Enter in a new project's name creates it (${words.locale})`, async () => {
    const context = await session.browser.newContext({ locale: words.locale, viewport: { width: 1400, height: 900 } });
    const page = await dashboard(context);
    await page.locator('[data-zarn-role="dashboard"] header .button.primary').click();
    await page.locator('[data-zarn-board="arduino:avr:uno"]').click();
    const name = page.getByLabel(words.projectName);
    await name.fill(`Entered ${words.locale}`);
    await name.press("Enter");
    await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
    await context.close();
  });
}

/**
 * The pickers the core serves (in the page's frame): how one opens from the workspace, the field that
 * takes the focus first, how it is left by the keyboard and what shows that it was, and the control the
 * focus goes back to: the opener, also in the workspace drawn anew for the project saved or opened.
 */
const k_pickers = [
  {
    name: "Save as",
    open: async (page, words) => {
      await page.locator(fileMenu).click();
      await page.getByRole("menuitem", { name: words.saveAs }).click();
    },
    first: "folder-browser-name",
    leave: async (page, browser, words) => {
      await browser.locator('[data-zarn-role="folder-browser-name"]').fill(`Saved ${words.locale}`);
      await pressClosingFolderBrowser(page, "Enter");
      const title = page.locator(".project-title", { hasText: `Saved ${words.locale}.zarn` });
      await title.waitFor({ state: "attached" });
      const saved = await title.getAttribute("title");
      assert.equal(existsSync(saved), true, `Save as: ${saved} was not written`);
    },
    back: () => fileMenu,
  },
  {
    name: "Open project",
    open: (page, words) => page.locator(openProjectButton(words)).click(),
    first: "folder-browser-location",
    leave: (page) => pressClosingFolderBrowser(page, "Escape"),
    back: openProjectButton,
  },
  {
    name: "Open project, a project typed into the location",
    open: (page, words) => page.locator(openProjectButton(words)).click(),
    first: "folder-browser-location",
    leave: async (page, browser, words, project) => {
      await browser.locator('[data-zarn-role="folder-browser-location"]').fill(project);
      await pressClosingFolderBrowser(page, "Enter");
      await page.locator(".project-title", { hasText: basename(project) }).waitFor({ state: "attached" });
    },
    back: openProjectButton,
  },
];

for (const words of k_languages) {
  test(`the served pickers keep the focus inside and give it back (${words.locale})`, async () => {
    const context = await session.browser.newContext({ locale: words.locale, viewport: { width: 1400, height: 900 } });
    const page = await dashboard(context);
    const { path } = await invoke(page, "create_project", { name: `Picked ${words.locale}`, board: "arduino:avr:uno", templateId: "empty" });
    await page.reload();
    await openWorkspace(page, path);
    const browser = folderBrowser(page);
    const frameFocused = () => page.evaluate(() => document.activeElement?.matches('[data-zarn-role="folder-browser-frame"]') === true);
    for (const row of k_pickers) {
      await row.open(page, words);
      await browser.locator("[data-zarn-entry]").first().waitFor();
      // Each opening is a frame of its own.
      const picker = await (await folderBrowserFrame(page).elementHandle()).contentFrame();
      const focusedRole = () =>
        picker.evaluate(() => {
          const boxes = document.querySelectorAll('[data-zarn-role="folder-browser"]');
          return boxes.length === 1 && boxes[0].contains(document.activeElement) ? document.activeElement.dataset.zarnRole ?? document.activeElement.tagName : null;
        });
      assert.equal(await frameFocused(), true, `${row.name}: the frame has the focus once it opened, not ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120))}`);
      assert.equal(await focusedRole(), row.first, `${row.name}: the first focus`);
      for (const key of ["Tab", "Shift+Tab"]) {
        for (let press = 1; press <= 40; press += 1) {
          await page.keyboard.press(key);
          assert.notEqual(await focusedRole(), null, `${row.name}: ${key} number ${press} left the picker`);
          assert.equal(await frameFocused(), true, `${row.name}: ${key} number ${press} left the frame`);
        }
      }
      await browser.locator(`[data-zarn-role="${row.first}"]`).focus();
      await row.leave(page, browser, words, path);
      await folderBrowserFrame(page).waitFor({ state: "detached" });
      const back = row.back(words);
      await page.waitForFunction((selector) => document.activeElement?.matches(selector) === true, back).catch(async () => {
        assert.fail(`${row.name}: the focus went back to ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}, not ${back}`);
      });
    }
    await context.close();
  });
}

/** The pickers the core serves, by how each opens from the workspace and closes. */
const k_served_pickers = [
  {
    name: "Save as",
    open: async (page, words) => {
      await page.locator(fileMenu).click();
      await page.getByRole("menuitem", { name: words.saveAs }).click();
      return folderBrowser(page);
    },
    close: (page) => pressClosingFolderBrowser(page, "Escape"),
  },
  {
    name: "Export .ino",
    open: async (page, words) => {
      await page.getByRole("tab", { name: words.source, exact: true }).click();
      await page.locator('[data-zarn-role="sketch-pane"]').getByRole("button", { name: words.sourceActions }).click();
      await page.getByRole("menuitem", { name: words.exportIno }).click();
      return folderBrowser(page);
    },
    close: async (page, words) => {
      await pressClosingFolderBrowser(page, "Escape");
      await page.getByRole("tab", { name: words.blocks, exact: true }).click();
    },
  },
  {
    name: "Open project",
    open: async (page, words) => {
      await page.locator(openProjectButton(words)).click();
      return folderBrowser(page);
    },
    close: (page) => pressClosingFolderBrowser(page, "Escape"),
  },
];

for (const words of k_languages) {
  test(`a click into a dialog's field takes the focus, and what is typed lands there (${words.locale})`, async () => {
    const context = await session.browser.newContext({ locale: words.locale, viewport: { width: 1400, height: 900 } });
    const page = await dashboard(context);
    const create = (name) => invoke(page, "create_project", { name, board: "arduino:avr:uno", templateId: "empty" });
    await create("Renamed");
    const { path: project } = await create(`Typed ${words.locale}`);
    await page.reload();
    await page.locator('[data-zarn-project="Renamed"]').waitFor();
    for (const row of k_dialogs) {
      if (row.screen === "workspace" && !(await page.locator('[data-zarn-role="workspace"]').count())) await openWorkspace(page, project);
      const dialog = page.locator(row.dialog ?? `[data-zarn-role="${row.role}"]`);
      await row.open(page);
      await dialog.waitFor();
      await row.fields?.(page);
      if (await dialog.locator(k_text_fields).count()) await typeIntoEachField(page, dialog, row.name);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
    for (const row of k_served_pickers) {
      const box = await row.open(page, words);
      await box.locator("input").first().waitFor();
      await typeIntoEachField(page, box, row.name);
      await row.close(page, words);
    }
    await context.close();
  });
}

test("Escape closes the checkpoints while their list is still being read", async () => {
  const context = await session.browser.newContext({ locale: "zh-CN", viewport: { width: 1400, height: 900 } });
  // Once the dialog opens, the reading of its list is held until the dialog is gone: a slow machine takes as long.
  const held = { holding: false, texts: [], corvane: null };
  let asked;
  const listAsked = new Promise((resolve) => (asked = resolve));
  await context.routeWebSocket(/\/ipc\?/, (socket) => {
    const corvane = socket.connectToServer();
    held.corvane = corvane;
    socket.onMessage((text) => {
      if (held.holding && JSON.parse(String(text)).cmd === "list_project_checkpoints") {
        held.texts.push(text);
        asked();
      } else {
        corvane.send(text);
      }
    });
    corvane.onMessage((text) => socket.send(text));
  });
  const page = await dashboard(context);
  const { path } = await invoke(page, "create_project", { name: "Held", board: "arduino:avr:uno", templateId: "empty" });
  await page.reload();
  await openWorkspace(page, path);
  held.holding = true;
  const dialog = page.locator('[data-zarn-role="checkpoint-dialog"]');
  await page.locator(checkpointsButton).click();
  await dialog.waitFor();
  await listAsked;
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.evaluate((selector) => document.activeElement?.matches(selector) === true, checkpointsButton), true);
  held.holding = false;
  for (const text of held.texts.splice(0)) held.corvane.send(text);
  await context.close();
});

const sharedDialog = ".shared-dialog-backdrop .dialog";
const checkpointQuestion = '[data-zarn-role="checkpoint-question"]';

/**
 * Every question the page asks before it acts, as a user meets it: the screen, how it is asked, where it
 * is drawn, and the button the focus opens on (cancel for a warning or danger, else the confirm button).
 * Escape answers each with "cancel", and `after` leaves the screen as the next row expects it.
 */
const k_confirmations = [
  {
    name: "a project's delete",
    screen: "dashboard",
    open: (page, words) => page.locator(`[data-zarn-project="Asked-${words.locale}"] [title="${words.delete}"]`).click(),
    dialog: '[data-zarn-role="project-action-dialog"]',
    focused: (words) => words.cancel,
  },
  {
    name: "the selected projects' delete",
    screen: "dashboard",
    open: async (page, words) => {
      await page.getByRole("button", { name: words.select, exact: true }).click();
      await page.getByLabel(words.selectProject(`Asked-${words.locale}`), { exact: true }).check();
      await page.getByRole("button", { name: words.deleteSelected }).click();
    },
    dialog: sharedDialog,
    focused: (words) => words.cancel,
    after: (page, words) => page.getByRole("button", { name: words.done, exact: true }).click(),
  },
  {
    name: "regenerating handwritten source from the blocks",
    screen: "workspace",
    open: async (page, words) => {
      await page.getByRole("tab", { name: words.source, exact: true }).click();
      const pane = page.locator('[data-zarn-role="sketch-pane"]');
      await pane.locator(".cm-line").first().click();
      await page.keyboard.press("Control+Home");
      await page.keyboard.type("// handwritten\n");
      await pane.getByRole("button", { name: words.sourceActions }).click();
      await page.getByRole("menuitem", { name: words.regenerate }).click();
    },
    dialog: sharedDialog,
    focused: (words) => words.cancel,
    after: async (page, words) => {
      await page.getByRole("tab", { name: words.blocks, exact: true }).click();
      await page.locator('[data-zarn-role="sketch-pane"]').waitFor({ state: "detached" });
    },
  },
  {
    name: "a source file's delete",
    screen: "workspace",
    open: async (page, words) => {
      await page.locator('[data-zarn-role="source-workbench-rail"]').click();
      const bench = page.locator('[data-zarn-role="source-workbench"]');
      await bench.getByTitle(words.newSourceFile).click();
      const dialog = page.locator('[data-zarn-role="source-file-dialog"]');
      await dialog.getByLabel(words.relativePath).fill("src/Asked.cpp");
      await dialog.getByRole("button", { name: words.createFile }).click();
      await dialog.waitFor({ state: "detached" });
      await bench.getByTitle(words.fileActions).first().click();
      await bench.getByRole("menuitem", { name: words.deleteFile }).click();
    },
    dialog: '[data-zarn-role="source-file-dialog"]',
    focused: (words) => words.cancel,
  },
  {
    name: "leaving unsaved work",
    screen: "workspace",
    open: async (page, words) => {
      await page.evaluate(() => {
        const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
        Blockly.serialization.blocks.append({ type: "text", fields: { TEXT: "unsaved" } }, workspace);
      });
      await page.locator('[data-zarn-role="save-project"]:enabled').waitFor();
      await page.getByRole("button", { name: words.back }).first().click();
    },
    dialog: '[data-zarn-role="unsaved-changes-dialog"]',
    focused: (words) => words.saveAndGoBack,
  },
  {
    name: "a checkpoint's restore",
    screen: "workspace",
    open: async (page, words) => {
      await page.locator(checkpointsButton).click();
      await page.locator('[data-zarn-role="checkpoint-save"]:enabled').click();
      await page.locator('[data-zarn-role="checkpoint-dialog"]').getByRole("button", { name: words.restore, exact: true }).first().click();
    },
    dialog: checkpointQuestion,
    focused: (words) => words.restore,
  },
  {
    name: "a checkpoint's delete",
    screen: "workspace",
    open: (page, words) => page.locator('[data-zarn-role="checkpoint-dialog"]').getByRole("button", { name: words.delete, exact: true }).first().click(),
    dialog: checkpointQuestion,
    focused: (words) => words.cancel,
    after: async (page) => {
      await page.keyboard.press("Escape");
      await page.locator('[data-zarn-role="checkpoint-dialog"]').waitFor({ state: "detached" });
    },
  },
  {
    name: "clearing the compile cache",
    screen: "workspace",
    open: async (page) => {
      await page.locator('[data-zarn-role="board-button"]').click();
      await page.locator('[data-zarn-role="cache-clear"]:enabled').click();
    },
    dialog: sharedDialog,
    focused: (words) => words.cancel,
    after: async (page) => {
      await page.keyboard.press("Escape");
      await page.locator('.board-panel[role="dialog"]').waitFor({ state: "detached" });
    },
  },
];

for (const words of k_languages) {
  test(`every confirmation opens on cancel for a warning or danger and on its confirm button otherwise (${words.locale})`, async () => {
    const context = await session.browser.newContext({ locale: words.locale, viewport: { width: 1400, height: 900 } });
    const page = await dashboard(context);
    const { path } = await invoke(page, "create_project", { name: `Asked-${words.locale}`, board: "arduino:avr:uno", templateId: "empty" });
    await page.reload();
    await page.locator(`[data-zarn-project="Asked-${words.locale}"]`).waitFor();
    for (const row of k_confirmations) {
      if (row.screen === "workspace" && !(await page.locator('[data-zarn-role="workspace"]').count())) await openWorkspace(page, path);
      await row.open(page, words);
      const dialog = page.locator(row.dialog);
      await dialog.waitFor();
      const focused = await dialog.evaluate((box) => (box.contains(document.activeElement) && document.activeElement.tagName === "BUTTON" ? document.activeElement.textContent : null));
      assert.equal(focused, row.focused(words), `${row.name}: the first focus`);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await row.after?.(page, words);
    }
    await context.close();
  });
}

/** The menus of the workspace, each by the button that opens it, made to show first where `prepare` says. */
const k_menus = [
  { name: "the file menu", opener: fileMenu },
  {
    name: "the port menu",
    opener: '[data-zarn-role="port-button"]',
    // Opening rescans the ports: the list is read once the scan is done.
    shown: (menu, words) => menu.locator('button[role="menuitem"]:enabled', { hasText: words.refresh }).waitFor(),
  },
  { name: "the debug upload options", opener: '[data-zarn-role="build-special-upload-trigger"]' },
  { name: "the view menu", opener: '[data-zarn-role="view-menu-button"]' },
  { name: "the theme menu", opener: '[data-zarn-role="theme-button"]' },
  {
    name: "a source file's menu",
    opener: '[data-zarn-role="source-workbench"] .source-menu-button',
    prepare: async (page, words) => {
      await page.locator('[data-zarn-role="source-workbench-rail"]').click();
      await page.locator('[data-zarn-role="source-workbench"]').getByTitle(words.newSourceFile).click();
      const dialog = page.locator('[data-zarn-role="source-file-dialog"]');
      await dialog.getByLabel(words.relativePath).fill("src/Menu.cpp");
      await dialog.getByRole("button", { name: words.createFile }).click();
      await dialog.waitFor({ state: "detached" });
    },
  },
];

for (const words of k_languages) {
  test(`every menu of the workspace works by the keyboard alone (${words.locale})`, async () => {
    const context = await session.browser.newContext({ locale: words.locale, viewport: { width: 1400, height: 900 } });
    const page = await dashboard(context);
    const { path } = await invoke(page, "create_project", { name: `Menus ${words.locale}`, board: "arduino:avr:uno", templateId: "empty" });
    await page.reload();
    await openWorkspace(page, path);
    // A port, so that the port menu lists one and the trace upload can be chosen.
    const board = new ScriptedBoard("ready\r\n");
    await board.start();
    try {
      const port = join(session.folder, `menus-${words.locale}`);
      board.linkAt(port);
      await choosePort(page, port);
      const menu = page.locator('[role="menu"]');
      // Where the focus is: the position among the open menu's enabled controls, "opener", or what else.
      const focus = (opener) =>
        page.evaluate((opener) => {
          const at = document.activeElement;
          if (at?.matches(opener)) return "opener";
          const open = document.querySelector('[role="menu"]');
          const controls = open ? [...open.querySelectorAll("button, input, select")].filter((control) => !control.disabled) : [];
          return controls.includes(at) ? { at: controls.indexOf(at), of: controls.length, field: at.matches("input") } : at?.outerHTML.slice(0, 80) ?? null;
        }, opener);
      for (const row of k_menus) {
        await row.prepare?.(page, words);
        const opener = page.locator(row.opener);
        await opener.focus();
        await page.keyboard.press("Enter");
        await menu.waitFor();
        await row.shown?.(menu, words);
        const first = await focus(row.opener);
        assert.equal(first?.at, 0, `${row.name}: the focus moves to its first control, not ${JSON.stringify(first)}`);
        // The arrows wrap; Home and End go to the ends, except in a text field, whose caret they move.
        const count = first.of;
        let now = first;
        for (const key of ["ArrowDown", "End", "ArrowDown", "ArrowUp", "ArrowDown", "ArrowDown", "Home", "ArrowUp"]) {
          const expected = now.field && (key === "Home" || key === "End") ? now.at : { ArrowDown: (now.at + 1) % count, ArrowUp: (now.at + count - 1) % count, Home: 0, End: count - 1 }[key];
          await page.keyboard.press(key);
          now = await focus(row.opener);
          assert.equal(now?.at, expected, `${row.name}: after ${key}, ${JSON.stringify(now)}`);
        }
        if (row.opener.includes("port-button")) {
          assert.equal(await menu.getByRole("textbox", { name: words.portPath }).count(), 1, "the port's path field is named");
        }
        for (const key of ["Escape", "Tab", "Shift+Tab"]) {
          if (!(await menu.count())) {
            await page.keyboard.press("Enter");
            await menu.waitFor();
          }
          await page.keyboard.press(key);
          await menu.waitFor({ state: "detached" });
          assert.equal(await focus(row.opener), "opener", `${row.name}: ${key} closes it with the focus back on its button`);
        }
      }
    } finally {
      await context.close();
      await board.stop();
    }
  });
}
