import { useTranslation } from 'react-i18next';
import type * as Blockly from 'blockly/core';
import { useCallback, useEffect, useRef, useState } from 'react';

import { invoke, listen } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { check_pending, k_attachment_only_prompt, summarise_attachment, type Attachment } from '../../core/ai/attachments';
import {
  CompactionError,
  estimate_tokens,
  k_compacting_step,
  prepare_history,
  type StoredMessage,
} from '../../core/ai/context_budget';
import { intent_prompt, type AiIntent } from '../../core/ai/intent';
import { granted_permissions, k_no_permissions, switch_permission, type AiPermissions, type PermissionScope } from '../../core/ai/permissions';
import { check_connection, default_preferences, type AiPreferences } from '../../core/ai/preferences';
import { build_redactor, project_paths } from '../../core/ai/redaction';
import { type StreamPorts } from '../../core/ai/stream_transport';
import { model_connection, summariser } from '../../core/ai/model_request';
import { compile_candidate } from '../../core/ai/agent/candidate_compile';
import { check_behavior } from '../../core/ai/behavior/behavior_client';
import { is_simulable_target } from '../../core/ai/behavior/simulation';
import { coding_system_prompt } from '../../core/ai/agent/system_prompt';
import { run_agent_task, TaskError } from '../../core/ai/agent/task_loop';
import { request_failure_text } from '../../core/ai/request_failure';
import { is_english } from '../../i18n/i18n';
import {
  agent_task_host,
  guarded,
  k_compile_limit_ms,
  k_compile_timed_out,
  k_task_timed_out,
  k_task_wall_ms,
  task_context,
  task_guard,
  task_identities,
} from '../../core/ai/agent/task_host';
import { board_profile, board_tools, diagnostics_tool } from '../../core/ai/agent/board_tools';
import { catalogue_tools } from '../../core/ai/agent/catalogue_tools';
import { conversation_tools } from '../../core/ai/agent/conversation_tools';
import { device_tools, new_device_session, type DeviceHost, type NewSource } from '../../core/ai/agent/device_tools';
import { apply_in_order, apply_record, compile_record, effective_prompt } from '../../core/ai/agent/proposal_apply';
import { upload_repair } from '../../core/ai/agent/repair_upload';
import type { BuildOptions } from '../../core/build_run/build_run';
import {
  check_resume_identity,
  check_saved_task,
  k_resume_checked,
  keeps_draft,
  resumed_context,
  task_draft,
  type DraftIdentity,
  type TaskDraft,
  type TaskStatus,
} from '../../core/ai/agent/task_draft';
import { sha256_hex } from '../../core/hash/sha256';
import { catalogue_identity, check_types, compact_schema, new_agent_session, page_catalogue, session_budget, workspace_tools, type AgentToolHost } from '../../blocks/agent/agent_tools';
import { apply_proposal, serialise_workspace, undo_proposal, type AiWorkspaceEdit, type Proposal } from '../../blocks/agent/staging';
import { compaction_state, resume_session, session_state } from '../../blocks/agent/task_resume';
import { activePinOptions } from '../../blocks/catalogue/pin_options';
import { build_reports } from '../build_report/build_reports';
import { count_reply, type AiUsage } from '../../core/ai/usage';
import { new_run_id } from '../../core/build_run/build_input';
import { ResizeHandle } from '../../components/resize_handle';
import { clamp, k_ai_panel, k_ai_panel_key, read_ai_panel_width, type Range } from '../../core/layout/docks';

import { read_setting, write_setting } from '../../storage';
import { serial_session, useSerialMonitor } from '../serial/serial_session';
import { AiFooter } from './ai_footer';
import { AiPermissionsView } from './ai_permissions';
import { read_attachment_file, workspace_fields } from './attachment_files';
import { LibraryCard } from './library_card';
import { catalogued_in, library_ports, library_target, loaded_content, loaded_library_pairs, other_libraries } from './library_ports';
import { discard_library, export_library, install_library, validate_library, type LibraryCandidate } from '../../core/ai/library/library_host';
import { k_library_mode_tools, library_budget, library_compaction_state, library_tools, new_library_session, offers_begin_library, type LibraryToolHost } from '../../core/ai/library/library_tools';
import { library_system_prompt } from '../../core/ai/library/library_prompt';
import { keeps_library_state, restore_library_state, saved_library_state } from '../../core/ai/library/library_task_draft';
import { validation_text } from '../../core/ai/agent/task_records';
import { agent_text_kind, agent_text_parts, parts_text } from '../../core/ai/agent/agent_texts';
import { AgentLine } from './agent_text';
import { AiComposer } from './ai_composer';
import { PendingSources, ProposalCard } from './ai_confirm';
import { AiFeed, k_feed_window, type TaskProcess } from './ai_feed';
import { AiHeader, type AiView } from './ai_header';
import { AiHistory, type Renaming } from './ai_history';
import { AiSettings } from './ai_settings';
import { k_max_title_chars, new_chat, stored_attachment_bytes, title_from, type ChatDocument, type ChatSummary } from '../../core/ai/chat_document';

