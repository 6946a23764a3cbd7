import { useTranslation } from 'react-i18next';
import type { Dispatch, SetStateAction } from 'react';
import { k_max_title_chars, type ChatSummary } from '../../core/ai/chat_document';


export type Renaming = { id: string; title: string } | null;

/** The project's saved chats: open, rename in place, delete. */
export function AiHistory({
  history,
  renaming,
  setRenaming,
  onOpen,
  onRename,
  onDelete,
}: {
  history: ChatSummary[];
  renaming: Renaming;
  setRenaming: Dispatch<SetStateAction<Renaming>>;
  onOpen: (id: string) => void;
  onRename: (id: string, typed: string) => void;
  onDelete: (id: string) => void;
}) {
  const { t } = useTranslation();
  return (
    <ul className="ai-history" data-zarn-role="ai-history-list">
      {history.map((entry) => (
        <li key={entry.id}>
          {renaming?.id === entry.id ? (
            <input
              data-zarn-role="ai-rename-input"
              autoFocus
              value={renaming.title}
              maxLength={k_max_title_chars * 2}
              onChange={(event) => setRenaming({ id: entry.id, title: event.target.value })}
              onKeyDown={(event) => {
                if (event.key === 'Enter') onRename(entry.id, renaming.title);
                if (event.key === 'Escape') setRenaming(null);
              }}
              onBlur={() => onRename(entry.id, renaming.title)}
            />
          ) : (
            <button type="button" className="button" data-zarn-role="ai-history-open" onClick={() => onOpen(entry.id)}>
              {entry.title}
            </button>
          )}
          <span>
            {new Date(entry.updatedAt).toLocaleString()} · {t('editor:aiHistory.messageS', { messages: entry.messages })}
          </span>
          <button type="button" className="icon-button" data-zarn-role="ai-rename" onClick={() => setRenaming({ id: entry.id, title: entry.title })}>
            {t('editor:aiHistory.rename')}
          </button>
          <button type="button" className="icon-button" aria-label={t('editor:aiHistory.delete')} onClick={() => onDelete(entry.id)}>
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}
