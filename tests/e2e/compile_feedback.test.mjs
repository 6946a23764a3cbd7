// Headless Chromium against `corvane --headless` with the packaged AVR core and a loopback stand-in of
// the compile feedback service: a finished build's log is previewed, sent once after the user confirms
// the exact text, and a second send only shows the receipt.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { cpSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { avrPackages, corvaneSession, openNewProject, printLoop, waitForLog } from "./corvane.mjs";

const k_repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const k_build = resolve(dirname(process.env.ZARN_CORVANE ?? join(k_repo, "build/bin/corvane")), "..");
const k_difficulty = 12;

// The service: a challenge for every report, a receipt for every report whose proof of work holds.
const received = [];
const service = createServer((request, response) => {
  let body = "";
  request.on("data", (chunk) => (body += chunk));
  request.on("end", () => {
    received.push({ url: request.url, body });
    const answer = (status, value) => response.writeHead(status, { "Content-Type": "application/json" }).end(JSON.stringify(value));
    if (request.url === "/zarn-feedback/v1/challenge") return answer(200, { ticket: "t-1", difficulty: k_difficulty });
    if (request.url !== "/zarn-feedback/v1/reports") return answer(404, {});
    const { ticket, nonce, payload } = JSON.parse(body);
    const head = createHash("sha256").update(`${ticket}:${nonce}`).digest().readUInt32BE(0);
    if (head >>> (32 - k_difficulty) !== 0) return answer(400, {});
    answer(201, { receipt: { reportId: JSON.parse(payload).reportId, receivedAt: "2026-12-19T08:00:00Z" } });
  });
});
await new Promise((ready) => service.listen(0, "127.0.0.1", ready));
after(() => service.close());
process.env.ZARN_COMPILE_FEEDBACK_BASE_URL = `http://127.0.0.1:${service.address().port}/zarn-feedback/v1`;

const session = corvaneSession("zarn-e2e-compile-feedback-");
cpSync(avrPackages(k_build), join(session.folder, "store", "packages"), { recursive: true });

test("a finished build's log is shown as it would be sent, sent once after confirming, and a resend shows the receipt", async () => {
  const context = await session.browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  const page = await openNewProject(context, session.url, "Feedback");
  await printLoop(page, 200);
  await page.locator('[data-zarn-role="build-compile-action"]').click();
  await waitForLog(page, /Compiled in [\d.]+ s\.\n/);
  await page.locator('[data-zarn-role="build-cancel-action"]').waitFor({ state: "detached" });
  await page.locator('[data-zarn-role="build-log-tab"]').click();

  // Cancelling the preview sends nothing.
  const send = page.locator('[data-zarn-role="compile-feedback-action"]');
  const dialog = page.getByRole("dialog");
  await send.click();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.deepEqual(received, []);

  await send.click();
  const shown = await dialog.locator(".dialog-message").textContent();
  const report = JSON.parse(shown);
  assert.equal(report.outcome, "success");
  assert.equal(report.os, "linux");
  assert.doesNotMatch(shown, /\/tmp\/|\/home\//, "paths are redacted");
  await dialog.getByRole("button", { name: "Send" }).click();
  const status = page.locator('[data-zarn-role="compile-feedback-status"]');
  await status.filter({ hasText: `Sent; receipt ${report.reportId}` }).waitFor({ timeout: 60_000 });
  assert.deepEqual(received.map((request) => request.url), ["/zarn-feedback/v1/challenge", "/zarn-feedback/v1/reports"]);
  assert.equal(JSON.parse(received[1].body).payload, shown, "the previewed text is what was sent");

  // Sent before: the receipt answers, nothing goes out again.
  await page.locator('[data-zarn-role="build-log-tab"]').click();
  await send.click();
  await status.filter({ hasText: `Sent; receipt ${report.reportId}` }).waitFor();
  assert.equal(received.length, 2);
  await context.close();
});
