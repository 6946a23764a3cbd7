// `corvane --headless` started again and again on the same data roots with the packaged AVR core: the
// first compile of each new process names where its toolchain identity came from. It takes the stored
// identity while every toolchain file is the version it recorded, and reads the toolchain's content again
// when a file changed between the runs or the record is damaged. Likewise a new process reads no library
// file whose content digest the last one kept, unless that record is damaged.
// ZARN_CORVANE names the program.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, truncateSync, utimesSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { avrPackages, startCorvane, stopCorvane } from "./corvane.mjs";
import { WindowSocket } from "./raw_socket.mjs";

const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? "build/bin/corvane"), "..");
const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-toolchain-restart-"));
const store = join(folder, "store");
cpSync(avrPackages(k_build), join(store, "packages"), { recursive: true });
// Switched off before the first start, whose startup would otherwise prove the toolchain before a call could.
mkdirSync(join(store, "state"), { recursive: true });
writeFileSync(join(store, "state/compile_accel.json"), JSON.stringify({ prewarm_on_startup: false }));
after(() => rmSync(folder, { recursive: true, force: true }));

const k_blink = "void setup() { pinMode(13, OUTPUT); }\nvoid loop() { digitalWrite(13, !digitalRead(13)); delay(250); }\n";

/** The one entry of `parent` (a version folder of an installed package or tool). */
function only(parent) {
  const names = readdirSync(parent);
  assert.equal(names.length, 1, `${parent} holds ${names.join(", ")}`);
  return join(parent, names[0]);
}

const platform = () => only(join(store, "packages/arduino/hardware/avr"));
const compiler = () => join(only(join(store, "packages/arduino/tools/avr-gcc")), "bin", "avr-gcc");
const records = () => readdirSync(join(store, "cache/zarn-forge/toolchain-identity-v6")).filter((name) => name.endsWith(".json"));

/** A call over the socket with the build log streamed before its answer. */
async function call(socket, id, cmd, args) {
  await socket.send(JSON.stringify({ id, cmd, args }));
  let log = "";
  for (;;) {
    const message = await socket.next();
    if (message.id === id) {
      assert.ok(message.ok, JSON.stringify(message.error));
      return { result: message.result, log };
    }
    if (message.event === "build-log") log += message.payload;
  }
}

/** The bytes the process (and the children it waited for) read so far. */
function bytesRead(pid) {
  return Number(/^rchar: (\d+)$/m.exec(readFileSync(`/proc/${pid}/io`, "utf8"))[1]);
}

/**
 * Starts a new process on the data roots of `root`, compiles Blink for the Uno, waits for `settled` (when
 * given: what the compile leaves once it answered) and stops it: the compile's build log and the bytes
 * the process read while it ran. Warming at startup is switched off (in the settings before the first
 * start, and again over the socket), as a user may, so that the compile is the first thing of the process
 * that reads the toolchain and the libraries.
 */
async function compileInANewProcess(root, settled) {
  const { app, port, token } = await startCorvane(process.env.ZARN_CORVANE, root);
  try {
    const socket = await WindowSocket.open(port, token, "main");
    const { result: settings } = await call(socket, 1, "get_compile_accel_settings", {});
    if (settings.prewarm_on_startup) {
      await call(socket, 2, "set_compile_accel_settings", { settings: { ...settings, prewarm_on_startup: false } });
    }
    const before = bytesRead(app.pid);
    const { log } = await call(socket, 3, "compile_sketch", { code: k_blink, fqbn: "arduino:avr:uno", runId: randomUUID() });
    const read = bytesRead(app.pid) - before;
    socket.close();
    for (const end = Date.now() + 60_000; settled && !settled() && Date.now() < end;) {
      await new Promise((done) => setTimeout(done, 50));
    }
    assert.ok(!settled || settled(), "nothing the compile left for the next process appeared within a minute");
    return { log, read };
  } finally {
    await stopCorvane(app);
  }
}

/** Where the first compile of a new process on the data roots took its toolchain identity from. */
async function firstCompileOfANewProcess() {
  const { log } = await compileInANewProcess(folder);
  const source = / identity-source=(\S+) /.exec(log);
  assert.ok(source, log);
  return source[1];
}

