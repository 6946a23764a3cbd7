#!/usr/bin/env node
// Measures the page's first screen in headless Chromium against `corvane --headless`, in both languages:
// from the navigation until the dashboard's new-project button, the first screen's text, is in the page
// and a frame with it is drawn. Each round is a fresh browser context (no cache, no stored language;
// the browser's language picks the page's). It also counts what the page had loaded by then (what
// it fetches later, when idle, is left out), raw and gzip (level 9), per kind of file.
//   node bench/web_first_screen_bench.mjs [corvane] [rounds]
//   TREES=name=web-dist-folder,... serves those built pages instead of the one corvane embeds: each
//   page's files are answered from its folder in the browser, the rest (the core's socket and commands)
//   by the same corvane, so trees of other commits compare on one core. Rounds alternate between the
//   trees and languages in a rotating order, so a change of the machine's load reaches all of them alike.
// Uses playwright-core from tests/e2e (scripts/setup installs it).
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { gzipSync } from "node:zlib";
import { launchChromium, startCorvane, stopCorvane } from "../tests/e2e/corvane.mjs";

const program = process.argv[2] ?? "build/bin/corvane";
const rounds = Number(process.argv[3] ?? 10);
const trees = (process.env.TREES ?? "embedded=").split(",").map((entry) => {
  const [name, dist] = entry.split("=");
  return { name, dist: dist || null };
});
const k_languages = [
  { locale: "zh-CN", newProject: "新建工程" },
  { locale: "en-US", newProject: "New project" },
];
const k_types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".json": "application/json", ".png": "image/png", ".wav": "audio/wav", ".mp3": "audio/mpeg", ".cur": "image/x-icon" };

const folder = mkdtempSync(join(tmpdir(), "zarn-bench-first-screen-"));
const { app, url } = await startCorvane(program, folder);
const origin = new URL(url).origin;
// A page the browser answered itself lies outside the loopback's address space for Chromium, which then
// refuses its socket to the core; served trees need that check off.
const browser = await launchChromium(trees.some(({ dist }) => dist) ? ["--disable-features=LocalNetworkAccessChecks"] : []);

/** Answers the page's files from a built tree's folder; anything else goes on to corvane. */
async function serveTree(context, dist) {
  await context.route(
    (address) => address.origin === origin,
    (route) => {
      const path = new URL(route.request().url()).pathname;
      const file = join(dist, path === "/" ? "index.html" : decodeURIComponent(path));
      if (!file.startsWith(dist) || !existsSync(file) || !statSync(file).isFile()) return route.continue();
      return route.fulfill({ status: 200, body: readFileSync(file), headers: { "content-type": k_types[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" } });
    },
  );
}

/** Marks the time a frame holding the text is drawn: the text seen, then two frames on. */
function markFirstScreen(text) {
  const seen = () => [...document.querySelectorAll("button")].some((button) => button.textContent.trim() === text);
  const observer = new MutationObserver(() => {
    if (!seen()) return;
    observer.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => (window.__zarnFirstScreen = performance.now())));
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
}

async function round(tree, language) {
  const context = await browser.newContext({ locale: language.locale, viewport: { width: 1280, height: 800 } });
  if (tree.dist) await serveTree(context, tree.dist);
  await context.addInitScript(markFirstScreen, language.newProject);
  const loaded = [];
  context.on("requestfinished", (request) => {
    if (new URL(request.url()).origin === origin) loaded.push(request);
  });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.__zarnFirstScreen !== undefined, null, { timeout: 60_000 });
  // A page that never reached the core would draw a first screen of its own.
  await page.waitForFunction(() => document.getElementById("status")?.dataset.zarnConnection === "connected", null, { timeout: 60_000 });
  const ms = await page.evaluate(() => window.__zarnFirstScreen);
  const byFirstScreen = new Set(
    await page.evaluate((mark) => performance.getEntriesByType("resource").filter((entry) => entry.responseEnd <= mark).map((entry) => entry.name), ms),
  );
  const lang = await page.evaluate(() => document.documentElement.lang);
  if (lang !== language.locale) throw new Error(`${tree.name}: the page is in ${lang}, not ${language.locale}`);
  const bytes = {};
  for (const request of loaded.filter((request) => request.isNavigationRequest() || byFirstScreen.has(request.url()))) {
    const answer = await request.response();
    const body = answer ? await answer.body().catch(() => null) : null;
    if (!body) continue;
    const kind = extname(new URL(request.url()).pathname) || ".html";
    bytes[kind] ??= { files: 0, raw: 0, gzip: 0 };
    bytes[kind].files += 1;
    bytes[kind].raw += body.length;
    bytes[kind].gzip += gzipSync(body, { level: 9 }).length;
  }
  await context.close();
  return { ms, bytes };
}

const results = new Map();
// Each round starts at another tree and language, so no tree always comes first or last.
const rotated = (list, by) => list.map((_, at) => list[(at + by) % list.length]);
for (let index = 0; index < rounds; index += 1) {
  for (const tree of rotated(trees, index)) {
    for (const language of rotated(k_languages, index)) {
      const key = `${tree.name} ${language.locale}`;
      const found = await round(tree, language);
      if (!results.has(key)) results.set(key, { times: [], bytes: found.bytes, files: new Set() });
      results.get(key).times.push(found.ms);
      results.get(key).files.add(Object.values(found.bytes).reduce((sum, kind) => sum + kind.files, 0));
    }
  }
}

const kb = (value) => `${(value / 1000).toFixed(1)} kB`;
for (const [key, { times, bytes, files }] of results) {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  const all = Object.values(bytes).reduce((sum, kind) => ({ raw: sum.raw + kind.raw, gzip: sum.gzip + kind.gzip }), { raw: 0, gzip: 0 });
  console.log(`${key}: first screen min ${sorted[0].toFixed(0)} / median ${median.toFixed(0)} / max ${sorted.at(-1).toFixed(0)} ms over ${times.length} rounds`);
  if (files.size > 1) console.log(`  the rounds loaded ${[...files].join(" or ")} files by their first screen; the bytes are the first round's`);
  console.log(`  loaded ${kb(all.raw)} raw, ${kb(all.gzip)} gzip: ${Object.entries(bytes).map(([kind, { files, raw, gzip }]) => `${kind} ${files} files ${kb(raw)} / ${kb(gzip)}`).join("; ")}`);
}

await browser.close();
await stopCorvane(app);
rmSync(folder, { recursive: true, force: true });
