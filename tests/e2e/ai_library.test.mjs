// Headless Chromium against `corvane --headless` with the packaged AVR core: the AI panel's library mode
// against a scripted agent on 127.0.0.1 that reads the format guide, stages one block under the id it
// was given and submits the library. Its card exports it as a ZIP and offers "安装并加载": the library
// installs and its category appears in the toolbox. Where the page cannot read the data root, the blocks
// never load and the install is rolled back after 5 s. A block task may make a library too: installed
// mid-task, it then goes on; where the install fails, an English page tells each step and the failure in
// English.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { scriptedAgent, toolResults } from "./agent_stand_in.mjs";
import { answerOpenDialogs, avrPackages, corvaneSession, openNewProject } from "./corvane.mjs";
import { checkLanguage } from "./language_check.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(k_repo, "build/bin/corvane")), "..");

const readable = corvaneSession("zarn-e2e-ai-library-");
const readableRoot = join(readable.folder, "store");
cpSync(avrPackages(k_build), join(readableRoot, "packages"), { recursive: true });
// Here every read of an installed package's files fails: its blocks never load.
const unreadable = corvaneSession("zarn-e2e-ai-library-unread-");
const unreadableRoot = join(unreadable.folder, "store");
cpSync(avrPackages(k_build), join(unreadableRoot, "packages"), { recursive: true });

// The format first; then one statement block under the prefix the guide gave; then the submission.
const agent = await scriptedAgent((body) => {
  const results = toolResults(body);
  if (!results.get_library_format) return { calls: [["get_library_format", "{}"]] };
  const prefix = JSON.parse(results.get_library_format[0]).typePrefix;
  if (!results.stage_library) {
    const type = `${prefix}high`;
    const segment = {
      name: "AI 高电平",
      description: "把一个引脚设为高电平",
      blocks: [
        {
          definition: { type, message0: "高电平 引脚 %1", args0: [{ type: "field_number", name: "PIN", value: 13 }], previousStatement: null, nextStatement: null },
          generator: { type, kind: "statement", template: "digitalWrite({{field:PIN}}, HIGH);", setup: { pin: "pinMode({{field:PIN}}, OUTPUT);" } },
          documentation: { description: "把引脚设为高电平", fieldDescriptions: { PIN: "输出引脚" } },
        },
      ],
    };
    return { calls: [["stage_library", JSON.stringify(segment)]] };
  }
  return { calls: [["submit_library", "{}"]] };
});
after(() => agent.server.close());

/** Refuses the file reads of the context's pages below `folder`, as the shell refuses a path; the rest goes to corvane. */
async function refuseReadsBelow(context, folder) {
  await context.routeWebSocket(/\/ipc/, (socket) => {
    const corvane = socket.connectToServer();
    socket.onMessage((text) => {
      const message = JSON.parse(String(text));
      if (message.facility === "fs" && message.op.startsWith("read") && String(message.args?.path).startsWith(`${folder}/`)) {
        socket.send(JSON.stringify({ id: message.id, ok: false, error: `forbidden path: ${message.args.path}` }));
      } else {
        corvane.send(text);
      }
    });
    corvane.onMessage((text) => socket.send(text));
  });
}

/** Opens a project in its own context, drafts the library with auto-install off and waits for its card. */
async function draftLibrary(session, name, service = agent, libraryMode = true, saveTo = null, prompt = "做一个设置高电平的积木") {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1600, height: 900 } });
  if (saveTo) answerOpenDialogs(context, saveTo, ["save"]);
  if (session === unreadable) await refuseReadsBelow(context, join(unreadableRoot, "libraries"));
  const page = await openNewProject(context, session.url, name);
  const role = (key) => page.locator(`[data-zarn-role="${key}"]`);
  await role("ai-open").click();
  await role("ai-settings").click();
  await role("ai-base-url").fill(`http://127.0.0.1:${service.server.address().port}/v1`);
  await role("ai-key").fill("sk-library-e2e");
  await role("ai-model").fill("stand-in-model");
  await role("ai-settings-save").click();
  if (libraryMode) {
    await role("ai-library-mode").check();
    await role("ai-library-auto-install").uncheck();
  }
  await role("ai-prompt").fill(prompt);
  await role("ai-send").click();
  if (!libraryMode) return { context, page, role };
  await role("ai-library-card").waitFor({ timeout: 240000 });
  const packageId = await role("ai-library-card").getAttribute("data-package-id");
  return { context, page, role, packageId };
}

// A block task that finds no block for the request: it begins a library, stages and submits it (which
// installs it in the middle of the task) and then answers.
const block = (type) => ({
  definition: { type, message0: "高电平 引脚 %1", args0: [{ type: "field_number", name: "PIN", value: 13 }], previousStatement: null, nextStatement: null },
  generator: { type, kind: "statement", template: "digitalWrite({{field:PIN}}, HIGH);" },
  documentation: { description: "把引脚设为高电平" },
});
const builder = await scriptedAgent((body) => {
  const results = toolResults(body);
  if (results.submit_library?.some((text) => JSON.parse(text).installed === true)) return { text: "新库已可用" };
  if (results.stage_library) return { calls: [["submit_library", "{}"]] };
  if (!results.begin_library) return { calls: [["begin_library", JSON.stringify({ reason: "没有设置高电平的积木" })]] };
  const prefix = JSON.parse(results.begin_library[0]).typePrefix;
  return { calls: [["stage_library", JSON.stringify({ name: "任务内新库", description: "任务中制作的库", blocks: [block(`${prefix}high`)] })]] };
});
after(() => builder.server.close());

