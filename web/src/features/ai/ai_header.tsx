

export type AiView = 'chat' | 'settings' | 'history' | 'permissions';

/** The panel's title and its buttons for a new chat, the history, the grants, the settings and closing. */
export function AiHeader({
  view,
  busy,
  onNewChat,
  onHistory,
  onToggle,
  onClose,
}: {
  view: AiView;
  /** A request is running: closing stops it. */
  busy: boolean;
  onNewChat: () => void;
  onHistory: () => void;
  onToggle: (view: 'settings' | 'permissions') => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  return (
    <header className="ai-panel-header">
      <h2>{t('editor:aiHeader.zarnAiAssistant')}</h2>
      <button type="button" className="button" data-zarn-role="ai-new-chat" onClick={onNewChat}>
        {t('editor:aiHeader.newChat')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-history" onClick={onHistory}>
        {t('editor:aiHeader.history')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-permissions" onClick={() => onToggle('permissions')}>
        {t('editor:aiHeader.projectDevice')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-settings" onClick={() => onToggle('settings')}>
        {view === 'settings' ? t('editor:aiHeader.backToChat') : t('editor:aiHeader.settings')}
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label={busy ? t('editor:aiHeader.stopTheRequestAndClose') : t('editor:aiHeader.close')}
        onClick={onClose}
      >
        ×
      </button>
    </header>
  );
}import { useTranslation } from 'react-i18next';

