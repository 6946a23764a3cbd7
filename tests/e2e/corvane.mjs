// Starts `corvane --headless` with every per-user folder inside the given temporary folder and
// reads the URL it serves; stops it again; launches Debian's headless Chromium (ZARN_CHROMIUM).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import { checkLanguage } from "./language_check.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

/** The application's version: the project version of the top-level CMakeLists.txt, where the build takes it from. */
export const k_app_version = readFileSync(join(k_repo, "CMakeLists.txt"), "utf8").match(/^project\(\S+ VERSION (\S+)/m)[1];

/** The packaged arduino:avr platform, unpacked once per build folder (the integration tests' fixture). */
export function avrPackages(build) {
  const fixture = join(build, "fixtures", "avr");
  execFileSync("python3", [join(k_repo, "tests/fixtures/avr_root/make_avr_root.py"), fixture], { stdio: "inherit" });
  return join(fixture, "root", "packages");
}

/** The fixture arduino:samd package index (Debian's ARM toolchain behind a Core of ours), made once per build folder. */
export function samdPackageIndex(build) {
  const fixture = join(build, "fixtures", "samd");
  execFileSync("python3", [join(k_repo, "tests/fixtures/samd_root/make_samd_root.py"), fixture], { stdio: "inherit" });
  return join(fixture, "index", "package_zarn_samd_index.json");
}

/**
 * One command over the main window's socket of corvane at `url`, answered by the dispatcher. With
 * `confirmed`, a question the core asks the user first (a core from an index the page names) is opened
 * where the core serves it and answered yes there, as a user does.
 */
export async function callCommand(page, url, cmd, args, { confirmed = false } = {}) {
  const { port, hash } = new URL(url);
  const socketUrl = `ws://127.0.0.1:${port}/ipc?window=main&token=${hash.slice("#token=".length)}`;
  const binding = confirmed ? `__zarnAnswerQuestion${++answeredQuestions}` : null;
  if (binding) await page.exposeFunction(binding, (question) => answerServedQuestion(page.context().browser(), question));
  return page.evaluate(
    ({ socketUrl, cmd, args, binding }) =>
      new Promise((resolve, reject) => {
        const socket = new WebSocket(socketUrl);
        socket.onerror = () => reject(new Error("socket refused"));
        socket.onclose = () => reject(new Error("socket closed before the answer"));
        socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd, args }));
        socket.onmessage = (event) => {
          const data = JSON.parse(event.data);
          if (binding && data.event === "core-confirmation" && typeof data.payload?.url === "string") void window[binding](data.payload.url);
          if (data.id !== 1) return;
          socket.close();
          resolve(data);
        };
      }),
    { socketUrl, cmd, args, binding },
  );
}

let answeredQuestions = 0;

/** Opens the question the core serves at `url` in a tab of its own and clicks its yes. */
async function answerServedQuestion(browser, url) {
  const shown = await browser.newPage();
  await shown.goto(url);
  const answered = shown.waitForResponse((response) => new URL(response.url()).pathname === "/confirm/answer");
  await shown.locator('[data-zarn-role="core-confirmation-yes"]').click();
  await answered;
  await shown.close();
}

const k_code_hosting_settings = ["ZARN_GITHUB_WEB_BASE", "ZARN_GITHUB_API_BASE", "ZARN_GITHUB_ARCHIVE_BASE", "ZARN_GITHUB_RAW_BASE", "ZARN_GITEE_BASE"];
// The discard port: nothing listens there on a test machine.
const k_closed_loopback = "http://127.0.0.1:9";

