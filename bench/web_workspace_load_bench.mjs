#!/usr/bin/env node
// Measures opening a saved project in headless Chromium against `corvane --headless`, two ways: from the
// click on the project's card into an empty editor until every block is in it, the code preview shows the
// sketch and nothing is unsaved; and replacing the blocks of the open project with another state of the
// same size through the editor's own open (as a reopen or a restore does), until the preview shows the new
// sketch and no load is under way. Two shapes of project:
//   - chain: 250, 500, 1,000 and 2,000 blocks in one long statement chain in the loop, the shape that made
//     loads grow faster than the project;
//   - stacks: 2,000 blocks in 40 stacks (setup, loop and 38 functions of about 50 blocks, statements with
//     value blocks, the loop calling the functions), the shape of a real large project. Besides the whole
//     load it times the first screen: every stack placed in the view drawn, and also a click on it
//     reaching the block.
// For the stacks it also times a real click: from the click on the card until a mouse click on the first
// stack's block takes it into the focus (nothing over the drawn stacks while the rest loads), and from the
// press's landing in the page until the focus moved, while the rest still loads. For the chain of 2,000
// blocks or more it times dragging a small stack beside the chain (each mouse move until the page has drawn
// the frame that shows it). For every shape it counts the page's live DOM nodes (after a garbage collection) once one state
// replaced the open one and once five did: what a replaced drawing leaves alive grows the second.
// A reopened project's saved state must be the state it was saved with; the digests of the saved states
// tell whether a change of the editor changed what it makes of a state.
//   node bench/web_workspace_load_bench.mjs [corvane] [runs]
//   SIZES=250,500,1000,2000,5000 (chain sizes)  SHAPES=chain,stacks
//   PROFILE=folder: two more opens of each way (not timed) are traced and profiled, and one more drag beside
//   a long chain traced: Chromium's trace and CPU profile are written there for each project and way, and
//   where the time went is printed: of the trace, the
//   page's main thread by kind of work (script, styling, layout, painting, garbage collection) and its waits
//   between tasks; of the profile, the functions that took most time themselves (the page's own work outside
//   JavaScript is "(program)").
// Uses playwright-core from tests/e2e (scripts/setup installs it).
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, openProjectWithoutCore, startCorvane, stopCorvane } from "../tests/e2e/corvane.mjs";

const program = process.argv[2] ?? "build/bin/corvane";
const runs = Number(process.argv[3] ?? 3);
const sizes = (process.env.SIZES ?? "250,500,1000,2000,5000").split(",").map(Number);
const shapes = (process.env.SHAPES ?? "chain,stacks").split(",");
const folder = mkdtempSync(join(tmpdir(), "zarn-bench-workspace-load-"));
const { app, url } = await startCorvane(program, folder);
const browser = await launchChromium();

/** Block states counted as they are made, with ids unique within one workspace. */
function blockMaker() {
  const made = { count: 0, next: 0 };
  const id = () => `b${made.next++}`;
  const block = (type, more = {}) => (made.count++, { type, id: id(), ...more });
  const shadow = (type, fields) => ({ shadow: block(type, { fields }) });
  return { made, block, shadow };
}

/** Links statements into one chain; its first statement. */
function chained(statements) {
  for (let i = statements.length - 2; i >= 0; i -= 1) statements[i].next = { block: statements[i + 1] };
  return statements[0];
}

/** A workspace of `size` blocks: setup, and a loop holding one chain of statements with their shadows, whose texts start with `word`. */
function chainWorkspace(size, word = "step") {
  const { made, block, shadow } = blockMaker();
  made.count = 2;
  const statements = [];
  for (let i = 0; made.count < size; i += 1) {
    statements.push(
      i % 2 === 0
        ? block("control_delay", { fields: { UNIT: "MS" }, inputs: { TIME: shadow("math_number", { NUM: 10 + i }) } })
        : block("serial_print", { inputs: { MSG: shadow("text", { TEXT: `${word} ${i}` }) } }),
    );
  }
  const last = statements.findLast((statement) => statement.type === "serial_print");
  const tops = [
    { type: "controls_setup_custom", id: "setup", x: 40, y: 40 },
    { type: "controls_loop_custom", id: "loop", x: 380, y: 40, inputs: { DO: { block: chained(statements) } } },
  ];
  return workspace(made.count, `"${last.inputs.MSG.shadow.fields.TEXT}"`, tops);
}

