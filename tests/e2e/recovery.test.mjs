// Headless Chromium against `corvane --headless`: unsaved work comes back as a recovery draft after the
// page is gone, and the checkpoint dialog keeps, restores and deletes states of the project.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { addWrite, clickClosingFolderBrowser, corvaneSession, folderBrowser, recordNotices, waitForDraft, waitForNotices } from "./corvane.mjs";
import { checkLanguage } from "./language_check.mjs";

const session = corvaneSession("zarn-e2e-recovery-");

/** Loads the page afresh (a new page session) and opens the project from the home screen. */
async function openProject(page, name) {
  await page.reload();
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await page.locator(`[data-zarn-project="${name}"] .project-open`).click();
  await page.waitForSelector('[data-zarn-role="block-workspace"] .blocklyToolboxCategory');
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.workspace.getBlocksByType("controls_loop_custom").length === 1);
}

const writes = (page) => page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("write_digital").length);
const invoke = (page, command, args) =>
  page.evaluate(({ command, args }) => window.__ZARN_BRIDGE__.invoke(command, args), { command, args });
/** A page of the app in Chinese on its home screen, with a clock the test can move (see waitForDraft). */
async function chinesePage() {
  const context = await session.browser.newContext({ locale: "zh-CN", viewport: { width: 1400, height: 900 } });
  await context.clock.install();
  const page = await context.newPage();
  // Leaving the page with unsaved work asks first: the tests leave as a user who confirms would.
  page.on("dialog", (dialog) => void dialog.accept());
  // Drafts that fail to be written are only warned about: shown too, as a test waiting for one fails on them.
  const shown = (message) => message.type() === "error" || (message.type() === "warning" && message.text().startsWith("[RecoveryDrafts]"));
  page.on("console", (message) => shown(message) && process.stderr.write(`[page] ${message.text()}\n`));
  await page.goto(session.url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  return { context, page };
}

const draftDialog = (page) => page.locator('[data-zarn-role="recovery-draft-dialog"]');
const draftCheckDone = (page) => page.locator('[data-zarn-role="workspace"][data-zarn-draft-check="done"]').waitFor();

/** A Chinese page with a new empty Uno project open, its look for a draft to offer done, and its notices recorded. */
async function newProjectPage(name) {
  const { context, page } = await chinesePage();
  const { path: projectPath } = await invoke(page, "create_project", { name, board: "arduino:avr:uno", templateId: "empty" });
  await openProject(page, name);
  await draftCheckDone(page);
  await recordNotices(page);
  return { context, page, projectPath };
}

test("unsaved blocks come back from a recovery draft after a reload, without touching the project file", async () => {
  const { context, page, projectPath } = await newProjectPage("Blink");
  // Saved once, the project's blocks keep their ids from load to load. The button is disabled before
  // the save as well: its notice tells that the file is written.
  await page.keyboard.press("Control+s");
  await waitForNotices(page, ["保存成功"]);
  await page.locator('[data-zarn-role="save-project"]:disabled').waitFor();
  const saved = readFileSync(projectPath, "utf8");
  await addWrite(page, "13");
  // The draft is written once the edits have been quiet for twelve seconds.
  await waitForDraft(page, async () => (await invoke(page, "list_recovery_drafts", { projectPath })).length === 1);

  await openProject(page, "Blink");
  await draftDialog(page).getByText("发现未保存恢复稿").first().waitFor();
  assert.equal(await writes(page), 0);
  // The comparison draws both versions and marks the block the draft adds.
  await draftDialog(page).locator(".zarn-diff-added").first().waitFor();
  const counts = await draftDialog(page).getByText(/^当前 \d+ 个 → 恢复稿 \d+ 个$/).textContent();
  const [current, drafted] = counts.match(/\d+/g).map(Number);
  assert.equal(drafted, current + 1); // the write; its pin is a shadow, as the project list counts
  // The changes name each block as the toolbox lists it in the page's language, not by its type.
  const added = await draftDialog(page).locator('li[data-zarn-change="added"]').allTextContents();
  assert.ok(added.length > 0 && added.every((line) => /^新增 · \p{Script=Han}/u.test(line)), added.join(" / "));
  // Full screen, the canvases cover the window; Escape leaves full screen and keeps the offer.
  const canvases = draftDialog(page).locator('[data-zarn-role="draft-comparison-canvases"]');
  const canvasHeight = () => canvases.locator(".comparison-canvas").first().evaluate((canvas) => canvas.getBoundingClientRect().height);
  const shown = await canvasHeight();
  await draftDialog(page).getByRole("button", { name: "全屏对比" }).click();
  await page.waitForFunction(() => document.querySelector(".comparison-canvases.full-screen .blocklySvg")?.getBoundingClientRect().height > 600);
  assert.ok((await canvasHeight()) > shown);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.querySelector(".comparison-canvases.full-screen") === null);
  assert.equal(await draftDialog(page).count(), 1);
  await draftDialog(page).getByRole("button", { name: "覆盖当前工作区" }).click();
  await draftDialog(page).waitFor({ state: "detached" });
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("write_digital").length === 1);
  assert.equal(readFileSync(projectPath, "utf8"), saved);
  const reasons = (await invoke(page, "list_project_checkpoints", { projectPath })).map((entry) => entry.reason);
  assert.deepEqual(reasons, ["before_restore"]);

  // Set aside, the draft stays silent for the rest of the page's life.
  await openProject(page, "Blink");
  await draftDialog(page).getByRole("button", { name: "暂不处理" }).click();
  await draftDialog(page).waitFor({ state: "detached" });
  await page.getByRole("button", { name: "返回" }).first().click();
  await page.locator('[data-zarn-project="Blink"] .project-open').click();
  await draftCheckDone(page);
  assert.equal(await draftDialog(page).count(), 0);
  assert.equal((await invoke(page, "list_recovery_drafts", { projectPath })).length, 1);

  // A new page session offers it again; saved as a project of its own, it is first named after the
  // project, and the original stays as it was.
  await openProject(page, "Blink");
  await recordNotices(page);
  await draftDialog(page).getByRole("button", { name: "另存为恢复工程" }).click();
  const browser = folderBrowser(page);
  assert.equal(await browser.locator('[data-zarn-role="folder-browser-name"]').inputValue(), "Blink-恢复.zarn");
  await browser.locator('[data-zarn-role="folder-browser-path"] span[title]').waitFor();
  const folder = await browser.locator('[data-zarn-role="folder-browser-path"] span').getAttribute("title");
  await clickClosingFolderBrowser(page, browser.getByRole("button", { name: "保存" }));
  await waitForNotices(page, ["恢复稿已保存为新工程，原工程未修改"]);
  assert.ok(existsSync(join(folder, "Blink-恢复.zarn")));
  assert.equal(readFileSync(projectPath, "utf8"), saved);
  assert.equal((await invoke(page, "list_recovery_drafts", { projectPath })).length, 0);
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.workspace.getBlocksByType("write_digital").length === 1);
  await context.close();
});