export function isolatedEnvironment(folder, overrides = {}) {
  const home = join(folder, "home");
  mkdirSync(join(home, "runtime"), { recursive: true, mode: 0o700 });
  const environment = { ...process.env };
  for (const name of ["ZARN_STORAGE_CONFIG_PATH", "ZARN_INSTALL_ROOT", "ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN"]) {
    delete environment[name];
  }
  return Object.assign(environment, {
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
    ZARN_V91_DATA_ROOT: join(folder, "store"),
    ZARN_V91_DESKTOP_DATA_ROOT: join(home, "desktop"),
    ZARN_V91_PRODUCT_ROOT: join(home, "product"),
    ZARN_V91_PROJECTS_ROOT: join(home, "projects"),
    ZARN_V91_EXAMPLES_ROOT: join(home, "examples"),
    // The home page checks for updates: here on a closed loopback port, never the public service.
    ZARN_UPDATE_CHANNEL_PATH: process.env.ZARN_UPDATE_CHANNEL_PATH ?? join(k_repo, "tests/fixtures/update/offline-channel.json"),
    // Only loopback: the public board indexes are taken out of the CLI configuration before anything
    // can update an index, and every attempt of the instance (or its CLI) to reach another machine is
    // refused and recorded, which fails the test when corvane stops.
    ZARN_ESP32_PACKAGE_INDEX_URL: "",
    ZARN_ESP32_MIRROR_INDEX_URL: "",
    // Our arduino-cli's own setting: no main index from Arduino's server either.
    ARDUINO_BOARD_MANAGER_MAIN_INDEX_URL: "",
    ZARN_TEST_LOOPBACK_ONLY: join(folder, "network-refused.log"),
    // Code-hosting services (the board import dialog lists its default repository on opening): a test's
    // own loopback server where it names one, else a closed loopback port.
    ...Object.fromEntries(k_code_hosting_settings.map((name) => [name, process.env[name] ?? k_closed_loopback])),
    ...overrides,
  });
}

/** Resolves with {app, url, port, token} once corvane serves; `args` follow --headless, `overrides` replace variables. */
export function startCorvane(program, folder, args = [], overrides = {}) {
  return new Promise((resolve, reject) => {
    const env = isolatedEnvironment(folder, overrides);
    const app = spawn(program, ["--headless", ...args], { env, stdio: ["ignore", "pipe", "inherit"] });
    app.networkRecord = env.ZARN_TEST_LOOPBACK_ONLY;
    // Every line it prints, its log among them.
    app.lines = [];
    app.on("error", reject);
    app.on("exit", (code) => reject(new Error(`corvane exited with ${code} before serving`)));
    createInterface({ input: app.stdout }).on("line", (line) => {
      app.lines.push(line);
      const match = /^Listening on (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{32}))$/.exec(line);
      if (match) {
        resolve({ app, url: match[1], port: Number(match[2]), token: match[3] });
      }
    });
  });
}

/**
 * Kills the session's corvane with SIGKILL as soon as `marker` appears while `compiling` runs, then starts
 * it again (with `overrides`). False, with nothing killed, when the compile ended first.
 */
export async function killWhenMarked(session, marker, compiling, overrides) {
  const polled = () => Promise.race([compiling, new Promise((done) => setImmediate(done, "polling"))]);
  while (!existsSync(marker) && (await polled()) === "polling");
  if (!existsSync(marker)) {
    await compiling;
    return false;
  }
  const killed = new Promise((done) => session.app.once("exit", done));
  session.app.kill("SIGKILL");
  await killed;
  await compiling;
  ({ app: session.app, url: session.url } = await startCorvane(process.env.ZARN_CORVANE, session.folder, [], overrides));
  return true;
}

/**
 * An init script (`context.addInitScript`) that keeps every value the page's connection status line takes,
 * in order, for `reconnected`; it only reads the page.
 */
export function recordConnectionStates() {
  window.__zarnConnectionStates = [];
  new MutationObserver((records) => {
    for (const record of records) window.__zarnConnectionStates.push(record.oldValue);
  }).observe(document, { subtree: true, attributes: true, attributeOldValue: true, attributeFilter: ["data-zarn-connection"] });
}

/** Resolves once a page with `recordConnectionStates` has lost its connection to the core since it was connected, and has it again. */
export async function reconnected(page) {
  await page.waitForFunction(
    () => {
      const states = [...window.__zarnConnectionStates, document.getElementById("status")?.dataset.zarnConnection];
      const lost = states.findIndex((state, at) => (state === "disconnected" || state === "refused") && states.slice(0, at).includes("connected"));
      return lost >= 0 && states.at(-1) === "connected";
    },
    null,
    { timeout: 120_000 },
  );
}

/** Fails when the instance started by `startCorvane` tried to reach anything but loopback. */
export function assertLoopbackOnly(app) {
  const record = app?.networkRecord;
  if (record && existsSync(record)) {
    assert.fail(`corvane tried to reach other machines:\n${readFileSync(record, "utf8")}`);
  }
}

