import { describe, expect, it } from 'vitest';

import { show_locale, t } from '../../i18n/i18n';
import { stream_chat, type StreamPorts } from './stream_transport';

function ports() {
  let handler: ((message: { payload: unknown }) => void) | null = null;
  const calls: Array<[string, Record<string, unknown>]> = [];
  let finish: (value: unknown) => void = () => {};
  const api: StreamPorts & { emit(payload: unknown): void; finish(value: unknown): void; calls: typeof calls; listening(): boolean } = {
    calls,
    invoke<T>(cmd: string, args: Record<string, unknown>) {
      calls.push([cmd, args]);
      if (cmd === 'chat_with_glm_stream') return new Promise<T>((resolve) => (finish = resolve as (value: unknown) => void));
      return Promise.resolve(undefined as T);
    },
    async listen<T>(_event: string, next: (message: { payload: T }) => void) {
      handler = next as (message: { payload: unknown }) => void;
      return () => (handler = null);
    },
    emit: (payload) => handler?.({ payload }),
    finish: (value) => finish(value),
    listening: () => handler !== null,
  };
  return api;
}

describe('stream_chat', () => {
  it('passes on the deltas of its own run and resolves with the answer', async () => {
    const port = ports();
    const seen: string[] = [];
    const answer = stream_chat(port, { runId: 'r1' }, (text) => seen.push(text), new AbortController().signal);
    await Promise.resolve();
    port.emit({ runId: 'r1', delta: 'He', done: false });
    port.emit({ runId: 'other', delta: 'x', done: false });
    port.emit({ runId: 'r1', delta: '', done: true });
    port.finish({ content: 'Hello' });
    expect(await answer).toEqual({ content: 'Hello' });
    expect(seen).toEqual(['He']);
    expect(port.listening()).toBe(false);
  });

  it('an abort cancels the run at the core and rejects at once', async () => {
    const port = ports();
    const controller = new AbortController();
    const answer = stream_chat(port, { runId: 'r2' }, () => {}, controller.signal);
    await new Promise((resolve) => setTimeout(resolve, 0));
    controller.abort();
    await expect(answer).rejects.toThrow(t('editor:streamTransport.requestCancelled'));
    expect(port.calls.map(([cmd]) => cmd)).toEqual(['chat_with_glm_stream', 'cancel_glm_stream']);
    expect(port.calls[1][1]).toEqual({ runId: 'r2' });
    expect(port.listening()).toBe(false);
  });

  it("carries the page's language, in which the core names what it hid", async () => {
    for (const language of ['en-US', 'zh-CN'] as const) {
      await show_locale(language);
      const port = ports();
      const answer = stream_chat(port, { runId: `r-${language}` }, () => {}, new AbortController().signal);
      await Promise.resolve();
      port.finish({ content: 'ok' });
      await answer;
      expect(port.calls[0]).toEqual(['chat_with_glm_stream', { req: { runId: `r-${language}` }, language }]);
    }
  });
});
