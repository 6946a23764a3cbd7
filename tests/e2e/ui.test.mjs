// Headless Chromium against `corvane --headless`: the web UI boots in both languages, reaches the
// core through its bridge, keeps the theme in step across windows and draws a non-blank page.
// ZARN_CORVANE names the program; every per-user folder it uses lies in a temporary folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { clickClosingFolderBrowser, corvaneSession, folderBrowser, startCorvane, stopCorvane } from "./corvane.mjs";
import { checkLanguage } from "./language_check.mjs";

const session = corvaneSession("zarn-e2e-ui-");
const { folder } = session;

// A project file in the test's folder: an empty document, which every check of a project file accepts.
// The smallest document the core's open check accepts as a project.
const k_project_document = JSON.stringify({ name: "Lamp", board: "arduino:avr:uno", xml: "" });

// The page drops what the browser hands it; only a file in the instance's project folder is in its scope.
const k_projects = join(folder, "home", "projects");

function projectFile(name) {
  mkdirSync(k_projects, { recursive: true });
  const path = join(k_projects, name);
  writeFileSync(path, k_project_document);
  return path;
}

async function openDashboard(context) {
  const page = await context.newPage();
  await page.goto(session.url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await page.waitForFunction(() => document.getElementById("status")?.dataset.zarnConnection === "connected");
  return page;
}

// Counts the distinct colours of a PNG by drawing it in the page.
function distinctColours(page, png) {
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    const colours = new Set();
    for (let index = 0; index < pixels.length; index += 4 * 7) {
      colours.add((pixels[index] << 16) | (pixels[index + 1] << 8) | pixels[index + 2]);
    }
    return colours.size;
  }, png.toString("base64"));
}

for (const [locale, newProject] of [["zh-CN", "新建工程"], ["en-US", "New project"]]) {
  test(`the dashboard opens in ${locale}, greet answers through the bridge and the page is drawn`, async () => {
    const context = await session.browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
    const page = await openDashboard(context);
    assert.equal(await page.evaluate(() => document.documentElement.lang), locale);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.uiLocale), locale);
    await page.getByRole("button", { name: newProject }).waitFor();
    await checkLanguage(page, "the dashboard");
    // The screen reader's status line, which the language check cannot see, speaks the page's language too.
    assert.equal(await page.locator("#status").textContent(), locale === "zh-CN" ? "已连接" : "Connected");
    const answer = await page.evaluate(() => window.__ZARN_BRIDGE__.invoke("greet", { name: "Ada" }));
    assert.equal(answer, "Hello, Ada! Zarn LAB is listening.");
    const refused = await page.evaluate(() => window.__ZARN_BRIDGE__.invoke("Greet", {}).catch((error) => `rejected: ${error}`));
    assert.equal(refused, "rejected: Command Greet not found");
    const shot = await page.screenshot();
    assert.ok((await distinctColours(page, shot)) > 3, "the screenshot is blank");
    await context.close();
  });
}

test("a stored language wins over the browser's and a corrupt one reads as the default", async () => {
  const context = await session.browser.newContext({ locale: "fr-FR" });
  const page = await openDashboard(context);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-CN");
  await page.evaluate(() => localStorage.setItem("zarn.i18n.uiLocale", "EN_us"));
  await page.reload();
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en-US");
  await page.evaluate(() => {
    localStorage.setItem("zarn.i18n.uiLocale", "klingon");
    localStorage.setItem("app_theme", "purple");
  });
  await page.reload();
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dataset.themeMode]), [
    "zh-CN",
    "system",
  ]);
  await context.close();
});

// Each language's texts are a chunk of their own. The page's languages (the interface's, and the blocks',
// whose language the editor's labels follow) come before the first render; Chinese, which a missing text
// falls back to, comes after the first screen of another. A page that cannot load its language is drawn
// in Chinese with the dictionary's notice: its chunk was refused twice, to the page's early preload and to
// the page's own ask (a served chunk is fetched once).
const k_chunks = { english: /\/assets\/en_us-[\w-]+\.js$/, chinese: /\/assets\/zh_cn-[\w-]+\.js$/ };
const k_rows = [
  { locale: "zh-CN", refused: false, lang: "zh-CN", newProject: "新建工程", english: [], notice: null },
  { locale: "zh-CN", blocks: "en-US", refused: false, lang: "zh-CN", newProject: "新建工程", english: [200], notice: null },
  { locale: "en-US", refused: false, lang: "en-US", newProject: "New project", english: [200], notice: null },
  { locale: "en-US", refused: true, lang: "zh-CN", newProject: "新建工程", english: ["refused", "refused"], notice: "所选界面语言的文字未能加载，界面暂以中文显示。" },
];

