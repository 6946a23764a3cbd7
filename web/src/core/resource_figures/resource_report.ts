// The resource report of a build against the last successful build of the same project and target,
// the per-project baseline that survives restarts, and how the change is explained.

import { translator, type Translate as Pick } from '../../i18n/i18n';
import type { KeyValueStorage, ProjectBuildEvidence } from '../compile_doctor/build_evidence';
import { project_identity_sha256, storage_read_object, storage_write, timestamp_is_valid } from '../compile_doctor/build_evidence';
import type { LinkerMapSummary, ResourceAttribution, ResourceContribution } from './linker_map';
import { validate_linker_map_summary } from './linker_map';
import type { ResourceUsage, UploaderMemory } from './size_figures';
import { resource_usage } from './size_figures';
import { board_option, type BoardText } from '../board_text/board_text';

export interface ResourceReportEntry extends ResourceUsage {
  readonly deltaBytes?: number;
  readonly deltaPercentagePoints?: number;
  readonly baselineCapacityChanged: boolean;
}

export interface ResourceReport {
  readonly fqbn: string;
  readonly flash: ResourceReportEntry | null;
  readonly ram: ResourceReportEntry | null;
  readonly uploaderMemory: UploaderMemory | null;
  readonly linkerMapSummary: LinkerMapSummary | null;
  readonly baselineLinkerMapSummary: LinkerMapSummary | null;
  readonly recordedAt: string;
  readonly projectBuildEvidence: ProjectBuildEvidence | null;
}

export interface ResourceBaseline {
  readonly schemaVersion: 2;
  readonly projectIdentitySha256: string;
  readonly fqbn: string;
  readonly requestedFqbn: string;
  readonly capturedAt: string;
  readonly flash: ResourceUsage | null;
  readonly ram: ResourceUsage | null;
  readonly uploaderMemory: UploaderMemory | null;
  readonly linkerMapSummary: LinkerMapSummary | null;
}

export function resource_baseline_key(projectPath: string, requestedFqbn: string): string {
  return `zarn.compile.resources.v2.${project_identity_sha256(projectPath)}|${requestedFqbn.trim()}`;
}

function stored_usage(value: unknown): ResourceUsage | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const used = v.usedBytes;
  if (typeof used !== 'number' || !Number.isSafeInteger(used) || used < 0) return null;
  const total = v.capacityKnown === true && typeof v.totalBytes === 'number' && Number.isSafeInteger(v.totalBytes) ? v.totalBytes : null;
  const reported = typeof v.reportedPercent === 'number' && Number.isFinite(v.reportedPercent) ? v.reportedPercent : null;
  return resource_usage(used, total, reported);
}

function stored_uploader_memory(value: unknown): UploaderMemory | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (v.source !== 'uploader-log' || !timestamp_is_valid(v.measuredAt)) return null;
  const size = (x: unknown) => (typeof x === 'number' && Number.isSafeInteger(x) && x > 0 ? x : null);
  const flashBytes = size(v.flashBytes);
  const psramBytes = size(v.psramBytes);
  if (flashBytes === null && psramBytes === null) return null;
  return Object.freeze({ flashBytes, psramBytes, source: 'uploader-log', measuredAt: v.measuredAt });
}

/** The stored baseline of a project and requested FQBN, checked again part by part; null when absent. */
export function read_resource_baseline(storage: KeyValueStorage | null | undefined, projectPath: string, requestedFqbn: string): ResourceBaseline | null {
  const v = storage_read_object(storage, resource_baseline_key(projectPath, requestedFqbn));
  if (!v) return null;
  const identity = project_identity_sha256(projectPath);
  if (v.schemaVersion !== 2 || v.projectIdentitySha256 !== identity || typeof v.fqbn !== 'string' || v.fqbn === '') return null;
  const flash = stored_usage(v.flash);
  const ram = stored_usage(v.ram);
  const uploaderMemory = stored_uploader_memory(v.uploaderMemory);
  const linkerMapSummary = validate_linker_map_summary(v.linkerMapSummary, v.fqbn);
  if (!flash && !ram && !uploaderMemory && !linkerMapSummary) return null;
  return Object.freeze({
    schemaVersion: 2,
    projectIdentitySha256: identity,
    fqbn: v.fqbn,
    requestedFqbn: typeof v.requestedFqbn === 'string' ? v.requestedFqbn : requestedFqbn.trim(),
    capturedAt: timestamp_is_valid(v.capturedAt) ? v.capturedAt : '',
    flash,
    ram,
    uploaderMemory,
    linkerMapSummary,
  });
}

