// The main window's one block debug or trace run: the attach loop, the board's frames, the user's
// commands with their answer timers, and the end of the run. The window gives it a way to send lines,
// show notices and mark blocks; everything else lives here so that it can be tested without a page.
import type { TextVars } from '../../i18n/i18n';
import type { DebugBuild } from './debug_build';
import { command_line, FrameSeparator } from './protocol';
import type { DebugCommand, Frame } from './protocol';
import { TraceModel } from './trace_model';
import type { TraceSnapshot } from './trace_model';

export type DebugMode = 'breakpoint' | 'trace';
export type DebugPhase = 'compiling' | 'connecting' | 'running' | 'paused' | 'stopping' | 'unresponsive';
export type DebugTone = 'info' | 'success' | 'error';

export const k_attach_every_ms = 500;
export const k_attach_timeout_ms = 10_000;
export const k_answer_timeout_ms = 4_000;
export const k_publish_every_ms = 200;
const k_label_chars = 60;

export interface DebugRunState {
  active: boolean;
  mode: DebugMode | null;
  sessionId: string | null;
  phase: DebugPhase | null;
  pausedBlockId: string | null;
  pausedBlockLabel: string | null;
  pendingCommand: 'CONTINUE' | 'STEP' | null;
  breakpointCount: number;
  trace: TraceSnapshot | null;
}

export interface DebugRunHost {
  /** Writes a line to the board's port; rejects when it cannot. */
  send(line: string): Promise<void>;
  notify(text: string, tone: DebugTone): void;
  writeTerminal(line: string): void;
  /** Marks the paused block (null: none) and brings it into view. */
  highlight(blockId: string | null): void;
  /** Colours the traced blocks (null: clears the colours). */
  showTrace(snapshot: TraceSnapshot | null): void;
  blockLabel(blockId: string): string;
  t(key: string, vars?: TextVars): string;
}

const k_idle: DebugRunState = {
  active: false,
  mode: null,
  sessionId: null,
  phase: null,
  pausedBlockId: null,
  pausedBlockLabel: null,
  pendingCommand: null,
  breakpointCount: 0,
  trace: null,
};

interface Run {
  build: DebugBuild;
  attached: boolean;
  // The notice says the program runs: the first pause after it must say otherwise.
  runningAnnounced: boolean;
  stopRequested: boolean;
  trace: TraceModel | null;
}

export class DebugRun {
  private state: DebugRunState = k_idle;
  private run: Run | null = null;
  // Rises with every command for the page's life: a board may have taken a command the window sent
  // before a late READY, and only a higher number gets past its repeat check.
  private sequence = 0;
  // The sequence of the last command sent: older answers are stale. A restarted board counts from 0.
  private lastSequence = 0;
  private readonly separator = new FrameSeparator();
  private readonly listeners = new Set<() => void>();
  private attachTimer: ReturnType<typeof setInterval> | null = null;
  private attachDeadline: ReturnType<typeof setTimeout> | null = null;
  private answerTimer: ReturnType<typeof setTimeout> | null = null;
  private publishTimer: ReturnType<typeof setTimeout> | null = null;
  private publishedAt = -Infinity;
  private attaching = false;

  constructor(private readonly host: DebugRunHost) {}

  snapshot(): DebugRunState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get active(): boolean {
    return this.state.active;
  }

  /** A run starts with its build: the upload follows. */
  begin(mode: DebugMode, build: DebugBuild, breakpointCount: number): void {
    this.run = {
      build,
      attached: false,
      runningAnnounced: false,
      stopRequested: false,
      trace: mode === 'trace' ? new TraceModel(build.traceBlocks, build.omitted.length, build.limits.trackedBlocks) : null,
    };
    this.lastSequence = 0;
    this.separator.reset();
    this.update({ ...k_idle, active: true, mode, sessionId: build.session, phase: 'compiling', breakpointCount, trace: this.run.trace?.snapshot() ?? null });
  }

  /** The upload is over; a failed one ends the run, a good one starts attaching. */
  uploaded(ok: boolean): void {
    if (!this.run) return;
    if (!ok) {
      this.end(false);
      return;
    }
    if (this.state.phase !== 'running' && this.state.phase !== 'paused') this.update({ phase: 'connecting' });
    this.startAttaching();
  }

  /** The port was opened again (a reconnect or a board reset): ask again for what is still wanted. */
  reopened(): void {
    // While compiling the upload holds the port; attaching starts once it is done.
    if (!this.run || this.state.phase === 'compiling') return;
    const kind = this.state.mode === 'trace' ? this.host.t('editor:debugRun.trace') : this.host.t('editor:debugRun.debug');
    if (this.run.stopRequested) {
      this.host.writeTerminal(this.host.t('editor:debugRun.thePortIsBackSending', { kind }));
      this.awaitAnswered('STOP');
      return;
    }
    this.host.writeTerminal(this.host.t('editor:debugRun.thePortIsReadyAttaching', { kind }));
    this.run.attached = false;
    this.update({ phase: 'connecting' });
    this.startAttaching();
  }

