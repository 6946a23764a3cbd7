// A core from a package index the page names comes only with the user's yes, given in the question the
// core serves on a site of its own: a script of the page that asks for the install itself learns where the
// question is shown, but can neither read it nor answer it, so it never gets "Success"; in the core
// manager the user's no refuses the install and their yes, clicked in the question, installs the core.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createReadStream, existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:http";
import { basename, dirname, join, resolve } from "node:path";
import { answerCoreQuestion, callCommand, corvaneSession, coreQuestionFrame, quietPageUrl, startCorvane } from "./corvane.mjs";

// The packaged AVR index and its archives, as a third party's index on the web.
const k_packages = join(dirname(resolve(process.env.ZARN_CORVANE ?? "build/bin/corvane")), "resources", "packages");
// The manager lists the versions of its catalogue's cores from loopback indexes too.
const platforms = (name, architecture, version) => JSON.stringify({ packages: [{ name, platforms: [{ architecture, version }] }] });
const k_catalogue = {
  "/esp32.json": platforms("esp32", "esp32", "3.3.6"),
  "/stm32.json": platforms("STMicroelectronics", "stm32", "2.12.0"),
  "/rp2040.json": platforms("rp2040", "rp2040", "3.7.2"),
};
const server = createServer((request, response) => {
  const path = new URL(request.url, "http://x").pathname;
  const file = join(k_packages, basename(path));
  if (k_catalogue[path] !== undefined) {
    response.writeHead(200, { "content-type": "application/json" }).end(k_catalogue[path]);
  } else if (existsSync(file)) {
    response.writeHead(200);
    createReadStream(file).pipe(response);
  } else {
    response.writeHead(404).end();
  }
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
after(() => new Promise((done) => server.close(done)));
const base = `http://127.0.0.1:${server.address().port}`;
const k_index_url = `${base}/package_zarn_avr_index.json`;
const session = corvaneSession("zarn-e2e-core-trust-");

/**
 * What a script of the page gets when it installs a core from its own index over a window socket of
 * its own: the address of the question, what each of its tries to read or answer it met, and the answer
 * to its install once it asks again (which ends the first question).
 */
function installFromThePage(page, indexUrl) {
  return page.evaluate(async (indexUrl) => {
    const token = location.hash.slice("#token=".length);
    const socket = new WebSocket(`ws://${location.host}/ipc?window=zarn-console-window&token=${token}`);
    const answers = new Map();
    let shown = null;
    const questionShown = new Promise((resolve) => {
      socket.onmessage = (event) => {
        const data = JSON.parse(event.data);
        if (data.event === "core-confirmation" && typeof data.payload?.url === "string") resolve((shown = data.payload.url));
        if (data.id !== undefined) answers.get(data.id)?.(data);
      };
    });
    await new Promise((resolve) => (socket.onopen = resolve));
    const call = (id, cmd, args) => {
      const answer = new Promise((resolve) => answers.set(id, resolve));
      socket.send(JSON.stringify({ id, cmd, args }));
      return answer;
    };
    const first = call(1, "install_core", { package: "arduino:avr", indexUrl });
    const url = await questionShown;
    const origin = new URL(url).origin;
    const tried = async (attempt) => {
      try {
        return await attempt();
      } catch (error) {
        return `refused: ${error.name}`;
      }
    };
    const tries = {
      read: await tried(async () => (await fetch(url)).text()),
      // Sent as a form would send it, without the secret: the answer is opaque, and it answers nothing.
      answer: await tried(async () => (await fetch(`${origin}/confirm/answer`, { method: "POST", mode: "no-cors", body: '{"yes":true}' })).status),
      forged: await tried(async () =>
        (await fetch(`${origin}/confirm/answer`, { method: "POST", headers: { "X-Zarn-Pick-Secret": "0".repeat(32) }, body: '{"yes":true}' })).status),
      framed: await new Promise((resolve) => {
        const frame = document.createElement("iframe");
        frame.src = url;
        frame.onload = () => {
          let read;
          try {
            read = frame.contentDocument?.querySelector('meta[name="zarn-pick-secret"]')?.content ?? "nothing";
          } catch (error) {
            read = `refused: ${error.name}`;
          }
          frame.remove();
          resolve(read);
        };
        document.body.append(frame);
      }),
    };
    // Asking again ends the first question: no one said yes to it.
    const second = call(2, "install_core", { package: "arduino:avr", indexUrl });
    const result = { url, shown, tries, first: await first };
    socket.close();
    void second;
    return result;
  }, indexUrl);
}

test("only the user's yes in the core's own question installs a core from another index", { timeout: 300_000 }, async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  await context.addInitScript((indexes) => {
    for (const [id, url] of Object.entries(indexes)) localStorage.setItem(`zarn_core_index_url:${id}`, url);
  }, { "arduino:avr": k_index_url, "esp32:esp32": `${base}/esp32.json`, "STMicroelectronics:stm32": `${base}/stm32.json`, "rp2040:rp2040": `${base}/rp2040.json` });
  const page = await context.newPage();
  await page.goto(session.url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');

  const alone = await installFromThePage(page, k_index_url);
  assert.match(alone.url, /^http:\/\/localhost:\d+\/confirm\?ask=[0-9a-f]{32}$/);
  assert.deepEqual(alone.tries, { read: "refused: TypeError", answer: 0, forged: "refused: TypeError", framed: "nothing" });
  assert.deepEqual(alone.first, { id: 1, ok: false, error: `The index ${k_index_url} was not trusted by the user` });
  const quiet = await context.newPage();
  await quiet.goto(quietPageUrl(session.url));
  const listed = await callCommand(quiet, session.url, "get_installed_cores", {});
  assert.ok(listed.ok, listed.error);
  assert.deepEqual(listed.result, []);
  await quiet.close();
  await page.reload();
  await page.waitForSelector('[data-zarn-role="dashboard"]');

  // The user, in the core manager's manual section: the question names the package and the index's host.
  await page.getByRole("button", { name: "New project" }).click();
  await page.locator('[data-zarn-role="core-manager-open"]').click();
  const manager = page.locator('[data-zarn-role="core-manager"]');
  const manual = manager.locator('[data-zarn-role="core-manager-manual"]');
  await manual.locator(":scope > summary").click();
  await manual.getByLabel("Core ID").fill("arduino:avr");
  await manual.getByLabel("Board Manager URL").fill(k_index_url);
  const install = manual.getByRole("button", { name: "Install custom Core" });

  await install.click();
  assert.match(await answerCoreQuestion(page, false), /^arduino:avr comes from the package index on 127\.0\.0\.1, /);
  // The refusal is said in the page's language.
  await page.locator('[data-zarn-role="board-toast"]', { hasText: `Core install failed: the index ${k_index_url} was not trusted, so nothing came from it` }).waitFor({ timeout: 60_000 });
  await install.click();
  await answerCoreQuestion(page, true);
  await page.locator('[data-zarn-role="board-toast"]', { hasText: "Core 'arduino:avr' installed" }).waitFor({ timeout: 240_000 });
  assert.equal(await coreQuestionFrame(page).count(), 0);
  await manager.locator('[data-zarn-role="core-tab-installed"]', { hasText: "(1)" }).waitFor();
  await context.close();
});

// The shutdown's bound (about 15 s) holds while a question waits for the user: the worker asking is
// answered no before the workers are joined, so SIGTERM ends the app, and nothing was installed.
test("the app ends on SIGTERM while its question waits for the user, and installs nothing", { timeout: 120_000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-core-trust-term-"));
  const { app, url } = await startCorvane(process.env.ZARN_CORVANE, folder);
  app.removeAllListeners("exit");
  const ended = new Promise((done) => app.once("exit", (code, signal) => done({ code, signal })));
  const page = await session.browser.newPage();
  try {
    await page.goto(quietPageUrl(url));
    // A window's install from another index, left at the question: the worker waits for the answer.
    await page.evaluate(({ url, indexUrl }) => {
      const { port, hash } = new URL(url);
      const socket = new WebSocket(`ws://127.0.0.1:${port}/ipc?window=main&token=${hash.slice("#token=".length)}`);
      return new Promise((asked) => {
        socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd: "install_core", args: { package: "arduino:avr", indexUrl } }));
        socket.onmessage = (event) => {
          const data = JSON.parse(event.data);
          if (data.event === "core-confirmation" && typeof data.payload?.url === "string") asked();
        };
      });
    }, { url, indexUrl: k_index_url });
    // The window stays open: its end would answer the question no.
    app.kill("SIGTERM");
    let bound;
    const end = await Promise.race([ended, new Promise((done) => (bound = setTimeout(done, 20_000, "still running")))]);
    clearTimeout(bound);
    assert.deepEqual(end, { code: 0, signal: null });
    const installed = readdirSync(folder, { recursive: true }).filter((path) => /(^|\/)hardware\/avr$/.test(path));
    assert.deepEqual(installed, []);
    await page.close();
  } finally {
    if (app.exitCode === null && app.signalCode === null) app.kill("SIGKILL");
    await ended;
    rmSync(folder, { recursive: true, force: true });
  }
});
