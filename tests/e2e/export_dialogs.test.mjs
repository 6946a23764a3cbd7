// The export dialogs in headless Chromium: the diagnostic bundle dialog exports a ZIP and opens it
// again read-only, the acceptance dialog exports a project submission package with both sources and
// opens it again, and what each writes for a person is in the interface language. The shell's file
// dialogs are answered from the test's own queue; python's zipfile reads what was written.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { answerFolderBrowsers, avrPackages, corvaneSession, folderBrowserFrame, openNewProject, printLoop, recordNotices, waitForLog, waitForNotices } from "./corvane.mjs";
import { checkLanguage, languageFaults } from "./language_check.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(k_repo, "build/bin/corvane")), "..");

const session = corvaneSession("zarn-e2e-export-");
// The data root is the toolchain root: the AVR core is in place before corvane starts.
cpSync(avrPackages(k_build), join(session.folder, "store", "packages"), { recursive: true });

// Picks in the page's folder browser, for each open or save, the next path of `queue` (or what a
// function queued there makes of the proposed name), and keeps what each asked for in `asked`.
function answerDialogs(context, queue, asked) {
  answerFolderBrowsers(
    context,
    ({ kind, title, name }) => {
      asked.push({ op: kind, title, defaultPath: name });
      assert.ok(queue.length > 0, `no answer queued for the ${kind} dialog "${title}"`);
      const next = queue.shift();
      return typeof next === "function" ? next(name) : next;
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
  assert.match(asked[0].defaultPath, /^Export_Demo-diagnostic-bundle\.zip$/);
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
  await inspected.getByText("The bundle includes no source · No source").waitFor();
  await page.keyboard.press("Escape");
  await diagnostic.waitFor({ state: "detached" });
  // Each dialog also has a button of its own to close it.
  await openFromViewMenu(page, "diagnostic-button");
  await diagnostic.getByRole("button", { name: "Close", exact: true }).click();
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
  await recordNotices(page);
  await acceptance.getByRole("button", { name: "Structured JSON" }).click();
  await waitForNotices(page, [`Structured report saved: ${join(home, "report.json")}`]);
  const saved = JSON.parse(readFileSync(join(home, "report.json"), "utf8"));
  assert.equal(saved.notes.testRecords, "LED blinks\n密码: [口令已隐藏]");
  queue.push(join(home, "report.html"));
  await acceptance.getByRole("button", { name: "Print / save PDF" }).click();
  await waitForNotices(page, [`Structured report saved: ${join(home, "report.json")}`, `Printable report saved: ${join(home, "report.html")}`]);
  const printable = await context.newPage();
  await printable.goto(`file://${join(home, "report.html")}`);
  assert.equal(await printable.locator("script, img, link").count(), 0);
  assert.equal(await printable.title(), "Export_Demo - Zarn project acceptance report");
  assert.equal((await printable.pdf()).subarray(0, 5).toString(), "%PDF-");
  await printable.close();

  await acceptance.locator('[data-zarn-role="submission-scope"]').selectOption("editable_and_generated");
  const exportButton = acceptance.locator('[data-zarn-role="submission-export"]');
  assert.equal(await exportButton.isDisabled(), true);
  // The grey button says what it waits for, and the box to tick follows the scope, beside its text.
  const confirmation = "I confirm the source scope of the submission.";
  const described = await exportButton.evaluate((button) => {
    const note = document.getElementById(button.getAttribute("aria-describedby"));
    return note?.checkVisibility() ? note.textContent : null;
  });
  assert.equal(described, `Tick "${confirmation}" first`);
  const acknowledge = acceptance.locator('[data-zarn-role="submission-acknowledge"]');
  const placed = await acknowledge.evaluate((box, confirmation) => {
    const label = box.closest("label");
    const text = [...label.querySelectorAll("span")].find((span) => span.firstChild?.textContent === confirmation);
    const [tick, line] = [box.getBoundingClientRect(), text.getClientRects()[0]];
    const scope = document.querySelector('[data-zarn-role="submission-scope"]').closest("label");
    return { beside: tick.right <= line.left && tick.top < line.bottom && tick.bottom > line.top, next: scope.nextElementSibling === label };
  }, confirmation);
  assert.deepEqual(placed, { beside: true, next: true });
  await acknowledge.check();
  assert.equal(await exportButton.getAttribute("aria-describedby"), null);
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
  await acceptance.getByRole("button", { name: "Close", exact: true }).click();
  await acceptance.waitFor({ state: "detached" });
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

const k_screenshots = process.env.ZARN_E2E_SCREENSHOTS ?? join(session.folder, "screenshots");
// Han characters, CJK punctuation and full-width forms, as the page's language check counts them.
const k_chinese = /[\u3000-\u303f\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]/;

// Waits for a state of this process (a file written, an answer given), up to 30 s.
async function waitUntil(holds, what) {
  for (let waited = 0; !holds() && waited < 30_000; waited += 100) await new Promise((done) => setTimeout(done, 100));
  assert.ok(holds(), what);
}

function waitForFile(path) {
  return waitUntil(() => existsSync(path), `${path} was never written`);
}

// What each reader gets in a file written for a person.
const k_readers = [
  {
    locale: "en-US",
    project: "English",
    bundleName: /^English-diagnostic-bundle\.zip$/,
    summaries: ["summary.en-US.json", "summary.zh-CN.json"],
    readsInEnglish: true,
    csvName: /^Zarn-serial-data-[\d-]+\.csv$/,
    csvHeader: '"Time","Sample"',
    readable: (text) => !k_chinese.test(text),
  },
  {
    locale: "zh-CN",
    project: "Chinese",
    bundleName: /^Chinese-诊断包\.zip$/,
    summaries: ["summary.zh-CN.json"],
    readsInEnglish: false,
    csvName: /^Zarn-串口数据-[\d-]+\.csv$/,
    csvHeader: '"时间","采样序号"',
    readable: (text) => k_chinese.test(text),
  },
];

for (const reader of k_readers) {
  test(`a ${reader.locale} reader gets the bundle, the submission package and the plotter CSV in that language`, { timeout: 240_000 }, async () => {
    const out = join(session.folder, "home", `reader-${reader.locale}`);
    mkdirSync(out, { recursive: true });
    const queue = [];
    const asked = [];
    const context = await session.browser.newContext({ locale: reader.locale });
    answerDialogs(context, queue, asked);
    const page = await openNewProject(context, session.url, reader.project);
    await printLoop(page, 200);

    await openFromViewMenu(page, "diagnostic-button");
    const diagnostic = page.locator('[data-zarn-role="diagnostic-dialog"]');
    queue.push((name) => join(out, name));
    await diagnostic.locator('[data-zarn-role="diagnostic-export"]').click();
    await diagnostic.locator('[data-zarn-role="diagnostic-exported"]').waitFor();
    await checkLanguage(page, "the diagnostic dialog after an export");
    assert.match(asked[0].defaultPath, reader.bundleName);
    const bundle = join(out, asked[0].defaultPath);
    const summaries = zipNames(bundle).filter((name) => name.startsWith("summary."));
    assert.deepEqual(summaries.sort(), reader.summaries);
    const summary = JSON.parse(zipEntry(bundle, reader.summaries[0]));
    for (const key of ["title", "contentLevel", "failureStage"]) assert.ok(reader.readable(summary[key]), `${key}: ${summary[key]}`);
    // Every entry reads in the page's language: for an English reader, one that holds Chinese (a mark
    // or a note the bundle fixes) has its English reading beside it; a Chinese reader gets none.
    const names = zipNames(bundle);
    const readings = names.filter((name) => name.startsWith("en-US/"));
    if (reader.readsInEnglish) {
      const readingOf = (name) => (name === "summary.zh-CN.json" ? "summary.en-US.json" : `en-US/${name}`);
      // The Chinese manifest beside the English one is the one a reader of bundles checks.
      for (const name of names.filter((name) => !readings.includes(name) && name !== "summary.en-US.json" && !name.startsWith("zh-CN/"))) {
        if (!k_chinese.test(zipEntry(bundle, name))) continue;
        assert.ok(names.includes(readingOf(name)), `${name} holds Chinese and has no English reading`);
        const reading = zipEntry(bundle, readingOf(name));
        assert.ok(!k_chinese.test(reading), `${readingOf(name)}: ${reading.match(new RegExp(`.{0,40}${k_chinese.source}.{0,40}`))}`);
      }
      // The manifest a person opens first is itself in English.
      assert.ok(!k_chinese.test(zipEntry(bundle, "diagnostic-manifest.json")), zipEntry(bundle, "diagnostic-manifest.json"));
      assert.ok(names.includes("zh-CN/diagnostic-manifest.json"), names.join(", "));
    } else {
      assert.deepEqual(readings, []);
    }
    await diagnostic.getByRole("tab").last().click();
    queue.push([bundle]);
    await diagnostic.locator('[data-zarn-role="diagnostic-inspect"]').click();
    const opened = diagnostic.locator('[data-zarn-role="diagnostic-inspected"]');
    await opened.waitFor();
    // The packaging notes too, as a person opens them.
    for (const notes of await opened.locator("details > summary").all()) await notes.click();
    await checkLanguage(page, "the opened diagnostic bundle");
    await page.keyboard.press("Escape");
    await diagnostic.waitFor({ state: "detached" });

    await openFromViewMenu(page, "acceptance-button");
    const acceptance = page.locator('[data-zarn-role="acceptance-dialog"]');
    await acceptance.locator('[data-zarn-role="acceptance-report"]').waitFor();
    queue.push(join(out, "reader"));
    await acceptance.locator('[data-zarn-role="submission-export"]').click();
    await acceptance.locator('[data-zarn-role="submission-exported"]').waitFor();
    // The check list the dialog shows now is the one of the package just made.
    await checkLanguage(page, "the acceptance dialog after a submission package");
    mkdirSync(k_screenshots, { recursive: true });
    await acceptance.screenshot({ path: join(k_screenshots, `acceptance-dialog-${reader.locale}.png`) });
    const pkg = join(out, "reader.zarnpkg");
    const html = zipEntry(pkg, "report/project-acceptance.html");
    assert.ok(html.startsWith(`<!doctype html><html lang="${reader.locale}">`), html.slice(0, 80));
    const report = JSON.parse(zipEntry(pkg, "report/project-acceptance.json"));
    assert.ok(reader.readable(report.health.summary), report.health.summary);
    const printable = join(out, "report.html");
    execFileSync("python3", ["-c", "import sys; open(sys.argv[1], 'w').write(sys.argv[2])", printable, html]);
    const shown = await context.newPage();
    await shown.goto(`file://${printable}`);
    assert.deepEqual(await languageFaults(shown), [], `the submission report in ${reader.locale}`);
    await shown.screenshot({ path: join(k_screenshots, `submission-report-${reader.locale}.png`), fullPage: true });
    await shown.close();
    await page.keyboard.press("Escape");
    await acceptance.waitFor({ state: "detached" });

    // The plotter's CSV in the header form it starts with.
    await page.locator('[data-zarn-role="serial-tab"]').click();
    await page.locator('[data-zarn-view="plot"]').click();
    const before = asked.length;
    queue.push((name) => join(out, name));
    await page.locator('[data-zarn-role="serial-csv-export"]').click();
    // The picker comes and goes by the watcher's hand: its answer is the state to wait for.
    await waitUntil(() => asked.length > before, "the plotter's CSV export asked for no file");
    await folderBrowserFrame(page).waitFor({ state: "detached" });
    assert.equal(asked.length, before + 1);
    const csvName = asked.at(-1).defaultPath;
    await waitForFile(join(out, csvName));
    assert.match(csvName, reader.csvName);
    assert.ok(readFileSync(join(out, csvName), "utf8").startsWith(`\ufeff${reader.csvHeader}`));
    assert.equal(queue.length, 0);
    await context.close();
  });
}

// Parses every JSON entry of a bundle (and the bundled project) with python's json; gives the entries
// that failed with their errors, every block id of the bundled project, and each entry's text.
function parsedBundle(path) {
  const script = [
    "import json,sys,zipfile",
    "z=zipfile.ZipFile(sys.argv[1]); out={'errors':{},'ids':[],'texts':{}}",
    "def ids(v):",
    "    if isinstance(v,dict):",
    "        for k,x in v.items():",
    "            if k=='id' and isinstance(x,str): out['ids'].append(x)",
    "            ids(x)",
    "    elif isinstance(v,list):",
    "        for x in v: ids(x)",
    "for n in z.namelist():",
    "    t=z.read(n).decode(); out['texts'][n]=t",
    "    if not (n.endswith('.json') or n.endswith('files/project')): continue",
    "    try: d=json.loads(t)",
    "    except Exception as e: out['errors'][n]=str(e); continue",
    "    if n.endswith('files/project'): ids(d)",
    "print(json.dumps(out))",
  ].join("\n");
  return JSON.parse(execFileSync("python3", ["-c", script, path]).toString());
}

// A new user's project named with blanks, an apostrophe and Chinese, in a folder named so too: the
// whole-project bundle's every JSON file parses, in either language, with the block ids as the
// workspace has them and the project's path masked whole.
for (const reader of [
  { locale: "en-US", level: "Whole project", pathMark: "<local path>" },
  { locale: "zh-CN", level: "包含完整工程", pathMark: "<本机路径>" },
]) {
  test(`a ${reader.locale} whole-project bundle of an oddly named project is valid JSON throughout`, { timeout: 240_000 }, async () => {
    const out = join(session.folder, "home", `odd-${reader.locale}`);
    mkdirSync(out, { recursive: true });
    const queue = [];
    const asked = [];
    const context = await session.browser.newContext({ locale: reader.locale });
    answerDialogs(context, queue, asked);
    const name = `Kid's Lab 工程 ${reader.locale} Renamed`;
    const page = await openNewProject(context, session.url, name);
    await printLoop(page, 200);
    await openFromViewMenu(page, "diagnostic-button");
    const diagnostic = page.locator('[data-zarn-role="diagnostic-dialog"]');
    await diagnostic.getByLabel(reader.level).check();
    queue.push((proposed) => join(out, proposed));
    await diagnostic.locator('[data-zarn-role="diagnostic-export"]').click();
    await diagnostic.locator('[data-zarn-role="diagnostic-exported"]').waitFor();
    const bundle = join(out, asked[0].defaultPath);
    const parsed = parsedBundle(bundle);
    assert.deepEqual(parsed.errors, {});
    assert.ok(parsed.texts["files/project"], Object.keys(parsed.texts).join(", "));
    assert.ok(parsed.ids.length > 0, parsed.texts["files/project"]);
    for (const id of parsed.ids) assert.doesNotMatch(id, /<本机路径>|<已隐去|<local path>|<secret hidden>/);
    // What the redaction hid is named in the reader's language.
    assert.equal(JSON.parse(parsed.texts["files/support.json"]).projectPath, reader.pathMark);
    assert.equal(JSON.parse(parsed.texts["files/project"]).path, reader.pathMark);
    for (const [entry, text] of Object.entries(parsed.texts)) {
      assert.ok(!text.includes(session.folder), `${entry} holds a local path`);
      // What is left of a path masked only up to a blank.
      assert.ok(!text.includes(`${reader.locale} Renamed/`), `${entry} holds a piece of a path: ${text}`);
    }
    await page.keyboard.press("Escape");
    await context.close();
  });
}
