// Headless Chromium against the headless shell: the page loads, a command goes over the window's
// WebSocket and an event comes back; without the token, from a foreign origin or under a foreign
// Host the same call is refused.
// ZARN_SHELL_HOST names the program to run (the build's zarn_shell_test_host, or corvane with
// ZARN_SHELL_HOST_ARGS="--headless"); it must print "Listening on http://127.0.0.1:PORT/#token=TOKEN",
// serve until SIGTERM and answer the named command "greet" {name} with a text that greets the name.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const hostProgram = process.env.ZARN_SHELL_HOST;
const chromiumPath = process.env.ZARN_CHROMIUM ?? "/usr/bin/chromium";

let host;
let url;
let port;
let token;
let context;
let foreign;
const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-"));

function startHost() {
  return new Promise((resolve, reject) => {
    const args = process.env.ZARN_SHELL_HOST_ARGS ? process.env.ZARN_SHELL_HOST_ARGS.split(" ") : [folder];
    host = spawn(hostProgram, args, { stdio: ["ignore", "pipe", "inherit"] });
    host.on("error", reject);
    host.on("exit", (code) => reject(new Error(`host exited with ${code} before serving`)));
    createInterface({ input: host.stdout }).on("line", (line) => {
      const match = /^Listening on (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{32}))$/.exec(line);
      if (match) {
        resolve({ url: match[1], port: Number(match[2]), token: match[3] });
      }
    });
  });
}

before(async () => {
  assert.ok(hostProgram, "ZARN_SHELL_HOST must name the shell program");
  ({ url, port, token } = await startHost());
  context = await chromium.launchPersistentContext(join(folder, "profile"), {
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      // A name that resolves to the host, as DNS rebinding would make it.
      "--host-resolver-rules=MAP evil.example 127.0.0.1",
    ],
  });
  foreign = createServer((request, response) => {
    response.writeHead(200, { "content-type": "text/html" });
    response.end("<!doctype html><title>foreign</title>");
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
});

after(async () => {
  await context?.close();
  foreign?.close();
  if (host && host.exitCode === null) {
    host.removeAllListeners("exit");
    const exited = new Promise((resolve) => host.on("exit", resolve));
    host.kill("SIGTERM");
    await exited;
  }
  rmSync(folder, { recursive: true, force: true });
});

// Runs in the page: opens a window socket, sends the messages and collects what comes back until
// every one is answered. "refused" when the socket never opens, "closed <code>" when it closes early.
async function callInPage(page, socketUrl, messages) {
  return page.evaluate(
    ({ socketUrl, messages }) =>
      new Promise((resolve) => {
        const received = [];
        const waiting = new Set(messages.map((message) => message.id));
        const socket = new WebSocket(socketUrl);
        socket.onerror = () => resolve("refused");
        socket.onclose = (event) => resolve(`closed ${event.code}`);
        socket.onopen = () => messages.forEach((message) => socket.send(JSON.stringify(message)));
        socket.onmessage = (event) => {
          const data = JSON.parse(event.data);
          received.push(data);
          waiting.delete(data.id);
          if (waiting.size === 0) {
            socket.close();
            resolve(received);
          }
        };
      }),
    { socketUrl, messages },
  );
}

const greetCall = { id: 7, cmd: "greet", args: { name: "Ada" } };
const emitCall = { id: 8, facility: "event", op: "emit", args: { event: "test-event", payload: { board: "uno" } } };

test("the page loads and reaches the host with the token of its URL", async () => {
  const page = await context.newPage();
  const response = await page.goto(url);
  assert.equal(response.status(), 200);
  assert.equal(await page.title(), "Zarn");
  const tokenInPage = await page.evaluate(() => new URLSearchParams(location.hash.slice(1)).get("token"));
  assert.equal(tokenInPage, token);
  // The booted page holds the main window's socket itself; the test speaks as the console window.
  const socketUrl = `ws://${new URL(url).host}/ipc?window=zarn-console-window&token=${tokenInPage}`;
  const received = await callInPage(page, socketUrl, [greetCall]);
  assert.equal(received.at(-1).ok, true);
  await page.close();
});

test("a command goes over the WebSocket and an event comes back", async () => {
  const page = await context.newPage();
  await page.goto(url);
  const received = await callInPage(page, `ws://127.0.0.1:${port}/ipc?window=zarn-console-window&token=${token}`, [
    greetCall,
    emitCall,
  ]);
  const answer = received.find((message) => message.id === greetCall.id);
  assert.equal(answer.ok, true);
  assert.match(answer.result, /Hello, Ada!/);
  assert.deepEqual(
    received.filter((message) => message.event === "test-event"),
    [{ event: "test-event", payload: { board: "uno" } }],
  );
  assert.deepEqual(
    received.find((message) => message.id === emitCall.id),
    { id: 8, ok: true, result: null },
  );
  await page.close();
});

test("without the token the call is refused", async () => {
  const page = await context.newPage();
  await page.goto(url);
  for (const target of ["/ipc?window=main", `/ipc?window=main&token=${"0".repeat(32)}`]) {
    assert.equal(await callInPage(page, `ws://127.0.0.1:${port}${target}`, [greetCall]), "refused", target);
  }
  await page.close();
});

test("from a foreign origin the call is refused", async () => {
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
  const received = await callInPage(page, `ws://127.0.0.1:${port}/ipc?window=main&token=${token}`, [greetCall]);
  assert.equal(received, "refused");
  await page.close();
});

test("under a foreign Host the page and the call are refused", async () => {
  const page = await context.newPage();
  const response = await page.goto(`http://evil.example:${port}/`);
  assert.equal(response.status(), 403);
  const received = await callInPage(page, `ws://evil.example:${port}/ipc?window=main&token=${token}`, [greetCall]);
  assert.equal(received, "refused");
  await page.close();
});