test("each language's texts come in a chunk of their own, and a page that cannot load its own stays in Chinese with a notice", async () => {
  for (const row of k_rows) {
    const what = `${row.locale}${row.blocks ? ` with blocks in ${row.blocks}` : ""}${row.refused ? " with its chunk refused" : ""}`;
    const context = await session.browser.newContext({ locale: row.locale });
    if (row.blocks) await context.addInitScript((blocks) => window.localStorage.setItem("zarn.i18n.blockLocale", blocks), row.blocks);
    await context.route(k_chunks.english, (route) => (row.refused ? route.abort() : route.continue()));
    const answers = { english: [], chinese: [] };
    let chineseServed;
    const chinese = new Promise((resolve) => (chineseServed = resolve));
    context.on("requestfailed", (request) => {
      if (k_chunks.english.test(request.url())) answers.english.push("refused");
    });
    context.on("response", (answer) => {
      const chunk = Object.keys(k_chunks).find((name) => k_chunks[name].test(answer.url()));
      if (!chunk) return;
      assert.match(answer.headers()["content-type"] ?? "", /^text\/javascript/, what);
      answers[chunk].push(answer.status());
      if (chunk === "chinese") chineseServed();
    });
    const page = await openDashboard(context);
    await page.getByRole("button", { name: row.newProject }).waitFor();
    await chinese;
    assert.equal(await page.evaluate(() => document.documentElement.lang), row.lang, what);
    assert.deepEqual(answers, { english: row.english, chinese: [200] }, what);
    const notice = page.locator('[data-zarn-role="language-notice"]');
    if (row.notice === null) assert.equal(await notice.count(), 0, what);
    else assert.equal(await notice.textContent(), row.notice, what);
    await checkLanguage(page, `the dashboard in ${what}`);
    if (row.locale === "zh-CN" && !row.blocks) {
      // Blocks switched to English: their texts come before the page hears of the choice.
      await page.locator('[data-zarn-role="settings-button"]').click();
      const loaded = page.waitForResponse(k_chunks.english);
      await page.locator('[data-zarn-role="block-language"]').selectOption("en-US");
      assert.equal((await loaded).status(), 200, `${what}, blocks switched to English`);
      assert.equal(await page.locator('[data-zarn-role="block-language"]').inputValue(), "en-US");
    }
    await context.close();
  }
});

test("a theme chosen in one window reaches the other at once", async () => {
  const context = await session.browser.newContext({ locale: "en-US", colorScheme: "light" });
  const main = await openDashboard(context);
  const other = await context.newPage();
  await other.goto(session.url.replace("/#", "/index.html?console=detached#"));
  await other.waitForSelector('[data-zarn-role="console"]');
  assert.equal(await main.evaluate(() => document.documentElement.dataset.theme), "light");
  await other.locator('[data-zarn-role="theme-button"]').click();
  await other.locator('[data-zarn-role="theme-option-dark"]').click();
  await main.waitForFunction(() => document.documentElement.classList.contains("dark"));
  assert.deepEqual(await main.evaluate(() => [document.documentElement.dataset.themeMode, document.documentElement.style.colorScheme]), [
    "dark",
    "dark",
  ]);
  await context.close();
});

test("the page cancels its context menu and reload keys", async () => {
  const context = await session.browser.newContext({ locale: "en-US" });
  const page = await openDashboard(context);
  const cancelled = await page.evaluate(() =>
    [
      new MouseEvent("contextmenu", { bubbles: true, cancelable: true }),
      new KeyboardEvent("keydown", { key: "F5", bubbles: true, cancelable: true }),
      new KeyboardEvent("keydown", { key: "r", ctrlKey: true, bubbles: true, cancelable: true }),
      new KeyboardEvent("keydown", { key: "R", metaKey: true, bubbles: true, cancelable: true }),
      new KeyboardEvent("keydown", { key: "a", ctrlKey: true, bubbles: true, cancelable: true }),
    ].map((event) => !document.body.dispatchEvent(event)),
  );
  assert.deepEqual(cancelled, [true, true, true, true, false]);
  await context.close();
});