/**
 * 2,000 blocks in 40 stacks of 50: setup, loop and 38 functions, laid out in rows of three as a person
 * spreads them, the loop under setup. Statements are delays, prints, digital writes and ifs on a comparison of a sum; the
 * loop calls every function. Texts start with `word`.
 */
function stacksWorkspace(word = "step") {
  const k_stack_blocks = 50;
  const k_functions = 38;
  const { made, block, shadow } = blockMaker();
  let n = 0;
  let lastText = "";
  const text = (value) => ((lastText = value), shadow("text", { TEXT: value }));
  const statementKinds = [
    () => block("control_delay", { fields: { UNIT: "MS" }, inputs: { TIME: shadow("math_number", { NUM: 10 + n }) } }),
    () => block("serial_print", { inputs: { MSG: text(`${word} ${n}`) } }),
    () => block("write_digital", { inputs: { PIN: shadow("board_pin_selector", { PIN: "13" }), LEVEL: shadow("io_level", { LEVEL: n % 2 ? "HIGH" : "LOW" }) } }),
    () =>
      block("controls_if", {
        inputs: {
          IF0: {
            block: block("logic_compare", {
              fields: { OP: "LT" },
              inputs: {
                A: { block: block("math_arithmetic", { fields: { OP: "ADD" }, inputs: { A: shadow("math_number", { NUM: n }), B: shadow("math_number", { NUM: 1 }) } }) },
                B: shadow("math_number", { NUM: 100 }),
              },
            }),
          },
          DO0: { block: block("serial_print", { inputs: { MSG: text(`${word} if ${n}`) } }) },
        },
      }),
  ];
  const call = (name) => block("procedures_callnoreturn", { extraState: { name } });
  /** Statements until the stack begun at `start` blocks holds its 50; the last ones are delays, prints and a call. */
  const fill = (start, statements = []) => {
    while (made.count - start < k_stack_blocks) {
      const left = k_stack_blocks - (made.count - start);
      const kind = left >= 9 ? statementKinds[n % statementKinds.length] : left % 2 ? () => call("task0") : statementKinds[n % 2];
      n += 1;
      statements.push(kind());
    }
    return statements;
  };
  const names = Array.from({ length: k_functions }, (_, f) => `task${f}`);
  // The loop under setup, the functions in the columns beside and in the rows below.
  const place = (index) => ({ x: 40 + (index % 3) * 720, y: 40 + Math.floor(index / 3) * 1800 });
  const functionPlace = (f) => place(f < 2 ? f + 1 : f + 2);
  let start = made.count;
  made.count += 1;
  const setup = { type: "controls_setup_custom", id: "setup", ...place(0), inputs: { DO: { block: chained(fill(start)) } } };
  start = made.count;
  made.count += 1;
  const calls = names.map(call);
  const loop = { type: "controls_loop_custom", id: "loop", ...place(3), inputs: { DO: { block: chained(fill(start, calls)) } } };
  const functions = names.map((name, f) => {
    start = made.count;
    made.count += 1;
    return { type: "procedures_defnoreturn", id: `f${f}`, ...functionPlace(f), fields: { NAME: name }, inputs: { STACK: { block: chained(fill(start)) } } };
  });
  return workspace(made.count, `"${lastText}"`, [setup, loop, ...functions]);
}

/**
 * `value` as JSON with the members of every object in name order, written without recursion: a chain of
 * thousands of blocks nests deeper than a recursive writer's stack allows.
 */
function canonicalJson(value) {
  const parts = [];
  const work = [{ value }];
  while (work.length > 0) {
    const item = work.pop();
    if ("text" in item) {
      parts.push(item.text);
    } else if (Array.isArray(item.value)) {
      work.push({ text: "]" });
      for (let i = item.value.length - 1; i >= 0; i -= 1) work.push({ value: item.value[i] ?? null }, ...(i > 0 ? [{ text: "," }] : []));
      work.push({ text: "[" });
    } else if (item.value !== null && typeof item.value === "object") {
      const keys = Object.keys(item.value).filter((key) => item.value[key] !== undefined).sort();
      work.push({ text: "}" });
      for (let i = keys.length - 1; i >= 0; i -= 1) work.push({ value: item.value[keys[i]] }, { text: `${i > 0 ? "," : ""}${JSON.stringify(keys[i])}:` });
      work.push({ text: "{" });
    } else {
      parts.push(JSON.stringify(item.value));
    }
  }
  return parts.join("");
}

