#!/usr/bin/env node
// Measures generating the sketch of a 2000-block workspace (blocks and
// shadows counted alike), as the UI does after an edit. Uses the tool bundle:
//   (cd web && npm run build:tools) && node web/bench/generate-2000-blocks.mjs [runs]
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';

const require = createRequire(import.meta.url);
const { activePinOptions, build_source_map, createBoardGenerator, loadWorkspace, prepareBlocks } = require('../scripts/dist/generate-sketch.cjs');

const k_target = 2000;
let count = 0;
let nextId = 0;
const id = () => `blk${nextId++}`;

function shadow(type, fields) {
  count += 1;
  return { shadow: { type, id: id(), fields } };
}
const num = (n) => shadow('math_number', { NUM: n });
const pin = (p) => shadow('board_pin_selector', { PIN: String(p) });

// One loop step of six statements (24 blocks with their shadows and values).
function step(i) {
  count += 6;
  return [
    { type: 'io_digital_write', id: id(), inputs: { PIN: pin(2 + (i % 12)), LEVEL: shadow('io_level', { LEVEL: i % 2 ? 'HIGH' : 'LOW' }) } },
    { type: 'control_delay', id: id(), fields: { UNIT: 'MS' }, inputs: { TIME: num(10 + i) } },
    {
      type: 'controls_if',
      id: id(),
      inputs: {
        IF0: { block: (count++, { type: 'logic_compare', id: id(), fields: { OP: 'GT' }, inputs: { A: { block: (count++, { type: 'io_analog_read', id: id(), inputs: { PIN: pin('A0') } }) }, B: num(i) } }) },
        DO0: { block: (count++, { type: 'serial_print', id: id(), fields: { NEWLINE: 'TRUE' }, inputs: { MSG: shadow('text', { TEXT: `step ${i}` }) } }) },
      },
    },
    { type: 'var_set_custom', id: id(), inputs: { NAME: shadow('var_ref_custom', { NAME: `v${i % 20}` }), VALUE: num(i) } },
    { type: 'array_push_1d_custom', id: id(), fields: { NAME: 'arr1', LEN_VAR: 'arr1_len' }, inputs: { VALUE: num(i) } },
    { type: 'io_analog_write', id: id(), inputs: { PIN: pin(3), VALUE: num(i % 256) } },
  ];
}

function chain(states) {
  for (let i = states.length - 2; i >= 0; i -= 1) states[i].next = { block: states[i + 1] };
  return states[0];
}

const statements = [];
for (let i = 0; count < k_target - 40; i += 1) statements.push(...step(i));
const globals = [];
for (let v = 0; v < 20; v += 1) {
  count += 1;
  globals.push({ type: 'var_declare_custom', id: id(), fields: { SCOPE: 'GLOBAL', QUAL: 'NONE', NAME: `v${v}`, TYPE: 'int' } });
}
while (count < k_target - 2) {
  count += 1;
  globals.push({ type: 'code_comment_custom', id: id(), fields: { TEXT: `padding ${count}` } });
}
count += 2;
const workspace = {
  blocks: {
    languageVersion: 0,
    blocks: [
      { type: 'controls_global_defs_custom', id: id(), x: 0, y: 0, inputs: { DO: { block: chain(globals) } } },
      { type: 'controls_loop_custom', id: id(), x: 0, y: 500, inputs: { DO: { block: chain(statements) } } },
    ],
  },
};

const runs = Number(process.argv[2] ?? 7);
const fqbn = 'arduino:avr:uno';
const board = { package: 'arduino', architecture: 'avr', board: 'uno', options: [] };
prepareBlocks();
activePinOptions().activate(fqbn);

function measure() {
  const t0 = performance.now();
  const ws = loadWorkspace(workspace);
  const t1 = performance.now();
  const code = createBoardGenerator(board).workspaceToCode(ws);
  const t2 = performance.now();
  const map = build_source_map(code, 'sketch.ino');
  const t3 = performance.now();
  ws.dispose();
  return { code, map, load: t1 - t0, generate: t2 - t1, sourceMap: t3 - t2 };
}

const first = measure();
const results = Array.from({ length: runs }, measure);
const median = (key) => {
  const values = results.map((r) => r[key]).sort((a, b) => a - b);
  return values[Math.floor(values.length / 2)].toFixed(1);
};
console.log(
  `generate-2000-blocks: ${count} blocks, ${first.code.split('\n').length} lines, ${first.map.mappings.length} mappings; ` +
    `median over ${runs} runs: load ${median('load')} ms, generate ${median('generate')} ms, source map ${median('sourceMap')} ms`,
);
