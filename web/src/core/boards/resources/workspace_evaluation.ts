// The resource claims of a workspace's blocks on an AVR board, by the fixed rules of the built-in
// blocks, and the analysis of them on the board's resource graph. Blocks no rule covers are gaps,
// never guesses.

import type { PreflightBlock } from '../pin_preflight';
import { build_avr_model_for } from './avr_models';
import { build_esp32_model } from './esp32_models';
import type { ReadyModel } from './board_model';
import { claims_from_declarations, type BlockGap, type ClaimCatalogEntry } from './claim_declarations';

export type { BlockGap } from './claim_declarations';
import { analyse_resources, type AnalysisReport, type ResourceClaim } from './resource_analysis';
import { validate_resource_graph, type Checked, type Coverage, type ResolvedBoard, type ResolvedIdentity } from './resource_graph';
import { board_platform, parse_board_text } from '../../board_text/board_text';

export interface EvaluationCoverage {
  declarationCoverage: Coverage;
  analysisCoverage: Coverage;
  hardwareEvidence: 'source-verified-not-hardware-tested';
  projectCoverage: Coverage;
}

/** What the evaluation takes beyond the built-in rules: a custom board's graph and the loaded packages' block entries. */
export interface EvaluationOptions {
  boardResourceGraph?: unknown;
  catalog?: readonly ClaimCatalogEntry[];
}

type BlockClaims = { claims: ResourceClaim[]; gaps: BlockGap[] };

export type WorkspaceEvaluation =
  | { status: 'ready'; model: ReadyModel; claims: ResourceClaim[]; gaps: BlockGap[]; report: AnalysisReport; coverage: EvaluationCoverage }
  | { status: 'not-applicable' | 'unavailable'; reason: string };

const k_value_blocks = new Set([
  'math_number', 'text', 'logic_boolean', 'board_pin_selector', 'serial_baudrate_selector', 'io_level',
  'controls_global_defs_custom', 'controls_setup_custom', 'controls_loop_custom', 'macro_define_custom',
  'code_include_custom', 'code_comment_custom',
]);
const k_serial_setup = new Set(['serial_setup', 'serial_begin', 'serial_setup_with_pins']);
const k_serial_blocks = new Set([
  'serial_print', 'serial_println', 'serial_available', 'serial_read_string', 'serial_read_string_until', 'serial_read_byte',
  'serial_flush_input', 'serial_write_raw', 'serial_print_number', 'serial_read_if_available', ...k_serial_setup,
]);
const k_pwm_blocks = new Set(['io_analog_write', 'io_soft_pwm_write', 'io_soft_pwm_stop']);
const k_decimal = /^-?\d+$/;
const k_builtin_library = 'zarn.builtin';

/** The identity as the build reports it, when it has the five texts and a text-only option map; its board decoded here. */
export function read_resolved_identity(value: unknown): ResolvedBoard | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const texts = [v.fqbn, v.mcu, v.variant, v.coreVersion, v.fCpu];
  if (!texts.every((text) => typeof text === 'string' && text !== '')) return null;
  if (typeof v.options !== 'object' || v.options === null || Array.isArray(v.options)) return null;
  if (!Object.values(v.options).every((option) => typeof option === 'string')) return null;
  const fqbn = v.fqbn as string;
  return { fqbn, board: parse_board_text(fqbn), mcu: v.mcu as string, variant: v.variant as string, coreVersion: v.coreVersion as string, fCpu: v.fCpu as string, options: { ...(v.options as Record<string, string>) } };
}

/** The GPIO resource whose id or alias is the value. */
export function gpio_of(model: ReadyModel, value: string | null): string | null {
  if (value === null) return null;
  const found = model.resource_graph.resources.find((resource) => resource.type === 'gpio' && (resource.id === value || resource.aliases?.includes(value)));
  return found?.id ?? null;
}

function text_of(value: unknown): string | null {
  if (typeof value === 'number' && Number.isSafeInteger(value)) return String(value);
  return typeof value === 'string' ? value.trim() : null;
}

// The value a connected value block gives: its pin, number, text or baud.
function connected_value(block: PreflightBlock | null | undefined): string | null {
  if (!block) return null;
  const field = { board_pin_selector: 'PIN', math_number: 'NUM', text: 'TEXT', serial_baudrate_selector: 'BAUD' }[block.type];
  return field ? text_of(block.fields[field]) : null;
}

function input_or_field(block: PreflightBlock, name: string): string | null {
  return name in block.inputs ? connected_value(block.inputs[name]) : text_of(block.fields[name]);
}

