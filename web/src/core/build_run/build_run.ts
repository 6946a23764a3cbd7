// The main window's one build run: the gates before anything is sent, the compile or upload step, its
// failure, cancellation and unlock. Everything runs on the page's event loop; a run whose counter has
// moved on is stale and its answers, lines and reports are dropped.
import type { Translate, TextVars } from '../../i18n/i18n';
import type { CompiledRun } from '../boards/resources/resource_check';
import { as_line, BuildLogBuffer, is_success, type RunOutcome } from './build_log';
import { baseline_failure, read_compile_result, read_upload_answer, result_fqbn, type CompileResult } from './answers';
import type { ResourceTargetIdentity } from '../compile_doctor/build_evidence';
import { failure_headline, sketch_display_name } from './key_errors';
import type { ReportPublisherContext, ReportPublishers } from '../compile_doctor/publishers';
import { upload_cause } from '../compile_doctor/compile_issues';
import { code_sha256 } from '../silent_precompile/request';
import { build_records, type BuildEvidence, type BuildTarget, type CompileArguments, type CompileEnvironment, type WarmupRequest } from './build_input';
import { initial_progress, k_idle_progress, progress_from_event, progress_from_log, rebuild_progress, tick_progress, with_message, type BuildProgress } from './progress';
import { board_platform, same_board_ignoring_options, text_of_board, type BoardText } from '../board_text/board_text';

export type UploadMode = 'normal' | 'debug' | 'trace';
export type NoticeKind = 'info' | 'success' | 'error' | 'loading';

/** The upload of an AI-verified candidate: the code and the project's extra sources it was verified with. */
export interface AiUpload {
  /** SHA-256 the generated code must have. */
  source: string;
  /** Identity of the project's extra source files. */
  members: string;
  /** Throws when the candidate or its grant became stale. */
  check(): void;
}


export interface BuildOptions {
  codeOverride?: string;
  uploadMode?: UploadMode;
  aiUpload?: AiUpload;
  ensureSerialMonitor?: boolean;
  serialBaudRate?: number;
}

export const k_cancelled_marker = 'ZARN_FRONTEND_BUILD_CANCELED';

/** What the gates read of the window at the moment a build is asked for. */
export interface BuildSnapshot {
  target: BuildTarget;
  sourceMode: boolean;
  /** Why the project is read-only, if it is. */
  readOnly: null | 'protected' | 'skin-switch';
  deviceCheckRunning: boolean;
  /** The difference between the project's recorded build target and the current one. */
  targetDifference: string | null;
  /** Why the exact board package cannot build, if it cannot. */
  packageNotReady: string | null;
  optionsState: 'ready' | 'loading' | 'unverified';
  hasSavedOptions: boolean;
  unsupportedOptions: Record<string, string>;
  blockRuntimeLoading: boolean;
  foreignBlocks: { type: string; extension: string }[];
  /** A project open or close holds the page. */
  transitionHolds: boolean;
  /** The project's checkpoint record for the reason, null when none can be captured. */
  checkpointInput: (reason: string) => Record<string, unknown> | null;
}

/** The code to build, as the editor has it now. */
export interface BuildSource {
  code: string;
  sourceMapJson: string | null;
  /** Serialised block workspace, or null in source mode. */
  workspaceJson: string | null;
}

/** The serial monitor as the upload hands its port over. */
export interface SerialHandoff {
  state(): { open: boolean; port: string | null; baud: number | null; autoReconnectArmed: boolean; storedBaud: number };
  /** Starts a new serial-settings sequence and returns it. */
  nextSequence(): number;
  sequence(): number;
  stopAutoReconnect(): void;
  /** Closes the monitor so that the uploader gets the port. */
  close(): Promise<void>;
  markClosed(): void;
  setStoredBaud(baud: number): void;
  /** Reopens the monitor for the run's serial-settings sequence. */
  reopen(port: string, baud: number, reason: 'restore', sequence: number): Promise<void>;
  clear(): void;
  /** Writes a line to the serial terminal. */
  writeTerminal(line: string): void;
}

/** What a run tells the publishers of its reports (compile doctor, compile issues, resource figures). */
export type RunReportContext = Pick<
  ReportPublisherContext,
  | 'buildEvidence'
  | 'board'
  | 'compileEnvironment'
  | 'projectPath'
  | 'requestedFqbn'
  | 'resourceTargetIdentity'
  | 'currentTargetIdentity'
  | 'runEvidenceIsCurrent'
  | 'readLog'
  | 'appendCompileLog'
>;

