// Pin preflight: every pin a block uses, checked against the pin table of the selected board before
// any build. Only declared, resolvable uses are judged; a pin given by an expression stays unknown.
import { k_undeclared_pin, normalize_pin_value } from './pin_registry';
import type { PinEntry, PinRisk } from './catalogue';
import { board_base, text_of_board, type BoardText } from '../board_text/board_text';

/** A block as the check reads it: its fields and, per input, the block connected there. */
export interface PreflightBlock {
  id: string;
  type: string;
  fields: Record<string, unknown>;
  inputs: Record<string, PreflightBlock | null>;
}

export interface PinRole {
  input: string;
  label: string;
  kind: string;
  access: 'read' | 'write' | 'read-write';
  capabilities: string[];
  sharing?: 'exclusive';
}

interface BlockRule {
  label: string;
  roles: PinRole[];
  differ?: [string, string, string];
}

const role = (input: string, label: string, kind: string, access: PinRole['access'], capability: string, sharing?: 'exclusive'): PinRole => ({
  input,
  label,
  kind,
  access,
  capabilities: [capability],
  ...(sharing ? { sharing } : {}),
});

const single = (label: string, pin: PinRole): BlockRule => ({ label, roles: [pin] });
const write_pin = role('PIN', '输出管脚', 'gpio', 'write', 'digital-output');
const soft_pwm = role('PIN', 'PWM 管脚', 'gpio', 'write', 'digital-output');
const interrupt = role('PIN', '中断管脚', 'interrupt', 'read', 'interrupt');
const pulse = role('PIN', '信号管脚', 'gpio', 'read', 'digital-input');

/** The built-in blocks whose pin inputs the check reads. */
export const k_pin_rules: Readonly<Record<string, BlockRule>> = {
  set_pin_mode: single('设置管脚模式', role('PIN', '管脚', 'gpio', 'read-write', 'digital')),
  write_digital: single('数字输出', write_pin),
  io_digital_write: single('数字输出', write_pin),
  io_digital_read: single('数字输入', role('PIN', '输入管脚', 'gpio', 'read', 'digital-input')),
  io_analog_write: single('模拟输出', role('PIN', 'PWM 管脚', 'pwm', 'write', 'pwm')),
  io_analog_read: single('模拟输入', role('PIN', '模拟管脚', 'adc', 'read', 'adc')),
  io_soft_pwm_write: single('软件模拟输出', soft_pwm),
  io_soft_pwm_stop: single('停止软件模拟输出', soft_pwm),
  io_multi_button_event: single('多功能按键', role('PIN', '按键管脚', 'gpio', 'read', 'digital-input')),
  io_hardware_interrupt_event: single('硬件中断', interrupt),
  io_hardware_interrupt_detach: single('取消硬件中断', interrupt),
  io_software_interrupt_event: single('软件中断', interrupt),
  io_software_interrupt_cancel: single('取消软件中断', interrupt),
  io_pulse_in: single('读取脉冲长度', pulse),
  io_pulse_in_timeout: single('限时读取脉冲', pulse),
  io_pulse_in_long: single('读取长脉冲', pulse),
  io_shift_out: {
    label: 'ShiftOut',
    roles: [role('DATA_PIN', '数据管脚', 'gpio', 'write', 'digital-output'), role('CLOCK_PIN', '时钟管脚', 'gpio', 'write', 'digital-output')],
    differ: ['DATA_PIN', 'CLOCK_PIN', 'ShiftOut 的数据管脚和时钟管脚不能相同。'],
  },
  io_shift_in: {
    label: 'ShiftIn',
    roles: [role('DATA_PIN', '数据管脚', 'gpio', 'read', 'digital-input'), role('CLOCK_PIN', '时钟管脚', 'gpio', 'write', 'digital-output')],
    differ: ['DATA_PIN', 'CLOCK_PIN', 'ShiftIn 的数据管脚和时钟管脚不能相同。'],
  },
  write_servo: single('舵机', role('PIN', '信号管脚', 'pwm', 'write', 'pwm', 'exclusive')),
  serial_setup_with_pins: {
    label: '按引脚初始化串口',
    roles: [role('RX', 'RX', 'uart', 'read', 'uart-rx', 'exclusive'), role('TX', 'TX', 'uart', 'write', 'uart-tx', 'exclusive')],
    differ: ['RX', 'TX', '同一个硬件串口的 RX 和 TX 管脚不能相同。'],
  },
};

