// The tools one agent task hands the model, over the panel's live project: the workspace tools, the
// catalogue, board and diagnostics tools, the conversation's files, the device tools where the project has a
// folder, and the library tools, which the library mode narrows the project's tools down to.
import type * as Blockly from 'blockly/core';

import { invoke } from '../../bridge/ipc';
import type { Translate } from '../../i18n/i18n';
import type { StoredMessage } from '../../core/ai/context_budget';
import type { Attachment } from '../../core/ai/attachments';
import type { Redactor } from '../../core/ai/redaction';
import type { StreamPorts } from '../../core/ai/stream_transport';
import { compile_candidate } from '../../core/ai/agent/candidate_compile';
import { check_behavior } from '../../core/ai/behavior/behavior_client';
import { guarded, k_compile_limit_ms, k_compile_timed_out, k_task_timed_out, k_task_wall_ms, type TaskGuard } from '../../core/ai/agent/task_host';
import { TaskError } from '../../core/ai/agent/task_loop';
import { board_tools, diagnostics_tool } from '../../core/ai/agent/board_tools';
import { catalogue_tools } from '../../core/ai/agent/catalogue_tools';
import { conversation_tools } from '../../core/ai/agent/conversation_tools';
import { device_tools, type DeviceHost, type DeviceSession, type NewSource } from '../../core/ai/agent/device_tools';
import type { AiPermissions, PermissionScope } from '../../core/ai/permissions';
import { validation_text } from '../../core/ai/agent/task_records';
import { discard_library, install_library, validate_library } from '../../core/ai/library/library_host';
import { k_library_mode_tools, library_tools, type LibrarySession, type LibraryToolHost } from '../../core/ai/library/library_tools';
import { new_run_id } from '../../core/build_run/build_input';
import { check_types, compact_schema, page_catalogue, workspace_tools, type AgentSession, type AgentToolHost } from '../../blocks/agent/agent_tools';
import { activePinOptions } from '../../blocks/catalogue/pin_options';
import { serial_session } from '../serial/serial_session';
import { build_reports } from '../build_report/build_reports';
import { catalogued_in, library_ports, library_target, loaded_content, other_libraries } from './library_ports';
import type { PanelLive } from './use_panel_live';
import type { BoardText } from '../../core/board_text/board_text';

const k_confirm_sources_ms = 120_000;

/** One task as its tools see it: what it started on, and the sessions its tools keep. */
export interface TaskRun {
  t: Translate;
  ports: StreamPorts;
  live: PanelLive;
  /** The board and candidate target the task started on. */
  board: BoardText | null;
  candidateTarget: PanelLive['props']['candidateTarget'];
  target: PanelLive['props']['candidateTarget'] & { fqbn: string };
  blocks: Blockly.Workspace;
  signal: AbortSignal;
  guard: TaskGuard;
  redactor: Redactor;
  autoApply: boolean;
  explain: boolean;
  /** The user asked to go on in a generate, edit or repair task. */
  continued: boolean;
  libraryMode: boolean;
  /** Whether the library tools offer to begin a library. */
  offerBegin: boolean;
  resuming: boolean;
  /** The messages and files the conversation tools read. */
  messages: readonly StoredMessage[];
  files: readonly Attachment[];
  /** The workspace session, which a resume replaces, and whether a library install began. */
  held: { session: AgentSession; installing: boolean };
  librarySession: LibrarySession;
  deviceSession: DeviceSession;
  step: (label: string) => void;
  append: (message: StoredMessage) => void;
  plan: (steps: string[]) => void;
  acceptance: NonNullable<AgentToolHost['acceptance']>;
  sourcesPending: () => boolean;
}

/** The device tools' ports: the grants in the scope as it is now, and the serial port and sources of the project's folder. */
export interface DevicePorts {
  permissions: () => AiPermissions;
  /** The scope the task started in, and the scope as it is now. */
  startScope: PermissionScope;
  liveScope: { current: PermissionScope };
  /** Asks the user whether the agent may write these new source files. */
  askSources: (files: NewSource[], answer: (yes: boolean) => void) => void;
  closeSources: () => void;
}

function agent_tool_host(run: TaskRun, candidateId: string): AgentToolHost {
  const { target, signal, guard, step } = run;
  return {
    workspace: () => run.blocks,
    board: run.board,
    autoApply: run.autoApply,
    explain: run.explain,
    continued: run.continued,
    restore: (value) => run.redactor.restore(value),
    compile: (code, sourceMapJson, captureFirmware) =>
      guarded(signal, guard, k_compile_limit_ms, () => new Error(k_compile_timed_out), (limited) =>
        compile_candidate(run.ports, { code, sourceMapJson, target, candidateId, projectPath: target.projectPath, captureFirmware, signal: limited, step }),
      ),
    // A candidate compiles with the project's source files as they are on disk.
    compileBlocked: () => (run.sourcesPending() ? '工程附带文件有未保存的修改，请先保存后再验证' : null),
    behavior: (contract, firmware, sourceSha256) =>
      // The check keeps its own time limit; this one is the task's.
      guarded(signal, guard, k_task_wall_ms, () => new TaskError(k_task_timed_out), (limited) =>
        check_behavior(() => new Worker(new URL('./behavior_worker.ts', import.meta.url), { type: 'module' }), {
          contract,
          firmware,
          sourceSha256,
          fqbn: target.fqbn,
          signal: limited,
          step,
        }),
      ),
    step,
    record: (record) => run.append({ id: new_run_id(), role: 'assistant', text: run.redactor.redact(record) }),
    plan: run.plan,
    acceptance: run.acceptance,
  };
}

