// The request records the panel sends with `chat_with_glm_stream`: the checked connection, then what
// the chat or the agent task adds. Only the reply reserve and the time limit differ between them.
import type { AiPreferences } from './preferences';
import { stream_chat, type StreamPorts } from './stream_transport';
import { k_summary_system_prompt, summary_of_reply } from './context_budget';
import { k_agent_lines } from './agent/agent_texts';

export interface ModelConnection {
  baseUrl: string;
  model: string;
  apiKey: string;
  apiProtocol: AiPreferences['apiProtocol'];
  reasoningEffort: AiPreferences['reasoningEffort'];
  reasoningProtocol: AiPreferences['reasoningProtocol'];
}

export const k_chat_timeout_ms = 120_000;
export const k_over_context_budget = k_agent_lines.requestOverBudget;

/** The connection fields of a request, in the order they are sent. */
export function model_connection(preferences: AiPreferences): ModelConnection {
  return {
    baseUrl: preferences.baseUrl,
    model: preferences.model,
    apiKey: preferences.apiKey,
    apiProtocol: preferences.apiProtocol,
    reasoningEffort: preferences.reasoningEffort,
    reasoningProtocol: preferences.reasoningProtocol,
  };
}

/** The summary request that compacts older chat messages. */
export function summary_request(connection: ModelConnection, runId: string, material: string, responseTokens: number) {
  return {
    runId,
    ...connection,
    userMessage: material,
    systemPrompt: k_summary_system_prompt,
    temperature: 0.1,
    maxTokens: Math.min(2048, responseTokens),
    timeoutMs: 60_000,
    historyMessages: [] as unknown[],
  };
}

export interface ServiceReply {
  content: string;
  finishReason?: string | null;
  promptTokens?: number | null;
  completionTokens?: number | null;
  toolCalls?: unknown[] | null;
}

/** The compaction's summariser: one summary request per batch, announced and counted by the hooks. */
export function summariser(
  ports: StreamPorts,
  connection: ModelConnection,
  responseTokens: number,
  signal: AbortSignal,
  new_id: () => string,
  hooks: { before(): void; reply(reply: ServiceReply): void },
): (material: string) => Promise<string> {
  return async (material) => {
    hooks.before();
    const reply = await stream_chat<ServiceReply>(ports, summary_request(connection, new_id(), material, responseTokens), () => {}, signal);
    hooks.reply(reply);
    return summary_of_reply(reply);
  };
}
