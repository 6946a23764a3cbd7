// What the compiled program really calls: the GIMPLE of the sketch's setup and loop, walked into
// library functions, with calls of the reviewed core functions turned into claims of the blocks that
// produced them. Only calls that run on every path, with constant arguments, count; anything else is a
// named gap, never a guess.

import type { ReadyModel } from '../boards/resources/board_model';
import { analyse_resources, type AnalysisReport, type ResourceClaim } from '../boards/resources/resource_analysis';
import { identities_equal, type ResolvedIdentity } from '../boards/resources/resource_graph';
import { gpio_of, read_resolved_identity } from '../boards/resources/workspace_evaluation';
import type { CompileContext } from '../build_run/compile_context';
import { sha256_hex } from '../hash/sha256';
import { resolve_diagnostic_file, resolve_location } from '../source_map/source_map';
import { k_admitted_files, k_i2c_transaction, k_primitive_rules, type PrimitiveKind, type PrimitiveRule } from './admitted_files';
import { must_execute, parse_gimple, type GimpleFunction } from './gimple';

interface Unit {
  file: string;
  kind: 'sketch' | 'library';
  libraryRoot: string | null;
  libraryVersion: string | null;
  commandSha256: string;
  gimple: string;
  gimpleSha256: string;
  preprocessed?: string | null;
  preprocessedSha256?: string | null;
  dependencies: string[];
  definedSymbols: string[];
  referencedSymbols: string[];
}

interface ObservationDocument {
  context: unknown;
  codeSha256: string;
  compileCommandsSha256: string;
  sources: { path: string; sha256: string }[];
  compiledFiles: string[];
  units: Unit[];
  symbols: { file: string; definedSymbols: string[] }[];
}

export interface TraceStep {
  function: string;
  file: string;
  line: number;
}

/** An admitted file a recognised call rests on, with the digest it was compiled from. */
export interface SourceEvidence {
  path: string;
  sha256: string;
}

export interface ObservationTrace {
  blockId: string;
  claimId: string;
  origin: 'compiler-observation';
  implementation: { file: string; libraryRoot: string | null; version: string | null };
  /** The admitted files of the recognised function: definition, header and those they rely on. */
  evidence: SourceEvidence[];
  steps: TraceStep[];
  apiEvidence: string;
  operation: PrimitiveKind;
}

export interface TimingEntry {
  blockId: string;
  effect: 'interrupt-sensitive' | 'interrupt-blocking';
  implementation: string;
  steps: TraceStep[];
  evidence: SourceEvidence[];
}

export interface Recognition {
  status: 'Unknown' | 'Partial';
  claims: ResourceClaim[];
  traces: ObservationTrace[];
  timing: TimingEntry[];
  gaps: string[];
  analysis: AnalysisReport | null;
}

/** What the observed files and the compile database hold now, as the core reads them again. */
export interface CurrentSources {
  compileCommandsSha256: string;
  sources: { path: string; sha256: string }[];
}

export interface RecognitionInput {
  document: unknown;
  /** The answer of `digest_observed_sources` for the run. */
  current: unknown;
  identity: ResolvedIdentity;
  code: string;
  model: ReadyModel;
  compile: CompileContext;
  /** The digest of the board graph the build was evaluated on; the current one is the model's. */
  graphSha256: string;
}

/** SHA-256 of the JSON text of a board graph. */
export function graph_sha256(model: ReadyModel): string {
  return sha256_hex(JSON.stringify(model.resource_graph));
}

const k_hex64 = /^[0-9a-f]{64}$/;
const k_always = ['recognition.coverage.partial', 'recognition.runtime-execution.not-verified'];
const k_call = /^(?:[A-Za-z_][\w.]* = )?([A-Za-z_][\w:]*) \(([^()]*)\);$/;
const k_max_depth = 12;
const k_max_traces = 512;

function is_text_list(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((item) => typeof item === 'string');
}