test("an edit made while the project is being saved is still kept as a recovery draft of the saved file", async () => {
  const { context, page, projectPath } = await newProjectPage("Relay");
  const unsavedDot = page.locator('[data-zarn-role="save-project"] .unsaved-dot');
  // The core is held still while it is asked to save, so the edit lands after the saved state was taken.
  session.app.kill("SIGSTOP");
  try {
    await page.keyboard.press("Control+s");
    await waitForNotices(page, ["正在保存..."]);
    await addWrite(page, "13");
    await unsavedDot.waitFor();
  } finally {
    session.app.kill("SIGCONT");
  }
  await waitForNotices(page, ["正在保存...", "保存成功"]);
  assert.doesNotMatch(readFileSync(projectPath, "utf8"), /write_digital/);
  await unsavedDot.waitFor();
  await waitForDraft(page, async () => (await invoke(page, "list_recovery_drafts", { projectPath })).length === 1);

  // Made against the file as saved, the draft is offered when the project is opened again.
  await openProject(page, "Relay");
  await draftDialog(page).getByText("发现未保存恢复稿").first().waitFor();
  const counts = await draftDialog(page).getByText(/^当前 \d+ 个 → 恢复稿 \d+ 个$/).textContent();
  const [current, drafted] = counts.match(/\d+/g).map(Number);
  assert.equal(drafted, current + 1); // the write; its pin is a shadow
  await context.close();
});

