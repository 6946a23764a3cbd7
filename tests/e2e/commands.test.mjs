// Headless Chromium against `corvane --headless`: a page of the app calls named commands over its
// window's WebSocket and gets the dispatcher's answers unchanged.
// ZARN_CORVANE names the program (default: the build's corvane); every per-user folder it uses
// lies in a temporary folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { k_app_version, launchChromium, quietPageUrl, startCorvane, stopCorvane } from "./corvane.mjs";

const corvane = process.env.ZARN_CORVANE;
const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-commands-"));
// The page may name the project folder without a pick: the exports and what is inspected lie there.
const projects = join(folder, "home", "projects");

let app;
let browser;
let url;
let port;
let token;

before(async () => {
  assert.ok(corvane, "ZARN_CORVANE must name the corvane program");
  ({ app, url, port, token } = await startCorvane(corvane, folder));
  mkdirSync(projects, { recursive: true });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await stopCorvane(app);
  rmSync(folder, { recursive: true, force: true });
});

// Runs in the page: sends every call over one window socket and gathers the answers by id; a socket
// closed before every answer came fails the call instead of leaving it waiting.
function callAll(page, socketUrl, calls) {
  return page.evaluate(
    ({ socketUrl, calls }) =>
      new Promise((resolve, reject) => {
        const answers = {};
        const socket = new WebSocket(socketUrl);
        socket.onerror = () => reject(new Error("socket refused"));
        socket.onclose = (event) => reject(new Error(`socket closed with code ${event.code}`));
        socket.onopen = () => calls.forEach((call) => socket.send(JSON.stringify(call)));
        socket.onmessage = (event) => {
          const data = JSON.parse(event.data);
          if (data.id === undefined) return;
          answers[data.id] = data;
          if (Object.keys(answers).length === calls.length) {
            socket.close();
            resolve(answers);
          }
        };
      }),
    { socketUrl, calls },
  );
}

test("greet, an unknown command and bad arguments answer as the dispatcher does", async () => {
  const page = await browser.newPage();
  await page.goto(quietPageUrl(url));
  const answers = await callAll(page, `ws://127.0.0.1:${port}/ipc?window=main&token=${token}`, [
    { id: 1, cmd: "greet", args: { name: "Ada" } },
    { id: 2, cmd: "Greet", args: { name: "Ada" } },
    { id: 3, cmd: "cancel_foreground_build", args: {} },
    { id: 4, cmd: "open_serial_monitor", args: { port: "/dev/ttyACM0", baud: 1.5 } },
    { id: 5, cmd: "app_update_status", args: {} },
  ]);
  assert.deepEqual(answers[1], { id: 1, ok: true, result: "Hello, Ada! Zarn LAB is listening." });
  assert.deepEqual(answers[2], { id: 2, ok: false, error: "Command Greet not found" });
  assert.deepEqual(answers[3], {
    id: 3,
    ok: false,
    error:
      "invalid args `runId` for command `cancel_foreground_build`: command cancel_foreground_build missing required key runId",
  });
  assert.deepEqual(answers[4], {
    id: 4,
    ok: false,
    error: "invalid args `baud` for command `open_serial_monitor`: invalid type: floating point `1.5`, expected u32",
  });
  assert.deepEqual(answers[5], { id: 5, ok: true, result: { currentVersion: k_app_version, suppressReminders: false } });
  await page.close();
});

test("the update home flag is for the main window only", async () => {
  const page = await browser.newPage();
  await page.goto(quietPageUrl(url));
  const console = await callAll(page, `ws://127.0.0.1:${port}/ipc?window=zarn-console-window&token=${token}`, [
    { id: 1, cmd: "app_update_home", args: { home: true } },
  ]);
  assert.deepEqual(console[1], { id: 1, ok: false, error: "更新只允许在主窗口中操作" });
  const main = await callAll(page, `ws://127.0.0.1:${port}/ipc?window=main&token=${token}`, [
    { id: 1, cmd: "app_update_home", args: { home: true } },
  ]);
  assert.deepEqual(main[1], { id: 1, ok: true, result: null });
  await page.close();
});

// Diagnostic bundles: two exports to one path sent at once run one after the other.
function diagnosticRequest(outputPath) {
  return {
    outputPath,
    contentLevel: "no_source",
    context: { boardName: "Arduino Uno", fqbn: "arduino:avr:uno", failureStage: "compile" },
    items: [
      { id: "compile-log", role: "compile_log", archivePath: "compile.log", content: "at /home/someone/x.ino\n" },
      { id: "board-report", role: "board_manifest", archivePath: "board-report.json", required: true },
    ],
  };
}