function read_document(value: unknown): ObservationDocument | null {
  if (typeof value !== 'object' || value === null) return null;
  const d = value as Record<string, unknown>;
  if (typeof d.codeSha256 !== 'string' || typeof d.compileCommandsSha256 !== 'string') return null;
  if (!Array.isArray(d.sources) || !Array.isArray(d.units) || !Array.isArray(d.symbols) || !is_text_list(d.compiledFiles)) return null;
  const sources_ok = d.sources.every((s) => typeof s?.path === 'string' && typeof s?.sha256 === 'string');
  const units_ok = d.units.every(
    (u) => typeof u?.file === 'string' && typeof u?.gimple === 'string' && typeof u?.gimpleSha256 === 'string' && is_text_list(u?.dependencies) && is_text_list(u?.referencedSymbols) && is_text_list(u?.definedSymbols),
  );
  const symbols_ok = d.symbols.every((s) => typeof s?.file === 'string' && is_text_list(s?.definedSymbols));
  return sources_ok && units_ok && symbols_ok ? (d as unknown as ObservationDocument) : null;
}

function read_current(value: unknown): CurrentSources | null {
  if (typeof value !== 'object' || value === null) return null;
  const c = value as Record<string, unknown>;
  if (typeof c.compileCommandsSha256 !== 'string' || !Array.isArray(c.sources)) return null;
  return c.sources.every((s) => typeof s?.path === 'string' && typeof s?.sha256 === 'string') ? (c as unknown as CurrentSources) : null;
}

/** Verbatim prefix removed, "\" as "/", lower-cased when it starts with a drive letter. */
export function normalize_source_path(path: string): string {
  const plain = path.replace(/^\\\\\?\\/, '').replace(/\\/g, '/');
  return /^[A-Za-z]:\//.test(plain) ? plain.toLowerCase() : plain;
}

// The first failed consistency check between the document and the current project, or null.
function stale_check(document: ObservationDocument, input: RecognitionInput): string | null {
  const context = read_resolved_identity(document.context);
  if (!context || !identities_equal(context, input.identity)) return 'recognition.context.stale-or-missing';
  const code = sha256_hex(input.code);
  if (document.codeSha256 !== code || input.compile.map.codeSha256.toLowerCase() !== code) return 'recognition.code.stale';
  const current = read_current(input.current);
  if (!k_hex64.test(document.compileCommandsSha256) || document.compileCommandsSha256 !== current?.compileCommandsSha256) return 'recognition.commands.stale';
  if (input.graphSha256 !== graph_sha256(input.model)) return 'recognition.graph.stale';
  if (document.sources.length === 0 || document.sources.length > 4096 || document.units.length > 256) return 'recognition.evidence.invalid';
  const paths = document.sources.map((source) => normalize_source_path(source.path));
  const now = new Map(current.sources.map((source) => [normalize_source_path(source.path), source.sha256]));
  const unchanged = document.sources.every((source, index) => k_hex64.test(source.sha256) && now.get(paths[index]) === source.sha256);
  if (new Set(paths).size !== paths.length || now.size !== current.sources.length || !unchanged) return 'recognition.source.stale';
  const known = new Set(paths);
  const compiled = new Set(document.compiledFiles.map(normalize_source_path));
  for (const unit of document.units) {
    const file = normalize_source_path(unit.file);
    const valid =
      known.has(file) &&
      compiled.has(file) &&
      k_hex64.test(unit.commandSha256) &&
      unit.gimple.length <= 2_000_000 &&
      sha256_hex(unit.gimple) === unit.gimpleSha256 &&
      (typeof unit.preprocessed !== 'string' || sha256_hex(unit.preprocessed) === unit.preprocessedSha256) &&
      unit.dependencies.every((dependency) => known.has(normalize_source_path(dependency)));
    if (!valid) return 'recognition.compiler-evidence.invalid';
  }
  return null;
}

interface Evidence {
  rule: PrimitiveRule;
  definitionPath: string;
  headerPath: string;
  definedSymbols: string[];
  sourceEvidence: SourceEvidence[];
  /** The library unit that compiled the definition, when it is one. */
  libraryRoot: string | null;
  version: string | null;
}