export interface BuildHost {
  snapshot(): BuildSnapshot;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Whether the page's connection to the core is open now: calls made without it wait for it. */
  connected(): boolean;
  t(key: string, vars?: TextVars): string;
  notify(message: string, kind: NoticeKind): void;
  showLog(): void;
  /** Brings hand-written source sections up to date; throws when it cannot. */
  syncSources(): void;
  generatedUpdatePending(): boolean;
  /** The code and its source map; throws when the blocks cannot generate code. */
  source(override?: string): BuildSource;
  /** The pin and resource preflights; false refuses the build (they show their own texts). */
  preflight(isUpload: boolean, code: string): boolean;
  /** The resource preflight's line for the log of a block-mode build that starts now, if any. */
  resourcePreflightLine?(): string | null;
  /** A block-mode compile succeeded with the workspace unchanged: its compiler observation is on its way. */
  compiled?(run: Omit<CompiledRun, 'context'>): void;
  extraSources: { pending(): boolean; saveAll(): Promise<boolean> };
  workspaceSha256(): string;
  clearIssues(): void;
  clearBlockMarks(): void;
  markBlockErrors(log: string): void;
  /** The report publishers of one run; they publish nothing once the run's evidence is stale. */
  createReports(context: RunReportContext): ReportPublishers;
  serial: SerialHandoff | null;
  /** A run succeeded: the background precompile drops its pending request when it is this one. */
  foregroundSucceeded(request: WarmupRequest): void;
  /** The run is over (its flags are cleared). */
  runEnded?(outcome: RunOutcome): void;
}

export interface PreparedBuildInput {
  isUpload: boolean;
  options: BuildOptions;
  sourceBuild: boolean;
  isForceRebuild: boolean;
  /** The board the request's text was made from. */
  board: BoardText | null;
  compileCode: string;
  request: Readonly<CompileArguments>;
  buildEvidence: Readonly<BuildEvidence>;
  compileEnvironment: Readonly<CompileEnvironment>;
  foregroundWarmupRequest: Readonly<WarmupRequest>;
  workspaceFingerprintAtRunStart: string;
  workspaceJson: string | null;
  uploadLabel: string;
  isInstrumentedUpload: boolean;
  checkpointInput: Record<string, unknown> | null;
}

/**
 * What a normal upload to an AVR or ESP32 board keeps as the project's last working version: the state
 * taken when the upload was prepared, with the sketch it uploads. Null for debug and trace firmware,
 * other boards and a state that cannot be captured whole.
 */
export function last_working_version_capture(input: PreparedBuildInput): Record<string, unknown> | null {
  const state = input.checkpointInput;
  const { board } = input;
  const supported = board !== null && (board_platform(board) === 'esp32:esp32' || board.architecture === 'avr');
  if (!input.isUpload || input.isInstrumentedUpload || !state || !supported) return null;
  const texts = ['projectPath', 'workspaceJson', 'board', 'boardPackageId', 'options'].map((key) => state[key]);
  if (!texts.every((text) => typeof text === 'string') || !Number.isInteger(state.blockCount) || Number(state.blockCount) < 0) return null;
  const [projectPath, workspaceJson, boardId, boardPackageId, options] = texts as string[];
  return { projectPath, workspaceJson, generatedCode: input.compileCode, board: boardId, boardPackageId, boardOptionsJson: options, blockCount: state.blockCount };
}

export interface BuildRun {
  input: PreparedBuildInput;
  reports: ReportPublishers;
  buildRunId: string;
  sessionId: number;
  isCurrentSession(): boolean;
  runEvidenceIsCurrent(): boolean;
  serialMonitorWasOpen: boolean;
  shouldRestoreSerialMonitor: boolean;
  restorePort: string | null;
  restoreBaud: number;
  serialSequence: number | null;
  startTime: number;
}

/** What the page draws from the run. */
export interface BuildUiState {
  compiling: boolean;
  cancelling: boolean;
  preparing: boolean;
  foregroundRunId: string | null;
  lastRunId: string | null;
  evidence: Readonly<BuildEvidence> | null;
  progress: BuildProgress;
}

interface QueuedBuild {
  isUpload: boolean;
  options: BuildOptions;
  board: BoardText | null;
  boardPackageId: string;
  queuedAt: number;
}

