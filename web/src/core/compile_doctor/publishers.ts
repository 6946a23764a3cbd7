// The report publishers of one build run: they read the finished log and the answer, and replace
// the doctor report, the compile issues and the resource figures of the open project. A run whose
// project changed while it built publishes nothing and says so once in the log.

import type { BuildEvidence, CompileEnvironment, KeyValueStorage, ProjectBuildEvidence, ResourceTargetIdentity } from './build_evidence';
import { project_identity_sha256, same_target_identity } from './build_evidence';
import type { CompileIssue, IssueOperation } from './compile_issues';
import { collect_compile_issues } from './compile_issues';
import type { CompileDoctorReport, CompileEnvironmentSnapshot } from './doctor_report';
import { compile_doctor_report } from './doctor_report';
import { carried_facts, environment_snapshot, read_environment_snapshot, snapshot_facts, write_environment_snapshot } from './environment_snapshot';
import { k_stale_run_line, log_target_fqbn, used_libraries } from './log_text';
import type { AttachBlockContexts, BuildReportStore } from './report_store';
import type { ShownColumn } from '../build_run/compile_context';
import type { LinkerMapSummary } from '../resource_figures/linker_map';
import { linker_map_summary_from_log, validate_linker_map_summary } from '../resource_figures/linker_map';
import type { ResourceReport } from '../resource_figures/resource_report';
import { read_resource_baseline, resource_report, write_resource_baseline } from '../resource_figures/resource_report';
import { size_figures, uploader_memory } from '../resource_figures/size_figures';
import type { BoardText } from '../board_text/board_text';

export interface ReportPublisherContext {
  buildEvidence: BuildEvidence;
  /** The board the build is for, decoded: the evidence's text was made from it. */
  board: BoardText | null;
  compileEnvironment: CompileEnvironment;
  /** Path of the open project; null when none is open (nothing is stored then). */
  projectPath: string | null;
  /** The FQBN the build asked for, the key of the resource baseline. */
  requestedFqbn: string;
  resourceTargetIdentity: ResourceTargetIdentity;
  currentTargetIdentity: () => ResourceTargetIdentity | null;
  runEvidenceIsCurrent: () => boolean;
  /** The current build log text. */
  readLog: () => string;
  appendCompileLog: (text: string) => void;
  store: BuildReportStore;
  storage: KeyValueStorage | null;
  /** Block contexts for the issues (block mode); absent in source mode. */
  attachBlockContexts?: AttachBlockContexts;
  /** Places the compiler's sketch columns in the shown code (block mode); absent in source mode. */
  shownColumn?: ShownColumn;
  /** The last successful build's environment; read from storage when not given. */
  previousEnvironment?: CompileEnvironmentSnapshot | null;
  english?: () => boolean;
  now?: () => Date;
}

export interface ReportPublishers {
  publishCompileDoctor(success: boolean, diagnostics: unknown, durationMs: number, extraLog: string): CompileDoctorReport | null;
  publishCompileIssues(operation: IssueOperation, extraLog: string, environmentChanges?: readonly string[]): CompileIssue[];
  publishCompileResources(extraLog: string, isUpload: boolean, fqbn: string | null | undefined, linkerMapSummary: unknown): ResourceReport | null;
  /** The run's placing of the compiler's sketch columns in the shown code, when it differs from theirs. */
  readonly shownColumn?: ShownColumn;
}

