// The per-user installation that `scripts/package-user-tree` lays out from the build, started through its
// launcher: a data move chosen in the settings is carried out by the restart it asks for, a move that
// fails leaves the data where it was, a signed update from a loopback channel is installed into the tree
// and its new version started through the launcher, and a "current" link that leads outside the
// installation is refused.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { isolatedEnvironment, k_app_version, launchChromium, reconnected, recordConnectionStates } from "./corvane.mjs";
import { installerPath, k_envelope_path, signedOffer } from "./update_channel.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const k_build = dirname(dirname(resolve(process.env.ZARN_CORVANE ?? "build/bin/corvane")));
const work = mkdtempSync(join(tmpdir(), "zarn-e2e-user-tree-"));
const browser = await launchChromium();
after(async () => {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
});

function packageTree(...args) {
  return execFileSync(join(k_repo, "scripts/package-user-tree"), args, { env: { ...process.env, ZARN_BUILD_DIR: k_build } }).toString();
}

function storageCli(home, ...args) {
  return execFileSync("node", [join(home, "current/engine/scripts/storage-cli.mjs"), ...args], {
    env: { ...process.env, ZARN_STORAGE_LOCATOR: join(home, "storage.json") },
  }).toString();
}

/**
 * Starts the launcher in a process group of its own; `next()` resolves with the address of each corvane
 * it starts, in turn, and rejects when the launcher ends first.
 */
function launch(program, folder, overrides = {}) {
  const app = spawn(program, ["--headless"], { env: isolatedEnvironment(folder, overrides), stdio: ["ignore", "pipe", "pipe"], detached: true });
  let stderr = "";
  app.stderr.on("data", (chunk) => {
    stderr += chunk;
    process.stderr.write(chunk);
  });
  const exited = new Promise((done) => app.on("exit", (code) => done(code)));
  const urls = [];
  const waiting = [];
  createInterface({ input: app.stdout }).on("line", (line) => {
    const match = /^Listening on (http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{32})$/.exec(line);
    if (!match) return;
    if (waiting.length > 0) waiting.shift()(match[1]);
    else urls.push(match[1]);
  });
  return {
    app,
    exited,
    stderr: () => stderr,
    next: () =>
      urls.length > 0
        ? Promise.resolve(urls.shift())
        : Promise.race([new Promise((done) => waiting.push(done)), exited.then((code) => Promise.reject(new Error(`the launcher ended with ${code}`)))]),
    stop: async () => {
      if (app.exitCode !== null || app.signalCode !== null) return;
      process.kill(-app.pid, "SIGINT");
      await exited;
    },
  };
}

