// Headless Chromium against `corvane --headless`: the AI panel talks to a language-model service
// stand-in on 127.0.0.1 that streams its answer piece by piece and holds between pieces.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { addWrite, corvaneSession, openProjectWithoutCore } from "./corvane.mjs";
import { checkLanguage } from "./language_check.mjs";
import { WindowSocket } from "./raw_socket.mjs";

const session = corvaneSession("zarn-e2e-ai-");
const k_key = "sk-e2e-secret-77";

/** A chat-completions service whose answers the test writes piece by piece. */
function standIn() {
  const service = { requests: [], refused: [], closed: 0, current: null, waiting: [] };
  service.server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      if (request.method === "GET" && request.url === "/many/v1/models") {
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify({ data: [{ id: "b-model" }, { id: "a-model" }, { id: "b-model" }] }));
        return;
      }
      if (request.url.startsWith("/refused/")) {
        service.refused.push(request.url);
        response.writeHead(429, { "Content-Type": "text/plain" });
        response.end("slow down");
        return;
      }
      if (request.url.startsWith("/moved/")) {
        service.refused.push(request.url);
        response.writeHead(302, { Location: "/v1/chat/completions", "Content-Type": "text/plain" });
        response.end("elsewhere");
        return;
      }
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
  // A whole answer in one piece, with the usage the service reports.
  service.answer = (text) => {
    service.current.write(
      `data: ${JSON.stringify({ choices: [{ delta: { content: text } }], usage: { prompt_tokens: 11, completion_tokens: 5 } })}\n\n`,
    );
    service.finish();
  };
  // The last piece carries the finish reason, as the services send it.
  service.finish = () => {
    service.current.write(`data: ${JSON.stringify({ choices: [{ delta: {}, finish_reason: "stop" }] })}\n\n`);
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
  const page = await openProjectWithoutCore(context, session.url, "Talky", "arduino:avr:uno");
  const role = (name) => page.locator(`[data-zarn-role="${name}"]`);

  await role("ai-open").click();
  await role("ai-panel").waitFor();
  await checkLanguage(page, "the AI panel");
  // Without a connection a send opens the settings.
  await role("ai-prompt").fill("hello");
  await role("ai-send").click();
  await role("ai-base-url").fill(`http://127.0.0.1:${service.server.address().port}/v1`);
  // Saving without a key is refused in the page's language.
  await role("ai-settings-save").click();
  await page.getByText("Enter the model name").or(page.getByText("Enter the API key; it is used only in this session of the program")).first().waitFor();
  await checkLanguage(page, "the AI settings refusing an incomplete connection");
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
  assert.ok(sent.body.includes("__ZARN_PRIVATE_1__") && sent.body.includes("[local path]"));
  assert.ok(!sent.body.includes("[本地路径]"), "the path's mark is in the page's language");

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
  assert.match(await stored_chats.first().textContent(), /3 message\(s\)/);
  await stored_chats.first().locator("button").first().click();
  await until(async () => (await role("ai-feed").textContent()).includes("Use a delay block."));

  // The key was saved only sealed.
  const stored = readFileSync(join(session.folder, "store/state/ai-assistant-v1/preferences.json"), "utf8");
  assert.ok(stored.includes('"encryptedKey":[') && !stored.includes(k_key));

  // A sketch pasted into the prompt is read as the compiler reads it: the password its own helper is
  // handed, and one written in words, never travel; the network's name does.
  await role("ai-prompt").fill(
    'Why does this fail?\nvoid wifiUp(const char* s, const char* k) { WiFi.begin(s, k); }\n' +
      'void setup() { wifiUp("HomeNet", "TWOARGPASS4"); }\nThe wifi password is hunter2x.',
  );
  const pasted = service.nextRequest();
  await role("ai-send").click();
  await pasted;
  service.piece("Check the helper.");
  service.finish();
  await until(async () => (await role("ai-feed").textContent()).includes("Check the helper."));
  const code = service.requests.at(-1).body;
  for (const secret of ["TWOARGPASS4", "hunter2x"]) assert.ok(!code.includes(secret), `${secret} travelled: ${code}`);
  assert.ok(code.includes("HomeNet") && code.includes("WiFi.begin(s, k)"), code);
  await context.close();
});

