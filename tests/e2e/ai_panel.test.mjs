// Headless Chromium against `corvane --headless`: the AI panel talks to a language-model service
// stand-in on 127.0.0.1 that streams its answer piece by piece and holds between pieces.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { corvaneSession, openNewProject } from "./corvane.mjs";

const session = corvaneSession("zarn-e2e-ai-");
const k_key = "sk-e2e-secret-77";

/** A chat-completions service whose answers the test writes piece by piece. */
function standIn() {
  const service = { requests: [], closed: 0, current: null, waiting: [] };
  service.server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      if (request.method === "GET" && request.url === "/v1/models") {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify({ data: [{ id: "stand-in-model" }, { id: "stand-in-model" }] }));
        return;
      }
      service.requests.push({ url: request.url, authorization: request.headers.authorization, body });
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      response.on("close", () => {
        if (!response.writableEnded) service.closed += 1;
      });
      service.current = response;
      for (const resolve of service.waiting.splice(0)) resolve();
    });
  });
  service.piece = (text) =>
    service.current.write(`data: ${JSON.stringify({ model: "stand-in", choices: [{ delta: { content: text } }] })}\n\n`);
  service.finish = () => {
    service.current.write("data: [DONE]\n\n");
    service.current.end();
  };
  service.nextRequest = () => new Promise((resolve) => service.waiting.push(resolve));
  return new Promise((resolve) => service.server.listen(0, "127.0.0.1", () => resolve(service)));
}

const service = await standIn();
after(() => service.server.close());

const until = async (condition) => {
  for (let i = 0; i < 600 && !(await condition()); i += 1) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(await condition());
};

test("the panel streams an answer piece by piece, its stop ends the request, and private values stay home", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1600, height: 900 } });
  const page = await openNewProject(context, session.url, "Talky");
  const role = (name) => page.locator(`[data-zarn-role="${name}"]`);

  await role("ai-open").click();
  await role("ai-panel").waitFor();
  // Without a connection a send opens the settings.
  await role("ai-prompt").fill("hello");
  await role("ai-send").click();
  await role("ai-base-url").fill(`http://127.0.0.1:${service.server.address().port}/v1`);
  await role("ai-key").fill(k_key);
  // The one model the service lists becomes the model.
  await role("ai-list-models").click();
  await until(async () => (await role("ai-model").inputValue()) === "stand-in-model");
  await role("ai-settings-save").click();
  await role("ai-prompt").waitFor();

  await role("ai-prompt").fill(`Use the key ${k_key} and read /home/ana/notes/pins.txt`);
  const first = service.nextRequest();
  await role("ai-send").click();
  await first;
  service.piece("Hel");
  await until(async () => (await role("ai-live").textContent()) === "Hel");
  service.piece("lo");
  await until(async () => (await role("ai-live").textContent()) === "Hello");
  assert.equal(await role("ai-send").count(), 0);

  await role("ai-stop").click();
  await until(() => service.closed === 1);
  await role("ai-send").waitFor();
  assert.equal(await role("ai-stop").count(), 0);

  const sent = service.requests[0];
  assert.equal(sent.url, "/v1/chat/completions");
  assert.equal(sent.authorization, `Bearer ${k_key}`);
  assert.ok(!sent.body.includes(k_key), "the key never travels in the body");
  assert.ok(!sent.body.includes("/home/ana"), "local paths never travel");
  assert.ok(sent.body.includes("__ZARN_PRIVATE_1__") && sent.body.includes("[本地路径]"));

  // A second request runs to its end and lands in the feed.
  await role("ai-prompt").fill("Blink please");
  const second = service.nextRequest();
  await role("ai-send").click();
  await second;
  service.piece("Use a delay block.");
  service.finish();
  await until(async () => (await role("ai-feed").textContent()).includes("Use a delay block."));

  // The chat was stored for the project: a new chat, then the history opens it again.
  await role("ai-new-chat").click();
  await until(async () => !(await role("ai-feed").textContent()).includes("Use a delay block."));
  await role("ai-history").click();
  const stored_chats = role("ai-history-list").locator("li");
  await until(async () => (await stored_chats.count()) === 1);
  assert.match(await stored_chats.first().textContent(), /3 条消息/);
  await stored_chats.first().locator("button").first().click();
  await until(async () => (await role("ai-feed").textContent()).includes("Use a delay block."));

  // The key was saved only sealed.
  const stored = readFileSync(join(session.folder, "store/state/ai-assistant-v1/preferences.json"), "utf8");
  assert.ok(stored.includes('"encryptedKey":[') && !stored.includes(k_key));
  await context.close();
});