  /** The port was lost: the run is kept while the console reconnects. False without a run. */
  disconnected(): boolean {
    const run = this.run;
    if (!run) return false;
    this.stopAttaching();
    this.separator.reset();
    run.attached = false;
    run.trace?.resetTiming();
    this.host.highlight(null);
    if (this.state.phase !== 'compiling' && this.state.phase !== 'stopping') this.update({ phase: 'connecting', pausedBlockId: null, pausedBlockLabel: null, pendingCommand: null });
    const kind = this.state.mode === 'trace' ? this.host.t('editor:debugRun.trace') : this.host.t('editor:debugRun.debug');
    const message = this.host.t('editor:debugRun.thePortWasLostThe', { kind });
    this.host.writeTerminal(message);
    this.host.notify(message, 'info');
    return true;
  }

  /** What to say when the console gave up reconnecting: the run stays. Null without a run. */
  reconnectFailed(): string | null {
    if (!this.run) return null;
    return this.state.mode === 'trace'
      ? this.host.t('editor:debugRun.reconnectionFailedTheTraceSession')
      : this.host.t('editor:debugRun.reconnectionFailedTheDebugSession');
  }

  /** Received text: returns what the terminal shows, the frames go to the run. */
  received(text: string): string {
    const separated = this.separator.push(text);
    for (const frame of separated.frames) this.onFrame(frame);
    return separated.visible;
  }

  continue(): void {
    this.resume('CONTINUE');
  }

  step(): void {
    this.resume('STEP');
  }

  stop(): void {
    const run = this.run;
    if (!run || run.stopRequested) return;
    run.stopRequested = true;
    this.update({ phase: 'stopping', pendingCommand: null });
    this.awaitAnswered('STOP');
  }

  /** The window leaves the view: a last STOP goes out and the run ends without waiting for the answer. */
  abandon(): void {
    if (!this.run) return;
    void this.command('STOP');
    this.end(false);
  }

  /** Ends the run without the board's word, when it stopped answering. */
  leave(): void {
    if (this.state.phase !== 'unresponsive') return;
    this.end(false);
    this.host.notify(
      this.host.t(
        'editor:debugRun.leftTheDesktopSessionOnly',
      ),
      'info',
    );
  }

  /** Ends the run; with the message, the window is told what remains on the board. */
  end(withMessage: boolean): void {
    const mode = this.state.mode;
    this.stopAttaching();
    this.clearAnswerTimer();
    if (this.publishTimer) clearTimeout(this.publishTimer);
    this.publishTimer = null;
    this.separator.reset();
    this.run = null;
    this.host.highlight(null);
    this.host.showTrace(null);
    this.update(k_idle);
    if (!withMessage) return;
    const message =
      mode === 'trace'
        ? this.host.t('editor:debugRun.traceEndedTheBoardStill')
        : this.host.t('editor:debugRun.debuggingEndedTheBoardStill');
    this.host.writeTerminal(message);
    this.host.notify(message, 'info');
  }

  private resume(command: 'CONTINUE' | 'STEP'): void {
    if (this.state.phase !== 'paused' || this.state.pendingCommand) return;
    this.update({ pendingCommand: command });
    this.awaitAnswered(command);
  }

  /** Sends a command the board must answer: without an answer in time, or unsent, the run is unresponsive. */
  private awaitAnswered(command: DebugCommand): void {
    this.clearAnswerTimer();
    const sequence = this.sequence + 1;
    const timedOut = () => {
      this.clearAnswerTimer();
      if (this.run && this.sequence === sequence) this.update({ phase: 'unresponsive' });
    };
    this.answerTimer = setTimeout(timedOut, k_answer_timeout_ms);
    const timer = this.answerTimer;
    void this.command(command).then((sent) => {
      if (!sent && this.answerTimer === timer) timedOut();
    });
  }

  private clearAnswerTimer(): void {
    if (this.answerTimer) clearTimeout(this.answerTimer);
    this.answerTimer = null;
  }

  /** Sends a command with a new sequence; false when it could not be written. */
  private async command(name: DebugCommand): Promise<boolean> {
    const run = this.run;
    if (!run) return false;
    this.sequence += 1;
    this.lastSequence = this.sequence;
    try {
      await this.host.send(command_line(run.build.session, name, this.sequence));
      return true;
    } catch {
      if (name !== 'ATTACH') this.host.notify(this.host.t('editor:debugRun.theDebugCommandCouldNot'), 'error');
      return false;
    }
  }

  private startAttaching(): void {
    this.stopAttaching();
    const tick = () => {
      const run = this.run;
      if (!run || run.attached || run.stopRequested || this.attaching) return;
      this.attaching = true;
      void this.command('ATTACH').finally(() => (this.attaching = false));
    };
    this.attachDeadline = setTimeout(() => {
      if (!this.run || this.run.attached) return;
      const message =
        this.state.mode === 'trace'
          ? this.host.t('editor:debugRun.attachingTheTraceTimedOut')
          : this.host.t('editor:debugRun.attachingTheDebuggerTimedOut');
      this.host.writeTerminal(message);
      this.host.notify(message, 'error');
      this.end(false);
    }, k_attach_timeout_ms);
    tick();
    this.attachTimer = setInterval(tick, k_attach_every_ms);
  }