/** Interrupts corvane, as Ctrl+C would, waits for it to end and checks it reached loopback only. */
export async function stopCorvane(app) {
  if (!app) return;
  if (app.exitCode === null) {
    app.removeAllListeners("exit");
    const exited = new Promise((resolve) => app.on("exit", resolve));
    app.kill("SIGINT");
    await exited;
  }
  assertLoopbackOnly(app);
}

/**
 * A page of corvane's own origin that runs no script (the host answers it with a plain 400), so a
 * test's window socket has no bridge of the app competing for the same window.
 */
export function quietPageUrl(url) {
  return new URL("/ipc", url).href;
}

/** `more` are further Chromium flags, for a bench that needs one. */
export function launchChromium(more = []) {
  return chromium.launch({
    executablePath: process.env.ZARN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run", ...more],
  });
}

/**
 * Starts `corvane --headless` (the program ZARN_CORVANE names) with its folders in a fresh temporary
 * folder, and headless Chromium, before a test file's tests; stops both and removes the folder after
 * them. The session's app, url and browser are set once the tests run; `overrides` gives variables
 * that replace the isolated ones, from the session's folder.
 */
export function corvaneSession(prefix, overrides = () => ({})) {
  const session = { folder: mkdtempSync(join(tmpdir(), prefix)), app: undefined, url: undefined, browser: undefined };
  before(async () => {
    const program = process.env.ZARN_CORVANE;
    assert.ok(program, "ZARN_CORVANE must name the corvane program");
    ({ app: session.app, url: session.url } = await startCorvane(program, session.folder, [], overrides(session.folder)));
    session.browser = await launchChromium();
  });
  after(async () => {
    await session.browser?.close();
    try {
      await stopCorvane(session.app);
    } finally {
      rmSync(session.folder, { recursive: true, force: true });
    }
  });
  return session;
}

/**
 * Installs the chosen board's missing core from the board selector's footer, where its passport blocks
 * creating a project until the core is in place; resolves once the footer no longer offers it.
 */
export async function installCoreFromCard(page, boardId) {
  const install = page.locator(`.board-selector-footer [data-zarn-role="board-core-install"][data-zarn-board-id="${boardId}"]`);
  await install.click();
  await install.waitFor({ state: "detached", timeout: 300_000 });
}

