// Headless Chromium against `corvane --headless` with the virtual Uno as the board: a normal upload from
// the page keeps the project's last working version, and after another sketch replaced the firmware the
// dialog compares it with the editor, rebuilds it with its locked libraries, its "恢复固件" flashes the
// kept firmware back and gives the serial monitor its port again, and its complete restore runs.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { addWrite, recordNotices, waitForDraft, waitForLog, waitForNotices } from "./corvane.mjs";
import { choosePort, newUnoProject, unoPageSession, uploadThroughCore } from "./virtual_uno.mjs";

const session = unoPageSession("zarn-e2e-last-working-", { width: 1600, height: 900 });
const { skip, port } = session;
let page;
let url;

before(async () => {
  if (!skip) ({ page, url } = await session.start());
});
after(() => session.stop());

async function waitForTerminal(text, timeout = 60_000) {
  await page.waitForFunction((text) => window.__ZARN_SERIAL__?.terminal().join("\n").includes(text), text, { timeout, polling: 100 });
}
const waitForBuildLog = (pattern, timeout) => waitForLog(page, pattern, timeout);
const monitorState = () => page.locator('[data-zarn-role="serial-console"]').getAttribute("data-monitor");

/** The loop prints "beacon" every 200 ms. */
function beaconProgram() {
  return page.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const body = Blockly.serialization.blocks.append(
      {
        type: "serial_print",
        fields: { NEWLINE: "TRUE" },
        inputs: { MSG: { block: { type: "text", fields: { TEXT: "beacon" } } } },
        next: { block: { type: "control_delay", inputs: { TIME: { shadow: { type: "math_number", fields: { NUM: 200 } } } } } },
      },
      workspace,
    );
    workspace.getBlocksByType("controls_loop_custom")[0].getInput("DO").connection.connect(body.previousConnection);
  });
}

test("the kept firmware of the last normal upload is flashed back from the dialog and the monitor reopens", { skip, timeout: 400_000 }, async () => {
  await newUnoProject(page, url, "Beacon");
  await beaconProgram();
  await page.waitForFunction(() => document.querySelector('[data-zarn-role="code-preview"]').textContent.includes('"beacon"'));
  await choosePort(page, port);
  // A compile, then the upload that keeps the version, as a user checks the sketch before flashing it.
  await page.locator('[data-zarn-role="build-compile-action"]').click();
  await waitForBuildLog(/编译成功，用时 [\d.]+ 秒。\n/);
  await page.locator('[data-zarn-role="build-normal-upload-action"]').click();
  await waitForBuildLog(/上传成功，用时 [\d.]+ 秒。\n/);

  // Another sketch takes the board's flash; the version stays.
  assert.equal(await uploadThroughCore(page, 'void setup() { Serial.begin(115200); }\nvoid loop() { Serial.println("other"); delay(200); }\n', port), "uploaded");
  await page.locator('[data-zarn-role="serial-tab"]').click();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await waitForTerminal("other");

  const dialog = page.locator('[data-zarn-role="last-working-dialog"]');
  const openDialog = async () => {
    await page.getByRole("button", { name: "文件 ▾" }).click();
    await page.locator('[data-zarn-role="last-working-button"]').click();
    await dialog.locator('[data-zarn-role="last-working-cards"]').waitFor();
  };
  await openDialog();
  await dialog.getByText("1 个烧录段").waitFor();
  // The blocks are those that were uploaded: the comparison finds no block or sketch change.
  const diff = dialog.locator('[data-zarn-role="last-working-diff"]');
  await diff.waitFor();
  assert.equal(await diff.locator('[data-zarn-code^="blocks"], [data-zarn-code="generatedCodeChanged"]').count(), 0);
  // The upload built what that compile built, so the compile's toolchain evidence is current.
  assert.equal(await diff.locator('[data-zarn-code="toolchainEvidenceMissing"]').count(), 0);

  // The locked rebuild builds the kept sketch with the kept libraries only.
  await dialog.locator('[data-zarn-role="last-working-rebuild"]').click();
  await dialog.getByText("使用锁定依赖做一次干净复编译？").waitFor();
  await dialog.locator('[data-zarn-role="last-working-confirm"]').click();
  await waitForBuildLog(/\[锁定依赖复编译\] 通过：0 个依赖，未读取全局 Arduino 库。/);
  await dialog.waitFor({ state: "detached" });

  await openDialog();
  await dialog.locator('[data-zarn-role="last-working-firmware"]').click();
  await dialog.getByText("烧录上一个可用固件？").waitFor();
  await dialog.locator('[data-zarn-role="last-working-confirm"]').click();
  await waitForBuildLog(/上一个可用固件恢复成功。/);
  await dialog.waitFor({ state: "detached" });
  await page.waitForFunction(() => document.querySelector('[data-zarn-role="serial-console"]')?.getAttribute("data-monitor") === "open", null, { timeout: 30_000 });
  assert.equal(await monitorState(), "open");
  // Only the kept firmware prints this: the monitor never saw the first upload's output.
  await waitForTerminal("beacon");

  // The version records the Core that built it, so its complete restore runs as well.
  await openDialog();
  await dialog.locator('[data-zarn-role="last-working-complete"]').click();
  await dialog.getByText("完整恢复上一个可用版本？").waitFor();
  await dialog.locator('[data-zarn-role="last-working-confirm"]').click();
  await waitForBuildLog(/\[上一个可用版本\] 依赖恢复完成：恢复 0 个，已一致 0 个。/);
  await dialog.waitFor({ state: "detached" });

  // Its project alone comes back too, named as the last working version's, not as a checkpoint.
  await recordNotices(page);
  await openDialog();
  await dialog.locator('[data-zarn-role="last-working-project"]').click();
  await dialog.getByText("恢复上一个可用工程？").waitFor();
  await dialog.locator('[data-zarn-role="last-working-confirm"]').click();
  await waitForNotices(page, ["上一个可用版本的工程已恢复，可确认后保存工程"]);
});

