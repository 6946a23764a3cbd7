// Headless Chromium against `corvane --headless`: the window fits the common laptop sizes. Screenshots of
// the dashboard, the workspace and source mode at 1280×800 and 1366×768 are checked by element geometry:
// no horizontal scrolling, the settings button and the project's name in sight, a build log that shows
// its last lines and, after a compile, the size lines, and nothing of the block tools over the source editor;
// every header command in sight on a board whose core is missing, setup and loop free at the start, a drop
// that leaves the view where it was, and a monitor and plotter usable at the console's default height.
// Each screen is also checked for texts of the other language. The header keeps every control inside the
// window, whole and apart from the others, at every width from the window's minimum to 2560 px, in both
// languages, with a long board and port name, with short ones that stay readable wherever they give way,
// and while a core installs; at 800×600 it takes at most two rows and at 1280×800 one, with the title's
// unsaved mark, and the block search field lies in the toolbox's column at every common size. At 1280×800
// and 1920×1080 the plotter draws its chart over the console view's whole height, and shown at the
// default height it grows the console with the window.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, cpSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { assertViewKept, avrPackages, corvaneSession, openNewProject, openProjectWithoutCore, startCorvane, stopCorvane, waitForLog, workspaceView } from "./corvane.mjs";
import { checkLanguage } from "./language_check.mjs";
import { choosePort, newUnoProject } from "./virtual_uno.mjs";

const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(dirname(fileURLToPath(import.meta.url)), "../../build/bin/corvane")), "..");

const session = corvaneSession("zarn-e2e-layout-");
// The core is in place before corvane starts, so that a compile's log can be looked at.
cpSync(avrPackages(k_build), join(session.folder, "store", "packages"), { recursive: true });
// A first start without any core: the header offers to install the board's core from the bundled package.
const bare = corvaneSession("zarn-e2e-layout-bare-");
// Screenshots stay for a look after the run when ZARN_E2E_SCREENSHOTS names a folder.
const k_screenshots = process.env.ZARN_E2E_SCREENSHOTS ?? join(session.folder, "screenshots");

/** Saves the screen and checks that it speaks the page's language. */
async function screenshot(page, name) {
  mkdirSync(k_screenshots, { recursive: true });
  await page.screenshot({ path: join(k_screenshots, `${name}.png`) });
  await checkLanguage(page, name);
}

/** What scrolls sideways: the page itself, and every element whose content is wider than its box. */
function horizontalOverflow(page) {
  return page.evaluate(() => {
    const found = [];
    const root = document.scrollingElement;
    if (root.scrollWidth > root.clientWidth) found.push(`page ${root.scrollWidth} > ${root.clientWidth}`);
    for (const element of document.querySelectorAll("header, header *, .dashboard, .rail, .canvas, .workspace, .workspace-main, .console-dock")) {
      const style = getComputedStyle(element);
      // Text for screen readers only (a 1 px box), and names shortened with an ellipsis, are cut on purpose.
      if (element.getBoundingClientRect().width <= 1 || style.textOverflow === "ellipsis") continue;
      if (element.scrollWidth > element.clientWidth + 1 && style.overflowX !== "visible" && style.display !== "none") {
        found.push(`${element.tagName.toLowerCase()}.${[...element.classList].join(".")} ${element.scrollWidth} > ${element.clientWidth}`);
      }
    }
    // A child that sticks out past the window's right edge is cut off even when nothing scrolls.
    for (const element of document.querySelectorAll("header *")) {
      const box = element.getBoundingClientRect();
      if (box.width > 1 && box.right > innerWidth + 0.5) found.push(`${element.tagName.toLowerCase()} "${element.textContent.trim().slice(0, 30)}" ends at ${box.right}`);
    }
    return found;
  });
}

/** True when the element is inside the window and on top at its centre (not covered, not clipped). */
function inSight(page, selector) {
  return page.evaluate((selector) => {
    const element = document.querySelector(selector);
    if (!element) return `${selector}: missing`;
    const box = element.getBoundingClientRect();
    if (box.width < 4 || box.height < 4) return `${selector}: ${box.width}×${box.height}`;
    if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) return `${selector}: outside the window at ${JSON.stringify(box)}`;
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    if (!element.contains(top)) return `${selector}: covered by ${top?.outerHTML.slice(0, 80)}`;
    // An ellipsis may shorten a long name, but some of it must show.
    if (element.scrollWidth > element.clientWidth && box.width < 40) return `${selector}: cut to ${box.width}px`;
    return true;
  }, selector);
}

/** True when the log's last "Sketch uses" line lies inside the log's visible box. */
function sizeLineInSight(page) {
  return page.evaluate(() => {
    const log = document.querySelector('[data-zarn-role="build-log"]');
    const walker = document.createTreeWalker(log, NodeFilter.SHOW_TEXT);
    let node = null;
    for (let next = walker.nextNode(); next; next = walker.nextNode()) if (next.data.includes("Sketch uses")) node = next;
    if (!node) return `no "Sketch uses" line in ${log.textContent.length} characters of log`;
    const range = document.createRange();
    const at = node.data.lastIndexOf("Sketch uses");
    range.setStart(node, at);
    range.setEnd(node, node.data.indexOf("\n", at));
    const line = range.getBoundingClientRect();
    const view = log.getBoundingClientRect();
    // Offsets are whole pixels: the line may start under a pixel above the box, inside its empty leading.
    if (line.top < view.top - 1 || line.bottom > view.top + log.clientHeight + 1) return `"Sketch uses" at ${line.top}–${line.bottom}, the log shows ${view.top}–${view.top + log.clientHeight}`;
    return true;
  });
}