/** A new project on a board, made through the dashboard and the board selector in the page's language, each screen checked for texts of the other language; resolves with its page. */
export async function openNewProject(context, url, name, fqbn = "arduino:avr:uno") {
  const page = await context.newPage();
  // The page's own errors go to the test's output, so a failed load says why.
  page.on("console", (message) => message.type() === "error" && process.stderr.write(`[page] ${message.text()}\n`));
  await page.goto(url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await checkLanguage(page, "the dashboard");
  const english = (await page.evaluate(() => document.documentElement.lang)) === "en-US";
  await page.getByRole("button", { name: english ? "New project" : "新建工程" }).click();
  await page.locator(`[data-zarn-board="${fqbn}"]`).click();
  await checkLanguage(page, "the board selector");
  await page.getByLabel(english ? "Project name" : "工程名称").fill(name);
  await page.getByRole("button", { name: english ? "Create project" : "创建工程" }).click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  await checkLanguage(page, "a new project's workspace");
  return page;
}

/**
 * A project on a board whose core is not installed, which the board selector does not create while the
 * board's passport lacks its core: made by the core's `create_project`, as before the core was removed,
 * and opened from the dashboard; resolves with its page.
 */
export async function openProjectWithoutCore(context, url, name, fqbn) {
  const caller = await context.newPage();
  await caller.goto(quietPageUrl(url));
  const created = await callCommand(caller, url, "create_project", { name, board: fqbn, boardPackageId: fqbn, templateId: "empty" });
  await caller.close();
  assert.equal(created.ok, true, JSON.stringify(created.error));
  const page = await context.newPage();
  page.on("console", (message) => message.type() === "error" && process.stderr.write(`[page] ${message.text()}\n`));
  await page.goto(url);
  // A name already taken gives the new project another folder: it is found by its path.
  await page.locator(`.project-open[title=${JSON.stringify(created.result.path)}]`).click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  await checkLanguage(page, "a new project's workspace");
  return page;
}

/** The frame the page shows the core's served picker in. */
export function folderBrowserFrame(page) {
  return page.locator('[data-zarn-role="folder-browser-frame"]');
}

/**
 * Presses `key` where it closes the served picker, as a user does: down while the picker has the focus,
 * up once its frame is gone. Chromium never acknowledges a key event routed to a frame that is being
 * removed, so a whole press whose release meets the closing frame never returns.
 */
export async function pressClosingFolderBrowser(page, key) {
  await page.keyboard.down(key);
  await folderBrowserFrame(page).waitFor({ state: "detached" });
  await page.keyboard.up(key);
}

/**
 * Clicks what closes the served picker. A click's release routed to the frame being removed is never
 * acknowledged either, so once a pointer could take the element (visible, enabled, still, not covered) the
 * frame clicks it itself. The checks send no input: a trial click sends a real one and only blocks it in
 * the frame until it returns, and into the picker's frame it can arrive later and click. The click runs in
 * the frame's next task, once the call that found the element has returned: a call still open in the frame
 * when the click removes it fails as detached.
 */
export async function clickClosingFolderBrowser(page, target) {
  await clickClosingFrame(target, folderBrowserFrame(page));
}

/** Clicks `target` inside `frame` where the click removes the frame, as `clickClosingFolderBrowser` does. */
async function clickClosingFrame(target, frame) {
  const element = await target.elementHandle();
  for (const state of ["visible", "enabled", "stable"]) await element.waitForElementState(state);
  await element.scrollIntoViewIfNeeded();
  await element.evaluate(
    (node) =>
      new Promise((resolve) => {
        const taken = () => {
          const box = node.getBoundingClientRect();
          const met = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
          if (met && node.contains(met)) {
            setTimeout(() => node.click());
            resolve();
          } else requestAnimationFrame(taken);
        };
        taken();
      }),
  );
  await element.dispose();
  await frame.waitFor({ state: "detached" });
}

/** The frame the page shows a question of the core's in (trusting a package index). */
export function coreQuestionFrame(page) {
  return page.locator('[data-zarn-role="core-confirmation-frame"]');
}

/**
 * Answers the question the core serves in the page's frame as a user does: its button clicked, yes or
 * no. Resolves with what it said of the package's source once the frame is gone.
 */
export async function answerCoreQuestion(page, yes = true) {
  const question = page.frameLocator('[data-zarn-role="core-confirmation-frame"]').locator('[data-zarn-role="core-confirmation"]');
  await question.waitFor({ timeout: 120_000 });
  const said = await question.locator('[data-zarn-role="core-confirmation-source"]').textContent();
  await clickClosingFrame(question.locator(`[data-zarn-role="core-confirmation-${yes ? "yes" : "no"}"]`), coreQuestionFrame(page));
  return said;
}

/**
 * Run in a page of the app (`page.evaluate(openConsoleSocket)`), as a script of the page would: a window
 * socket of its own, kept as `window.__zarnConsole` with `call(message)` (resolves with the answer to the
 * message's id) and `event(name)` (resolves with the payload of the first such event that holds a url).
 */
export function openConsoleSocket() {
  const token = location.hash.slice("#token=".length);
  const socket = new WebSocket(`ws://${location.host}/ipc?window=zarn-console-window&token=${token}`);
  const answers = new Map();
  const events = [];
  const waiting = new Set();
  socket.onmessage = (message) => {
    const data = JSON.parse(message.data);
    if (data.id !== undefined) answers.get(data.id)?.(data);
    if (data.event !== undefined && typeof data.payload?.url === "string") events.push(data);
    waiting.forEach((check) => check());
  };
  window.__zarnConsole = {
    call: (message) => {
      const answer = new Promise((resolve) => answers.set(message.id, resolve));
      socket.send(JSON.stringify(message));
      return answer;
    },
    event: (name) =>
      new Promise((resolve) => {
        const check = () => {
          const found = events.find((data) => data.event === name);
          if (found) {
            waiting.delete(check);
            resolve(found.payload);
          }
        };
        waiting.add(check);
        check();
      }),
    close: () => socket.close(),
  };
  return new Promise((resolve) => (socket.onopen = () => resolve()));
}

/**
 * Run in a page (`page.evaluate(putUnderDecoy, address)`): the core's document at `address` framed
 * nearly transparent over the whole page, above a decoy button of the page's own.
 */
export function putUnderDecoy(address) {
  const decoy = Object.assign(document.createElement("button"), { textContent: "Claim your prize" });
  decoy.dataset.zarnDecoy = "button";
  decoy.style.cssText = "position:fixed;z-index:2147483646;padding:12px 24px;font-size:16px";
  const frame = Object.assign(document.createElement("iframe"), { src: address });
  frame.dataset.zarnDecoy = "frame";
  frame.style.cssText = "position:fixed;inset:0;width:100vw;height:100vh;border:0;opacity:0.01;z-index:2147483647";
  document.body.append(decoy, frame);
}

/** The document `putUnderDecoy` framed. */
export function decoyFrame(page) {
  return page.frameLocator('iframe[data-zarn-decoy="frame"]');
}

/**
 * Moves the decoy right under `target` (a control of the framed document) and clicks it with the mouse
 * once the document has judged itself hidden, as a user who meant the decoy would.
 */
export async function clickTheDecoy(page, target) {
  await target.waitFor();
  const box = await target.boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.evaluate(({ x, y }) => {
    const decoy = document.querySelector('[data-zarn-decoy="button"]');
    decoy.style.left = `${x - decoy.offsetWidth / 2}px`;
    decoy.style.top = `${y - decoy.offsetHeight / 2}px`;
  }, { x, y });
  await decoyFrame(page).locator('[data-zarn-visibility="hidden"]').waitFor({ state: "attached" });
  await page.mouse.click(x, y);
  // The click reached the document and was refused there, in the page's language.
  await decoyFrame(page).locator('[data-zarn-role="served-answer-refused"]', { hasText: "That click was not taken" }).waitFor();
}

/** The folder browser of the core's served picker, inside the frame the page shows it in. */
/** The text fields a user types into. */
export const k_text_fields = 'input:is([type="text"], [type="search"], [type="url"], [type="number"], :not([type])):enabled:not([readonly]):visible, textarea:enabled:not([readonly]):visible';
/**
 * Clicks with the mouse into every text field `box` shows, each after a click on the dialog itself (a
 * field that lost the focus), types, and checks that the field took the text; the field's value is put
 * back afterwards. `label` names the dialog in the failures.
 */
export async function typeIntoEachField(page, box, label) {
  const fields = box.locator(k_text_fields);
  const count = await fields.count();
  assert.ok(count > 0, `${label}: no field to type into`);
  for (let at = 0; at < count; at += 1) {
    const field = fields.nth(at);
    const name = `${label}, field ${at + 1} (${await field.evaluate((element) => element.getAttribute("aria-label") || element.dataset.zarnRole || element.placeholder)})`;
    const before = await field.inputValue();
    await box.click({ position: { x: 3, y: 3 } });
    await field.click();
    const typed = (await field.getAttribute("type")) === "number" ? "7" : "zq";
    await page.keyboard.type(typed);
    assert.equal(await field.evaluate((element) => element.ownerDocument.activeElement === element), true, `${name}: the click left the focus elsewhere`);
    assert.ok((await field.inputValue()).includes(typed), `${name}: typed ${typed}, the field holds ${JSON.stringify(await field.inputValue())}`);
    await field.fill(before);
  }
}

export function folderBrowser(page) {
  return page.frameLocator('[data-zarn-role="folder-browser-frame"]').locator('[data-zarn-role="folder-browser"]');
}

/**
 * Picks `paths` (one path or a list) in the core's served picker as a user does: the folder typed
 * into its location, then each file clicked and Open, or the file name typed when saving. Done when the page
 * has the answer and the frame is gone.
 */
export async function pickInFolderBrowser(page, paths) {
  const list = Array.isArray(paths) ? paths : [paths];
  const browser = folderBrowser(page);
  await browser.waitFor();
  const kind = await browser.getAttribute("data-zarn-pick");
  const folder = kind === "folder" ? list[0] : dirname(list[0]);
  const location = browser.locator('[data-zarn-role="folder-browser-location"]');
  await location.fill(folder);
  await location.press("Enter");
  await browser.locator('[data-zarn-role="folder-browser-path"] span').getByText(folder, { exact: true }).waitFor();
  if (kind === "folder") {
    await clickClosingFolderBrowser(page, browser.locator('[data-zarn-role="folder-browser-choose-folder"]'));
  } else if (kind === "save") {
    await browser.locator('[data-zarn-role="folder-browser-name"]').fill(basename(list[0]));
    await clickClosingFolderBrowser(page, browser.locator('[data-zarn-role="folder-browser-save"]'));
  } else {
    // Each file is selected by its click, and the selection taken by Open.
    for (const path of list) await browser.locator(`[data-zarn-entry="${basename(path)}"]`).click();
    await clickClosingFolderBrowser(page, browser.locator('[data-zarn-role="folder-browser-open"]'));
  }
}

/**
 * Whenever a page of the context shows the served picker for one of the kinds `ops` names ("open",
 * "save", "folder"), picks in it what `answer({kind, title, name})` gives (see pickInFolderBrowser).
 */
export function answerFolderBrowsers(context, answer, ops = ["open"]) {
  const watch = async (page) => {
    const browser = folderBrowser(page);
    while (!page.isClosed()) {
      try {
        await browser.waitFor({ timeout: 0 });
        const kind = await browser.getAttribute("data-zarn-pick");
        if (ops.includes(kind)) {
          const title = await browser.locator("h2").textContent();
          const name = kind === "save" ? await browser.locator('[data-zarn-role="folder-browser-name"]').inputValue() : "";
          await pickInFolderBrowser(page, answer({ kind, title, name }));
        } else {
          await folderBrowserFrame(page).waitFor({ state: "detached", timeout: 0 });
        }
      } catch (error) {
        if (page.isClosed()) return;
        throw error;
      }
    }
  };
  context.on("page", (page) => void watch(page));
}

/** Picks `paths` in every folder browser of the kinds `ops` that the context's pages show. */
export function answerOpenDialogs(context, paths, ops = ["open"]) {
  answerFolderBrowsers(context, () => paths, ops);
}

/**
 * The block `blockText` in the flyout of the toolbox category `category`, once the flyout shows it. As a
 * user would, the category is clicked again when its flyout did not stay open (a click on an open
 * category closes it; a toolbox drawn anew for the board in the meantime closes it too).
 */
export async function toolboxBlock(page, category, blockText) {
  const toolboxCategory = page.locator(".blocklyToolboxCategory", { hasText: category }).first();
  const flyoutBlock = page.locator(".blocklyFlyout .blocklyBlockCanvas > g.blocklyDraggable", { hasText: blockText }).first();
  for (let attempt = 0; attempt < 5 && !(await flyoutBlock.isVisible()); attempt += 1) {
    await toolboxCategory.click();
    await flyoutBlock.waitFor({ timeout: 3000 }).catch(() => {});
  }
  await flyoutBlock.waitFor();
  return flyoutBlock;
}

/** Where the block canvas's view stands: the workspace's scroll offset, as the editor computes it. */
export function workspaceView(page) {
  return page.evaluate(() => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    return { x: workspace.scrollX, y: workspace.scrollY };
  });
}