test("a bundle exported from the page is accepted by the inspection, and two exports never overlap", async () => {
  const page = await browser.newPage();
  await page.goto(quietPageUrl(url));
  const output = join(projects, "support.zip");
  const exported = await callAll(page, `ws://127.0.0.1:${port}/ipc?window=main&token=${token}`, [
    { id: 1, cmd: "export_diagnostic_bundle", args: { request: diagnosticRequest(output) } },
    { id: 2, cmd: "export_diagnostic_bundle", args: { request: diagnosticRequest(output) } },
  ]);
  const [ok, refused] = exported[1].ok ? [exported[1], exported[2]] : [exported[2], exported[1]];
  assert.equal(ok.ok, true, JSON.stringify(exported));
  assert.equal(ok.result.includedFiles, 1);
  assert.equal(ok.result.missingItems, 1);
  assert.equal(ok.result.summary.failureStage, "编译");
  assert.deepEqual(refused, {
    id: refused.id,
    ok: false,
    error: `诊断包输出文件已存在，请选择新文件名：${output}`,
  });

  const bytes = readFileSync(output);
  const broken = join(projects, "broken.zip");
  writeFileSync(broken, bytes.subarray(0, bytes.length - 30));
  const inspected = await callAll(page, `ws://127.0.0.1:${port}/ipc?window=main&token=${token}`, [
    { id: 1, cmd: "inspect_diagnostic_bundle", args: { path: output } },
    { id: 2, cmd: "inspect_diagnostic_bundle", args: { path: broken } },
  ]);
  assert.equal(inspected[1].ok, true, JSON.stringify(inspected[1]));
  assert.deepEqual(inspected[1].result.summary, ok.result.summary);
  assert.equal(inspected[1].result.networkUsed, false);
  assert.equal(inspected[2].ok, false);
  assert.match(inspected[2].error, /^ZIP 结构无效：/);
  await page.close();
});

// A submission package exported from the page; its printable report opened in Chromium is inert.
function acceptanceReport(name) {
  const hash = (text) => createHash("sha256").update(text, "utf8").digest("hex");
  return {
    schemaVersion: 1,
    kind: "zarn-project-acceptance-report",
    generatedAt: "2026-12-18T13:00:00.000Z",
    project: {
      name,
      blockCount: 1,
      workspaceSha256: hash("{}"),
      generatedCodeSha256: hash("void setup() {}"),
      structure: { available: true, topLevelFlowCount: 1, blockTypes: [{ type: "setup", count: 1 }] },
      pathIncluded: false,
    },
    target: {
      boardName: "Arduino Uno",
      boardId: "uno",
      boardPackageId: "arduino-avr",
      fqbn: "arduino:avr:uno",
      coreId: "arduino:avr",
      coreVersion: null,
    },
    build: {
      state: "not-run",
      recordedAt: null,
      profile: null,
      durationMs: null,
      warningCount: null,
      flashUsedBytes: null,
      flashTotalBytes: null,
      ramUsedBytes: null,
      ramTotalBytes: null,
      resourceGrowth: {
        status: "no-baseline",
        flashDeltaBytes: null,
        ramDeltaBytes: null,
        summary: "无",
        detail: null,
        contributions: [],
        evidenceKind: null,
      },
    },
    dependencies: { lockAvailable: false, lockSha256: null, entries: [], allVersioned: false },
    hardware: {
      state: "unsupported",
      observedAt: null,
      chip: null,
      revision: null,
      flashBytes: null,
      psramBytes: null,
      identityIncluded: false,
    },
    history: { checkpointCount: 0, latestCheckpointAt: null, modificationCount: null, note: "无检查点" },
    notes: { circuitDescription: null, testRecords: "<img src=x onerror=alert(1)>" },
    health: { checks: [], counts: { pass: 0, warning: 0, error: 0, info: 0 }, summary: "当前检查项未发现确定问题" },
    limitations: ["编译通过不等于外设已验证"],
  };
}

test("a submission package's printable report has no active element and prints", async () => {
  const page = await browser.newPage();
  await page.goto(quietPageUrl(url));
  const name = `<script>document.title="pwned"</script>&'x'`;
  const output = join(projects, "demo.zarnpkg");
  const request = {
    outputPath: output,
    sourceScope: "editable_and_generated",
    sourceDisclosureAcknowledged: true,
    report: acceptanceReport(name),
    workspaceJson: "{}",
    generatedSource: "void setup() {}",
    includeBuildEvidence: true,
  };
  const answers = await callAll(page, `ws://127.0.0.1:${port}/ipc?window=main&token=${token}`, [
    { id: 1, cmd: "export_project_submission", args: { request } },
  ]);
  assert.equal(answers[1].ok, true, JSON.stringify(answers[1]));
  assert.equal(answers[1].result.includedFiles, 5);
  const inspected = await callAll(page, `ws://127.0.0.1:${port}/ipc?window=main&token=${token}`, [
    { id: 1, cmd: "inspect_project_submission", args: { path: output } },
  ]);
  assert.equal(inspected[1].result.packageSha256, answers[1].result.packageSha256);

  const html = join(folder, "report.html");
  execFileSync("python3", [
    "-c",
    "import sys,zipfile; open(sys.argv[2],'wb').write(zipfile.ZipFile(sys.argv[1]).read('report/project-acceptance.html'))",
    output,
    html,
  ]);
  const report = await browser.newPage();
  await report.goto(`file://${html}`);
  assert.equal(await report.locator("script, img, link").count(), 0);
  assert.equal(await report.title(), `${name} - Zarn 项目验收报告`);
  assert.equal(await report.locator(".card .value").first().textContent(), name);
  const pdf = await report.pdf();
  assert.equal(pdf.subarray(0, 5).toString(), "%PDF-");
  await report.close();
  await page.close();
});
