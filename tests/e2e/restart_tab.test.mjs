// A browser tab left open while the app restarts in browser mode: the restarted program serves the same
// port and hands that tab its new token, so the tab carries on without a new address; nothing else gets
// the token, and neither token is written anywhere but the user's own record. A tab whose program came
// back at another port, its own held by a program that never answers, says so and how to reach it, in
// both languages.
import { test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { createServer } from "node:net";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { callCommand, corvaneSession, quietPageUrl, reconnected, recordConnectionStates, startCorvane } from "./corvane.mjs";

const session = corvaneSession("zarn-e2e-restart-tab-");
const k_record = () => join(session.folder, "home", "desktop", "state", "served-token");

/** Kills the session's corvane as a crash would and starts it again on the same folders; resolves with the old and new addresses. */
async function crashAndRestart() {
  const before = session.url;
  const exited = new Promise((done) => session.app.once("exit", done));
  session.app.kill("SIGKILL");
  await exited;
  ({ app: session.app, url: session.url } = await startCorvane(process.env.ZARN_CORVANE, session.folder));
  return { before: new URL(before), after: new URL(session.url) };
}

const tokenOf = (url) => url.hash.slice("#token=".length);

/** A request to the app's host as any local program could send it; resolves with {status, body}. */
function post(url, { method = "POST", headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const sent = request(new URL("/handover", url), { method, headers }, (answer) => {
      let body = "";
      answer.on("data", (chunk) => (body += chunk));
      answer.on("end", () => resolve({ status: answer.statusCode, body }));
    });
    sent.on("error", reject);
    sent.end();
  });
}

test("a tab left open when the app crashed carries on with the restarted app, on the address it had", { timeout: 300_000 }, async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  await context.addInitScript(recordConnectionStates);
  const page = await context.newPage();
  await page.goto(session.url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  const address = page.url();

  const { before, after } = await crashAndRestart();
  assert.equal(after.port, before.port, "the restarted program serves the tab's port again");
  assert.notEqual(tokenOf(after), tokenOf(before));
  await reconnected(page);
  assert.equal(await page.locator('[data-zarn-role="connection-banner"]').count(), 0);

  // The restarted core answers the tab: the settings show the data folders it reports.
  await page.locator('[data-zarn-role="settings-button"]').click();
  await page.locator('[data-zarn-role="settings-storage"] dd', { hasText: join(session.folder, "store") }).first().waitFor();
  // The new token never became part of the tab's address, yet the tab keeps it when it is reloaded (its
  // address still holds the old token, which was traded already).
  assert.equal(page.url(), address);
  await page.reload();
  await page.locator('[data-zarn-role="settings-button"]').click();
  await page.locator('[data-zarn-role="settings-storage"] dd', { hasText: join(session.folder, "store") }).first().waitFor();
  assert.equal(page.url(), address);
  await context.close();
});

test("a detached console open beside the tab carries on too, with the token the tab was handed", { timeout: 300_000 }, async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  await context.addInitScript(recordConnectionStates);
  const page = await context.newPage();
  await page.goto(session.url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  // In a browser the console is a window the page opens itself, as its console button does.
  const opened = page.waitForEvent("popup");
  await page.evaluate(() => window.open(`/index.html?console=detached${location.hash}`, "zarn-console-window", "popup,width=920,height=600"));
  const detached = await opened;
  await detached.locator('#status[data-zarn-connection="connected"]').waitFor({ state: "attached" });
  // A window opened by the page keeps the Window of its first, blank document: the states are recorded
  // from the console's own document on.
  await detached.evaluate(recordConnectionStates);

  await crashAndRestart();
  // The core hands its token over once: both windows carry on only when they share it.
  await reconnected(page);
  await reconnected(detached);
  await context.close();
});