/** Points of the editor that something else covers: the line numbers, the first columns and the status bar. */
function coveredSourcePoints(page) {
  return page.evaluate(() => {
    const pane = document.querySelector('[data-zarn-role="sketch-pane"]');
    const gutter = pane.querySelector(".cm-gutters").getBoundingClientRect();
    const content = pane.querySelector(".cm-content").getBoundingClientRect();
    const status = pane.querySelector('[data-zarn-role="source-status"]').getBoundingClientRect();
    const points = [];
    for (const y of [0.1, 0.3, 0.5, 0.7, 0.9].map((share) => gutter.top + share * Math.min(gutter.height, innerHeight - gutter.top))) {
      points.push(["line numbers", gutter.left + gutter.width / 2, y], ["first column", content.left + 6, y]);
    }
    for (const share of [0.02, 0.25, 0.5, 0.75]) points.push(["status bar", status.left + share * status.width, status.top + status.height / 2]);
    return points
      .filter(([, x, y]) => !pane.contains(document.elementFromPoint(x, y)))
      .map(([name, x, y]) => `${name} at ${Math.round(x)},${Math.round(y)}: ${document.elementFromPoint(x, y)?.outerHTML.slice(0, 80)}`);
  });
}

for (const [width, height] of [[1280, 800], [1366, 768]]) {
  test(`at ${width}×${height} the dashboard, the workspace and source mode fit the window`, async () => {
    const context = await session.browser.newContext({ locale: "en-US", viewport: { width, height } });
    const name = `Fit${width}`;
    const page = await openNewProject(context, session.url, name);
    await page.locator('[data-zarn-role="code-preview"]').waitFor({ state: "attached" });
    await screenshot(page, `workspace-${width}x${height}`);
    assert.deepEqual(await horizontalOverflow(page), []);
    assert.equal(await inSight(page, '[data-zarn-role="workspace"] [data-zarn-role="settings-button"]'), true);
    assert.equal(await inSight(page, '[data-zarn-role="workspace"] .project-title'), true);
    assert.match(await page.locator('[data-zarn-role="workspace"] .project-title').innerText(), new RegExp(name));

    // The build log shows the lines that end a build (the size lines and the result).
    await page.locator('[data-zarn-role="build-log-tab"]').click();
    const logLines = await page.evaluate(() => {
      const text = document.querySelector(".build-log-text");
      return Math.floor(text.clientHeight / parseFloat(getComputedStyle(text).lineHeight));
    });
    assert.ok(logLines >= 4, `the build log shows ${logLines} lines`);
    if (width === 1280) {
      // After a compile the size lines are in sight, above the diagnostics and paths logged after them.
      await page.locator('[data-zarn-role="build-compile-action"]').click();
      await waitForLog(page, /Compiled in [\d.]+ s\.\n/);
      await page.locator('[data-zarn-role="build-cancel-action"]').waitFor({ state: "detached" });
      await page.waitForFunction(() => document.querySelector('[data-zarn-role="build-log"]').textContent.includes("Compiled in"));
      await screenshot(page, `build-log-${width}x${height}`);
      assert.equal(await sizeLineInSight(page), true);
    }

    await page.getByRole("tab", { name: "Source" }).click();
    await page.locator('[data-zarn-role="sketch-pane"] .cm-gutters').waitFor();
    await screenshot(page, `source-${width}x${height}`);
    assert.deepEqual(await coveredSourcePoints(page), []);
    assert.deepEqual(await horizontalOverflow(page), []);

    await page.getByRole("button", { name: "Back" }).click();
    const question = page.locator('[data-zarn-role="unsaved-changes-dialog"]');
    await Promise.race([question.waitFor(), page.waitForSelector('[data-zarn-role="dashboard"]')]);
    if (await question.count()) await question.getByRole("button", { name: "Don't save, go back" }).click();
    await page.waitForSelector('[data-zarn-role="dashboard"]');
    await page.locator(`[data-zarn-project="${name}"]`).waitFor();
    await screenshot(page, `dashboard-${width}x${height}`);
    assert.deepEqual(await horizontalOverflow(page), []);
    assert.equal(await inSight(page, '[data-zarn-role="dashboard"] [data-zarn-role="settings-button"]'), true);
    await context.close();
  });
}

/**
 * The controls a user cannot reach: every shown and enabled button, field, checkbox, link, summary and
 * canvas control of `scope` (by default the topmost modal dialog, or else the whole page) must have its
 * centre inside the window and be on top there, itself or its label, and lie whole inside the box that
 * clips it. One inside a scroll container is first scrolled into view, as a user would, unless `scroll`
 * is false: then it must be in reach as the screen shows it.
 */
