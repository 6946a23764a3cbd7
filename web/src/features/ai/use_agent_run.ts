import type * as Blockly from 'blockly/core';
import { useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { useTranslation } from 'react-i18next';

import { invoke, listen } from '../../bridge/ipc';
import { k_attachment_only_prompt, summarise_attachment } from '../../core/ai/attachments';
import { CompactionError, estimate_tokens, k_compacting_step, prepare_history, type StoredMessage } from '../../core/ai/context_budget';
import type { AiIntent } from '../../core/ai/intent';
import { check_connection, type AiPreferences } from '../../core/ai/preferences';
import { build_redactor, project_paths } from '../../core/ai/redaction';
import type { StreamPorts } from '../../core/ai/stream_transport';
import { model_connection, summariser } from '../../core/ai/model_request';
import { is_simulable_board } from '../../core/ai/behavior/simulation';
import { text_of_board } from '../../core/board_text/board_text';
import { coding_system_prompt } from '../../core/ai/agent/system_prompt';
import { run_agent_task } from '../../core/ai/agent/task_loop';
import { request_failure_text } from '../../core/ai/request_failure';
import { agent_task_host, task_context, task_guard, task_identities } from '../../core/ai/agent/task_host';
import { board_profile } from '../../core/ai/agent/board_tools';
import { effective_prompt } from '../../core/ai/agent/proposal_apply';
import { check_resume_identity, check_saved_task, k_resume_checked, keeps_draft, resumed_context, task_draft, type DraftIdentity, type TaskDraft, type TaskStatus } from '../../core/ai/agent/task_draft';
import { agent_text_kind } from '../../core/ai/agent/agent_texts';
import { new_device_session, type DeviceHost, type NewSource } from '../../core/ai/agent/device_tools';
import type { LibraryCandidate } from '../../core/ai/library/library_host';
import { library_budget, library_compaction_state, new_library_session, offers_begin_library } from '../../core/ai/library/library_tools';
import { library_system_prompt } from '../../core/ai/library/library_prompt';
import { keeps_library_state, restore_library_state, saved_library_state } from '../../core/ai/library/library_task_draft';
import { title_from, type ChatDocument } from '../../core/ai/chat_document';
import { count_reply, type AiUsage } from '../../core/ai/usage';
import { new_run_id } from '../../core/build_run/build_input';
import { error_text } from '../../core/commands/error_text';
import { sha256_hex } from '../../core/hash/sha256';
import { is_english, type Translate } from '../../i18n/i18n';
import { catalogue_identity, new_agent_session, session_budget } from '../../blocks/agent/agent_tools';
import { serialise_workspace, type Proposal } from '../../blocks/agent/staging';
import { compaction_state, resume_session, session_state } from '../../blocks/agent/task_resume';
import { activePinOptions } from '../../blocks/catalogue/pin_options';
import { workspace_fields } from './attachment_files';
import { loaded_library_pairs } from './library_ports';
import type { TaskProcess } from './ai_feed';
import { device_host, task_tools, type TaskRun } from './task_tools';
import type { AiGrants } from './use_ai_grants';
import type { AiSettingsState } from './use_ai_settings';
import type { ChatStore } from './use_chat_store';
import type { DraftFiles } from './use_draft_files';
import type { LibraryCardState } from './use_library_card';
import type { PanelLive } from './use_panel_live';
import type { ProposalState } from './use_proposal';

const k_max_steps = 50;
const k_stream_ports: StreamPorts = { invoke: (cmd, args) => invoke(cmd, args), listen: (event, handler) => listen(event, handler) };
type Usage = Pick<AiUsage, 'estimatedTokens' | 'requests' | 'promptTokens' | 'completionTokens'>;
const k_no_usage: Usage = { estimatedTokens: 0, requests: 0, promptTokens: null, completionTokens: null };

/** The panel's parts a task reads and writes. */
export interface AgentRunParts {
  live: PanelLive;
  intent: AiIntent;
  store: ChatStore;
  files: DraftFiles;
  settings: AiSettingsState;
  grants: AiGrants;
  proposals: ProposalState;
  library: LibraryCardState;
  /** The request under way, which a new intent or the chat's going stops. */
  running: RefObject<AbortController | null>;
  /** The project's source files have edits not saved yet. */
  sourcesPending: () => boolean;
  setStatus: (status: string | null) => void;
  showSettings: () => void;
}

/** What a request sends: the prompt and its attachments redacted, and what the conversation tools read. */
function task_request(resume: TaskDraft | undefined, chat: ChatDocument, prompt: string, preferences: AiPreferences, projectPath: string | null, blocks: Blockly.Workspace, t: Translate) {
  const pending = resume ? [] : (chat.draftAttachments ?? []);
  const typed = resume ? resume.prompt : prompt.trim() || (pending.length > 0 ? k_attachment_only_prompt : '');
  if (!typed) return null;
  const local = { known: project_paths(projectPath), mark: t('editor:aiPanel.localPath') };
  const redactor = build_redactor(preferences.apiKey, local, workspace_fields(blocks));
  const text = redactor.redact(typed);
  const attachments = pending.map((file) => (file.kind === 'text' ? { ...file, content: redactor.redact(file.content) } : file));
  const previous = chat.messages;
  const wanted = resume ? { prompt: resume.prompt, continued: true } : effective_prompt(text, previous.filter((message) => message.role === 'user').map((message) => message.text));
  const user: StoredMessage = { id: new_run_id(), role: 'user', text, ...(attachments.length > 0 ? { attachments } : {}) };
  const conversationFiles = [...previous.flatMap((message) => message.attachments ?? []), ...attachments];
  const userMessage =
    attachments.length > 0 ? `${wanted.prompt}\n本次附件清单（文本用 read_attachment 读取）：${JSON.stringify(attachments.map(summarise_attachment))}` : wanted.prompt;
  const images = attachments.filter((file) => file.kind === 'image').map((file) => file.content);
  return { pending, redactor, text, attachments, wanted, user, conversationFiles, userMessage, images };
}

/** What the model is told of the project, the board and the grants, redacted. */
function context_json(run: TaskRun, intent: AiIntent, permissions: ReturnType<AiGrants['permissions']>, resume: TaskDraft | undefined) {
  const { target, blocks } = run;
  return task_context(
    {
      target,
      permissions,
      deviceAccess: target.projectPath !== null,
      boardCapabilities: (({ name, declarations, compilation, simulation }) => ({
        name,
        declarations,
        compileReady: compilation.ready,
        blockedReason: compilation.reason,
        simulation,
      }))(board_profile({ board: run.board, ...run.candidateTarget }, activePinOptions().options(), null)),
      intent,
      totalBlocks: blocks.getAllBlocks(false).length,
      topBlocks: blocks.getTopBlocks(false).map((block) => ({ id: block.id, type: block.type })),
      autoApply: run.autoApply,
      ...(resume ? { resumed: resumed_context(resume) } : {}),
    },
    run.redactor,
  );
}

/** What the task loop sends its requests through, within the context budget, and what it reports back. */
interface HostPorts {
  connection: ReturnType<typeof model_connection>;
  budget: { contextTokens: number; responseTokens: number; autoCompact: boolean };
  images: string[];
  onText: (text: string | null) => void;
  setUsage: Dispatch<SetStateAction<Usage>>;
  saveDraft: (status: TaskStatus) => void;
}

function model_host(run: TaskRun, device: DeviceHost, ports: HostPorts) {
  const { held, librarySession, signal, blocks } = run;
  const { connection, budget } = ports;
  return agent_task_host({
    ports: k_stream_ports,
    connection,
    runId: `zarn-ai-${new_run_id()}`,
    settings: budget,
    images: ports.images,
    guard: run.guard,
    redactor: run.redactor,
    signal,
    tools: task_tools(run, device),
    onText: ports.onText,
    onUsage: (report) =>
      ports.setUsage((prior) => {
        const estimated = report.estimatedTokens === undefined ? prior : { ...prior, estimatedTokens: report.estimatedTokens };
        return report.reply ? count_reply(estimated, report.reply) : estimated;
      }),
    step: run.step,
    budget: () => ({ ...session_budget(held.session), ...library_budget(librarySession) }),
    staged: () => ({ nodes: held.session.nodes.size, edits: held.session.stagedEdits.length, libraryBlocks: librarySession.draft?.blocks.length ?? 0, installedLibraries: librarySession.installed.length }),
    afterCall: () => ports.saveDraft('working'),
    continued: run.continued,
    state: () => ({ ...compaction_state(held.session, blocks), ...library_compaction_state(librarySession) }),
    summarise: summariser(k_stream_ports, connection, budget.responseTokens, signal, new_run_id, { before: () => run.step(k_compacting_step), reply: () => {} }),
  });
}

/**
 * The agent task Send starts: it reads the workspace through its tools and ends with a compiled proposal
 * that waits for the user or is applied at once, with its answer, or with its error; a saved task draft
 * resumes on the same project.
 */
export function useAgentRun(parts: AgentRunParts) {
  const { t, i18n } = useTranslation();
  const { live, store, settings, grants, proposals, library, running, setStatus } = parts;
  const [streamed, setStreamed] = useState<string | null>(null);
  // The task's plan and its last 50 steps with the second they came at.
  const [taskProcess, setProcess] = useState<TaskProcess | null>(null);
  const [usage, setUsage] = useState<Usage>(k_no_usage);
  const [pendingSources, setPendingSources] = useState<{ files: NewSource[]; answer: (yes: boolean) => void } | null>(null);

  const runAgent = async (resume?: TaskDraft) => {
    const blocks = live.workspace.current;
    const { board, candidateTarget } = live.props;
    const { preferences } = settings;
    if (running.current || proposals.applying.current || store.storeError || live.props.disabled || !blocks) return;
    if (check_connection(preferences, t)) return parts.showSettings();
    const request = task_request(resume, store.chat, store.prompt, preferences, candidateTarget.projectPath, blocks, t);
    if (!request || parts.files.loadingFiles) return;
    const { pending, redactor, text, wanted, user } = request;
    const { id: chatId, messages: previous, memory: memoryBefore } = store.chat;
    const append = (message: StoredMessage) => store.appendTo(chatId, message);
    const keep = (change: Partial<ChatDocument>) => store.setChat((current) => (current.id === chatId ? { ...current, ...change, updatedAt: Date.now() } : current));
    if (!resume) {
      append(user);
      keep({ draftAttachments: [], ...(previous.length === 0 ? { title: title_from(text) } : {}) });
      store.setPrompt('');
    }
    setStatus(null);
    proposals.discard();
    setUsage(k_no_usage);
    const controller = new AbortController();
    running.current = controller;
    const started = Date.now();
    setProcess({ started, plan: [], steps: [], acceptance: [] });
    const during = (change: (held: TaskProcess) => TaskProcess) => setProcess((held) => (held && held.started === started ? change(held) : held));
    const showStep = (label: string) => {
      setStatus(label);
      during((held) => ({ ...held, steps: [...held.steps, { label, at: Date.now() }].slice(-k_max_steps) }));
    };
    const { intent } = parts;
    const { libraryMode } = library;
    const explain = intent.kind === 'explain';
    const taskIntent: AiIntent = libraryMode ? { ...intent, kind: 'library' } : intent;
    const repairGrant = intent.kind === 'repair' ? grants.repairGrant() : null;
    const target = { fqbn: text_of_board(board), ...candidateTarget };
    const budget = { contextTokens: preferences.contextTokens, responseTokens: preferences.responseTokens, autoCompact: preferences.autoCompact };
    const connection = model_connection(preferences);
    const identity: DraftIdentity = { workspaceSha256: sha256_hex(serialise_workspace(blocks)), target: JSON.stringify(target), libraries: loaded_library_pairs(board) };
    const draftId = resume?.id ?? new_run_id();
    const held = { session: new_agent_session(), installing: false };
    const librarySession = new_library_session(libraryMode, () => crypto.randomUUID());
    const saveDraft = (status: TaskStatus) => {
      const state = session_state(held.session);
      if (libraryMode || !(keeps_draft(explain, state) || (!explain && keeps_library_state(librarySession)))) return;
      // The libraries as they are now: the ones the task installed are part of what it resumes on.
      const now = { ...identity, libraries: loaded_library_pairs(board) };
      keep({ task: { ...task_draft(draftId, status, wanted.prompt, now, state, Date.now()), ...saved_library_state(librarySession) } });
    };
    const catalogueAtStart = catalogue_identity();
    const guard = task_guard(
      () => {
        const now = live.workspace.current;
        return task_identities(live.target.current, now, now ? serialise_workspace(now) : '', held.installing ? catalogueAtStart : catalogue_identity());
      },
      controller.signal,
      () => Date.now(),
    );
    const run: TaskRun = {
      t, ports: k_stream_ports, live, board, candidateTarget, target, blocks, signal: controller.signal, guard, redactor,
      autoApply: preferences.autoApply, explain, libraryMode, resuming: resume !== undefined,
      continued: wanted.continued && ['generate', 'edit', 'repair'].includes(intent.kind),
      offerBegin: offers_begin_library(taskIntent.kind, wanted.prompt),
      messages: [...previous, user], files: request.conversationFiles,
      held, librarySession, deviceSession: new_device_session(),
      step: showStep, append,
      plan: (steps) => during((process) => ({ ...process, plan: steps })),
      acceptance: (requirements) => during((process) => ({ ...process, acceptance: requirements })),
      sourcesPending: parts.sourcesPending,
    };
    const device = device_host(run, {
      permissions: grants.permissions,
      startScope: grants.scope,
      liveScope: grants.liveScope,
      askSources: (files, answer) => setPendingSources({ files, answer }),
      closeSources: () => setPendingSources(null),
    });
    const host = model_host(run, device, { connection, budget, images: request.images, onText: setStreamed, setUsage, saveDraft });
    try {
      if (resume) {
        check_resume_identity(check_saved_task(resume), identity);
        held.session = resume_session(resume, blocks);
        restore_library_state(librarySession, resume);
        setStatus(k_resume_checked);
      }
      if (wanted.continued && previous.at(-1)?.role === 'assistant' && agent_text_kind(previous.at(-1)!.text) === 'unfinished') {
        held.session.pendingReason ??= '上一轮的问题尚未得到新信息，请确认这次改动适用于当前工程。';
      }
      const contextJson = context_json(run, taskIntent, device.permissions(), resume);
      const systemPrompt = libraryMode
        ? library_system_prompt(request.conversationFiles.length > 0)
        : coding_system_prompt(run.autoApply, request.conversationFiles.length > 0, is_simulable_board(board));
      const { userMessage } = request;
      const prepared = await prepare_history({
        messages: previous,
        memory: memoryBefore,
        fixedTokens: estimate_tokens({ systemPrompt, userMessage, images: request.images, contextJson }),
        settings: budget,
        summarise: summariser(k_stream_ports, connection, budget.responseTokens, controller.signal, new_run_id, { before: () => setStatus(k_compacting_step), reply: () => {} }),
      });
      if (prepared.memory !== memoryBefore) keep({ memory: prepared.memory });
      const result = await run_agent_task(host, { userMessage, contextJson, systemPrompt, conversation: prepared.history });
      if (!store.mounted.current) return;
      append({ id: new_run_id(), role: 'assistant', text: redactor.redact(result.text) });
      saveDraft(result.preview ? 'ready' : 'paused');
      keep({ taskError: undefined });
      setStatus(null);
      if (libraryMode) {
        if (result.preview) await library.offerLibrary(result.preview as LibraryCandidate, identity.target);
        return;
      }
      const verified = result.preview as Proposal | undefined;
      if (verified && run.autoApply && !verified.pendingReason) await proposals.applyProposal(verified, { automatic: true, compile: false, grant: repairGrant });
      else if (verified) proposals.offer(verified, repairGrant);
    } catch (error) {
      if (!store.mounted.current) return;
      if (error instanceof CompactionError) keep({ memory: error.memory });
      saveDraft('paused');
      const kept = run.deviceSession.created > 0 ? t('editor:aiPanel.theSourceFileSWritten', { created: run.deviceSession.created }) : '';
      const message = controller.signal.aborted
        ? t('editor:aiPanel.theModelRequestWasStopped') + kept
        : request_failure_text(error_text(error), is_english(i18n.language));
      keep({ taskError: message });
      setStatus(message);
      // A request that failed gives its prompt and attachments back to the input.
      if (!resume && !controller.signal.aborted) {
        store.setPrompt(store.prompt.trim());
        keep({ draftAttachments: pending });
      }
    } finally {
      running.current = null;
      if (store.mounted.current) setStreamed(null);
    }
  };

  const stop = () => {
    setStatus(t('editor:aiPanel.stoppingTheModelRequestAnd'));
    running.current?.abort();
  };

  return { live: streamed, taskProcess, usage, pendingSources, runAgent, stop };
}

export type AgentRun = ReturnType<typeof useAgentRun>;