test("only the previous program's token, from the app's own origin, gets the new token, and only once", { timeout: 300_000 }, async () => {
  const { before, after } = await crashAndRestart();
  const previous = tokenOf(before);
  // The app's log lines from here on, which say what was refused or handed over.
  const logged = [];
  createInterface({ input: session.app.stdout }).on("line", (line) => logged.push(line));
  const origin = `http://127.0.0.1:${after.port}`;
  const refused = [
    ["no previous token", { headers: { Origin: origin } }],
    ["a wrong previous token", { headers: { Origin: origin, "X-Zarn-Previous-Token": "0".repeat(32) } }],
    ["the current token", { headers: { Origin: origin, "X-Zarn-Previous-Token": tokenOf(after) } }],
    ["no origin", { headers: { "X-Zarn-Previous-Token": previous } }],
    ["a foreign origin", { headers: { Origin: "http://127.0.0.1:9", "X-Zarn-Previous-Token": previous } }],
    ["a foreign host", { headers: { Host: `evil.example:${after.port}`, Origin: origin, "X-Zarn-Previous-Token": previous } }],
    ["a GET", { method: "GET", headers: { Origin: origin, "X-Zarn-Previous-Token": previous } }],
  ];
  for (const [what, options] of refused) {
    const answer = await post(after, options);
    assert.equal(answer.status, 403, what);
    assert.ok(!answer.body.includes(tokenOf(after)), what);
  }
  // The old token opens no window socket of the new program.
  const caller = await session.browser.newPage();
  await caller.goto(quietPageUrl(session.url));
  await assert.rejects(callCommand(caller, before.href, "get_system_paths", {}), /socket refused|closed/);
  await caller.close();

  const handed = await post(after, { headers: { Origin: origin, "X-Zarn-Previous-Token": previous } });
  assert.equal(handed.status, 200);
  assert.deepEqual(JSON.parse(handed.body), { token: tokenOf(after) });
  const again = await post(after, { headers: { Origin: origin, "X-Zarn-Previous-Token": previous } });
  assert.equal(again.status, 403, "a previous token is traded once");

  // Neither token is logged. The record for the next start holds this program's port and token, for the
  // user alone; no other file of the app holds either token.
  assert.ok(logged.some((line) => /handover/.test(line)), "the refusals are logged");
  assert.deepEqual(logged.filter((line) => line.includes(previous) || line.includes(tokenOf(after))), []);
  assert.equal(statSync(k_record()).mode & 0o777, 0o600);
  assert.equal(readFileSync(k_record(), "utf8"), `${after.port} ${tokenOf(after)}\n`);
  const holders = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile() && path !== k_record() && statSync(path).size < 16 * 1024 * 1024) {
        const text = readFileSync(path, "latin1");
        if (text.includes(previous) || text.includes(tokenOf(after))) holders.push(path);
      }
    }
  };
  walk(session.folder);
  assert.deepEqual(holders, []);
});

// What the tab says, in each language, once its address leads to a program that never answers.
const k_unreachable = [
  {
    locale: "en-US",
    shown: "cannot be reached",
    text: "The Zarn core cannot be reached: it stopped or runs at another address. Start Zarn LAB again and open the address it prints; copy out any unsaved changes first.",
  },
  { locale: "zh-CN", shown: "无法连接 Zarn 核心", text: "无法连接 Zarn 核心：它已停止，或在另一个地址上运行。请重新启动 Zarn LAB，并打开它打印的地址；未保存的修改请先复制出来。" },
];

for (const { locale, shown, text } of k_unreachable) {
  test(`a tab whose program came back at another port, its own taken by a program that never answers, says so and how to reach it (${locale})`, { timeout: 300_000 }, async () => {
    const context = await session.browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    await page.goto(session.url);
    await page.waitForSelector('[data-zarn-role="dashboard"]');
    const before = new URL(session.url);
    const exited = new Promise((done) => session.app.once("exit", done));
    session.app.kill("SIGKILL");
    await exited;
    // Another program takes the port first: it accepts every connection and never says a word.
    const held = [];
    const taker = createServer((socket) => held.push(socket));
    await new Promise((done) => taker.listen(Number(before.port), "127.0.0.1", done));
    try {
      ({ app: session.app, url: session.url } = await startCorvane(process.env.ZARN_CORVANE, session.folder));
      assert.notEqual(new URL(session.url).port, before.port);
      const banner = page.locator('[data-zarn-role="connection-banner"]', { hasText: shown });
      await banner.waitFor({ timeout: 120_000 });
      assert.equal(await banner.textContent(), text);
    } finally {
      held.forEach((socket) => socket.destroy());
      await new Promise((done) => taker.close(done));
      await context.close();
    }
  });
}
