// The acceptance plan of an agent task: requirements and the scenarios that check them on the simulated
// Uno, validated once and fixed by the SHA-256 of its canonical JSON.
import { sha256_hex } from '../../hash/sha256';

export type Method = 'simulation' | 'review' | 'hardware';

export interface Requirement {
  id: string;
  text: string;
  method: Method;
}

export interface ScenarioInput {
  atMs: number;
  pin: string;
  value: number;
}

export type Assertion =
  | { id: string; requirement: string; kind: 'pin'; atMs: number; pin: string; value: number }
  | { id: string; requirement: string; kind: 'edges'; fromMs: number; toMs: number; pin: string; min: number; max: number }
  | { id: string; requirement: string; kind: 'serial'; fromMs: number; toMs: number; contains: string };

export interface Scenario {
  id: string;
  name: string;
  durationMs: number;
  inputs: ScenarioInput[];
  assertions: Assertion[];
}

export interface AcceptancePlan {
  version: 1;
  requirements: Requirement[];
  scenarios: Scenario[];
}

export class PlanError extends Error {}

const k_id = /^[A-Za-z][A-Za-z0-9_-]{0,39}$/;
const k_output_pin = /^D(?:[0-9]|1[0-3])$/;
const k_input_pin = /^(?:D(?:[0-9]|1[0-3])|A[0-5])$/;

function fail(message: string): never {
  throw new PlanError(message);
}

function record(value: unknown, name: string, keys: readonly string[]): Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value) || Object.keys(value).some((key) => !keys.includes(key))) {
    fail(`${name}含未知字段或不是对象`);
  }
  return value as Record<string, unknown>;
}

const is_int = (value: unknown, min: number, max: number): value is number => Number.isInteger(value) && (value as number) >= min && (value as number) <= max;
const is_text = (value: unknown, max: number): value is string => typeof value === 'string' && value.trim().length > 0 && value.length <= max && !value.includes('\0');

function requirement_of(value: unknown): Requirement {
  const raw = record(value, '验收条件', ['id', 'text', 'method']);
  if (typeof raw.id !== 'string' || !k_id.test(raw.id) || !is_text(raw.text, 500) || !['simulation', 'review', 'hardware'].includes(raw.method as string)) {
    fail('验收条件编号、文字或验证方式无效');
  }
  return { id: raw.id, text: raw.text.trim(), method: raw.method as Method };
}

function assertion_of(value: unknown, duration: number): Assertion {
  const raw = record(value, '测试断言', ['id', 'requirement', 'kind', 'atMs', 'pin', 'value', 'fromMs', 'toMs', 'min', 'max', 'contains']);
  const shapes: Record<string, string[]> = {
    pin: ['id', 'requirement', 'kind', 'atMs', 'pin', 'value'],
    edges: ['id', 'requirement', 'kind', 'fromMs', 'toMs', 'pin', 'min', 'max'],
    serial: ['id', 'requirement', 'kind', 'fromMs', 'toMs', 'contains'],
  };
  const shape = shapes[raw.kind as string];
  if (!shape || Object.keys(raw).some((key) => !shape.includes(key)) || typeof raw.id !== 'string' || typeof raw.requirement !== 'string') {
    fail('测试断言含未知字段或不是对象');
  }
  if (raw.kind !== 'serial' && (typeof raw.pin !== 'string' || !k_output_pin.test(raw.pin))) fail('输出断言只支持D0–D13');
  if (raw.kind === 'pin') {
    if (!is_int(raw.atMs, 1, duration) || !is_int(raw.value, 0, 1)) fail('引脚断言时间或电平无效');
    return { id: raw.id, requirement: raw.requirement, kind: 'pin', atMs: raw.atMs, pin: raw.pin as string, value: raw.value };
  }
  if (!is_int(raw.fromMs, 0, duration - 1) || !is_int(raw.toMs, raw.fromMs + 1, duration)) fail('断言时间窗口无效');
  if (raw.kind === 'edges') {
    if (!is_int(raw.min, 0, 10_000) || !is_int(raw.max, raw.min, 10_000)) fail('变化次数应为0–10000，max不得小于min；保持不变可用min=0,max=0');
    return { id: raw.id, requirement: raw.requirement, kind: 'edges', fromMs: raw.fromMs, toMs: raw.toMs, pin: raw.pin as string, min: raw.min, max: raw.max };
  }
  if (typeof raw.contains !== 'string' || raw.contains.length < 1 || raw.contains.length > 256) fail('串口断言需要非空contains文字');
  return { id: raw.id, requirement: raw.requirement, kind: 'serial', fromMs: raw.fromMs, toMs: raw.toMs, contains: raw.contains };
}

