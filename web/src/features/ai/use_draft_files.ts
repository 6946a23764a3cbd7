import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { check_pending, type Attachment } from '../../core/ai/attachments';
import { stored_attachment_bytes } from '../../core/ai/chat_document';
import { error_text } from '../../core/commands/error_text';
import { read_attachment_file } from './attachment_files';
import type { ChatStore } from './use_chat_store';

/** The files the composer attaches to the next request, kept with the chat's draft. */
export function useDraftFiles(store: ChatStore, setStatus: (status: string | null) => void) {
  const { t } = useTranslation();
  const [loadingFiles, setLoadingFiles] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const { chat, setChat } = store;

  const addFiles = async (files: File[]) => {
    if (files.length === 0) return;
    setLoadingFiles(true);
    try {
      const read: Attachment[] = [];
      for (const file of files) read.push(await read_attachment_file(file, t));
      const problem = check_pending([...(chat.draftAttachments ?? []), ...read], stored_attachment_bytes(chat), t);
      if (problem) throw new Error(problem);
      setChat((current) => ({ ...current, draftAttachments: [...(current.draftAttachments ?? []), ...read], updatedAt: Date.now() }));
      setStatus(null);
    } catch (error) {
      setStatus(error_text(error));
    } finally {
      if (store.mounted.current) setLoadingFiles(false);
      if (fileInput.current) fileInput.current.value = '';
    }
  };

  const removeFile = (id: string) =>
    setChat((current) => ({ ...current, draftAttachments: (current.draftAttachments ?? []).filter((file) => file.id !== id), updatedAt: Date.now() }));

  return { pendingFiles: chat.draftAttachments ?? [], loadingFiles, fileInput, addFiles, removeFile };
}

export type DraftFiles = ReturnType<typeof useDraftFiles>;