export function write_resource_baseline(storage: KeyValueStorage | null | undefined, projectPath: string, baseline: ResourceBaseline): void {
  storage_write(storage, resource_baseline_key(projectPath, baseline.requestedFqbn), JSON.stringify(baseline));
}

function plain_usage(entry: ResourceUsage | null): ResourceUsage | null {
  return entry ? resource_usage(entry.usedBytes, entry.capacityKnown ? entry.totalBytes : null, entry.reportedPercent) : null;
}

/** One usage compared with the baseline's: deltas when the capacities agree, a flag when they do not. */
export function compare_usage(current: ResourceUsage | null, baseline: ResourceUsage | null | undefined): ResourceReportEntry | null {
  if (!current) return null;
  const usage = plain_usage(current)!;
  if (!baseline) return Object.freeze({ ...usage, baselineCapacityChanged: false });
  if (baseline.capacityKnown !== usage.capacityKnown || baseline.totalBytes !== usage.totalBytes) {
    return Object.freeze({ ...usage, baselineCapacityChanged: true });
  }
  const deltaBytes = usage.usedBytes - baseline.usedBytes;
  return Object.freeze({
    ...usage,
    deltaBytes,
    ...(usage.capacityKnown && baseline.capacityKnown ? { deltaPercentagePoints: usage.percent - baseline.percent } : {}),
    baselineCapacityChanged: false,
  });
}

export interface ReportInput {
  fqbn: string;
  flash: ResourceUsage | null;
  ram: ResourceUsage | null;
  uploaderMemory: UploaderMemory | null;
  linkerMapSummary: LinkerMapSummary | null;
  baseline: ResourceBaseline | null;
  recordedAt: string;
  projectBuildEvidence: ProjectBuildEvidence | null;
}

export function resource_report(input: ReportInput): ResourceReport {
  const baseline = input.baseline && input.baseline.fqbn === input.fqbn ? input.baseline : null;
  return Object.freeze({
    fqbn: input.fqbn,
    flash: compare_usage(input.flash, baseline?.flash),
    ram: compare_usage(input.ram, baseline?.ram),
    uploaderMemory: input.uploaderMemory ?? baseline?.uploaderMemory ?? null,
    linkerMapSummary: input.linkerMapSummary,
    baselineLinkerMapSummary: baseline?.linkerMapSummary ?? null,
    recordedAt: input.recordedAt,
    projectBuildEvidence: input.projectBuildEvidence,
  });
}

/** A stored baseline shown as a report, without deltas (when a project opens). */
export function baseline_report(baseline: ResourceBaseline): ResourceReport {
  return resource_report({
    fqbn: baseline.fqbn,
    flash: baseline.flash,
    ram: baseline.ram,
    uploaderMemory: baseline.uploaderMemory,
    linkerMapSummary: baseline.linkerMapSummary,
    baseline: null,
    recordedAt: baseline.capturedAt,
    projectBuildEvidence: null,
  });
}

export type GrowthStatus = 'incomparable' | 'no-baseline' | 'total-only' | 'rejected' | 'verified';

export interface GrowthExplanation {
  readonly status: GrowthStatus;
  readonly message: string;
  readonly contributions: readonly ResourceContribution[];
}

function signed(bytes: number): string {
  return `${bytes > 0 ? '+' : ''}${bytes} B`;
}