class ClaimCollector {
  readonly claims: ResourceClaim[] = [];
  readonly gaps: BlockGap[] = [];
  constructor(private readonly model: ReadyModel) {}

  gpio(value: string | null): string | null {
    return gpio_of(this.model, value);
  }

  add(block: PreflightBlock, resource: string, role: string, owner: string, configuration: ResourceClaim['configuration'] = {}, signals: Record<string, string> = {}): void {
    this.claims.push({ id: `project:${this.claims.length}`, reference: block.id, owner: JSON.stringify([k_builtin_library, owner]), resource, role, configuration, signals });
  }

  gap(block: PreflightBlock, code: string): void {
    this.gaps.push({ block: block.id, code });
  }

  /** The declared claims of library blocks, numbered on after the built-in ones. */
  declared(catalog: readonly ClaimCatalogEntry[], blocks: readonly PreflightBlock[]): Checked<null> {
    if (blocks.length === 0) return { ok: true, value: null };
    const start = this.claims.length;
    const found = claims_from_declarations(this.model.resource_graph, catalog, blocks, (index) => `project:${start + index}`);
    if (!found.ok) return found;
    this.claims.push(...found.value.claims);
    this.gaps.push(...found.value.gaps);
    return { ok: true, value: null };
  }
}

function digital_role(block: PreflightBlock): string | null {
  if (block.type === 'io_digital_read') return 'digital-input';
  if (block.type !== 'set_pin_mode') return 'digital-output';
  const mode = text_of(block.fields.MODE);
  return mode === 'OUTPUT' ? 'digital-output' : mode === 'INPUT' || mode === 'INPUT_PULLUP' ? 'digital-input' : null;
}

function claim_digital(collector: ClaimCollector, block: PreflightBlock): boolean {
  const role = digital_role(block);
  const pin = input_or_field(block, 'PIN');
  const gpio = collector.gpio(pin);
  if (!role || !gpio) return false;
  collector.add(block, gpio, role, `${role}.${gpio.replace(/^gpio\./, '')}`);
  return true;
}

function claim_pwm(collector: ClaimCollector, model: ReadyModel, block: PreflightBlock): boolean {
  const pin = input_or_field(block, 'PIN');
  const gpio = collector.gpio(pin);
  if (!gpio) return false;
  const number = gpio.replace(/^gpio\./, '');
  const duty = block.type === 'io_soft_pwm_stop' ? '0' : connected_value(block.inputs.VALUE);
  if (duty === null || !k_decimal.test(duty)) collector.gap(block, 'dynamic-pwm-duty');
  const channel = model.pwm[number];
  if (channel && duty !== '0' && duty !== '255') collector.add(block, channel, 'hardware-pwm', `pwm.${number}`);
  else collector.add(block, gpio, 'digital-output', `digital-output.${number}`);
  return true;
}

function claim_adc(collector: ClaimCollector, model: ReadyModel, block: PreflightBlock): boolean {
  const channel = model.adc[input_or_field(block, 'PIN') ?? ''];
  if (!channel) return false;
  collector.add(block, channel, 'analog-read', channel);
  return true;
}

function serial_port(block: PreflightBlock): string {
  return block.type === 'serial_setup_with_pins' ? (text_of(block.fields.PORT) ?? 'Serial') : 'Serial';
}

// The baud one set-up block gives; null when it is an expression.
function setup_baud(block: PreflightBlock): string | null {
  if (block.type === 'serial_begin' && block.inputs.CONTENT) return connected_value(block.inputs.CONTENT);
  if ('BAUD' in block.inputs) return block.inputs.BAUD ? connected_value(block.inputs.BAUD) : '9600';
  return text_of(block.fields.BAUD) ?? '9600';
}

// The port's baud over all its set-up blocks: the default without any, their common value, or none.
function port_baud(blocks: readonly PreflightBlock[], port: string): string | null {
  const bauds = blocks.filter((block) => k_serial_setup.has(block.type) && serial_port(block) === port).map(setup_baud);
  if (bauds.length === 0) return '115200';
  return bauds.every((baud) => baud !== null && baud === bauds[0]) ? bauds[0] : null;
}

function claim_serial(collector: ClaimCollector, model: ReadyModel, blocks: readonly PreflightBlock[], block: PreflightBlock): boolean {
  const port = serial_port(block);
  const uart = model.resource_graph.resources.find((resource) => resource.type === 'uart-controller' && resource.aliases?.includes(port));
  if (!['Serial', 'Serial1', 'Serial2'].includes(port) || !uart) {
    collector.gap(block, 'unavailable-uart-port');
    return true;
  }
  const baud = port_baud(blocks, port);
  if (baud === null || !/^\d+$/.test(baud) || Number(baud) <= 0) return false;
  collector.add(block, uart.id, 'hardware-uart', port, { baud: Number(baud) });
  return true;
}

