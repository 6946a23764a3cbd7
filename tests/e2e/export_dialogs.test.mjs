// The export dialogs in headless Chromium: the diagnostic bundle dialog exports a ZIP and opens it
// again read-only, the acceptance dialog exports a project submission package with both sources and
// opens it again. The shell's file dialogs are answered from the test's own queue; python's zipfile
// reads what was written.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { answerFolderBrowsers, avrPackages, corvaneSession, openNewProject, printLoop, waitForLog } from "./corvane.mjs";
import { checkLanguage } from "./language_check.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(k_repo, "build/bin/corvane")), "..");

const session = corvaneSession("zarn-e2e-export-");
// The data root is the toolchain root: the AVR core is in place before corvane starts.
cpSync(avrPackages(k_build), join(session.folder, "store", "packages"), { recursive: true });

// Picks in the page's folder browser, for each open or save, the next path of `queue`, and keeps what
// each asked for in `asked`.
function answerDialogs(context, queue, asked) {
  answerFolderBrowsers(
    context,
    ({ kind, title, name }) => {
      asked.push({ op: kind, title, defaultPath: name });
      assert.ok(queue.length > 0, `no answer queued for the ${kind} dialog "${title}"`);
      return queue.shift();
    },
    ["open", "save"],
  );
}

function zipEntry(path, name) {
  return execFileSync("python3", ["-c", "import sys,zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())", path, name]).toString();
}

function zipNames(path) {
  return execFileSync("python3", ["-c", "import sys,zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))", path])
    .toString()
    .trim()
    .split("\n");
}

async function openFromViewMenu(page, role) {
  await page.locator('[data-zarn-role="view-menu-button"]').click();
  await page.locator(`[data-zarn-role="${role}"]`).click();
}

test("the dialogs export and reopen both files", { timeout: 240_000 }, async () => {
  const out = join(session.folder, "home", "out");
  mkdirSync(out);
  const queue = [];
  const asked = [];
  const context = await session.browser.newContext({ locale: "en-US" });
  answerDialogs(context, queue, asked);
  const page = await openNewProject(context, session.url, "Export Demo");
  // Blocks whose generated lines the editor marks internally.
  await printLoop(page, 200);

  // The diagnostic bundle: the saved name gets ".zip", the default level leaves the sources out.
  await openFromViewMenu(page, "diagnostic-button");
  const diagnostic = page.locator('[data-zarn-role="diagnostic-dialog"]');
  queue.push(join(out, "bundle"));
  await diagnostic.locator('[data-zarn-role="diagnostic-export"]').click();
  await diagnostic.locator('[data-zarn-role="diagnostic-exported"]').waitFor();
  const bundle = join(out, "bundle.zip");
  assert.ok(existsSync(bundle));
  assert.match(asked[0].defaultPath, /^Export_Demo-诊断包\.zip$/);
  const entries = zipNames(bundle);
  for (const name of ["diagnostic-manifest.json", "summary.zh-CN.json", "files/support.json", "files/build-manifest.json"]) {
    assert.ok(entries.includes(name), `${name} in ${entries}`);
  }
  assert.ok(!entries.some((name) => name.startsWith("files/generated-source") || name === "files/project"), `${entries}`);
  // "Hide local paths" is on by default: no entry names where this machine keeps anything.
  for (const name of entries) {
    assert.ok(!zipEntry(bundle, name).includes(session.folder), `${name} holds a local path`);
  }

  await diagnostic.getByRole("tab", { name: "Open local bundle" }).click();
  queue.push([bundle]);
  await diagnostic.locator('[data-zarn-role="diagnostic-inspect"]').click();
  const inspected = diagnostic.locator('[data-zarn-role="diagnostic-inspected"]');
  await inspected.waitFor();
  await inspected.getByText("Local check passed").waitFor();
  await inspected.getByText(/^Schema v1 · \d+ files$/).waitFor();
  await inspected.getByText("The bundle includes no source · 不含源码").waitFor();
  await page.keyboard.press("Escape");
  await diagnostic.waitFor({ state: "detached" });

  // The submission package with both sources: the export waits for the disclosure to be confirmed.
  await openFromViewMenu(page, "acceptance-button");
  const acceptance = page.locator('[data-zarn-role="acceptance-dialog"]');
  await acceptance.locator('[data-zarn-role="acceptance-report"]').waitFor();
  await checkLanguage(page, "the acceptance dialog");
  // The report files go where the save dialog says (the home lies in the page's file scope).
  const home = join(session.folder, "home");
  await acceptance.getByLabel("Test records").fill("LED blinks\npassword: hunter2");
  queue.push(join(home, "report.json"));
  await acceptance.getByRole("button", { name: "Structured JSON" }).click();
  await page.getByText(`Structured report saved: ${join(home, "report.json")}`).waitFor();
  const saved = JSON.parse(readFileSync(join(home, "report.json"), "utf8"));
  assert.equal(saved.notes.testRecords, "LED blinks\n密码: [口令已隐藏]");
  queue.push(join(home, "report.html"));
  await acceptance.getByRole("button", { name: "Print / save PDF" }).click();
  await page.getByText(`Printable report saved: ${join(home, "report.html")}`).waitFor();
  const printable = await context.newPage();
  await printable.goto(`file://${join(home, "report.html")}`);
  assert.equal(await printable.locator("script, img, link").count(), 0);
  assert.equal(await printable.title(), "Export_Demo - Zarn project acceptance report");
  assert.equal((await printable.pdf()).subarray(0, 5).toString(), "%PDF-");
  await printable.close();

  await acceptance.locator('[data-zarn-role="submission-scope"]').selectOption("editable_and_generated");
  const exportButton = acceptance.locator('[data-zarn-role="submission-export"]');
  assert.equal(await exportButton.isDisabled(), true);
  await acceptance.locator('[data-zarn-role="submission-acknowledge"]').check();
  queue.push(join(out, "demo"));
  await exportButton.click();
  const exported = acceptance.locator('[data-zarn-role="submission-exported"]');
  await exported.waitFor();
  const pkg = join(out, "demo.zarnpkg");
  assert.deepEqual(zipNames(pkg).sort(), [
    "META-INF/ZARNPROJECT",
    "evidence/build-summary.json",
    "project/workspace.json",
    "report/project-acceptance.html",
    "report/project-acceptance.json",
    "source/generated.ino",
    "zarn-project-package.json",
  ]);
  // The report the page built names this project and target.
  const report = JSON.parse(zipEntry(pkg, "report/project-acceptance.json"));
  assert.equal(report.project.name, "Export_Demo");
  assert.equal(report.target.fqbn, "arduino:avr:uno");
  assert.equal(report.build.state, "not-run");
  // The exported sketch is the user's source, without the editor's internal block markers.
  const source = zipEntry(pkg, "source/generated.ino");
  assert.match(source, /void setup\(\)/);
  assert.doesNotMatch(source, /@zarn/);
  const sha256 = await exported.locator("code").textContent();
  assert.match(sha256, /^[0-9a-f]{64}$/);

  queue.push([pkg]);
  await acceptance.locator('[data-zarn-role="submission-inspect"]').click();
  const reopened = acceptance.locator('[data-zarn-role="submission-inspected"]');
  await reopened.getByText("Local read-only integrity check done").waitFor();
  await reopened.getByText("demo.zarnpkg").waitFor();
  assert.equal(await reopened.locator("code").first().textContent(), sha256);
  assert.deepEqual(
    asked.map((dialog) => [dialog.op, dialog.title]),
    [
      ["save", "Export local diagnostic bundle"],
      ["open", "Open local diagnostic bundle"],
      ["save", "Export structured acceptance report"],
      ["save", "Export printable acceptance report"],
      ["save", "Export project.zarnpkg submission package"],
      ["open", "Inspect a project.zarnpkg submission package read-only"],
    ],
  );
  assert.equal(queue.length, 0);
  await context.close();
});

