// Headless Chromium against `corvane --headless` with the virtual Uno as the board: the board is pulled
// while avrdude writes an upload started from the page with the monitor open, pulled while the upload
// still compiles (Chinese page), and falls silent in the middle of the write (English page); a board with
// another chip and an uploader stopped in its write are met on both pages. The page ends each run within
// seconds of the fault, names the cause in its own language with the port list to rescan,
// keeps the tool's log behind it, leaves no uploader running, and the next upload and the monitor work.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { logText, recordNotices, waitForLog, waitForNotices } from "./corvane.mjs";
import { choosePort, newUnoProject, unoPageSession } from "./virtual_uno.mjs";

const chinese = unoPageSession("zarn-e2e-upload-unplugged-");
const english = unoPageSession("zarn-e2e-upload-silent-", undefined, "en-US");
const skip = chinese.skip || english.skip;
let zh;
let en;

before(async () => {
  if (skip) return;
  zh = await chinese.start();
  en = await english.start();
});

after(async () => {
  if (skip) return;
  await chinese.stop();
  await english.stop();
});


/** The processes other than the board itself whose command line names `port` ("pid: command line"): an uploader left behind. */
function uploadersOf(port) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    let line = "";
    try {
      line = readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ");
    } catch {
      continue;
    }
    if (line.includes(port) && !/\bvuno\b/.test(line.split(" ")[0])) found.push(`${pid}: ${line}`);
  }
  return found;
}

// A firmware of some 24 kB, so that avrdude is still writing when the board goes.
const k_big_table = "const char big[24000] PROGMEM = {1, 2, 3};\n";

/** Writes the program that reads back a large table in flash by hand in source mode. */
async function writeBigSketch(page, tab) {
  await page.getByRole("tab", { name: tab }).click();
  const pane = page.locator('[data-zarn-role="sketch-pane"]');
  await pane.locator(".cm-content").waitFor();
  await pane.locator(".cm-line").first().click();
  await page.keyboard.press("Control+Home");
  await page.keyboard.type(k_big_table);
  await page.keyboard.press("Control+End");
  // Read at start-up, so the linker keeps the whole table.
  await page.keyboard.type("\nint probe() { return pgm_read_byte(&big[millis() % 24000]); }\nint probed = probe();\n");
  await page.waitForFunction(() => window.__ZARN_BLOCKLY__.editor.save().zarnSource?.code.includes("probed = probe();"));
}

const uploadButton = (page) => page.locator('[data-zarn-role="build-normal-upload-action"]');

/** The run is over: no spinner, no uploader on the port, the upload can be started again. */
async function expectRunOver(page, port) {
  await page.locator('[data-zarn-role="compile-progress-overlay"]').waitFor({ state: "detached" });
  await page.locator('[data-zarn-role="build-cancel-action"]').waitFor({ state: "detached" });
  assert.equal(await uploadButton(page).isEnabled(), true);
  assert.deepEqual(uploadersOf(port), []);
}

/** The next upload goes through at once, and the monitor opens on the board afterwards. */
async function expectNextUploadAndMonitor(page, session, uploaded) {
  await choosePort(page, session.port);
  await uploadButton(page).click();
  await waitForLog(page, uploaded);
  await page.locator('[data-zarn-role="compile-progress-overlay"]').waitFor({ state: "detached" });
  await page.locator('[data-zarn-role="serial-tab"]').click();
  const console = page.locator('[data-zarn-role="serial-console"]');
  if ((await console.getAttribute("data-monitor")) !== "open") await page.locator('[data-zarn-role="serial-toggle"]').click();
  await page.locator('[data-zarn-role="serial-console"][data-monitor="open"]').waitFor();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await page.locator('[data-zarn-role="serial-console"][data-monitor="closed"]').waitFor();
}

const k_disconnected_zh = "上传失败：上传过程中开发板断开了连接。重新连接开发板，重新扫描串口后再上传一次。";

