// `corvane --headless` started with the NativeRelink qualification token and the packaged AVR core: an
// open qualification compile of a Uno sketch leaves its baseline in the metadata folder, bound to the
// exact sketch bytes, and a one-line change is rebuilt without the Arduino CLI into the firmware that a
// full build of the same source makes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { cpSync, existsSync, readFileSync, readdirSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { avrPackages, callCommand, corvaneSession, killWhenMarked, quietPageUrl } from "./corvane.mjs";

const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? "build/bin/corvane"), "..");
const k_token = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const k_overrides = { ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN: k_token };
const session = corvaneSession("zarn-e2e-native-relink-", () => k_overrides);
cpSync(avrPackages(k_build), join(session.folder, "store", "packages"), { recursive: true });

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const sketch = (text) => `void setup() { Serial.begin(9600); }\nvoid loop() { Serial.println("${text}"); delay(50); }\n`;

const call = (page, cmd, args) => callCommand(page, session.url, cmd, args);

async function compile(page, code) {
  const answer = await call(page, "compile_sketch", {
    code,
    fqbn: "arduino:avr:uno",
    qualification: true,
    qualificationToken: k_token,
  });
  assert.ok(answer.ok, answer.error);
  return JSON.parse(answer.result);  // the compile's report comes as JSON text
}

// The baseline files of a build: the metadata folder lies beside the build folders' parent.
function baselineFiles(buildPath) {
  const metadata = join(dirname(dirname(buildPath)), "metadata");
  const names = readdirSync(metadata);
  const find = (pattern) => names.filter((name) => pattern.test(name)).map((name) => join(metadata, name));
  return { manifests: find(/^native_relink_(?!source_).*_rel\.json$/), backups: find(/^native_relink_source_.*_rel\.ino$/) };
}

const hexOf = (buildPath) => readFileSync(join(buildPath, `${basename(buildPath)}.ino.hex`));

test("a qualification compile leaves a baseline and a one-line change is rebuilt without the Arduino CLI", async () => {
  const page = await session.browser.newPage();
  await page.goto(quietPageUrl(session.url));

  const first = await compile(page, sketch("one"));
  assert.match(first.log, /\[INFO\] NativeRelink AVR Release baseline committed \(authorization=qualification-probe\)\.\n/);
  const files = baselineFiles(first.path);
  assert.equal(files.manifests.length, 1, first.log);
  assert.equal(files.backups.length, 1);
  const manifest = JSON.parse(readFileSync(files.manifests[0], "utf8"));
  assert.equal(manifest.engineContract, "zarn-native-relink-avr-release-compile-only-v2");
  assert.equal(manifest.accessMode, "qualification-probe");
  assert.equal(readFileSync(files.backups[0], "utf8"), sketch("one"));
  assert.equal(manifest.lastSource.rawSha256, sha256(readFileSync(files.backups[0])));
  assert.equal(manifest.coreArchive.sha256, sha256(readFileSync(join(first.path, "core", "core.a"))));
  const hexName = `${basename(first.path)}.ino.hex`;
  const hex = manifest.outputs.artifacts.find((artifact) => artifact.relativePath === hexName);
  assert.equal(hex?.sha256, sha256(hexOf(first.path)));

  const changed = await compile(page, sketch("two"));
  assert.equal(changed.diagnostics.buildMode, "native-relink-compile-only", changed.log);
  assert.match(changed.log, /\[ZARN_BUILD_MODE\] native-relink-compile-only\n/);
  assert.match(changed.log, /\[INFO\] NativeRelink authorization: qualification-probe\n/);
  assert.doesNotMatch(changed.log, /Arduino CLI child wall/, "no Arduino CLI ran");
  const left = readdirSync(changed.path).filter((name) => /^\.zarn-native-relink-.*\.txn$/.test(name));
  assert.deepEqual(left, []);
  const after = JSON.parse(readFileSync(baselineFiles(changed.path).manifests[0], "utf8"));
  assert.equal(after.lastSource.rawSha256, sha256(sketch("two")));
  const relinked = hexOf(changed.path);

  const cleared = await call(page, "clear_board_compile_cache", { fqbn: "arduino:avr:uno" });
  assert.ok(cleared.ok, cleared.error);
  const full = await compile(page, sketch("two"));
  assert.notEqual(full.diagnostics.buildMode, "native-relink-compile-only");
  assert.ok(relinked.equals(hexOf(full.path)), "the relinked firmware is the full build's");
  await page.close();
});

// corvane killed while a one-line change is rebuilt: its dirty marker stays beside the manifest. Each try
// kills the process once the marker appears; a try whose transaction finished first is simply repeated.
test("corvane killed during a transaction: the next compile cleans it and builds once with the Arduino CLI", async () => {
  let page = await session.browser.newPage();
  await page.goto(quietPageUrl(session.url));
  const first = await compile(page, sketch("base"));
  const manifest = baselineFiles(first.path).manifests[0];
  assert.ok(manifest, first.log);
  const marker = `${manifest}.dirty`;

  for (let attempt = 0; ; ++attempt) {
    assert.ok(attempt < 20, "no try caught the transaction under way");
    const compiling = compile(page, sketch(`try ${attempt}`)).catch((error) => error);
    if (!(await killWhenMarked(session, marker, compiling, k_overrides))) {
      continue;
    }
    await page.close();
    page = await session.browser.newPage();
    await page.goto(quietPageUrl(session.url));
    if (!existsSync(marker)) {
      continue; // the transaction removed its marker before the kill landed
    }
    const boundTo = JSON.parse(readFileSync(marker, "utf8")).previousManifestSha256;
    if (boundTo !== sha256(readFileSync(manifest))) {
      // Killed after the new manifest was committed: the marker authorizes nothing and blocks the build.
      const blocked = await call(page, "compile_sketch", {
        code: sketch("next"),
        fqbn: "arduino:avr:uno",
        qualification: true,
        qualificationToken: k_token,
      });
      assert.match(blocked.error, /NativeRelink blocked by an untrusted retained marker \(/);
      assert.ok(existsSync(marker), "nothing was deleted");
      const cleared = await call(page, "clear_board_compile_cache", { fqbn: "arduino:avr:uno" });
      assert.ok(cleared.ok, cleared.error);
      await compile(page, sketch("base"));
      continue;
    }
    const next = await compile(page, sketch("after the kill"));
    const trace = next.qualificationDiagnosticTrace;
    assert.match(
      trace,
      /\[WARN\] NativeRelink dirty failure \(DirtyBuild\): an authenticated incomplete NativeRelink transaction was found; marker=/,
    );
    assert.match(trace, /\[Timing DIAG\] Arduino CLI child wall/);
    assert.doesNotMatch(trace, /Cache cleaned\. Retrying/, "the clean fallback is not retried");
    assert.notEqual(next.diagnostics.buildMode, "native-relink-compile-only");
    assert.ok(!existsSync(marker));
    assert.deepEqual(readdirSync(next.path).filter((name) => name.endsWith(".txn")), []);
    break;
  }
  await page.close();
});
