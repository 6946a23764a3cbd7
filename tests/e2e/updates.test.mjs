// Headless Chromium against `corvane --headless` with an update channel served on loopback: the home
// page's automatic check finds a signed offer, the dialog downloads and verifies it and offers the install.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { corvaneSession, k_app_version, startCorvane, stopCorvane } from "./corvane.mjs";
import { installerPath, k_envelope_path, signedOffer } from "./update_channel.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const keys = mkdtempSync(join(tmpdir(), "zarn-e2e-update-keys-"));
// corvane reads the channel document when it checks, so the server's port can be filled in later.
process.env.ZARN_UPDATE_CHANNEL_PATH = join(keys, "channel.json");
const session = corvaneSession("zarn-e2e-updates-");

const installer = Buffer.alloc(3 * 1024 * 1024, 7);
let server;
let envelope;
let releaseSecondHalf;
const secondHalf = new Promise((resolve) => (releaseSecondHalf = resolve));

before(async () => {
  server = createServer(async (request, response) => {
    if (request.url === k_envelope_path) {
      response.end(envelope);
    } else if (request.url === installerPath("1.0.77")) {
      response.writeHead(200, { "Content-Length": installer.length });
      response.write(installer.subarray(0, installer.length / 2));
      await secondHalf;
      response.end(installer.subarray(installer.length / 2));
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  ({ envelope } = signedOffer({ folder: keys, base, version: "1.0.77", installer, notes: "Faster uploads" }));
});

after(async () => {
  releaseSecondHalf();
  server?.closeAllConnections();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  rmSync(keys, { recursive: true, force: true });
});

test("the home page finds the signed update; the dialog downloads, verifies and offers the install", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await page.goto(session.url);
  const dialog = page.locator('[data-zarn-role="update-dialog"]');
  await dialog.getByText("New version: 1.0.77").waitFor();
  await dialog.getByText("Faster uploads").waitFor();

  await dialog.getByRole("button", { name: "Download" }).click();
  await dialog.getByText("Downloading the update…").waitFor();
  await dialog.getByRole("button", { name: "Cancel download" }).waitFor();
  releaseSecondHalf();
  await dialog.getByText("The update is ready to install.").waitFor();
  const updates = join(session.folder, "home", "product", "updates");
  const downloads = readdirSync(updates, { withFileTypes: true }).filter((entry) => entry.isDirectory());
  assert.equal(downloads.length, 1);
  assert.deepEqual(readdirSync(join(updates, downloads[0].name)), ["setup.tar.gz"]);
  assert.ok(readFileSync(join(updates, downloads[0].name, "setup.tar.gz")).equals(installer));

  // Started without the launcher, the install is refused and the update stays ready.
  await dialog.getByRole("button", { name: "Install and restart" }).click();
  await dialog.getByText("请从 Zarn 启动器启动软件后更新").waitFor();
  await dialog.getByRole("button", { name: "Install and restart" }).waitFor();
  await context.close();
});

/** The per-user installation of the build under test, as `scripts/package-user-tree` lays it out. */
function installedTree(folder) {
  const build = dirname(dirname(process.env.ZARN_CORVANE));
  const home = join(folder, "install");
  execFileSync(join(k_repo, "scripts/package-user-tree"), [home], { env: { ...process.env, ZARN_BUILD_DIR: build } });
  return realpathSync(join(home, "current"));
}

test("installing hands the verified installer and the envelope as received to the launcher, and corvane ends with 0", async () => {
  const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-update-install-"));
  const tree = installedTree(folder);
  const requestPath = join(folder, "request.json");
  process.env.ZARN_UPDATE_REQUEST_PATH = requestPath;
  let app;
  try {
    const started = await startCorvane(join(tree, "bin", "corvane"), folder);
    app = started.app;
    const exited = new Promise((resolve) => app.on("exit", (code) => resolve(code)));
    const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
    const page = await context.newPage();
    await page.goto(started.url);
    const dialog = page.locator('[data-zarn-role="update-dialog"]');
    await dialog.getByRole("button", { name: "Download" }).click();
    await dialog.getByText("The update is ready to install.").waitFor();
    await dialog.getByRole("button", { name: "Install and restart" }).click();
    assert.equal(await exited, 0);
    await context.close();

    const request = JSON.parse(readFileSync(requestPath, "utf8"));
    assert.deepEqual(Object.keys(request), ["schema", "installRoot", "installer", "envelope", "currentVersion"]);
    assert.equal(request.schema, 1);
    assert.equal(request.installRoot, realpathSync(tree));
    const updates = join(folder, "home", "product", "updates");
    assert.equal(dirname(dirname(request.installer)), updates);
    assert.ok(readFileSync(request.installer).equals(installer));
    assert.equal(request.envelope, envelope);
    assert.equal(request.currentVersion, k_app_version);
  } finally {
    delete process.env.ZARN_UPDATE_REQUEST_PATH;
    await stopCorvane(app);
    rmSync(folder, { recursive: true, force: true });
  }
});
