// The resource preflight of the open workspace as the health view shows it: evaluated live after
// edits, again right before each build (with its build-log line), and after a successful build merged
// with what the compiler observation proves. Read-only: it never changes the project and never stops
// a build.

import type { CompileContext } from '../../build_run/compile_context';
import { find_board, type BoardRecord } from '../catalogue';
import type { ClaimCatalogEntry } from './claim_declarations';
import { sha256_hex } from '../../hash/sha256';
import { graph_sha256, recognise, type Recognition, type SourceEvidence } from '../../resource_observation/recognition';
import type { PreflightBlock } from '../pin_preflight';
import { analyse_resources, type AnalysisReport, type ResourceClaim } from './resource_analysis';
import { build_inspector, type ResourceInspector } from './resource_inspector';
import {
  implementation_check_state,
  mark_stale,
  preflight_log_line,
  preflight_report,
  unavailable_report,
  type ImplementationUsage,
  type ObservationRecord,
  type Phase,
  type PreflightCheck,
  type PreflightIssue,
  type ResourcePreflightReport,
} from './resource_preflight';
import type { Coverage, GraphEvidence, ResolvedBoard } from './resource_graph';
import { evaluate_workspace, read_resolved_identity, type EvaluationOptions, type WorkspaceEvaluation } from './workspace_evaluation';

type ReadyEvaluation = Extract<WorkspaceEvaluation, { status: 'ready' }>;

export const k_edit_delay_ms = 120;
const k_check_order: PreflightCheck['severity'][] = ['conflict', 'warning', 'pass'];

function same_claim(a: ResourceClaim, b: ResourceClaim): boolean {
  const config = (claim: ResourceClaim) => JSON.stringify(Object.entries(claim.configuration).map(([key, value]) => [key, String(value)]).sort());
  return a.reference === b.reference && a.resource === b.resource && a.role === b.role && a.discriminator === b.discriminator && config(a) === config(b);
}

// The kinds of resource an operation and a claim's role stand for.
const k_operation_kinds: Record<string, string[]> = {
  'gpio-output': ['gpio'],
  'gpio-input': ['gpio'],
  'pin-mode': ['gpio'],
  adc: ['adc'],
  pwm: ['pwm'],
  uart: ['uart'],
  spi: ['spi'],
  'servo-attach': ['pwm', 'timer'],
  tone: ['tone', 'timer'],
  'interrupt-blocking': ['interrupt'],
  'i2c-transaction': ['i2c'],
};

function role_kinds(role: string): string[] {
  if (role.startsWith('i2c-')) return ['i2c'];
  if (role.startsWith('spi-')) return ['spi'];
  if (/uart|serial/.test(role)) return ['uart'];
  if (role.includes('servo')) return ['pwm', 'timer'];
  if (role.includes('tone')) return ['tone', 'timer'];
  const kinds = [['pwm', 'pwm'], ['adc', 'adc'], ['analog', 'adc'], ['interrupt', 'interrupt'], ['gpio', 'gpio'], ['digital', 'gpio']].filter(([word]) => role.includes(word)).map(([, kind]) => kind);
  return kinds.length > 0 ? kinds : ['unknown'];
}

// The recognition gaps that leave a kind of use unresolved.
const k_gap_words: Record<string, RegExp> = {
  spi: /spi/,
  i2c: /i2c|address|transaction|bus/,
  uart: /uart/,
  pwm: /pwm|timer/,
  timer: /pwm|timer/,
  interrupt: /interrupt/,
};

// The evidence files, one for each path and digest, by path.
function unique_evidence(items: Iterable<SourceEvidence>): SourceEvidence[] {
  const unique = new Map<string, SourceEvidence>();
  for (const item of items) unique.set(JSON.stringify([item.path, item.sha256]), item);
  return [...unique.values()].sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : a.sha256 < b.sha256 ? -1 : 1));
}

