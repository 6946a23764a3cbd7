import { describe, expect, it } from 'vitest';

import { sha256_hex } from '../../hash/sha256';
import { contract_sha256, validate_acceptance_plan } from './acceptance_plan';
import { check_behavior, k_identity_mismatch, k_result_mismatch, type CheckWorker } from './behavior_client';
import type { BehaviorResult } from './simulation';

const contract = {
  version: 1,
  requirements: [{ id: 'led', text: 'blinks', method: 'simulation' }],
  scenarios: [{ id: 's', name: 'heartbeat', durationMs: 100, inputs: [], assertions: [{ id: 'a', requirement: 'led', kind: 'pin', pin: 'D13', atMs: 5, value: 1 }] }],
};
const content = ':00000001FF\n';
const firmware = { format: 'ihex', content, sha256: sha256_hex(content), sourceSha256: 'src', fqbn: 'arduino:avr:uno' };

// A worker that answers the posted check with `reply` after one progress message.
function worker(reply: (result: BehaviorResult) => object, terminated: string[]): () => CheckWorker {
  return () => {
    const fake: CheckWorker = {
      onmessage: null,
      onerror: null,
      postMessage: () => {
        const result: BehaviorResult = {
          status: 'passed',
          contractSha256: contract_sha256(validate_acceptance_plan(contract)),
          sourceSha256: 'src',
          firmwareSha256: firmware.sha256,
          fqbn: 'arduino:avr:uno',
          elapsedMs: 1,
          checks: [],
          engine: 'avr8js-0.21.1',
          hardware: false,
        };
        queueMicrotask(() => {
          fake.onmessage?.(new MessageEvent('message', { data: { progress: 'heartbeat' } }));
          fake.onmessage?.(new MessageEvent('message', { data: reply(result) }));
        });
      },
      terminate: () => terminated.push('terminated'),
    };
    return fake;
  };
}

const request = (overrides: object = {}) => ({ contract, firmware, sourceSha256: 'src', fqbn: 'arduino:avr:uno', signal: new AbortController().signal, step: () => {}, ...overrides });

describe('the page side of a behaviour check', () => {
  it('accepts only a result bound to the candidate and always ends the worker', async () => {
    const terminated: string[] = [];
    const steps: string[] = [];
    const passed = await check_behavior(worker((result) => ({ result }), terminated), request({ step: (text: string) => steps.push(text) }));
    expect(passed.status).toBe('passed');
    expect(steps).toEqual(['正在验证行为：heartbeat']);
    await expect(check_behavior(worker((result) => ({ result: { ...result, hardware: true } }), terminated), request())).rejects.toThrow(k_result_mismatch);
    await expect(check_behavior(worker(() => ({ error: 'HEX记录格式无效' }), terminated), request())).rejects.toThrow('HEX记录格式无效');
    expect(terminated.length).toBe(3);
  });

  it('refuses firmware of another candidate and reports what it cannot simulate', async () => {
    const never = () => {
      throw new Error('no worker expected');
    };
    await expect(check_behavior(never, request({ sourceSha256: 'other' }))).rejects.toThrow(k_identity_mismatch);
    expect((await check_behavior(never, request({ fqbn: 'arduino:avr:mega' }))).reason).toBe('当前板卡尚无可用指令模拟；保留编译验证与待验证清单');
    expect((await check_behavior(never, request({ firmware: null }))).reason).toBe('本次编译没有返回可绑定身份的HEX，未执行行为验证');
  });
});
