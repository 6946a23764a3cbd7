import { useTranslation } from 'react-i18next';
import type { ChatDocument } from '../../core/ai/chat_document';
import type { RequirementStatus } from '../../core/ai/agent/verification';

import { AgentLine, AssistantText } from './agent_text';

export const k_feed_window = 80;
const k_requirement_status = { passed: 'editor:aiFeed.scenarioPassed', failed: 'editor:aiFeed.failed', unverified: 'editor:aiFeed.notVerified' } as const;
const k_requirement_method = {
  simulation: 'editor:aiFeed.firmwareInstructionSimulation',
  hardware: 'editor:aiFeed.needsRealHardware',
  review: 'editor:aiFeed.needsAHumanReview',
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
  const { t } = useTranslation();
  const earlier = Math.max(0, chat.messages.length - feedWindow);
  const shown = chat.messages.slice(earlier);
  return (
    <>
      <ol className="ai-feed" data-zarn-role="ai-feed" aria-live="polite">
        {chat.memory && (
          <li className="ai-memory" data-zarn-role="ai-memory">
            <details>
              <summary>
                {t('editor:aiFeed.compactedEarlierMessages')} · {chat.memory.compressions}
              </summary>
              {chat.memory.summary}
            </details>
          </li>
        )}
        {earlier > 0 && (
          <li>
            <button type="button" className="button" onClick={onShowEarlier}>
              {t('editor:aiFeed.showEarlierMessageS', { Math: Math.min(k_feed_window, earlier) })}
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
            {t('editor:aiFeed.taskSteps')} · {taskProcess.steps.length} {t('editor:aiFeed.records')}
          </summary>
          {taskProcess.plan.length > 0 && (
            <ol data-zarn-role="ai-task-plan" aria-label={t('editor:aiFeed.taskPlan')}>
              {taskProcess.plan.map((step) => (
                <li key={step} data-zarn-external="">
                  {step}
                </li>
              ))}
            </ol>
          )}
          {taskProcess.acceptance.length > 0 && (
            <ul data-zarn-role="ai-acceptance" aria-label={t('editor:aiFeed.acceptanceFixed')}>
              {taskProcess.acceptance.map((requirement) => (
                <li key={requirement.id} data-status={requirement.status}>
                  <span data-zarn-external="">{requirement.text}</span> · {t(k_requirement_status[requirement.status])} ·{' '}
                  {t(k_requirement_method[requirement.method])}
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
