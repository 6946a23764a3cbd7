import { useTranslation } from 'react-i18next';
import type { RefObject } from 'react';

import { agent_text_parts, parts_text } from '../../core/ai/agent/agent_texts';
import { AiComposer } from './ai_composer';
import { PendingSources, ProposalCard } from './ai_confirm';
import { AiFeed } from './ai_feed';
import { AiFooter } from './ai_footer';
import { LibraryCard } from './library_card';
import type { AgentRun } from './use_agent_run';
import type { AiSettingsState } from './use_ai_settings';
import type { ChatStore } from './use_chat_store';
import type { DraftFiles } from './use_draft_files';
import type { LibraryCardState } from './use_library_card';
import type { ProposalState } from './use_proposal';

interface AiChatViewProps {
  store: ChatStore;
  files: DraftFiles;
  run: AgentRun;
  proposals: ProposalState;
  library: LibraryCardState;
  settings: AiSettingsState;
  promptInput: RefObject<HTMLTextAreaElement | null>;
  /** Nothing holds requests back and the chat can be saved. */
  canSend: boolean;
  onCustomModel: () => void;
}

/** The chat: its feed, the composer, what waits for the user's choice, and the footer with the budgets. */
export function AiChatView({ store, files, run, proposals, library, settings, promptInput, canSend, onCustomModel }: AiChatViewProps) {
  const { t } = useTranslation();
  const { chat } = store;
  const { preferences } = settings;
  const { proposal } = proposals;
  return (
    <>
      <AiFeed chat={chat} feedWindow={store.feedWindow} onShowEarlier={store.showEarlier} live={run.live} taskProcess={run.taskProcess} />
      <AiComposer
        pendingFiles={files.pendingFiles}
        onRemoveFile={files.removeFile}
        onAddFiles={(picked) => void files.addFiles(picked)}
        loadingFiles={files.loadingFiles}
        prompt={store.prompt}
        setPrompt={store.setPrompt}
        promptInput={promptInput}
        fileInput={files.fileInput}
        live={run.live}
        onStop={run.stop}
        libraryMode={library.libraryMode}
        setLibraryMode={library.setLibraryMode}
        autoInstall={library.autoInstall}
        setAutoInstall={library.setAutoInstall}
        canSend={canSend}
        onSend={() => void run.runAgent()}
      />
      {proposal && <ProposalCard proposal={proposal} stale={proposals.stale} onApply={(compile) => void proposals.applyWaiting(compile)} onDiscard={proposals.discard} />}
      {library.card && <LibraryCard {...library.card} />}
      {run.pendingSources && <PendingSources files={run.pendingSources.files} answer={run.pendingSources.answer} />}
      {chat.task && chat.task.status !== 'ready' && run.live === null && (
        <button type="button" className="button" data-zarn-role="ai-resume-task" disabled={!canSend} onClick={() => void run.runAgent(chat.task)}>
          {t('editor:aiPanel.resumeTheTask')}
        </button>
      )}
      {proposals.applied && !proposal && (
        <button type="button" className="button" data-zarn-role="ai-undo" onClick={proposals.undoApplied}>
          {t('editor:aiPanel.undoThisChange')}
        </button>
      )}
      <AiFooter
        usage={{ ...run.usage, contextTokens: preferences.contextTokens, responseTokens: preferences.responseTokens, compressions: chat.memory?.compressions ?? 0 }}
        preferences={preferences}
        disabled={!settings.preferencesRead}
        saveState={store.storeError ? t('editor:aiPanel.savingFailed2') + parts_text(agent_text_parts(store.storeError, t)) : store.saveState}
        onChange={(change) => void settings.changePreferences(change)}
        onCustomModel={onCustomModel}
      />
    </>
  );
}