// The rules whose files are admitted (exactly one source each, with the reviewed digest) and whose
// definition was compiled.
function usable_evidence(document: ObservationDocument): Evidence[] {
  const admitted = new Map<string, SourceEvidence>();
  for (const entry of k_admitted_files) {
    const suffix = `/${entry.path}`.toLowerCase();
    const matches = document.sources.filter((source) => normalize_source_path(source.path).toLowerCase().endsWith(suffix) && source.sha256 === entry.sha256);
    if (matches.length === 1) admitted.set(entry.path, { path: normalize_source_path(matches[0].path), sha256: entry.sha256 });
  }
  const compiled = new Set(document.compiledFiles.map(normalize_source_path));
  const evidence: Evidence[] = [];
  const i2c: PrimitiveRule = { callee: k_i2c_transaction.callee, kind: 'i2c-transaction', definition: k_i2c_transaction.definition, header: k_i2c_transaction.header, support: k_i2c_transaction.support };
  for (const rule of [...k_primitive_rules, i2c]) {
    const definition = admitted.get(rule.definition);
    const header = admitted.get(rule.header);
    if (!definition || !header || !compiled.has(definition.path)) continue;
    const definitionPath = definition.path;
    const symbols = document.symbols.find((record) => normalize_source_path(record.file) === definitionPath);
    const unit = document.units.find((candidate) => normalize_source_path(candidate.file) === definitionPath);
    const support = (rule.support ?? []).map((path) => admitted.get(path)).filter((item): item is SourceEvidence => item !== undefined);
    evidence.push({
      rule,
      definitionPath,
      headerPath: header.path,
      definedSymbols: symbols?.definedSymbols ?? [],
      sourceEvidence: [definition, header, ...support],
      libraryRoot: unit?.libraryRoot ?? null,
      version: unit?.libraryVersion ?? null,
    });
  }
  return evidence;
}

interface ParsedUnit {
  unit: Unit;
  functions: GimpleFunction[];
  dependencies: Set<string>;
}

type Argument = string | null;

const symbol_name = (symbol: string) => symbol.split('(')[0];

// The call's arguments as written, inner locations removed.
function call_arguments(text: string): string[] {
  const plain = text.replace(/\[[^\]]*\]\s*/g, '').trim();
  return plain === '' ? [] : plain.split(', ').map((argument) => argument.trim());
}

class Walk {
  readonly claims: ResourceClaim[] = [];
  readonly traces: ObservationTrace[] = [];
  readonly timing: TimingEntry[] = [];
  readonly gaps = new Set<string>(k_always);
  private readonly seen = new Set<string>();
  private readonly from_pin_mode = new Set<string>();

  constructor(
    private readonly input: RecognitionInput,
    private readonly evidence: readonly Evidence[],
    private readonly library: readonly ParsedUnit[],
  ) {}

  walk(fn: GimpleFunction, unit: ParsedUnit, args: Argument[], origin: string | null, steps: TraceStep[], depth: number): void {
    if (depth > k_max_depth || this.traces.length >= k_max_traces) {
      this.gaps.add('recognition.traversal.limit');
      return;
    }
    const must = must_execute(fn);
    if (!must) {
      this.gaps.add('recognition.control-flow.unsupported');
      return;
    }
    fn.statements.forEach((statement, index) => {
      const call = k_call.exec(statement.text);
      if (!call) return;
      if (!must[index]) {
        this.gaps.add('recognition.conditional-call.unresolved');
        return;
      }
      if (!statement.location) {
        this.gaps.add('recognition.source-location.missing');
        return;
      }
      const block = origin ?? this.block_of(fn, unit, statement.location.file, statement.location.line);
      if (!block) return;
      const values = call_arguments(call[2]).map((argument) => this.resolve(argument, fn, args));
      const here = [...steps, { function: fn.name, file: statement.location.file, line: statement.location.line }];
      if (this.primitive(call[1], unit, values, block, here, { fn, index, must })) return;
      this.follow(call[1], unit, values, block, here, depth);
    });
  }