test("a restarted app takes the toolchain identity it stored until a toolchain file or the record changes", async () => {
  assert.equal(await firstCompileOfANewProcess(), "strong-content", "a fresh install has no identity yet");
  assert.equal(records().length, 1);

  const changes = [
    { name: "nothing changed", source: "persistent-metadata", change: () => {} },
    {
      // Another board's variant: the Uno still builds, but the platform's bytes differ.
      name: "a platform file rewritten with its size kept and a new write time",
      source: "strong-content",
      change: () => {
        const file = join(platform(), "variants/mega/pins_arduino.h");
        const bytes = readFileSync(file);
        bytes[0] ^= 0x20;
        writeFileSync(file, bytes);
        const later = new Date(statSync(file).mtimeMs + 5000);
        utimesSync(file, later, later);
      },
    },
    {
      // Its folder gets its times back too, to the nanosecond (touch -r): only the file's own identity tells.
      name: "the compiler replaced by a copy with its bytes and times (another inode)",
      source: "strong-content",
      change: () => {
        const file = compiler();
        const folderTimes = join(folder, "compiler-folder-times");
        execFileSync("touch", ["-r", dirname(file), folderTimes]);
        cpSync(file, `${file}.copy`);
        execFileSync("touch", ["-r", file, `${file}.copy`]);
        renameSync(`${file}.copy`, file);
        execFileSync("touch", ["-r", folderTimes, dirname(file)]);
      },
    },
    {
      name: "the stored record truncated",
      source: "strong-content",
      change: () => {
        const file = join(store, "cache/zarn-forge/toolchain-identity-v6", records()[0]);
        truncateSync(file, Math.floor(statSync(file).size / 2));
      },
    },
  ];
  for (const { name, source, change } of changes) {
    change();
    assert.equal(await firstCompileOfANewProcess(), source, name);
    // Whatever the run found, it leaves one sound record of the toolchain as it is now.
    assert.equal(records().length, 1, name);
    assert.equal(await firstCompileOfANewProcess(), "persistent-metadata", `the run after: ${name}`);
  }
});

test("a restarted app reads no library file again whose digest the last one kept, unless the record is damaged", async () => {
  const root = join(folder, "libraries-case");
  cpSync(join(store, "packages"), join(root, "store", "packages"), { recursive: true });
  // Libraries no sketch includes, whose metadata outweighs what else a compile reads (the CLI's program
  // among it: 20 MB): every compile proves none of them changed by their metadata, which the library
  // resolution reads, and by the names of their sources, which it never reads.
  const metadataBytes = 4 * 1024 * 1024;
  const count = 24;
  for (let index = 0; index < count; index++) {
    const library = join(root, "store", "sketchbook", "libraries", `Unused${index}`);
    mkdirSync(join(library, "src"), { recursive: true });
    writeFileSync(join(library, "library.properties"), `# ${"x".repeat(metadataBytes)}\nname=Unused${index}\nversion=1.0.0\narchitectures=*\n`);
    writeFileSync(join(library, "src", `Unused${index}.h`), `int unused${index}();\n`);
    writeFileSync(join(library, "src", `Unused${index}.cpp`), `// ${"x".repeat(metadataBytes)}\nint unused${index}() { return ${index}; }\n`);
  }
  const libraries = count * metadataBytes;
  // A file read within 2 s of its last change is read again by every compile: a user's have settled.
  await new Promise((done) => setTimeout(done, 2500));
  const record = join(root, "store", "cache", "zarn-forge", "content-digests-v1");
  const written = (than = 0) => () => existsSync(record) && statSync(record).size > than;

  await compileInANewProcess(root, written());
  const kept = await compileInANewProcess(root);
  assert.ok(kept.read < libraries / 2, `the restarted app read ${kept.read} bytes`);

  truncateSync(record, Math.floor(statSync(record).size / 2));
  // The build folder's dependency signature kept beside it stands for those files without a read: gone
  // too, the signature is made from the files again.
  rmSync(join(root, "store", "state", "dependency-signatures-v1.json"), { force: true });
  const damaged = await compileInANewProcess(root, written(statSync(record).size));
  assert.ok(damaged.read >= libraries, `with the record cut off it read ${damaged.read} bytes`);
  const again = await compileInANewProcess(root);
  assert.ok(again.read < libraries / 2, `the run after a damaged record read ${again.read} bytes`);
});