export interface BoardPinList {
  name: string;
  fqbn: string;
  /** `fqbn` decoded once where the list is made; null when it is no board. */
  board: BoardText | null;
  pins: PinEntry[];
  packageId: string;
  isCustom: boolean;
  pinEvidenceLevel?: 'verified' | 'publisher' | 'basic';
}

export interface PinUsage {
  id: string;
  blockId: string;
  blockType: string;
  blockLabel: string;
  inputName: string;
  roleLabel: string;
  roleId: string;
  resolution: 'known' | 'invalid' | 'unknown';
  value?: string;
  boardLabel?: string;
  unknownReason?: 'missing_input' | 'invalid_literal' | 'dynamic_expression';
  expressionType?: string;
  resourceKind: string;
  access: string;
  sharing?: string;
  requiredCapabilities: string[];
}

export interface PreflightIssue {
  id: string;
  code: string;
  severity: 'blocker' | 'warning' | 'notice';
  title: string;
  detail: string;
  blockId?: string;
  usageIds: string[];
  /** A board's blocker shown as a warning, as its pin data is not Zarn-verified. */
  downgraded?: boolean;
}

export interface PreflightReport {
  status: 'ready' | 'unsupported-board';
  boardFqbn: string;
  boardBaseFqbn: string;
  boardName: string;
  analyzedBlockCount: number;
  usages: PinUsage[];
  pinEvidenceLevel: 'verified' | 'publisher' | 'basic';
  issues: PreflightIssue[];
  blockers: PreflightIssue[];
  warnings: PreflightIssue[];
  notices: PreflightIssue[];
  canCompile: boolean;
}

export interface PreflightInput {
  blocks: PreflightBlock[];
  /** The board the build targets, with its options; null when none is picked. */
  board: BoardText | null;
  boards: BoardPinList[];
  options?: Record<string, string>;
  packageId?: string;
  code?: string;
}

const k_wifi_types = new Set(['wifi_connect', 'wifi_wait_until_ready', 'wifi_local_ip', 'wifi_set_protocol', 'wifi_get_rssi', 'wifi_get_channel']);

const k_families: Record<string, string[]> = {
  digital: ['digital', 'gpio', 'digital-input', 'digital-output'],
  'digital-input': ['digital-input', 'digital', 'gpio', 'input'],
  'digital-output': ['digital-output', 'digital', 'gpio', 'output'],
  adc: ['adc', 'analog', 'analog-input'],
  'analog-input': ['adc', 'analog', 'analog-input'],
  pwm: ['pwm', 'analog-output'],
  interrupt: ['interrupt', 'external-interrupt'],
  'uart-rx': ['uart-rx', 'uart', 'rx'],
  'uart-tx': ['uart-tx', 'uart', 'tx'],
};

const word = (text: string) => text.trim().toLowerCase().replace(/_/g, '-');

function select_board(boards: BoardPinList[], target: BoardText | null, package_id?: string): BoardPinList | undefined {
  const base = target === null ? '' : board_base(target);
  const fqbn = text_of_board(target);
  const base_of = (list: BoardPinList) => (list.board === null ? '' : board_base(list.board));
  if (package_id) return boards.find((list) => (list.packageId || base_of(list)) === package_id && base_of(list) === base);
  return boards.find((board) => board.fqbn === fqbn) ?? boards.find((board) => board.fqbn === base);
}

function shows_sentinel(block: PreflightBlock): boolean {
  return Object.values(block.fields).some((value) => value === k_undeclared_pin);
}

function role_id(block: PreflightBlock, pin: PinRole): string {
  if (block.type !== 'set_pin_mode') return pin.capabilities.find((c) => c === 'digital-output' || c === 'digital-input') ?? pin.kind;
  const mode = String(block.fields.MODE ?? '');
  if (mode === 'OUTPUT') return 'digital-output';
  if (['INPUT', 'INPUT_PULLUP', 'INPUT_PULLDOWN'].includes(mode)) return 'digital-input';
  return 'unknown';
}

type Resolved = Pick<PinUsage, 'resolution' | 'value' | 'unknownReason' | 'expressionType'>;

function resolve_input(connected: PreflightBlock | null): Resolved {
  if (!connected) return { resolution: 'unknown', unknownReason: 'missing_input' };
  let raw: unknown;
  if (connected.type === 'board_pin_selector') raw = connected.fields.PIN;
  else if (connected.type === 'math_number') {
    const number = Number(connected.fields.NUM);
    raw = Number.isSafeInteger(number) && number >= 0 ? number : undefined;
  } else if (connected.type === 'text') raw = connected.fields.TEXT;
  else return { resolution: 'unknown', unknownReason: 'dynamic_expression', expressionType: connected.type };
  const value = normalize_pin_value(raw);
  return value === null ? { resolution: 'unknown', unknownReason: 'invalid_literal' } : { resolution: 'known', value };
}