  // The block a sketch line came from, through the generated code's source map. The file is the sketch's
  // when the run's trusted alias says so; a clean build names no file in its log and so has no alias,
  // and then the lines of the sketch unit that name the sketch it was generated from (its own name
  // without ".cpp") are the sketch's.
  private block_of(fn: GimpleFunction, unit: ParsedUnit, file: string, line: number): string | null {
    const { compile } = this.input;
    const base = (path: string) => path.slice(normalize_source_path(path).lastIndexOf('/') + 1);
    const own_line = unit.unit.kind === 'sketch' && /\.ino\.cpp$/i.test(unit.unit.file) && base(file) === base(unit.unit.file).slice(0, -'.cpp'.length);
    if (!compile.alias && !own_line) {
      this.gaps.add('recognition.source-alias.unavailable');
      return null;
    }
    const mapped = compile.alias ? resolve_diagnostic_file(compile.alias, compile.map, compile.runId, file) : compile.map.file;
    const mapping = mapped === null ? null : resolve_location(compile.map, { file: mapped, line, code: this.input.code, acceptedConfidences: ['exact', 'high'] });
    return mapping && mapping.section === fn.name ? mapping.blockId : null;
  }

  private resolve(argument: string, fn: GimpleFunction, args: Argument[]): Argument {
    if (/^-?\d+$/.test(argument) || /^&[A-Za-z_]\w*$/.test(argument)) return argument;
    const parameter = fn.parameters.indexOf(argument);
    if (parameter < 0) return null;
    const touched = fn.statements.some((statement) => statement.text.startsWith(`${argument} = `) || statement.text.includes(`&${argument}`));
    return touched ? null : (args[parameter] ?? null);
  }

  private primitive(callee: string, unit: ParsedUnit, values: Argument[], block: string, steps: TraceStep[], at: { fn: GimpleFunction; index: number; must: boolean[] }): boolean {
    const referenced = unit.unit.referencedSymbols.filter((symbol) => symbol_name(symbol) === callee);
    const matches = this.evidence.filter(
      (item) => item.rule.callee === callee && unit.dependencies.has(item.headerPath) && referenced.length === 1 && item.definedSymbols.includes(referenced[0]),
    );
    if (matches.length > 1) this.gaps.add('recognition.api-evidence.ambiguous');
    if (matches.length !== 1) return false;
    if (matches[0].rule.kind === 'i2c-transaction') this.transaction(matches[0], values, block, steps, at);
    else this.apply(matches[0], values, block, steps);
    return true;
  }

  // Wire.beginTransmission(address), only writes to the same receiver, then a commit that always runs.
  private transaction(evidence: Evidence, values: Argument[], block: string, steps: TraceStep[], at: { fn: GimpleFunction; index: number; must: boolean[] }): void {
    const receiver = values[0];
    if (receiver !== k_i2c_transaction.receiver) return void this.gaps.add('recognition.transaction.unresolved');
    const name = receiver.slice(1);
    if (at.fn.parameters.includes(name) || at.fn.statements.some((statement) => new RegExp(`^[\\w :*&]+ ${name};$`).test(statement.text))) {
      return void this.gaps.add('recognition.receiver.shadowed');
    }
    let committed = false;
    for (let index = at.index + 1; index < at.fn.statements.length && !committed; index += 1) {
      const call = k_call.exec(at.fn.statements[index].text);
      if (!call) continue;
      const on_receiver = call_arguments(call[2])[0] === receiver;
      if (call[1] === k_i2c_transaction.commit && on_receiver && at.must[index]) committed = true;
      else if (call[1] !== k_i2c_transaction.intermediate || !on_receiver) break;
    }
    if (!committed) return void this.gaps.add('recognition.transaction.unresolved');
    const address = values[1];
    if (address === null || !/^\d+$/.test(address) || Number(address) > 127) return void this.gaps.add('recognition.address.unresolved');
    const buses = this.input.model.resource_graph.resources.filter(
      (resource) => resource.type === 'i2c-controller' && resource.sharing === 'address' && (resource.id === k_i2c_transaction.alias || resource.aliases?.includes(k_i2c_transaction.alias)),
    );
    if (buses.length !== 1) return void this.gaps.add('recognition.bus.unresolved');
    const bus = buses[0].id;
    this.claim(evidence, block, steps, bus, 'i2c-device', JSON.stringify([evidence.definitionPath, bus, address]), {}, { discriminator: address, segment: bus });
  }

