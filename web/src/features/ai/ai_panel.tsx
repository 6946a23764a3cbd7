import { useCallback, useEffect, useRef, useState } from 'react';

import { invoke, listen } from '../../bridge/ipc';
import { new_run_id } from '../../core/build_run/build_input';
import { check_connection, default_preferences, thinking_levels, type AiPreferences } from '../../core/ai/preferences';
import { build_redactor, scrub_history_placeholders } from '../../core/ai/redaction';
import { stream_chat } from '../../core/ai/stream_transport';
import { useBilingual } from '../../i18n/i18n';
import { read_setting, write_setting } from '../../storage';

interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  text: string;
}

interface ChatSummary {
  id: string;
  title: string;
  updatedAt: number;
  messages: number;
}

interface ChatDocument {
  schemaVersion: 1;
  id: string;
  projectKey: string;
  title: string;
  updatedAt: number;
  revision: number;
  messages: ChatMessage[];
  draft: string;
}

const k_connection_key = 'zarn_ai_connection_v1';
const k_save_delay_ms = 350;
const k_feed_window = 80;

function new_chat(projectKey: string): ChatDocument {
  return { schemaVersion: 1, id: new_run_id(), projectKey, title: '新聊天', updatedAt: Date.now(), revision: 0, messages: [], draft: '' };
}

function error_text(error: unknown): string {
  return typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
}