/** One row per implementation the observation saw used (its library, else its file), with what stays unresolved for its kinds. */
function usage_rows(recognition: Recognition): ImplementationUsage[] {
  const rows = new Map<string, ImplementationUsage>();
  const add = (list: string[], values: (string | undefined)[]) => values.forEach((value) => value !== undefined && !list.includes(value) && list.push(value));
  for (const trace of recognition.traces) {
    const claim = recognition.claims.find((item) => item.id === trace.claimId);
    const implementation = trace.implementation.libraryRoot ?? trace.implementation.file;
    const row = rows.get(implementation) ?? {
      implementation,
      version: trace.implementation.version,
      kinds: [],
      resources: [],
      roles: [],
      blockReferences: [],
      evidence: [],
      unresolved: [],
      status: 'observed',
    };
    add(row.kinds, [...(k_operation_kinds[trace.operation] ?? []), ...(claim ? role_kinds(claim.role) : [])]);
    add(row.resources, [claim?.resource]);
    add(row.roles, [claim?.role]);
    add(row.blockReferences, [trace.blockId]);
    row.evidence = unique_evidence([...row.evidence, ...trace.evidence]);
    rows.set(implementation, row);
  }
  return [...rows.values()]
    .map((row): ImplementationUsage => {
      const unresolved = recognition.gaps.filter((gap) => row.kinds.some((kind) => k_gap_words[kind]?.test(gap)));
      return { ...row, kinds: row.kinds.filter((kind) => kind !== 'unknown' || row.kinds.length === 1), unresolved, status: unresolved.length > 0 ? 'partial' : 'observed' };
    })
    .sort((a, b) => (a.implementation < b.implementation ? -1 : 1));
}

// A compiler-observed file as issue evidence: verified by its digest.
function compiler_evidence(item: SourceEvidence): GraphEvidence {
  return { id: `compiler:${item.sha256.slice(0, 16)}`, source: item.path, locator: `sha256:${item.sha256}`, confidence: 'verified' };
}

// The evidence files of the traces and timing entries of an issue's blocks, added to its own.
function with_trace_evidence(issue: PreflightIssue, recognition: Recognition): PreflightIssue {
  const blocks = new Set(issue.blockReferences);
  const files = [...recognition.traces, ...recognition.timing].filter((entry) => blocks.has(entry.blockId)).flatMap((entry) => entry.evidence);
  if (files.length === 0) return issue;
  const evidence = new Map(issue.evidence.map((item) => [item.id, item]));
  for (const item of unique_evidence(files)) if (!evidence.has(`compiler:${item.sha256.slice(0, 16)}`)) evidence.set(`compiler:${item.sha256.slice(0, 16)}`, compiler_evidence(item));
  return { ...issue, evidence: [...evidence.values()] };
}

// A block whose implementation is interrupt-sensitive beside another that blocks interrupts: one warning
// per pair of implementations, first among the checks.
function latency_issues(recognition: Recognition, claims: readonly ResourceClaim[], coverage: ResourcePreflightReport['coverage']): PreflightIssue[] {
  const groups = new Map<string, { blocks: Set<string>; references: Set<string>; evidence: SourceEvidence[] }>();
  for (const sensitive of recognition.timing.filter((entry) => entry.effect === 'interrupt-sensitive')) {
    for (const blocking of recognition.timing.filter((entry) => entry.effect === 'interrupt-blocking' && entry.blockId !== sensitive.blockId)) {
      const key = JSON.stringify([sensitive.implementation, blocking.implementation]);
      const group = groups.get(key) ?? { blocks: new Set<string>(), references: new Set<string>(), evidence: [] };
      for (const side of [sensitive, blocking]) {
        group.blocks.add(side.blockId);
        group.references.add(side.steps.at(-1)?.function ?? side.implementation);
        // The implementation files: the definitions the two sides were recognised in.
        group.evidence.push(...side.evidence.filter((item) => item.path === side.implementation));
      }
      groups.set(key, group);
    }
  }
  return [...groups.values()].map((group) => {
    const blockReferences = [...group.blocks].sort();
    return {
      id: `compiler-latency:${sha256_hex(JSON.stringify(blockReferences)).slice(0, 24)}`,
      severity: 'warning',
      code: 'interrupt-latency-risk',
      resource: null,
      claimIds: claims.filter((claim) => group.blocks.has(claim.reference)).map((claim) => claim.id),
      claimReferences: [...group.references],
      blockReferences,
      bindings: [],
      evidence: unique_evidence(group.evidence).map(compiler_evidence),
      coverage,
      explanationCode: 'interrupt-latency-risk',
      canLocate: true,
    };
  });
}

