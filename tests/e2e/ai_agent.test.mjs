// Headless Chromium against `corvane --headless` with the packaged AVR core: a block task of the AI panel
// against a scripted agent on 127.0.0.1 that reads the tool results it gets and streams its tool calls in
// fragments. Its proposal is compiled as a candidate, waits for the user, and is applied, undone or discarded;
// a repair with the user's upload grant is flashed once to the virtual Uno.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { scriptedAgent, toolResults } from "./agent_stand_in.mjs";
import { addWrite, avrPackages, corvaneSession, openNewProject, pickInFolderBrowser, printLoop, waitForLog } from "./corvane.mjs";
import { choosePort, recordCommands, VirtualUno, vunoProgram } from "./virtual_uno.mjs";
import { checkLanguage } from "./language_check.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(k_repo, "build/bin/corvane")), "..");
const session = corvaneSession("zarn-e2e-ai-agent-");
cpSync(avrPackages(k_build), join(session.folder, "store", "packages"), { recursive: true });

// Reads the workspace (and sends one call whose arguments are no JSON), checks the schema of the pin's
// block, then proposes to move the write to pin 12. Each step follows from the results the request
// carries, so an extra round (a candidate compile that failed under load) only repeats the proposal.
const service = await scriptedAgent((body) => {
  const results = toolResults(body);
  if (!results.read_workspace) return { calls: [["read_workspace", '{"offset":0}'], ["read_workspace", '{"offset":']] };
  if (!results.get_block_schema) return { calls: [["get_block_schema", '{"type":"write_digital"}']] };
  const page = JSON.parse(results.read_workspace[0]);
  const pin = page.blocks.find((block) => block.type === "board_pin_selector");
  if (!pin) return { text: "no pin block was read" };
  const edit = { action: "set_field", blockId: pin.id, field: "PIN", value: "12" };
  return { calls: [["propose_change", JSON.stringify({ summary: "LED on pin 12", edits: [edit] })]] };
});
after(() => service.server.close());

// Fixes a plan that wants D12 as a steady output, proposes a write to D11 (which the plan's check fails),
// then repairs it to D12 once D11 came back compiled.
const checked = await scriptedAgent((body) => {
  const results = toolResults(body);
  if (!results.set_acceptance_plan) {
    const plan = {
      version: 1,
      requirements: [{ id: "out", text: "D12 stays an output", method: "simulation" }],
      scenarios: [{ id: "steady", name: "steady", durationMs: 600, inputs: [], assertions: [{ id: "a1", requirement: "out", kind: "edges", pin: "D12", fromMs: 100, toMs: 600, min: 0, max: 0 }] }],
    };
    return {
      calls: [
        ["read_workspace", "{}"],
        ["get_block_schema", '{"type":"write_digital"}'],
        ["get_verification_capabilities", "{}"],
        ["set_acceptance_plan", JSON.stringify(plan)],
      ],
    };
  }
  const pin = JSON.parse(results.read_workspace[0]).blocks.find((block) => block.type === "board_pin_selector");
  const compiled = (results.propose_change ?? []).some((text) => JSON.parse(text).compiled === true);
  const value = compiled ? "12" : "11";
  return { calls: [["propose_change", JSON.stringify({ summary: `D${value} output`, edits: [{ action: "set_field", blockId: pin.id, field: "PIN", value }] })]] };
});
after(() => checked.server.close());

