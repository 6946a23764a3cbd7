// The streaming transport between the AI panel and the core: deltas of one run reach the caller while
// the chat command runs; an abort cancels the run at the core and rejects at once.
import { page_language, t } from '../../i18n/i18n';

export interface DeltaPayload {
  runId: string;
  delta: string;
  done: boolean;
}

export interface StreamPorts {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (message: { payload: T }) => void): Promise<() => void>;
}

export async function stream_chat<T>(
  ports: StreamPorts,
  request: { runId: string } & Record<string, unknown>,
  on_text: (delta: string) => void,
  signal: AbortSignal,
): Promise<T> {
  const unlisten = await ports.listen<DeltaPayload>('agent-llm-delta', ({ payload }) => {
    if (payload.runId === request.runId && !signal.aborted && payload.delta) on_text(payload.delta);
  });
  let detach = () => {};
  try {
    if (signal.aborted) throw new DOMException(t('editor:streamTransport.requestCancelled'), 'AbortError');
    const aborted = new Promise<never>((_, reject) => {
      const on_abort = () => {
        void ports.invoke('cancel_glm_stream', { runId: request.runId }).catch(() => {});
        reject(new DOMException(t('editor:streamTransport.requestCancelled'), 'AbortError'));
      };
      signal.addEventListener('abort', on_abort, { once: true });
      detach = () => signal.removeEventListener('abort', on_abort);
    });
    // The core names what its redaction hid in the page's language.
    return await Promise.race([ports.invoke<T>('chat_with_glm_stream', { req: request, language: page_language() }), aborted]);
  } finally {
    detach();
    unlisten();
  }
}