function workspace(blocks, marker, tops) {
  // The preview shows the whole sketch once it holds the marker.
  return { blocks, marker, text: canonicalJson({ blocks: { languageVersion: 0, blocks: tops } }) };
}

const saveButton = '[data-zarn-role="save-project"]';

/** Every block is in the editor, the preview shows the whole sketch and the save button tells whether anything is unsaved. */
function opened({ blocks, marker, save, unsaved }) {
  const hook = window.__ZARN_BLOCKLY__;
  const preview = document.querySelector('[data-zarn-role="code-preview"]')?.textContent ?? "";
  const button = document.querySelector(save);
  return hook?.workspace.getAllBlocks(false).length === blocks && preview.includes(marker) && button?.disabled === !unsaved;
}

/** Every block of the new state is in the editor, the preview shows its sketch and no large load is under way. */
function replaced({ blocks, marker }) {
  const preview = document.querySelector('[data-zarn-role="code-preview"]')?.textContent ?? "";
  return (
    window.__ZARN_BLOCKLY__?.workspace.getAllBlocks(false).length === blocks &&
    preview.includes(marker) &&
    document.querySelector('[data-zarn-role="large-load"]') === null
  );
}

/**
 * The first screen is drawn: every stack of `text` placed in the view is in the editor and drawn in the
 * canvas on the page; with `reached`, also editable: the point at the middle of its top block's row is
 * the block's own drawing, so a click reaches it (no dialog lies over it).
 */
function firstScreen({ text, reached }) {
  const hook = window.__ZARN_BLOCKLY__;
  if (!hook) return false;
  const { workspace } = hook;
  const view = workspace.getMetricsManager().getViewMetrics(true);
  const placed = JSON.parse(text).blocks.blocks.filter(({ x, y }) => x >= view.left && x < view.left + view.width && y >= view.top && y < view.top + view.height);
  return placed.every(({ id }) => {
    const block = workspace.getBlockById(id);
    if (!block || block.getSvgRoot().parentNode !== workspace.getCanvas()) return false;
    const box = block.getSvgRoot().querySelector(":scope > .blocklyPath").getBoundingClientRect();
    if (box.width === 0) return false;
    const hit = document.elementFromPoint(box.left + Math.min(box.width, 60) / 2, box.top + 12);
    return !reached || (hit !== null && block.getSvgRoot().contains(hit));
  });
}

/** The editor's saved state as text with the members of every object in name order (`canonicalJson`'s source is handed in). */
function savedState(writer) {
  return new Function(`return (${writer})`)()(window.__ZARN_BLOCKLY__.editor.save());
}
const savedStateOf = (page) => page.evaluate(savedState, canonicalJson.toString());

/** Milliseconds from `start` until the page meets each condition, polled every frame together. */
async function timed(page, start, conditions) {
  const t0 = Date.now();
  await start();
  const times = await page.evaluate(
    (conditions) =>
      new Promise((resolve, reject) => {
        const begun = performance.now() - (Date.now() - conditions.t0);
        const seen = {};
        const failAt = performance.now() + 120000;
        const poll = () => {
          try {
            for (const [name, { test, args }] of Object.entries(conditions.tests)) {
              if (!(name in seen) && new Function(`return (${test})`)()(args)) seen[name] = Math.round(performance.now() - begun);
            }
          } catch (error) {
            return reject(error);
          }
          if (Object.keys(seen).length === Object.keys(conditions.tests).length) return resolve(seen);
          if (performance.now() > failAt) return reject(new Error(`timed out waiting for ${Object.keys(conditions.tests).filter((name) => !(name in seen))}`));
          requestAnimationFrame(poll);
        };
        poll();
      }),
    { t0, tests: Object.fromEntries(Object.entries(conditions).map(([name, [test, args]]) => [name, { test: test.toString(), args }])) },
  );
  return times;
}

const profiles = process.env.PROFILE;