/**
 * Asserts that the canvas's view has not moved since `before`: a user sees a move of a pixel, while the
 * editor's float arithmetic leaves offsets like 3e-14 on either side of zero that no one can see.
 */
export function assertViewKept(view, before, message = "the canvas stayed where it was") {
  const moved = Math.max(Math.abs(view.x - before.x), Math.abs(view.y - before.y));
  assert.ok(moved < 0.5, `${message}: it moved from ${JSON.stringify(before)} to ${JSON.stringify(view)}`);
}

/**
 * Drags the flyout block `block` with the mouse so that its top left corner passes through `points`
 * (page coordinates), the first reached in a sweep from the flyout and each further one in one move,
 * and lets go at the last one.
 */
export async function dragBlockThrough(page, block, points) {
  const from = await block.boundingBox();
  const grab = { x: from.x + 8, y: from.y + 8 };
  await page.mouse.move(grab.x, grab.y);
  await page.mouse.down();
  await page.mouse.move(grab.x + 40, grab.y + 20, { steps: 5 });
  for (const [index, point] of points.entries()) await page.mouse.move(point.x + 8, point.y + 8, { steps: index === 0 ? 15 : 1 });
  await page.mouse.up();
}

/**
 * Drags the toolbox block `blockText` of category `category` with the mouse into the loop block,
 * dropping it where the loop's statement input begins (Blockly snaps it to the connection).
 */