  private gpio(value: Argument): string | null {
    return gpio_of(this.input.model, value);
  }

  private apply(evidence: Evidence, values: Argument[], block: string, steps: TraceStep[]): void {
    const { rule } = evidence;
    const value = rule.valueArgument === undefined ? null : values[rule.valueArgument];
    const claim = (resource: string | null, role: string, owner?: string, configuration: ResourceClaim['configuration'] = {}) => {
      if (resource === null) return;
      this.claim(evidence, block, steps, resource, role, owner ?? `${role}.${resource.replace(/^gpio\./, '')}`, configuration);
    };
    switch (rule.kind) {
      case 'gpio-output':
      case 'gpio-input':
        return claim(this.gpio(value), rule.kind === 'gpio-output' ? 'digital-output' : 'digital-input');
      case 'pin-mode': {
        const mode = values[1];
        if (mode === '1') {
          const before = this.claims.length;
          claim(this.gpio(value), 'digital-output');
          if (this.claims.length > before) this.from_pin_mode.add(this.claims[before].id);
        } else if (mode === '0' || mode === '2') claim(this.gpio(value), 'digital-input');
        else this.gaps.add('recognition.mode.unresolved');
        return;
      }
      case 'adc':
        return claim(value === null ? null : (this.input.model.adc[value] ?? null), 'analog-read');
      case 'pwm': {
        const duty = values[1];
        if (duty === '0' || duty === '255') return claim(this.gpio(value), 'digital-output');
        const channel = value === null ? undefined : this.input.model.pwm[value];
        if (duty === null || !/^\d+$/.test(duty) || !channel) return void this.gaps.add('recognition.pwm.unresolved');
        return claim(channel, 'hardware-pwm', `pwm.${value}`);
      }
      case 'uart': {
        const receiver = values[0]?.replace(/^&/, '') ?? null;
        const baud = values[1];
        const uart = this.input.model.resource_graph.resources.find((resource) => resource.type === 'uart-controller' && (resource.id === receiver || resource.aliases?.includes(receiver ?? '')));
        if (!uart || receiver === null || baud === null || !/^\d+$/.test(baud) || Number(baud) <= 0) return void this.gaps.add('recognition.uart.unresolved');
        return claim(uart.id, 'hardware-uart', receiver, { baud: Number(baud) });
      }
      case 'spi': {
        const spi = this.input.model.resource_graph.resources.filter((resource) => resource.type === 'spi-controller');
        if (spi.length === 1) claim(spi[0].id, 'spi-controller-use');
        this.gaps.add('recognition.spi-device-selector.unresolved');
        return;
      }
      case 'tone': {
        const tone = this.input.model.coreDependencies.tone as { resource?: string } | undefined;
        claim(this.gpio(value), 'tone-output');
        if (tone?.resource) claim(tone.resource, 'tone-timing');
        this.timing.push({ blockId: block, effect: 'interrupt-sensitive', implementation: evidence.definitionPath, steps, evidence: evidence.sourceEvidence });
        return;
      }
      case 'interrupt-blocking':
        this.timing.push({ blockId: block, effect: 'interrupt-blocking', implementation: evidence.definitionPath, steps, evidence: evidence.sourceEvidence });
        return;
    }
  }

  private claim(
    evidence: Evidence,
    block: string,
    steps: TraceStep[],
    resource: string,
    role: string,
    owner: string,
    configuration: ResourceClaim['configuration'],
    placement: Pick<ResourceClaim, 'discriminator' | 'segment'> = {},
  ): void {
    if (!this.input.model.resource_graph.resources.some((item) => item.id === resource)) {
      this.gaps.add('recognition.resource.unresolved');
      return;
    }
    const key = JSON.stringify([block, resource, role, configuration, placement]);
    if (this.seen.has(key)) return;
    this.seen.add(key);
    const id = `compiler-observation:${this.claims.length}`;
    this.claims.push({ id, reference: block, owner, resource, role, ...placement, configuration, signals: {} });
    this.traces.push({
      blockId: block,
      claimId: id,
      origin: 'compiler-observation',
      implementation: { file: evidence.definitionPath, libraryRoot: evidence.libraryRoot, version: evidence.version },
      evidence: evidence.sourceEvidence,
      steps,
      apiEvidence: evidence.rule.callee,
      operation: evidence.rule.kind,
    });
  }