// Fixes a plan whose first scenario looks for a text the board never prints and whose second outgrows
// what the simulation records, then proposes a print loop without its pause.
const unrecorded = await scriptedAgent((body) => {
  const results = toolResults(body);
  if (!results.set_acceptance_plan) {
    const plan = {
      version: 1,
      requirements: [{ id: "talk", text: "The board greets over serial", method: "simulation" }],
      scenarios: [
        { id: "short", name: "short", durationMs: 600, inputs: [], assertions: [{ id: "s1", requirement: "talk", kind: "serial", fromMs: 0, toMs: 600, contains: "edges" }] },
        { id: "long", name: "long", durationMs: 5000, inputs: [], assertions: [{ id: "s2", requirement: "talk", kind: "serial", fromMs: 0, toMs: 5000, contains: "Hello" }] },
      ],
    };
    return { calls: [["read_workspace", "{}"], ["get_verification_capabilities", "{}"], ["set_acceptance_plan", JSON.stringify(plan)]] };
  }
  const delay = JSON.parse(results.read_workspace[0]).blocks.find((block) => block.type === "delay_ms");
  return { calls: [["propose_change", JSON.stringify({ summary: "Print without a pause", edits: [{ action: "set_field", blockId: delay.id, field: "MS", value: "0" }] })]] };
});
after(() => unrecorded.server.close());

// Stages the pin change and stops at a blocker; a resumed task submits what it staged.
const resumable = await scriptedAgent((body) => {
  if (JSON.stringify(body.messages).includes("resumed")) return { calls: [["propose_change", JSON.stringify({ summary: "LED on pin 12, resumed", edits: [] })]] };
  const results = toolResults(body);
  if (!results.read_workspace) return { calls: [["read_workspace", "{}"], ["get_block_schema", '{"type":"write_digital"}']] };
  if (!results.stage_changes) {
    const pin = JSON.parse(results.read_workspace[0]).blocks.find((block) => block.type === "board_pin_selector");
    return { calls: [["stage_changes", JSON.stringify({ summary: "pin 12", edits: [{ action: "set_field", blockId: pin.id, field: "PIN", value: "12" }] })]] };
  }
  return { calls: [["report_blocker", JSON.stringify({ reason: "需要确认接线" })]] };
});
after(() => resumable.server.close());

// Repairs the goto the compile refused: it jumps to the loop's own label instead.
const repairing = await scriptedAgent((body) => {
  const results = toolResults(body);
  if (!results.read_workspace) return { calls: [["read_workspace", "{}"]] };
  const jump = JSON.parse(results.read_workspace[0]).blocks.find((block) => block.type === "controls_goto_custom");
  if (!jump) return { text: "no goto was read" };
  return { calls: [["propose_change", JSON.stringify({ summary: "goto top", edits: [{ action: "set_field", blockId: jump.id, field: "LABEL", value: "top" }] })]] };
});
after(() => repairing.server.close());

/** One context a test (in `locale`), closed even when the test fails: its page left open would take the main window's connection from the next test's page. */
async function testContext(t, locale = "en-US") {
  const context = await session.browser.newContext({ locale, viewport: { width: 1600, height: 900 } });
  t.after(() => context.close());
  return context;
}

/** Points the open panel at a stand-in. */
async function connect(role, agent) {
  await role("ai-settings").click();
  await role("ai-base-url").fill(`http://127.0.0.1:${agent.server.address().port}/v1`);
  await role("ai-key").fill("sk-agent-e2e");
  await role("ai-model").fill("stand-in-model");
  await role("ai-settings-save").click();
}

// Generous: under a loaded machine a task's model rounds, candidate compiles and simulation take long.
const until = async (condition) => {
  const deadline = Date.now() + 240_000;
  while (Date.now() < deadline && !(await condition())) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(await condition());
};