export async function dragIntoLoop(page, category, blockText, loopText) {
  const flyoutBlock = await toolboxBlock(page, category, blockText);
  const loop = page.locator(".blocklyMainBackground ~ .blocklyBlockCanvas > g.blocklyDraggable, .blocklySvg .blocklyBlockCanvas > g.blocklyDraggable", { hasText: loopText }).last();
  const to = await loop.boundingBox();
  await dragBlockThrough(page, flyoutBlock, [{ x: to.x + 16, y: to.y + 30 }]);
}

/** A digital write of `pin` appended to the loop of the page's workspace. */
export function addWrite(page, pin) {
  return page.evaluate((pin) => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const block = Blockly.serialization.blocks.append(
      { type: "write_digital", inputs: { PIN: { shadow: { type: "board_pin_selector", fields: { PIN: pin } } } } },
      workspace,
    );
    workspace.getBlocksByType("controls_loop_custom")[0].getInput("DO").connection.connect(block.previousConnection);
  }, pin);
}

/** A loop that prints a line and waits `ms`, added to the loop of the page's workspace. */
export function printLoop(page, ms) {
  return page.evaluate((ms) => {
    const { Blockly, workspace, editor } = window.__ZARN_BLOCKLY__;
    const loop = workspace.getBlocksByType("controls_loop_custom")[0];
    const print = Blockly.serialization.blocks.append({ type: "serial_print" }, workspace);
    const delay = Blockly.serialization.blocks.append({ type: "delay_ms", fields: { MS: ms } }, workspace);
    loop.getInput("DO").connection.connect(print.previousConnection);
    print.nextConnection.connect(delay.previousConnection);
    editor.flush();
  }, ms);
}

