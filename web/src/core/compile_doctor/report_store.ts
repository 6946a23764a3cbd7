// What the build report panels show for the open project: the compile doctor report, the compile
// issues, the resource report and the snapshots behind them. Each build replaces them.

import type { CompileIssue } from './compile_issues';
import type { CompileDoctorReport, CompileEnvironmentSnapshot } from './doctor_report';
import type { UsedLibrary } from './log_text';
import type { ResourceBaseline, ResourceReport } from '../resource_figures/resource_report';

export interface BuildReportState {
  readonly doctor: CompileDoctorReport | null;
  /** The issues as shown, with block contexts where their lines map to blocks. */
  readonly issues: readonly CompileIssue[];
  readonly resources: ResourceReport | null;
  readonly environmentSnapshot: CompileEnvironmentSnapshot | null;
  readonly resourceBaseline: ResourceBaseline | null;
  /** The libraries the last build of the open project used, for its target; null when unknown. */
  readonly usedLibraries: UsedLibraries | null;
}

export interface UsedLibraries {
  readonly fqbn: string;
  readonly libraries: readonly UsedLibrary[];
}

/** Adds block contexts to issues; given by the build run, which knows the source map and alias. */
export type AttachBlockContexts = (issues: readonly CompileIssue[]) => CompileIssue[];

type Listener = (state: BuildReportState) => void;

const k_empty: BuildReportState = Object.freeze({
  doctor: null,
  issues: Object.freeze([]),
  resources: null,
  environmentSnapshot: null,
  resourceBaseline: null,
  usedLibraries: null,
});

export class BuildReportStore {
  private state: BuildReportState = k_empty;
  private plainIssues: readonly CompileIssue[] = [];
  private readonly listeners = new Set<Listener>();

  getState(): BuildReportState {
    return this.state;
  }

  /** Called after every change; returns the unsubscribe function. */
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  setDoctorReport(doctor: CompileDoctorReport | null): void {
    this.update({ doctor });
  }

  /** Replaces the shown issues; `attach` adds block contexts (again on every refresh). */
  setIssues(issues: readonly CompileIssue[], attach?: AttachBlockContexts): void {
    this.plainIssues = Object.freeze(issues.map(({ blockContext: _dropped, ...plain }) => Object.freeze(plain)));
    this.update({ issues: Object.freeze(attach ? attach(this.plainIssues) : [...this.plainIssues]) });
  }

  /** Re-derives the block contexts of the current issues, after the sketch alias changed. */
  refreshBlockContexts(attach: AttachBlockContexts | null): void {
    this.update({ issues: Object.freeze(attach ? attach(this.plainIssues) : [...this.plainIssues]) });
  }

  setResourceReport(resources: ResourceReport | null): void {
    this.update({ resources });
  }

  setEnvironmentSnapshot(environmentSnapshot: CompileEnvironmentSnapshot | null): void {
    this.update({ environmentSnapshot });
  }

  setResourceBaseline(resourceBaseline: ResourceBaseline | null): void {
    this.update({ resourceBaseline });
  }

  setUsedLibraries(usedLibraries: UsedLibraries | null): void {
    this.update({ usedLibraries });
  }

  /** Forgets everything, for another project. */
  reset(): void {
    this.plainIssues = [];
    this.state = k_empty;
    this.notify();
  }

  private update(change: Partial<BuildReportState>): void {
    this.state = Object.freeze({ ...this.state, ...change });
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener(this.state);
  }
}