test("a block task reads the live blocks, compiles its proposal, and the user applies, undoes or discards it", async (t) => {
  const context = await testContext(t);
  const page = await openNewProject(context, session.url, "Agent");
  const role = (name) => page.locator(`[data-zarn-role="${name}"]`);
  const pinOfWrite = () =>
    page.evaluate(() => {
      const { workspace } = window.__ZARN_BLOCKLY__;
      return workspace.getBlocksByType("write_digital")[0].getInputTargetBlock("PIN").getFieldValue("PIN");
    });
  await addWrite(page, "13");

  await role("ai-open").click();
  await connect(role, service);
  await role("ai-auto-apply").uncheck();

  await role("ai-prompt").fill("Move the LED to pin 12");
  await role("ai-send").click();
  await role("ai-proposal").waitFor({ timeout: 240000 });
  // Beside the proposal the prompt box keeps the height of its four rows, also at 1280×800.
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForFunction(() => innerWidth === 1280);
  const prompt = await role("ai-prompt").boundingBox();
  assert.ok(prompt.height >= 60, `the prompt box is ${prompt.height} px high beside a proposal`);

  // The first request offers the tools with strict schemas; the live blocks came back to the model, and
  // the arguments that were no JSON came back as their error.
  const first = service.bodies[0];
  const names = first.tools.map((tool) => tool.function.name);
  const offered = [
    "project_files",
    "get_board_capabilities",
    "read_project_map",
    "get_verification_capabilities",
    "read_acceptance",
    "report_blocker",
    "set_task_plan",
    "read_staged_plan",
    "read_staged_code",
    "read_chat_history",
    "read_project_code",
    "read_workspace",
    "search_blocks",
    "list_libraries",
    "get_block_documentation",
    "get_block_schema",
    "get_block_schemas",
    "read_diagnostics",
    "stage_blocks",
    "stage_changes",
    "propose_change",
    "read_library_source",
    "begin_library",
  ];
  for (const name of offered) assert.ok(names.includes(name), name);
  // Offered only later, or with a grant the user has not given.
  for (const name of ["set_acceptance_plan", "read_task_feedback", "serial_sample", "create_project_sources", "read_attachment", "stage_library", "submit_library"]) assert.ok(!names.includes(name), name);
  for (const tool of first.tools) assert.equal(tool.function.parameters.additionalProperties, false, tool.function.name);
  const [blocks, malformed] = toolResults(service.bodies[1]).read_workspace;
  assert.ok(blocks.includes('"type":"write_digital"'), blocks);
  assert.ok(malformed.includes("工具参数不是完整 JSON"), malformed);
  assert.equal(await pinOfWrite(), "13", "nothing changes before the user applies");

  await role("ai-apply").click();
  await until(async () => (await pinOfWrite()) === "12");
  assert.equal(await role("ai-proposal").count(), 0, "the proposal no longer waits");
  await role("ai-undo").click();
  await until(async () => (await pinOfWrite()) === "13");

  // A second proposal discarded changes nothing.
  await role("ai-prompt").fill("Again, pin 12");
  await role("ai-send").click();
  await role("ai-proposal").waitFor({ timeout: 240000 });
  // Moving a block makes the waiting proposal stale: it can no longer be applied.
  await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("controls_loop_custom")[0].moveBy(20, 0));
  await role("ai-proposal-stale").waitFor();
  assert.equal(await role("ai-apply").isDisabled(), true);
  await role("ai-discard").click();
  assert.equal(await role("ai-proposal").count(), 0);
  assert.equal(await pinOfWrite(), "13");
});

test("a proposal that breaks the fixed acceptance plan comes back with its behaviour failed and the repair waits", async (t) => {
  const context = await testContext(t);
  const page = await openNewProject(context, session.url, "Checked");
  const role = (name) => page.locator(`[data-zarn-role="${name}"]`);
  await addWrite(page, "13");
  await role("ai-open").click();
  await connect(role, checked);
  await role("ai-auto-apply").uncheck();

  await role("ai-prompt").fill("Keep D12 as an output");
  await role("ai-send").click();
  await role("ai-proposal").waitFor({ timeout: 240000 });
  // The last request carries every proposal's result: D11 compiled with its behaviour failed.
  const proposals = toolResults(checked.bodies.at(-1)).propose_change.map((text) => JSON.parse(text));
  const failed = proposals.find((result) => result.compiled === true);
  assert.ok(failed, JSON.stringify(proposals));
  assert.equal(failed.behavior.status, "failed");
  assert.equal(failed.behavior.checks[0].actual, "窗口内未始终设置为输出");
  assert.ok((await role("ai-proposal").textContent()).includes("D12 output"));
  // The feed recorded both compiles and the failed assertion; the task's steps stay listed.
  const feed = await role("ai-feed").textContent();
  assert.ok(feed.includes("Check record: project attempt 1 compiled") && feed.includes("Behaviour check record: failed"), feed);
  assert.ok(feed.includes("expected: D12 changes") && feed.includes("actual: not an output throughout the window"), feed);
  await role("ai-task-process").locator("summary").click();
  assert.ok((await role("ai-task-process").textContent()).includes("Compiling the candidate in isolation ("));
  await checkLanguage(page, "the agent's transcript with its check records and task steps");
  assert.equal(await role("ai-acceptance").textContent(), "D12 stays an output · Scenario passed · Firmware instruction simulation");
});

