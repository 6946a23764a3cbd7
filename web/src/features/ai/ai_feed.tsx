import type { ChatDocument } from '../../core/ai/chat_document';
import type { RequirementStatus } from '../../core/ai/agent/verification';
import { useBilingual } from '../../i18n/i18n';
import { AgentLine, AssistantText } from './agent_text';

export const k_feed_window = 80;
const k_requirement_status = { passed: ['场景通过', 'Scenario passed'], failed: ['未通过', 'Failed'], unverified: ['待验证', 'Not verified'] } as const;
const k_requirement_method = {
  simulation: ['固件指令模拟', 'Firmware instruction simulation'],
  hardware: ['需要真实硬件', 'Needs real hardware'],
  review: ['需要人工核对', 'Needs a human review'],
} as const;

export interface TaskProcess {
  started: number;
  plan: string[];
  steps: { label: string; at: number }[];
  acceptance: RequirementStatus[];
}

/** The chat's messages, newest last, with the reply streaming in and the task's steps below. */
export function AiFeed({
  chat,
  feedWindow,
  onShowEarlier,
  live,
  taskProcess,
}: {
  chat: ChatDocument;
  feedWindow: number;
  onShowEarlier: () => void;
  live: string | null;
  taskProcess: TaskProcess | null;
}) {
  const { pick } = useBilingual();
  const earlier = Math.max(0, chat.messages.length - feedWindow);
  const shown = chat.messages.slice(earlier);
  return (
    <>
      <ol className="ai-feed" data-zarn-role="ai-feed" aria-live="polite">
        {chat.memory && (
          <li className="ai-memory" data-zarn-role="ai-memory">
            <details>
              <summary>
                {pick('已压缩的旧对话', 'Compacted earlier messages')} · {chat.memory.compressions}
              </summary>
              {chat.memory.summary}
            </details>
          </li>
        )}
        {earlier > 0 && (
          <li>
            <button type="button" className="button" onClick={onShowEarlier}>
              {pick(`查看更早的 ${Math.min(k_feed_window, earlier)} 条消息`, `Show ${Math.min(k_feed_window, earlier)} earlier message(s)`)}
            </button>
          </li>
        )}
        {shown.map((message) => (
          <li key={message.id} className={`ai-message ${message.role}`} data-role={message.role}>
            {message.role === 'assistant' ? <AssistantText text={message.text} /> : <span data-zarn-external="">{message.text}</span>}
            {(message.attachments ?? []).length > 0 && (
              <ul className="ai-attachments">
                {message.attachments!.map((file) => (
                  <li key={file.id}>{file.name}</li>
                ))}
              </ul>
            )}
          </li>
        ))}
        {live !== null && (
          <li className="ai-message assistant live" data-zarn-role="ai-live" data-zarn-external="">
            {live}
          </li>
        )}
      </ol>
      {taskProcess && taskProcess.steps.length > 0 && (
        <details className="ai-process" data-zarn-role="ai-task-process">
          <summary>
            {pick('任务过程', 'Task steps')} · {taskProcess.steps.length} {pick('条记录', 'records')}
          </summary>
          {taskProcess.plan.length > 0 && (
            <ol data-zarn-role="ai-task-plan" aria-label={pick('任务计划', 'Task plan')}>
              {taskProcess.plan.map((step) => (
                <li key={step} data-zarn-external="">
                  {step}
                </li>
              ))}
            </ol>
          )}
          {taskProcess.acceptance.length > 0 && (
            <ul data-zarn-role="ai-acceptance" aria-label={pick('需求验收 · 条件已固定', 'Acceptance · fixed')}>
              {taskProcess.acceptance.map((requirement) => (
                <li key={requirement.id} data-status={requirement.status}>
                  <span data-zarn-external="">{requirement.text}</span> · {pick(k_requirement_status[requirement.status][0], k_requirement_status[requirement.status][1])} ·{' '}
                  {pick(k_requirement_method[requirement.method][0], k_requirement_method[requirement.method][1])}
                </li>
              ))}
            </ul>
          )}
          <ul>
            {taskProcess.steps.map((step, index) => (
              <li key={index}>
                <AgentLine text={step.label} /> · {((step.at - taskProcess.started) / 1000).toFixed(1)} s
              </li>
            ))}
          </ul>
        </details>
      )}
    </>
  );
}