test("a board pulled while its upload still compiles is the disconnect, and no uploader ever starts on the port that is gone", { skip, timeout: 300_000 }, async () => {
  const { page, url } = zh;
  await newUnoProject(page, url, "PulledEarly");
  await choosePort(page, chinese.port);
  await recordNotices(page);
  await uploadButton(page).click();
  // The core has the port and compiles: the board goes now.
  await waitForLog(page, /\[INFO\] Compile parallel jobs: /);
  await chinese.unplug();
  // The compile is ended for it: the answer comes within seconds, without any tool run.
  await waitForNotices(page, [k_disconnected_zh], 10_000);
  await expectRunOver(page, chinese.port);
  const log = await logText(page);
  assert.doesNotMatch(log, /Upload transport: |Upload Transport: |avrdude: /, "no uploader ran");
  await page.locator('button[title="工程健康"]').click();
  const issues = page.locator('[data-zarn-role="compile-issues"]');
  await issues.locator('[data-zarn-issue="upload-board-disconnected"]').getByText("上传过程中开发板断开了连接", { exact: true }).waitFor();
  assert.equal(await issues.locator('[data-zarn-issue="serial-port-unavailable"]').count(), 0, "not the missing-port card");

  await chinese.plug();
  await expectNextUploadAndMonitor(page, chinese, /上传成功，用时 [\d.]+ 秒。/);
});

test("a board unplugged while the page uploads to it ends the upload with the disconnect text and the true port and monitor state", { skip, timeout: 300_000 }, async () => {
  // The project of the test before, now with a large program.
  const { page } = zh;
  await writeBigSketch(page, "源码");

  await choosePort(page, chinese.port);
  await page.locator('[data-zarn-role="serial-tab"]').click();
  await page.locator('[data-zarn-role="serial-toggle"]').click();
  await page.locator('[data-zarn-role="serial-console"][data-monitor="open"]').waitFor();

  await recordNotices(page);
  await uploadButton(page).click();
  // The monitor gave the port to the uploader; the board goes while the flash is written.
  await waitForLog(page, /avrdude: writing /);
  // The overlay speaks the page's language, with the core's numbers.
  const step = await page.locator('[data-zarn-role="compile-progress-overlay"] .progress-step').textContent();
  assert.doesNotMatch(step, /Uploading|Writing|Connecting|Starting/, `the step reads in Chinese: ${step}`);
  await chinese.unplug();
  assert.match(await logText(page), /上传前自动关闭串口监视器/);
  assert.ok(Number(/Sketch uses (\d+) bytes/.exec(await logText(page))?.[1]) >= 24000, "the firmware holds the table");
  assert.doesNotMatch(await logText(page), /avrdude: \d+ bytes of flash written/, "the board must go before the write ends");

  await waitForNotices(page, [k_disconnected_zh], 10_000);
  await expectRunOver(page, chinese.port);
  // The monitor could not come back on a port that is gone: it says so and is not shown open.
  await waitForLog(page, /上传结束后恢复串口监视器失败: /, 60_000);
  assert.equal(await page.locator('[data-zarn-role="serial-console"]').getAttribute("data-monitor"), "closed");
  // The tool's own words stay behind the text, one click away in the full log.
  await page.locator('[data-zarn-role="build-log-tab"]').click();
  const fullLog = page.locator('[data-zarn-role="compile-log-actions"]').getByRole("button", { name: "完整日志" });
  if ((await fullLog.count()) > 0) await fullLog.click();
  const shown = page.locator('[data-zarn-role="build-log"]');
  await shown.filter({ hasText: "失败: Upload failed: the board was disconnected during the upload." }).waitFor();
  assert.match(await shown.textContent(), /avrdude: writing /);

  // The card offers the port list again; the rescan finds the port gone.
  await page.locator('button[title="工程健康"]').click();
  const card = page.locator('[data-zarn-role="compile-issues"] [data-zarn-issue="upload-board-disconnected"]');
  await card.getByText("上传过程中开发板断开了连接").waitFor();
  await card.getByRole("button", { name: "重新扫描串口" }).click();
  await page.locator('[data-zarn-role="compile-issues"] [role="status"]').getByText("串口列表已重新扫描").waitFor();
  // The header no longer names a port that is gone; the menu does not list it.
  await page.locator('[data-zarn-role="port-button"]', { hasText: "未选择串口" }).waitFor();
  await page.locator('[data-zarn-role="port-button"]').click();
  const listed = page.getByRole("menuitemradio", { name: new RegExp(`^${chinese.port.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\b`) });
  assert.equal(await listed.count(), 0, "the unplugged port is no longer listed");
  await page.keyboard.press("Escape");

  await chinese.plug();
  await expectNextUploadAndMonitor(page, chinese, /上传成功，用时 [\d.]+ 秒。/);
});