/** Every stored chat file of the session, as text. */
function chatFiles(folder) {
  return readdirSync(folder, { recursive: true })
    .filter((name) => name.includes("chats") && name.endsWith(".json"))
    .map((name) => readFileSync(join(folder, name), "utf8"));
}

// A 1×1 PNG.
const k_png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

test("attachments travel sealed, answers render as safe Markdown, long chats compact, chats can be renamed, and the block menu opens the chat with its intent", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1600, height: 900 } });
  const page = await openProjectWithoutCore(context, session.url, "Attachy", "arduino:avr:uno");
  const role = (name) => page.locator(`[data-zarn-role="${name}"]`);
  const nthRequest = async (count) => {
    await until(() => service.requests.length === count);
    return service.requests[count - 1];
  };

  await role("ai-open").click();
  await role("ai-settings").click();
  // The core refuses to list the models of a plain-HTTP service elsewhere; the page says so in English.
  await role("ai-base-url").fill("http://models.example.invalid/v1");
  await role("ai-key").fill(k_key);
  await role("ai-list-models").click();
  await page.getByText("Use an HTTPS API address; a service on this computer may use HTTP").waitFor();
  await checkLanguage(page, "the AI settings refusing a plain-HTTP address");
  // Another address takes its key anew.
  await role("ai-base-url").fill(`http://127.0.0.1:${service.server.address().port}/v1`);
  await role("ai-key").fill(k_key);
  await role("ai-model").fill("stand-in-model");
  await role("ai-context-tokens").fill("32768");
  await role("ai-response-tokens").fill("8192");
  await role("ai-settings-save").click();
  await role("ai-prompt").waitFor();
  const before = service.requests.length;

  // Files it cannot take are refused in the page's language.
  await role("ai-attach-input").setInputFiles([{ name: "manual.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4") }]);
  await page.getByText("PDF, Office and ZIP files cannot be read directly; convert them to text or an image first").waitFor();
  await checkLanguage(page, "the AI panel refusing a PDF attachment");
  await role("ai-attach-input").setInputFiles([{ name: "broken.png", mimeType: "image/png", buffer: Buffer.from("not a picture") }]);
  await page.getByText("Only PNG, JPEG or WebP images within the size limit are supported").waitFor();
  await checkLanguage(page, "the AI panel refusing an unreadable image");

  await role("ai-attach-input").setInputFiles([
    { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from(`router key ${k_key} in /home/ana/wifi.txt`) },
    { name: "board.png", mimeType: "image/png", buffer: k_png },
  ]);
  await until(async () => (await role("ai-pending-files").locator("li").count()) === 2);
  await role("ai-prompt").fill("What does this show?");
  await role("ai-send").click();
  const withFiles = JSON.parse((await nthRequest(before + 1)).body);
  const userTurn = withFiles.messages.at(-1);
  assert.ok(JSON.stringify(userTurn).includes("本次附件清单") && JSON.stringify(userTurn).includes("notes.txt"));
  assert.ok(JSON.stringify(userTurn).includes("data:image/jpeg;base64,"), "the picture goes as visual input");
  assert.ok(!JSON.stringify(withFiles).includes(k_key));
  // Two answers this long pass the budget's compaction mark once the agent's prompt and tools are counted.
  const filler = "filler ".repeat(4300);
  service.answer(
    `## Plan\n**Use** a \`delay\` block.\n\n<img src=x onerror="window.__pwned=1">\n\n[bad](javascript:window.__pwned=2) [docs](https://example.org/docs)\n\n${filler}`,
  );
  const answer = role("ai-feed").locator('[data-role="assistant"]').last();
  await answer.locator("strong").waitFor();
  assert.equal(await answer.locator("strong").textContent(), "Use");
  assert.equal(await answer.locator("code").textContent(), "delay");
  assert.equal(await answer.locator("h4").textContent(), "Plan", "headings sit below the panel title");
  assert.equal(await role("ai-feed").locator("img").count(), 0, "no markup of the model is rendered");
  assert.deepEqual(await answer.locator("a").evaluateAll((links) => links.map((link) => link.getAttribute("href"))), ["https://example.org/docs"]);
  assert.ok((await answer.textContent()).includes('<img src=x onerror="window.__pwned=1">'));
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // The footer: the estimate against the budget, and opened the request count and the provider's totals.
  assert.match(await role("ai-usage-toggle").textContent(), /^≈\d+\.\dk \/ 32k$/);
  await role("ai-usage-toggle").click();
  const details = await role("ai-usage-details").textContent();
  assert.ok(details.includes("Context budget 32k · reply reserve 8192 tokens · 1 request(s)"), details);
  assert.ok(details.includes("The provider reports: input 11 / output 5 tokens (this task in total)"), details);

  // The stored chat holds the files only sealed.
  await until(() => chatFiles(session.folder).some((text) => text.includes("encryptedAttachments")));
  assert.ok(chatFiles(session.folder).every((text) => !text.includes("router key") && !text.includes('"attachments"')));

  await role("ai-prompt").fill("second");
  await role("ai-send").click();
  await nthRequest(before + 2);
  service.answer(filler);
  await until(async () => (await role("ai-feed").locator('[data-role="assistant"]').count()) === 2);

  // With reading switched on, the grant travels in the request's context.
  await role("ai-permissions").click();
  await role("ai-permission-files").check();
  await role("ai-permissions").click();

  // The third request no longer fits: the service first summarises the oldest exchange.
  await role("ai-prompt").fill("third");
  await role("ai-send").click();
  const summaryRequest = JSON.parse((await nthRequest(before + 3)).body);
  assert.ok(summaryRequest.messages[0].content.startsWith("你只整理历史资料"));
  assert.ok(JSON.stringify(summaryRequest).includes("What does this show?"));
  service.answer("Goal: blink the LED.");
  const third = (await nthRequest(before + 4)).body;
  assert.ok(third.includes("以下是旧对话的压缩资料") && third.includes("Goal: blink the LED."));
  assert.ok(!third.includes("What does this show?"), "the summarised exchange is not sent again");
  assert.ok(third.includes('\\"files\\":true'), "the reading grant travels");
  assert.ok(third.includes('\\"fqbn\\":\\"arduino:avr:uno\\"') && third.includes('\\"type\\":\\"controls_loop_custom\\"'), "the target and the top blocks travel");
  service.answer("done");
  await role("ai-memory").waitFor();

  // A new chat switches the grant off; the old chat keeps its new name.
  await role("ai-new-chat").click();
  await role("ai-permissions").click();
  assert.equal(await role("ai-permission-files").isChecked(), false);
  await role("ai-history").click();
  const entry = role("ai-history-list").locator("li").filter({ hasText: "What does this show?" });
  await entry.locator('[data-zarn-role="ai-rename"]').click();
  await role("ai-rename-input").fill("Blink notes");
  await role("ai-rename-input").press("Enter");
  await role("ai-history-list").locator("li").filter({ hasText: "Blink notes" }).waitFor();
  await until(() => chatFiles(session.folder).some((text) => text.includes('"title":"Blink notes"')));

  // The block menu opens the chat with a block's intent and its prompt.
  await addWrite(page, "13");
  const written = await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlocksByType("write_digital")[0].id);
  // Clicked at a point found to be the block's own drawing in the same step that centred it: a click on
  // the block's element reached the workspace instead in 2 of 15 runs, the block no longer at the place
  // read for the click when the click came.
  const point = await page.waitForFunction((id) => {
    const { workspace } = window.__ZARN_BLOCKLY__;
    workspace.centerOnBlock(id);
    const drawing = workspace.getBlockById(id).getSvgRoot();
    const box = drawing.querySelector(":scope > .blocklyPath").getBoundingClientRect();
    const at = { x: box.left + 4, y: box.top + 10 };
    const hit = document.elementFromPoint(at.x, at.y);
    return hit !== null && hit.closest("g[data-id]") === drawing && at;
  }, written, { polling: "raf" });
  const { x, y } = await point.jsonValue();
  await page.mouse.click(x, y, { button: "right" });
  await page.locator(".blocklyMenuItem", { hasText: "Let AI explain these blocks" }).click();
  await until(async () => (await role("ai-prompt").inputValue()) === "Explain the selected block and its inputs: the order they run in and what they are for.");
  await context.close();
});

