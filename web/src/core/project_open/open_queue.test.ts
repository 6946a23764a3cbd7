import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OpenQueue, ProjectOpenError, ReceiverSlot, k_app_closed, k_editor_not_ready } from './open_queue';

function deferred() {
  let resolve!: () => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<void>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('ReceiverSlot', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('hands over a receiver that is already there or arrives in time', async () => {
    const slot = new ReceiverSlot<string>();
    const early = slot.wait(8000);
    vi.advanceTimersByTime(7999);
    slot.set('workspace');
    await expect(early).resolves.toBe('workspace');
    await expect(slot.wait(8000)).resolves.toBe('workspace');
  });

  it('fails as not ready after the wait and as closed when disposed', async () => {
    const slot = new ReceiverSlot<string>();
    const late = slot.wait(8000);
    vi.advanceTimersByTime(8000);
    await expect(late).rejects.toThrow(new ProjectOpenError(k_editor_not_ready));
    const fresh = new ReceiverSlot<string>();
    const pending = fresh.wait(8000);
    fresh.dispose();
    await expect(pending).rejects.toMatchObject({ key: k_app_closed });
    await expect(fresh.wait(8000)).rejects.toThrow(k_app_closed);
    fresh.set('after closing');
    await expect(fresh.wait(8000)).rejects.toThrow(k_app_closed);
  });

  it('lets only the current receiver clear itself', async () => {
    const slot = new ReceiverSlot<string>();
    slot.set('second');
    slot.clear('first');
    await expect(slot.wait(0)).resolves.toBe('second');
  });
});

describe('OpenQueue', () => {
  it('handles requests one at a time in order and goes on after a failure', async () => {
    const started: string[] = [];
    const gates = new Map([
      ['a', deferred()],
      ['b', deferred()],
      ['c', deferred()],
    ]);
    const report = vi.fn();
    const queue = new OpenQueue<string>(async (request) => {
      started.push(request);
      await gates.get(request)!.promise;
    }, report);
    queue.push('a');
    queue.push('b');
    queue.push('c');
    await settle();
    expect(started).toEqual(['a']);
    gates.get('a')!.reject(new Error('broken'));
    await settle();
    expect(report).toHaveBeenCalledWith('a', new Error('broken'));
    expect(started).toEqual(['a', 'b']);
    gates.get('b')!.resolve();
    gates.get('c')!.resolve();
    await settle();
    expect(started).toEqual(['a', 'b', 'c']);
    expect(report).toHaveBeenCalledTimes(1);
  });

  it('fails waiting and later requests as closed once disposed', async () => {
    const gate = deferred();
    const handled: string[] = [];
    const report = vi.fn();
    const queue = new OpenQueue<string>(async (request) => {
      handled.push(request);
      await gate.promise;
    }, report);
    queue.push('running');
    queue.push('waiting');
    await settle();
    queue.dispose();
    queue.push('late');
    gate.resolve();
    await settle();
    expect(handled).toEqual(['running']);
    expect(report.mock.calls.map(([request, error]) => [request, (error as ProjectOpenError).key])).toEqual([
      ['waiting', k_app_closed],
      ['late', k_app_closed],
    ]);
  });
});