// The page's main thread in a trace: its tasks and what ran inside them.
const k_trace_categories = ["toplevel", "devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute", "blink.user_timing"];
const k_trace_kinds = [
  ["style", /^(UpdateLayoutTree|RecalculateStyles|ParseAuthorStyleSheet)$/],
  ["layout", /^(Layout|UpdateLayout)$/],
  ["paint", /^(PrePaint|Paint|PaintImage|Layerize|UpdateLayer|UpdateLayerTree|CompositeLayers|Commit|ScrollLayer)$/],
  ["garbage collection", /GC|GCEvent|BlinkGC/],
  ["script", /^(FunctionCall|EvaluateScript|v8\.|TimerFire|FireAnimationFrame|EventDispatch|RunMicrotasks|V8\.Execute|v8\.run|ProfileCall)/],
];

/**
 * Where the page's main thread spent the traced open: the time of each kind of work done by itself
 * (without what ran inside it), the time it waited between tasks, and the tasks that took longer than a frame.
 */
function traceSummary(trace) {
  const events = JSON.parse(trace).traceEvents;
  const mains = events.filter((event) => event.ph === "M" && event.name === "thread_name" && event.args?.name === "CrRendererMain");
  const isTask = (event) => event.ph === "X" && /^(ThreadControllerImpl::RunTask|RunTask)$/.test(event.name);
  const busy = (main) => events.filter((event) => event.pid === main.pid && event.tid === main.tid && isTask(event)).reduce((sum, event) => sum + event.dur, 0);
  const main = mains.reduce((best, candidate) => (busy(candidate) > busy(best) ? candidate : best));
  const own = events.filter((event) => event.pid === main.pid && event.tid === main.tid && event.ph === "X" && event.dur !== undefined).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  // Tasks run inside tasks; the outermost ones tell the thread's busy time.
  const tasks = [];
  for (const task of own.filter(isTask)) if (tasks.length === 0 || task.ts >= tasks.at(-1).ts + tasks.at(-1).dur) tasks.push(task);
  const self = new Map();
  const open = [];
  for (const event of own) {
    while (open.length > 0 && open.at(-1).ts + open.at(-1).dur <= event.ts) open.pop();
    const parent = open.at(-1);
    if (parent) self.set(parent, (self.get(parent) ?? parent.dur) - event.dur);
    if (!self.has(event)) self.set(event, event.dur);
    open.push(event);
  }
  const kinds = new Map();
  for (const [event, micros] of self) {
    const kind = k_trace_kinds.find(([, pattern]) => pattern.test(event.name))?.[0] ?? (isTask(event) ? "tasks' own" : `other (${event.name})`);
    kinds.set(kind, (kinds.get(kind) ?? 0) + Math.max(0, micros) / 1000);
  }
  const span = tasks.length > 0 ? (tasks.at(-1).ts + tasks.at(-1).dur - tasks[0].ts) / 1000 : 0;
  const working = tasks.reduce((sum, task) => sum + task.dur, 0) / 1000;
  const long = tasks.filter((task) => task.dur > 16000);
  const others = [...kinds].filter(([kind]) => kind.startsWith("other")).sort((a, b) => b[1] - a[1]);
  const named = [...kinds].filter(([kind]) => !kind.startsWith("other")).sort((a, b) => b[1] - a[1]);
  const otherMs = others.reduce((sum, [, ms]) => sum + ms, 0);
  return (
    `${Math.round(span)} ms from the first task to the last, ${Math.round(span - working)} ms of it waiting between tasks; ` +
    `${[...named, ["other", otherMs]].map(([kind, ms]) => `${kind} ${Math.round(ms)} ms`).join(", ")} ` +
    `(other: ${others.slice(0, 5).map(([kind, ms]) => `${kind.slice(7, -1)} ${Math.round(ms)} ms`).join(", ")}); ` +
    `${long.length} tasks longer than a frame, ${Math.round(long.reduce((sum, task) => sum + task.dur, 0) / 1000)} ms together`
  );
}

/**
 * Runs `open` under Chromium's CPU profiler, and once more under its tracing; writes the profile and
 * the trace, and prints the functions that took most time themselves and where the page's main thread spent the traced open.
 */