test("damaged saved chats give the store's reason in English: a task draft that cannot be recovered, attachments that cannot be opened", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1600, height: 900 } });
  const page = await openProjectWithoutCore(context, session.url, "Scarry", "arduino:avr:uno");
  const role = (name) => page.locator(`[data-zarn-role="${name}"]`);
  const chatPaths = () => readdirSync(session.folder, { recursive: true }).filter((name) => name.includes("chats") && name.endsWith(".json"));
  const earlier = new Set(chatPaths());

  // A picture waiting in the prompt is enough for the panel to store the chat.
  await role("ai-open").click();
  await until(async () => !(await role("ai-auto-apply").isDisabled()));
  await role("ai-attach-input").setInputFiles([{ name: "board.png", mimeType: "image/png", buffer: k_png }]);
  await role("ai-usage-toggle").click();
  await until(async () => (await role("ai-usage-details").textContent()).includes("Saved"));
  const written = chatPaths().filter((name) => !earlier.has(name));
  assert.equal(written.length, 1);
  await role("ai-open").click();
  await role("ai-panel").waitFor({ state: "detached" });

  // The sealed task draft of the stored record holds a value no byte can have.
  const file = join(session.folder, written[0]);
  writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, "utf8")), encryptedTask: [300] }));
  await role("ai-open").click();
  await page
    .getByText("The task draft cannot be recovered; the chat can still be read. The original file is kept: The task's bytes are invalid")
    .waitFor();
  await checkLanguage(page, "the AI panel opening a chat whose task draft is damaged");

  // Opened, the chat is stored again; then its sealed attachments are no hex any more and it cannot open.
  await role("ai-usage-toggle").click();
  await until(async () => (await role("ai-usage-details").textContent()).includes("Saved"));
  await role("ai-open").click();
  await role("ai-panel").waitFor({ state: "detached" });
  writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, "utf8")), encryptedAttachments: "not hex" }));
  await role("ai-open").click();
  await page.getByRole("alert").filter({ hasText: "Saving failed: The attachments' encrypted data is invalid" }).waitFor();
  await role("ai-usage-toggle").click();
  await until(async () => (await role("ai-usage-details").textContent()).includes("Saving failed: The attachments' encrypted data is invalid"));
  await checkLanguage(page, "the AI panel failing to open a chat whose attachments are damaged");
  await context.close();
});

