// corvane's loopback socket under hostile and heavy messages: repeated Host and Origin headers are
// refused, a message of tens of megabytes of tiny values is refused within a small multiple of its
// size while another window keeps being answered, a 60 MiB name echoed by greet stays within a small
// multiple of its size, and a second large message that arrives while one is read is refused; a path with a NUL inside a record argument, a file name, a stored item's id
// or a device port holding one is refused. After each, the next command is answered at once.
// ZARN_CORVANE names the program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startCorvane, stopCorvane } from "./corvane.mjs";
import { WindowSocket, memoryOf, upgrade } from "./raw_socket.mjs";

const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-socket-"));
let app;
let port;
let token;

before(async () => {
  assert.ok(process.env.ZARN_CORVANE, "ZARN_CORVANE must name the corvane program");
  ({ app, port, token } = await startCorvane(process.env.ZARN_CORVANE, folder));
});

after(async () => {
  await stopCorvane(app);
  rmSync(folder, { recursive: true, force: true });
});

const k_greeting = (name) => ({ id: 900, ok: true, result: `Hello, ${name}! Zarn LAB is listening.` });

async function greets(socket, id = 900) {
  assert.deepEqual(await socket.call({ id, cmd: "greet", args: { name: "Ada" } }), { ...k_greeting("Ada"), id });
}

