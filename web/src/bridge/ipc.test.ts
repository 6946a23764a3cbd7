import { describe, expect, it, vi } from 'vitest';
import { subscribe, type UnlistenFn } from './ipc';

function deferred() {
  let resolve!: (stop: UnlistenFn) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<UnlistenFn>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe('subscribe', () => {
  it('stops a subscription whose screen went before listen resolved', async () => {
    const pending = deferred();
    const stop = vi.fn();
    const dispose = subscribe('build-log', () => {}, { start: () => pending.promise });
    dispose();
    pending.resolve(stop);
    await pending.promise;
    await Promise.resolve();
    expect(stop).toHaveBeenCalledOnce();
  });

  it('holds the unlisten function while the screen lives', async () => {
    const pending = deferred();
    const stop = vi.fn();
    const dispose = subscribe('build-log', () => {}, { start: () => pending.promise });
    pending.resolve(stop);
    await pending.promise;
    await Promise.resolve();
    expect(stop).not.toHaveBeenCalled();
    dispose();
    expect(stop).toHaveBeenCalledOnce();
  });

  it('logs a failed listen and carries on', async () => {
    const pending = deferred();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const dispose = subscribe('build-log', () => {}, { start: () => pending.promise });
    pending.reject('refused');
    await pending.promise.catch(() => {});
    await Promise.resolve();
    expect(log).toHaveBeenCalledWith('listen build-log failed:', 'refused');
    dispose();
    log.mockRestore();
  });
});