function attribution_problem(attribution: ResourceAttribution, report: ResourceReport, t: Pick): string | null {
  if (attribution.schemaVersion !== 1) return t('build:resourceReport.theAttributionEvidenceHasAn');
  if (!/^[0-9a-f]{64}$/i.test(attribution.currentMapSha256 ?? '') || !/^[0-9a-f]{64}$/i.test(attribution.baselineMapSha256 ?? '')) {
    return t('build:resourceReport.theAttributionEvidenceLacksThe');
  }
  if (attribution.fqbn !== report.fqbn) return t('build:resourceReport.theAttributionEvidenceIsFor');
  if (!timestamp_is_valid(attribution.recordedAt)) return t('build:resourceReport.theAttributionEvidenceHasAn2');
  if (!Array.isArray(attribution.contributions) || attribution.contributions.length === 0) return t('build:resourceReport.theAttributionEvidenceHasNo');
  const valid = attribution.contributions.every(
    (c) =>
      typeof c.id === 'string' &&
      c.id !== '' &&
      Number.isSafeInteger(c.flashDeltaBytes) &&
      Number.isSafeInteger(c.ramDeltaBytes) &&
      c.evidence?.kind === 'gnu-linker-map' &&
      typeof c.evidence.locator === 'string' &&
      c.evidence.locator !== '' &&
      /^[0-9a-f]{64}$/i.test(c.evidence.sha256 ?? '') &&
      /^[0-9a-f]{64}$/i.test(c.evidence.baselineSha256 ?? ''),
  );
  if (!valid) return t('build:resourceReport.theAttributionEvidenceLacksA');
  const flash = attribution.contributions.reduce((sum, c) => sum + c.flashDeltaBytes, 0);
  const ram = attribution.contributions.reduce((sum, c) => sum + c.ramDeltaBytes, 0);
  if (flash !== (report.flash?.deltaBytes ?? 0) || ram !== (report.ram?.deltaBytes ?? 0)) {
    return t(
      'build:resourceReport.theSourcesDoNotAdd',
    );
  }
  return null;
}

const k_max_shown_contributions = 8;

/** How the change since the baseline is explained, in the interface language; totals stay visible whenever they exist. */
export function growth_explanation(report: ResourceReport, attribution: ResourceAttribution | null, locale: string): GrowthExplanation {
  const t: Pick = translator(locale);
  if (report.flash?.baselineCapacityChanged || report.ram?.baselineCapacityChanged) {
    return { status: 'incomparable', message: t('build:resourceReport.theMemorySizesChangedGrowth'), contributions: [] };
  }
  const flashDelta = report.flash?.deltaBytes;
  const ramDelta = report.ram?.deltaBytes;
  if (flashDelta === undefined && ramDelta === undefined) {
    return { status: 'no-baseline', message: t('build:resourceReport.noBaselineToCompareThe'), contributions: [] };
  }
  const parts: string[] = [];
  if (flashDelta !== undefined && flashDelta !== 0) parts.push(`Flash ${signed(flashDelta)}`);
  if (ramDelta !== undefined && ramDelta !== 0) parts.push(`RAM ${signed(ramDelta)}`);
  const totals = parts.length > 0 ? parts.join(t('build:resourceReport.text')) : t('build:resourceReport.noResourceChangeToCompare');
  if (!attribution) return { status: 'total-only', message: totals, contributions: [] };
  const problem = attribution_problem(attribution, report, t);
  if (problem) return { status: 'rejected', message: `${totals} · ${problem}`, contributions: [] };
  return { status: 'verified', message: totals, contributions: attribution.contributions.slice(0, k_max_shown_contributions) };
}

export type FlashCheck = 'match' | 'configured-larger' | 'configured-smaller' | 'unknown';

export interface PhysicalMemoryCheck {
  readonly flash: FlashCheck;
  readonly configuredFlashBytes: number | null;
  readonly psramDisabledButPresent: boolean;
  readonly partitionScheme: string | null;
}


/** The board's configured flash and PSRAM (the built board's, else the chosen one's) against what the uploader measured (ESP targets). */
export function physical_memory_check(chosen: BoardText | null, measured: UploaderMemory | null): PhysicalMemoryCheck {
  const option = (key: string) => (chosen === null ? undefined : board_option(chosen, key));
  const size = /^(\d+(?:\.\d+)?)\s*(?:M|MB|MiB)$/i.exec(option('flashsize') ?? '');
  const configuredFlashBytes = size ? Math.round(Number(size[1]) * 1024 * 1024) : null;
  let flash: FlashCheck = 'unknown';
  if (configuredFlashBytes !== null && measured?.flashBytes) {
    flash = configuredFlashBytes === measured.flashBytes ? 'match' : configuredFlashBytes > measured.flashBytes ? 'configured-larger' : 'configured-smaller';
  }
  const psram = (option('psram') ?? '').toLowerCase();
  return {
    flash,
    configuredFlashBytes,
    psramDisabledButPresent: psram === 'disabled' && !!measured?.psramBytes,
    partitionScheme: option('partitionscheme') ?? null,
  };
}