test("new project shows the board selector and back returns to the dashboard", async () => {
  const context = await session.browser.newContext({ locale: "en-US" });
  const page = await openDashboard(context);
  await page.getByRole("button", { name: "New project" }).click();
  await page.waitForSelector('[data-zarn-role="board-selector"]');
  await checkLanguage(page, "the board selector");
  await page.getByRole("button", { name: "Back" }).click();
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await context.close();
});

test("the page carries the build's product site and support group", async () => {
  const context = await session.browser.newContext({ locale: "en-US" });
  const page = await openDashboard(context);
  const settings = await page.evaluate(() =>
    Object.fromEntries([...document.querySelectorAll('meta[name^="zarn-s"]')].map((meta) => [meta.name, meta.content])),
  );
  assert.match(settings["zarn-site-url"], /^https:\/\/[^/]+/);
  assert.match(settings["zarn-support-group"], /^\d*$/);
  await context.close();
});

// Drags or drops files with these paths on the page, as the webview reports a drop from a file manager.
function dragFiles(page, type, paths) {
  return page.evaluate(
    ([type, paths]) => {
      const data = new DataTransfer();
      for (const path of paths) data.items.add(new File(["{}"], path.split("/").pop()));
      data.setData("text/uri-list", paths.map((path) => `file://${path}`).join("\r\n"));
      window.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    },
    [type, paths],
  );
}

test("a dropped project file opens the workspace, a second drop switches project and back returns", async () => {
  const context = await session.browser.newContext({ locale: "en-US" });
  const page = await openDashboard(context);
  const drop = (path) => dragFiles(page, "drop", [path]);
  const [first, second] = [projectFile("first.zarn"), projectFile("second.zarn")];
  await drop(first);
  await page.waitForSelector(`[data-zarn-role="workspace"] .project-title[title="${first}"]`, { state: "attached" });
  await drop(second);
  await page.waitForSelector(`[data-zarn-role="workspace"] .project-title[title="${second}"]`, { state: "attached" });
  await page.getByRole("button", { name: "Back" }).click();
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await context.close();
});

test("a dropped project opens through the core's open check and loads its stored blocks, leaving the file as it was", async () => {
  const context = await session.browser.newContext({ locale: "en-US" });
  const page = await openDashboard(context);
  const workspace = {
    blocks: {
      languageVersion: 0,
      blocks: [{
        type: "controls_loop_custom",
        x: 20,
        y: 20,
        inputs: { DO: { block: { type: "write_digital", inputs: {
          PIN: { shadow: { type: "board_pin_selector", fields: { PIN: "13" } } },
          LEVEL: { shadow: { type: "io_level", fields: { LEVEL: "HIGH" } } },
        } } } },
      }],
    },
  };
  mkdirSync(k_projects, { recursive: true });
  const path = join(k_projects, "Stored.zarn");
  const text = JSON.stringify({ name: "Stored", board: "arduino:avr:uno", xml: JSON.stringify(workspace) });
  writeFileSync(path, text);
  await dragFiles(page, "drop", [path]);
  await page.waitForSelector(`[data-zarn-role="workspace"] .project-title[title="${path}"]`, { state: "attached" });
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.workspace.getBlocksByType("write_digital").length === 1);
  await page.waitForFunction(() => document.querySelector('[data-zarn-role="code-preview"]')?.textContent.includes("digitalWrite(13, HIGH);"));
  assert.equal(readFileSync(path, "utf8"), text);
  await context.close();
});

test("a drop the page cannot open shows a warning: focus on its button, Tab stays inside, Escape or Enter closes it and the focus returns", async () => {
  const context = await session.browser.newContext({ locale: "en-US" });
  const page = await openDashboard(context);
  await dragFiles(page, "dragenter", ["/projects/lamp.zarn"]);
  await page.getByText("Release to open lamp.zarn").waitFor();
  await page.keyboard.press("Escape");
  await page.locator('[data-zarn-role="drop-overlay"]').waitFor({ state: "detached" });

  const search = page.getByPlaceholder("Search projects");
  await search.focus();
  const focused = () => page.evaluate(() => document.activeElement?.textContent || document.activeElement?.tagName);
  await dragFiles(page, "drop", ["/home/notes.txt"]);
  const warning = page.getByRole("alertdialog", { name: "Cannot open the dropped project" });
  await warning.getByText('"notes.txt" is not a Zarn project. Drop a .zarn or .dovrel file.').waitFor();
  assert.equal(await focused(), "OK");
  assert.equal(await page.evaluate(() => document.body.classList.contains("dialog-open")), true);
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "OK");
  await page.keyboard.press("Escape");
  await warning.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Search projects");
  assert.equal(await page.evaluate(() => document.body.classList.contains("dialog-open")), false);

  await dragFiles(page, "drop", ["/projects/a.zarn", "/projects/b.zarn"]);
  await warning.getByText("Drop one .zarn or .dovrel project at a time.").waitFor();
  await page.keyboard.press("Enter");
  await warning.waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Search projects");
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await context.close();
});