function inspector_of(evaluation: ReadyEvaluation, analysis: AnalysisReport, claims: readonly ResourceClaim[], project: Coverage): ResourceInspector {
  return build_inspector({ graph: evaluation.model.resource_graph, analysis, claims, gaps: evaluation.gaps, coverage: { declaration: evaluation.coverage.declarationCoverage, project } });
}

/** The declared evaluation with the observed claims merged in: the report of phase "observation". */
export function merge_observation(evaluation: ReadyEvaluation, recognition: Recognition, now: Date = new Date()): ResourcePreflightReport | null {
  const merged = [...evaluation.claims];
  let added = 0;
  for (const observed of recognition.claims) {
    if (merged.some((declared) => same_claim(declared, observed))) continue;
    merged.push({ ...observed, id: `observed:${added++}` });
  }
  const analysed = analyse_resources(evaluation.model.resource_graph, merged, Math.max(1, evaluation.gaps.length));
  if (!analysed.ok) return null;
  const inspector = inspector_of(evaluation, { ...analysed.value, coverage: 'partial' }, merged, 'partial');
  const report = preflight_report('observation', analysed.value, merged, [evaluation.coverage.declarationCoverage, 'partial', 'partial'], now, inspector);
  const latency = latency_issues(recognition, merged, report.coverage);
  return {
    ...report,
    status: latency.length > 0 && report.status === 'pass' ? 'warning' : report.status,
    issues: [...latency, ...report.issues].map((issue) => with_trace_evidence(issue, recognition)),
    checks: [...latency.map((issue): PreflightCheck => ({ status: 'warning', severity: 'warning', code: issue.code, issueId: issue.id })), ...report.checks].sort(
      (a, b) => k_check_order.indexOf(a.severity) - k_check_order.indexOf(b.severity),
    ),
    implementationCheck: 'partial',
    implementationUsage: usage_rows(recognition),
  };
}

/** The selected board's own resource graph, when its package brings one, and the packages' block entries. */
export function evaluation_options(boards: readonly BoardRecord[], board: string, packageId: string, catalog: readonly ClaimCatalogEntry[]): EvaluationOptions {
  const graph = find_board(boards, board, packageId.trim() || undefined)?.resource_graph;
  return graph === undefined ? { catalog } : { boardResourceGraph: graph, catalog };
}

export interface ResourceCheckEnvironment {
  blocks(): PreflightBlock[];
  /** The selected custom board's resource graph and the loaded packages' block entries. */
  options(): EvaluationOptions;
  workspaceJson(): string | null;
  fqbn(): string;
  code(): string;
  english(): boolean;
  /** Opens the health view: a conflict was found. */
  openHealth(): void;
}

/** What a successful build hands over for the compiler observation. */
export interface CompiledRun {
  runId: string;
  fqbn: string;
  code: string;
  workspaceJson: string | null;
  identity: unknown;
  context: CompileContext | null;
  observation: Promise<unknown>;
  /** What the observed files hold now; asked once the observation arrived. */
  currentSources(): Promise<unknown>;
}

export class ResourceCheck {
  private m_report: ResourcePreflightReport | null = null;
  private m_identity: ResolvedBoard | null = null;
  private m_record: ObservationRecord | null = null;
  private m_timer: ReturnType<typeof setTimeout> | null = null;
  private readonly m_listeners = new Set<() => void>();

  constructor(private readonly env: ResourceCheckEnvironment) {}

  report(): ResourcePreflightReport | null {
    return this.m_report;
  }

  subscribe(listener: () => void): () => void {
    this.m_listeners.add(listener);
    return () => this.m_listeners.delete(listener);
  }

  dispose(): void {
    if (this.m_timer !== null) clearTimeout(this.m_timer);
    this.m_listeners.clear();
  }

  /** A workspace, board or option change: the live check runs 120 ms after the last one. */
  edited(): void {
    if (this.m_timer !== null) clearTimeout(this.m_timer);
    this.m_timer = setTimeout(() => {
      this.m_timer = null;
      this.show(this.current_report('edit'));
    }, k_edit_delay_ms);
  }

  /** Right before a build: the report it shows and the build-log line it writes, if any. */
  beforeBuild(): string | null {
    const report = this.current_report('compile');
    this.show(report);
    if (report.status === 'conflict') this.env.openHealth();
    return preflight_log_line(report, this.env.english());
  }

