import type { RefObject } from 'react';
import { k_attachment_accept, type Attachment } from '../../core/ai/attachments';
import { useBilingual } from '../../i18n/i18n';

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
  const { pick } = useBilingual();
  return (
    <>
      {pendingFiles.length > 0 && (
        <ul className="ai-attachments pending" data-zarn-role="ai-pending-files">
          {pendingFiles.map((file) => (
            <li key={file.id}>
              {file.name}
              <button type="button" className="icon-button" aria-label={pick('移除', 'Remove')} onClick={() => onRemoveFile(file.id)}>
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
        placeholder={pick('描述你想让积木做什么…', 'Describe what the blocks should do…')}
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
          {pick('附件', 'Attach')}
        </button>
        {live !== null ? (
          <button type="button" className="button" data-zarn-role="ai-stop" onClick={onStop}>
            {pick('停止请求', 'Stop request')}
          </button>
        ) : (
          <>
            <label>
              <input type="checkbox" data-zarn-role="ai-library-mode" checked={libraryMode} onChange={(event) => setLibraryMode(event.target.checked)} />
              {pick('制作积木库', 'Make a block library')}
            </label>
            {libraryMode && (
              <label>
                <input type="checkbox" data-zarn-role="ai-library-auto-install" checked={autoInstall} onChange={(event) => setAutoInstall(event.target.checked)} />
                {pick('验证通过后自动安装并加载', 'Install and load once verified')}
              </label>
            )}
            <button type="button" className="button primary" data-zarn-role="ai-send" disabled={!canSend || loadingFiles} onClick={onSend}>
              {pick('发送', 'Send')}
            </button>
          </>
        )}
      </div>
    </>
  );
}