/** The device tools' host: serial samples only on the port and baud the task started on, sources only after the user's yes. */
export function device_host(run: TaskRun, ports: DevicePorts): DeviceHost {
  const { live, t } = run;
  const projectPath = run.target.projectPath;
  const { startScope } = ports;
  return {
    permissions: ports.permissions,
    board: run.board,
    autoApply: run.autoApply,
    listSources: async () => (await invoke<string[] | null>('list_project_sources', { path: projectPath })) ?? [],
    readSource: async (name) => ({ text: (await invoke<{ code: string }>('read_project_source', { path: projectPath, name })).code, unsaved: false }),
    sample: async (sent, waitMs) => {
      const now = ports.liveScope.current;
      if (now.port !== startScope.port || now.baud !== startScope.baud || !now.port || live.busy.current) throw new Error('设备已切换或正在使用，未执行串口操作');
      if (serial_session.snapshot().port === null) await serial_session.switch_to(now.port, now.baud);
      return invoke('ai_serial_sample', { port: now.port, baud: now.baud, text: sent, waitMs });
    },
    createSources: async (files) => {
      if (live.busy.current || run.sourcesPending()) throw new Error('工程忙碌、受保护或有未保存的源码，请处理后重试');
      await invoke('create_ai_project_sources', { path: projectPath, files });
      run.append({ id: new_run_id(), role: 'assistant', text: t('editor:aiPanel.projectFilesCreatedWrittenTo', { join: files.map((file) => file.path).join('、'), join2: files.map((file) => file.path).join(', ') }) });
    },
    confirmSources: (files) =>
      new Promise<boolean>((resolve) => {
        const timer = setTimeout(() => answerSources(false), k_confirm_sources_ms);
        const answerSources = (yes: boolean) => {
          clearTimeout(timer);
          ports.closeSources();
          resolve(yes);
        };
        run.signal.addEventListener('abort', () => answerSources(false), { once: true });
        ports.askSources(files, answerSources);
      }),
    step: run.step,
  };
}

function library_tool_host(run: TaskRun): LibraryToolHost {
  const { board, candidateTarget, signal, guard, step, held } = run;
  const ports = library_ports(board, candidateTarget, step);
  const libraryTarget = library_target(board, candidateTarget);
  return {
    uuid: () => crypto.randomUUID(),
    validate: (draft) =>
      guarded(signal, guard, k_compile_limit_ms, () => new Error(k_compile_timed_out), (limited) => validate_library(ports, draft, libraryTarget, limited, step)),
    // Under the task's checks every 150 ms, the catalogue left out once the install began.
    install: (candidate) =>
      guarded(signal, guard, k_task_wall_ms, () => new TaskError(k_task_timed_out), (limited) =>
        install_library(ports, candidate, limited, step, () => {
          guard.check();
          held.installing = true;
        }),
      ),
    discard: (token) => discard_library(ports, token),
    loadedContent: (packageId) => loaded_content(board, packageId),
    otherLibraries: (packageId) => other_libraries(board, packageId),
    readSource: (args) => invoke('ai_read_library_source', { fqbn: run.target.fqbn, boardPackageId: candidateTarget.boardPackageId, ...args }),
    workspaceBlocks: () => run.blocks.getAllBlocks(false).map((block) => ({ id: block.id, type: block.type })),
    restricted: () => held.session.repairScope !== null,
    checkedTypes: () => [...held.session.checkedTypes],
    compactSchema: (type) => compact_schema(board, type),
    adoptSchema: (schema) => check_types(held.session, (schema as ReturnType<typeof compact_schema>).template),
    catalogued: catalogued_in,
    redact: (text) => run.redactor.redact(text),
    record: (candidate, attempt) =>
      run.append({
        id: new_run_id(),
        role: 'assistant',
        text: run.redactor.redact(validation_text({ attempt, scope: 'library', ok: candidate.validation.ok, elapsedMs: candidate.validation.elapsedMs, diagnostics: [], log: candidate.validation.log })),
      }),
  };
}

/** The task's tools by name, made anew for each request so that they see the session as it is then. */
export function task_tools(run: TaskRun, device: DeviceHost) {
  const { live, held } = run;
  const toolHost = agent_tool_host(run, new_run_id());
  const libraryHost = library_tool_host(run);
  const mode = { explain: run.explain, resuming: run.resuming, restricted: () => held.session.repairScope !== null };
  const deviceAccess = run.target.projectPath !== null;
  const libraryEntries = () => library_tools(libraryHost, run.librarySession, run.step, run.offerBegin).map((tool) => [tool.definition.function.name, tool] as const);
  const projectTools = () =>
    new Map([
      ...workspace_tools(toolHost, held.session),
      ...catalogue_tools(page_catalogue).map((tool) => [tool.definition.function.name, tool] as const),
      ...board_tools(
        () => ({ board: live.target.current.board, ...live.target.current.candidateTarget }),
        () => activePinOptions().options(),
        () => null,
      ).map((tool) => [tool.definition.function.name, tool] as const),
      ['read_diagnostics', diagnostics_tool(() => build_reports.getState().issues)] as const,
      ...conversation_tools(run.messages, run.files).map((tool) => [tool.definition.function.name, tool] as const),
      ...(deviceAccess ? device_tools(device, run.deviceSession, mode).map((tool) => [tool.definition.function.name, tool] as const) : []),
    ]);
  return () =>
    run.libraryMode
      ? new Map([...[...projectTools()].filter(([name]) => k_library_mode_tools.has(name)), ...libraryEntries()])
      : new Map([...projectTools(), ...libraryEntries()]);
}
