import { useBilingual } from '../../i18n/i18n';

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
  const { pick } = useBilingual();
  return (
    <header className="ai-panel-header">
      <h2>{pick('Zarn AI 积木助手', 'Zarn AI Assistant')}</h2>
      <button type="button" className="button" data-zarn-role="ai-new-chat" onClick={onNewChat}>
        {pick('新聊天', 'New chat')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-history" onClick={onHistory}>
        {pick('历史', 'History')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-permissions" onClick={() => onToggle('permissions')}>
        {pick('工程与设备', 'Project & Device')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-settings" onClick={() => onToggle('settings')}>
        {view === 'settings' ? pick('返回聊天', 'Back to chat') : pick('设置', 'Settings')}
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label={busy ? pick('停止请求并关闭', 'Stop the request and close') : pick('关闭', 'Close')}
        onClick={onClose}
      >
        ×
      </button>
    </header>
  );
}