// What the board printed stays as it came; why the check stopped is the page's own sentence.
const k_stopped_check = {
  "en-US": {
    check: 'Failed s1 expected: the serial output holds "edges" within 0–600 ms actual: "',
    reason: "The serial output exceeded what the simulation records",
    verdict: "The behaviour was not verified: The serial output exceeded what the simulation records; the real board is still to be verified.",
  },
  "zh-CN": {
    check: '失败 s1 期望：串口在0–600ms包含"edges" 实际："',
    reason: "串口输出超出模拟记录预算",
    verdict: "行为未验证：串口输出超出模拟记录预算；真机仍待验证。",
  },
};

for (const [locale, shown] of Object.entries(k_stopped_check)) {
  test(`a behaviour check that stops early says why in the page's language (${locale})`, async (t) => {
    const context = await testContext(t, locale);
    const page = await openNewProject(context, session.url, `Unrecorded ${locale}`);
    const role = (name) => page.locator(`[data-zarn-role="${name}"]`);
    await printLoop(page, "1000");
    await role("ai-open").click();
    await connect(role, unrecorded);
    await role("ai-auto-apply").uncheck();

    await role("ai-prompt").fill("Print without a pause");
    await role("ai-send").click();
    const verdict = role("ai-feed").locator('[data-role="assistant"]', { hasText: shown.verdict });
    await verdict.waitFor({ timeout: 240000 });
    const record = role("ai-feed").locator(".ai-record", { hasText: shown.reason });
    const lines = await record.locator(":scope > div").allTextContents();
    // What the board printed stays on its check's line, as it came.
    assert.ok(lines.some((line) => line.startsWith(shown.check) && line.includes('Hello World\\r\\nHello World')), lines.join("\n"));
    // The reason is the page's own text, not outside text shown as it came.
    assert.ok(lines.includes(shown.reason), lines.join("\n"));
    const outside = await role("ai-feed").locator("[data-zarn-external]").allTextContents();
    assert.ok(!outside.some((text) => text.includes(shown.reason)), outside.join("\n"));
    if (locale === "en-US") {
      // Every outside text of this task is English (the model's summary, what the board printed).
      const feed = await role("ai-feed").textContent();
      assert.doesNotMatch(feed, /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/, feed);
    }
    await checkLanguage(page, "the agent's transcript of a behaviour check that stopped early");
  });
}