function controlsOutOfReach(page, scope = null, scroll = true) {
  return page.evaluate(({ scope, scroll }) => {
    const k_controls = 'button, input:not([type="hidden"]), select, textarea, a[href], summary, [role="button"], [role="tab"], [role="checkbox"], [role="menuitem"], [role="menuitemradio"], .blocklyZoom > image';
    const root = scope ? document.querySelector(scope) : ([...document.querySelectorAll('[aria-modal="true"]')].at(-1) ?? document.body);
    const name = (control) =>
      (control.getAttribute("aria-label") || control.title || control.textContent || control.placeholder || control.getAttribute("class") || control.tagName).trim().slice(0, 40);
    // The canvas's zoom controls are cut from one picture by a clip path: what shows is the clip's box.
    const box = (control) => {
      const clip = /url\("?#([^")]+)"?\)/.exec(control.getAttribute("clip-path") ?? "")?.[1];
      const rect = clip && document.getElementById(clip)?.querySelector("rect");
      if (!rect) return control.getBoundingClientRect();
      const matrix = control.getScreenCTM();
      const [x, y, width, height] = [rect.x, rect.y, rect.width, rect.height].map((length) => length.baseVal.value);
      const [from, to] = [new DOMPoint(x, y), new DOMPoint(x + width, y + height)].map((point) => point.matrixTransform(matrix));
      return new DOMRect(from.x, from.y, to.x - from.x, to.y - from.y);
    };
    const faults = [];
    for (const control of root.querySelectorAll(k_controls)) {
      if (control.disabled || control.closest("fieldset:disabled, [inert]")) continue;
      if (!control.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
      const shown = box(control);
      if (shown.width <= 1 || shown.height <= 1) continue;
      if (scroll) control.scrollIntoView({ block: "nearest", inline: "nearest" });
      const seen = box(control);
      const [x, y] = [seen.left + seen.width / 2, seen.top + seen.height / 2];
      if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) {
        faults.push(`"${name(control)}" outside the window at ${Math.round(x)},${Math.round(y)}`);
        continue;
      }
      const top = document.elementFromPoint(x, y);
      if (!control.contains(top) && ![...(control.labels ?? [])].some((label) => label.contains(top))) faults.push(`"${name(control)}" covered by ${top?.outerHTML.slice(0, 80)}`);
      // Nor cut by the box it sits in: the nearest one that clips what sticks out. A splitter (a separator)
      // lies on the edge between two boxes by its nature.
      let clip = control.parentElement;
      while (clip && !/hidden|clip/.test(getComputedStyle(clip).overflow)) clip = clip.parentElement;
      const room = control.getAttribute("role") === "separator" ? null : clip?.getBoundingClientRect();
      if (room && (seen.left < room.left - 1 || seen.right > room.right + 1 || seen.top < room.top - 1 || seen.bottom > room.bottom + 1)) faults.push(`"${name(control)}" cut by ${clip.outerHTML.slice(0, 80)}`);
    }
    return faults;
  }, { scope, scroll });
}

/** Points of the program blocks that lie outside the canvas or under something else. */
function programBlocksCovered(page) {
  return page.evaluate(() => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    const canvas = document.querySelector('[data-zarn-role="block-workspace"]').getBoundingClientRect();
    return ["controls_setup_custom", "controls_loop_custom"].flatMap((type) => {
      const root = workspace.getBlocksByType(type)[0].getSvgRoot();
      const box = root.getBoundingClientRect();
      if (box.left < canvas.left || box.right > canvas.right || box.top < canvas.top || box.bottom > canvas.bottom) return [`${type} outside the canvas`];
      const points = [[box.left + 6, box.top + 12], [box.right - 6, box.top + 12], [box.left + box.width / 2, box.top + box.height / 2], [box.right - 6, box.bottom - 6]];
      return points
        .filter(([x, y]) => !root.contains(document.elementFromPoint(x, y)))
        .map(([x, y]) => `${type} at ${Math.round(x)},${Math.round(y)} under ${document.elementFromPoint(x, y)?.outerHTML.slice(0, 60)}`);
    });
  });
}

test("at 1280×800 on a board without its core the header, the program blocks and the console are all usable", async () => {
  const context = await bare.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  const page = await openProjectWithoutCore(context, bare.url, "NoCore", "arduino:avr:uno");
  await page.locator('[data-zarn-role="code-preview"]').waitFor({ state: "attached" });
  // The missing core puts its install button beside the board: the board's name gives way, not the right side.
  await page.locator('[data-zarn-role="workspace"] header .header-middle .button', { hasText: "Install" }).first().waitFor();
  await screenshot(page, "workspace-missing-core-1280x800");
  assert.deepEqual(await controlsOutOfReach(page, '[data-zarn-role="workspace"] header'), []);
  assert.deepEqual(await programBlocksCovered(page), []);

  // A block dragged from the flyout into the loop, wider than the room left of it: the view stays put.
  const before = await workspaceView(page);
  await page.locator(".blocklyToolboxCategory", { hasText: "Serial" }).first().click();
  const source = await page.locator(".blocklyFlyout .blocklyDraggable").first().boundingBox();
  const loop = await page.evaluate(() => {
    const box = window.__ZARN_BLOCKLY__.workspace.getBlocksByType("controls_loop_custom")[0].getSvgRoot().getBoundingClientRect();
    return { x: box.left, y: box.top };
  });
  await page.mouse.move(source.x + 10, source.y + 10);
  await page.mouse.down();
  await page.mouse.move(source.x + 60, source.y + 40, { steps: 5 });
  await page.mouse.move(loop.x + 30, loop.y + 40, { steps: 10 });
  await page.mouse.up();
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("controls_loop_custom")[0].getChildren(false).length > 0);
  // The focus follows the dropped block (a frame later), which must not move the view either.
  await page.waitForFunction(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    return Blockly.getFocusManager().getFocusedNode() === workspace.getBlocksByType("controls_loop_custom")[0].getChildren(false)[0];
  });
  assertViewKept(await workspaceView(page), before);

  // At the console's default height the monitor shows several lines and the plotter a chart, and a
  // notice stays above the dock.
  const dock = await page.locator(".console-dock").boundingBox();
  assert.equal(Math.round(dock.height), 168);
  const lines = await page.evaluate(() => Math.floor(document.querySelector(".serial-terminal").clientHeight / 17));
  assert.ok(lines >= 5, `the monitor shows ${lines} lines`);
  await page.locator('[data-zarn-role="serial-console"] [data-zarn-view="plot"]').click();
  const chart = await page.locator(".plotter-chart").boundingBox();
  assert.ok(chart.height >= 60, `the plotter's chart is ${chart.height} px high`);
  await screenshot(page, "plotter-1280x800");
  await page.locator('[data-zarn-role="serial-console"] [data-zarn-view="text"]').click();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  const notice = await page.locator(".notice").boundingBox();
  assert.ok(notice.y + notice.height <= dock.y, `the notice ends at ${notice.y + notice.height}, the dock starts at ${dock.y}`);
  await context.close();
});