test("the settings and the footer wait for the stored record, which then shows as stored", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1600, height: 900 } });
  // While `holding`, corvane's answers to the stored record's read wait for `release`.
  let holding = false;
  const heldIds = new Set();
  const heldAnswers = [];
  let toPage = null;
  await context.routeWebSocket(/\/ipc/, (socket) => {
    const corvane = socket.connectToServer();
    toPage = (text) => socket.send(text);
    socket.onMessage((text) => {
      const message = JSON.parse(String(text));
      if (holding && message.cmd === "ai_load_preferences") heldIds.add(message.id);
      corvane.send(text);
    });
    corvane.onMessage((text) => {
      if (heldIds.has(JSON.parse(String(text)).id)) heldAnswers.push(text);
      else socket.send(text);
    });
  });
  const page = await openProjectWithoutCore(context, session.url, "Waity", "arduino:avr:uno");
  const role = (name) => page.locator(`[data-zarn-role="${name}"]`);
  const invoke = (command, args) => page.evaluate(({ command, args }) => window.__ZARN_BRIDGE__.invoke(command, args), { command, args });
  const stored = {
    baseUrl: `http://127.0.0.1:${service.server.address().port}/v1`,
    model: "stand-in-model",
    apiKey: k_key,
    apiProtocol: "chat",
    rememberKey: true,
    autoApply: false,
    reasoningEffort: "auto",
    reasoningProtocol: "auto",
    modelChoices: [],
    contextTokens: 32768,
    responseTokens: 8192,
    autoCompact: true,
  };
  await invoke("ai_save_preferences", { value: stored });

  holding = true;
  await role("ai-open").click();
  await role("ai-panel").waitFor();
  await until(() => heldIds.size === 1);
  assert.equal(await role("ai-auto-apply").isDisabled(), true);
  await role("ai-settings").click();
  assert.equal(await role("ai-base-url").isDisabled(), true);
  for (const text of heldAnswers.splice(0)) toPage(text);
  await until(async () => !(await role("ai-base-url").isDisabled()));
  assert.equal(await role("ai-base-url").inputValue(), stored.baseUrl);
  await role("ai-settings").click();
  assert.equal(await role("ai-auto-apply").isChecked(), false);
  await context.close();
});