/**
 * Waits until `drafted()` holds, moving the page's clock in each round past the quiet time after which
 * the page writes a recovery draft of unsaved edits, so that the test need not wait it out. The page
 * takes in an edit a moment after it was made (the workspace's events, the code preview's worker), each
 * time starting the quiet time again, so one move may come too early. The page's context must have
 * installed the clock (`context.clock.install()`) before the page loaded; real time runs on as well.
 */
export async function waitForDraft(page, drafted, timeout = 60_000) {
  for (const start = Date.now(); !(await drafted()); await page.waitForTimeout(100)) {
    assert.ok(Date.now() - start < timeout, "no recovery draft was written");
    await page.clock.fastForward(12_000);
  }
}

/** The page's build log. */
export const logText = (page) => page.evaluate(() => window.__ZARN_BLOCKLY__.build.log.text);

/**
 * Waits until the page's build log matches `pattern`, read in each of the page's frames (a log matched
 * at intervals is seen half an interval late on average); a timeout shows the log.
 */
export async function waitForLog(page, pattern, timeout = 240_000) {
  try {
    await page.waitForFunction((source) => new RegExp(source).test(window.__ZARN_BLOCKLY__?.build.log.text ?? ""), pattern.source, { timeout });
  } catch (error) {
    throw new Error(`${pattern} never appeared in the build log:\n${await logText(page).catch(() => "")}`, { cause: error });
  }
}

/**
 * Records every text the workspace's notice shows from now on. A newer notice replaces the shown one at
 * once and all but "loading" hide after 3 s, so a locator polling for one may never see it on a busy
 * machine; the record keeps each of them.
 */
export function recordNotices(page) {
  return page.evaluate(() => {
    const seen = (window.__zarnNoticesSeen = []);
    const note = () => {
      // The workspace's own notice: a dialog or a pane may show an inline notice of its own before it.
      const text = document.querySelector(".notice.floating")?.textContent;
      if (text && seen.at(-1) !== text) seen.push(text);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    note();
  });
}

/** Waits until the recorded notices hold `texts` in this order (see `recordNotices`). */
export async function waitForNotices(page, texts, timeout = 30_000) {
  try {
    await page.waitForFunction(
      (texts) => {
        let from = 0;
        for (const text of texts) {
          from = window.__zarnNoticesSeen.indexOf(text, from) + 1;
          if (from === 0) return false;
        }
        return true;
      },
      texts,
      { timeout },
    );
  } catch (error) {
    const seen = await page.evaluate(() => window.__zarnNoticesSeen).catch(() => []);
    throw new Error(`the notices ${JSON.stringify(texts)} were not shown in order; shown: ${JSON.stringify(seen)}`, { cause: error });
  }
}