type ChatMessage = StoredMessage;

const k_connection_key = 'zarn_ai_connection_v1';
const k_save_delay_ms = 350;
const k_confirm_sources_ms = 120_000;
const k_max_steps = 50;
const k_stream_ports: StreamPorts = { invoke: (cmd, args) => invoke(cmd, args), listen: (event, handler) => listen(event, handler) };

function error_text(error: unknown): string {
  return typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
}

interface AiPanelProps {
  projectKey: string;
  intent: AiIntent;
  /** A folder project may receive new source files. */
  folderProject: boolean;
  board: string;
  port: string;
  workspace: Blockly.Workspace | null;
  /** What a candidate of the agent compiles for. */
  candidateTarget: { boardPackageId: string; coreVersion: string; optionsComplete: boolean; projectPath: string | null };
  /** A protected project, a compile or upload, or a debug session holds requests back. */
  disabled: boolean;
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

/** How a proposal is applied: by the task or the user, with the compile after it, under a repair's upload grant. */
interface ApplyHow {
  automatic: boolean;
  compile: boolean;
  grant: number | null;
}

const k_no_usage = { estimatedTokens: 0, requests: 0, promptTokens: null, completionTokens: null };

/** The AI assistant side panel: connection settings, the project's chat and the streamed answers. */
export function AiPanel({
  projectKey,
  intent,
  folderProject,
  board,
  port,
  workspace,
  candidateTarget,
  disabled,
  takeCheckpoint,
  sourcesPending,
  runBuild,
  onClose,
  range = k_ai_panel,
}: AiPanelProps) {
  const { t, i18n } = useTranslation();
  const dialogs = useDialogs();
  const monitor = useSerialMonitor();
  const [preferences, setPreferences] = useState<AiPreferences>(() => {
    const stored = JSON.parse(read_setting(k_connection_key) ?? '{}') as Partial<AiPreferences>;
    return { ...default_preferences(), baseUrl: stored.baseUrl ?? '', model: stored.model ?? '' };
  });
  // Until the stored record arrives, a change made here would be overwritten by it and a save would
  // replace it with defaults: the settings and the footer wait for it.
  const [preferencesRead, setPreferencesRead] = useState(false);
  const [view, setView] = useState<AiView>('chat');
  const [history, setHistory] = useState<ChatSummary[]>([]);
  const [renaming, setRenaming] = useState<Renaming>(null);
  const [chat, setChat] = useState<ChatDocument>(() => new_chat(projectKey, t));
  const [prompt, setPrompt] = useState('');
  const [live, setLive] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [storeError, setStoreError] = useState<string | null>(null);
  const [saveState, setSaveState] = useState('');
  const [loadingFiles, setLoadingFiles] = useState(false);
  const [feedWindow, setFeedWindow] = useState(k_feed_window);
  const [width, setWidth] = useState(() => read_ai_panel_width(read_setting(k_ai_panel_key)));
  const [proposal, setProposal] = useState<Proposal | null>(null);
  // The upload grant a waiting repair proposal was made under, if any.
  const [proposalGrant, setProposalGrant] = useState<number | null>(null);
  // A pending proposal is stale once the workspace or the board moved on from the one it was made for.
  const [proposalBoard, setProposalBoard] = useState(board);
  const [stale, setStale] = useState(false);
  // The task's plan and its last 50 steps with the second they came at.
  const [taskProcess, setProcess] = useState<TaskProcess | null>(null);
  const [applied, setApplied] = useState<AiWorkspaceEdit | null>(null);
  const [usage, setUsage] = useState<Pick<AiUsage, 'estimatedTokens' | 'requests' | 'promptTokens' | 'completionTokens'>>(k_no_usage);
  const [grant, setGrant] = useState<AiPermissions>(k_no_permissions);
  const running = useRef<AbortController | null>(null);
  // An apply with its compile and upload runs alone, and no request starts meanwhile.
  const applying = useRef(false);
  const saveQueue = useRef<Promise<void>>(Promise.resolve());
  const revisions = useRef(new Map<string, number>());
  const mounted = useRef(true);
  const workspaceNow = useRef(workspace);
  workspaceNow.current = workspace;
  // What a running task compares with what it started on, read live.
  const liveTarget = useRef({ projectKey, board, candidateTarget });
  liveTarget.current = { projectKey, board, candidateTarget };
  const liveBusy = useRef(disabled);
  liveBusy.current = disabled;
  const [pendingSources, setPendingSources] = useState<{ files: NewSource[]; answer: (yes: boolean) => void } | null>(null);
  // The library mode, and the verified library it offers with the identity it was made on.
  const [libraryMode, setLibraryMode] = useState(false);
  const [autoInstall, setAutoInstall] = useState(true);
  const [libraryCard, setLibraryCard] = useState<{ candidate: LibraryCandidate; loaded: boolean; identity: string } | null>(null);
  const [libraryBusy, setLibraryBusy] = useState(false);
  const libraryInstall = useRef<AbortController | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const promptInput = useRef<HTMLTextAreaElement>(null);

  // A new intent stops the running request and fills in its prompt; opening focuses the prompt.
  useEffect(() => {
    running.current?.abort();
    const filled = intent_prompt(intent, t);
    if (filled) setPrompt(filled);
    setView('chat');
    promptInput.current?.focus();
  }, [intent]);

  // A grant holds for the scope it was given in; any change of it switches everything off.
  const scope: PermissionScope = {
    chatId: chat.id,
    projectKey,
    board,
    port,
    baud: monitor.baud ?? monitor.selectedBaud,
    baseUrl: preferences.baseUrl.trim(),
    model: preferences.model.trim(),
  };
  const scopeKey = JSON.stringify(scope);
  const liveScope = useRef(scope);
  liveScope.current = scope;
  const granted = useRef<{ held: AiPermissions; scope: PermissionScope }>({ held: k_no_permissions, scope });
  // Counts the changes of the upload grant: a repair holds the one it started under.
  const uploadGrant = useRef(0);
  useEffect(() => {
    uploadGrant.current += 1;
    setGrant(k_no_permissions);
    granted.current = { held: k_no_permissions, scope: JSON.parse(scopeKey) as PermissionScope };
  }, [scopeKey]);
  const switchPermission = (key: keyof AiPermissions, on: boolean) => {
    const held = switch_permission(granted.current.held, key, on);
    if (key === 'upload') uploadGrant.current += 1;
    granted.current = { held, scope };
    setGrant(held);
  };
  const uploadGranted = (generation: number) =>
    generation === uploadGrant.current && granted_permissions(granted.current.held, granted.current.scope, liveScope.current).upload;

  useEffect(() => {
    mounted.current = true;
    invoke<Partial<AiPreferences> | null>('ai_load_preferences')
      .then((loaded) => {
        if (!mounted.current) return;
        setPreferencesRead(true);
        if (!loaded) return;
        // A record without a key keeps the key typed in this run.
        setPreferences((held) => ({ ...default_preferences(), ...loaded, apiKey: loaded.apiKey || held.apiKey }));
      })
      .catch((error) => {
        setPreferencesRead(true);
        setStatus(t('editor:aiPanel.readingTheGlobalSettingsFailed') + parts_text(agent_text_parts(error_text(error), t)));
      });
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
    const apiKey = preferences.apiKey.trim();
    const document = { ...chat, draft: apiKey ? prompt.split(apiKey).join('[已隐藏 API 密钥]') : prompt };
    if (pendingSave.current) clearTimeout(pendingSave.current.timer);
    setSaveState(t('editor:aiPanel.saving'));
    pendingSave.current = { document, timer: setTimeout(flushSave, k_save_delay_ms) };
  }, [chat, prompt, preferences.apiKey, flushSave]);

  useEffect(() => () => void flushSave(), [flushSave]);

  const rememberConnection = (value: AiPreferences) => write_setting(k_connection_key, JSON.stringify({ baseUrl: value.baseUrl, model: value.model }));

  const saveSettings = async () => {
    const problem = check_connection(preferences, t);
    if (problem) return setStatus(problem);
    try {
      await invoke('ai_save_preferences', { value: preferences });
      rememberConnection(preferences);
      setStatus(
        preferences.rememberKey
          ? t('editor:aiPanel.globalSettingsSavedTheKey')
          : t('editor:aiPanel.globalSettingsSavedTheKey2'),
      );
      setView('chat');
    } catch (error) {
      setStatus(error_text(error));
    }
  };

  // The footer's controls store their one change merged into the current record.
  const changePreferences = async (change: Partial<AiPreferences>) => {
    const next = { ...preferences, ...change };
    setPreferences(next);
    try {
      await invoke('ai_save_preferences', { value: next });
      rememberConnection(next);
    } catch (error) {
      setStatus(t('editor:aiPanel.settingsNotSaved') + parts_text(agent_text_parts(error_text(error), t)));
    }
  };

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
      if (mounted.current) setLoadingFiles(false);
      if (fileInput.current) fileInput.current.value = '';
    }
  };

  const removeFile = (id: string) =>
    setChat((current) => ({ ...current, draftAttachments: (current.draftAttachments ?? []).filter((file) => file.id !== id), updatedAt: Date.now() }));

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
      setStatus(opened.taskError ?? null);
      setPrompt(opened.draft ?? '');
      setFeedWindow(k_feed_window);
      setView('chat');
    } catch (error) {
      setStatus(error_text(error));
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
    running.current?.abort();
    void flushSave();
    setChat(new_chat(projectKey, t));
    setPrompt('');
    setFeedWindow(k_feed_window);
  };

  // What Send starts, a block task: the agent reads the workspace through its tools and ends with a compiled proposal
  // that waits for the user or is applied at once, with its answer, or with its error; a saved task
  // draft resumes on the same project.
  const runAgent = async (resume?: TaskDraft) => {
    const blocks = workspaceNow.current;
    if (running.current || applying.current || storeError || disabled || !blocks) return;
    if (check_connection(preferences, t)) return setView('settings');
    const pending = resume ? [] : (chat.draftAttachments ?? []);
    const typed = resume ? resume.prompt : prompt.trim() || (pending.length > 0 ? k_attachment_only_prompt : '');
    if (!typed || loadingFiles) return;
    const local = { known: project_paths(candidateTarget.projectPath), mark: t('editor:aiPanel.localPath') };
    const redactor = build_redactor(preferences.apiKey, local, workspace_fields(blocks));
    const text = redactor.redact(typed);
    const attachments = pending.map((file) => (file.kind === 'text' ? { ...file, content: redactor.redact(file.content) } : file));
    const { id: chatId, messages: previous, memory: memoryBefore } = chat;
    const wanted = resume ? { prompt: resume.prompt, continued: true } : effective_prompt(text, previous.filter((message) => message.role === 'user').map((message) => message.text));
    const append = (message: ChatMessage) =>
      setChat((current) => (current.id === chatId ? { ...current, messages: [...current.messages, message], updatedAt: Date.now() } : current));
    const keep = (change: Partial<ChatDocument>) => setChat((current) => (current.id === chatId ? { ...current, ...change, updatedAt: Date.now() } : current));
    const user: ChatMessage = { id: new_run_id(), role: 'user', text, ...(attachments.length > 0 ? { attachments } : {}) };
    if (!resume) {
      append(user);
      keep({ draftAttachments: [], ...(previous.length === 0 ? { title: title_from(text) } : {}) });
      setPrompt('');
    }
    const conversationFiles = [...previous.flatMap((message) => message.attachments ?? []), ...attachments];
    const userMessage =
      attachments.length > 0 ? `${wanted.prompt}\n本次附件清单（文本用 read_attachment 读取）：${JSON.stringify(attachments.map(summarise_attachment))}` : wanted.prompt;
    const images = attachments.filter((file) => file.kind === 'image').map((file) => file.content);
    setStatus(null);
    setProposal(null);
    setUsage(k_no_usage);
    const controller = new AbortController();
    running.current = controller;
    const started = Date.now();
    setProcess({ started, plan: [], steps: [], acceptance: [] });
    const showStep = (label: string) => {
      setStatus(label);
      setProcess((held) => (held && held.started === started ? { ...held, steps: [...held.steps, { label, at: Date.now() }].slice(-k_max_steps) } : held));
    };
    const autoApply = preferences.autoApply;
    const explain = intent.kind === 'explain';
    const taskIntent: AiIntent = libraryMode ? { ...intent, kind: 'library' } : intent;
    const repairGrant = intent.kind === 'repair' && uploadGranted(uploadGrant.current) ? uploadGrant.current : null;
    const target = { fqbn: board, ...candidateTarget };
    const settings = { contextTokens: preferences.contextTokens, responseTokens: preferences.responseTokens, autoCompact: preferences.autoCompact };
    const connection = model_connection(preferences);
    const identity: DraftIdentity = { workspaceSha256: sha256_hex(serialise_workspace(blocks)), target: JSON.stringify(target), libraries: loaded_library_pairs(board) };
    const draftId = resume?.id ?? new_run_id();
    const deviceAccess = candidateTarget.projectPath !== null;
    let session = new_agent_session();
    const saveDraft = (status: TaskStatus) => {
      const state = session_state(session);
      if (libraryMode || !(keeps_draft(explain, state) || (!explain && keeps_library_state(librarySession)))) return;
      // The libraries as they are now: the ones the task installed are part of what it resumes on.
      const now = { ...identity, libraries: loaded_library_pairs(board) };
      keep({ task: { ...task_draft(draftId, status, wanted.prompt, now, state, Date.now()), ...saved_library_state(librarySession) } });
    };
    const candidateId = new_run_id();
    const toolHost: AgentToolHost = {
      workspace: () => blocks,
      fqbn: board,
      autoApply,
      explain,
      continued: wanted.continued && ['generate', 'edit', 'repair'].includes(intent.kind),
      restore: (value) => redactor.restore(value),
      compile: (code, sourceMapJson, captureFirmware) =>
        guarded(controller.signal, guard, k_compile_limit_ms, () => new Error(k_compile_timed_out), (signal) =>
          compile_candidate(k_stream_ports, { code, sourceMapJson, target, candidateId, projectPath: candidateTarget.projectPath, captureFirmware, signal, step: showStep }),
        ),
      // A candidate compiles with the project's source files as they are on disk.
      compileBlocked: () => (sourcesPending() ? '工程附带文件有未保存的修改，请先保存后再验证' : null),
      behavior: (contract, firmware, sourceSha256) =>
        // The check keeps its own time limit; this one is the task's.
        guarded(controller.signal, guard, k_task_wall_ms, () => new TaskError(k_task_timed_out), (signal) =>
          check_behavior(() => new Worker(new URL('./behavior_worker.ts', import.meta.url), { type: 'module' }), {
            contract,
            firmware,
            sourceSha256,
            fqbn: board,
            signal,
            step: showStep,
          }),
        ),
      step: showStep,
      record: (record) => append({ id: new_run_id(), role: 'assistant', text: redactor.redact(record) }),
      plan: (steps) => setProcess((held) => (held && held.started === started ? { ...held, plan: steps } : held)),
      acceptance: (requirements) => setProcess((held) => (held && held.started === started ? { ...held, acceptance: requirements } : held)),
    };
    const startScope = scope;
    const device: DeviceHost = {
      permissions: () => granted_permissions(granted.current.held, granted.current.scope, liveScope.current),
      fqbn: board,
      autoApply,
      listSources: async () => (await invoke<string[] | null>('list_project_sources', { path: candidateTarget.projectPath })) ?? [],
      readSource: async (name) => ({ text: (await invoke<{ code: string }>('read_project_source', { path: candidateTarget.projectPath, name })).code, unsaved: false }),
      sample: async (sent, waitMs) => {
        const now = liveScope.current;
        if (now.port !== startScope.port || now.baud !== startScope.baud || !now.port || liveBusy.current) throw new Error('设备已切换或正在使用，未执行串口操作');
        if (serial_session.snapshot().port === null) await serial_session.switch_to(now.port, now.baud);
        return invoke('ai_serial_sample', { port: now.port, baud: now.baud, text: sent, waitMs });
      },
      createSources: async (files) => {
        if (liveBusy.current || sourcesPending()) throw new Error('工程忙碌、受保护或有未保存的源码，请处理后重试');
        await invoke('create_ai_project_sources', { path: candidateTarget.projectPath, files });
        append({ id: new_run_id(), role: 'assistant', text: t('editor:aiPanel.projectFilesCreatedWrittenTo', { join: files.map((file) => file.path).join('、'), join2: files.map((file) => file.path).join(', ') }) });
      },
      confirmSources: (files) =>
        new Promise<boolean>((resolve) => {
          const timer = setTimeout(() => answerSources(false), k_confirm_sources_ms);
          const answerSources = (yes: boolean) => {
            clearTimeout(timer);
            setPendingSources(null);
            resolve(yes);
          };
          controller.signal.addEventListener('abort', () => answerSources(false), { once: true });
          setPendingSources({ files, answer: answerSources });
        }),
      step: showStep,
    };
    const ports = library_ports(board, candidateTarget, showStep);
    const libraryTarget = library_target(board, candidateTarget);
    const librarySession = new_library_session(libraryMode, () => crypto.randomUUID());
    // Once an install began, the catalogue changes by the task's own doing.
    let installing = false;
    const libraryHost: LibraryToolHost = {
      uuid: () => crypto.randomUUID(),
      validate: (draft) =>
        guarded(controller.signal, guard, k_compile_limit_ms, () => new Error(k_compile_timed_out), (signal) => validate_library(ports, draft, libraryTarget, signal, showStep)),
      // Under the task's checks every 150 ms, the catalogue left out once the install began.
      install: (candidate) =>
        guarded(controller.signal, guard, k_task_wall_ms, () => new TaskError(k_task_timed_out), (signal) =>
          install_library(ports, candidate, signal, showStep, () => {
            guard.check();
            installing = true;
          }),
        ),
      discard: (token) => discard_library(ports, token),
      loadedContent: (packageId) => loaded_content(board, packageId),
      otherLibraries: (packageId) => other_libraries(board, packageId),
      readSource: (args) => invoke('ai_read_library_source', { fqbn: board, boardPackageId: candidateTarget.boardPackageId, ...args }),
      workspaceBlocks: () => blocks.getAllBlocks(false).map((block) => ({ id: block.id, type: block.type })),
      restricted: () => session.repairScope !== null,
      checkedTypes: () => [...session.checkedTypes],
      compactSchema: (type) => compact_schema(board, type),
      adoptSchema: (schema) => check_types(session, (schema as ReturnType<typeof compact_schema>).template),
      catalogued: catalogued_in,
      redact: (text) => redactor.redact(text),
      record: (candidate, attempt) =>
        append({
          id: new_run_id(),
          role: 'assistant',
          text: redactor.redact(validation_text({ attempt, scope: 'library', ok: candidate.validation.ok, elapsedMs: candidate.validation.elapsedMs, diagnostics: [], log: candidate.validation.log })),
        }),
    };
    const deviceSession = new_device_session();
    const mode = { explain, resuming: resume !== undefined, restricted: () => session.repairScope !== null };
    const offerBegin = offers_begin_library(taskIntent.kind, wanted.prompt);
    const libraryEntries = () => library_tools(libraryHost, librarySession, showStep, offerBegin).map((tool) => [tool.definition.function.name, tool] as const);
    const projectTools = () =>
      new Map([
        ...workspace_tools(toolHost, session),
        ...catalogue_tools(page_catalogue).map((tool) => [tool.definition.function.name, tool] as const),
        ...board_tools(
          () => ({ fqbn: liveTarget.current.board, ...liveTarget.current.candidateTarget }),
          () => activePinOptions().options(),
          () => null,
        ).map((tool) => [tool.definition.function.name, tool] as const),
        ['read_diagnostics', diagnostics_tool(() => build_reports.getState().issues)] as const,
        ...conversation_tools([...previous, user], conversationFiles).map((tool) => [tool.definition.function.name, tool] as const),
        ...(deviceAccess ? device_tools(device, deviceSession, mode).map((tool) => [tool.definition.function.name, tool] as const) : []),
      ]);
    const tools = () =>
      libraryMode
        ? new Map([...[...projectTools()].filter(([name]) => k_library_mode_tools.has(name)), ...libraryEntries()])
        : new Map([...projectTools(), ...libraryEntries()]);
    const catalogueAtStart = catalogue_identity();
    const guard = task_guard(
      () => {
        const live = workspaceNow.current;
        return task_identities(liveTarget.current, live, live ? serialise_workspace(live) : '', installing ? catalogueAtStart : catalogue_identity());
      },
      controller.signal,
      () => Date.now(),
    );
    const host = agent_task_host({
      ports: k_stream_ports,
      connection,
      runId: `zarn-ai-${new_run_id()}`,
      settings,
      images,
      guard,
      redactor,
      signal: controller.signal,
      tools,
      onText: setLive,
      onUsage: (report) =>
        setUsage((held) => {
          const estimated = report.estimatedTokens === undefined ? held : { ...held, estimatedTokens: report.estimatedTokens };
          return report.reply ? count_reply(estimated, report.reply) : estimated;
        }),
      step: showStep,
      budget: () => ({ ...session_budget(session), ...library_budget(librarySession) }),
      staged: () => ({ nodes: session.nodes.size, edits: session.stagedEdits.length, libraryBlocks: librarySession.draft?.blocks.length ?? 0, installedLibraries: librarySession.installed.length }),
      afterCall: () => saveDraft('working'),
      continued: wanted.continued && ['generate', 'edit', 'repair'].includes(intent.kind),
      state: () => ({ ...compaction_state(session, blocks), ...library_compaction_state(librarySession) }),
      summarise: summariser(k_stream_ports, connection, settings.responseTokens, controller.signal, new_run_id, { before: () => showStep(k_compacting_step), reply: () => {} }),
    });
    try {
      if (resume) {
        check_resume_identity(check_saved_task(resume), identity);
        session = resume_session(resume, blocks);
        restore_library_state(librarySession, resume);
        setStatus(k_resume_checked);
      }
      if (wanted.continued && previous.at(-1)?.role === 'assistant' && agent_text_kind(previous.at(-1)!.text) === 'unfinished') {
        session.pendingReason ??= '上一轮的问题尚未得到新信息，请确认这次改动适用于当前工程。';
      }
      const contextJson = task_context(
        {
          target,
          permissions: device.permissions(),
          deviceAccess,
          boardCapabilities: (({ name, declarations, compilation, simulation }) => ({
            name,
            declarations,
            compileReady: compilation.ready,
            blockedReason: compilation.reason,
            simulation,
          }))(board_profile(target, activePinOptions().options(), null)),
          intent: taskIntent,
          totalBlocks: blocks.getAllBlocks(false).length,
          topBlocks: blocks.getTopBlocks(false).map((block) => ({ id: block.id, type: block.type })),
          autoApply,
          ...(resume ? { resumed: resumed_context(resume) } : {}),
        },
        redactor,
      );
      const systemPrompt = libraryMode
        ? library_system_prompt(conversationFiles.length > 0)
        : coding_system_prompt(autoApply, conversationFiles.length > 0, is_simulable_target(board));
      const prepared = await prepare_history({
        messages: previous,
        memory: memoryBefore,
        fixedTokens: estimate_tokens({ systemPrompt, userMessage, images, contextJson }),
        settings,
        summarise: summariser(k_stream_ports, connection, settings.responseTokens, controller.signal, new_run_id, { before: () => setStatus(k_compacting_step), reply: () => {} }),
      });
      if (prepared.memory !== memoryBefore) keep({ memory: prepared.memory });
      const result = await run_agent_task(host, { userMessage, contextJson, systemPrompt, conversation: prepared.history });
      if (!mounted.current) return;
      append({ id: new_run_id(), role: 'assistant', text: redactor.redact(result.text) });
      saveDraft(result.preview ? 'ready' : 'paused');
      keep({ taskError: undefined });
      setStatus(null);
      if (libraryMode) {
        if (result.preview) await offerLibrary(result.preview as LibraryCandidate, identity.target);
        return;
      }
      const verified = result.preview as Proposal | undefined;
      if (verified && autoApply && !verified.pendingReason) await applyProposal(verified, { automatic: true, compile: false, grant: repairGrant });
      else if (verified) {
        setProposalBoard(board);
        setProposal(verified);
        setProposalGrant(repairGrant);
      }
    } catch (error) {
      if (!mounted.current) return;
      if (error instanceof CompactionError) keep({ memory: error.memory });
      saveDraft('paused');
      const kept = deviceSession.created > 0 ? t('editor:aiPanel.theSourceFileSWritten', { created: deviceSession.created }) : '';
      const message = controller.signal.aborted
        ? t('editor:aiPanel.theModelRequestWasStopped') + kept
        : request_failure_text(error_text(error), is_english(i18n.language));
      keep({ taskError: message });
      setStatus(message);
      // A request that failed gives its prompt and attachments back to the input.
      if (!resume && !controller.signal.aborted) {
        setPrompt(prompt.trim());
        keep({ draftAttachments: pending });
      }
    } finally {
      running.current = null;
      if (mounted.current) setLive(null);
    }
  };

  // A verified library: installed at once with the switch on, else offered on its card. A candidate
  // that leaves the card is discarded.
  const libraryIdentity = () => JSON.stringify({ fqbn: liveTarget.current.board, ...liveTarget.current.candidateTarget });
  const dropLibrary = (card: typeof libraryCard) => {
    if (card) void discard_library(library_ports(board, candidateTarget, setStatus), card.candidate.token);
  };
  const installCandidate = async (candidate: LibraryCandidate, identity: string, changed: string) => {
    const ports = library_ports(board, candidateTarget, setStatus);
    const controller = new AbortController();
    libraryInstall.current = controller;
    setLibraryBusy(true);
    try {
      await install_library(ports, candidate, controller.signal, setStatus, () => {
        if (libraryIdentity() !== identity) throw new Error(changed);
      });
      setLibraryCard({ candidate, loaded: true, identity });
      return true;
    } catch (error) {
      setStatus(controller.signal.aborted ? t('editor:aiPanel.installStoppedTheUnfinishedInstall') : error_text(error));
      return false;
    } finally {
      libraryInstall.current = null;
      setLibraryBusy(false);
    }
  };
  const offerLibrary = async (candidate: LibraryCandidate, identity: string) => {
    dropLibrary(libraryCard);
    setLibraryCard({ candidate, loaded: false, identity });
    if (!autoInstall) return;
    if (await installCandidate(candidate, identity, t('editor:aiPanel.theProjectOrBoardChanged'))) {
      setStatus(t('editor:aiPanel.libraryInstalledAndLoadedIts'));
      setChat((current) => ({
        ...current,
        messages: [
          ...current.messages,
          { id: new_run_id(), role: 'assistant', text: t(
              'editor:aiPanel.installedVIsLoadedWith', { name: candidate.name, version: candidate.version, length: candidate.types.length },
            ),
          },
        ],
      }));
    }
  };
  const cardRef = useRef(libraryCard);
  cardRef.current = libraryCard;
  useEffect(() => () => dropLibrary(cardRef.current), []);

  const revokeUpload = () => {
    uploadGrant.current += 1;
    const held = { ...granted.current.held, upload: false };
    granted.current = { ...granted.current, held };
    setGrant(held);
  };

  // The checkpoint first, then the workspace as one undoable step, recorded in the feed; then the
  // ordinary compile when asked for, and the one upload a repair was granted.
  const applyProposal = async (verified: Proposal, how: ApplyHow) => {
    if (applying.current) return;
    applying.current = true;
    try {
      await applyAndFollow(verified, how);
    } finally {
      applying.current = false;
    }
  };
  const applyAndFollow = async (verified: Proposal, how: ApplyHow) => {
    const blocks = workspaceNow.current;
    if (!blocks || liveBusy.current) return;
    const chatId = chat.id;
    const record = (text: string) => {
      const message: ChatMessage = { id: new_run_id(), role: 'assistant', text };
      setChat((current) => (current.id === chatId ? { ...current, messages: [...current.messages, message], updatedAt: Date.now() } : current));
    };
    setProposal(null);
    try {
      const edit = await apply_in_order({
        checkpoint: (reason) => takeCheckpoint(reason),
        verifiedMembers: verified.verifiedInputs?.members ?? null,
        sourceIdentity: () => invoke<string>('project_source_identity', candidateTarget.projectPath ? { path: candidateTarget.projectPath } : {}),
        replace: () => apply_proposal(blocks, verified),
      });
      setApplied(edit);
      record(apply_record(verified, how.automatic));
      setStatus(t('editor:aiPanel.theProposalWasAppliedIt'));
    } catch (error) {
      setStatus(error_text(error));
      // A repair that was not applied uploads nothing, and its grant is spent all the same.
      if (how.grant !== null) revokeUpload();
      return;
    }
    if (how.compile) record(compile_record(await runBuild(false)));
    const generation = how.grant;
    if (generation === null) return;
    record(
      await upload_repair({
        verified: verified.verifiedInputs,
        granted: () => uploadGranted(generation),
        upload: (aiUpload) => runBuild(true, { uploadMode: 'normal', aiUpload }),
        port: () => liveScope.current.port,
        revoke: revokeUpload,
      }),
    );
  };

  const undoApplied = () => {
    const blocks = workspaceNow.current;
    if (!applied || !blocks) return;
    setStatus(
      undo_proposal(blocks, applied)
        ? t('editor:aiPanel.theAiChangeWasUndone')
        : t('editor:aiPanel.theProjectChangedSinceUndo'),
    );
    setApplied(null);
  };

  useEffect(() => {
    setStale(false);
    if (!proposal || !workspace) return;
    const check = (event?: Blockly.Events.Abstract) => {
      if (!event?.isUiEvent) setStale(board !== proposalBoard || serialise_workspace(workspace) !== proposal.before);
    };
    check();
    workspace.addChangeListener(check);
    return () => workspace.removeChangeListener(check);
  }, [proposal, workspace, board, proposalBoard]);

  const stop = () => {
    setStatus(t('editor:aiPanel.stoppingTheModelRequestAnd'));
    running.current?.abort();
  };

  const pendingFiles = chat.draftAttachments ?? [];
  const toggleView = (next: typeof view) => setView(view === next ? 'chat' : next);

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
      <AiHeader view={view} busy={live !== null} onNewChat={startNewChat} onHistory={() => void showHistory()} onToggle={toggleView} onClose={onClose} />
      {view === 'history' ? (
        <AiHistory
          history={history}
          renaming={renaming}
          setRenaming={setRenaming}
          onOpen={(id) => void openChat(id)}
          onRename={(id, typed) => void renameChat(id, typed)}
          onDelete={(id) => void deleteChat(id)}
        />
      ) : view === 'permissions' ? (
        <AiPermissionsView held={grant} folderProject={folderProject} onSwitch={switchPermission} />
      ) : view === 'settings' ? (
        <AiSettings
          preferences={preferences}
          setPreferences={setPreferences}
          preferencesRead={preferencesRead}
          onSave={() => void saveSettings()}
          onListModels={() => void listModels()}
        />
      ) : (
        <>
          <AiFeed chat={chat} feedWindow={feedWindow} onShowEarlier={() => setFeedWindow((count) => count + k_feed_window)} live={live} taskProcess={taskProcess} />
          <AiComposer
            pendingFiles={pendingFiles}
            onRemoveFile={removeFile}
            onAddFiles={(files) => void addFiles(files)}
            loadingFiles={loadingFiles}
            prompt={prompt}
            setPrompt={setPrompt}
            promptInput={promptInput}
            fileInput={fileInput}
            live={live}
            onStop={stop}
            libraryMode={libraryMode}
            setLibraryMode={setLibraryMode}
            autoInstall={autoInstall}
            setAutoInstall={setAutoInstall}
            canSend={storeError === null && !disabled && !!workspace}
            onSend={() => void runAgent()}
          />
          {proposal && (
            <ProposalCard
              proposal={proposal}
              stale={stale}
              onApply={(compile) => void applyProposal(proposal, { automatic: false, compile, grant: proposalGrant })}
              onDiscard={() => setProposal(null)}
            />
          )}
          {libraryCard && (
            <LibraryCard
              candidate={libraryCard.candidate}
              loaded={libraryCard.loaded}
              busy={libraryBusy}
              onStop={() => libraryInstall.current?.abort()}
              onInstall={() => {
                const { candidate, identity } = libraryCard;
                void installCandidate(candidate, identity, t('editor:aiPanel.theBoardProjectOrLibraries')).then(
                  (done) => done && setStatus(t('editor:aiPanel.theNewLibraryIsInstalled')),
                );
              }}
              onUse={() => {
                setLibraryMode(false);
                setPrompt(t('editor:aiPanel.buildAnExampleWithThe', { name: libraryCard.candidate.name }));
              }}
              onExport={() =>
                void export_library(library_ports(board, candidateTarget, setStatus), libraryCard.candidate).then(
                  (shown) => shown && setStatus(shown),
                  (error) => setStatus(error_text(error)),
                )
              }
              onDiscard={() => {
                dropLibrary(libraryCard);
                setLibraryCard(null);
              }}
            />
          )}
          {pendingSources && <PendingSources files={pendingSources.files} answer={pendingSources.answer} />}
          {chat.task && chat.task.status !== 'ready' && live === null && (
            <button type="button" className="button" data-zarn-role="ai-resume-task" disabled={storeError !== null || disabled || !workspace} onClick={() => void runAgent(chat.task)}>
              {t('editor:aiPanel.resumeTheTask')}
            </button>
          )}
          {applied && !proposal && (
            <button type="button" className="button" data-zarn-role="ai-undo" onClick={undoApplied}>
              {t('editor:aiPanel.undoThisChange')}
            </button>
          )}
          <AiFooter
            usage={{ ...usage, contextTokens: preferences.contextTokens, responseTokens: preferences.responseTokens, compressions: chat.memory?.compressions ?? 0 }}
            preferences={preferences}
            disabled={!preferencesRead}
            saveState={storeError ? t('editor:aiPanel.savingFailed2') + parts_text(agent_text_parts(storeError, t)) : saveState}
            onChange={(change) => void changePreferences(change)}
            onCustomModel={() => setView('settings')}
          />
        </>
      )}
      {storeError && (
        <p className="ai-status error" role="alert">
          {t('editor:aiPanel.savingFailed2')}
          <AgentLine text={storeError} />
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
