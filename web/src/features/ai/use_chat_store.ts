import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { invoke } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { k_max_title_chars, new_chat, type ChatDocument, type ChatSummary } from '../../core/ai/chat_document';
import { error_text } from '../../core/commands/error_text';
import { k_feed_window } from './ai_feed';
import type { Renaming } from './ai_history';

const k_save_delay_ms = 350;

/** The open chat's saves, one after another, with the revision each returned and the state they left. */
function useChatSaves(chat: ChatDocument, prompt: string, apiKey: string) {
  const { t } = useTranslation();
  const [storeError, setStoreError] = useState<string | null>(null);
  const [saveState, setSaveState] = useState('');
  const saveQueue = useRef<Promise<void>>(Promise.resolve());
  const revisions = useRef(new Map<string, number>());
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Saves run one after another; each sends the revision the previous one returned.
  const enqueueSave = useCallback((document: ChatDocument) => {
    saveQueue.current = saveQueue.current.then(async () => {
      const revision = revisions.current.get(document.id) ?? document.revision;
      try {
        const next = await invoke<number>('ai_save_chat', { value: { ...document, revision } });
        revisions.current.set(document.id, next);
        if (mounted.current) setSaveState(t('editor:aiPanel.saved'));
      } catch (error) {
        if (mounted.current) {
          setStoreError(error_text(error));
          setSaveState(t('editor:aiPanel.savingFailed'));
        }
      }
    });
  }, []);

  // A newer change replaces the pending save; switching chats and closing send it at once.
  const pendingSave = useRef<{ document: ChatDocument; timer: ReturnType<typeof setTimeout> } | null>(null);
  const flushSave = useCallback(() => {
    const pending = pendingSave.current;
    pendingSave.current = null;
    if (pending) {
      clearTimeout(pending.timer);
      enqueueSave(pending.document);
    }
    return saveQueue.current;
  }, [enqueueSave]);

  useEffect(() => {
    const has_content = chat.messages.length > 0 || (chat.draftAttachments ?? []).length > 0;
    if (!has_content && !revisions.current.has(chat.id)) return;
    const key = apiKey.trim();
    const document = { ...chat, draft: key ? prompt.split(key).join('[已隐藏 API 密钥]') : prompt };
    if (pendingSave.current) clearTimeout(pendingSave.current.timer);
    setSaveState(t('editor:aiPanel.saving'));
    pendingSave.current = { document, timer: setTimeout(flushSave, k_save_delay_ms) };
  }, [chat, prompt, apiKey, flushSave]);

  useEffect(() => () => void flushSave(), [flushSave]);

  return { storeError, setStoreError, saveState, revisions, mounted, flushSave };
}

/**
 * The project's chats as the store holds them: the open one with its typed prompt, the history list and the
 * saves, which run one after another. `stopRun` stops a running request when the chat it answers goes.
 */
export function useChatStore(projectKey: string, apiKey: string, setStatus: (status: string | null) => void, stopRun: () => void) {
  const { t } = useTranslation();
  const dialogs = useDialogs();
  const [history, setHistory] = useState<ChatSummary[]>([]);
  const [renaming, setRenaming] = useState<Renaming>(null);
  const [chat, setChat] = useState<ChatDocument>(() => new_chat(projectKey, t));
  const [prompt, setPrompt] = useState('');
  const [feedWindow, setFeedWindow] = useState(k_feed_window);
  const { storeError, setStoreError, saveState, revisions, mounted, flushSave } = useChatSaves(chat, prompt, apiKey);

  useEffect(() => {
    invoke<{ chats: Array<{ id: string }>; unreadable: number }>('ai_list_chats', { projectKey })
      .then(async (list) => {
        if (list.unreadable > 0) setStatus(t('editor:aiPanel.chatSCannotBeRead', { unreadable: list.unreadable }));
        if (list.chats.length === 0) return;
        const opened = await invoke<ChatDocument>('ai_load_chat', { id: list.chats[0].id, projectKey });
        if (!mounted.current) return;
        revisions.current.set(opened.id, opened.revision);
        setChat(opened);
        if (opened.taskError) setStatus(opened.taskError);
        // A prompt filled by the opening intent or typed meanwhile stays.
        setPrompt((held) => held || (opened.draft ?? ''));
      })
      .catch((error) => setStoreError(error_text(error)));
    return () => stopRun();
  }, [projectKey]);

  /** The history list, read after the pending save; false when it could not be read. */
  const showHistory = async (): Promise<boolean> => {
    try {
      await flushSave();
      const list = await invoke<{ chats: ChatSummary[] }>('ai_list_chats', { projectKey });
      setHistory(list.chats);
      return true;
    } catch (error) {
      setStatus(error_text(error));
      return false;
    }
  };

  /** Opens a stored chat with its draft; false when it could not be read. */
  const openChat = async (id: string): Promise<boolean> => {
    try {
      await flushSave();
      const opened = await invoke<ChatDocument>('ai_load_chat', { id, projectKey });
      revisions.current.set(opened.id, opened.revision);
      setChat(opened);
      setStatus(opened.taskError ?? null);
      setPrompt(opened.draft ?? '');
      setFeedWindow(k_feed_window);
      return true;
    } catch (error) {
      setStatus(error_text(error));
      return false;
    }
  };

  const renameChat = async (id: string, typed: string) => {
    setRenaming(null);
    const title = Array.from(typed.trim()).slice(0, k_max_title_chars).join('');
    if (!title) return;
    try {
      if (id === chat.id) {
        setChat((current) => ({ ...current, title, updatedAt: Date.now() }));
      } else {
        await flushSave();
        const stored = await invoke<ChatDocument>('ai_load_chat', { id, projectKey });
        revisions.current.set(id, await invoke<number>('ai_save_chat', { value: { ...stored, title, updatedAt: Date.now() } }));
      }
      setHistory((list) => list.map((entry) => (entry.id === id ? { ...entry, title } : entry)));
    } catch (error) {
      setStatus(error_text(error));
    }
  };

  const deleteChat = async (id: string) => {
    if (!(await dialogs.confirm({ message: t('editor:aiPanel.deleteThisChat'), tone: 'danger' }))) return;
    try {
      await flushSave();
      // The stored revision is needed, so the chat is loaded first.
      const stored = await invoke<ChatDocument>('ai_load_chat', { id, projectKey });
      await invoke('ai_delete_chat', { id, projectKey, revision: stored.revision });
      revisions.current.delete(id);
      setHistory((list) => list.filter((entry) => entry.id !== id));
      if (id === chat.id) startNewChat();
    } catch (error) {
      setStatus(error_text(error));
    }
  };

  const startNewChat = () => {
    stopRun();
    void flushSave();
    setChat(new_chat(projectKey, t));
    setPrompt('');
    setFeedWindow(k_feed_window);
  };

  /** Adds a message to the chat it was made for, if that chat is still open. */
  const appendTo = (chatId: string, message: ChatDocument['messages'][number]) =>
    setChat((current) => (current.id === chatId ? { ...current, messages: [...current.messages, message], updatedAt: Date.now() } : current));

  return {
    chat,
    setChat,
    appendTo,
    prompt,
    setPrompt,
    history,
    renaming,
    setRenaming,
    storeError,
    saveState,
    feedWindow,
    showEarlier: () => setFeedWindow((count) => count + k_feed_window),
    mounted,
    showHistory,
    openChat,
    renameChat,
    deleteChat,
    startNewChat,
  };
}

export type ChatStore = ReturnType<typeof useChatStore>;