// At the console's default height, in a laptop's window and in a full HD one, the plotter's chart takes
// the view's whole height (its controls beside it) and the monitor shows several lines.
for (const [width, height] of [[1280, 800], [1920, 1080]]) {
  test(`at ${width}×${height} the console's default height leaves the plotter a chart and the monitor several lines`, async () => {
    const context = await bare.browser.newContext({ locale: "en-US", viewport: { width, height } });
    const page = await openProjectWithoutCore(context, bare.url, `Plotter ${width}`, "arduino:avr:uno");
    const serialConsole = page.locator('[data-zarn-role="serial-console"]');
    const dock = await page.locator(".console-dock").boundingBox();
    assert.equal(Math.round(dock.height), 168);
    await page.waitForFunction(() => document.querySelectorAll(".serial-terminal .xterm-rows > div").length > 0);
    const rows = await page.evaluate(() => document.querySelectorAll(".serial-terminal .xterm-rows > div").length);
    assert.ok(rows >= 4, `the monitor shows ${rows} lines`);
    await serialConsole.locator('[data-zarn-view="plot"]').click();
    const chart = page.locator('[data-zarn-role="serial-plotter"] .plotter-chart canvas');
    await chart.waitFor();
    const view = await serialConsole.locator(".serial-view").boundingBox();
    const drawn = await chart.boundingBox();
    assert.ok(drawn.height >= 90, `the plotter's chart is drawn ${drawn.height} px high`);
    assert.ok(drawn.height >= view.height - 2, `the chart (${drawn.height} px) takes the view's height (${view.height} px)`);
    await screenshot(page, `plotter-${width}x${height}`);
    await context.close();
  });
}

// The plotter gets the room a chart needs: shown at the console's default height, the dock grows with the
// window, and the text view gives the height back; a height the user chose is kept.
test("the plotter's chart grows with the window, and the text view gets the console's height back", async () => {
  const charts = [];
  for (const [width, height] of [[1280, 800], [1920, 1080]]) {
    const context = await bare.browser.newContext({ locale: "en-US", viewport: { width, height } });
    const page = await openProjectWithoutCore(context, bare.url, `Chart room ${width}`, "arduino:avr:uno");
    const serialConsole = page.locator('[data-zarn-role="serial-console"]');
    const dockHeight = async () => Math.round((await page.locator(".console-dock").boundingBox()).height);
    assert.equal(await dockHeight(), 168);
    await serialConsole.locator('[data-zarn-view="plot"]').click();
    await page.waitForFunction(() => document.querySelector(".console-dock").getBoundingClientRect().height > 200);
    // The chart takes its view's size a frame or more after the dock grew: the height it then has is the one to judge.
    await page.waitForFunction(() => {
      const canvas = document.querySelector('[data-zarn-role="serial-plotter"] .plotter-chart canvas');
      const view = document.querySelector('[data-zarn-role="serial-console"] .serial-view');
      return canvas !== null && view !== null && canvas.getBoundingClientRect().height >= view.getBoundingClientRect().height - 2;
    });
    const chart = await page.locator('[data-zarn-role="serial-plotter"] .plotter-chart canvas').boundingBox();
    charts.push(chart.height);
    assert.ok(chart.height >= 0.25 * height, `at ${width}×${height} the chart is ${chart.height} px high`);
    await serialConsole.locator('[data-zarn-view="text"]').click();
    await page.waitForFunction(() => Math.round(document.querySelector(".console-dock").getBoundingClientRect().height) === 168);
    // A height the user drags to while plotting is the one the text view keeps.
    await serialConsole.locator('[data-zarn-view="plot"]').click();
    const handle = await page.locator(".console-dock .resize-handle").boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2 + 40, { steps: 4 });
    await page.mouse.up();
    const dragged = await dockHeight();
    await serialConsole.locator('[data-zarn-view="text"]').click();
    assert.equal(await dockHeight(), dragged);
    await context.close();
  }
  assert.ok(charts[1] > charts[0], `the chart grows with the window: ${charts.join(" px, ")} px`);
});

// The header at every width. A pseudo-terminal behind a long link name stands for a USB serial adapter's
// port, and a board of the installed core has a long name.
const k_widths = [900, 1024, 1280, 1440, 1920, 2560];
const k_long_board = "arduino:avr:circuitplay32u4cat";
const k_long_port = join(session.folder, "serial", "by-id", "usb-Arduino__www.arduino.cc__0043_75830333238351E0C1A1-if00-port0");

/**
 * Holds a pseudo-terminal open while the test runs, its other end linked as `path` when one is given;
 * resolves with the holder (its input ended closes the terminal) and the terminal's own name.
 */