const installed = (root, packageId) => existsSync(join(root, "libraries", "arduino_avr_uno", packageId));
const recovered = (root) => {
  const folder = join(root, "state", "ai-libraries-v1", "recovery");
  return existsSync(folder) ? readdirSync(folder) : [];
};

test("a drafted library is staged, shown on its card, exported, installed and loaded into the toolbox", async () => {
  const first = agent.bodies.length;
  const zip = join(readable.folder, "home", "exported.zip");
  const { context, page, role, packageId } = await draftLibrary(readable, "Library", agent, true, zip);
  // The library task offers the library tools with the board's and catalogue's, not the project's.
  const names = agent.bodies[first].tools.map((tool) => tool.function.name);
  for (const name of ["get_library_format", "stage_library", "read_library_draft", "submit_library", "get_board_capabilities", "search_blocks"]) assert.ok(names.includes(name), name);
  for (const name of ["propose_change", "read_workspace", "begin_library"]) assert.ok(!names.includes(name), name);
  assert.match(packageId, /^zarn_ai_[0-9a-f]{12}$/);
  const card = await role("ai-library-card").innerText();
  assert.ok(card.includes("Library passed its test compile") && card.includes("AI 高电平 v0.1.0") && card.includes("1 block(s)"), card);
  assert.ok(card.includes("examples/compile_check/compile_check.ino"), card);
  // The task's closing line in the feed is the page's own text, in its language.
  const feed = await role("ai-feed").innerText();
  assert.ok(feed.includes("AI 高电平 v0.1.0: 1 new block(s) passed the structure check and the local test compile. Not verified on the board yet."), feed);
  await checkLanguage(page, "the AI panel with a generated library's card");
  assert.equal(installed(readableRoot, packageId), false, "nothing is installed before the user asks");

  // The export holds the package's own files, the ones the card lists.
  await role("ai-library-export").click();
  await role("ai-status").filter({ hasText: `Exported: ${zip}` }).waitFor({ timeout: 60000 });
  const zipped = execFileSync("python3", ["-c", "import sys,zipfile; print('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))", zip]).toString().trim().split("\n");
  const listed = await role("ai-library-card").locator("li").allInnerTexts();
  assert.deepEqual(zipped, [...listed].sort());

  await role("ai-library-install").click();
  await role("ai-library-state").filter({ hasText: "Library loaded" }).waitFor({ timeout: 60000 });
  const type = `${packageId}_high`;
  const category = await page.evaluate((type) => window.ZARN_BLOCK_CATALOG.blocks.find((entry) => entry.type === type)?.category, type);
  assert.match(category ?? "", /AI 高电平$/);
  // The toolbox is redrawn after the catalogue takes the block: on a busy machine a moment later.
  await page.locator(".blocklyToolboxCategory", { hasText: "AI 高电平" }).first().waitFor({ state: "attached", timeout: 30000 });
  assert.equal(installed(readableRoot, packageId), true);
  assert.deepEqual(readdirSync(join(readableRoot, "state", "ai-libraries-v1", "pending")), [], "the install was confirmed");
  await context.close();
});

test("a library whose blocks never load is rolled back after 5 s", async () => {
  const { context, role, packageId } = await draftLibrary(unreadable, "Unread");
  await role("ai-library-install").click();
  await role("ai-status").filter({ hasText: "The new library did not load completely; rolling the install back" }).waitFor({ timeout: 60000 });
  assert.equal(installed(unreadableRoot, packageId), false);
  assert.ok(recovered(unreadableRoot).some((name) => name.startsWith(`${packageId}-`)), recovered(unreadableRoot).join(","));
  await context.close();
});

test("a block task begins a library, installs it in the middle of the task and goes on", async () => {
  const { context, page, role } = await draftLibrary(readable, "Builder", builder, false);
  await role("ai-feed").filter({ hasText: "新库已可用" }).waitFor({ timeout: 240000 });
  const submitted = toolResults(builder.bodies.at(-1)).submit_library.map((text) => JSON.parse(text));
  const { packageId, types } = submitted.at(-1).library;
  assert.equal(installed(readableRoot, packageId), true);
  assert.deepEqual(readdirSync(join(readableRoot, "state", "ai-libraries-v1", "pending")), []);
  // The catalogue files the new blocks under the library, and the result hands the model their schemas.
  const filed = await page.evaluate((type) => window.ZARN_BLOCK_CATALOG.blocks.find((entry) => entry.type === type)?.library_id, types[0]);
  assert.equal(filed, packageId);
  assert.deepEqual(
    submitted.at(-1).schemas.map((schema) => [schema.type, schema.docs.libraryId]),
    types.map((type) => [type, packageId]),
  );
  assert.deepEqual(submitted.at(-1).remainingTypes, []);
  // The rounds that only drafted the library left the history the model reads.
  assert.equal(toolResults(builder.bodies.at(-1)).stage_library, undefined);
  await context.close();
});

test("a block task whose library never loads tells its steps and the failure in English", async () => {
  const { context, page, role } = await draftLibrary(unreadable, "Failing", builder, false, null, "Make a block that sets a pin high");
  await role("ai-status").filter({ hasText: "The new library did not load completely; rolling the install back" }).waitFor({ timeout: 240000 });
  await role("ai-task-process").locator("summary").click();
  const steps = await role("ai-task-process").innerText();
  for (const step of ["Checking the library's structure, declared capabilities and generator rules", "Installing the verified library", "Loading the new blocks and checking that they are usable"]) {
    assert.ok(steps.includes(step), steps);
  }
  await checkLanguage(page, "the AI panel after a library install of a task failed");
  await context.close();
});
