// How corvane serves the page's files: hashed bundles compressed and kept by the browser for good,
// the page itself asked for again and answered "not modified" while unchanged; a reload in headless
// Chromium transfers a small part of the first load. ZARN_CORVANE names the program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { brotliDecompressSync } from "node:zlib";
import { corvaneSession } from "./corvane.mjs";

const session = corvaneSession("zarn-e2e-page-cache-");

/** GET on corvane's host with the given headers; resolves with {status, headers, body (raw bytes)}. */
function get(path, headers = {}) {
  const { port } = new URL(session.url);
  return new Promise((resolve, reject) => {
    const call = request({ host: "127.0.0.1", port, path, headers }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () =>
        resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }),
      );
    });
    call.on("error", reject);
    call.end();
  });
}

test("hashed bundles go out brotli-compressed and immutable, the page revalidated", async () => {
  const page = await get("/");
  assert.equal(page.status, 200);
  assert.equal(page.headers["cache-control"], "no-cache");
  assert.match(page.headers.etag, /^"[0-9a-f]{32}"$/);
  assert.equal((await get("/", { "If-None-Match": page.headers.etag })).status, 304);
  assert.equal((await get("/", { "If-None-Match": '"0"' })).status, 200);

  const script = /src="(\/assets\/[^"]+\.js)"/.exec(page.body.toString())?.[1];
  assert.ok(script, "the page loads a bundle from /assets/");
  const plain = await get(script);
  const compressed = await get(script, { "Accept-Encoding": "gzip, deflate, br" });
  assert.equal(plain.headers["content-encoding"], undefined);
  assert.equal(compressed.headers["content-encoding"], "br");
  for (const answer of [plain, compressed]) {
    assert.equal(answer.headers["cache-control"], "public, max-age=31536000, immutable");
    assert.equal(answer.headers.vary, "Accept-Encoding");
  }
  assert.ok(compressed.body.length < plain.body.length / 2);
  assert.deepEqual(brotliDecompressSync(compressed.body), plain.body);
});

test("a reload of the page transfers under a tenth of the first load", async () => {
  const context = await session.browser.newContext();
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  let transferred = 0;
  cdp.on("Network.loadingFinished", (event) => (transferred += event.encodedDataLength));
  await page.goto(session.url, { waitUntil: "networkidle" });
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  const first = transferred;
  transferred = 0;
  await page.reload({ waitUntil: "networkidle" });
  await page.waitForSelector('[data-zarn-role="dashboard"]');
  const reload = transferred;
  await context.close();
  assert.ok(first > 0);
  assert.ok(reload < first / 10, `the reload transferred ${reload} bytes, the first load ${first}`);
});