test("a data move chosen in the settings is carried out by the restart, and a refused or failed move leaves the data", { timeout: 240_000 }, async () => {
  const folder = join(work, "storage");
  const home = join(folder, "install");
  packageTree(home);
  const store = join(folder, "store");
  mkdirSync(store, { recursive: true });
  writeFileSync(join(store, "kept.txt"), "my data\n");
  const launcher = join(home, "current", "bin", "zarn-lab");
  let run = launch(launcher, folder);
  try {
    await run.next();
    await run.stop();

    // A move whose target turned into a file after it was scheduled fails at the start: nothing moves.
    const blocked = join(folder, "blocked");
    storageCli(home, "schedule", join(blocked, "data"), realpathSync(join(home, "current")), "false");
    writeFileSync(blocked, "a file where the folder was");
    run = launch(launcher, folder);
    let url = await run.next();
    assert.match(run.stderr(), /数据迁移未执行/);
    assert.equal(readFileSync(join(store, "kept.txt"), "utf8"), "my data\n");
    assert.equal(existsSync(join(home, "storage-pending.json")), false);

    const context = await browser.newContext({ locale: "zh-CN", viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const openStorage = async (address) => {
      // The restarted program may serve on the same port: an address that differs only in its token
      // would not load the page again.
      await page.goto("about:blank");
      await page.goto(address);
      await page.locator('[data-zarn-role="settings-button"]').click();
      const section = page.locator('[data-zarn-role="settings-storage"]');
      await section.locator("dd", { hasText: "/" }).first().waitFor();
      return section;
    };
    let section = await openStorage(url);
    assert.equal(await section.locator("dd").first().textContent(), store);
    const target = section.getByLabel("新的数据目录");
    const inspect = section.getByRole("button", { name: "检查迁移计划" });
    // Refused targets: inside the data folder, and a folder that is not empty.
    const full = join(folder, "full");
    mkdirSync(full);
    writeFileSync(join(full, "other.txt"), "x");
    for (const [refused, text] of [[join(store, "inner"), "目标目录不能位于当前数据目录内"], [full, "目标目录不为空"]]) {
      await target.fill(refused);
      await inspect.click();
      await section.locator(".error-line", { hasText: text }).waitFor();
    }
    assert.equal(existsSync(join(home, "storage-pending.json")), false);

    const moved = join(folder, "moved");
    await target.fill(moved);
    await inspect.click();
    await section.locator('[data-zarn-role="storage-plan"]', { hasText: /将迁移 \d+ 个文件/ }).waitFor();
    await section.getByRole("button", { name: "重启并迁移" }).click();
    await section.getByText("软件即将关闭并迁移数据…").waitFor();
    url = await run.next();
    assert.equal(existsSync(store), false);
    assert.equal(readFileSync(join(moved, "kept.txt"), "utf8"), "my data\n");
    const configuration = JSON.parse(readFileSync(join(home, "storage.json"), "utf8"));
    assert.deepEqual([configuration.root, configuration.previousRoots], [moved, [store]]);
    section = await openStorage(url);
    assert.equal(await section.locator("dd").first().textContent(), moved);
    await section.getByText(`以前的数据目录： ${store}`).waitFor();
    await context.close();
  } finally {
    await run.stop();
  }
});

test("the tab that chose Restart and move carries on with the restarted program, on the address it had", { timeout: 240_000 }, async () => {
  const folder = join(work, "carry-on");
  const home = join(folder, "install");
  packageTree(home);
  mkdirSync(join(folder, "store"), { recursive: true });
  const run = launch(join(home, "current", "bin", "zarn-lab"), folder);
  try {
    const first = await run.next();
    const context = await browser.newContext({ locale: "zh-CN", viewport: { width: 1280, height: 800 } });
    await context.addInitScript(recordConnectionStates);
    const page = await context.newPage();
    await page.goto(first);
    await page.locator('[data-zarn-role="settings-button"]').click();
    const section = page.locator('[data-zarn-role="settings-storage"]');
    await section.locator("dd", { hasText: "/" }).first().waitFor();
    const moved = join(folder, "moved");
    await section.getByLabel("新的数据目录").fill(moved);
    await section.getByRole("button", { name: "检查迁移计划" }).click();
    await section.locator('[data-zarn-role="storage-plan"]', { hasText: /将迁移 \d+ 个文件/ }).waitFor();
    await section.getByRole("button", { name: "重启并迁移" }).click();
    const second = await run.next();
    assert.equal(new URL(second).port, new URL(first).port, "the restarted program serves the tab's port again");
    assert.notEqual(second, first);

    await reconnected(page);
    assert.equal(await page.locator('[data-zarn-role="connection-banner"]').count(), 0);
    // Opened again, the settings show what the restarted program reports: the moved data folder.
    await page.locator('[data-zarn-role="settings-dialog"]').getByRole("button", { name: "关闭" }).click();
    await page.locator('[data-zarn-role="settings-button"]').click();
    await section.locator("dd", { hasText: moved }).first().waitFor();
    assert.equal(await section.locator("dd").first().textContent(), moved);
    assert.equal(page.url(), first, "no new address was typed");
    await context.close();
  } finally {
    await run.stop();
  }
});

test("a signed update from a loopback channel installs into the tree and the launcher starts the new version", { timeout: 240_000 }, async () => {
  const folder = join(work, "update");
  const home = join(folder, "install");
  packageTree(home);
  const installerFile = join(folder, "setup.tar.gz");
  packageTree("--installer", installerFile, "--version", "1.0.77");
  const installer = readFileSync(installerFile);

  let envelope = "";
  const server = createServer((request, response) => {
    if (request.url === k_envelope_path) response.end(envelope);
    else if (request.url === installerPath("1.0.77")) response.end(installer);
    else response.writeHead(404).end();
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const base = `http://127.0.0.1:${server.address().port}`;
  const offer = signedOffer({ folder, base, version: "1.0.77", installer, notes: "A newer tree" });
  envelope = offer.envelope;
  const channel = offer.channel;

  const run = launch(join(home, "current", "bin", "zarn-lab"), folder, { ZARN_UPDATE_CHANNEL_PATH: channel });
  try {
    const context = await browser.newContext({ locale: "en-US", viewport: { width: 1280, height: 800 } });
    await context.addInitScript(recordConnectionStates);
    const page = await context.newPage();
    const first = await run.next();
    await page.goto(first);
    const dialog = page.locator('[data-zarn-role="update-dialog"]');
    await dialog.getByText("New version: 1.0.77").waitFor();
    await dialog.getByRole("button", { name: "Download" }).click();
    await dialog.getByText("The update is ready to install.").waitFor({ timeout: 60_000 });
    await dialog.getByRole("button", { name: "Install and restart" }).click();
    // The launcher applies the update and starts the new version's launcher and program, which serves
    // the tab's port again and hands the open tab its token: the tab carries on at its address.
    const second = await run.next();
    assert.equal(new URL(second).port, new URL(first).port);
    await reconnected(page);
    assert.equal(await page.locator('[data-zarn-role="connection-banner"]').count(), 0);
    assert.equal(page.url(), first);
    await context.close();
    assert.equal(readlinkSync(join(home, "current")), "1.0.77");
    assert.deepEqual(readdirSync(home).filter((name) => !name.startsWith(".")).sort(), [k_app_version, "1.0.77", "current", "storage.json"].sort());
    const children = readFileSync(`/proc/${run.app.pid}/task/${run.app.pid}/children`, "utf8").trim().split(/\s+/);
    assert.deepEqual(children.map((pid) => readlinkSync(`/proc/${pid}/exe`)), [join(home, "1.0.77", "bin", "corvane")]);
  } finally {
    await run.stop();
    await new Promise((done) => server.close(done));
  }
});

test("the launcher refuses a current link that leads outside the installation", async () => {
  const folder = join(work, "outside");
  const installed = join(folder, "installed");
  packageTree(installed);
  const home = join(folder, "home");
  mkdirSync(home);
  symlinkSync(realpathSync(join(installed, "current")), join(home, "current"));
  const run = launch(join(home, "current", "bin", "zarn-lab"), folder);
  assert.equal(await run.exited, 1);
  assert.match(run.stderr(), /points outside the installation/);
});
