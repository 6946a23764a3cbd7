import { useTranslation } from 'react-i18next';
import { useEffect, useRef, useState } from 'react';

import { intent_prompt, type AiIntent } from '../../core/ai/intent';
import type { PermissionScope } from '../../core/ai/permissions';
import type { BuildOptions } from '../../core/build_run/build_run';
import { ResizeHandle } from '../../components/resize_handle';
import { clamp, k_ai_panel, k_ai_panel_key, read_ai_panel_width, type Range } from '../../core/layout/docks';
import { read_setting, write_setting } from '../../storage';
import { useSerialMonitor } from '../serial/serial_session';
import { AgentLine } from './agent_text';
import { AiChatView } from './ai_chat_view';
import { AiHeader, type AiView } from './ai_header';
import { AiHistory } from './ai_history';
import { AiPermissionsView } from './ai_permissions';
import { AiSettings } from './ai_settings';
import { useAgentRun } from './use_agent_run';
import { useAiGrants } from './use_ai_grants';
import { useAiSettings } from './use_ai_settings';
import { useChatStore } from './use_chat_store';
import { useDraftFiles } from './use_draft_files';
import { useLibraryCard } from './use_library_card';
import { usePanelLive, type PanelInputs } from './use_panel_live';
import { useProposal } from './use_proposal';
import { text_of_board } from '../../core/board_text/board_text';

interface AiPanelProps extends PanelInputs {
  intent: AiIntent;
  /** A folder project may receive new source files. */
  folderProject: boolean;
  /** Stores a checkpoint of the project; false when there is no state to capture. */
  takeCheckpoint: (reason: string) => Promise<boolean>;
  /** The project's source files have edits not saved yet. */
  sourcesPending: () => boolean;
  /** The application's compile or upload of the open project; true when it succeeded. */
  runBuild: (isUpload: boolean, options?: BuildOptions) => Promise<boolean>;
  onClose: () => void;
  /** How wide the panel may be drawn beside the other docks; its stored width is kept. */
  range?: Range;
}

/** The AI assistant side panel: connection settings, the project's chat and the streamed answers. */
export function AiPanel({ intent, folderProject, takeCheckpoint, sourcesPending, runBuild, onClose, range = k_ai_panel, ...inputs }: AiPanelProps) {
  const { t } = useTranslation();
  const monitor = useSerialMonitor();
  const { projectKey, board, port } = inputs;
  const live = usePanelLive(inputs);
  const [status, setStatus] = useState<string | null>(null);
  const [view, setView] = useState<AiView>('chat');
  const [width, setWidth] = useState(() => read_ai_panel_width(read_setting(k_ai_panel_key)));
  const running = useRef<AbortController | null>(null);
  const stopRun = () => running.current?.abort();
  const settings = useAiSettings(projectKey, setStatus);
  const { preferences } = settings;
  const store = useChatStore(projectKey, preferences.apiKey, setStatus, stopRun);
  const files = useDraftFiles(store, setStatus);
  const promptInput = useRef<HTMLTextAreaElement>(null);

  // A new intent stops the running request and fills in its prompt; opening focuses the prompt.
  useEffect(() => {
    stopRun();
    const filled = intent_prompt(intent, t);
    if (filled) store.setPrompt(filled);
    setView('chat');
    promptInput.current?.focus();
  }, [intent]);

  // A grant holds for the scope it was given in; any change of it switches everything off.
  const scope: PermissionScope = {
    chatId: store.chat.id,
    projectKey,
    board: text_of_board(board),
    port,
    baud: monitor.baud ?? monitor.selectedBaud,
    baseUrl: preferences.baseUrl.trim(),
    model: preferences.model.trim(),
  };
  const grants = useAiGrants(scope);
  const proposals = useProposal(live, store, grants, { takeCheckpoint, runBuild }, setStatus);
  const library = useLibraryCard(live, store, setStatus);
  const run = useAgentRun({ live, intent, store, files, settings, grants, proposals, library, running, sourcesPending, setStatus, showSettings: () => setView('settings') });
  const toggleView = (next: AiView) => setView(view === next ? 'chat' : next);

  return (
    <aside className="dock ai-panel" style={{ width: clamp(width, range) }} data-zarn-role="ai-panel" aria-label={t('editor:aiPanel.zarnAiAssistant')}>
      <ResizeHandle
        label={t('editor:aiPanel.zarnAiAssistant')}
        grows="left"
        size={clamp(width, range)}
        range={range}
        defaultSize={k_ai_panel.fallback}
        onResize={setWidth}
        onCommit={(next) => write_setting(k_ai_panel_key, String(Math.round(next)))}
      />
      <AiHeader
        view={view}
        busy={run.live !== null}
        onNewChat={store.startNewChat}
        onHistory={() => void store.showHistory().then((shown) => shown && setView('history'))}
        onToggle={toggleView}
        onClose={onClose}
      />
      {view === 'history' ? (
        <AiHistory
          history={store.history}
          renaming={store.renaming}
          setRenaming={store.setRenaming}
          onOpen={(id) => void store.openChat(id).then((opened) => opened && setView('chat'))}
          onRename={(id, typed) => void store.renameChat(id, typed)}
          onDelete={(id) => void store.deleteChat(id)}
        />
      ) : view === 'permissions' ? (
        <AiPermissionsView held={grants.grant} folderProject={folderProject} onSwitch={grants.switchPermission} />
      ) : view === 'settings' ? (
        <AiSettings
          preferences={preferences}
          setPreferences={settings.setPreferences}
          preferencesRead={settings.preferencesRead}
          onSave={() => void settings.saveSettings().then((saved) => saved && setView('chat'))}
          onListModels={() => void settings.listModels()}
        />
      ) : (
        <AiChatView
          store={store}
          files={files}
          run={run}
          proposals={proposals}
          library={library}
          settings={settings}
          promptInput={promptInput}
          canSend={store.storeError === null && !inputs.disabled && !!inputs.workspace}
          onCustomModel={() => setView('settings')}
        />
      )}
      {store.storeError && (
        <p className="ai-status error" role="alert">
          {t('editor:aiPanel.savingFailed2')}
          <AgentLine text={store.storeError} />
        </p>
      )}
      {status && (
        <p className="ai-status" data-zarn-role="ai-status">
          <AgentLine text={status} />
        </p>
      )}
    </aside>
  );
}