/** The claims and block-level gaps of the AVR rules, with the core's own timebase claim. */
export function avr_block_claims(model: ReadyModel, blocks: readonly PreflightBlock[], catalog: readonly ClaimCatalogEntry[] = []): Checked<BlockClaims> {
  const collector = new ClaimCollector(model);
  const declared: PreflightBlock[] = [];
  for (const block of blocks) {
    if (k_value_blocks.has(block.type)) continue;
    let claimed: boolean;
    if (['write_digital', 'io_digital_write', 'io_digital_read', 'set_pin_mode'].includes(block.type)) claimed = claim_digital(collector, block);
    else if (k_pwm_blocks.has(block.type)) claimed = claim_pwm(collector, model, block);
    else if (block.type === 'io_analog_read') claimed = claim_adc(collector, model, block);
    else if (k_serial_blocks.has(block.type)) claimed = claim_serial(collector, model, blocks, block);
    else {
      other_block(collector, catalog, declared, block);
      continue;
    }
    if (!claimed) collector.gap(block, 'unresolved-builtin-claim');
  }
  const library = collector.declared(catalog, declared);
  if (!library.ok) return library;
  const claims: ResourceClaim[] = [
    ...collector.claims,
    { id: 'core:timebase', reference: 'core:wiring.c', owner: 'arduino-core', resource: 'TIMER0', role: 'core-timebase', configuration: {}, signals: {} },
  ];
  return { ok: true, value: { claims, gaps: collector.gaps } };
}

// A block no built-in rule covers: its package's declaration when the catalogue has an entry.
function other_block(collector: ClaimCollector, catalog: readonly ClaimCatalogEntry[], declared: PreflightBlock[], block: PreflightBlock): void {
  if (catalog.some((entry) => entry.type === block.type)) declared.push(block);
  else collector.gap(block, 'builtin-claim-not-covered');
}

function is_input_only(model: ReadyModel, gpio: string): boolean {
  return model.resource_graph.resources.find((resource) => resource.id === gpio)?.capabilities?.includes('input-only') ?? false;
}

function esp32_digital(collector: ClaimCollector, model: ReadyModel, block: PreflightBlock): void {
  const input = block.type === 'io_digital_read' || (block.type === 'set_pin_mode' && text_of(block.fields.MODE) !== 'OUTPUT');
  const role = input ? 'digital-input' : 'digital-output';
  const gpio = collector.gpio(input_or_field(block, 'PIN'));
  if (!gpio) return collector.gap(block, 'unresolved-gpio');
  if (!input && is_input_only(model, gpio)) return collector.gap(block, 'input-only-gpio');
  collector.add(block, gpio, role, `${role}.${gpio.replace(/^gpio\./, '')}`);
}

function esp32_pwm(collector: ClaimCollector, model: ReadyModel, block: PreflightBlock): void {
  const gpio = collector.gpio(input_or_field(block, 'PIN'));
  if (!gpio) return collector.gap(block, 'unresolved-pwm-pin');
  if (is_input_only(model, gpio)) return collector.gap(block, 'input-only-pwm-pin');
  const duty = block.type === 'io_soft_pwm_stop' ? '0' : connected_value(block.inputs.VALUE);
  if (duty === null || !k_decimal.test(duty)) collector.gap(block, 'dynamic-pwm-duty');
  collector.add(block, gpio, 'pwm-output-pin', `pwm.pin.${gpio.replace(/^gpio\./, '')}`);
  collector.add(block, 'ledc', 'hardware-pwm', `pwm.channel.${block.id}`);
  // The core allocates LEDC channels while the program runs.
  collector.gap(block, 'dynamic-ledc-channel-unresolved');
}

function esp32_serial(collector: ClaimCollector, model: ReadyModel, block: PreflightBlock): void {
  const port = serial_port(block);
  const defaults = model.serialDefaults?.[port];
  if (!defaults) return collector.gap(block, 'unavailable-uart-port');
  const connected = 'BAUD' in block.inputs ? block.inputs.BAUD : block.inputs.CONTENT;
  const baud = connected ? connected_value(connected) : (text_of(block.fields.BAUD) ?? '115200');
  const configuration: ResourceClaim['configuration'] = {};
  if (baud === null || !/^\d+$/.test(baud)) collector.gap(block, 'dynamic-uart-baud');
  else configuration.baud = Number(baud);
  const pins = { rx: collector.gpio(connected_value(block.inputs.RX)), tx: collector.gpio(connected_value(block.inputs.TX)) };
  const signals: Record<string, string> = {};
  if (defaults.transport === 'uart') {
    for (const signal of ['rx', 'tx'] as const) {
      const chosen = pins[signal] ?? defaults[signal];
      if (chosen) signals[signal] = chosen;
    }
  } else if (block.inputs.RX || block.inputs.TX) {
    collector.gap(block, 'serial-transport-does-not-accept-pins');
  }
  collector.add(block, defaults.resource, defaults.transport === 'uart' ? 'hardware-uart' : 'hardware-serial', port, configuration, signals);
}