const k_languages = [
  { locale: "zh-CN", rename: "重命名", newName: "新名称", notNow: "暂不处理", file: "文件 ▾", draft: "发现未保存恢复稿", environment: "环境" },
  { locale: "en-US", rename: "Rename", newName: "New name", notNow: "Not now", file: "File ▾", draft: "Unsaved recovery draft found", environment: "Environment" },
];

/** A page of `language` on the home screen, with a clock the test can move (see waitForDraft). */
async function homePage(language) {
  const context = await session.newContext({ locale: language.locale });
  await context.clock.install();
  const page = await context.newPage();
  // Leaving the page with unsaved work asks first; the user confirms.
  page.on("dialog", (dialog) => void dialog.accept());
  await page.goto(url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  return { context, page };
}

test("a renamed project keeps its last working version and its unsaved edit's draft, in both languages", { skip, timeout: 400_000 }, async () => {
  const [chinese, english] = k_languages;
  const { context, page: home } = await homePage(chinese);
  await newUnoProject(home, url, "Lantern");
  await choosePort(home, port);
  await home.locator('[data-zarn-role="build-normal-upload-action"]').click();
  await waitForLog(home, /上传成功，用时 [\d.]+ 秒。\n/);
  const invoke = (command, args) => home.evaluate(({ command, args }) => window.__ZARN_BRIDGE__.invoke(command, args), { command, args });
  const before = (await invoke("list_projects", {})).find((project) => project.name === "Lantern").path;
  await home.waitForFunction(async (projectPath) => (await window.__ZARN_BRIDGE__.invoke("get_last_working_version", { projectPath })) !== null, before, { polling: 200 });
  // An edit left unsaved becomes a recovery draft once the edits are quiet.
  await addWrite(home, "13");
  await waitForDraft(home, async () => (await invoke("list_recovery_drafts", { projectPath: before })).length === 1);

  await home.reload();
  await home.waitForSelector('[data-zarn-role="dashboard"]');
  await home.locator('[data-zarn-project="Lantern"]').getByTitle(chinese.rename).click();
  const action = home.locator('[data-zarn-role="project-action-dialog"]');
  await action.getByLabel(chinese.newName).fill("Lighthouse");
  await action.getByRole("button", { name: chinese.rename }).click();
  await home.locator('[data-zarn-project="Lighthouse"]').waitFor();
  await context.close();

  // Each page session opens the renamed project as a user does, and is offered both again.
  for (const language of [chinese, english]) {
    const { context, page } = await homePage(language);
    await page.locator('[data-zarn-project="Lighthouse"] .project-open').click();
    const draft = page.locator('[data-zarn-role="recovery-draft-dialog"]');
    await draft.getByText(language.draft).first().waitFor();
    await draft.getByRole("button", { name: language.notNow }).click();
    await draft.waitFor({ state: "detached" });
    await page.getByRole("button", { name: language.file }).click();
    await page.locator('[data-zarn-role="last-working-button"]').click();
    const dialog = page.locator('[data-zarn-role="last-working-dialog"]');
    await dialog.locator('[data-zarn-role="last-working-cards"]').waitFor();
    assert.equal(await dialog.locator('[data-zarn-role="last-working-none"]').count(), 0, language.locale);
    await context.close();
  }
});

/**
 * Why `line` cannot be read whole once scrolled to as a user would: it runs past its own box, or an
 * ancestor that clips (its overflow is not visible, the window among them) cuts it; null when it can.
 */
function lineCut(line) {
  line.scrollIntoView({ block: "nearest" });
  if (line.scrollWidth > line.clientWidth) return `runs ${line.scrollWidth - line.clientWidth}px past its width`;
  const box = line.getBoundingClientRect();
  const clips = [{ name: "the window", rect: { left: 0, top: 0, right: innerWidth, bottom: innerHeight } }];
  for (let element = line.parentElement; element; element = element.parentElement) {
    if (getComputedStyle(element).overflow !== "visible") clips.push({ name: element.className || element.tagName, rect: element.getBoundingClientRect() });
  }
  const cut = clips.find(({ rect }) => box.left < rect.left - 0.5 || box.top < rect.top - 0.5 || box.right > rect.right + 0.5 || box.bottom > rect.bottom + 0.5);
  return cut ? `cut by ${cut.name}: line ${JSON.stringify(box)}` : null;
}

test("the comparison's Environment line can be read whole at every common size, in both languages", { skip, timeout: 400_000 }, async () => {
  // An upload with no compile of its own: the version keeps its toolchain, the project has no evidence of one now.
  const { context: maker, page: home } = await homePage(k_languages[0]);
  await newUnoProject(home, url, "Horizon");
  await choosePort(home, port);
  await home.locator('[data-zarn-role="build-normal-upload-action"]').click();
  await waitForLog(home, /上传成功，用时 [\d.]+ 秒。\n/);
  await maker.close();
  for (const language of k_languages) {
    for (const [width, height] of [[800, 600], [1024, 768], [1280, 800], [1920, 1080]]) {
      const where = `${language.locale} at ${width}×${height}`;
      const context = await session.newContext({ locale: language.locale, viewport: { width, height } });
      const shown = await context.newPage();
      await shown.goto(url);
      await shown.locator('[data-zarn-project="Horizon"] .project-open').click();
      await shown.waitForFunction(() => window.__ZARN_BLOCKLY__?.projectLoaded === true, null, { timeout: 60_000 });
      await shown.getByRole("button", { name: language.file }).click();
      await shown.locator('[data-zarn-role="last-working-button"]').click();
      const dialog = shown.locator('[data-zarn-role="last-working-dialog"]');
      await dialog.locator('[data-zarn-role="last-working-compare-button"]').click();
      const line = dialog.locator(".last-working-diff-group").filter({ has: shown.getByText(language.environment, { exact: true }) }).locator("li").first();
      await line.waitFor();
      assert.equal(await line.evaluate(lineCut), null, where);
      // Never saved, the project makes its program blocks anew at each opening: they are the uploaded ones.
      assert.equal(await dialog.locator('[data-zarn-role="last-working-diff"] [data-zarn-code^="blocks"]').count(), 0, where);
      await context.close();
    }
  }
});
