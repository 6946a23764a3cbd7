// The agent's stored texts shown in the page's language; what came from outside (the model's words, a
// compiler message, a port) is marked as such and shown as it came.
import { useTranslation } from 'react-i18next';
import { agent_text_lines, agent_text_parts, type TextPart } from '../../core/ai/agent/agent_texts';

import { MarkdownView } from './markdown_view';

function Parts({ parts }: { parts: readonly TextPart[] }) {
  return (
    <>
      {parts.map((part, index) =>
        typeof part === 'string' ? (
          part
        ) : (
          <span key={index} data-zarn-external="">
            {part.external}
          </span>
        ),
      )}
    </>
  );
}

/** A one-line text: a step or a status. */
export function AgentLine({ text }: { text: string }) {
  const { t } = useTranslation();
  return <Parts parts={agent_text_parts(text, t)} />;
}

/** An assistant message of the feed: one of the agent's records, or the model's answer. */
export function AssistantText({ text }: { text: string }) {
  const { t } = useTranslation();
  const lines = agent_text_lines(text, t);
  if (!lines)
    return (
      <div data-zarn-external="">
        <MarkdownView text={text} />
      </div>
    );
  return (
    <div className="ai-record">
      {lines.map((line, index) => (
        <div key={index}>
          <Parts parts={line} />
        </div>
      ))}
    </div>
  );
}