// The socket greets again and again, ids from `firstId`, until `pending` settles; the time each
// greeting took.
async function greetsUntil(socket, pending, firstId) {
  let settled = false;
  pending.then(() => (settled = true), () => (settled = true));
  const delays = [];
  for (let id = firstId; !settled; ++id) {
    const started = performance.now();
    assert.deepEqual(await socket.call({ id, cmd: "greet", args: { name: "Ada" } }), { ...k_greeting("Ada"), id });
    delays.push(performance.now() - started);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return delays;
}

test("an upgrade with a repeated Host or Origin header is refused", async () => {
  const target = `/ipc?window=main&token=${token}`;
  const own = { host: `Host: 127.0.0.1:${port}`, origin: `Origin: http://127.0.0.1:${port}` };
  const cases = [
    { name: "a second, foreign Host", lines: [own.host, "Host: evil.example", own.origin], status: 403 },
    { name: "a foreign Host first", lines: ["Host: evil.example", own.host, own.origin], status: 403 },
    { name: "a second, foreign Origin", lines: [own.host, own.origin, "Origin: http://evil.example"], status: 403 },
    { name: "the own Origin twice", lines: [own.host, own.origin, own.origin], status: 403 },
    { name: "one of each", lines: [own.host, own.origin], status: 101 },
  ];
  for (const c of cases) {
    const { status, socket } = await upgrade(port, target, c.lines);
    socket.destroy();
    assert.equal(status, c.status, c.name);
  }
  const main = await WindowSocket.open(port, token, "main");
  await greets(main);
  main.close();
});

test("a 60 MiB message of tiny values costs at most twice its size, is refused, and another window is answered meanwhile", async () => {
  const main = await WindowSocket.open(port, token, "main");
  const console = await WindowSocket.open(port, token, "zarn-console-window");
  await greets(main);
  const count = 30 * 1024 * 1024;
  const message = `{"id":1,"cmd":"greet","args":{"name":[${"0,".repeat(count - 1)}0]}}`;
  const before = await memoryOf(app.pid, "VmHWM");
  const answer = main.send(message).then(() => main.answer(1));
  // Every call of the other window is answered promptly (generously: the event loop used to be busy
  // for many seconds).
  const delays = await greetsUntil(console, answer, 2);
  assert.deepEqual(await answer, {
    id: 1,
    ok: false,
    error: "The message holds more values than any command takes",
  });
  const peak = await memoryOf(app.pid, "VmHWM");
  assert.ok(peak - before < 2 * message.length, `the peak rose ${peak - before} bytes for a message of ${message.length}`);
  assert.ok(Math.max(...delays) < 2000, `the other window waited up to ${Math.max(...delays)} ms`);
  await greets(main);
  await greets(console);
  main.close();
  console.close();
});

test("a 60 MiB name echoed by greet costs under 2.5 times its size and another window is answered meanwhile", async () => {
  const main = await WindowSocket.open(port, token, "main");
  const console = await WindowSocket.open(port, token, "zarn-console-window");
  await greets(main);
  const name = "n".repeat(60 * 1024 * 1024);
  const message = JSON.stringify({ id: 20, cmd: "greet", args: { name } });
  // The peak is measured from here: earlier tests' peaks are forgotten.
  writeFileSync(`/proc/${app.pid}/clear_refs`, "5");
  const before = await memoryOf(app.pid, "VmRSS");
  const answer = main.send(message).then(() => main.answer(20));
  const delays = await greetsUntil(console, answer, 21);
  const greeted = await answer;
  assert.ok(greeted.ok && greeted.result === k_greeting(name).result, "the name comes back whole");
  const peak = await memoryOf(app.pid, "VmHWM");
  assert.ok(peak - before < 2.5 * message.length, `the peak rose ${peak - before} bytes for a message of ${message.length}`);
  // Generously: speed is measured by bench/socket_bench.mjs.
  assert.ok(Math.max(...delays) < 2000, `the other window waited up to ${Math.max(...delays)} ms`);
  await greets(main);
  main.close();
  console.close();
});

test("a second large message that arrives while one is read is refused, and both sockets go on", async () => {
  const main = await WindowSocket.open(port, token, "main");
  const console = await WindowSocket.open(port, token, "zarn-console-window");
  const long = "x".repeat(8 * 1024 * 1024);
  const sendRest = await main.sendStart(JSON.stringify({ id: 10, cmd: "greet", args: { name: long } }), 2 * 1024 * 1024);
  // A round trip on the other socket: by its end the host has read the first part.
  await greets(console, 11);
  const refused = await console.call({ id: 12, cmd: "greet", args: { name: "y".repeat(1024 * 1024) } });
  assert.deepEqual(refused, {
    id: 12,
    ok: false,
    error: "Another large message is being read; send this one again once that one is answered",
  });
  await sendRest();
  const greeted = await main.answer(10);
  assert.equal(greeted.ok, true);
  assert.ok(greeted.result === k_greeting(long).result, "the first large message is answered whole");
  await greets(main, 13);
  await greets(console, 14);
  main.close();
  console.close();
});

test("a path with a NUL inside a record argument, named or by position, is refused before its command runs", async () => {
  const outside = mkdtempSync(join(folder, "outside-"));
  const nul = (name) => `${outside}/${name}\0.zarn`;
  const refusal = (command, argument, member) =>
    `invalid args \`${argument}\` for command \`${command}\`: member \`${member}\`: a path must not contain a NUL character`;
  const draft = { workspaceJson: "{}", sourceCode: "", board: "arduino:avr:uno", fqbn: "arduino:avr:uno", options: "{}" };
  const rows = [
    { cmd: "save_recovery_draft", args: { input: { projectPath: "/etc/passwd\0.zarn", ...draft } }, argument: "input", member: "projectPath" },
    {
      cmd: "save_recovery_draft",
      args: { input: ["/etc/passwd\0.zarn", null, "", null, "{}", "", "arduino:avr:uno", "arduino:avr:uno", "", "{}", null, null] },
      argument: "input",
      member: "projectPath",
    },
    {
      cmd: "create_project_checkpoint",
      args: { input: { projectPath: nul("p"), reason: "manual", workspaceJson: "{}", code: "", board: "arduino:avr:uno", options: "{}", blockCount: 0 } },
      argument: "input",
      member: "projectPath",
    },
    {
      cmd: "prepare_block_library_migration",
      args: { input: { path: nul("library.json"), board: "arduino:avr:uno", projectPath: join(outside, "p.zarn") } },
      argument: "input",
      member: "path",
    },
    {
      cmd: "export_project_submission",
      args: { request: { outputPath: nul("submission.zip"), sourceScope: "no_source", sourceDisclosureAcknowledged: false, report: null, includeBuildEvidence: false } },
      argument: "request",
      member: "outputPath",
    },
  ];
  const main = await WindowSocket.open(port, token, "main");
  let id = 20;
  for (const row of rows) {
    id += 1;
    const answer = await main.call({ id, cmd: row.cmd, args: row.args });
    assert.deepEqual(answer, { id, ok: false, error: refusal(row.cmd, row.argument, row.member) }, row.cmd);
    await greets(main, 100 + id);
  }
  assert.deepEqual(readdirSync(outside), []);
  main.close();
});

test("a NUL in a file name, a stored item's id or a device port is refused before its command runs", async () => {
  const outside = mkdtempSync(join(folder, "outside-"));
  writeFileSync(join(outside, "kept.txt"), "kept");
  const project = join(outside, "Demo", "Demo.zarn");
  const refusal = (command, argument) =>
    `invalid args \`${argument}\` for command \`${command}\`: a path must not contain a NUL character`;
  const rows = [
    { cmd: "rename_project", args: { path: join(outside, "Demo"), newName: "Renamed\0.zarn" }, argument: "newName" },
    { cmd: "change_project_source", args: { path: project, name: "a.cpp", revision: "r", newName: "b.cpp\0.h" }, argument: "newName" },
    { cmd: "create_project", args: { name: "Fresh", board: "arduino:avr:uno", templateId: "blink\0x" }, argument: "templateId" },
    { cmd: "load_recovery_draft", args: { projectPath: project, draftId: "d\0x" }, argument: "draftId" },
    { cmd: "delete_project_checkpoint", args: { projectPath: project, checkpointId: "c\0x" }, argument: "checkpointId" },
    { cmd: "uninstall_extension", args: { extId: "kept.txt\0x" }, argument: "extId" },
    { cmd: "revoke_block_package_runtime", args: { packageId: "p\0q" }, argument: "packageId" },
    { cmd: "open_serial_monitor", args: { port: "/dev/null\0ttyACM0", baud: 115200 }, argument: "port" },
  ];
  const main = await WindowSocket.open(port, token, "main");
  let id = 40;
  for (const row of rows) {
    id += 1;
    const answer = await main.call({ id, cmd: row.cmd, args: row.args });
    assert.deepEqual(answer, { id, ok: false, error: refusal(row.cmd, row.argument) }, row.cmd);
    await greets(main, 100 + id);
  }
  const bundle = { outputPath: join(outside, "bundle.zip"), contentLevel: "no_source", privacy: { redactWifi: false }, context: {} };
  id += 1;
  const answer = await main.call({
    id,
    cmd: "export_diagnostic_bundle",
    args: { request: { ...bundle, items: [{ id: "log", role: "other", archivePath: "logs/a.log\0/../../x", content: "x" }] } },
  });
  assert.deepEqual(
    answer,
    {
      id,
      ok: false,
      error: "invalid args `request` for command `export_diagnostic_bundle`: member `archivePath`: a path must not contain a NUL character",
    },
  );
  await greets(main, 199);
  assert.deepEqual(readdirSync(outside), ["kept.txt"]);
  main.close();
});

test("a file that is not UTF-8 is refused as text, a name that is not UTF-8 arrives readable, and the socket goes on", async () => {
  const sketches = join(folder, "home", "projects", "Encodings");
  mkdirSync(sketches, { recursive: true });
  const files = [
    { name: "firmware.bin", bytes: Buffer.from([0x7f, 0x45, 0x4c, 0x46, 0x02, 0x01, 0x00, 0xff, 0xfe, 0x80]) },
    // "// 你好" saved in GBK, as Chinese editors often do.
    { name: "gbk.ino", bytes: Buffer.from([0x2f, 0x2f, 0x20, 0xc4, 0xe3, 0xba, 0xc3, 0x0a]) },
  ];
  for (const file of files) writeFileSync(join(sketches, file.name), file.bytes);
  const main = await WindowSocket.open(port, token, "main");
  let id = 300;
  for (const file of files) {
    const path = join(sketches, file.name);
    id += 1;
    assert.deepEqual(await main.call({ id, facility: "fs", op: "read_text_file", args: { path } }),
      { id, ok: false, error: `cannot read as text: ${path}: the file is not UTF-8` }, file.name);
    await greets(main, 400 + id);
    id += 1;
    assert.deepEqual(await main.call({ id, facility: "fs", op: "read_file", args: { path } }),
      { id, ok: true, result: file.bytes.toString("base64") }, file.name);
  }
  // A name is no file's content: it comes through with U+FFFD where its bytes are not UTF-8.
  const named = Buffer.concat([Buffer.from(`${sketches}/`), Buffer.from([0xc4, 0xe3]), Buffer.from(".ino")]);
  writeFileSync(named, "void setup() {}\n");
  const listing = await main.call({ id: 500, facility: "fs", op: "read_dir", args: { path: sketches } });
  assert.equal(listing.ok, true);
  assert.ok(listing.result.some((entry) => entry.name === "\ufffd\ufffd.ino"), JSON.stringify(listing.result));
  await greets(main, 501);
  main.close();
});