test("a board that stops answering in the middle of the write ends the upload with its own cause in English, and answers the next upload", { skip, timeout: 300_000 }, async () => {
  const { page, url } = en;
  // The USB-serial chip stays, the MCU stops answering after 6,000 bytes of the write.
  await english.plug(["--silent-after", "6000"]);
  await newUnoProject(page, url, "Silent");
  await writeBigSketch(page, "Source");
  await choosePort(page, english.port);
  await recordNotices(page);
  await uploadButton(page).click();
  await waitForLog(page, /avrdude: writing /);
  const step = await page.locator('[data-zarn-role="compile-progress-overlay"] .progress-step').textContent();
  assert.doesNotMatch(step, /\p{Script=Han}/u, `the step reads in English: ${step}`);

  const text = "Upload failed: The board stopped answering during the write. Unplug the board, plug it back in and upload again; if it stops again, check its cable and power supply.";
  await waitForNotices(page, [text], 10_000);
  await expectRunOver(page, english.port);
  const log = await logText(page);
  assert.match(log, /write stood still for \d+s on port /);
  assert.doesNotMatch(log, /disconnected during the upload/, "the port stayed: no disconnect");
  await page.locator('button[title="Engineering health"]').click();
  await page.locator('[data-zarn-role="compile-issues"] [data-zarn-issue="upload-board-stopped-answering"]').getByText("The board stopped answering during the write", { exact: true }).waitFor();

  // Unplugged and plugged back in, as the text says, the board takes the next upload at once.
  await english.plug();
  await expectNextUploadAndMonitor(page, english, /firmware uploaded in [\d.]+ s\./);
});

// Another chip's signature, and a blank one, which is no chip's (the bytes were lost on the wire, which
// choosing another board type cannot mend): each ends the upload at once with its own cause and card. A
// board that answers nothing is said so at the uploader's second unanswered attempt, not after its tenth.
test("a board with another chip, a blank signature or no answer ends the upload with its own cause and card, in both languages, without a second try", { skip, timeout: 300_000 }, async () => {
  const rows = [
    {
      faults: ["--flip-signature"],
      issue: "upload-board-other-chip",
      other: "upload-board-wiring-fault",
      log: /expected signature for ATmega328P is 1E 95 0F/i,
      evidence: "device signature = 0x1e950e (probably m3250p)",
      languages: [
        [zh, chinese, "上传失败：开发板的芯片与所选板卡类型不同。在板卡选择中选择与连接的开发板一致的类型，然后重新上传。", "工程健康", "开发板的芯片与所选板卡类型不同"],
        [en, english, "Upload failed: The board's chip is not the chosen board type's. Choose the type of the board that is connected in the board selector and upload again.", "Engineering health", "The board's chip is not the chosen board type's"],
      ],
    },
    {
      faults: ["--blank-signature"],
      issue: "upload-board-wiring-fault",
      other: "upload-board-other-chip",
      log: /device signature = 0x000000\n/,
      evidence: "device signature = 0x000000",
      languages: [
        [zh, chinese, "上传失败：开发板的应答没有完整到达。检查开发板的数据线、接线和供电，然后重新上传。", "工程健康", "开发板的应答没有完整到达"],
        [en, english, "Upload failed: The board's answers do not arrive whole. Check the board's cable, its connections and its power, then upload again.", "Engineering health", "The board's answers do not arrive whole"],
      ],
    },
    {
      // Silent from the uploader's first byte on, at every open.
      faults: ["--silent-after", "1"],
      issue: "upload-board-not-answering",
      other: "upload-board-stopped-answering",
      log: /the board did not answer 2 attempts on port /,
      evidence: "programmer is not responding",
      languages: [
        [zh, chinese, "上传失败：开发板没有应答。确认板卡类型与实物一致、所选串口就是这块开发板；按一下开发板的复位键后立即重新上传。", "工程健康", "开发板没有应答"],
        [en, english, "Upload failed: The board does not answer. Check that the board type matches the board and the port is this board's; press the board's reset button and upload again at once.", "Engineering health", "The board does not answer"],
      ],
    },
  ];
  for (const row of rows) {
    for (const [{ page }, session, notice, health, title] of row.languages) {
      // The project of the tests before, on the same port.
      await session.plug(row.faults);
      await choosePort(page, session.port);
      await recordNotices(page);
      await uploadButton(page).click();
      await waitForNotices(page, [notice], 60_000);
      await expectRunOver(page, session.port);
      const log = await logText(page);
      assert.match(log, row.log);
      assert.doesNotMatch(log, /retrying with Arduino CLI|Upload Transport: Arduino CLI/, "nothing is tried a second time");
      assert.doesNotMatch(log, /attempt 3 of 10/, "the uploader was ended at its second unanswered attempt");
      // The panel may still be open from a test before.
      if (!(await page.locator('[data-zarn-role="compile-issues"]').isVisible())) await page.locator(`button[title="${health}"]`).click();
      const issues = page.locator('[data-zarn-role="compile-issues"]');
      const card = issues.locator(`[data-zarn-issue="${row.issue}"]`);
      await card.getByText(title, { exact: true }).waitFor();
      // The card names what the board answered.
      await card.locator(".issue-evidence", { hasText: row.evidence }).waitFor();
      assert.equal(await issues.locator(`[data-zarn-issue="${row.other}"]`).count(), 0, `${row.faults.join(" ")}: not the card of ${row.other}`);
      await session.plug();
    }
  }
});

