import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  include_set,
  precompile_request_for,
  silent_precompile_request,
  SilentPrecompileScheduler,
  type PrecompileInputs,
  type SilentPrecompileRequest,
} from './scheduler';

function harness() {
  const runs: SilentPrecompileRequest[] = [];
  const finish: Array<(ok: boolean) => void> = [];
  const errors: unknown[] = [];
  let blocked = false;
  const scheduler = new SilentPrecompileScheduler({
    delayMs: 650,
    retryDelayMs: 180,
    isBlocked: () => blocked,
    run: (request) => {
      runs.push(request);
      return new Promise((resolve, reject) => finish.push((ok) => (ok ? resolve(null) : reject(new Error('core said no')))));
    },
    onError: (error) => errors.push(error),
  });
  return { scheduler, runs, finish, errors, block: (value: boolean) => (blocked = value) };
}

const uno = (code: string) => silent_precompile_request('arduino:avr:uno', 0, code);

describe('SilentPrecompileScheduler', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends nothing while the user types and the last edit 650 ms after it stops', async () => {
    const { scheduler, runs } = harness();
    for (let i = 0; i < 5; i++) {
      scheduler.schedule(uno(`int x = ${i};`));
      await vi.advanceTimersByTimeAsync(600);
    }
    expect(runs).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(50);
    expect(runs.map((run) => run.code)).toEqual(['int x = 4;']);
  });

  it('waits for a foreground build and runs 180 ms after it, unless the build satisfied the request', async () => {
    const { scheduler, runs, block } = harness();
    block(true);
    scheduler.schedule(uno('a'));
    await vi.advanceTimersByTimeAsync(650 + 180 * 3);
    expect(runs).toHaveLength(0);
    block(false);
    await vi.advanceTimersByTimeAsync(180);
    expect(runs.map((run) => run.code)).toEqual(['a']);

    block(true);
    scheduler.schedule(uno('b'));
    expect(scheduler.cancelSatisfied(uno('c'))).toBe(false);
    expect(scheduler.cancelSatisfied(uno('b'))).toBe(true);
    block(false);
    await vi.advanceTimersByTimeAsync(2000);
    expect(runs).toHaveLength(1);
  });

  it('never runs two at once; a newer request runs after the one in flight, and failures are reported', async () => {
    const { scheduler, runs, finish, errors } = harness();
    scheduler.schedule(uno('first'));
    await vi.advanceTimersByTimeAsync(650);
    scheduler.schedule(uno('second'));
    await vi.advanceTimersByTimeAsync(650 + 180 * 4);
    expect(runs.map((run) => run.code)).toEqual(['first']);
    finish[0](false);
    await vi.advanceTimersByTimeAsync(0);
    expect(errors).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(180);
    expect(runs.map((run) => run.code)).toEqual(['first', 'second']);
  });

  it('stops for good when disposed and forgets a cancelled request', async () => {
    const { scheduler, runs } = harness();
    scheduler.schedule(uno('a'));
    scheduler.cancelPending();
    await vi.advanceTimersByTimeAsync(1000);
    scheduler.dispose();
    scheduler.schedule(uno('b'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs).toHaveLength(0);
  });
});

describe('silent precompile requests', () => {
  it('key the target, the extension revision, the include set and the code', () => {
    const code = '#include <Wire.h>\n  #include "Servo.h"\n#include <wire.h>\nvoid setup(){}';
    expect(include_set(code)).toBe('servo.h|wire.h');
    const request = silent_precompile_request('arduino:avr:uno', 2, code);
    expect(request.key).toMatch(/^arduino:avr:uno::2::servo\.h\|wire\.h::[0-9a-f]{64}$/);
    expect(silent_precompile_request('arduino:avr:uno', 0, 'void setup(){}').key).toContain('::core-only::');
  });

  it('are made only when the window is ready to compile', () => {
    const ready: PrecompileInputs = {
      projectLoadCount: 1,
      optionsState: 'ready',
      boardPackageId: 'arduino-avr',
      normalizedBoardId: 'arduino-avr',
      fqbn: 'arduino:avr:uno',
      code: 'void setup(){}',
      extensionRevision: 0,
      runtimeLoaded: true,
    };
    expect(precompile_request_for(ready)?.code).toBe('void setup(){}');
    const not_ready: Array<Partial<PrecompileInputs>> = [
      { projectLoadCount: 0 },
      { optionsState: 'loading' },
      { optionsState: 'unverified' },
      { boardPackageId: 'other' },
      { fqbn: '' },
      { code: '' },
      { code: '// Generating code...' },
      { runtimeLoaded: false },
    ];
    for (const change of not_ready) expect(precompile_request_for({ ...ready, ...change }), JSON.stringify(change)).toBeNull();
  });
});