/** Whether a board risk applies under these board options and sketch features. */
export function risk_active(risk: PinRisk, options: Record<string, string>, features: Set<string>): boolean {
  for (const [key, values] of Object.entries(risk.when?.options ?? {})) if (!values.map(String).includes(String(options[key] ?? ''))) return false;
  return (risk.when?.features ?? []).every((feature) => features.has(feature));
}

function compare_natural(a: string, b: string): number {
  return a.localeCompare(b, undefined, { numeric: true, sensitivity: 'base' });
}

/** Why a board without a trusted pin list is not checked. */
function unsupported_board_issue(): PreflightIssue {
  return {
    id: 'unsupported-board',
    code: 'unsupported-board',
    severity: 'notice',
    title: '当前板卡暂不执行引脚体检',
    detail: '当前板卡没有可校验的引脚清单。第三方板卡必须在已通过门禁的板卡包中声明 pins，体检不会按名称猜测。',
    usageIds: [],
  };
}

/** The blocker of blocks that use pins on a board without a trusted pin list. */
function missing_catalog_issue(collected: PreflightBlock[]): PreflightIssue {
  return {
    id: 'missing-trusted-pin-catalog',
    code: 'missing-trusted-pin-catalog',
    severity: 'blocker',
    title: '缺少可信引脚清单',
    detail: `工作区有 ${collected.length} 个使用引脚资源的积木，但当前板卡包未提供通过质量门禁的 pins 元数据。为防止错误引脚进入生成代码，已阻止编译。`,
    blockId: collected[0].id,
    usageIds: [],
  };
}

/** What a pin usage is checked against: the board's pin list, its options and the sketch's features. */
interface UsageCheck {
  board: BoardPinList;
  options: Record<string, string>;
  features: Set<string>;
  evidence: string;
}

/** The board's pins by value and alias, lower-cased; an alias two pins share finds neither. */
function pin_lookup(board: BoardPinList): Map<string, PinEntry | null> {
  const pins = board.pins.filter((pin) => pin.label && normalize_pin_value(pin.value) !== null);
  const lookup = new Map<string, PinEntry | null>();
  for (const pin of pins) {
    for (const key of [pin.value, ...(pin.aliases ?? [])].map((k) => k.toLowerCase())) {
      const seen = lookup.get(key);
      lookup.set(key, seen === undefined || seen === pin ? pin : null);
    }
  }
  return lookup;
}