/** The bytes the process `pid` has written so far, to its port and its output alike. */
function bytesWritten(pid) {
  return Number(/^wchar: (\d+)$/m.exec(readFileSync(`/proc/${pid}/io`, "utf8"))[1]);
}

test("an uploader stopped in the middle of its write is the tool's cause and card, not the board's, in both languages", { skip, timeout: 300_000 }, async () => {
  const rows = [
    [zh, chinese, "上传失败：上传工具停止了响应。拔下开发板再插上，然后重新上传。", "工程健康", "上传工具停止了响应"],
    [en, english, "Upload failed: The upload tool stopped responding. Unplug the board, plug it back in and upload again.", "Engineering health", "The upload tool stopped responding"],
  ];
  for (const [{ page }, session, notice, health, title] of rows) {
    // The project of the tests before, with its large program, on a board that answers.
    await choosePort(page, session.port);
    await recordNotices(page);
    await uploadButton(page).click();
    await waitForLog(page, /avrdude: writing /);
    const entries = uploadersOf(session.port);
    const uploaders = entries.map((entry) => Number.parseInt(entry, 10));
    // The box the uploader runs in names the port too, but the writes are the tool's own.
    const tool = Number.parseInt(entries.find((entry) => !/^\d+: (\S*\/)?bwrap /.test(entry)) ?? "", 10);
    assert.ok(Number.isInteger(tool), `the uploader names the board's port: ${entries.join("; ")}`);
    // Once the write has moved by some pages of the firmware's 24 kB, the tool's whole tree is stopped.
    const from = bytesWritten(tool);
    while (bytesWritten(tool) < from + 3000) await new Promise((done) => setTimeout(done, 5));
    try {
      for (const pid of uploaders) process.kill(pid, "SIGSTOP");
      await waitForNotices(page, [notice], 30_000);
      await expectRunOver(page, session.port);
    } finally {
      for (const pid of uploaders) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {}
      }
    }
    const log = await logText(page);
    assert.match(log, /is stopped and its write stood still for \d+s on port /);
    assert.doesNotMatch(log, /avrdude: \d+ bytes of flash written/, "the tool was stopped before the write ended");
    if (!(await page.locator('[data-zarn-role="compile-issues"]').isVisible())) await page.locator(`button[title="${health}"]`).click();
    const issues = page.locator('[data-zarn-role="compile-issues"]');
    await issues.locator('[data-zarn-issue="upload-tool-silent"]').getByText(title, { exact: true }).waitFor();
    assert.equal(await issues.locator('[data-zarn-issue="upload-board-stopped-answering"]').count(), 0, "not the board's card");
    // Unplugged and plugged back in, as the text says, the board takes the next upload.
    await session.plug();
  }
});
