// Headless Chromium against `corvane --headless`: the web UI boots in both languages, reaches the
// core through its bridge, keeps the theme in step across windows and draws a non-blank page.
// ZARN_CORVANE names the program; every per-user folder it uses lies in a temporary folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, startCorvane, stopCorvane } from "./corvane.mjs";

const corvane = process.env.ZARN_CORVANE;
const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-ui-"));

let app;
let browser;
let url;

before(async () => {
  assert.ok(corvane, "ZARN_CORVANE must name the corvane program");
  ({ app, url } = await startCorvane(corvane, folder));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await stopCorvane(app);
  rmSync(folder, { recursive: true, force: true });
});

async function openDashboard(context) {
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await page.waitForFunction(() => document.getElementById("status")?.textContent === "Connected");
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

for (const [locale, newProject] of [["zh-CN", "新建项目"], ["en-US", "New project"]]) {
  test(`the dashboard opens in ${locale}, greet answers through the bridge and the page is drawn`, async () => {
    const context = await browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
    const page = await openDashboard(context);
    assert.equal(await page.evaluate(() => document.documentElement.lang), locale);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.uiLocale), locale);
    await page.getByRole("button", { name: newProject }).waitFor();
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
  const context = await browser.newContext({ locale: "fr-FR" });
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

test("a theme chosen in one window reaches the other at once", async () => {
  const context = await browser.newContext({ locale: "en-US", colorScheme: "light" });
  const main = await openDashboard(context);
  const other = await context.newPage();
  await other.goto(url.replace("/#", "/index.html?console=detached#"));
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
  const context = await browser.newContext({ locale: "en-US" });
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
  const context = await browser.newContext({ locale: "en-US" });
  const page = await openDashboard(context);
  await page.getByRole("button", { name: "New project" }).click();
  await page.waitForSelector('[data-zarn-role="board-selector"]');
  await page.getByRole("button", { name: "Back" }).click();
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await context.close();
});

test("a dropped project file opens the workspace, a second drop switches project and back returns", async () => {
  const context = await browser.newContext({ locale: "en-US" });
  const page = await openDashboard(context);
  const drop = (path) =>
    page.evaluate((path) => {
      const data = new DataTransfer();
      data.items.add(new File(["{}"], path.split("/").pop()));
      data.setData("text/uri-list", `file://${path}`);
      window.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    }, path);
  await drop("/projects/first.zarn");
  await page.waitForSelector('[data-zarn-role="workspace"] .project-title[title="/projects/first.zarn"]', { state: "attached" });
  await drop("/projects/second.zarn");
  await page.waitForSelector('[data-zarn-role="workspace"] .project-title[title="/projects/second.zarn"]', { state: "attached" });
  await page.getByRole("button", { name: "Back" }).click();
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await context.close();
});
