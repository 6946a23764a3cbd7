import { afterEach, describe, expect, it, vi } from 'vitest';

import { sha256_hex } from '../../hash/sha256';
import type { StreamPorts } from '../stream_transport';
import { compile_candidate, k_inconsistent_answer, k_target_not_ready, type CandidateRequest } from './candidate_compile';

const target = { fqbn: 'arduino:avr:uno', boardPackageId: 'arduino:avr', coreVersion: '1.8.6', optionsComplete: true };

// Ports whose compile answers through `answer` with the arguments it got; every call is recorded.
function ports(answer: (args: Record<string, unknown>) => Promise<string>) {
  const calls: [string, Record<string, unknown>][] = [];
  const handlers: ((message: { payload: unknown }) => void)[] = [];
  const value: StreamPorts = {
    invoke: async <T,>(cmd: string, args: Record<string, unknown>) => {
      calls.push([cmd, args]);
      return (cmd === 'compile_ai_candidate' ? await answer(args) : null) as T;
    },
    listen: async <T,>(_event: string, handler: (message: { payload: T }) => void) => {
      handlers.push(handler as (message: { payload: unknown }) => void);
      return () => {};
    },
  };
  return { value, calls, emit: (payload: unknown) => handlers.forEach((handler) => handler({ payload })) };
}

function request(overrides: Partial<CandidateRequest> = {}): CandidateRequest {
  return { code: 'void setup(){}', sourceMapJson: '{}', target, candidateId: 'c', projectPath: null, captureFirmware: false, signal: new AbortController().signal, step: () => {}, ...overrides };
}

const answer_for = (args: Record<string, unknown>, overrides: object = {}) =>
  JSON.stringify({ alias: null, artifactCount: 2, firmware: null, log: 'ok', memberIdentity: 'm', ok: true, runId: args.runId, sourceSha256: sha256_hex(String(args.code)), ...overrides });

afterEach(() => vi.useRealTimers());

describe('candidate compiles', () => {
  it('refuses answers that do not belong to the request', async () => {
    const rows: [object, string][] = [
      [{}, ''],
      [{ sourceSha256: sha256_hex('other') }, k_inconsistent_answer],
      [{ artifactCount: 0 }, k_inconsistent_answer],
      [{ artifactCount: 0, ok: false }, ''],
      [{ runId: 'elsewhere' }, k_inconsistent_answer],
    ];
    for (const [overrides, error] of rows) {
      const { value } = ports(async (args) => answer_for(args, overrides));
      const seen = await compile_candidate(value, request()).then(
        () => '',
        (refusal: Error) => refusal.message,
      );
      expect(seen, JSON.stringify(overrides)).toBe(error);
    }
    const { value } = ports(async (args) => answer_for(args));
    await expect(compile_candidate(value, request({ target: { ...target, coreVersion: '' } }))).rejects.toThrow(k_target_not_ready);
  });

  it('shows only its own progress and keeps cancelling until the compile call returns', async () => {
    vi.useFakeTimers();
    let finish: (() => void) | null = null;
    const fake = ports((args) => new Promise<string>((resolve) => (finish = () => resolve(answer_for(args, { ok: false, artifactCount: 0 })))));
    const steps: string[] = [];
    const controller = new AbortController();
    const running = compile_candidate(fake.value, request({ signal: controller.signal, step: (text) => steps.push(text) }));
    await vi.advanceTimersByTimeAsync(0);
    const runId = fake.calls.find(([cmd]) => cmd === 'compile_ai_candidate')![1].runId;
    fake.emit({ runId, message: 'Compiling sketch...', percentage: 20 });
    fake.emit({ runId: 'other', message: 'Not mine', percentage: 20 });
    expect(steps).toEqual(['候选编译：Compiling sketch...']);

    controller.abort();
    await vi.advanceTimersByTimeAsync(350);
    const cancels = () => fake.calls.filter(([cmd, args]) => cmd === 'cancel_foreground_build' && args.runId === runId).length;
    expect(cancels()).toBe(4);
    finish!();
    await running;
    await vi.advanceTimersByTimeAsync(500);
    expect(cancels()).toBe(4);
  });
});