/** The issues of one pin usage: unresolved or off the board, missing capabilities, reserved, or a declared risk. */
function usage_issues(usage: PinUsage, found: PinEntry | null | undefined, pin: PinRole, label: string, check: UsageCheck, push: (issue: PreflightIssue) => void) {
  const { board, options, features, evidence } = check;
  const at = { blockId: usage.blockId, usageIds: [usage.id] };
  if (usage.resolution === 'unknown') {
    if (usage.unknownReason === 'missing_input') {
      push({ id: `missing:${usage.id}`, code: 'missing-pin-input', severity: 'warning', title: `${label}缺少${pin.label}`, detail: '该输入未连接。当前生成器可能使用默认值，但体检不会替你猜测实际接线。', ...at });
    } else if (usage.unknownReason === 'invalid_literal') {
      push({ id: `invalid:${usage.id}`, code: 'invalid-pin-literal', severity: 'warning', title: `${label}的${pin.label}不是有效引脚字面量`, detail: '请使用板卡引脚选择积木、非负整数，或 A0 这类模拟引脚常量。', ...at });
    } else {
      push({
        id: `dynamic:${usage.id}`,
        code: 'dynamic-pin-expression',
        severity: 'notice',
        title: `${label}的${pin.label}将在运行时确定`,
        detail: `连接的是${usage.expressionType || '动态表达式'}，本轮只记录为未知，不据此判断冲突。`,
        ...at,
      });
    }
    return;
  }
  if (usage.resolution === 'invalid') {
    push({
      id: `not-on-board:${usage.id}`,
      code: 'pin-not-on-board',
      severity: 'warning',
      title: `${label}使用了板卡清单外的引脚 ${usage.value}`,
      detail: `当前官方板卡数据为“${board.name}”。这可能是别名或接线错误，第一阶段只提示，不阻断编译。`,
      ...at,
    });
    return;
  }
  const pin_entry = found!;
  const words = (pin_entry.capabilities ?? []).map(word);
  if (words.length === 0) {
    const needed = pin.capabilities.join(' / ');
    push({
      id: `capability-unknown:${usage.id}:${pin.capabilities.join(',')}`,
      code: 'pin-capability-unknown',
      severity: 'notice',
      title: `${pin_entry.label}尚未声明 ${needed} 能力证据`,
      detail: `积木“${label}”需要这些能力；当前保持未知且不阻止编译，不会把“未声明”冒充为“支持”。`,
      ...at,
    });
  } else {
    const missing = pin.capabilities.filter((capability) => !(k_families[capability] ?? [capability]).some((w) => words.includes(w)));
    if (missing.length > 0) {
      push({
        id: `capability:${usage.id}:${missing.join(',')}`,
        code: 'pin-capability-mismatch',
        severity: 'warning',
        title: `${pin_entry.label}的能力清单不包含 ${missing.join(' / ')}`,
        detail: `积木“${label}”需要 ${missing.join('、')}。该结论来自当前板卡包的结构化引脚表；请核对接线或板卡资料。`,
        ...at,
      });
    }
  }
  if (pin_entry.reserved_by && (Array.isArray(pin_entry.reserved_by) ? pin_entry.reserved_by.length > 0 : pin_entry.reserved_by !== '')) {
    const owners = Array.isArray(pin_entry.reserved_by) ? pin_entry.reserved_by : [pin_entry.reserved_by];
    push({
      id: `reserved:${usage.id}`,
      code: 'pin-reserved',
      severity: 'warning',
      title: `${pin_entry.label}已保留给 ${owners.join('、')}`,
      detail: '保留资源由当前板卡引脚合同明确声明。Zarn 先提示风险，不会仅凭发布者自报静默阻止编译。',
      ...at,
    });
  }
  for (const risk of pin_entry.risks ?? []) {
    if (!risk_active(risk, options, features)) continue;
    const names = [pin.kind, pin.access, pin.input, pin.label, ...pin.capabilities];
    if (risk.roles && !risk.roles.some((r) => names.includes(r))) continue;
    const downgraded = risk.severity === 'blocker' && evidence !== 'verified';
    push({
      id: `risk:${risk.code}:${usage.id}`,
      code: 'pin-risk',
      severity: downgraded ? 'warning' : risk.severity,
      title: `${pin_entry.label}：${risk.title}`,
      detail: (risk.detail ?? '当前用法命中了板卡声明的引脚风险。') + (downgraded ? ' 此数据尚未达到 Zarn 已验证级别，因此只警告、不阻止。' : ''),
      ...(downgraded ? { downgraded: true } : {}),
      ...at,
    });
  }
}

/** Pins used in two roles where the pin or one of its usages is exclusive. */
function exclusive_issues(usages: PinUsage[], lookup: Map<string, PinEntry | null>): PreflightIssue[] {
  const issues: PreflightIssue[] = [];
  const groups = new Map<string, PinUsage[]>();
  for (const usage of usages) if (usage.resolution === 'known' && usage.value) groups.set(usage.value, [...(groups.get(usage.value) ?? []), usage]);
  for (const value of [...groups.keys()].sort(compare_natural)) {
    const group = groups.get(value)!;
    const roles = new Set(group.map((usage) => (usage.roleId !== 'unknown' ? usage.roleId : usage.resourceKind)));
    const pin_entry = lookup.get(value.toLowerCase());
    if (group.length >= 2 && roles.size >= 2 && (pin_entry?.sharing === 'exclusive' || group.some((usage) => usage.sharing === 'exclusive'))) {
      issues.push({
        id: `exclusive:${value}`,
        code: 'exclusive-pin-reused',
        severity: 'warning',
        title: `${pin_entry?.label ?? value}存在多个独占用法`,
        detail: '至少一项结构化资源声明要求独占。共享总线仍应声明为 shared；当前只警告并列出所有占用位置。',
        usageIds: group.map((usage) => usage.id),
      });
    }
  }
  return issues;
}