test("with auto-apply on, a task typed and sent changes the workspace at once after an AI checkpoint, and its undo reverts it", async (t) => {
  const context = await testContext(t);
  const page = await openNewProject(context, session.url, "Auto");
  const role = (name) => page.locator(`[data-zarn-role="${name}"]`);
  const invoke = (command, args) => page.evaluate(({ command, args }) => window.__ZARN_BRIDGE__.invoke(command, args), { command, args });
  await addWrite(page, "13");
  await role("ai-open").click();
  await connect(role, service);
  if (!(await role("ai-auto-apply").isChecked())) await role("ai-auto-apply").check();

  const requests = service.bodies.length;
  await role("ai-prompt").fill("Move the LED to pin 12");
  await role("ai-send").click();
  await until(() =>
    page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("write_digital")[0].getInputTargetBlock("PIN").getFieldValue("PIN") === "12"),
  );
  // The one Send offered the agent's tools, and the model's tool calls came back answered.
  const sent = service.bodies.slice(requests);
  assert.ok(sent[0].tools.some((tool) => tool.function.name === "read_workspace"));
  assert.ok(toolResults(sent.at(-1)).read_workspace);
  assert.equal(await role("ai-proposal").count(), 0, "nothing waits for the user");
  assert.ok((await role("ai-feed").textContent()).includes("Action record: the AI applied this change."));
  // The verdict under the model's summary speaks the page's language; the summary stays as the model wrote it.
  const verdict = role("ai-feed").locator('[data-role="assistant"]', { hasText: "The candidate compiled locally; applying it automatically." });
  await verdict.waitFor();
  assert.equal(await verdict.locator("[data-zarn-external]").first().textContent(), "LED on pin 12");
  await checkLanguage(page, "the agent's transcript after an automatic apply");
  const replies = await role("ai-feed").locator('[data-role="assistant"]').allTextContents();
  assert.ok(replies.length > 0 && replies.every((text) => text.trim() !== ""), JSON.stringify(replies));
  const project = (await invoke("list_projects", {})).find((entry) => entry.name === "Auto");
  const reasons = (await invoke("list_project_checkpoints", { projectPath: project.path })).map((entry) => entry.reason);
  assert.ok(reasons.includes("AI 修改前"), JSON.stringify(reasons));
  // As a user looks before undoing: the code has followed the change.
  await page.waitForFunction(() => /digitalWrite\(12, HIGH\)/.test(window.__ZARN_BLOCKLY__.editor.code()));
  await page.waitForFunction(() => /digitalWrite\(12, HIGH\)/.test(JSON.stringify(window.__ZARN_BLOCKLY__.Blockly.serialization.workspaces.save(window.__ZARN_BLOCKLY__.workspace))));
  await role("ai-undo").click();
  await until(() =>
    page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("write_digital")[0].getInputTargetBlock("PIN").getFieldValue("PIN") === "13"),
  );
  assert.ok((await role("ai-panel").textContent()).includes("The AI change was undone."));
});

test("a project opened from the Downloads folder takes the agent's automatic change, checkpoint first", async (t) => {
  const context = await testContext(t);
  const page = await openNewProject(context, session.url, "Fetched");
  const role = (name) => page.locator(`[data-zarn-role="${name}"]`);
  const invoke = (command, args) => page.evaluate(({ command, args }) => window.__ZARN_BRIDGE__.invoke(command, args), { command, args });
  await addWrite(page, "13");
  // The save button is disabled before the edit is taken in as well, and a save while the project still
  // loads is refused: only once the edit shows as unsaved does the save write it.
  await page.locator('[data-zarn-role="save-project"] .unsaved-dot').waitFor();
  await page.keyboard.press("Control+s");
  await page.locator('[data-zarn-role="save-project"]:disabled').waitFor();
  // The document the app wrote, as a user finds it after downloading it.
  const saved = (await invoke("list_projects", {})).find((entry) => entry.name === "Fetched").path;
  const downloads = join(session.folder, "home", "Downloads");
  mkdirSync(downloads, { recursive: true });
  const fetched = join(downloads, "Fetched.zarn");
  copyFileSync(saved, fetched);

  await page.getByRole("button", { name: "Open project" }).click();
  await pickInFolderBrowser(page, fetched);
  await page.locator(`.project-title[title=${JSON.stringify(fetched)}]`).waitFor({ state: "attached" });
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__?.workspace.getBlocksByType("write_digital").length === 1);

  await role("ai-open").click();
  await connect(role, service);
  if (!(await role("ai-auto-apply").isChecked())) await role("ai-auto-apply").check();
  await role("ai-prompt").fill("Move the LED to pin 12");
  await role("ai-send").click();
  await until(() =>
    page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("write_digital")[0].getInputTargetBlock("PIN").getFieldValue("PIN") === "12"),
  );
  assert.ok((await role("ai-feed").textContent()).includes("Action record: the AI applied this change."));
  assert.ok(!(await role("ai-panel").textContent()).includes("project folders"));
  const reasons = (await invoke("list_project_checkpoints", { projectPath: fetched })).map((entry) => entry.reason);
  assert.deepEqual(reasons, ["AI 修改前"]);
  assert.deepEqual(await invoke("list_project_checkpoints", { projectPath: saved }), []);
});