/** The AI assistant side panel: connection settings, the project's chat and the streamed answers. */
export function AiPanel({ projectKey, onClose }: { projectKey: string; onClose: () => void }) {
  const { pick } = useBilingual();
  const [preferences, setPreferences] = useState<AiPreferences>(() => {
    const stored = JSON.parse(read_setting(k_connection_key) ?? '{}') as Partial<AiPreferences>;
    return { ...default_preferences(), baseUrl: stored.baseUrl ?? '', model: stored.model ?? '' };
  });
  const [view, setView] = useState<'chat' | 'settings' | 'history'>('chat');
  const [history, setHistory] = useState<ChatSummary[]>([]);
  const [chat, setChat] = useState<ChatDocument>(() => new_chat(projectKey));
  const [prompt, setPrompt] = useState('');
  const [live, setLive] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [storeError, setStoreError] = useState<string | null>(null);
  const running = useRef<AbortController | null>(null);
  const saveQueue = useRef<Promise<void>>(Promise.resolve());
  const revisions = useRef(new Map<string, number>());
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    invoke<Partial<AiPreferences> | null>('ai_load_preferences')
      .then((loaded) => {
        if (!mounted.current || !loaded) return;
        // A record without a key keeps the key typed in this run.
        setPreferences((held) => ({ ...default_preferences(), ...loaded, apiKey: loaded.apiKey || held.apiKey }));
      })
      .catch((error) => setStatus('读取全局设置失败：' + error_text(error)));
    invoke<{ chats: Array<{ id: string }>; unreadable: number }>('ai_list_chats', { projectKey })
      .then(async (list) => {
        if (list.unreadable > 0) setStatus(`有 ${list.unreadable} 份聊天无法读取，原文件保留；可继续使用当前聊天。`);
        if (list.chats.length === 0) return;
        const opened = await invoke<ChatDocument>('ai_load_chat', { id: list.chats[0].id, projectKey });
        if (!mounted.current) return;
        revisions.current.set(opened.id, opened.revision);
        setChat(opened);
        setPrompt(opened.draft ?? '');
      })
      .catch((error) => setStoreError(error_text(error)));
    return () => {
      mounted.current = false;
      running.current?.abort();
    };
  }, [projectKey]);

  // Saves run one after another; each sends the revision the previous one returned.
  const enqueueSave = useCallback((document: ChatDocument) => {
    saveQueue.current = saveQueue.current.then(async () => {
      const revision = revisions.current.get(document.id) ?? document.revision;
      try {
        const next = await invoke<number>('ai_save_chat', { value: { ...document, revision } });
        revisions.current.set(document.id, next);
        if (mounted.current) setStatus(null);
      } catch (error) {
        if (mounted.current) setStoreError(error_text(error));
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
    if (chat.messages.length === 0 && !revisions.current.has(chat.id)) return;
    const apiKey = preferences.apiKey.trim();
    const document = { ...chat, draft: apiKey ? prompt.split(apiKey).join('[已隐藏 API 密钥]') : prompt };
    if (pendingSave.current) clearTimeout(pendingSave.current.timer);
    setStatus('正在保存…');
    pendingSave.current = { document, timer: setTimeout(flushSave, k_save_delay_ms) };
  }, [chat, prompt, preferences.apiKey, flushSave]);

  useEffect(() => () => void flushSave(), [flushSave]);

  const saveSettings = async () => {
    const problem = check_connection(preferences);
    if (problem) return setStatus(problem);
    try {
      await invoke('ai_save_preferences', { value: preferences });
      write_setting(k_connection_key, JSON.stringify({ baseUrl: preferences.baseUrl, model: preferences.model }));
      setStatus(
        preferences.rememberKey
          ? '全局设置已保存，密钥已用当前系统用户加密，下次启动可继续使用。'
          : '全局设置已保存；密钥仅在当前会话使用，已删除磁盘上的保存密钥。',
      );
      setView('chat');
    } catch (error) {
      setStatus(error_text(error));
    }
  };

  const send = async () => {
    if (running.current || storeError) return;
    if (check_connection(preferences)) return setView('settings');
    const typed = prompt.trim();
    if (!typed) return;
    const redactor = build_redactor(preferences.apiKey);
    const text = redactor.redact(typed);
    const user: ChatMessage = { id: new_run_id(), role: 'user', text };
    const history = chat.messages.slice(-k_feed_window).map((message) => ({ role: message.role, content: scrub_history_placeholders(message.text) }));
    const title = chat.messages.length === 0 ? text.replace(/\s+/g, ' ').slice(0, 60) : chat.title;
    setChat((current) => ({ ...current, title, messages: [...current.messages, user], updatedAt: Date.now() }));
    setPrompt('');
    setStatus(null);
    setLive('');
    const controller = new AbortController();
    running.current = controller;
    const runId = new_run_id();
    try {
      const answer = await stream_chat<{ content: string }>(
        { invoke: (cmd, args) => invoke(cmd, args), listen: (event, handler) => listen(event, handler) },
        {
          runId,
          userMessage: text,
          apiKey: preferences.apiKey,
          baseUrl: preferences.baseUrl,
          model: preferences.model,
          apiProtocol: preferences.apiProtocol,
          reasoningEffort: preferences.reasoningEffort,
          reasoningProtocol: preferences.reasoningProtocol,
          maxTokens: preferences.responseTokens,
          historyMessages: history,
        },
        (delta) => setLive((shown) => (shown ?? '') + redactor.redact(delta)),
        controller.signal,
      );
      if (!mounted.current) return;
      const reply: ChatMessage = { id: new_run_id(), role: 'assistant', text: redactor.redact(answer.content) };
      setChat((current) => ({ ...current, messages: [...current.messages, reply], updatedAt: Date.now() }));
    } catch (error) {
      if (!mounted.current) return;
      if (controller.signal.aborted) {
        setStatus(pick('已停止模型请求，未应用任何修改。', 'The model request was stopped; nothing was applied.'));
      } else {
        setStatus(error_text(error));
        setPrompt(typed);
      }
    } finally {
      running.current = null;
      if (mounted.current) setLive(null);
    }
  };

  // The models of the service as the fields stand; dropped when the address or key changed meanwhile.
  const listModels = async () => {
    const { baseUrl, apiKey } = preferences;
    try {
      const models = await invoke<string[]>('ai_list_models', { baseUrl, apiKey });
      setPreferences((held) =>
        held.baseUrl !== baseUrl || held.apiKey !== apiKey
          ? held
          : { ...held, modelChoices: models, model: held.model.trim() === '' && models.length === 1 ? models[0] : held.model },
      );
      setStatus(null);
    } catch (error) {
      setStatus(error_text(error));
    }
  };

  const showHistory = async () => {
    try {
      await flushSave();
      const list = await invoke<{ chats: ChatSummary[] }>('ai_list_chats', { projectKey });
      setHistory(list.chats);
      setView('history');
    } catch (error) {
      setStatus(error_text(error));
    }
  };

  const openChat = async (id: string) => {
    try {
      await flushSave();
      const opened = await invoke<ChatDocument>('ai_load_chat', { id, projectKey });
      revisions.current.set(opened.id, opened.revision);
      setChat(opened);
      setPrompt(opened.draft ?? '');
      setView('chat');
    } catch (error) {
      setStatus(error_text(error));
    }
  };

  const deleteChat = async (id: string) => {
    if (!window.confirm('删除这份聊天记录？')) return;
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
    running.current?.abort();
    void flushSave();
    setChat(new_chat(projectKey));
    setPrompt('');
  };

  const stop = () => {
    setStatus('正在停止模型请求和候选编译…');
    running.current?.abort();
  };

  const shown = chat.messages.slice(-k_feed_window);
  const set = <K extends keyof AiPreferences>(key: K, value: AiPreferences[K]) => setPreferences((held) => ({ ...held, [key]: value }));

  return (
    <aside className="dock ai-panel" data-zarn-role="ai-panel" aria-label={pick('Zarn AI 积木助手', 'Zarn AI Assistant')}>
      <header className="ai-panel-header">
        <h2>{pick('Zarn AI 积木助手', 'Zarn AI Assistant')}</h2>
        <button type="button" className="button" data-zarn-role="ai-new-chat" onClick={startNewChat}>
          {pick('新聊天', 'New chat')}
        </button>
        <button type="button" className="button" data-zarn-role="ai-history" onClick={() => void showHistory()}>
          {pick('历史', 'History')}
        </button>
        <button type="button" className="button" data-zarn-role="ai-settings" onClick={() => setView(view === 'settings' ? 'chat' : 'settings')}>
          {view === 'settings' ? pick('返回聊天', 'Back to chat') : pick('设置', 'Settings')}
        </button>
        <button type="button" className="icon-button" aria-label={pick('关闭', 'Close')} onClick={onClose}>
          ×
        </button>
      </header>
      {view === 'history' ? (
        <ul className="ai-history" data-zarn-role="ai-history-list">
          {history.map((entry) => (
            <li key={entry.id}>
              <button type="button" className="button" onClick={() => void openChat(entry.id)}>
                {entry.title}
              </button>
              <span>
                {new Date(entry.updatedAt).toLocaleString()} · {entry.messages} 条消息
              </span>
              <button type="button" className="icon-button" aria-label={pick('删除', 'Delete')} onClick={() => void deleteChat(entry.id)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      ) : view === 'settings' ? (
        <form
          className="ai-settings"
          onSubmit={(event) => {
            event.preventDefault();
            void saveSettings();
          }}
        >
          <label>
            {pick('API 地址', 'API base address')}
            <input
              data-zarn-role="ai-base-url"
              value={preferences.baseUrl}
              placeholder="https://api.example.com/v1"
              onChange={(event) => {
                const baseUrl = event.target.value;
                // A new service never receives the key of the old one.
                setPreferences((held) => (held.baseUrl === baseUrl ? held : { ...held, baseUrl, apiKey: '', modelChoices: [], reasoningEffort: 'auto' }));
              }}
            />
          </label>
          <label>
            {pick('模型', 'Model')}
            <input data-zarn-role="ai-model" list="zarn-ai-models" value={preferences.model} onChange={(event) => set('model', event.target.value)} />
            <datalist id="zarn-ai-models">
              {preferences.modelChoices.map((model) => (
                <option key={model} value={model} />
              ))}
            </datalist>
          </label>
          <label>
            {pick('API 密钥', 'API key')}
            <input
              data-zarn-role="ai-key"
              type="password"
              autoComplete="off"
              value={preferences.apiKey}
              onChange={(event) => {
                const apiKey = event.target.value;
                setPreferences((held) => ({ ...held, apiKey, modelChoices: [] }));
              }}
            />
          </label>
          <button
            type="button"
            className="button"
            data-zarn-role="ai-list-models"
            disabled={!preferences.baseUrl.trim() || !preferences.apiKey.trim()}
            onClick={() => void listModels()}
          >
            {pick('获取服务商模型列表', 'Fetch the provider\'s models')}
          </button>
          <label>
            {pick('接口协议', 'Protocol')}
            <select value={preferences.apiProtocol} onChange={(event) => set('apiProtocol', event.target.value as AiPreferences['apiProtocol'])}>
              <option value="chat">Chat Completions</option>
              <option value="responses">Responses</option>
            </select>
          </label>
          {preferences.apiProtocol === 'chat' && (
            <label>
              {pick('思考参数协议', 'Thinking parameters')}
              <select
                value={preferences.reasoningProtocol}
                onChange={(event) =>
                  setPreferences((held) => ({ ...held, reasoningProtocol: event.target.value as AiPreferences['reasoningProtocol'], reasoningEffort: 'auto' }))
                }
              >
                <option value="auto">{pick('自动', 'Automatic')}</option>
                <option value="standard">{pick('标准', 'Standard')}</option>
                <option value="deepseek">DeepSeek</option>
              </select>
            </label>
          )}
          <label>
            {pick('思考强度', 'Thinking level')}
            <select value={preferences.reasoningEffort} onChange={(event) => set('reasoningEffort', event.target.value as AiPreferences['reasoningEffort'])}>
              {thinking_levels(preferences).map((level) => (
                <option key={level} value={level}>
                  {level === 'max' ? '最高（需API支持）' : level}
                </option>
              ))}
            </select>
          </label>
          <label className="ai-check">
            <input type="checkbox" checked={preferences.rememberKey} onChange={(event) => set('rememberKey', event.target.checked)} />
            {pick('在本机加密保存密钥', 'Keep the key encrypted on this computer')}
          </label>
          <button type="submit" className="button primary" data-zarn-role="ai-settings-save">
            {pick('保存设置', 'Save settings')}
          </button>
        </form>
      ) : (
        <>
          <ol className="ai-feed" data-zarn-role="ai-feed" aria-live="polite">
            {shown.map((message) => (
              <li key={message.id} className={`ai-message ${message.role}`} data-role={message.role}>
                {message.text}
              </li>
            ))}
            {live !== null && (
              <li className="ai-message assistant live" data-zarn-role="ai-live">
                {live}
              </li>
            )}
          </ol>
          <textarea
            data-zarn-role="ai-prompt"
            value={prompt}
            rows={4}
            placeholder={pick('描述你想让积木做什么…', 'Describe what the blocks should do…')}
            onChange={(event) => setPrompt(event.target.value)}
          />
          <div className="ai-actions">
            {live !== null ? (
              <button type="button" className="button" data-zarn-role="ai-stop" onClick={stop}>
                {pick('停止请求', 'Stop request')}
              </button>
            ) : (
              <button type="button" className="button primary" data-zarn-role="ai-send" disabled={storeError !== null} onClick={() => void send()}>
                {pick('发送', 'Send')}
              </button>
            )}
          </div>
        </>
      )}
      {storeError && (
        <p className="ai-status error" role="alert">
          {pick('保存失败', 'Saving failed')}：{storeError}
        </p>
      )}
      {status && (
        <p className="ai-status" data-zarn-role="ai-status">
          {status}
        </p>
      )}
    </aside>
  );
}