test("no recovery draft is written from a workspace still being loaded: a large workspace put in stack by stack is not offered back", async () => {
  const { context, page, projectPath } = await newProjectPage("Bulk");
  // Unsaved work, whose draft falls due while the large workspace is still loading.
  await addWrite(page, "13");
  await page.locator('[data-zarn-role="save-project"] .unsaved-dot').waitFor();
  // The load is held after its last stack, before its code is in and it ends.
  await page.evaluate(() => {
    const { editor } = window.__ZARN_BLOCKLY__;
    editor.codeReady = () => {
      delete editor.codeReady;
      window.__loadHeld = true;
      return new Promise((resolve) => (window.__endLoad = () => resolve(editor.codeReady())));
    };
    const blocks = Array.from({ length: 2036 }, (_, i) => ({ type: "math_number", id: `n${i}`, x: (i % 40) * 90, y: Math.floor(i / 40) * 40, fields: { NUM: i } }));
    window.__ZARN_BLOCKLY__.open(JSON.stringify({ blocks: { languageVersion: 0, blocks } }));
  });
  const largeLoad = page.locator('[data-zarn-role="large-load"]');
  await page.waitForFunction(() => window.__loadHeld, null, { timeout: 120000 });
  await page.clock.fastForward(12_000);
  assert.equal(await largeLoad.count(), 1);
  await page.evaluate(() => window.__endLoad());
  await largeLoad.waitFor({ state: "detached", timeout: 120000 });
  // The load ended as the project's state: nothing unsaved is left to draft.
  await page.clock.fastForward(12_000);

  await openProject(page, "Bulk");
  await draftCheckDone(page);
  assert.equal(await draftDialog(page).count(), 0);
  assert.deepEqual(await invoke(page, "list_recovery_drafts", { projectPath }), []);
  // The opened project's own edits are drafted again.
  await addWrite(page, "12");
  await waitForDraft(page, async () => (await invoke(page, "list_recovery_drafts", { projectPath })).length === 1);
  await context.close();
});

