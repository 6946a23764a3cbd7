// `corvane --headless` started with the NativeRelink qualification token and the fixture SAMD core
// installed through install_core once the user trusted its index (Debian's arm-none-eabi toolchain behind a Core of our own): an open
// qualification compile for arduino:samd:mkrzero leaves a SAMD baseline, and a one-line change is relinked
// without the Arduino CLI into the BIN and HEX a full build of the same source makes.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createReadStream, existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { basename, dirname, join, resolve } from "node:path";
import { callCommand, corvaneSession, killWhenMarked, quietPageUrl, samdPackageIndex, startCorvane, stopCorvane } from "./corvane.mjs";

const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? "build/bin/corvane"), "..");
const k_token = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const k_overrides = { ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN: k_token };
const k_fqbn = "arduino:samd:mkrzero";
const session = corvaneSession("zarn-e2e-samd-native-relink-", () => k_overrides);
const k_index = samdPackageIndex(k_build);

// The page names a local file only inside its scope: the fixture index and its archives come from a
// loopback server of the test, as a board package index comes from a web address.
const indexServer = createServer((request, response) => {
  const file = join(dirname(k_index), basename(new URL(request.url, "http://x").pathname));
  if (existsSync(file)) {
    response.writeHead(200);
    createReadStream(file).pipe(response);
  } else {
    response.writeHead(404).end();
  }
});
await new Promise((done) => indexServer.listen(0, "127.0.0.1", done));
after(() => new Promise((done) => indexServer.close(done)));
const k_index_url = `http://127.0.0.1:${indexServer.address().port}/${basename(k_index)}`;

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const sketch = (ms) =>
  `#include <Arduino.h>\n\nvoid setup() {\n  pinMode(LED_BUILTIN, OUTPUT);\n}\n\nvoid loop() {\n  digitalWrite(LED_BUILTIN, HIGH);\n  delay(${ms});\n  digitalWrite(LED_BUILTIN, LOW);\n  delay(${ms});\n}\n`;

const call = (page, cmd, args, options) => callCommand(page, session.url, cmd, args, options);

const compileArgs = (code) => ({ code, fqbn: k_fqbn, qualification: true, qualificationToken: k_token });

async function compile(page, code) {
  const answer = await call(page, "compile_sketch", compileArgs(code));
  assert.ok(answer.ok, answer.error);
  return JSON.parse(answer.result);
}

async function openPage() {
  const page = await session.browser.newPage();
  await page.goto(quietPageUrl(session.url));
  return page;
}

// The SAMD manifest of a build: the metadata folder lies beside the build folders' parent.
function manifestOf(buildPath) {
  const metadata = join(dirname(dirname(buildPath)), "metadata");
  const [name] = readdirSync(metadata).filter((entry) => /^native_relink_(?!source_).*_rel\.json$/.test(entry));
  return name && join(metadata, name);
}

const images = (buildPath) =>
  [".bin", ".hex"].map((suffix) => readFileSync(join(buildPath, `${basename(buildPath)}.ino${suffix}`)));
const transactionFolders = (buildPath) => readdirSync(buildPath).filter((name) => name.endsWith(".txn"));

test("fixture SAMD core: install_core, then a baseline and a relinked one-line change equal to a full build", async () => {
  const page = await openPage();
  // The index is the test's, not one the program knows: the user says yes to it first.
  const installed = await call(page, "install_core", { package: "arduino:samd", indexUrl: k_index_url }, { confirmed: true });
  assert.ok(installed.ok, installed.error);

  const first = await compile(page, sketch(500));
  assert.match(first.log, /\[INFO\] NativeRelink SAMD Release baseline committed \(authorization=qualification-probe\)\.\n/);
  const manifestPath = manifestOf(first.path);
  const manifest = JSON.parse(readFileSync(manifestPath, "utf8"));
  assert.equal(manifest.engineContract, "zarn-native-relink-samd-release-compile-only-phase1-v1");
  assert.equal(manifest.outputs.bin.sha256, sha256(images(first.path)[0]));

  const changed = await compile(page, sketch(125));
  assert.equal(changed.diagnostics.buildMode, "native-relink-compile-only", changed.qualificationDiagnosticTrace ?? changed.log);
  assert.match(
    changed.log,
    /\[INFO\] NativeRelinkCompileOnly path: SAMD Release sketch \+ fixed variant \+ Core\/CMSIS native link\/objcopy\n/,
  );
  assert.doesNotMatch(changed.log, /Arduino CLI child wall/, "no Arduino CLI ran");
  assert.deepEqual(transactionFolders(changed.path), []);
  assert.ok(!existsSync(`${manifestPath}.dirty`));
  assert.equal(JSON.parse(readFileSync(manifestPath, "utf8")).source.rawSha256, sha256(sketch(125)));
  const relinked = images(changed.path);

  const cleared = await call(page, "clear_board_compile_cache", { fqbn: k_fqbn });
  assert.ok(cleared.ok, cleared.error);
  const full = await compile(page, sketch(125));
  assert.notEqual(full.diagnostics.buildMode, "native-relink-compile-only");
  const [bin, hex] = images(full.path);
  assert.ok(relinked[0].equals(bin), "the relinked BIN is the full build's");
  assert.ok(relinked[1].equals(hex), "the relinked HEX is the full build's");
  await page.close();
});