test("a compiled project's report counts its own compile and firmware figures, and the core accepts it", { timeout: 300_000 }, async () => {
  const out = join(session.folder, "home", "compiled");
  mkdirSync(out);
  const queue = [];
  const context = await session.browser.newContext({ locale: "en-US" });
  answerDialogs(context, queue, []);
  const page = await openNewProject(context, session.url, "Counter");
  await printLoop(page, 200);
  await page.locator('[data-zarn-role="build-compile-action"]').click();
  await waitForLog(page, /Compiled in [\d.]+ s\.\n/);
  const [, used, total] = /Sketch uses (\d+) bytes \(\d+%\) of program storage space\. Maximum is (\d+) bytes/.exec(
    await page.evaluate(() => window.__ZARN_BLOCKLY__.build.log.text),
  );

  await openFromViewMenu(page, "acceptance-button");
  const acceptance = page.locator('[data-zarn-role="acceptance-dialog"]');
  await acceptance.locator('[data-zarn-role="acceptance-report"]').getByText("Build passed", { exact: true }).waitFor();
  queue.push(join(out, "counter"));
  await acceptance.locator('[data-zarn-role="submission-export"]').click();
  await acceptance.locator('[data-zarn-role="submission-exported"]').waitFor();
  const pkg = join(out, "counter.zarnpkg");
  const report = JSON.parse(zipEntry(pkg, "report/project-acceptance.json"));
  assert.equal(report.build.state, "passed");
  assert.deepEqual([report.build.flashUsedBytes, report.build.flashTotalBytes], [Number(used), Number(total)]);
  assert.equal(report.health.checks.find((check) => check.id === "compile-result").state, "pass");
  const manifest = JSON.parse(zipEntry(pkg, "zarn-project-package.json"));
  assert.equal(manifest.summary.compileState, "passed");
  assert.equal(manifest.summary.flashUsedBytes, Number(used));
  await context.close();
});
