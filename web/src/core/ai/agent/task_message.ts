// The messages of an agent task's conversation, shared by the loop and its compaction.
export interface ToolCall {
  id: string;
  type?: string;
  function: { name: string; arguments: string };
}

export interface TaskMessage {
  role: 'user' | 'assistant' | 'tool';
  content: string;
  tool_calls?: ToolCall[];
  reasoning_content?: string;
  responseReasoning?: unknown;
  tool_call_id?: string;
  name?: string;
}
