import { afterEach, describe, expect, it, vi } from 'vitest';
import { build_avr_model_for } from '../boards/resources/avr_models';
import type { ReadyModel } from '../boards/resources/board_model';
import { merge_observation, ResourceCheck } from '../boards/resources/resource_check';
import { evaluate_workspace, read_resolved_identity, type EvaluationOptions } from '../boards/resources/workspace_evaluation';
import type { PreflightBlock } from '../boards/pin_preflight';
import type { CompileContext } from '../build_run/compile_context';
import { begin_marker, boundary_payload, end_marker } from '../codegen/markers';
import { sha256_hex } from '../hash/sha256';
import { build_source_map } from '../source_map/source_map';
import { k_admitted_files } from './admitted_files';
import { graph_sha256, recognise } from './recognition';

const identity = read_resolved_identity({ fqbn: 'arduino:avr:uno', mcu: 'atmega328p', variant: 'standard', coreVersion: '1.8.7', fCpu: '16000000L', options: {} })!;
const model = (() => {
  const built = build_avr_model_for(identity);
  if (!built.ok || built.value.status !== 'ready') throw new Error('no Uno model');
  return built.value as ReadyModel;
})();

const marked = (line: string, block: string, section: string) =>
  `${line} ${begin_marker(boundary_payload({ boundaryId: `b-${block}`, blockId: block, blockType: 'x', section, confidence: 'exact' }))} ${end_marker(`b-${block}`)}`;

// The sketch of three blocks: a pin mode in setup, a write in loop and a PWM write the loop guards.
const code = [
  'void setup() {',
  marked('  pinMode(13, INPUT);', 'mode', 'setup'),
  '}',
  'void loop() {',
  marked('  digitalWrite(13, HIGH);', 'write', 'loop'),
  marked('  if (millis() > 5) analogWrite(3, 100);', 'guarded', 'loop'),
  '}',
].join('\n');

// The compiler's GIMPLE of that sketch, as avr-gcc writes it with line numbers.
const gimple = `void setup() ()
{
  [/sk/sketch.ino:2:10] pinMode (13, 0);
}


void loop() ()
{
  bool retval.0;
  long unsigned int D.1;

  [/sk/sketch.ino:5:15] digitalWrite (13, 1);
  [/sk/sketch.ino:6:16] D.1 = millis ();
  [/sk/sketch.ino:6:3] retval.0 = D.1 > 5;
  [/sk/sketch.ino:6:3] if (retval.0 != 0) goto <D.2>; else goto <D.3>;
  <D.2>:
  [/sk/sketch.ino:6:40] analogWrite (3, 100);
  <D.3>:
}
`;

const core = '/root/packages/arduino/hardware/avr/1.8.7/';
const admitted = (path: string) => ({ path: core + path, sha256: k_admitted_files.find((file) => file.path === path)!.sha256 });
const sketch_file = '/build/sketch/sketch.ino.cpp';  // generated from /sk/sketch.ino

function document(overrides: Record<string, unknown> = {}) {
  return {
    context: identity,
    codeSha256: sha256_hex(code),
    compileCommandsSha256: 'a'.repeat(64),
    sources: [{ path: sketch_file, sha256: 'b'.repeat(64) }, admitted('cores/arduino/Arduino.h'), admitted('cores/arduino/wiring_digital.c'), admitted('cores/arduino/wiring_analog.c')],
    compiledFiles: [sketch_file, core + 'cores/arduino/wiring_digital.c', core + 'cores/arduino/wiring_analog.c'],
    units: [
      {
        file: sketch_file,
        kind: 'sketch',
        libraryRoot: null,
        libraryVersion: null,
        commandSha256: 'c'.repeat(64),
        gimple,
        gimpleSha256: sha256_hex(gimple),
        dependencies: [core + 'cores/arduino/Arduino.h'],
        definedSymbols: ['setup', 'loop'],
        referencedSymbols: ['pinMode', 'digitalWrite', 'millis', 'analogWrite'],
      },
    ],
    symbols: [
      { file: core + 'cores/arduino/wiring_digital.c', definedSymbols: ['pinMode', 'digitalWrite', 'digitalRead'] },
      { file: core + 'cores/arduino/wiring_analog.c', definedSymbols: ['analogRead', 'analogWrite'] },
    ],
    ...overrides,
  };
}

// What the core reads again for the observed files: as observed, unless a test changes it.
const now = (observed: ReturnType<typeof document>) => ({ compileCommandsSha256: observed.compileCommandsSha256, sources: observed.sources });
const rewritten = (path: string) => ({ ...now(document()), sources: now(document()).sources.map((source) => (source.path === path ? { ...source, sha256: 'f'.repeat(64) } : source)) });

