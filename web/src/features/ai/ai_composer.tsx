import { useTranslation } from 'react-i18next';
import type { RefObject } from 'react';
import { k_attachment_accept, type Attachment } from '../../core/ai/attachments';


/** The prompt, its attachments and the send or stop button, with the block-library switches. */
export function AiComposer({
  pendingFiles,
  onRemoveFile,
  onAddFiles,
  loadingFiles,
  prompt,
  setPrompt,
  promptInput,
  fileInput,
  live,
  onStop,
  libraryMode,
  setLibraryMode,
  autoInstall,
  setAutoInstall,
  canSend,
  onSend,
}: {
  pendingFiles: Attachment[];
  onRemoveFile: (id: string) => void;
  onAddFiles: (files: File[]) => void;
  loadingFiles: boolean;
  prompt: string;
  setPrompt: (text: string) => void;
  promptInput: RefObject<HTMLTextAreaElement | null>;
  fileInput: RefObject<HTMLInputElement | null>;
  live: string | null;
  onStop: () => void;
  libraryMode: boolean;
  setLibraryMode: (on: boolean) => void;
  autoInstall: boolean;
  setAutoInstall: (on: boolean) => void;
  /** Nothing holds requests back and the chat can be saved. */
  canSend: boolean;
  onSend: () => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      {pendingFiles.length > 0 && (
        <ul className="ai-attachments pending" data-zarn-role="ai-pending-files">
          {pendingFiles.map((file) => (
            <li key={file.id}>
              {file.name}
              <button type="button" className="icon-button" aria-label={t('editor:aiComposer.remove')} onClick={() => onRemoveFile(file.id)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <textarea
        ref={promptInput}
        data-zarn-role="ai-prompt"
        value={prompt}
        rows={4}
        placeholder={t('editor:aiComposer.describeWhatTheBlocksShould')}
        onChange={(event) => setPrompt(event.target.value)}
      />
      <div className="ai-actions">
        <input
          ref={fileInput}
          type="file"
          hidden
          multiple
          accept={k_attachment_accept}
          data-zarn-role="ai-attach-input"
          onChange={(event) => onAddFiles([...(event.target.files ?? [])])}
        />
        <button type="button" className="button" data-zarn-role="ai-attach" disabled={loadingFiles || live !== null} onClick={() => fileInput.current?.click()}>
          {t('editor:aiComposer.attach')}
        </button>
        {live !== null ? (
          <button type="button" className="button" data-zarn-role="ai-stop" onClick={onStop}>
            {t('editor:aiComposer.stopRequest')}
          </button>
        ) : (
          <>
            <label>
              <input type="checkbox" data-zarn-role="ai-library-mode" checked={libraryMode} onChange={(event) => setLibraryMode(event.target.checked)} />
              {t('editor:aiComposer.makeABlockLibrary')}
            </label>
            {libraryMode && (
              <label>
                <input type="checkbox" data-zarn-role="ai-library-auto-install" checked={autoInstall} onChange={(event) => setAutoInstall(event.target.checked)} />
                {t('editor:aiComposer.installAndLoadOnceVerified')}
              </label>
            )}
            <button type="button" className="button primary" data-zarn-role="ai-send" disabled={!canSend || loadingFiles} onClick={onSend}>
              {t('editor:aiComposer.send')}
            </button>
          </>
        )}
      </div>
    </>
  );
}