  /** After a successful build: the compile-phase report with the check running, then the observation. */
  compiled(run: CompiledRun): void {
    const identity = read_resolved_identity(run.identity) ?? this.m_identity;
    this.m_identity = identity;
    const still_current = () => run.fqbn === this.env.fqbn() && run.workspaceJson === this.env.workspaceJson() && run.code === this.env.code();
    const evaluation = identity && still_current() ? evaluate_workspace(identity, this.env.blocks(), this.env.options()) : null;
    const context = run.context;
    if (!identity || !evaluation || evaluation.status !== 'ready' || run.workspaceJson === null || !context) {
      run.observation.catch(() => {});
      return;
    }
    const declared = this.declared_report('compile', evaluation);
    const record: ObservationRecord = { workspaceJson: run.workspaceJson, fqbn: run.fqbn, codeSha256: sha256_hex(run.code), status: 'running', evaluation: null };
    this.m_record = record;
    this.show({ ...declared, implementationCheck: 'running' });
    const settle = (report: ResourcePreflightReport | null) => {
      if (this.m_record !== record) return;
      record.status = report ? 'partial' : 'unavailable';
      record.evaluation = report;
      if (!still_current()) return;
      this.show(report ?? { ...declared, implementationCheck: 'unavailable' });
      if (report && (report.status === 'conflict' || report.issues.some((issue) => issue.code === 'interrupt-latency-risk'))) this.env.openHealth();
    };
    const graphSha256 = graph_sha256(evaluation.model);
    const observed = run.observation.then(async (document) => ({ document, current: await run.currentSources() }));
    observed.then(
      ({ document, current }) => {
        // The board graph may have changed since the build (a custom board updated): recognise on the current one.
        const now = evaluate_workspace(identity, this.env.blocks(), this.env.options());
        if (now.status !== 'ready') return settle(null);
        const recognition = recognise({ document, current, identity, code: run.code, model: now.model, compile: context, graphSha256 });
        if (recognition.status !== 'Partial') console.warn('[ResourceObservation] evidence unavailable', recognition.gaps.join(', '));
        settle(recognition.status === 'Partial' ? merge_observation(now, recognition) : null);
      },
      (error: unknown) => {
        console.warn('[ResourceObservation] evidence unavailable', error);
        settle(null);
      },
    );
  }

  private declared_report(phase: Phase, evaluation: ReadyEvaluation): ResourcePreflightReport {
    const { coverage } = evaluation;
    const inspector = inspector_of(evaluation, evaluation.report, evaluation.claims, coverage.projectCoverage);
    return preflight_report(phase, evaluation.report, evaluation.claims, [coverage.declarationCoverage, coverage.analysisCoverage, coverage.projectCoverage], new Date(), inspector);
  }

  // The stored observation while the workspace, board and code are those it observed; otherwise a
  // fresh evaluation, marked stale when an observation existed.
  private current_report(phase: Phase): ResourcePreflightReport {
    const workspaceJson = this.env.workspaceJson();
    if (workspaceJson === null) return unavailable_report(phase, 'workspace-unavailable');
    const record = this.m_record;
    const state = implementation_check_state(record, workspaceJson, this.env.fqbn(), sha256_hex(this.env.code()));
    if (record && state !== 'stale' && record.evaluation) return record.evaluation;
    const identity = this.m_identity;
    if (!identity || identity.fqbn !== this.env.fqbn()) return unavailable_report(phase, 'missing-resolved-identity');
    let evaluation: WorkspaceEvaluation;
    try {
      evaluation = evaluate_workspace(identity, this.env.blocks(), this.env.options());
    } catch (error) {
      console.warn('[ResourcePreflight] live evaluation unavailable', error);
      return unavailable_report(phase, 'resource-analysis-unavailable');
    }
    if (evaluation.status !== 'ready') return unavailable_report(phase, evaluation.reason);
    const report = this.declared_report(phase, evaluation);
    if (!record) return { ...report, implementationCheck: 'needs-compile' };
    if (state === 'stale') return mark_stale(report);
    return { ...report, implementationCheck: state };
  }

  private show(report: ResourcePreflightReport): void {
    this.m_report = report;
    for (const listener of this.m_listeners) listener();
  }
}