const map = build_source_map(code, 'sketch.ino');
const compile: CompileContext = {
  map,
  code,
  runId: 'run-1',
  alias: { schemaVersion: 1, status: 'trusted', runId: 'run-1', sourceSha256: sha256_hex(code), basename: 'sketch.ino', pathSha256: sha256_hex('/sk/sketch.ino') },
  aliasRevoked: false,
  presentations: [],
};

describe('recognition of a compiled sketch', () => {
  it('claims the calls that always run for the blocks that wrote them, and names the guarded one a gap', () => {
    const result = recognise({ document: document(), current: now(document()), identity, code, model, graphSha256: graph_sha256(model), compile });
    expect(result.status).toBe('Partial');
    expect(result.claims.map((claim) => [claim.reference, claim.resource, claim.role, claim.owner])).toEqual([
      ['mode', 'gpio.13', 'digital-input', 'digital-input.13'],
      ['write', 'gpio.13', 'digital-output', 'digital-output.13'],
    ]);
    expect(result.traces[1]).toMatchObject({ blockId: 'write', apiEvidence: 'digitalWrite', operation: 'gpio-output', implementation: { file: core + 'cores/arduino/wiring_digital.c' } });
    expect(result.gaps).toContain('recognition.conditional-call.unresolved');
    expect(result.gaps).toContain('recognition.runtime-execution.not-verified');
    expect(result.analysis?.conflicts.map((conflict) => conflict.code)).toEqual(['exclusive-conflict']);
  });

  it('lists each implementation used with its kinds and what stays unresolved for them', () => {
    const evaluation = evaluate_workspace(identity, []);
    if (evaluation.status !== 'ready') throw new Error('no evaluation');
    const recognition = recognise({ document: document(), current: now(document()), identity, code, model, graphSha256: graph_sha256(model), compile });
    const report = merge_observation(evaluation, { ...recognition, gaps: [...recognition.gaps, 'recognition.pwm.unresolved'] });
    expect(report?.implementationUsage).toEqual([
      {
        implementation: core + 'cores/arduino/wiring_digital.c',
        version: null,
        kinds: ['gpio'],
        resources: ['gpio.13'],
        roles: ['digital-input', 'digital-output'],
        blockReferences: ['mode', 'write'],
        evidence: [admitted('cores/arduino/Arduino.h'), admitted('cores/arduino/wiring_digital.c')],
        unresolved: [],
        status: 'observed',
      },
    ]);
    // The conflict of the two blocks carries the files their calls were recognised in, after the pin's own evidence.
    const conflict = report?.issues.find((issue) => issue.code === 'exclusive-conflict');
    expect(conflict?.evidence.filter((item) => !item.id.startsWith('compiler:'))).not.toEqual([]);
    expect(conflict?.evidence.filter((item) => item.id.startsWith('compiler:')).map((item) => [item.source, item.locator, item.confidence])).toEqual([
      [core + 'cores/arduino/Arduino.h', `sha256:${admitted('cores/arduino/Arduino.h').sha256}`, 'verified'],
      [core + 'cores/arduino/wiring_digital.c', `sha256:${admitted('cores/arduino/wiring_digital.c').sha256}`, 'verified'],
    ]);
  });

  it('maps the lines of the sketch the unit was generated from without an alias (a clean build names no file), but no other file', () => {
    const clean = { ...compile, alias: null };
    expect(recognise({ document: document(), current: now(document()), identity, code, model, graphSha256: graph_sha256(model), compile: clean }).claims).toHaveLength(2);
    const elsewhere = gimple.replaceAll('/sk/sketch.ino', '/sk/other.ino');
    const units = [{ ...document().units[0], gimple: elsewhere, gimpleSha256: sha256_hex(elsewhere) }];
    const result = recognise({ document: document({ units }), current: now(document({ units })), identity, code, model, graphSha256: graph_sha256(model), compile: clean });
    expect(result.status).toBe('Unknown');
    expect(result.gaps).toContain('recognition.source-alias.unavailable');
  });

  it.each<[string, Record<string, unknown>, Partial<Parameters<typeof recognise>[0]>, string]>([
    ['another board', { context: { ...identity, fqbn: 'arduino:avr:nano' } }, {}, 'recognition.context.stale-or-missing'],
    ['code edited since', {}, { code: `${code}\n` }, 'recognition.code.stale'],
    ['a board graph changed since the build', {}, { graphSha256: graph_sha256({ ...model, resource_graph: { ...model.resource_graph, routes: [] } }) }, 'recognition.graph.stale'],
    ['a changed GIMPLE text', { units: [{ ...document().units[0], gimpleSha256: 'd'.repeat(64) }] }, {}, 'recognition.compiler-evidence.invalid'],
    ['a core file not as reviewed', { sources: document().sources.map((source) => ({ ...source, sha256: 'e'.repeat(64) })) }, {}, 'recognition.api-evidence.unverified'],
    ['no document at all', { units: 'none' }, {}, 'recognition.evidence.invalid'],
    ['a compile database rewritten since', {}, { current: { ...now(document()), compileCommandsSha256: 'f'.repeat(64) } }, 'recognition.commands.stale'],
    ['no current digests', {}, { current: null }, 'recognition.commands.stale'],
    ['a sketch file rewritten since', {}, { current: rewritten(sketch_file) }, 'recognition.source.stale'],
    ['an observed file gone since', {}, { current: { ...now(document()), sources: now(document()).sources.slice(1) } }, 'recognition.source.stale'],
  ])('%s is Unknown', (_, changed, input, gap) => {
    const result = recognise({ document: document(changed), current: now(document(changed)), identity, code, model, graphSha256: graph_sha256(model), compile, ...input });
    expect(result.status).toBe('Unknown');
    expect(result.claims).toEqual([]);
    expect(result.gaps).toContain(gap);
  });
});