async function openWorkspace(context, path) {
  const page = await openDashboard(context);
  await dragFiles(page, "drop", [path]);
  await page.waitForSelector('[data-zarn-role="workspace"]');
  return page;
}

test("the workspace header holds the file, board and port groups; the view menu shows and hides the docks", async () => {
  // Every label fits only on the widest screens: the header folds its labels wherever they would not fit.
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 2560, height: 900 } });
  const page = await openWorkspace(context, projectFile("lamp.zarn"));
  await page.locator(".project-title").getByText("lamp.zarn").waitFor();

  // The board details come from the core; without them the board has no options. The port list is
  // this machine's, so the menu shows its ports or says there are none.
  await page.locator('[data-zarn-role="board-button"]').getByText("arduino:avr:uno").click();
  await page.getByRole("dialog", { name: "Build Target Settings" }).getByText("This board needs no further options").waitFor();
  await page.keyboard.press("Escape");
  await page.locator('[data-zarn-role="port-button"]').getByText("No port").click();
  const portMenu = page.getByRole("menu", { name: "Serial port" });
  await portMenu.getByRole("menuitemradio").or(portMenu.getByText("No device detected")).first().waitFor();
  await checkLanguage(page, "the workspace with its port menu");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator('[data-zarn-role="save-project"]').isDisabled(), true);

  // In a browser the page frames the core's picker in place of the shell's dialog; Cancel closes it.
  await page.getByRole("button", { name: "Open project" }).click();
  const folders = folderBrowser(page);
  await folders.waitFor();
  await clickClosingFolderBrowser(page, folders.getByRole("button", { name: "Cancel" }));

  const view = page.locator('[data-zarn-role="view-menu-button"]');
  const menu = page.getByRole("menu", { name: "View" });
  await view.click();
  await menu.getByRole("menuitem", { name: "Close serial monitor" }).click();
  await page.locator('[data-zarn-role="console-dock"]').waitFor({ state: "detached" });
  await view.click();
  await menu.getByRole("menuitem", { name: "Hide code preview" }).click();
  await page.locator('[data-zarn-role="code-dock"]').waitFor({ state: "detached" });
  await view.click();
  await menu.getByRole("menuitem", { name: "Open serial monitor" }).click();
  await page.locator('[data-zarn-role="console-dock"]').waitFor();
  await view.click();
  await menu.getByRole("menuitemradio", { name: /Engineering view/ }).click();
  await page.waitForSelector('[data-zarn-role="workspace"][data-view-mode="engineering"]');
  await view.click();
  await checkLanguage(page, "the engineering view with its view menu");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => localStorage.getItem("zarn.workspace.viewMode")), "engineering");
  await context.close();
});

test("the workspace header narrows: labels go while the project's name stays, then the board and port group takes its own row", async () => {
  // Every label fits only on the widest screens: the header folds its labels wherever they would not fit.
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 2560, height: 900 } });
  const page = await openWorkspace(context, projectFile("lamp.zarn"));
  const visible = (selector) => page.locator(selector).first().isVisible();
  const box = (selector) => page.locator(selector).boundingBox();
  const back = '.header-left button:first-child .label';
  assert.deepEqual([await visible(".project-title"), await visible(back), await visible(".view-label")], [true, true, true]);

  await page.setViewportSize({ width: 1100, height: 800 });
  await page.waitForFunction(() => !document.querySelector(".header-left .label")?.checkVisibility());
  // The view menu's label goes too where the board and port would not fit whole beside it.
  assert.deepEqual([await visible(".project-title"), await visible(back), await visible(".file-group .label")], [true, false, false]);
  assert.equal(await page.getByRole("button", { name: "File ▾" }).isVisible(), true);

  await page.setViewportSize({ width: 1000, height: 800 });
  await page.waitForFunction(() => !document.querySelector(".view-label")?.checkVisibility());

  await page.setViewportSize({ width: 820, height: 800 });
  await page.waitForFunction(() => {
    const group = document.querySelector('[data-zarn-role="board-port-group"]').getBoundingClientRect();
    return group.top >= document.querySelector(".header-left").getBoundingClientRect().bottom;
  });
  const header = await box(".workspace-header");
  const group = await box('[data-zarn-role="board-port-group"]');
  assert.ok(group.width > header.width - 40, `the board and port group spans the header (${group.width} of ${header.width})`);
  await context.close();
});

