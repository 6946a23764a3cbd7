// The resource preflight report shown in the project health view, the build-log lines a compile
// writes for it, and the state of the compiler-observed implementation check.

import type { AnalysisReport, Binding, ResourceClaim } from './resource_analysis';
import type { Coverage, GraphEvidence } from './resource_graph';
import type { ResourceInspector } from './resource_inspector';
import { translator, type Translate } from '../../../i18n/i18n';

export type Phase = 'edit' | 'compile' | 'observation';
export type ReportStatus = 'pass' | 'warning' | 'conflict' | 'unavailable';
export type ImplementationCheck = 'needs-compile' | 'running' | 'partial' | 'unavailable' | 'stale';

export interface PreflightIssue {
  id: string;
  severity: 'conflict' | 'warning';
  code: string;
  resource: string | null;
  claimIds: string[];
  claimReferences: string[];
  blockReferences: string[];
  bindings: Binding[];
  evidence: GraphEvidence[];
  coverage: Coverage;
  explanationCode: string;
  canLocate: boolean;
}

export interface PreflightCheck {
  status: 'conflict' | 'warning' | 'pass';
  severity: 'conflict' | 'warning' | 'pass';
  code: string;
  issueId?: string;
}

export interface ResourcePreflightReport {
  phase: Phase;
  status: ReportStatus;
  available: boolean;
  checkedAt: string;
  coverage: Coverage;
  checks: PreflightCheck[];
  issues: PreflightIssue[];
  reasonCode?: string;
  source: 'resource-analysis' | 'none';
  implementationCheck?: ImplementationCheck;
  implementationUsage?: ImplementationUsage[];
  /** The inspector of the same analysis, for the health view. */
  inspector?: ResourceInspector;
}

/** One implementation the compiler observation saw the program use. */
export interface ImplementationUsage {
  /** The library root, else the file. */
  implementation: string;
  version: string | null;
  kinds: string[];
  resources: string[];
  roles: string[];
  blockReferences: string[];
  /** The admitted files behind the recognised calls, one for each path and digest, by path. */
  evidence: { path: string; sha256: string }[];
  unresolved: string[];
  status: 'observed' | 'partial';
}

export function unavailable_report(phase: Phase, reasonCode: string, now: Date = new Date()): ResourcePreflightReport {
  return { phase, status: 'unavailable', available: false, checkedAt: now.toISOString(), coverage: 'unknown', checks: [], issues: [], reasonCode, source: 'none' };
}

/**
 * Issues from the analysis' conflicts and gaps; `coverages` are the other coverage words of the
 * evaluation. With the inspector of the same analysis, buses that devices share without conflict pass.
 */