describe('recognition of an I2C transaction', () => {
  const wire_code = ['void setup() {', marked('  Wire.beginTransmission(60); Wire.write(1); Wire.endTransmission();', 'wire', 'setup'), '}', 'void loop() {', '}'].join('\n');
  const wire = (calls: string) => {
    const text = `void setup() ()\n{\n${calls}}\n\n\nvoid loop() ()\n{\n}\n`;
    const wire_cpp = admitted('libraries/Wire/src/Wire.cpp');
    const base = document();
    return document({
      codeSha256: sha256_hex(wire_code),
      sources: [...base.sources, wire_cpp, admitted('libraries/Wire/src/Wire.h')],
      compiledFiles: [...base.compiledFiles, wire_cpp.path],
      units: [{ ...base.units[0], gimple: text, gimpleSha256: sha256_hex(text), dependencies: [core + 'libraries/Wire/src/Wire.h'], referencedSymbols: ['TwoWire::beginTransmission(int)', 'TwoWire::endTransmission()', 'delay'] }],
      symbols: [...base.symbols, { file: wire_cpp.path, definedSymbols: ['TwoWire::beginTransmission(int)', 'TwoWire::endTransmission()'] }],
    });
  };
  const line = (call: string) => `  [/sk/sketch.ino:2:3] ${call};\n`;
  const begin = (address: number) => line(`TwoWire::beginTransmission ([/sk/sketch.ino:2:3] &Wire, ${address})`);
  const write = line('TwoWire::write (&Wire, 1)');
  const commit = line('TwoWire::endTransmission (&Wire)');
  const wire_map = build_source_map(wire_code, 'sketch.ino');
  const context: CompileContext = { ...compile, map: wire_map, code: wire_code, alias: null };

  it.each<[string, string, string | null]>([
    ['begin, write, commit', begin(60) + write + commit, null],
    ['another call inside', begin(60) + line('delay (5)') + commit, 'recognition.transaction.unresolved'],
    ['no commit', begin(60) + write, 'recognition.transaction.unresolved'],
    ['an address beyond 7 bits', begin(200) + write + commit, 'recognition.address.unresolved'],
  ])('%s', (_, calls, gap) => {
    const result = recognise({ document: wire(calls), current: now(wire(calls)), identity, code: wire_code, model, graphSha256: graph_sha256(model), compile: context });
    const devices = result.claims.filter((claim) => claim.role === 'i2c-device');
    if (gap === null) {
      expect(devices).toMatchObject([{ reference: 'wire', resource: 'i2c', discriminator: '60', segment: 'i2c' }]);
    } else {
      expect(devices).toEqual([]);
      expect(result.gaps).toContain(gap);
    }
  });
});