  // Into the one library function the call can be, or a gap.
  private follow(callee: string, unit: ParsedUnit, values: Argument[], block: string, steps: TraceStep[], depth: number): void {
    const referenced = unit.unit.referencedSymbols.filter((symbol) => symbol_name(symbol) === callee);
    const targets = this.library.flatMap((candidate) =>
      candidate.functions
        .filter((fn) => fn.name === callee && fn.parameters.length === values.length && referenced.length === 1 && candidate.unit.definedSymbols.includes(referenced[0]))
        .map((fn) => ({ fn, candidate })),
    );
    if (targets.length !== 1) {
      this.gaps.add('recognition.call.unresolved');
      return;
    }
    if (values.some((value) => value === null)) {
      this.gaps.add('recognition.argument.unresolved');
      return;
    }
    this.walk(targets[0].fn, targets[0].candidate, values, block, steps, depth + 1);
  }

  /** A pinMode output claim goes when its block drives the pin through a hardware PWM channel. */
  drop_pin_mode_outputs(): void {
    const routes = this.input.model.resource_graph.routes;
    const dropped = new Set(
      this.claims
        .filter((claim) => this.from_pin_mode.has(claim.id))
        .filter((claim) =>
          this.claims.some(
            (other) =>
              other.reference === claim.reference &&
              other.role === 'hardware-pwm' &&
              routes.some((route) => route.resource === other.resource && route.mode === 'fixed' && route.signal === 'output' && route.pins[0] === claim.resource),
          ),
        )
        .map((claim) => claim.id),
    );
    const kept = this.claims.filter((claim) => !dropped.has(claim.id));
    this.claims.splice(0, this.claims.length, ...kept);
    const traces = this.traces.filter((trace) => !dropped.has(trace.claimId));
    this.traces.splice(0, this.traces.length, ...traces);
  }
}

function unknown(gaps: Iterable<string>, gap: string): Recognition {
  return { status: 'Unknown', claims: [], traces: [], timing: [], gaps: [...new Set([...gaps, gap])].sort(), analysis: null };
}

/** The recognition of one observation document against the current project. */
export function recognise(input: RecognitionInput): Recognition {
  const document = read_document(input.document);
  if (!document) return unknown(k_always, 'recognition.evidence.invalid');
  const stale = stale_check(document, input);
  if (stale) return unknown(k_always, stale);
  const evidence = usable_evidence(document);
  if (evidence.length === 0) return unknown(k_always, 'recognition.api-evidence.unverified');
  const parsed: ParsedUnit[] = document.units.map((unit) => ({
    unit,
    functions: parse_gimple(unit.gimple),
    dependencies: new Set(unit.dependencies.map(normalize_source_path)),
  }));
  const sketch = parsed.find((unit) => unit.unit.kind === 'sketch');
  const entries = sketch?.functions.filter((fn) => (fn.name === 'setup' || fn.name === 'loop') && fn.parameters.length === 0) ?? [];
  if (!sketch || entries.length === 0) return unknown(k_always, 'recognition.entrypoint.unresolved');
  const walk = new Walk(input, evidence, parsed.filter((unit) => unit.unit.kind === 'library'));
  for (const entry of entries) walk.walk(entry, sketch, [], null, [], 0);
  walk.drop_pin_mode_outputs();
  if (walk.claims.length === 0 && walk.timing.length === 0) return unknown(walk.gaps, 'recognition.no-proven-usage');
  const analysed = analyse_resources(input.model.resource_graph, walk.claims, 1);
  return {
    status: 'Partial',
    claims: walk.claims,
    traces: walk.traces,
    timing: walk.timing,
    gaps: [...walk.gaps].sort(),
    analysis: analysed.ok ? analysed.value : null,
  };
}