test("a task stopped at a blocker keeps its draft, which resumes only on the unchanged workspace", async (t) => {
  const context = await testContext(t);
  const page = await openNewProject(context, session.url, "Resume");
  const role = (name) => page.locator(`[data-zarn-role="${name}"]`);
  await addWrite(page, "13");
  await role("ai-open").click();
  await connect(role, resumable);
  await role("ai-auto-apply").uncheck();

  await role("ai-prompt").fill("Move the LED to pin 12");
  await role("ai-send").click();
  await role("ai-resume-task").waitFor({ timeout: 240000 });
  // The reason is the model's own words and stays as it wrote them.
  assert.ok((await role("ai-feed").textContent()).includes("This project task is not finished: 需要确认接线"));
  await checkLanguage(page, "the agent's transcript of a task stopped at a blocker");
  // The draft is stored, sealed, with the chat.
  const invoke = (command, args) => page.evaluate(({ command, args }) => window.__ZARN_BRIDGE__.invoke(command, args), { command, args });
  const project = (await invoke("list_projects", {})).find((entry) => entry.name === "Resume");
  const projectKey = `file:${project.path}`;
  await until(async () => (await invoke("ai_list_chats", { projectKey })).chats.length === 1);
  await until(async () => {
    const [chat] = (await invoke("ai_list_chats", { projectKey })).chats;
    const stored = await invoke("ai_load_chat", { id: chat.id, projectKey });
    return stored.task?.status === "paused" && stored.task.edits.length === 1;
  });

  // Another workspace: the saved task is refused and stays.
  const move = (dx) => page.evaluate((dx) => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("controls_loop_custom")[0].moveBy(dx, 0), dx);
  await move(20);
  await role("ai-resume-task").click();
  await until(
    async () =>
      (await role("ai-status").textContent()) ===
      "The project, the board configuration or the libraries changed; the old task cannot continue by itself. The draft is kept; send a new request for the current project.",
  );
  assert.equal(await role("ai-resume-task").count(), 1);

  // Back on the workspace it was made on, it submits what it had staged.
  await move(-20);
  await role("ai-resume-task").click();
  await role("ai-proposal").waitFor({ timeout: 240000 });
  assert.ok((await role("ai-proposal").textContent()).includes("LED on pin 12, resumed"));
  assert.equal(await role("ai-resume-task").count(), 0, "a ready task is not offered again");

  // Switched to Chinese, the same transcript reads as the agent wrote it.
  await role("settings-button").click();
  await page.locator('[data-zarn-role="settings-language"] button[lang="zh-CN"]').click();
  await page.waitForFunction(() => document.documentElement.lang === "zh-CN");
  // A notice keeps the words it was shown with; it is gone after its 3 s.
  await page.locator('[data-zarn-role="workspace"] .notice').waitFor({ state: "detached" });
  assert.ok((await role("ai-feed").textContent()).includes("本次工程任务尚未完成：需要确认接线"));
  await checkLanguage(page, "the agent's transcript of a resumed task");
});

const k_vuno_missing = existsSync(vunoProgram(k_build)) || process.env.ZARN_REQUIRE_TOOLS === "1" ? false : "missing vuno";