/** Runs the check; reads the blocks and changes nothing. */
export function run_pin_preflight(input: PreflightInput): PreflightReport {
  const options = input.options ?? {};
  const board = select_board(input.boards, input.board, input.packageId);
  const collected = input.blocks.filter((block) => k_pin_rules[block.type]);
  const features = new Set<string>();
  if (input.blocks.some((block) => k_wifi_types.has(block.type)) || /#include\s*[<"](?:WiFi|ESP8266WiFi)\.h[>"]|\bWiFi\s*\./i.test(input.code ?? '')) {
    features.add('wifi');
  }
  const issues: PreflightIssue[] = [];
  const sentinel_blocks = input.blocks.filter(shows_sentinel);
  for (const block of sentinel_blocks) {
    issues.push({
      id: `undeclared-pin:${block.id}`,
      code: 'undeclared-pin-sentinel',
      severity: 'blocker',
      title: '积木仍在使用“未声明引脚”占位值',
      detail: board
        ? '该值只用于界面提示，不能进入 C/C++。请从当前精确板卡包的引脚列表重新选择。'
        : '当前板卡没有可信的引脚值可供该积木生成源码。请选择声明了 pins 的板卡包，或先移除这个引脚积木。',
      blockId: block.id,
      usageIds: [],
    });
  }
  const evidence = board?.pinEvidenceLevel ?? (board?.isCustom ? 'publisher' : 'basic');
  const finish = (status: PreflightReport['status'], usages: PinUsage[]): PreflightReport => {
    const of = (severity: PreflightIssue['severity']) => issues.filter((issue) => issue.severity === severity);
    return {
      status,
      boardFqbn: text_of_board(input.board),
      boardBaseFqbn: input.board === null ? '' : board_base(input.board),
      boardName: board?.name ?? '',
      analyzedBlockCount: collected.length,
      usages,
      pinEvidenceLevel: evidence,
      issues,
      blockers: of('blocker'),
      warnings: of('warning'),
      notices: of('notice'),
      canCompile: of('blocker').length === 0,
    };
  };
  if (!board) {
    issues.unshift(unsupported_board_issue());
    if (collected.length > 0 && sentinel_blocks.length === 0) issues.push(missing_catalog_issue(collected));
    return finish('unsupported-board', []);
  }

  const lookup = pin_lookup(board);
  const check: UsageCheck = { board, options, features, evidence };

  const usages: PinUsage[] = [];
  const push = (issue: PreflightIssue) => issues.push(issue);
  for (const block of collected) {
    const rule = k_pin_rules[block.type];
    const values: Record<string, string | undefined> = {};
    for (const pin of rule.roles) {
      const resolved = resolve_input(block.inputs[pin.input] ?? null);
      const found = resolved.resolution === 'known' ? lookup.get(resolved.value!.toLowerCase()) : undefined;
      const usage: PinUsage = {
        id: `${block.id}:${pin.input}`,
        blockId: block.id,
        blockType: block.type,
        blockLabel: rule.label,
        inputName: pin.input,
        roleLabel: pin.label,
        roleId: role_id(block, pin),
        ...resolved,
        resolution: resolved.resolution === 'known' && !found ? 'invalid' : resolved.resolution,
        ...(found ? { value: found.value, boardLabel: found.label } : {}),
        resourceKind: pin.kind,
        access: pin.access,
        ...(pin.sharing ? { sharing: pin.sharing } : {}),
        requiredCapabilities: pin.capabilities,
      };
      usages.push(usage);
      values[pin.input] = usage.value;
      usage_issues(usage, found, pin, rule.label, check, push);
    }
    if (rule.differ) {
      const [a, b, message] = rule.differ;
      if (values[a] !== undefined && values[a] === values[b]) {
        push({
          id: `collision:${block.id}:${a}:${b}`,
          code: 'same-block-pin-collision',
          severity: 'blocker',
          title: `${rule.label}内部引脚重复`,
          detail: `${message} 当前均为 ${values[a]}。`,
          blockId: block.id,
          usageIds: [`${block.id}:${a}`, `${block.id}:${b}`],
        });
      }
    }
  }

  for (const issue of exclusive_issues(usages, lookup)) push(issue);
  return finish('ready', usages);
}

/** The log line of a build the check stopped. */
export function preflight_block_line(report: PreflightReport, action: 'compile' | 'upload', english: boolean): string {
  const titles = report.blockers.map((issue) => issue.title);
  return english
    ? `[Pin Preflight] Blocked ${action === 'compile' ? 'build' : 'upload'}: ${titles.join('; ')}`
    : `[引脚体检] 已阻止${action === 'compile' ? '编译' : '上传'}：${titles.join('；')}`;
}