test("the checkpoint dialog saves the current state, restores it after protecting the newer one, and deletes", async () => {
  const { context, page } = await chinesePage();
  const { path: projectPath } = await invoke(page, "create_project", { name: "Lamp", board: "arduino:avr:uno", templateId: "empty" });
  await openProject(page, "Lamp");
  await recordNotices(page);
  const restored = "检查点已完整恢复，可确认后保存工程";

  await page.locator('[data-zarn-role="checkpoints-button"]').click();
  const dialog = page.locator('[data-zarn-role="checkpoint-dialog"]');
  await dialog.getByRole("button", { name: "保存当前状态" }).click();
  await dialog.locator('[data-zarn-reason="manual"]').waitFor();
  await checkLanguage(page, "the checkpoint dialog");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  await addWrite(page, "12");
  await page.locator('[data-zarn-role="checkpoints-button"]').click();
  await dialog.locator('[data-zarn-reason="manual"]').getByRole("button", { name: "恢复" }).click();
  const question = page.locator('[data-zarn-role="checkpoint-question"]');
  await question.getByText("恢复这个工程检查点？").waitFor();
  await question.locator('[data-zarn-role="checkpoint-confirm"]').click();
  await dialog.waitFor({ state: "detached" });
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("write_digital").length === 0);
  await waitForNotices(page, [restored]);

  await page.locator('[data-zarn-role="checkpoints-button"]').click();
  const protective = dialog.locator('[data-zarn-reason="before_restore"]');
  await protective.getByText("恢复前保护").waitFor();
  // Entries tell apart by their change: the protected state holds the one block more that was added (its
  // pin is a shadow, no block of the user's), counted as the project list counts.
  assert.equal(await protective.locator('[data-zarn-role="checkpoint-change"]').textContent(), "积木 +1");
  assert.equal(await dialog.locator('[data-zarn-reason="manual"] [data-zarn-role="checkpoint-change"]').textContent(), "最早的检查点");
  await protective.getByRole("button", { name: "删除" }).click();
  await question.getByText("删除这个工程检查点？").waitFor();
  await question.locator('[data-zarn-role="checkpoint-confirm"]').click();
  await protective.waitFor({ state: "detached" });
  const left = await invoke(page, "list_project_checkpoints", { projectPath });
  assert.deepEqual(left.map((entry) => entry.reason), ["manual"]);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  // A checkpoint of another board switches to that board first: its blocks are loaded on it.
  await addWrite(page, "50");
  const workspaceJson = await page.evaluate(() => JSON.stringify(window.__ZARN_BLOCKLY__.editor.save()));
  const mega = "arduino:avr:mega";
  const { id } = await invoke(page, "create_project_checkpoint", {
    input: { projectPath, reason: "manual", workspaceJson, code: "", board: mega, boardPackageId: mega, options: "{}", blockCount: 4 },
  });
  await page.evaluate(() => {
    const { workspace, editor } = window.__ZARN_BLOCKLY__;
    workspace.getBlocksByType("write_digital")[0].dispose();
    const load = editor.load.bind(editor);
    editor.load = (state) => {
      // The editor holds its board decoded.
      window.__zarnBoardAtLoad = editor.board;
      load(state);
    };
  });
  await page.locator('[data-zarn-role="checkpoints-button"]').click();
  await dialog.locator(`[data-zarn-checkpoint="${id}"]`).getByRole("button", { name: "恢复" }).click();
  await page.evaluate(() => window.__zarnNoticesSeen.splice(0));
  await question.locator('[data-zarn-role="checkpoint-confirm"]').click();
  await waitForNotices(page, [`正在切换到检查点板卡：${mega}`, restored]);
  assert.equal(await writes(page), 1);
  const atLoad = await page.evaluate(() => window.__zarnBoardAtLoad);
  assert.deepEqual([atLoad?.package, atLoad?.architecture, atLoad?.board], ["arduino", "avr", "mega"]);
  await context.close();
});

test("a checkpoint whose only change is a number of a field names that change, not the same state", async () => {
  const { context, page, projectPath } = await newProjectPage("Dimmer");
  await addWrite(page, "12");
  const dialog = page.locator('[data-zarn-role="checkpoint-dialog"]');
  const saveWithPin = async (pin) => {
    await page.evaluate((pin) => {
      const { workspace, editor } = window.__ZARN_BLOCKLY__;
      workspace.getBlocksByType("board_pin_selector")[0].setFieldValue(pin, "PIN");
      editor.flush();
    }, pin);
    await page.locator('[data-zarn-role="checkpoints-button"]').click();
    // Counted once the list is read: counted while it is read, the earlier checkpoints would pass for the
    // new one, and Escape would come while the save still holds the dialog.
    await dialog.locator('[data-zarn-role="checkpoint-save"]:enabled').waitFor();
    const before = await dialog.locator('[data-zarn-reason="manual"]').count();
    await dialog.getByRole("button", { name: "保存当前状态" }).click();
    await dialog.locator('[data-zarn-reason="manual"]').nth(before).waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  };
  // 12 -> 13 -> 12: the last two have the same blocks and, byte for byte, the same size but for their
  // times, which are written with as many fraction digits as they need.
  for (const pin of ["12", "13", "12"]) await saveWithPin(pin);
  const [newest, middle] = await invoke(page, "list_project_checkpoints", { projectPath });
  const sized = (checkpoint) => [checkpoint.blockCount, checkpoint.byteSize - checkpoint.createdAt.length];
  assert.deepEqual(sized(newest), sized(middle));
  await page.locator('[data-zarn-role="checkpoints-button"]').click();
  const changes = dialog.locator('[data-zarn-role="checkpoint-change"]');
  await changes.first().getByText("1 个积木的字段值有变化").waitFor();
  assert.equal(await changes.nth(2).textContent(), "最早的检查点");
  await context.close();
});