const k_restore_waits_ms = [0, 150, 200, 350, 500];

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function seconds(ms: number): string {
  return (ms / 1000).toFixed(1);
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export class BuildRunner {
  readonly log = new BuildLogBuffer();
  private m_state: BuildUiState = { compiling: false, cancelling: false, preparing: false, foregroundRunId: null, lastRunId: null, evidence: null, progress: k_idle_progress };
  private readonly m_listeners = new Set<() => void>();
  private readonly m_cancelSet = new Set<string>();
  private m_counter = 0;
  private m_forceRebuild = false;
  private m_logStreamed = false;
  private m_queued: QueuedBuild | null = null;
  private m_timer: ReturnType<typeof setInterval> | null = null;
  private m_english = false;

  constructor(private readonly host: BuildHost) {}

  // ---- state for the page ----

  get state(): BuildUiState {
    return this.m_state;
  }
  subscribe(listener: () => void): () => void {
    this.m_listeners.add(listener);
    return () => this.m_listeners.delete(listener);
  }
  private update(change: Partial<BuildUiState>): void {
    this.m_state = { ...this.m_state, ...change };
    for (const listener of this.m_listeners) listener();
  }
  set english(value: boolean) {
    this.m_english = value;
  }
  /** The next build rebuilds everything (cache clear with forced rebuild). */
  requestForcedRebuild(): void {
    this.m_forceRebuild = true;
  }
  get cancelRequested(): ReadonlySet<string> {
    return this.m_cancelSet;
  }

  /** Appends text of another task (cache clear) to the log. */
  appendLog(text: string): void {
    this.log.append(text);
    this.touch_log();
  }

  private line(text: string, blankBefore = false, outcome?: RunOutcome): void {
    this.log.append(as_line(this.log.text, text, blankBefore), outcome);
    this.touch_log();
  }
  private touch_log(): void {
    for (const listener of this.m_listeners) listener();
  }
  private t(key: string, vars?: TextVars): string {
    return this.host.t(key, vars);
  }
  private action(isUpload: boolean): string {
    return isUpload ? this.t('build:buildRun.upload') : this.t('build:buildRun.compile');
  }

  // ---- events ----

  onBuildLog(payload: unknown): void {
    if (!this.m_state.compiling) return;
    const text = typeof payload === 'string' ? payload : payload == null ? '' : String(payload);
    if (text.trim() !== '') {
      this.m_logStreamed = true;
      this.update({ progress: progress_from_log(this.m_state.progress, text, Date.now(), this.m_english) });
    }
    this.log.append(text);
    this.touch_log();
  }

  onBuildProgress(payload: unknown): void {
    if (!this.m_state.compiling) return;
    this.update({ progress: progress_from_event(this.m_state.progress, payload, Date.now()) });
  }

  // ---- starting ----

  async startBuild(isUpload: boolean, options: BuildOptions = {}): Promise<boolean> {
    const before = this.host.snapshot();
    if (this.m_state.compiling || before.transitionHolds) return false;
    // A verified candidate is uploaded only with the extra sources and options it was verified with.
    if (options.aiUpload && (this.host.extraSources.pending() || before.optionsState === 'loading')) return false;
    // A build started now would wait, "Compiling…", for a connection that may never return.
    if (!this.host.connected()) {
      this.host.showLog();
      return this.refuse(this.t('build:buildRun.noConnectionToTheZarn') + this.action(isUpload), [
        this.t('build:buildRun.errorTheConnectionToThe') +
          this.action(isUpload) +
          this.t('build:buildRun.didNotStartRetryOnce'),
      ]);
    }
    if (this.host.extraSources.pending()) {
      if (!(await this.host.extraSources.saveAll())) {
        this.host.notify(this.t('build:buildRun.additionalSourceFilesHaveUnsaved'), 'error');
        return false;
      }
      const after = this.host.snapshot();
      const moved =
        after.target.openGeneration !== before.target.openGeneration || after.target.projectPath !== before.target.projectPath || text_of_board(after.target.board) !== text_of_board(before.target.board);
      if (moved) return false;
    }
    const input = this.prepareBuildInput(isUpload, options);
    if (!input) return false;
    const run = this.beginBuildRun(input);
    return this.orchestrateBuildRun(run);
  }

  prepareBuildInput(isUpload: boolean, options: BuildOptions): PreparedBuildInput | null {
    const snapshot = this.host.snapshot();
    if (this.m_state.compiling || snapshot.transitionHolds) return null;
    try {
      this.host.syncSources();
    } catch (error) {
      this.host.notify(this.t('build:buildRun.sourceSyncFailed') + error_text(error), 'error');
      return null;
    }
    const instrumented = isUpload && (options.uploadMode === 'debug' || options.uploadMode === 'trace');
    if (snapshot.sourceMode) {
      if (this.host.generatedUpdatePending()) {
        this.host.notify(this.t('build:buildRun.blocksAndHandWrittenSource'), 'info');
        return null;
      }
      if (instrumented) {
        this.host.notify(this.t('build:buildRun.blockBreakpointsAndTracesWork'), 'error');
        return null;
      }
    }
    if (!this.checkBuildGates(snapshot, isUpload, options)) return null;
    let source: BuildSource;
    try {
      source = this.host.source(options.codeOverride);
    } catch (error) {
      console.error('[Workspace] Failed to generate current compile source', error);
      this.host.notify(this.t('build:buildRun.theBlocksCannotGenerateCode'), 'error');
      this.line(this.t('build:buildRun.errorFailedToGenerateThe') + error_text(error));
      this.host.showLog();
      return null;
    }
    if (options.aiUpload) {
      try {
        options.aiUpload.check();
        if (code_sha256(source.code) !== options.aiUpload.source) throw new Error(this.t('build:buildRun.theMainProgramDiffersFrom'));
      } catch (error) {
        this.refuse(error_text(error), [error_text(error)]);
        return null;
      }
    }
    if (!snapshot.sourceMode && options.codeOverride === undefined && !this.host.preflight(isUpload, source.code)) return null;
    const isForceRebuild = this.m_forceRebuild;
    this.m_forceRebuild = false;
    const workspaceSha = this.host.workspaceSha256();
    const records = build_records(isUpload ? 'upload' : 'compile', snapshot.target, source.code, snapshot.sourceMode ? null : source.sourceMapJson, workspaceSha);
    const label =
      options.uploadMode === 'debug' ? this.t('build:buildRun.debugFirmware') : options.uploadMode === 'trace' ? this.t('build:buildRun.traceFirmware') : this.t('build:buildRun.firmware');
    return {
      isUpload,
      options,
      sourceBuild: snapshot.sourceMode,
      isForceRebuild,
      board: snapshot.target.board,
      compileCode: source.code,
      ...records,
      workspaceFingerprintAtRunStart: workspaceSha,
      workspaceJson: source.workspaceJson,
      uploadLabel: label,
      isInstrumentedUpload: instrumented,
      checkpointInput:
        snapshot.target.projectPath === null || snapshot.readOnly !== null
          ? null
          : snapshot.checkpointInput(isUpload ? 'before_upload' : 'before_compile'),
    };
  }

  private refuse(toast: string, lines: string[] = [], kind: NoticeKind = 'error'): false {
    this.host.notify(toast, kind);
    lines.forEach((text, index) => this.line(text, index === 0));
    return false;
  }

  /** The gates in their order; a refusal shows its toast and log lines. */
  checkBuildGates(snapshot: BuildSnapshot, isUpload: boolean, options: BuildOptions): boolean {
    const action = this.action(isUpload);
    if (snapshot.readOnly !== null) {
      this.host.showLog();
      return this.refuse(this.t('build:buildRun.theProjectIsReadOnly'), [
        snapshot.readOnly === 'skin-switch'
          ? this.t(
              'build:buildRun.projectProtectionTheWorkspaceWas',
            )
          : this.t(
              'build:buildRun.projectProtectionThisProjectWas',
            ),
      ]);
    }
    if (snapshot.deviceCheckRunning) {
      return this.refuse(this.t('build:buildRun.waitForTheDeviceCheck'), [], 'info');
    }
    if (snapshot.targetDifference !== null) {
      return this.refuse(this.t('build:buildRun.theRecordedBuildEnvironmentDiffers'), [
        this.t('build:buildRun.projectConfiguration') +
          snapshot.targetDifference +
          this.t('build:buildRun.installTheOriginalCoreOr'),
      ]);
    }
    if (snapshot.packageNotReady !== null) {
      return this.refuse(this.t('build:buildRun.boardPackageNotReadyBlocked') + action, [
        this.t('build:buildRun.boardPackageGateBlocked') + action + this.t('build:buildRun.text') + snapshot.packageNotReady,
        this.t(
          'build:buildRun.boardPackageGateTheProject',
        ),
      ]);
    }
    if (snapshot.optionsState === 'loading') {
      if (options.codeOverride !== undefined) {
        return this.refuse(this.t('build:buildRun.boardOptionsAreBeingVerified'), [
          this.t('build:buildRun.prepareDebugTraceFirmwareCarries'),
        ], 'info');
      }
      if (snapshot.hasSavedOptions) {
        this.queue(snapshot, isUpload, options);
        return false;
      }
      this.line(
        this.t(
          'build:buildRun.prepareBoardOptionsAreStill',
        ),
        true,
      );
    }
    if (snapshot.optionsState === 'unverified') {
      return this.refuse(this.t('build:buildRun.boardDefinitionsFailedToLoad'), [
        this.t(
          'build:buildRun.errorTheProjectHasExplicit',
        ),
      ]);
    }
    const unsupported = Object.entries(snapshot.unsupportedOptions);
    if (unsupported.length > 0) {
      return this.refuse(this.t('build:buildRun.optionsTheBoardDoesNot'), [
        this.t('build:buildRun.errorCompileUploadBlockedThe') +
          unsupported.map(([key, value]) => `${key}=${value}`).join(this.t('build:buildRun.text2')) +
          this.t('build:buildRun.zarnDoesNotSilentlyUse'),
      ]);
    }
    if (isUpload && snapshot.target.port === '') {
      return this.refuse(this.t('build:buildRun.chooseASerialPortFirst'), [this.t('build:buildRun.errorNoSerialPortSelected')]);
    }
    if (snapshot.blockRuntimeLoading) {
      return this.refuse(this.t('build:buildRun.verifyingTheBlockRuntimeOf'), [
        this.t('build:buildRun.blockRuntimeGateExtensionsOf'),
      ], 'info');
    }
    if (!snapshot.sourceMode && snapshot.foreignBlocks.length > 0) {
      return this.refuse(this.t('build:buildRun.theProjectUsesBlocksOf'), [
        this.t('build:buildRun.blockRuntimeGateBuildBlocked') +
          snapshot.foreignBlocks.map((block) => `${block.type}${this.t('build:buildRun.from')}${block.extension}${this.t('build:buildRun.text3')}`).join(this.t('build:buildRun.text2')),
        this.t(
          'build:buildRun.blockRuntimeGateSwitchBack',
        ),
      ]);
    }
    return true;
  }

  // ---- builds queued while saved board options are verified ----
  // While they load the FQBN names none of them yet, so a queued build compares boards by their base FQBN.

  private queue(snapshot: BuildSnapshot, isUpload: boolean, options: BuildOptions): void {
    const earlier = this.m_queued;
    const same = earlier !== null && same_board(earlier, snapshot.target.board, snapshot.target.boardPackageId);
    this.m_queued = { isUpload, options, board: snapshot.target.board, boardPackageId: snapshot.target.boardPackageId, queuedAt: same ? earlier.queuedAt : Date.now() };
    this.update({ preparing: true });
    const action = this.action(isUpload);
    this.host.notify(this.t('build:buildRun.verifyingBoardOptionsWill') + action + this.t('build:buildRun.automaticallyNoNeedToClick'), 'loading');
    if (earlier === null) {
      this.line(this.t('build:buildRun.prepareVerifyingTheSavedBoard') + action + this.t('build:buildRun.automaticallyNoNeedToClick2'), true);
    }
  }

  /** The board options left "loading": start, drop or refuse the queued build. */
  optionsSettled(state: 'ready' | 'unverified', board: BoardText | null, boardPackageId: string): void {
    const queued = this.m_queued;
    if (!queued) return;
    this.m_queued = null;
    this.update({ preparing: false });
    const action = this.action(queued.isUpload);
    if (!same_board(queued, board, boardPackageId)) {
      // The waiting notice gives way to the reason.
      const text = this.t('build:buildRun.prepareTheBoardChangedThe');
      this.host.notify(text, 'info');
      this.line(text, true);
      return;
    }
    if (state === 'unverified') {
      this.refuse(this.t('build:buildRun.boardOptionsCouldNotBe'), [
        this.t('build:buildRun.errorTheProjectHasExplicit2'),
      ]);
      return;
    }
    this.line(
      this.t('build:buildRun.prepareBoardOptionsVerifiedWaited') + seconds(Date.now() - queued.queuedAt) + this.t('build:buildRun.sNowStartingTo') + action + this.t('build:buildRun.text4'),
      true,
    );
    setTimeout(() => void this.startBuild(queued.isUpload, queued.options), 0);
  }

  // ---- the run ----

  beginBuildRun(input: PreparedBuildInput): BuildRun {
    const runId = input.buildEvidence.runId;
    this.m_logStreamed = false;
    const sessionId = ++this.m_counter;
    const isCurrentSession = () => this.m_counter === sessionId;
    const startTarget = this.host.snapshot().target;
    const runEvidenceIsCurrent = () => {
      if (input.options.codeOverride !== undefined || input.isInstrumentedUpload || !isCurrentSession()) return false;
      const now = this.host.snapshot().target;
      return now.projectPath === startTarget.projectPath && text_of_board(now.board) === text_of_board(startTarget.board) && this.host.workspaceSha256() === input.workspaceFingerprintAtRunStart;
    };
    const serial = this.host.serial?.state() ?? null;
    const serialMonitorWasOpen = serial !== null && serial.open;
    const shouldRestore = input.isUpload && serial !== null && (serialMonitorWasOpen || serial.autoReconnectArmed || input.options.ensureSerialMonitor === true);
    const now = Date.now();
    this.log.set('');
    this.line(this.t('build:buildRun.initialisingTheBuildEnvironment'));
    const resourceLine = input.sourceBuild || input.options.codeOverride !== undefined ? null : (this.host.resourcePreflightLine?.() ?? null);
    if (resourceLine) this.line(resourceLine);
    this.host.showLog();
    this.host.clearIssues();
    let progress = input.isForceRebuild ? rebuild_progress(now) : initial_progress('compile', now);
    if (input.isUpload && !input.isForceRebuild) progress = with_message(progress, this.t('build:buildRun.savingThePreUploadCheckpoint'));
    this.update({ compiling: true, foregroundRunId: runId, lastRunId: runId, evidence: input.buildEvidence, progress });
    this.m_timer = setInterval(() => {
      if (isCurrentSession() && this.m_state.compiling) this.update({ progress: tick_progress(this.m_state.progress, Date.now()) });
    }, 1000);
    this.host.notify(
      input.isUpload ? this.t('build:buildRun.uploading', { uploadLabel: input.uploadLabel }) : this.t('build:buildRun.compiling'),
      'loading',
    );
    const identity = (projectPath: string | null, fqbn: string, session: number, run: string): ResourceTargetIdentity => ({
      projectPath,
      requestedFqbn: fqbn,
      sessionId: session,
      codeFingerprint: input.compileEnvironment.codeFingerprint,
      runId: run,
    });
    const reports = this.host.createReports({
      buildEvidence: input.buildEvidence,
      board: input.board,
      compileEnvironment: input.compileEnvironment,
      projectPath: startTarget.projectPath,
      requestedFqbn: input.request.fqbn,
      resourceTargetIdentity: identity(startTarget.projectPath, input.request.fqbn, sessionId, runId),
      currentTargetIdentity: () => {
        const now = this.host.snapshot().target;
        return identity(now.projectPath, text_of_board(now.board), this.m_counter, this.m_state.lastRunId ?? '');
      },
      runEvidenceIsCurrent,
      readLog: () => this.log.text,
      appendCompileLog: (text) => {
        if (!isCurrentSession()) return;
        this.log.append(text);
        this.touch_log();
      },
    });
    return {
      input,
      reports,
      buildRunId: runId,
      sessionId,
      isCurrentSession,
      runEvidenceIsCurrent,
      serialMonitorWasOpen,
      shouldRestoreSerialMonitor: shouldRestore,
      restorePort: serial?.port ?? (startTarget.port || null),
      restoreBaud: input.options.serialBaudRate ?? serial?.baud ?? serial?.storedBaud ?? 115200,
      serialSequence: null,
      startTime: now,
    };
  }

  /** Persists the automatic checkpoint; a failure is a log line and never stops the build. */
  private async checkpoint(run: BuildRun): Promise<void> {
    const record = run.input.checkpointInput;
    if (!record) return;
    try {
      await this.host.invoke('create_project_checkpoint', { input: record });
    } catch (error) {
      console.warn('[ProjectCheckpoints] Failed to create automatic checkpoint', error);
      if (run.isCurrentSession()) this.line(this.t('build:buildRun.checkpointWarningTheAutomaticSave') + error_text(error));
    }
  }

  async orchestrateBuildRun(run: BuildRun): Promise<boolean> {
    let outcome: RunOutcome = 'pending';
    try {
      if (run.input.isUpload) {
        await this.checkpoint(run);
        if (run.isCurrentSession()) {
          const text = this.t('build:buildRun.preparingItUploadsWhenReady', { uploadLabel: run.input.uploadLabel });
          this.update({ progress: with_message(this.m_state.progress, text) });
        }
      }
      if (!run.isCurrentSession()) return false;
      if (this.m_cancelSet.has(run.buildRunId)) outcome = 'cancelled';
      else {
        run.startTime = Date.now();
        this.host.clearBlockMarks();
        outcome = run.input.isUpload ? await this.executeUpload(run) : await this.executeCompile(run);
      }
    } catch (error) {
      if (run.isCurrentSession()) {
        const cancelled = this.m_cancelSet.has(run.buildRunId);
        outcome = cancelled ? 'cancelled' : 'failed';
        this.handleBuildFailure(run, error, cancelled);
      }
    } finally {
      this.stopTimer();
      if (run.isCurrentSession()) await this.restoreSerial(run);
      if (run.isCurrentSession()) this.finishBuildRun(run, outcome);
    }
    if (!run.isCurrentSession()) return false;
    if (!run.input.isUpload) setTimeout(() => void this.checkpoint(run), 0);
    return is_success(outcome);
  }

  private stopTimer(): void {
    if (this.m_timer !== null) clearInterval(this.m_timer);
    this.m_timer = null;
  }

  /** Appends the answer's log, without the lines the streamed log already holds. */
  private appendAnswerLog(log: string): void {
    const added = this.m_logStreamed ? lines_not_streamed(log, this.log.text) : log.replace(/\n$/, '');
    if (added.trim() === '') return;
    this.log.append(as_line(this.log.text, added));
    this.touch_log();
  }

  async executeCompile(run: BuildRun): Promise<RunOutcome> {
    const { request } = run.input;
    this.line(this.t('build:buildRun.infoTargetBoard') + request.fqbn, true);
    const answer = await this.host.invoke('compile_sketch', { ...request });
    if (!run.isCurrentSession()) return 'cancelled';
    const result = read_compile_result(answer);
    if (run.runEvidenceIsCurrent()) {
      const observation = this.host.invoke('observe_compiled_resources', { runId: run.buildRunId });
      if (this.host.compiled && !run.input.sourceBuild) {
        this.host.compiled({
          runId: run.buildRunId,
          fqbn: request.fqbn,
          code: run.input.compileCode,
          workspaceJson: run.input.workspaceJson,
          identity: result.resourceBoardIdentity,
          observation,
          currentSources: () => this.host.invoke('digest_observed_sources', { runId: run.buildRunId }),
        });
      } else {
        observation.catch((error: unknown) => console.warn('[ResourceObservation] evidence unavailable', error));
      }
    }
    const elapsed = Date.now() - run.startTime;
    this.host.notify(this.t('build:buildRun.compiledS', { seconds: seconds(elapsed) }), 'success');
    this.appendAnswerLog(result.log);
    this.line(this.t('build:buildRun.compiledInS', { seconds: seconds(elapsed) }), false, 'compile_succeeded');
    this.line(artifact_lines(result, this.t.bind(this)));
    if (result.sourceMapPath) this.line(this.t('build:buildRun.blockSourceMap') + ': ' + result.sourceMapPath);
    run.reports.publishCompileDoctor(true, result.diagnostics, elapsed, result.log);
    run.reports.publishCompileResources(result.log, false, result_fqbn(result, request.fqbn), result.linkerMapSummary);
    return 'compile_succeeded';
  }

  async executeUpload(run: BuildRun): Promise<RunOutcome> {
    const { input } = run;
    const serial = this.host.serial;
    if (serial) {
      run.serialSequence = serial.nextSequence();
      serial.stopAutoReconnect();
      if (run.serialMonitorWasOpen) {
        this.line(input.uploadLabel + this.t('build:buildRun.closingTheSerialMonitorBefore'), true);
        const started = Date.now();
        try {
          await serial.close();
          this.line(`[Timing] ${this.t('build:buildRun.serialMonitorClosedAndPort')}${Date.now() - started}ms`);
        } catch (error) {
          console.warn('[Upload] Failed to close the serial monitor', error);
        }
        if (run.isCurrentSession() && serial.sequence() === run.serialSequence) serial.markClosed();
      }
    }
    if (!run.isCurrentSession()) return 'cancelled';
    if (this.m_cancelSet.has(run.buildRunId)) throw new Error(k_cancelled_marker);
    const ai = input.options.aiUpload;
    if (ai) {
      ai.check();
      if (!run.runEvidenceIsCurrent() || this.host.extraSources.pending()) throw new Error(this.t('build:buildRun.theProjectChangedTheAi'));
    }
    const snapshot = this.host.snapshot();
    const answer = await this.host.invoke('upload_sketch', {
      ...input.request,
      port: snapshot.target.port,
      probeMemory: !input.isInstrumentedUpload,
      lastWorkingVersion: last_working_version_capture(input),
      ...(ai ? { expectedMemberIdentity: ai.members } : {}),
      structuredResult: true,
    });
    if (!run.isCurrentSession()) return 'cancelled';
    const upload = read_upload_answer(answer, run.buildRunId, input.request.fqbn, (key, vars) => this.t(key, vars));
    this.appendAnswerLog(upload.log);
    const elapsed = seconds(Date.now() - run.startTime);
    this.host.notify(this.t('build:buildRun.uploadedS', { uploadLabel: input.uploadLabel, elapsed }), 'success');
    this.line(this.t('build:buildRun.uploadedInS', { uploadLabel: input.uploadLabel, elapsed }), false, 'upload_succeeded');
    if (input.isInstrumentedUpload) {
      this.line(this.t('build:buildRun.infoTheResourcesOfDebug'));
      return 'upload_succeeded';
    }
    const whole = `${upload.compileLog}\n${upload.log}`;
    run.reports.publishCompileDoctor(true, null, Date.now() - run.startTime, whole);
    run.reports.publishCompileResources(whole, true, upload.fqbn, null);
    if (run.runEvidenceIsCurrent()) {
      this.uploadRecord = Object.freeze({
        recordedAt: new Date().toISOString(),
        baselineFailure: baseline_failure(upload, `${this.log.text}\n${upload.log}`),
        projectBuildEvidence: Object.freeze({ ...input.buildEvidence, recordedAt: new Date().toISOString() }),
      });
    }
    return 'upload_succeeded';
  }

  /** The last successful normal upload of the open project. */
  uploadRecord: Readonly<{ recordedAt: string; baselineFailure: string | null; projectBuildEvidence: Readonly<Record<string, unknown>> }> | null = null;

  private async restoreSerial(run: BuildRun): Promise<void> {
    const serial = this.host.serial;
    if (!serial || !run.shouldRestoreSerialMonitor || !run.restorePort || run.serialSequence === null) return;
    const current = () => run.isCurrentSession() && serial.sequence() === run.serialSequence;
    if (!current()) return;
    if (run.input.options.serialBaudRate !== undefined) serial.setStoredBaud(run.input.options.serialBaudRate);
    const started = Date.now();
    let last: unknown = this.t('build:buildRun.theSerialPortHasNot');
    for (const wait of k_restore_waits_ms) {
      if (wait > 0) await sleep(wait);
      if (!current()) return;
      try {
        await serial.reopen(run.restorePort, run.restoreBaud, 'restore', run.serialSequence);
        if (current()) this.line(run.input.uploadLabel + this.t('build:buildRun.serialMonitorRestoredAfterThe', { value: Date.now() - started }));
        return;
      } catch (error) {
        last = error;
      }
    }
    if (!current()) return;
    serial.clear();
    this.line(run.input.uploadLabel + this.t('build:buildRun.restoringTheSerialMonitorAfter') + error_text(last));
  }

  handleBuildFailure(run: BuildRun, error: unknown, cancelled: boolean): void {
    if (cancelled) {
      this.line(this.t('build:buildRun.infoTheCoreConfirmedThe'), true);
      return;
    }
    const text = error_text(error);
    const headline = failure_headline(`${this.log.text}\n${text}`, text, sketch_display_name(this.host.snapshot().target.projectPath), run.reports.shownColumn);
    this.line(this.t('build:buildRun.failed') + text, true);
    if (run.input.isUpload) {
      // A failure the page can name is told in the page's language; the tool's words stay in the log.
      const cause = upload_cause(run.reports.publishCompileIssues('upload', text));
      this.host.notify(this.t('build:buildRun.uploadFailed') + (cause ? `${cause.title}${this.t('build:buildRun.text5')}${cause.suggestion ?? ''}` : headline), 'error');
    } else {
      this.host.notify(this.t('build:buildRun.compileFailed') + headline, 'error');
      const report = run.reports.publishCompileDoctor(false, null, Date.now() - run.startTime, text);
      run.reports.publishCompileIssues('compile', text, report?.environmentChanges);
    }
    if (run.runEvidenceIsCurrent()) this.host.markBlockErrors(this.log.text);
  }

  finishBuildRun(run: BuildRun, outcome: RunOutcome): void {
    const foreground = this.m_state.foregroundRunId === run.buildRunId ? null : this.m_state.foregroundRunId;
    this.m_cancelSet.delete(run.buildRunId);
    if (outcome === 'cancelled') {
      this.m_forceRebuild = false;
      this.line(this.t('build:buildRun.infoTheCompileOrUpload'));
      this.host.serial?.writeTerminal(this.t('build:buildRun.systemTheOperationWasCancelled'));
      this.host.notify(this.t('build:buildRun.compileOrUploadCancelled'), 'info');
    }
    if (is_success(outcome)) this.host.foregroundSucceeded(run.input.foregroundWarmupRequest);
    this.update({ foregroundRunId: foreground, cancelling: false, compiling: false, evidence: null, preparing: false, progress: k_idle_progress });
    this.host.runEnded?.(outcome);
  }

  /**
   * The toolbar's cancel: asks the core to stop the run's process tree and waits for its word. Without a
   * connection no word can come: the page lets the run go at once (the core's calls of it were dropped).
   */
  async cancelActiveBuild(): Promise<void> {
    if (!this.m_state.compiling) return;
    if (!this.host.connected()) {
      this.abandonRun();
      return;
    }
    if (this.m_state.cancelling) return;
    const runId = this.m_state.foregroundRunId;
    this.update({ cancelling: true, progress: with_message(this.m_state.progress, this.t('build:buildRun.stoppingTheBuildSafely'), null, true) });
    if (runId) this.m_cancelSet.add(runId);
    this.line(this.t('build:buildRun.infoStoppingTheArduinoCli'), true);
    try {
      if (runId) {
        const answer = await this.host.invoke('cancel_foreground_build', { runId });
        if (this.m_state.foregroundRunId === runId) this.line(`${this.t('build:buildRun.info')}${typeof answer === 'string' ? answer : JSON.stringify(answer)}`);
      } else {
        await this.host.invoke('cancel_upload');
      }
    } catch (error) {
      if (this.m_state.foregroundRunId !== runId) return;
      if (runId) this.m_cancelSet.delete(runId);
      this.line(this.t('build:buildRun.errorCannotConfirmThatThe') + error_text(error));
      this.host.notify(this.t('build:buildRun.cancelFailedStillWaitingFor'), 'error');
      this.update({ cancelling: false });
    }
  }

  /** Ends the page's side of the run without the core's word: its answers, if any arrive, are stale. */
  private abandonRun(): void {
    this.m_counter++;
    this.stopTimer();
    this.m_queued = null;
    this.line(this.t('build:buildRun.infoTheConnectionToThe'), true);
    this.host.notify(this.t('build:buildRun.compileOrUploadCancelled2'), 'info');
    this.update({ foregroundRunId: null, cancelling: false, compiling: false, evidence: null, preparing: false, progress: k_idle_progress });
  }

  /** The page goes away: the run turns stale and the core is asked to stop it. */
  leave(): void {
    const runId = this.m_state.foregroundRunId;
    this.host.serial?.nextSequence();
    this.host.serial?.stopAutoReconnect();
    this.m_counter++;
    this.stopTimer();
    this.m_queued = null;
    if (runId) {
      this.host.invoke('cancel_foreground_build', { runId }).catch((error: unknown) => console.warn('Failed to safely stop foreground build on unmount', error));
    }
    // The core ends the session whether or not the close succeeds, so the page stops claiming the port now.
    this.host.serial?.markClosed();
    this.host.serial?.close().catch((error: unknown) => console.warn('[Serial] Failed to close the monitor on unmount', error));
    this.m_state = { ...this.m_state, compiling: false, cancelling: false, preparing: false, foregroundRunId: null, evidence: null, progress: k_idle_progress };
  }
}

/** The lines of an answer's log that the streamed log does not hold, runs of blank lines kept as one. */
function lines_not_streamed(log: string, streamed: string): string {
  const held = new Set(streamed.split('\n').filter((line) => line.trim() !== ''));
  const kept = log.split('\n').filter((line) => line.trim() === '' || !held.has(line));
  return kept.join('\n').replace(/\n{3,}/g, '\n\n').trim();
}

function artifact_lines(result: CompileResult, t: Translate): string {
  if (result.artifacts.length > 0) {
    return `${t('build:buildRun.artifactFiles', { length: result.artifacts.length })}:\n${result.artifacts.join('\n')}`;
  }
  return `${t('build:buildRun.artifactFile')}: ${result.path}`;
}

function same_board(queued: QueuedBuild, board: BoardText | null, boardPackageId: string): boolean {
  return queued.board !== null && board !== null && same_board_ignoring_options(queued.board, board) && queued.boardPackageId === boardPackageId;
}