export function create_report_publishers(context: ReportPublisherContext): ReportPublishers {
  const previousEnvironment =
    context.previousEnvironment !== undefined ? context.previousEnvironment : read_environment_snapshot(context.storage, context.projectPath);
  const english = () => context.english?.() ?? false;
  const now = () => (context.now ? context.now() : new Date());
  let staleLineWritten = false;

  const report_stale = (): true => {
    if (!staleLineWritten) {
      staleLineWritten = true;
      context.appendCompileLog(`\n${k_stale_run_line}\n`);
    }
    return true;
  };
  const stale = (): boolean => !context.runEvidenceIsCurrent() && report_stale();
  const full_log = (extraLog: string) => `${context.readLog()}\n${extraLog ?? ''}`;
  const evidence = (recordedAt: string): ProjectBuildEvidence => Object.freeze({ ...context.buildEvidence, recordedAt });

  return {
    ...(context.shownColumn ? { shownColumn: context.shownColumn } : {}),
    publishCompileDoctor(success, diagnostics, durationMs, extraLog) {
      if (stale()) return null;
      const log = full_log(extraLog);
      const recordedAt = now().toISOString();
      const report = compile_doctor_report({
        success,
        diagnostics,
        durationMs,
        log,
        environment: context.compileEnvironment,
        previousEnvironment,
        fallbackFqbn: log_target_fqbn(log) || context.compileEnvironment.fqbn,
        projectBuildEvidence: evidence(recordedAt),
        recordedAt,
        english: english(),
      });
      context.store.setDoctorReport(report);
      if (success && context.projectPath) {
        const facts =
          diagnostics === null
            ? carried_facts(read_environment_snapshot(context.storage, context.projectPath), context.compileEnvironment)
            : snapshot_facts(diagnostics);
        const snapshot = environment_snapshot(context.projectPath, context.compileEnvironment, facts, recordedAt);
        write_environment_snapshot(context.storage, context.projectPath, snapshot);
        context.store.setEnvironmentSnapshot(snapshot);
      }
      return report;
    },

    publishCompileIssues(operation, extraLog, environmentChanges) {
      if (stale()) return [];
      const issues = collect_compile_issues({
        operation,
        log: full_log(extraLog),
        environmentChanges,
        board: context.board,
        activePort: context.buildEvidence.port,
        english: english(),
        ...(context.shownColumn ? { shownColumn: context.shownColumn } : {}),
      });
      context.store.setIssues(issues, context.attachBlockContexts);
      return [...context.store.getState().issues];
    },

    publishCompileResources(extraLog, isUpload, fqbn, linkerMapSummary) {
      if (stale()) return null;
      if (!same_target_identity(context.resourceTargetIdentity, context.currentTargetIdentity()) && report_stale()) return null;
      const text = extraLog ?? '';
      const targetFqbn = (fqbn ?? '').trim() || log_target_fqbn(full_log(text)) || context.compileEnvironment.fqbn;
      const libraries = used_libraries(text);
      context.store.setUsedLibraries(libraries && Object.freeze({ fqbn: targetFqbn, libraries: Object.freeze(libraries) }));
      const figures = size_figures(text);
      const recordedAt = now().toISOString();
      const measured = isUpload ? uploader_memory(text, recordedAt) : null;
      if (!figures.flash && !figures.ram && !measured) {
        context.store.setResourceReport(null);
        return null;
      }
      const summary: LinkerMapSummary | null =
        validate_linker_map_summary(linkerMapSummary, targetFqbn) ?? linker_map_summary_from_log(text, targetFqbn);
      const stored = context.projectPath ? read_resource_baseline(context.storage, context.projectPath, context.requestedFqbn) : null;
      const baseline = stored && stored.fqbn === targetFqbn ? stored : null;
      const report = resource_report({
        fqbn: targetFqbn,
        flash: figures.flash,
        ram: figures.ram,
        uploaderMemory: measured,
        linkerMapSummary: summary,
        baseline,
        recordedAt,
        projectBuildEvidence: evidence(recordedAt),
      });
      context.store.setResourceReport(report);
      if (context.projectPath) {
        const next = Object.freeze({
          schemaVersion: 2 as const,
          projectIdentitySha256: project_identity_sha256(context.projectPath),
          fqbn: targetFqbn,
          requestedFqbn: context.requestedFqbn.trim(),
          capturedAt: recordedAt,
          flash: figures.flash,
          ram: figures.ram,
          uploaderMemory: report.uploaderMemory,
          linkerMapSummary: summary,
        });
        write_resource_baseline(context.storage, context.projectPath, next);
        context.store.setResourceBaseline(read_resource_baseline(context.storage, context.projectPath, context.requestedFqbn) ?? next);
      }
      return report;
    },
  };
}
