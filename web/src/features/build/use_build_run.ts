// Binds the page's one build run to the workspace: the runner lives as long as the workspace, reads the
// workspace's current values through a ref, and hears the core's log and progress events.
import type { Translate } from '../../i18n/i18n';
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { invoke, on_connection_state, subscribe, type ConnectionState } from '../../bridge/ipc';
import { BuildRunner, type BuildHost, type BuildSnapshot, type BuildUiState, type RunReportContext, type BuildSource, type NoticeKind, type SerialHandoff } from '../../core/build_run/build_run';
import type { WarmupRequest } from '../../core/build_run/build_input';
import type { CompiledRun } from '../../core/boards/resources/resource_check';
import type { ReportPublishers } from '../../core/compile_doctor/publishers';

/** What the workspace hands the run on every render. */
export interface BuildBindings {
  snapshot: () => BuildSnapshot;
  t: Translate;
  english: boolean;
  notify: (message: string, kind: NoticeKind) => void;
  showLog: () => void;
  syncSources: () => void;
  generatedUpdatePending: () => boolean;
  source: (override?: string) => BuildSource;
  preflight: (isUpload: boolean, code: string) => boolean;
  resourcePreflightLine: () => string | null;
  compiled: (run: Omit<CompiledRun, 'context'>) => void;
  extraSources: { pending(): boolean; saveAll(): Promise<boolean> };
  workspaceSha256: () => string;
  clearIssues: () => void;
  clearBlockMarks: () => void;
  markBlockErrors: (log: string) => void;
  createReports: (context: RunReportContext) => ReportPublishers;
  serial: SerialHandoff | null;
  foregroundSucceeded: (request: WarmupRequest) => void;
}

export function useBuildRun(bindings: BuildBindings) {
  const current = useRef(bindings);
  current.current = bindings;
  const connection = useRef<ConnectionState>('connecting');
  useEffect(() => on_connection_state((state) => (connection.current = state)), []);
  const runner = useMemo(() => {
    const host: BuildHost = {
      snapshot: () => current.current.snapshot(),
      invoke: (command, args) => invoke(command, args),
      connected: () => connection.current === 'connected',
      t: (key, vars) => current.current.t(key, vars),
      notify: (message, kind) => current.current.notify(message, kind),
      showLog: () => current.current.showLog(),
      syncSources: () => current.current.syncSources(),
      generatedUpdatePending: () => current.current.generatedUpdatePending(),
      source: (override) => current.current.source(override),
      preflight: (isUpload, code) => current.current.preflight(isUpload, code),
      resourcePreflightLine: () => current.current.resourcePreflightLine(),
      compiled: (run) => current.current.compiled(run),
      extraSources: { pending: () => current.current.extraSources.pending(), saveAll: () => current.current.extraSources.saveAll() },
      workspaceSha256: () => current.current.workspaceSha256(),
      clearIssues: () => current.current.clearIssues(),
      clearBlockMarks: () => current.current.clearBlockMarks(),
      markBlockErrors: (log) => current.current.markBlockErrors(log),
      createReports: (context) => current.current.createReports(context),
      get serial() {
        return current.current.serial;
      },
      foregroundSucceeded: (request) => current.current.foregroundSucceeded(request),
    };
    return new BuildRunner(host);
  }, []);
  runner.english = bindings.english;

  useEffect(() => {
    const stops = [
      subscribe<unknown>('build-log', ({ payload }) => runner.onBuildLog(payload)),
      subscribe<unknown>('build-progress', ({ payload }) => runner.onBuildProgress(payload)),
    ];
    return () => {
      stops.forEach((stop) => stop());
      runner.leave();
    };
  }, [runner]);

  // The workspace redraws when the run's flags change, not on every progress step or log line.
  const flags = useRef(runner.state);
  const state = useSyncExternalStore(
    (listener) => runner.subscribe(listener),
    () => {
      const next = runner.state;
      if (k_flag_keys.some((key) => flags.current[key] !== next[key])) flags.current = next;
      return flags.current;
    },
  );
  return { runner, state };
}

const k_flag_keys = ['compiling', 'cancelling', 'preparing', 'foregroundRunId', 'lastRunId', 'evidence'] as const;

/** The run's whole state, progress included: for the overlay, which follows every step. */
export function useBuildProgress(runner: BuildRunner): BuildUiState {
  return useSyncExternalStore(
    (listener) => runner.subscribe(listener),
    () => runner.state,
  );
}