test("project files named on corvane's command line open at start, once", async () => {
  const projects = join(folder, "named");
  mkdirSync(projects, { recursive: true });
  const lamp = join(projects, "lamp.zarn");
  writeFileSync(lamp, k_project_document);
  writeFileSync(join(projects, "notes.txt"), "");
  // An option the program does not know is passed over: the program starts and opens the project.
  const named = await startCorvane(process.env.ZARN_CORVANE, join(folder, "named-run"), ["--no-such-option", lamp, join(projects, "notes.txt"), `file://${lamp}`]);
  try {
    const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1600, height: 900 } });
    const page = await context.newPage();
    await page.goto(named.url);
    await page.waitForSelector(`[data-zarn-role="workspace"] .project-title[title="${lamp}"]`);
    // Handled opens are acknowledged: a reload starts on the dashboard.
    await page.waitForFunction(async () => (await window.__ZARN_BRIDGE__.invoke("drain_pending_project_opens", {})).length === 0);
    await page.reload();
    await page.waitForSelector('[data-zarn-role="dashboard"]');
    await context.close();
  } finally {
    await stopCorvane(named.app);
  }
});

test("a loaded stack looks disabled exactly where the library says so: inside a disabled block, not after it", async () => {
  const context = await session.browser.newContext({ locale: "en-US" });
  const page = await openWorkspace(context, projectFile("disabled-look.zarn"));
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  const looks = await page.evaluate(() => {
    const hook = window.__ZARN_BLOCKLY__;
    let next = 0;
    const statement = (extra = {}) => ({
      type: "control_delay",
      id: `s${next++}`,
      fields: { UNIT: "MS" },
      inputs: { TIME: { shadow: { type: "math_number", id: `n${next++}`, fields: { NUM: 5 } } } },
      ...extra,
    });
    const chain = (length, at = {}) => {
      const blocks = Array.from({ length }, (_, index) => statement(at[index] ?? {}));
      for (let index = blocks.length - 2; index >= 0; index -= 1) blocks[index].next = { block: blocks[index + 1] };
      return blocks[0];
    };
    hook.open(
      JSON.stringify({
        blocks: {
          languageVersion: 0,
          blocks: [
            // A disabled block in the middle of a chain: the blocks after it stay enabled.
            { type: "controls_setup_custom", id: "setup", x: 40, y: 40, inputs: { DO: { block: chain(4, { 1: { enabled: false } }) } } },
            // A disabled block with a chain inside: all of it looks disabled.
            { type: "controls_loop_custom", id: "loop", x: 380, y: 40, enabled: false, inputs: { DO: { block: chain(3) } } },
          ],
        },
      }),
    );
    const look = () =>
      hook.workspace
        .getAllBlocks(false)
        .filter((block) => block.getSvgRoot().classList.contains("blocklyDisabled") !== (!block.isEnabled() || block.getInheritedDisabled()))
        .map((block) => block.id);
    const disabled = () => hook.workspace.getAllBlocks(false).filter((block) => block.getSvgRoot().classList.contains("blocklyDisabled")).length;
    const loaded = { wrong: look(), disabled: disabled() };
    // The library keeps the look up again after the load.
    hook.workspace.getBlockById("loop").setDisabledReason(false, "MANUALLY_DISABLED");
    return { loaded, enabled: { wrong: look(), disabled: disabled() } };
  });
  // Loaded: the loop and its three statements with their shadows, and one statement of setup with its shadow.
  assert.deepEqual(looks, { loaded: { wrong: [], disabled: 9 }, enabled: { wrong: [], disabled: 2 } });
  await context.close();
});