export function preflight_report(
  phase: Phase,
  analysis: AnalysisReport,
  claims: readonly ResourceClaim[],
  coverages: readonly Coverage[],
  now: Date = new Date(),
  inspector?: ResourceInspector,
): ResourcePreflightReport {
  const by_id = new Map(claims.map((claim) => [claim.id, claim]));
  const issues: PreflightIssue[] = [];
  const seen = new Set<string>();
  const add = (severity: PreflightIssue['severity'], code: string, resource: string | null, claimIds: string[]) => {
    const sorted = [...claimIds].sort();
    const id = `resource-preflight:${severity}:${code}:${resource ?? 'project'}:${sorted.join(',')}`;
    if (seen.has(id)) return;
    seen.add(id);
    const references = [...new Set(sorted.map((claim) => by_id.get(claim)?.reference).filter((reference): reference is string => reference !== undefined))];
    const blockReferences = references.filter((reference) => !reference.startsWith('core:'));
    issues.push({
      id,
      severity,
      code,
      resource,
      claimIds: sorted,
      claimReferences: references,
      blockReferences,
      bindings: analysis.bindings.filter((binding) => sorted.includes(binding.claim)),
      // The board graph's evidence for the resource, as its trace in the inspector shows it.
      evidence: inspector?.resourceTraces.find((trace) => trace.resource === resource)?.evidence ?? [],
      coverage: analysis.coverage,
      explanationCode: code,
      canLocate: blockReferences.length > 0,
    });
  };
  for (const conflict of analysis.conflicts) add('conflict', conflict.code, conflict.resource, conflict.claims);
  for (const gap of analysis.gaps) add('warning', gap.code, gap.resource ?? null, gap.claim ? [gap.claim] : []);
  const complete = [analysis.coverage, ...coverages].every((coverage) => coverage === 'full');
  if (issues.length === 0 && !complete) add('warning', 'coverage-partial', null, []);
  const checks: PreflightCheck[] = issues.map((issue) => ({ status: issue.severity, severity: issue.severity, code: issue.code, issueId: issue.id }));
  for (const bus of inspector?.buses ?? []) {
    if (bus.devices.length < 2 || analysis.conflicts.some((conflict) => conflict.resource === bus.id)) continue;
    checks.push({ status: 'pass', severity: 'pass', code: bus.addressed ? 'shared-bus-addresses' : 'shared-bus' });
  }
  if (issues.length === 0) checks.push({ status: 'pass', severity: 'pass', code: 'resource-analysis-complete' });
  const status: ReportStatus = issues.some((issue) => issue.severity === 'conflict') ? 'conflict' : issues.length > 0 ? 'warning' : 'pass';
  return { phase, status, available: true, checkedAt: now.toISOString(), coverage: analysis.coverage, checks, issues, source: 'resource-analysis', ...(inspector ? { inspector } : {}) };
}

/** The build-log line a compile-phase report writes; none for a pass or an unavailable report. */
export function preflight_log_line(report: ResourcePreflightReport, english: boolean): string | null {
  const t = translator(english ? 'en-US' : 'zh-CN');
  if (report.status === 'conflict') return t('build:resourcePreflight.logConflict');
  if (report.status === 'warning') return t('build:resourcePreflight.logWarning');
  return null;
}

export interface ObservationRecord {
  workspaceJson: string;
  fqbn: string;
  codeSha256: string;
  status: 'running' | 'partial' | 'unavailable';
  evaluation: ResourcePreflightReport | null;
}

/** Where the implementation check stands for the current workspace, board and code digest. */
export function implementation_check_state(record: ObservationRecord | null, workspaceJson: string, fqbn: string, codeSha256: string): ImplementationCheck {
  if (!record) return 'needs-compile';
  return record.workspaceJson === workspaceJson && record.fqbn === fqbn && record.codeSha256 === codeSha256 ? record.status : 'stale';
}

/** A stored evaluation after an edit: the check needs updating, shown first among issues and checks. */
export function mark_stale(report: ResourcePreflightReport): ResourcePreflightReport {
  const stale: PreflightIssue = {
    id: 'compiler-observation:stale',
    severity: 'warning',
    code: 'compiler-observation-stale',
    resource: null,
    claimIds: [],
    claimReferences: [],
    blockReferences: [],
    bindings: [],
    evidence: [],
    coverage: report.coverage,
    explanationCode: 'compiler-observation-stale',
    canLocate: false,
  };
  return {
    ...report,
    implementationCheck: 'stale',
    status: report.status === 'pass' ? 'warning' : report.status,
    issues: [stale, ...report.issues],
    checks: [{ status: 'warning', severity: 'warning', code: stale.code, issueId: stale.id }, ...report.checks],
  };
}

const k_check_labels: Record<ImplementationCheck, string> = {
  'needs-compile': 'build:resourcePreflight.checks.needsCompile',
  running: 'build:resourcePreflight.checks.running',
  partial: 'build:resourcePreflight.checks.partial',
  unavailable: 'build:resourcePreflight.checks.unavailable',
  stale: 'build:resourcePreflight.checks.stale',
};

export function implementation_check_label(state: ImplementationCheck, t: Translate): string {
  return t(k_check_labels[state]);
}
