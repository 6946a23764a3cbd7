// The verification side of an agent task: what the behaviour check can do for the current target, the
// acceptance plan that fixes the task's requirements (a later plan must hash the same), and each
// requirement's status against the latest behaviour result.
import { k_engine, type BehaviorResult } from '../behavior/simulation';
import { contract_sha256, validate_acceptance_plan, type AcceptancePlan } from '../behavior/acceptance_plan';

class VerificationError extends Error {}

function fail(message: string): never {
  throw new VerificationError(message);
}

const k_example_plan = {
  version: 1,
  requirements: [
    { id: 'led', text: 'D13每250ms翻转', method: 'simulation' },
    { id: 'wiring', text: 'LED接线与亮度需在真机上确认', method: 'hardware' },
  ],
  scenarios: [
    { id: 'heartbeat', name: 'heartbeat', durationMs: 1100, inputs: [], assertions: [{ id: 'blink', requirement: 'led', kind: 'edges', pin: 'D13', fromMs: 100, toMs: 1100, min: 3, max: 5 }] },
  ],
};
const k_example_unverified = {
  version: 1,
  requirements: [
    { id: 'logic', text: '生成代码的逻辑需人工核对', method: 'review' },
    { id: 'wiring', text: '接线与实际效果需在真机上确认', method: 'hardware' },
  ],
  scenarios: [],
};

/** The answer of get_verification_capabilities. */
export function verification_capabilities(available: boolean, fqbn: string) {
  return {
    available,
    target: fqbn,
    compilation: { available: true, route: 'current-fqbn-core-and-options' },
    hardware: false,
    engine: available ? k_engine : null,
    programmingAvailable: true,
    methods: available ? ['simulation', 'review', 'hardware'] : ['review', 'hardware'],
    example: available ? k_example_plan : k_example_unverified,
    supported: available
      ? '16MHz ATmega328P Uno/Nano，GPIO、定时器、ADC默认AVCC参考、USART0。SPI/I2C/EEPROM/看门狗等未建模外设不判通过。'
      : '当前配置尚无已接入的指令模拟器；AI 编程、补库和本地编译仍可继续。',
    limits: '输入D0–D13为0/1、A0–A5为0–1023，每个场景在0ms设置全部外部输入；edges的min=0,max=0检查稳定窗口；最多6个场景、单个5秒、总计12秒、128个断言、256个输入。',
    instruction: '根据用户的真实需求设置断言；固定后不能削弱。',
  };
}

/** A plan fixed for the task: the first one valid, every later one with the same contract hash. */
export function fix_acceptance_plan(fixed: AcceptancePlan | null, args: unknown, simulable: boolean) {
  const plan = validate_acceptance_plan(args);
  if (plan.scenarios.length > 0 && !simulable) {
    fail('当前目标没有行为模拟器，不能建立可执行模拟断言；请如实使用review/hardware验收项，继续本地编译。');
  }
  const digest = contract_sha256(plan);
  if (fixed && contract_sha256(fixed) !== digest) {
    fail('验收条件已固定，不能删改断言、降低标准或改成未验证来通过；请修复工程。需求确有变化时由用户另开任务。');
  }
  return { plan, result: { fixed: true, contractSha256: digest, requirements: plan.requirements } };
}

export interface RequirementStatus {
  id: string;
  text: string;
  method: 'simulation' | 'review' | 'hardware';
  status: 'passed' | 'failed' | 'unverified';
}

/** Each requirement's status: passed only when every one of its assertions was checked and held. */
export function requirement_status(acceptance: AcceptancePlan | null, behavior: BehaviorResult | null): RequirementStatus[] {
  const current = behavior !== null && acceptance !== null && behavior.contractSha256 === contract_sha256(acceptance) && behavior.status !== 'unsupported';
  return (acceptance?.requirements ?? []).map((requirement) => {
    const assertions = (acceptance?.scenarios ?? []).flatMap((scenario) => scenario.assertions).filter((assertion) => assertion.requirement === requirement.id);
    const checks = current ? behavior.checks.filter((check) => check.requirement === requirement.id) : [];
    const status: RequirementStatus['status'] =
      requirement.method !== 'simulation' || !current
        ? 'unverified'
        : checks.some((check) => !check.ok)
          ? 'failed'
          : assertions.length > 0 && checks.length === assertions.length
            ? 'passed'
            : 'unverified';
    return { ...requirement, status };
  });
}
