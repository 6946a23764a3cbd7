// A second tab opened on the printed address while the first is open: one tab is connected at a time.
// The newer tab takes the core over and keeps it; the older one says so, in either language, stays
// disconnected even when the user acts in it, and takes the core back once reloaded.
import { test } from "node:test";
import assert from "node:assert/strict";
import { corvaneSession, recordConnectionStates } from "./corvane.mjs";

const session = corvaneSession("zarn-e2e-second-tab-");

const banner = (page) => page.locator('[data-zarn-role="connection-banner"]');
const connection = (page) => page.locator("#status").getAttribute("data-zarn-connection");

for (const [locale, notice] of [
  ["en-US", /^Zarn LAB is open in another tab; one tab at a time is connected\. Use that tab, or reload this one/],
  ["zh-CN", /^Zarn LAB 已在另一个标签页中打开，同一时间只连接一个标签页/],
]) {
  test(`the newer tab keeps the core and the older one says another tab has it (${locale})`, { timeout: 300_000 }, async () => {
    const context = await session.browser.newContext({ locale, viewport: { width: 1280, height: 800 } });
    await context.addInitScript(recordConnectionStates);
    const first = await context.newPage();
    await first.goto(session.url);
    await first.waitForSelector('[data-zarn-role="dashboard"]');
    const second = await context.newPage();
    await second.goto(session.url);
    await second.waitForSelector('[data-zarn-role="dashboard"]');

    await banner(first).filter({ hasText: notice }).waitFor();
    assert.equal(await connection(first), "replaced");
    // The older tab asks the core for something (from the keyboard: the notice lies over its header): it
    // opens no socket, so the newer tab keeps its own.
    await first.locator('[data-zarn-role="settings-button"]').focus();
    await first.keyboard.press("Enter");
    await second.locator('[data-zarn-role="settings-button"]').click();
    await second.locator('[data-zarn-role="settings-storage"] dd', { hasText: session.folder }).first().waitFor();
    assert.equal(await connection(second), "connected");
    assert.equal(await banner(second).count(), 0);
    const lost = await second.evaluate(() => window.__zarnConnectionStates.filter((state) => state === "disconnected" || state === "refused"));
    assert.deepEqual(lost, [], "the newer tab never lost the core");

    // Reloaded, the older tab works here again and the other one says so in turn.
    await first.reload();
    await first.waitForSelector('[data-zarn-role="dashboard"]');
    await banner(second).filter({ hasText: notice }).waitFor();
    assert.equal(await connection(first), "connected");
    await context.close();
  });
}