test("a repair applied and compiled is uploaded once to the board under the upload grant, which ends with it", { skip: k_vuno_missing }, async (t) => {
  const port = join(session.folder, "uno");
  const uart = join(session.folder, "uart.log");
  const uno = new VirtualUno(k_build, port, uart);
  await uno.start();
  t.after(() => uno.stop());
  const context = await testContext(t);
  const commands = await recordCommands(context);
  const page = await openNewProject(context, session.url, "Repair");
  const role = (name) => page.locator(`[data-zarn-role="${name}"]`);
  // The loop prints and then jumps to a label no block defines: the compiler refuses the goto.
  const jumpId = await page.evaluate(() => {
    const { Blockly, workspace, editor } = window.__ZARN_BLOCKLY__;
    const body = Blockly.serialization.blocks.append(
      {
        type: "controls_label_custom",
        fields: { LABEL: "top" },
        next: {
          block: {
            type: "serial_print",
            fields: { NEWLINE: "TRUE" },
            inputs: { MSG: { block: { type: "text", fields: { TEXT: "repaired" } } } },
            next: {
              block: {
                type: "control_delay",
                inputs: { TIME: { shadow: { type: "math_number", fields: { NUM: 200 } } } },
                next: { block: { type: "controls_goto_custom", fields: { LABEL: "nowhere" } } },
              },
            },
          },
        },
      },
      workspace,
    );
    workspace.getBlocksByType("controls_loop_custom")[0].getInput("DO").connection.connect(body.previousConnection);
    editor.flush();
    return workspace.getBlocksByType("controls_goto_custom")[0].id;
  });
  await choosePort(page, port);
  await role("build-compile-action").click();
  await waitForLog(page, /error:/);
  await page.locator('[data-zarn-role="build-cancel-action"]').waitFor({ state: "detached" });
  await page.locator('button[title="Engineering health"]').click();
  await page.locator(`[data-zarn-role="compile-issues"] [data-zarn-block-id="${jumpId}"] [data-zarn-role="issue-ask-ai"]`).click();

  // The compile issue opens the panel with the repair prompt, which the panel puts in after it is drawn;
  // the grant is given for this service.
  const repairPrompt = "Analyse this compile error, explain its cause, and propose the smallest block change that fixes it.";
  await until(async () => (await role("ai-prompt").inputValue()) === repairPrompt);
  await connect(role, repairing);
  await role("ai-auto-apply").uncheck();
  await role("ai-permissions").click();
  await role("ai-permission-upload").check();
  await role("ai-permissions").click();
  await role("ai-send").click();
  await role("ai-proposal").waitFor({ timeout: 240000 });
  // The repair's block travels to the model in the first request's context, before any tool read it.
  assert.ok(JSON.stringify(repairing.bodies[0].messages).includes(jumpId));
  assert.equal(commands.filter((name) => name === "upload_sketch").length, 0, "nothing is flashed before the user applies");

  const compilesBefore = commands.filter((name) => name === "compile_sketch").length;
  await role("ai-apply-compile").click();
  // The upload's record ends the apply, whichever way it went.
  await page.waitForFunction(
    () => /firmware was uploaded to |upload did not finish|nothing was uploaded|grant is no longer valid/.test(document.querySelector('[data-zarn-role="ai-feed"]').textContent),
    null,
    { timeout: 240000 },
  );
  const feed = await role("ai-feed").textContent();
  assert.ok(feed.includes("the user confirmed and applied this change") && feed.includes("Action record: the local compile passed; the hardware is not verified yet."), feed);
  assert.ok(feed.includes(`The repaired firmware was uploaded to ${port}. The LED, the wiring and other physical behaviour are not verified yet.`), feed);
  assert.ok(feed.indexOf("local compile passed") < feed.indexOf("firmware was uploaded to"), "the compile comes before the upload");
  await checkLanguage(page, "the agent's transcript of an applied, compiled and uploaded repair");
  assert.equal(commands.filter((name) => name === "compile_sketch").length, compilesBefore + 1);
  assert.equal(commands.filter((name) => name === "upload_sketch").length, 1, "exactly one upload");
  // The board runs the repair, and the grant is gone.
  await until(() => existsSync(uart) && readFileSync(uart, "utf8").includes("repaired"));
  await role("ai-permissions").click();
  assert.equal(await role("ai-permission-upload").isChecked(), false);
  assert.equal(commands.filter((name) => name === "upload_sketch").length, 1, "never a second upload");
});