test("over the window socket: models sorted and unique, deltas while the service sends, a cancel closes it, refusals give the status", async () => {
  const address = new URL(session.url);
  const token = /token=([0-9a-f]{32})/.exec(address.hash)[1];
  const socket = await WindowSocket.open(Number(address.port), token, "main");
  const base = `http://127.0.0.1:${service.server.address().port}`;
  const request = (runId, prefix = "") => ({ runId, baseUrl: `${base}${prefix}/v1`, apiKey: k_key, model: "stand-in-model", userMessage: "hi" });
  const deltasOf = async (runId, count) => {
    const deltas = [];
    while (deltas.length < count) {
      const message = await socket.next();
      if (message.event === "agent-llm-delta" && message.payload.runId === runId) deltas.push(message.payload);
    }
    return deltas;
  };

  const models = await socket.call({ id: 1, cmd: "ai_list_models", args: { baseUrl: `${base}/many/v1`, apiKey: k_key } });
  assert.deepEqual(models.result, ["a-model", "b-model"]);

  // Three pieces while the service holds the stream open give three events, then a cancel closes it.
  const closedBefore = service.closed;
  let arrived = service.nextRequest();
  await socket.send(JSON.stringify({ id: 2, cmd: "chat_with_glm_stream", args: { req: request("proto-held") } }));
  await arrived;
  for (const piece of ["a", "b", "c"]) service.piece(piece);
  assert.deepEqual((await deltasOf("proto-held", 3)).map((event) => event.delta), ["a", "b", "c"]);
  await socket.send(JSON.stringify({ id: 3, cmd: "cancel_glm_stream", args: { runId: "proto-held" } }));
  await until(() => service.closed === closedBefore + 1);
  await socket.answer(2);

  // A finished stream answers with the whole text after its pieces, and one final event.
  arrived = service.nextRequest();
  await socket.send(JSON.stringify({ id: 4, cmd: "chat_with_glm_stream", args: { req: request("proto-done") } }));
  await arrived;
  service.piece("Hel");
  service.answer("lo");
  const events = [];
  let done;
  while (!done) {
    const message = await socket.next();
    if (message.event === "agent-llm-delta" && message.payload.runId === "proto-done") events.push(message.payload);
    if (message.id === 4) done = message;
  }
  assert.equal(done.ok, true);
  assert.equal(done.result.content, "Hello");
  assert.equal(done.result.finishReason, "stop");
  assert.equal(events.filter((event) => event.done).length, 1);
  assert.equal(events.map((event) => event.delta ?? "").join(""), "Hello");

  // A refusal and a redirect give the status, and the redirect is not followed.
  const before = service.requests.length;
  const refused = await socket.call({ id: 5, cmd: "chat_with_glm_stream", args: { req: request("proto-429", "/refused") } });
  assert.match(refused.error, /^LLM API HTTP 429/);
  const moved = await socket.call({ id: 6, cmd: "chat_with_glm_stream", args: { req: request("proto-302", "/moved") } });
  assert.match(moved.error, /^LLM API HTTP 302/);
  assert.equal(service.requests.length, before, "the redirect's target was never asked");
  assert.deepEqual(service.refused, ["/refused/v1/chat/completions", "/moved/v1/chat/completions"]);
  socket.close();

  // After every request of this file, no file the app wrote holds the key in clear: stores, logs, drafts.
  const holders = readdirSync(session.folder, { recursive: true })
    .map((name) => join(session.folder, name))
    .filter((path) => statSync(path).isFile() && readFileSync(path).includes(k_key));
  assert.deepEqual(holders, []);
});