describe('the implementation check of the health view', () => {
  afterEach(() => vi.useRealTimers());

  const pin13 = (id: string, type: string, fields: Record<string, unknown> = {}): PreflightBlock => ({
    id,
    type,
    fields,
    inputs: { PIN: { id: `${id}-pin`, type: 'board_pin_selector', fields: { PIN: '13' }, inputs: {} } },
  });

  function page() {
    const state: { workspaceJson: string; code: string; options: EvaluationOptions } = { workspaceJson: '{"blocks":1}', code, options: {} };
    const check = new ResourceCheck({
      blocks: () => [pin13('mode', 'set_pin_mode', { MODE: 'INPUT' }), pin13('write', 'write_digital')],
      options: () => state.options,
      workspaceJson: () => state.workspaceJson,
      fqbn: () => identity.fqbn,
      code: () => state.code,
      english: () => true,
      openHealth: vi.fn(),
    });
    return { check, state };
  }

  const run = (observation: Promise<unknown>) => ({
    runId: 'run-1',
    fqbn: identity.fqbn,
    code,
    workspaceJson: '{"blocks":1}',
    identity,
    context: compile,
    observation,
    currentSources: () => Promise.resolve(now(document())),
  });

  it('runs after a build, turns partial with the observed conflict, and goes stale on an edit', async () => {
    vi.useFakeTimers();
    const { check, state } = page();
    expect(check.beforeBuild()).toBeNull();
    expect(check.report()?.reasonCode).toBe('missing-resolved-identity');
    let deliver: (value: unknown) => void = () => {};
    check.compiled(run(new Promise((resolve) => (deliver = resolve))));
    expect(check.report()?.implementationCheck).toBe('running');
    deliver(document());
    await vi.waitFor(() => expect(check.report()?.implementationCheck).toBe('partial'));
    expect(check.report()).toMatchObject({ phase: 'observation', status: 'conflict' });
    expect(check.beforeBuild()).toBe(
      '[Resource preflight] A hardware resource conflict was found. This build was not modified automatically; open Project Health for details.',
    );

    state.workspaceJson = '{"blocks":2}';
    check.edited();
    vi.advanceTimersByTime(120);
    expect(check.report()?.implementationCheck).toBe('stale');
    expect(check.report()?.issues[0].code).toBe('compiler-observation-stale');
  });

  it('is unavailable when the board graph changed before the observation arrived', async () => {
    const { check, state } = page();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let deliver: (value: unknown) => void = () => {};
    check.compiled(run(new Promise((resolve) => (deliver = resolve))));
    state.options = { boardResourceGraph: { ...model.resource_graph, routes: [] } };
    deliver(document());
    await vi.waitFor(() => expect(check.report()?.implementationCheck).toBe('unavailable'));
  });

  it('is unavailable when the observation fails', async () => {
    const { check } = page();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    check.compiled(run(Promise.reject(new Error('recognition.snapshot.unavailable'))));
    await vi.waitFor(() => expect(check.report()?.implementationCheck).toBe('unavailable'));
    expect(check.report()?.issues.some((issue) => issue.code === 'exclusive-conflict')).toBe(true);
  });
});

describe('the observation report', () => {
  it('warns of interrupt latency when a timing-sensitive block meets one that blocks interrupts', () => {
    const evaluation = evaluate_workspace(identity, []);
    if (evaluation.status !== 'ready') throw new Error('no evaluation');
    const step = (fn: string) => [{ function: fn, file: '/sk/sketch.ino', line: 2 }];
    const tone = { path: core + 'cores/arduino/Tone.cpp', sha256: '1'.repeat(64) };
    const soft = admitted('libraries/SoftwareSerial/src/SoftwareSerial.cpp');
    const header = admitted('libraries/SoftwareSerial/src/SoftwareSerial.h');
    const report = merge_observation(evaluation, {
      status: 'Partial',
      claims: [],
      traces: [],
      timing: [
        { blockId: 'beep', effect: 'interrupt-sensitive', implementation: tone.path, steps: step('tone'), evidence: [tone] },
        { blockId: 'soft', effect: 'interrupt-blocking', implementation: soft.path, steps: step('SoftwareSerial::write'), evidence: [soft, header] },
        { blockId: 'beep', effect: 'interrupt-blocking', implementation: tone.path, steps: step('tone'), evidence: [tone] },
      ],
      gaps: [],
      analysis: null,
    });
    const latency = report?.issues.filter((issue) => issue.code === 'interrupt-latency-risk') ?? [];
    expect(latency).toHaveLength(1);
    expect(latency[0]).toMatchObject({ severity: 'warning', blockReferences: ['beep', 'soft'], claimReferences: ['tone', 'SoftwareSerial::write'], canLocate: true });
    expect(latency[0].id).toMatch(/^compiler-latency:[0-9a-f]{24}$/);
    // The implementation files of both sides, by their digests; the header is no implementation.
    expect(latency[0].evidence.slice(0, 2)).toEqual([
      { id: `compiler:${'1'.repeat(16)}`, source: tone.path, locator: `sha256:${'1'.repeat(64)}`, confidence: 'verified' },
      { id: `compiler:${soft.sha256.slice(0, 16)}`, source: soft.path, locator: `sha256:${soft.sha256}`, confidence: 'verified' },
    ]);
    expect(report?.checks[0].code).toBe('interrupt-latency-risk');
    expect(report?.implementationCheck).toBe('partial');
  });
});