/** The claims and block-level gaps of the ESP32 rules; the core claims nothing of its own here. */
export function esp32_block_claims(model: ReadyModel, blocks: readonly PreflightBlock[], catalog: readonly ClaimCatalogEntry[] = []): Checked<BlockClaims> {
  const collector = new ClaimCollector(model);
  const declared: PreflightBlock[] = [];
  for (const block of blocks) {
    if (k_value_blocks.has(block.type)) continue;
    if (['write_digital', 'io_digital_write', 'io_digital_read', 'set_pin_mode'].includes(block.type)) esp32_digital(collector, model, block);
    else if (k_pwm_blocks.has(block.type)) esp32_pwm(collector, model, block);
    else if (block.type === 'io_analog_read') {
      const channel = model.adc[input_or_field(block, 'PIN') ?? ''];
      if (channel) collector.add(block, channel, 'analog-read', channel);
      else collector.gap(block, 'unsupported-analog-pin');
    } else if (k_serial_blocks.has(block.type)) esp32_serial(collector, model, block);
    else other_block(collector, catalog, declared, block);
  }
  const library = collector.declared(catalog, declared);
  if (!library.ok) return library;
  return { ok: true, value: { claims: collector.claims, gaps: collector.gaps } };
}

function ready(model: ReadyModel, found: Checked<BlockClaims>, analysis_partial: boolean, project: Coverage | null): WorkspaceEvaluation {
  if (!found.ok) return { status: 'unavailable', reason: found.error };
  const { claims, gaps } = found.value;
  const analysed = analyse_resources(model.resource_graph, claims, gaps.length);
  if (!analysed.ok) return { status: 'unavailable', reason: analysed.error };
  const report = analysed.value;
  const declaration: Coverage = gaps.length > 0 ? 'partial' : 'full';
  return {
    status: 'ready',
    model,
    claims,
    gaps,
    report,
    coverage: {
      declarationCoverage: declaration,
      analysisCoverage: analysis_partial || report.gaps.length > 0 ? 'partial' : 'full',
      hardwareEvidence: 'source-verified-not-hardware-tested',
      projectCoverage: project ?? declaration,
    },
  };
}

// A custom board's own graph: every block's claims come from its package's declaration.
function evaluate_on_custom_graph(identity: ResolvedIdentity, raw: unknown, blocks: readonly PreflightBlock[], catalog: readonly ClaimCatalogEntry[]): WorkspaceEvaluation {
  const graph = validate_resource_graph(raw);
  if (!graph.ok) return { status: 'unavailable', reason: 'invalid-board-resource-graph' };
  const model: ReadyModel = { status: 'ready', identity, resource_graph: graph.value, pwm: {}, adc: {}, coreDependencies: {} };
  const analysed = blocks.filter((block) => !k_value_blocks.has(block.type));
  return ready(model, claims_from_declarations(graph.value, catalog, analysed), false, null);
}

/**
 * The workspace's evaluation for the resolved identity: a custom board's graph with declared claims
 * only, else the AVR or ESP32 rules on the board's model.
 */
export function evaluate_workspace(identity: ResolvedBoard, blocks: readonly PreflightBlock[], options: EvaluationOptions = {}): WorkspaceEvaluation {
  const catalog = options.catalog ?? [];
  if (options.boardResourceGraph !== undefined) return evaluate_on_custom_graph(identity, options.boardResourceGraph, blocks, catalog);
  const esp32 = identity.board !== null && board_platform(identity.board) === 'esp32:esp32';
  const built = esp32 ? build_esp32_model(identity) : build_avr_model_for(identity);
  if (!built.ok) return { status: 'unavailable', reason: built.error };
  if (built.value.status !== 'ready') return { status: built.value.status, reason: built.value.reason };
  const model = built.value;
  return ready(model, esp32 ? esp32_block_claims(model, blocks, catalog) : avr_block_claims(model, blocks, catalog), esp32, 'partial');
}