function heldTerminal(path, { numbers = false } = {}) {
  if (path) mkdirSync(dirname(path), { recursive: true });
  // With `numbers` the terminal prints a line of two numbers every 50 ms, as a board printing readings does.
  const feed = "import threading, time, tty\ntty.setraw(s)\ndef feed():\n  n = 0\n  while True:\n    n += 1; os.write(m, f'{n % 100} {n % 7}\\r\\n'.encode()); time.sleep(0.05)\nthreading.Thread(target=feed, daemon=True).start()\nthreading.Thread(target=lambda: [os.read(m, 4096) for _ in iter(int, 1)], daemon=True).start()\n";
  const script = `import os, pty, sys\nm, s = pty.openpty()\n${numbers ? feed : ""}if len(sys.argv) > 1: os.symlink(os.ttyname(s), sys.argv[1])\nprint('ready', os.ttyname(s), flush=True)\nsys.stdin.read()`;
  const holder = spawn("python3", ["-c", script, ...(path ? [path] : [])], { stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((ready, failed) => {
    holder.on("error", failed);
    createInterface({ input: holder.stdout }).on("line", (line) => line.startsWith("ready ") && ready({ holder, name: line.slice("ready ".length) }));
  });
}

// A corvane whose bundled core downloads from a loopback server that never answers: its install stays
// running. The program is a hard link (a copy where the temporary folder is on another file system), so
// that its resources are the copy beside it.
const installing = { folder: mkdtempSync(join(tmpdir(), "zarn-e2e-layout-installing-")), app: undefined, url: undefined };
const stalled = [];
const stalling = createServer((request) => stalled.push(request));
before(async () => {
  await new Promise((done) => stalling.listen(0, "127.0.0.1", done));
  const bin = join(installing.folder, "bin");
  const source = join(k_build, "bin");
  mkdirSync(join(bin, "resources", "packages"), { recursive: true });
  try {
    linkSync(join(source, "corvane"), join(bin, "corvane"));
  } catch (error) {
    if (error.code !== "EXDEV") throw error;
    copyFileSync(join(source, "corvane"), join(bin, "corvane"));
  }
  cpSync(join(source, "resources", "bin"), join(bin, "resources", "bin"), { recursive: true });
  const index = readFileSync(join(source, "resources", "packages", "package_zarn_avr_index.json"), "utf8");
  const archive = `http://127.0.0.1:${stalling.address().port}/`;
  writeFileSync(join(bin, "resources", "packages", "package_zarn_avr_index.json"), index.replace(/("url": ")([^"]+")/g, `$1${archive}$2`));
  ({ app: installing.app, url: installing.url } = await startCorvane(join(bin, "corvane"), installing.folder));
});
after(async () => {
  for (const request of stalled) request.socket.destroy();
  await new Promise((done) => stalling.close(done));
  try {
    await stopCorvane(installing.app);
  } finally {
    rmSync(installing.folder, { recursive: true, force: true });
  }
});

/**
 * What is wrong with the header's controls (buttons and status texts): outside the window, content cut
 * at their edge (a text that ends in an ellipsis must keep some of itself), covering one another; and
 * the last part of each of `names` (what tells one board or port from another) not shown whole.
 */
function headerFaults(page, names) {
  return page.evaluate((names) => {
    const header = document.querySelector('[data-zarn-role="workspace"] header');
    const shown = (element) => element.getBoundingClientRect().width > 1 && element.getBoundingClientRect().height > 1;
    const controls = [...header.querySelectorAll('button, [role="status"]')].filter(shown);
    const label = (element) => (element.getAttribute("aria-label") || element.title || element.textContent).trim().slice(0, 40);
    const faults = [];
    for (const control of controls) {
      const box = control.getBoundingClientRect();
      if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) faults.push(`"${label(control)}" at ${Math.round(box.left)}–${Math.round(box.right)}`);
      if (getComputedStyle(control).textOverflow === "ellipsis") {
        if (box.width < 40) faults.push(`"${label(control)}" shortened to ${Math.round(box.width)} px`);
      } else if (control.scrollWidth > control.clientWidth + 1) {
        faults.push(`"${label(control)}" cut: ${control.scrollWidth} > ${control.clientWidth}`);
      }
    }
    for (const [index, one] of controls.entries()) {
      for (const other of controls.slice(index + 1)) {
        if (one.contains(other) || other.contains(one)) continue;
        const a = one.getBoundingClientRect();
        const b = other.getBoundingClientRect();
        const width = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const height = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (width > 1 && height > 1) faults.push(`"${label(one)}" and "${label(other)}" overlap`);
      }
    }
    for (const name of names) {
      const last = name.split(/[:/]/).pop();
      const walker = document.createTreeWalker(header, NodeFilter.SHOW_TEXT);
      let text = null;
      for (let node = walker.nextNode(); node && !text; node = walker.nextNode()) if (node.data.endsWith(last)) text = node;
      if (!text) {
        faults.push(`"${last}" of ${name} missing`);
        continue;
      }
      // The text's own extent against its element's box: an ellipsis shows for a fraction of a pixel too little.
      const range = document.createRange();
      range.selectNodeContents(text);
      const whole = range.getBoundingClientRect().width;
      const box = text.parentElement.getBoundingClientRect().width;
      if (whole > box + 0.1 || !shown(text.parentElement)) faults.push(`"${last}" of ${name} shortened: ${whole.toFixed(1)} px in ${box.toFixed(1)} px`);
    }
    // A name shortened from its start keeps enough of itself to be read: "a…uno" or "/…0" tells nothing.
    for (const name of header.querySelectorAll(".tail-kept-name")) {
      const full = [...name.children].reduce((sum, part) => sum + part.scrollWidth, 0);
      const width = name.getBoundingClientRect().width;
      if (shown(name) && full > width + 1 && width < 80) faults.push(`"${name.textContent}" shortened to ${Math.round(width)} px`);
    }
    return faults;
  }, names);
}

/** Waits until the header has settled after a resize: two frames, in which it folds to fit. */
function settled(page) {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

/** The header's faults at every width, each width's screenshot kept. */
async function faultsAtEveryWidth(page, names, name) {
  const faults = [];
  for (const width of k_widths) {
    await page.setViewportSize({ width, height: 800 });
    await settled(page);
    await page.screenshot({ path: join(k_screenshots, `header-${name}-${width}.png`), clip: { x: 0, y: 0, width, height: 120 } });
    faults.push(...(await headerFaults(page, names)).map((fault) => `${width} px: ${fault}`));
  }
  return faults;
}

/** A new Uno project in the page's language. */
async function newProject(context, url, locale, name) {
  if (locale === "en-US") return openNewProject(context, url, name);
  const page = await context.newPage();
  await newUnoProject(page, url, name);
  return page;
}

for (const locale of ["en-US", "zh-CN"]) {
  test(`in ${locale} at every width the header shows each control whole, with a long board and port name`, async () => {
    const { holder: terminal } = await heldTerminal(`${k_long_port}-${locale}`);
    mkdirSync(k_screenshots, { recursive: true });
    const context = await session.browser.newContext({ locale, viewport: { width: 1920, height: 800 } });
    try {
      const page = await newProject(context, session.url, locale, `Header${locale.slice(0, 2)}`);
      await page.locator('[data-zarn-role="board-button"]').click();
      await page.locator('[data-zarn-role="board-select"]').selectOption(k_long_board);
      await page.keyboard.press("Escape");
      await page.locator('[data-zarn-role="board-button"]', { hasText: k_long_board }).waitFor();
      await choosePort(page, `${k_long_port}-${locale}`);
      assert.deepEqual(await faultsAtEveryWidth(page, [k_long_board, `${k_long_port}-${locale}`], `names-${locale}`), []);
      // The view menu is in reach at the widest laptop screens.
      await page.setViewportSize({ width: 1920, height: 1080 });
      await page.locator('[data-zarn-role="view-menu-button"]').click();
      await page.locator('[data-zarn-role="diagnostic-button"]').waitFor();
    } finally {
      await context.close();
      terminal.stdin.end();
    }
  });

  test(`in ${locale} at every width the header keeps short board and port names readable`, async () => {
    // A short name gives way as soon as the header is short of room: each width where that happens, down to
    // where the board and port take a row of their own, is looked at.
    const { holder, name: port } = await heldTerminal();
    const context = await session.browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
    try {
      const page = await newProject(context, session.url, locale, `Short${locale.slice(0, 2)}`);
      await choosePort(page, port);
      const faults = [];
      for (let width = 1200; width >= 860; width -= 10) {
        await page.setViewportSize({ width, height: 800 });
        await settled(page);
        faults.push(...(await headerFaults(page, ["arduino:avr:uno", port])).map((fault) => `${width} px: ${fault}`));
      }
      assert.deepEqual(faults, []);
    } finally {
      await context.close();
      holder.stdin.end();
    }
  });

  test(`in ${locale} at every width the header shows each control whole while the board's core installs`, async () => {
    mkdirSync(k_screenshots, { recursive: true });
    const context = await bare.browser.newContext({ locale, viewport: { width: 1920, height: 800 } });
    try {
      // The passport keeps a project from being made on a board without its core: this one was made before.
      const page = await openProjectWithoutCore(context, installing.url, `Installing${locale.slice(0, 2)}`, "arduino:avr:uno");
      await page.locator('[data-zarn-role="core-install-action"]').click();
      await page.locator('[data-zarn-role="core-install-progress"]').waitFor();
      assert.deepEqual(await faultsAtEveryWidth(page, ["arduino:avr:uno"], `installing-${locale}`), []);
      // The install's progress ticks, a line of its own each time: the header keeps its fold and is not folded anew.
      await page.setViewportSize({ width: 1024, height: 800 });
      await settled(page);
      const ticks = await page.evaluate(async () => {
        const header = document.querySelector('[data-zarn-role="workspace"] header');
        const ticking = header.querySelector('[data-zarn-role="core-install-progress"] [data-zarn-ticking]');
        const before = header.getAttribute("data-zarn-fold");
        let folds = 0;
        const observer = new MutationObserver((records) => (folds += records.length));
        observer.observe(header, { attributes: true, attributeFilter: ["data-zarn-fold"] });
        const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        for (const line of ["Downloading packages", "arduino:avr-gcc@7.3.0-atmel3.6.1-arduino7 12.4 MiB / 25.1 MiB 49%", "1%", "Installing platform arduino:avr@1.8.7..."]) {
          ticking.textContent = line;
          await frames();
        }
        observer.disconnect();
        return { folds, same: header.getAttribute("data-zarn-fold") === before };
      });
      assert.deepEqual(ticks, { folds: 0, same: true });
      // Still installing: what was checked is the header with the install's progress in it.
      await page.locator('[data-zarn-role="core-install-progress"]').waitFor();
    } finally {
      await context.close();
    }
  });
}
test("at 1280×800 with the AI panel open the blocks keep a usable width and setup and loop stay in sight", async () => {
  const context = await bare.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  const page = await openProjectWithoutCore(context, bare.url, "Beside", "arduino:avr:uno");
  await page.locator('[data-zarn-role="code-preview"]').waitFor({ state: "attached" });
  await page.locator('[data-zarn-role="ai-open"]').click();
  await page.locator('[data-zarn-role="ai-prompt"]').waitFor();
  await screenshot(page, "workspace-ai-1280x800");
  const canvas = await page.locator('[data-zarn-role="block-workspace"]').boundingBox();
  const toolbox = await page.locator('[data-zarn-role="block-workspace"] .blocklyToolbox').boundingBox();
  const blocks = canvas.x + canvas.width - (toolbox.x + toolbox.width);
  assert.ok(blocks >= 560, `the blocks get ${Math.round(blocks)} px beside the AI panel`);
  assert.deepEqual(await programBlocksCovered(page), []);
  assert.deepEqual(await horizontalOverflow(page), []);
  await context.close();
});

// Every control each screen offers is in reach at every window size from the smallest: in sight, not
// covered, or brought into sight by the scroll container it sits in. The screens are those a new user
// meets on a board whose core is missing, in both languages, whose texts take different room.
const k_sizes = [[800, 600], [900, 700], [1280, 800], [1920, 1080]];

/**
 * The faults of the screen's controls at every size, each size's screenshot kept; the controls inside
 * `unscrolled` (a selector) must be in reach as the screen opens, without scrolling anything.
 */
async function reachAtEverySize(page, screen, locale, unscrolled = null) {
  const faults = [];
  // First as the screen opened, before the check below scrolls anything into view.
  for (const [width, height] of unscrolled ? k_sizes : []) {
    await page.setViewportSize({ width, height });
    await settled(page);
    faults.push(...(await controlsOutOfReach(page, unscrolled, false)).map((fault) => `${screen} at ${width}×${height} without scrolling: ${fault}`));
  }
  for (const [width, height] of k_sizes) {
    await page.setViewportSize({ width, height });
    await settled(page);
    await page.screenshot({ path: join(k_screenshots, `reach-${screen.replace(/\W+/g, "-")}-${width}x${height}-${locale}.png`) });
    faults.push(...(await controlsOutOfReach(page)).map((fault) => `${screen} at ${width}×${height}: ${fault}`));
  }
  return faults;
}

for (const locale of ["en-US", "zh-CN"]) {
  test(`in ${locale} every control of each screen is in reach at every window size`, async () => {
    mkdirSync(k_screenshots, { recursive: true });
    const { holder, name: port } = await heldTerminal(undefined, { numbers: true });
    const context = await bare.browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
    const english = locale === "en-US";
    const faults = [];
    try {
      // One tab: the app hands the session to the newest tab of its page.
      const page = await openProjectWithoutCore(context, bare.url, `Reach${locale.slice(0, 2)}`, "arduino:avr:uno");
      const acceptance = '[data-zarn-role="acceptance-dialog"]';
      // Each row makes its screen from the one before it.
      const screens = [
        ["the workspace of a board without its core", async () => {
          await page.locator('[data-zarn-role="core-install-action"]').waitFor();
        }],
        ["the serial monitor", async () => {
          await choosePort(page, port);
          await page.locator('[data-zarn-role="serial-toggle"]').click();
          await page.waitForFunction(() => document.querySelector(".serial-terminal").textContent.includes(" "));
        }],
        ["the plotter and its recorder", async () => {
          await page.locator('[data-zarn-role="serial-console"] [data-zarn-view="plot"]').click();
          await page.locator('[data-zarn-role="serial-plotter"] .trigger-actions button:enabled').waitFor();
        }, '[data-zarn-role="serial-plotter"] .trigger-actions'],
        ["the AI panel", async () => {
          await page.locator('[data-zarn-role="serial-console"] [data-zarn-view="text"]').click();
          await page.locator('[data-zarn-role="ai-open"]').click();
          await page.locator('[data-zarn-role="ai-prompt"]').waitFor();
        }],
        ["the submission package with a source scope", async () => {
          await page.locator('[data-zarn-role="ai-open"]').click();
          await page.locator('[data-zarn-role="ai-prompt"]').waitFor({ state: "detached" });
          await page.locator('[data-zarn-role="view-menu-button"]').click();
          await page.locator('[data-zarn-role="acceptance-button"]').click();
          await page.locator(`${acceptance} [data-zarn-role="acceptance-report"]`).waitFor();
          await page.locator(`${acceptance} [data-zarn-role="submission-scope"]`).selectOption("editable_and_generated");
        }],
        ["the diagnostic bundle", async () => {
          await page.locator('[data-zarn-role="acceptance-close"]').click();
          await page.locator('[data-zarn-role="view-menu-button"]').click();
          await page.locator('[data-zarn-role="diagnostic-button"]').click();
          await page.locator('[data-zarn-role="diagnostic-export"]').waitFor();
        }],
        ["the dashboard", async () => {
          await page.locator('[data-zarn-role="diagnostic-close"]').click();
          await page.locator('[data-zarn-role="workspace"] header').getByRole("button", { name: english ? "Back" : "返回" }).click();
          const question = page.locator('[data-zarn-role="unsaved-changes-dialog"]');
          await Promise.race([question.waitFor(), page.waitForSelector('[data-zarn-role="dashboard"]')]);
          if (await question.count()) await question.getByRole("button", { name: english ? "Don't save, go back" : /不保存/ }).click();
          await page.waitForSelector('[data-zarn-role="dashboard"]');
        }],
        ["the board selector where Create is blocked", async () => {
          await page.getByRole("button", { name: english ? "New project" : "新建工程" }).click();
          await page.locator('[data-zarn-board="arduino:avr:uno"]').click();
          await page.getByLabel(english ? "Project name" : "工程名称").fill("Blocked");
          await page.locator('[data-zarn-role="board-passport-blocked"]:visible').first().waitFor();
        }],
      ];
      for (const [screen, open, unscrolled] of screens) {
        await page.setViewportSize({ width: 1280, height: 800 });
        await open();
        faults.push(...(await reachAtEverySize(page, screen, locale, unscrolled)));
      }
    } finally {
      await context.close();
      holder.stdin.end();
    }
    assert.deepEqual(faults, []);
  });
}

// The build log on a Chinese page: each line the app writes (after its tag, such as "[INFO]") is shown in
// Chinese, whoever of the page and the core wrote it; the compiler's lines and the folded diagnosis of the
// build stay as they came.
test("in zh-CN every line the app writes into the shown build log is in Chinese", async () => {
  const context = await session.browser.newContext({ locale: "zh-CN", viewport: { width: 1280, height: 800 } });
  try {
    const page = await newProject(context, session.url, "zh-CN", "Logzh");
    await page.locator('[data-zarn-role="build-log-tab"]').click();
    await page.locator('[data-zarn-role="build-compile-action"]').click();
    await waitForLog(page, /编译成功，用时 [\d.]+ 秒。\n/);
    await page.locator('[data-zarn-role="build-cancel-action"]').waitFor({ state: "detached" });
    await page.waitForFunction(() => document.querySelector('[data-zarn-role="build-log"]').textContent.includes("编译成功"));
    const english = await page.evaluate(() => {
      const log = document.querySelector('[data-zarn-role="build-log"]');
      const shown = [...log.children].filter((part) => !part.matches("details")).flatMap((part) => part.textContent.split("\n"));
      return shown.filter((line) => /^\[[^\]]+\] /.test(line) && !/\p{Script=Han}/u.test(line.replace(/^\[[^\]]+\] /, "")));
    });
    assert.deepEqual(english, []);
  } finally {
    await context.close();
  }
});

// The plotter's recorder at the smallest window: each of its settings, scrolled to the foot of the part
// of the side column that scrolls, is drawn there itself, never under the recorder's buttons.
/** The rows the header's controls take: their vertical centres, those within 8 px of each other one row. */
function headerRows(page) {
  return page.evaluate(() => {
    const centres = [...document.querySelectorAll(".workspace-header :is(button, .project-title)")]
      .filter((element) => element.getClientRects().length > 0 && element.getBoundingClientRect().width > 1)
      .map((element) => { const box = element.getBoundingClientRect(); return box.top + box.height / 2; })
      .sort((a, b) => a - b);
    return centres.filter((centre, at) => at === 0 || centre - centres[at - 1] > 8).length;
  });
}

/** Where the toolbox's search field reaches past the toolbox's column over the canvas, if it does. */
function searchOverCanvas(page) {
  return page.evaluate(() => {
    const field = document.querySelector('[data-zarn-role="toolbox-search"]').getBoundingClientRect();
    const toolbox = document.querySelector('[data-zarn-role="block-workspace"] .blocklyToolbox').getBoundingClientRect();
    return field.right <= toolbox.right + 0.5 && field.left >= toolbox.left - 0.5 ? null : `the field spans ${field.left}–${field.right}, the toolbox ${toolbox.left}–${toolbox.right}`;
  });
}

for (const locale of ["en-US", "zh-CN"]) {
  test(`in ${locale} at the common sizes the header takes its rows and the block search lies in the toolbox, also with unsaved changes`, async () => {
    const context = await session.browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
    try {
      const page = await newProject(context, session.url, locale, `Weather station ${locale.slice(0, 2)}`);
      await page.evaluate(() => {
        const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
        Blockly.serialization.blocks.append({ type: "text", fields: { TEXT: "unsaved" } }, workspace);
      });
      await page.locator('[data-zarn-role="workspace"] .unsaved-mark').waitFor({ state: "attached" });
      for (const [width, height, rows] of [[800, 600, 2], [1024, 768, 2], [1280, 800, 1], [1920, 1080, 1]]) {
        await page.setViewportSize({ width, height });
        // The header folds in the frame after a resize.
        await page.waitForFunction((width) => innerWidth === width && document.querySelector(".workspace-header")?.dataset.zarnFold !== undefined, width);
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        await screenshot(page, `header-${locale}-${width}x${height}`);
        assert.ok((await headerRows(page)) <= rows, `${width}×${height}: the header takes ${await headerRows(page)} rows, at most ${rows}`);
        assert.equal(await searchOverCanvas(page), null, `${width}×${height}`);
        assert.deepEqual(await horizontalOverflow(page), [], `${width}×${height}`);
      }
    } finally {
      await context.close();
    }
  });
}

for (const locale of ["zh-CN", "en-US"]) {
  test(`in ${locale} at 800×600 the recorder's buttons cover none of its settings`, async () => {
    const { holder, name: port } = await heldTerminal(undefined, { numbers: true });
    const context = await session.browser.newContext({ locale, viewport: { width: 800, height: 600 } });
    try {
      const page = await newProject(context, session.url, locale, `Recorder${locale.slice(0, 2)}`);
      await choosePort(page, port);
      await page.locator('[data-zarn-role="serial-toggle"]').click();
      await page.locator('[data-zarn-role="serial-console"] [data-zarn-view="plot"]').click();
      await page.locator('[data-zarn-role="serial-plotter"] .trigger-actions button:enabled').waitFor();
      const covered = await page.locator('[data-zarn-role="trigger-recorder"]').evaluate((recorder) => {
        const scroller = (element) => {
          for (let at = element.parentElement; at; at = at.parentElement) if (/(auto|scroll)/.test(getComputedStyle(at).overflowY) && at.scrollHeight > at.clientHeight) return at;
          return null;
        };
        return [...recorder.querySelectorAll("select, input")].flatMap((control) => {
          const box = scroller(control);
          if (box) box.scrollTop += control.getBoundingClientRect().bottom - box.getBoundingClientRect().bottom;
          const { left, right, bottom } = control.getBoundingClientRect();
          const drawn = document.elementFromPoint((left + right) / 2, bottom - 2);
          return drawn === control || control.contains(drawn) ? [] : [`${control.outerHTML.slice(0, 60)} lies under ${drawn?.outerHTML.slice(0, 60)}`];
        });
      });
      assert.deepEqual(covered, []);
    } finally {
      await context.close();
      holder.stdin.end();
    }
  });
}
