import type { Translate } from '../../i18n/i18n';
import { content_bytes, type Attachment } from './attachments';
import type { CompactionMemory, StoredMessage } from './context_budget';
import type { TaskDraft } from './agent/task_draft';
import { new_run_id } from '../build_run/build_input';

export interface ChatSummary {
  id: string;
  title: string;
  updatedAt: number;
  messages: number;
}

export interface ChatDocument {
  schemaVersion: 1;
  id: string;
  projectKey: string;
  title: string;
  updatedAt: number;
  revision: number;
  messages: StoredMessage[];
  draft: string;
  draftAttachments?: Attachment[];
  memory?: CompactionMemory;
  /** The saved agent task, resumable with "继续任务". */
  task?: TaskDraft;
  taskError?: string;
}

export const k_max_title_chars = 120;

export function title_from(text: string): string {
  return Array.from(text.replace(/\s+/g, ' ').trim()).slice(0, 60).join('');
}

export function stored_attachment_bytes(chat: ChatDocument): number {
  return chat.messages.reduce((sum, message) => sum + content_bytes(message.attachments ?? []), 0);
}

export function new_chat(projectKey: string, t: Translate): ChatDocument {
  return { schemaVersion: 1, id: new_run_id(), projectKey, title: t('editor:chatDocument.newChat'), updatedAt: Date.now(), revision: 0, messages: [], draft: '' };
}