async function profiled(page, name, prepare, open) {
  await prepare();
  await page.context().browser().startTracing(page, { categories: k_trace_categories });
  await open();
  const trace = (await page.context().browser().stopTracing()).toString();
  writeFileSync(join(profiles, `${name}.trace.json`), trace);
  console.log(`web-workspace-load: ${name} trace of the page's main thread: ${traceSummary(trace)}`);
  await prepare();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.start");
  const result = await open();
  const { profile } = await cdp.send("Profiler.stop");
  await cdp.detach();
  writeFileSync(join(profiles, `${name}.cpuprofile`), JSON.stringify(profile));
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map();
  profile.samples.forEach((id, index) => {
    const { functionName, url } = nodes.get(id).callFrame;
    const key = `${functionName || "(anonymous)"}${url ? ` ${url.split("/").pop()}` : ""}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[index + 1] ?? 0) / 1000);
  });
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 12);
  console.log(`web-workspace-load: ${name} profile, time taken by each function itself: ${top.map(([key, ms]) => `${key} ${Math.round(ms)} ms`).join("; ")}`);
  return result;
}

const median = (samples) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)];

/** The middle of the top row of block `id`'s own drawing when it is drawn in the canvas, else null. */
function blockPoint(id) {
  const hook = window.__ZARN_BLOCKLY__;
  const block = hook?.workspace.getBlockById(id);
  if (!block || block.getSvgRoot().parentNode !== hook.workspace.getCanvas()) return null;
  const box = block.getSvgRoot().querySelector(":scope > .blocklyPath").getBoundingClientRect();
  return box.width === 0 ? null : { x: box.left + Math.min(box.width, 60) / 2, y: box.top + 12 };
}

/**
 * A mouse click on block `id`, made once it is drawn: the milliseconds from `start` until the click took
 * the block (or its field) into the focus, and from the press's landing in the page (its event time) until
 * the focus moved to it, as the page's own clock tells.
 */
async function clickable(page, start, id) {
  const t0 = Date.now();
  await start();
  for (;;) {
    if (Date.now() - t0 > 120000) throw new Error(`block ${id} took no click`);
    const point = await page.evaluate(blockPoint, id);
    if (!point) continue;
    await page.evaluate(() => {
      window.__benchClick = { landed: null, acted: null };
      const record = window.__benchClick;
      document.addEventListener("pointerdown", (event) => (record.landed ??= event.timeStamp), { capture: true, once: true });
      document.addEventListener("focusin", () => record.landed !== null && (record.acted ??= performance.now()), { capture: true });
    });
    await page.mouse.click(point.x, point.y);
    const taken = await page.evaluate((id) => {
      const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
      const [focused, block] = [Blockly.getFocusManager().getFocusedNode(), workspace.getBlockById(id)];
      const { landed, acted } = window.__benchClick;
      return (focused === block || focused?.getSourceBlock?.() === block) && landed !== null && acted !== null ? acted - landed : null;
    }, id);
    if (taken !== null) return { clicked: Date.now() - t0, acted: Math.round(taken * 10) / 10 };
  }
}

/** The page's live DOM nodes after a garbage collection. */
async function liveNodes(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { nodes } = await cdp.send("Memory.getDOMCounters");
  await cdp.detach();
  return nodes;
}

/**
 * Drags a small stack put beside the loop's chain by 40 mouse moves; the milliseconds of each move from
 * the page's receiving it until the page has drawn the frame that shows it. Timed in the page: from the
 * move's event time to a task queued by the frame's animation callback, which runs once the frame's
 * drawing work is done (a round trip of the driver's would add a frame's wait of its own to each move).
 */
async function dragBeside(page) {
  const point = await page.evaluate(() => {
    const { Blockly, workspace } = window.__ZARN_BLOCKLY__;
    const loop = workspace.getBlockById("loop");
    const at = loop.getRelativeToSurfaceXY();
    const block = Blockly.serialization.blocks.append({ type: "serial_print", id: "beside", x: at.x + loop.getHeightWidth().width + 60, y: at.y + 40 }, workspace);
    workspace.scroll(-(at.x + loop.getHeightWidth().width) * workspace.scale + 300, -at.y * workspace.scale + 100);
    return block.id;
  });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const from = await page.evaluate(blockPoint, point);
  if (!from) throw new Error("the stack beside the chain is not drawn");
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.evaluate(() => {
    const drawn = [];
    const record = (event) => {
      const received = event.timeStamp;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => drawn.push(Math.round((performance.now() - received) * 10) / 10);
        channel.port2.postMessage(null);
      });
    };
    window.addEventListener("pointermove", record, true);
    window.__zarnDragMoves = { drawn, stop: () => window.removeEventListener("pointermove", record, true) };
  });
  for (let step = 1; step <= 40; step += 1) {
    await page.mouse.move(from.x + step * 4, from.y + step * 3);
    await page.waitForFunction((step) => window.__zarnDragMoves.drawn.length >= step, step, { polling: "raf" });
  }
  const moves = await page.evaluate(() => {
    window.__zarnDragMoves.stop();
    return window.__zarnDragMoves.drawn;
  });
  await page.mouse.up();
  await page.evaluate(() => window.__ZARN_BLOCKLY__.workspace.getBlockById("beside").dispose());
  return moves;
}

/** Opens a project of `make()`'s shape `runs` times each way; the medians of each measure. */
async function measure(context, name, make, measures) {
  const { blocks, marker, text } = make();
  // Made by the core's own command: the board selector creates no project while the board's core is missing.
  const page = await openProjectWithoutCore(context, url, name, "arduino:avr:uno");
  // Put in place in one step and moved a little, so the project has an edit to save; opening is what is measured.
  await page.evaluate((text) => {
    const hook = window.__ZARN_BLOCKLY__;
    hook.editor.load(JSON.parse(text));
    hook.workspace.getBlockById("setup").moveBy(24, 0);
  }, text);
  await page.waitForFunction(opened, { blocks, marker, save: saveButton, unsaved: true }, { polling: "raf", timeout: 120000 });
  const stored = await savedStateOf(page);
  await page.locator(saveButton).click();
  await page.locator(`${saveButton}:disabled`).waitFor({ timeout: 120000 });
  await page.getByRole("button", { name: "Back" }).first().click();
  await page.locator(`[data-zarn-project="${name}"]`).waitFor();

  const samples = { fresh: {}, replacing: {} };
  const keep = (open, times) => {
    for (const [measure, ms] of Object.entries(times)) (samples[open][measure] ??= []).push(ms);
  };
  // A reopened project saves the state it was saved with; an open over the open project saves what the
  // editor makes of the state, whose digest tells one version of the editor from another.
  const states = { fresh: new Set(), replacing: new Set() };
  const saved = async (open) => {
    const state = await savedStateOf(page);
    if (open === "fresh" && state !== stored) throw new Error(`${name}: the state saved after an open from the dashboard differs from the state opened`);
    states[open].add(state);
  };
  const back = async () => {
    await page.getByRole("button", { name: "Back" }).first().click();
    await page.locator(`[data-zarn-project="${name}"]`).waitFor();
  };
  const openFresh = (conditions) => timed(page, () => page.locator(`[data-zarn-project="${name}"] .project-open`).click(), conditions);
  const openOver = (other, conditions) => timed(page, () => page.evaluate((text) => window.__ZARN_BLOCKLY__.open(text), other.text), conditions);
  for (let run = 0; run < runs; run += 1) {
    const conditions = { whole: [opened, { blocks, marker, save: saveButton, unsaved: false }] };
    if (measures.includes("first")) Object.assign(conditions, { drawn: [firstScreen, { text: stored, reached: false }], editable: [firstScreen, { text: stored, reached: true }] });
    keep("fresh", await openFresh(conditions));
    await saved("fresh");
    if (run + 1 < runs) await back();
  }
  if (profiles) {
    // Two more opens of each way, traced and profiled and not timed.
    await profiled(page, `${name}-fresh`, back, () => openFresh({ whole: [opened, { blocks, marker, save: saveButton, unsaved: false }] }));
    let round = 0;
    await profiled(page, `${name}-replacing`, async () => {}, () => {
      const other = make(`profiled${round++}`);
      return openOver(other, { whole: [replaced, { blocks: other.blocks, marker: other.marker }] });
    });
  }
  if (measures.includes("click")) {
    for (let run = 0; run < runs; run += 1) {
      await back();
      const { clicked, acted } = await clickable(page, () => page.locator(`[data-zarn-project="${name}"] .project-open`).click(), "setup");
      (samples.fresh.clicked ??= []).push(clicked);
      (samples.fresh.acted ??= []).push(acted);
      await page.waitForFunction(opened, { blocks, marker, save: saveButton, unsaved: false }, { polling: "raf", timeout: 120000 });
    }
  }
  // Five replacing opens at least, for the live nodes after the first and after the fifth.
  const nodes = {};
  for (let run = 0; run < Math.max(runs, 5); run += 1) {
    // Each replacing open brings a state whose texts differ from the blocks shown.
    const other = make(`again${run}`);
    const conditions = { whole: [replaced, { blocks: other.blocks, marker: other.marker }] };
    if (measures.includes("first")) Object.assign(conditions, { drawn: [firstScreen, { text: other.text, reached: false }], editable: [firstScreen, { text: other.text, reached: true }] });
    const times = await openOver(other, conditions);
    if (run < runs) keep("replacing", times);
    await saved("replacing");
    if (run === 0) nodes.one = await liveNodes(page);
    if (run === 4) nodes.five = await liveNodes(page);
  }
  if (measures.includes("drag")) {
    samples.drag = await dragBeside(page);
    if (profiles) {
      // One more drag, traced and not timed.
      await page.context().browser().startTracing(page, { categories: k_trace_categories });
      await dragBeside(page);
      const trace = (await page.context().browser().stopTracing()).toString();
      writeFileSync(join(profiles, `${name}-drag.trace.json`), trace);
      console.log(`web-workspace-load: ${name} drag beside the chain, trace of the page's main thread: ${traceSummary(trace)}`);
    }
  }
  await page.close();
  const digest = (open) => createHash("sha256").update([...states[open]].sort().join("\n")).digest("hex").slice(0, 16);
  console.log(`web-workspace-load: ${name} saved states: reopened ${digest("fresh")}, opened over the open project ${digest("replacing")}`);
  console.log(
    `web-workspace-load: ${name} live DOM nodes after one replacing open ${nodes.one}, after five ${nodes.five} ` +
      `(${(((nodes.five - nodes.one) / nodes.one) * 100).toFixed(1)} % more)`,
  );
  return { blocks, samples };
}