function scenario_of(value: unknown): Scenario {
  const raw = record(value, '测试场景', ['id', 'name', 'durationMs', 'inputs', 'assertions']);
  if (typeof raw.id !== 'string' || !k_id.test(raw.id) || !is_text(raw.name, 160)) fail('测试场景编号或名称无效');
  if (!is_int(raw.durationMs, 1, 5000)) fail('单个场景需要1–5000毫秒');
  const duration = raw.durationMs;
  const inputs = (Array.isArray(raw.inputs) ? raw.inputs : fail('测试输入含未知字段或不是对象')).map((item): ScenarioInput => {
    const input = record(item, '测试输入', ['atMs', 'pin', 'value']);
    if (!is_int(input.atMs, 0, duration)) fail('输入时间超出场景');
    if (typeof input.pin !== 'string' || !k_input_pin.test(input.pin)) fail('输入引脚只支持D0–D13、A0–A5');
    if (!is_int(input.value, 0, input.pin.startsWith('A') ? 1023 : 1)) fail('数字输入值为0/1；模拟输入为0–1023');
    return { atMs: input.atMs, pin: input.pin, value: input.value };
  });
  const seen = new Set(inputs.map((input) => `${input.atMs}:${input.pin}`));
  if (seen.size !== inputs.length) fail('同一时间不能重复设置同一输入');
  inputs.sort((a, b) => a.atMs - b.atMs);
  if (!Array.isArray(raw.assertions) || raw.assertions.length === 0) fail('每个场景必须有断言');
  const assertions = raw.assertions.map((item) => assertion_of(item, duration));
  const driven = new Set(inputs.map((input) => input.pin));
  if (assertions.some((assertion) => assertion.kind !== 'serial' && driven.has(assertion.pin))) fail('不得对外部输入引脚断言输出成功');
  return { id: raw.id, name: raw.name.trim(), durationMs: duration, inputs, assertions };
}

/** The plan as the agent fixed it, validated and in its canonical order; throws the first violation. */
export function validate_acceptance_plan(value: unknown): AcceptancePlan {
  const raw = record(value, '验收计划', ['version', 'requirements', 'scenarios']);
  if (raw.version !== 1) fail('验收计划version必须为1');
  if (!Array.isArray(raw.requirements) || raw.requirements.length < 1 || raw.requirements.length > 24) fail('验收条件需要1–24项');
  const requirements = raw.requirements.map(requirement_of);
  if (new Set(requirements.map((requirement) => requirement.id)).size !== requirements.length) fail('验收条件编号、文字或验证方式无效');
  if (!Array.isArray(raw.scenarios) || raw.scenarios.length > 6) fail('测试场景最多6项');
  const scenarios = raw.scenarios.map(scenario_of);
  if (new Set(scenarios.map((scenario) => scenario.id)).size !== scenarios.length) fail('测试场景编号或名称无效');
  if (scenarios.reduce((sum, scenario) => sum + scenario.inputs.length, 0) > 256) fail('测试输入超过256项');
  const assertions = scenarios.flatMap((scenario) => scenario.assertions);
  const simulated = new Set(requirements.filter((requirement) => requirement.method === 'simulation').map((requirement) => requirement.id));
  if (new Set(assertions.map((assertion) => assertion.id)).size !== assertions.length || assertions.some((assertion) => !simulated.has(assertion.requirement))) {
    fail('断言需要唯一编号并关联simulation验收条件');
  }
  if (scenarios.reduce((sum, scenario) => sum + scenario.durationMs, 0) > 12_000 || assertions.length > 128) fail('测试总时长或断言超过预算');
  if ([...simulated].some((id) => !assertions.some((assertion) => assertion.requirement === id))) fail('每项模拟验收条件至少关联一个真实断言');
  const used = [...new Set(scenarios.flatMap((scenario) => scenario.inputs.map((input) => input.pin)))];
  for (const scenario of scenarios) {
    const missing = used.filter((pin) => !scenario.inputs.some((input) => input.atMs === 0 && input.pin === pin));
    if (missing.length > 0) {
      fail(
        `验收尚未锁定：场景${scenario.id}缺少外部输入${missing.join('、')}在0ms的明确初值。同一固件每个场景都须初始化本计划声明的所有外部输入，不能猜默认电平；请补齐后重新提交完整计划。`,
      );
    }
  }
  return { version: 1, requirements, scenarios };
}

/** The SHA-256 of the validated plan's JSON in its canonical key order. */
export function contract_sha256(plan: AcceptancePlan): string {
  return sha256_hex(JSON.stringify(plan));
}
