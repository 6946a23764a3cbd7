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
import {
  answerCoreQuestion,
  callCommand,
  clickTheDecoy,
  corvaneSession,
  coreQuestionFrame,
  decoyFrame,
  openConsoleSocket,
  putUnderDecoy,
  quietPageUrl,
  startCorvane,
} from "./corvane.mjs";
import { checkLanguage } from "./language_check.mjs";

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

/** The core manager of pages in `context` lists its catalogue's versions from the loopback indexes. */
function listFromLoopback(context) {
  return context.addInitScript((indexes) => {
    for (const [id, url] of Object.entries(indexes)) localStorage.setItem(`zarn_core_index_url:${id}`, url);
  }, { "arduino:avr": k_index_url, "esp32:esp32": `${base}/esp32.json`, "STMicroelectronics:stm32": `${base}/stm32.json`, "rp2040:rp2040": `${base}/rp2040.json` });
}

/**
 * What a script of the page gets when it installs a core from its own index over a window socket of
 * its own: the address of the question, what each of its tries to read or answer it met, and the answer
 * to its install once it asks again (which ends the first question).
 */
async function installFromThePage(page, indexUrl) {
  await page.evaluate(openConsoleSocket);
  return page.evaluate(async (indexUrl) => {
    const { call, event, close } = window.__zarnConsole;
    const first = call({ id: 1, cmd: "install_core", args: { package: "arduino:avr", indexUrl } });
    const { url } = await event("core-confirmation");
    const shown = url;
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
    void call({ id: 2, cmd: "install_core", args: { package: "arduino:avr", indexUrl } });
    const result = { url, shown, tries, first: await first };
    close();
    return result;
  }, indexUrl);
}

// A script of the page frames the core's question itself, nearly transparent above a decoy of its own:
// the user's click on the decoy lands on the question's yes and is refused there.
test("a click on a decoy above which the page put the question nearly transparent installs nothing", { timeout: 300_000 }, async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(session.url);
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  await page.evaluate(openConsoleSocket);
  const address = await page.evaluate(async (indexUrl) => {
    const { call, event } = window.__zarnConsole;
    window.__zarnInstall = call({ id: 1, cmd: "install_core", args: { package: "arduino:avr", indexUrl } });
    const url = new URL((await event("core-confirmation")).url);
    url.searchParams.set("lang", "en-US");
    return url.href;
  }, k_index_url);
  await page.evaluate(putUnderDecoy, address);
  await clickTheDecoy(page, decoyFrame(page).locator('[data-zarn-role="core-confirmation-yes"]'));
  // Asking again ends the first question: its answer is no.
  const answered = await page.evaluate(async (indexUrl) => {
    void window.__zarnConsole.call({ id: 2, cmd: "install_core", args: { package: "arduino:avr", indexUrl } });
    return window.__zarnInstall;
  }, k_index_url);
  assert.deepEqual(answered, { id: 1, ok: false, error: `The index ${k_index_url} was not trusted by the user` });
  const quiet = await context.newPage();
  await quiet.goto(quietPageUrl(session.url));
  const listed = await callCommand(quiet, session.url, "get_installed_cores", {});
  assert.deepEqual(listed.result, []);
  await context.close();
});

test("only the user's yes in the core's own question installs a core from another index", { timeout: 300_000 }, async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  await listFromLoopback(context);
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

// The user's no keeps the core (or the index) out, says so in the page's language where the user is (the
// core manager, not a toast behind it) and gives the focus back to the button that asked.
const k_declines = [
  { locale: "en-US", newProject: "New project", coreId: "Core ID", indexUrl: "Board Manager URL", install: "Install custom Core",
    declined: "Nothing was installed: you did not trust the package index arduino:avr would have come from.",
    addIndex: "Only add the source and update", indexDeclined: "Nothing was added: you did not trust this package index." },
  { locale: "zh-CN", newProject: "新建工程", coreId: "核心 ID", indexUrl: "开发板管理器 URL", install: "安装自定义 Core",
    declined: "没有安装任何内容：你没有信任 arduino:avr 所来自的软件包索引。",
    addIndex: "仅添加源并更新", indexDeclined: "没有添加任何内容：你没有信任这个软件包索引。" },
];
for (const words of k_declines) {
  test(`a no to the trust question says nothing was installed and gives the focus back (${words.locale})`, { timeout: 300_000 }, async () => {
    const context = await session.browser.newContext({ locale: words.locale, viewport: { width: 1280, height: 800 } });
    await listFromLoopback(context);
    const page = await context.newPage();
    await page.goto(session.url);
    await page.waitForSelector('[data-zarn-role="dashboard"]');
    await page.getByRole("button", { name: words.newProject }).click();
    await page.locator('[data-zarn-role="core-manager-open"]').click();
    const manager = page.locator('[data-zarn-role="core-manager"]');
    const manual = manager.locator('[data-zarn-role="core-manager-manual"]');
    await manual.locator(":scope > summary").click();
    await manual.getByLabel(words.coreId, { exact: true }).fill("arduino:avr");
    await manual.getByLabel(words.indexUrl, { exact: true }).fill(k_index_url);
    const install = manual.getByRole("button", { name: words.install });
    await install.click();
    await answerCoreQuestion(page, false);
    await manager.locator('[data-zarn-role="core-install-declined"]', { hasText: words.declined }).waitFor();
    await page.waitForFunction((label) => document.activeElement?.textContent === label, words.install);
    await checkLanguage(page, `the core manager after a no (${words.locale})`);
    // The same for an index only added.
    await manual.getByRole("button", { name: words.addIndex }).click();
    await answerCoreQuestion(page, false);
    await manager.locator('[data-zarn-role="core-index-declined"]', { hasText: words.indexDeclined }).waitFor();
    await page.waitForFunction((label) => document.activeElement?.textContent === label, words.addIndex);
    await context.close();
  });
}

// The shutdown's bound (about 15 s) holds while a question waits for the user: the worker asking is
// answered no before the workers are joined, so SIGTERM ends the app, and nothing was installed.
test("the app ends on SIGTERM while its question waits for the user, and installs nothing", { timeout: 120_000 }, async () => {
  const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-core-trust-term-"));
  const { app, url } = await startCorvane(process.env.ZARN_CORVANE, folder);
  app.removeAllListeners("exit");
  const ended = new Promise((done) => app.once("exit", (code, signal) => done({ code, signal })));
  const page = await session.browser.newPage();
  try {
    // A window's install from another index, left at the question: the worker waits for the answer.
    await page.goto(url);
    await page.waitForSelector('[data-zarn-role="dashboard"]');
    await page.evaluate(openConsoleSocket);
    await page.evaluate(async (indexUrl) => {
      const { call, event } = window.__zarnConsole;
      void call({ id: 1, cmd: "install_core", args: { package: "arduino:avr", indexUrl } });
      await event("core-confirmation");
    }, k_index_url);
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
