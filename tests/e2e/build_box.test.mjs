// Headless Chromium against `corvane --headless` started where the system gives its programs no
// namespaces of their own (a user namespace whose count of further namespaces is 0, capabilities
// dropped): a compile from blocks still builds, unboxed, and its log says so once, in the page's language.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, cpSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { avrPackages, launchChromium, logText, openNewProject, printLoop, startCorvane, stopCorvane, waitForLog } from "./corvane.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(k_repo, "build/bin/corvane")), "..");
const k_unboxed_zh = "[警告] 构建隔离箱不可用：本系统不给程序独立的命名空间，本次构建的程序在隔离箱外运行，能读取你的文件。";

// Whether this machine can take namespaces away from a program (it needs user namespaces itself).
const k_can_refuse = spawnSync("unshare", ["-U", "-r", "true"]).status === 0;

const folder = mkdtempSync(join(tmpdir(), "zarn-e2e-build-box-"));
let app;
let url;
let browser;

before(async () => {
  if (!k_can_refuse) return;
  cpSync(avrPackages(k_build), join(folder, "store", "packages"), { recursive: true });
  // corvane itself, with no namespaces left to give: bubblewrap cannot make a box below it.
  const program = join(folder, "corvane-without-namespaces");
  writeFileSync(program, `#!/bin/sh\nexec unshare -U -r sh -c 'echo 0 > /proc/sys/user/max_user_namespaces && exec setpriv --bounding-set -all --inh-caps -all "$0" "$@"' '${process.env.ZARN_CORVANE}' "$@"\n`);
  chmodSync(program, 0o755);
  ({ app, url } = await startCorvane(program, folder));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  try {
    await stopCorvane(app);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test("without namespaces a compile builds unboxed and its log says so once, in the page's language", { skip: !k_can_refuse && "no user namespaces here" }, async () => {
  const context = await browser.newContext({ locale: "zh-CN", viewport: { width: 1400, height: 900 } });
  const page = await openNewProject(context, url, "Unboxed");
  await printLoop(page, 200);
  await page.locator('[data-zarn-role="build-compile-action"]').click();
  await waitForLog(page, /Sketch uses \d+ bytes/);
  const log = await logText(page);
  assert.equal(log.split("\n").filter((line) => line.startsWith("[WARN] Build box unavailable: ")).length, 1, log);
  await page.locator('[data-zarn-role="build-log-tab"]').click();
  const shown = page.locator('[data-zarn-role="build-log"]');
  await shown.filter({ hasText: k_unboxed_zh }).waitFor();
  assert.equal((await shown.innerText()).split(k_unboxed_zh).length - 1, 1);
  await context.close();
});