const describe = (samples) => `${median(samples)} ms (median of ${samples.length}: ${samples.join(", ")})`;

try {
  const context = await browser.newContext({ locale: "en-US", viewport: { width: 1400, height: 900 } });
  // The library bumps blocks that land near one another by a random offset: seeded, so that the digests
  // of saved states can be compared between runs.
  await context.addInitScript(() => {
    let seed = 1;
    Math.random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  });
  if (shapes.includes("chain")) {
    const rows = [];
    for (const size of sizes) {
      const { blocks, samples } = await measure(context, `Load${size}`, (word) => chainWorkspace(size, word), size >= 2000 ? ["whole", "drag"] : ["whole"]);
      rows.push({ blocks, fresh: median(samples.fresh.whole), replacing: median(samples.replacing.whole) });
      console.log(
        `web-workspace-load: chain of ${blocks} blocks, opened from the dashboard in ${describe(samples.fresh.whole)}; ` +
          `opened over the open project in ${describe(samples.replacing.whole)}`,
      );
      if (samples.drag) {
        const sorted = [...samples.drag].sort((a, b) => a - b);
        console.log(
          `web-workspace-load: dragging a stack beside the chain of ${blocks} blocks: ${median(samples.drag)} ms a move until its frame is drawn ` +
            `(median of ${sorted.length}; min ${sorted[0]}, max ${sorted.at(-1)})`,
        );
      }
    }
    const base = rows[0];
    for (const open of ["fresh", "replacing"]) {
      console.log(
        `growth of the ${open === "fresh" ? "open from the dashboard" : "open over an open project"} against ${base.blocks} blocks: ` +
          rows.map((row) => `${row.blocks} blocks ${(row[open] / base[open]).toFixed(2)}× time for ${(row.blocks / base.blocks).toFixed(0)}× blocks`).join("; "),
      );
    }
  }
  if (shapes.includes("stacks")) {
    const { blocks, samples } = await measure(context, "LoadStacks", stacksWorkspace, ["first", "whole", "click"]);
    console.log(`web-workspace-load: ${blocks} blocks in 40 stacks, opened from the dashboard: a click on the first stack's block took it in ${describe(samples.fresh.clicked)}, ` +
        `its focus moved ${describe(samples.fresh.acted)} after the press landed`);
    for (const [open, how] of [["fresh", "opened from the dashboard"], ["replacing", "opened over the open project"]]) {
      console.log(
        `web-workspace-load: ${blocks} blocks in 40 stacks, ${how}: first screen drawn in ${describe(samples[open].drawn)}, ` +
          `drawn and editable in ${describe(samples[open].editable)}, whole load in ${describe(samples[open].whole)}`,
      );
    }
  }
} finally {
  await browser.close();
  await stopCorvane(app);
  rmSync(folder, { recursive: true, force: true });
}