test("fixture SAMD core: a retained marker not bound to the manifest fails the compile and deletes nothing", async () => {
  const page = await openPage();
  const first = await compile(page, sketch(300));
  const manifestPath = manifestOf(first.path);
  assert.ok(manifestPath, first.log);
  const marker = `${manifestPath}.dirty`;
  const stranger = {
    schemaVersion: 1,
    engineContract: "zarn-native-relink-samd-release-compile-only-phase1-v1",
    runId: "1-2-3",
    previousManifestSha256: "0".repeat(64),
    stage: "link",
    startedUnixMs: 1,
  };
  writeFileSync(marker, JSON.stringify(stranger, null, 2));

  const blocked = await call(page, "compile_sketch", compileArgs(sketch(301)));
  assert.match(blocked.error, /^SAMD NativeRelink blocked by an untrusted retained marker \(InvalidManifest\): /);
  assert.match(blocked.error, /No build files were deleted and no fallback was started\./);
  assert.ok(existsSync(marker), "the marker stays");
  assert.ok(existsSync(manifestPath), "the manifest stays");
  assert.ok(existsSync(join(first.path, "core", "core.a")), "the build stays");

  const cleared = await call(page, "clear_board_compile_cache", { fqbn: k_fqbn });
  assert.ok(cleared.ok, cleared.error);
  await page.close();
});

// corvane killed while a one-line change is relinked: its dirty marker stays beside the manifest. Each try
// kills the process once the marker appears; a try whose transaction finished first is simply repeated.
test("fixture SAMD core: corvane killed mid-transaction, then one clean Arduino CLI fallback", async () => {
  let page = await openPage();
  const first = await compile(page, sketch(700));
  const manifestPath = manifestOf(first.path);
  assert.ok(manifestPath, first.log);
  const marker = `${manifestPath}.dirty`;

  for (let attempt = 0; ; ++attempt) {
    assert.ok(attempt < 20, "no try caught the transaction under way");
    const compiling = compile(page, sketch(701 + attempt)).catch((error) => error);
    if (!(await killWhenMarked(session, marker, compiling, k_overrides))) {
      continue;
    }
    await page.close();
    page = await openPage();
    if (!existsSync(marker)) {
      continue; // the transaction removed its marker before the kill landed
    }
    if (JSON.parse(readFileSync(marker, "utf8")).previousManifestSha256 !== sha256(readFileSync(manifestPath))) {
      // Killed after the new manifest was committed: the marker authorizes nothing; start over clean.
      assert.ok((await call(page, "clear_board_compile_cache", { fqbn: k_fqbn })).ok);
      await compile(page, sketch(700));
      continue;
    }
    const next = await compile(page, sketch(800));
    const trace = next.qualificationDiagnosticTrace ?? next.log;
    assert.match(
      trace,
      /\[WARN\] SAMD NativeRelink dirty failure \(DirtyBuild\): an incomplete SAMD NativeRelink transaction was found; marker=.*running exactly one clean Arduino CLI fallback\./,
    );
    assert.match(trace, /\[Timing DIAG\] Arduino CLI child wall/);
    assert.doesNotMatch(trace, /Cache cleaned\. Retrying/, "the clean fallback is not retried");
    assert.notEqual(next.diagnostics.buildMode, "native-relink-compile-only");
    assert.ok(!existsSync(marker));
    assert.deepEqual(transactionFolders(next.path), []);
    assert.match(trace, /\[INFO\] NativeRelink SAMD Release baseline committed/);
    break;
  }
  await page.close();
});

test("fixture SAMD core: a build that no longer matches its baseline is not eligible and is built by the Arduino CLI", async () => {
  const page = await openPage();
  const first = await compile(page, sketch(950));
  assert.ok(manifestOf(first.path), first.log);
  // The map file is no upload image, so exact reuse does not look at it; the baseline does.
  writeFileSync(join(first.path, `${basename(first.path)}.ino.map`), "not the linker's map\n", { flag: "a" });

  const changed = await compile(page, sketch(951));
  const trace = changed.qualificationDiagnosticTrace ?? changed.log;
  assert.match(
    trace,
    /\[DIAG\] SAMD NativeRelink not eligible \(DirtyBuild\): MAP content identity changed; using Arduino CLI Release\./,
  );
  assert.notEqual(changed.diagnostics.buildMode, "native-relink-compile-only");
  assert.match(trace, /\[INFO\] NativeRelink SAMD Release baseline committed/);
  await page.close();
});

// Runs last: it changes the installed platform's recipes.
test("fixture SAMD core: an LTO recipe is outside Phase 1, builds with the Arduino CLI and leaves no baseline", async () => {
  let page = await openPage();
  const first = await compile(page, sketch(900));
  assert.ok(manifestOf(first.path), first.log);
  const platformTxt = join(session.folder, "store", "packages", "arduino", "hardware", "samd", "1.0.0", "platform.txt");
  const recipes = readFileSync(platformTxt, "utf8");
  writeFileSync(platformTxt, recipes.replace(/^compiler\.optimization_flags=-Os$/m, "compiler.optimization_flags=-Os -flto"));
  // A restart identifies the changed platform afresh, as after an installation.
  await page.close();
  await stopCorvane(session.app);
  ({ app: session.app, url: session.url } = await startCorvane(process.env.ZARN_CORVANE, session.folder, [], k_overrides));
  page = await openPage();

  const changed = await compile(page, sketch(901));
  const trace = changed.qualificationDiagnosticTrace ?? changed.log;
  assert.notEqual(changed.diagnostics.buildMode, "native-relink-compile-only");
  assert.doesNotMatch(trace, /NativeRelinkCompileOnly path/);
  assert.match(
    trace,
    /\[WARN\] SAMD NativeRelink baseline capture skipped; Arduino CLI result remains valid: UnsupportedCapabilityGraph: SAMD sketch compile command is not the non-LTO single-object Release recipe/,
  );
  assert.ok(existsSync(join(changed.path, `${basename(changed.path)}.ino.bin`)), "the Arduino CLI built it");
  assert.equal(manifestOf(changed.path), undefined, "no baseline is left");
  await page.close();
});