  private stopAttaching(): void {
    if (this.attachTimer) clearInterval(this.attachTimer);
    if (this.attachDeadline) clearTimeout(this.attachDeadline);
    this.attachTimer = null;
    this.attachDeadline = null;
  }

  private attached(): void {
    if (!this.run) return;
    this.run.attached = true;
    this.stopAttaching();
  }

  private onFrame(frame: Frame): void {
    const run = this.run;
    if (!run || frame.session !== run.build.session) return;
    if (frame.kind !== 'TRACE' && frame.kind !== 'READY' && frame.sequence < this.lastSequence) return;
    if (frame.kind === 'STOPPED') {
      this.end(run.stopRequested);
      return;
    }
    if (run.stopRequested) return;
    switch (frame.kind) {
      case 'TRACE':
        if (run.trace) this.onTrace(run.trace, frame.index, frame.micros, frame.first);
        return;
      case 'READY':
        run.attached = false;
        this.lastSequence = 0;
        this.host.highlight(null);
        if (run.trace && this.state.phase !== 'connecting') {
          run.trace.restart();
          this.publishTrace(true);
        }
        this.update({ phase: 'connecting', pausedBlockId: null, pausedBlockLabel: null, pendingCommand: null });
        this.startAttaching();
        return;
      case 'PAUSED':
        if (this.state.mode === 'breakpoint') this.pauseAt(frame.token);
        return;
      case 'RESUMED':
        if (this.state.mode !== 'breakpoint') return;
        this.clearAnswerTimer();
        this.host.highlight(null);
        this.update({ phase: 'running', pausedBlockId: null, pausedBlockLabel: null, pendingCommand: null });
        return;
      case 'ATTACHED':
        this.onAttached(frame.state, frame.state === 'PAUSED' ? frame.token : null);
        return;
    }
  }

  private onAttached(state: 'RUNNING' | 'PAUSED', token: string | null): void {
    const wasConnecting = this.state.phase === 'connecting';
    if (this.state.mode === 'trace') {
      if (state !== 'RUNNING') return;
      this.attached();
      if (!wasConnecting) return;
      this.host.writeTerminal(this.host.t('editor:debugRun.traceAttachedToTheTrace'));
      this.host.notify(this.host.t('editor:debugRun.traceConnectedTheProgramRuns'), 'success');
      this.update({ phase: 'running' });
      return;
    }
    this.attached();
    if (wasConnecting) this.host.writeTerminal(this.host.t('editor:debugRun.debugAttachedToTheDebug'));
    if (token !== null && this.pauseAt(token)) {
      if (wasConnecting) this.host.notify(this.host.t('editor:debugRun.debuggingReconnectedTheProgramIs'), 'success');
      return;
    }
    if (wasConnecting && this.run) {
      this.host.notify(this.host.t('editor:debugRun.debuggingConnectedTheProgramIs'), 'success');
      this.run.runningAnnounced = true;
    }
    this.update({ phase: 'running' });
  }

  /** Pauses at the token's block; false for a token of no known block. */
  private pauseAt(token: string): boolean {
    const blockId = this.run?.build.tokens.get(token);
    if (blockId === undefined) return false;
    this.attached();
    if (this.state.phase === 'paused' && this.state.pausedBlockId === blockId) return true;
    this.clearAnswerTimer();
    this.host.highlight(blockId);
    const pausedBlockLabel = this.host.blockLabel(blockId).slice(0, k_label_chars);
    this.update({ phase: 'paused', pausedBlockId: blockId, pausedBlockLabel, pendingCommand: null });
    if (this.run?.runningAnnounced) {
      this.run.runningAnnounced = false;
      this.host.notify(this.host.t('editor:debugRun.theProgramIsPausedAt', { pausedBlockLabel }), 'info');
    }
    return true;
  }

  private onTrace(model: TraceModel, index: number, micros: number, first: boolean): void {
    const blockId = this.run?.build.traceBlocks[index] ?? null;
    if (model.accept(blockId, micros, first, Date.now())) this.publishTrace(first);
  }

  /** Publishes trace snapshots at most every 200 ms; first hits at once. */
  private publishTrace(now: boolean): void {
    const elapsed = Date.now() - this.publishedAt;
    if (now || elapsed >= k_publish_every_ms) {
      if (this.publishTimer) clearTimeout(this.publishTimer);
      this.publishTimer = null;
      this.publishedAt = Date.now();
      const snapshot = this.run?.trace?.snapshot() ?? null;
      this.host.showTrace(snapshot);
      this.update({ trace: snapshot });
      return;
    }
    this.publishTimer ??= setTimeout(() => {
      this.publishTimer = null;
      this.publishTrace(true);
    }, k_publish_every_ms - elapsed);
  }

  private update(change: Partial<DebugRunState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}
