// The project acceptance report: what is known of the open project, bound strictly to its current
// blocks, generated code, board package, complete FQBN and Core, so that evidence of another target or
// an older state is never counted. Each health check keeps its own state; nothing adds up to a score.

import type { Translate } from '../../i18n/i18n';
import type { CompileDoctorReport } from '../compile_doctor/doctor_report';
import type { ProjectBuildEvidence } from '../compile_doctor/build_evidence';
import type { DeviceHealthReport } from '../device_health/device_health';
import type { PreflightReport } from '../boards/pin_preflight';
import type { CheckpointSummary } from '../recovery/recovery_state';
import type { LastWorkingVersionView } from '../last_working/version_view';
import { growth_explanation, type GrowthExplanation, type ResourceReport } from '../resource_figures/resource_report';
import { sha256_hex } from '../hash/sha256';
import { strip_markers } from '../codegen/markers';
import { sanitize_note } from './note_privacy';
import { board_base, board_platform, parse_board_text, type BoardText } from '../board_text/board_text';

export type CheckState = 'pass' | 'warning' | 'error' | 'info';
export type BuildState = 'passed' | 'failed' | 'not-run' | 'unverified-target';
export type HardwareState = 'verified' | 'partial' | 'failed' | 'not-checked' | 'unsupported';

export interface PassportStage {
  id: 'structure' | 'environment' | 'compile' | 'device';
  state: CheckState;
  title: string;
  detail: string;
  checkedAt: string | null;
}

export interface HealthCheck {
  id: string;
  state: CheckState;
  title: string;
  detail: string;
  evidence: string | null;
  stages?: PassportStage[];
}

export interface AcceptanceReport {
  schemaVersion: 1;
  kind: 'zarn-project-acceptance-report';
  generatedAt: string;
  project: {
    name: string;
    blockCount: number;
    workspaceSha256: string;
    generatedCodeSha256: string;
    structure: { available: boolean; topLevelFlowCount: number | null; blockTypes: { type: string; count: number }[] };
    pathIncluded: false;
  };
  target: {
    savedConfiguration: SavedConfiguration | null;
    boardName: string;
    boardId: string;
    boardPackageId: string;
    fqbn: string;
    coreId: string;
    coreVersion: string | null;
  };
  build: {
    state: BuildState;
    recordedAt: string | null;
    profile: string | null;
    durationMs: number | null;
    warningCount: number | null;
    flashUsedBytes: number | null;
    flashTotalBytes: number | null;
    ramUsedBytes: number | null;
    ramTotalBytes: number | null;
    resourceGrowth: {
      status: GrowthExplanation['status'];
      flashDeltaBytes: number | null;
      ramDeltaBytes: number | null;
      summary: string;
      detail: string | null;
      contributions: unknown[];
      evidenceKind: string | null;
    };
  };
  dependencies: {
    lockAvailable: boolean;
    lockSha256: string | null;
    entries: { name: string; version: string | null; contentSha256: string }[];
    allVersioned: boolean;
  };
  hardware: {
    state: HardwareState;
    observedAt: string | null;
    chip: string | null;
    revision: string | null;
    flashBytes: number | null;
    psramBytes: number | null;
    identityIncluded: false;
  };
  history: { checkpointCount: number; latestCheckpointAt: string | null; modificationCount: null; note: string };
  notes: { circuitDescription: string | null; testRecords: string | null };
  health: { checks: HealthCheck[]; counts: Record<CheckState, number>; summary: string };
  limitations: string[];
}

/** The members of an installed board package record the report and the bundle read. */
export interface BoardPackage {
  id: string;
  name?: string;
  vendor?: string;
  version?: string;
  fqbn?: string;
  passport?: Record<string, unknown>;
  core_status?: Record<string, unknown>;
  quality_report?: { status?: string };
}

/** The build target the project file keeps, as the core stores it. */
export type SavedConfiguration = Record<string, unknown>;

const k_saved_members = ['schemaVersion', 'board', 'boardPackageId', 'coreId', 'coreVersion', 'fqbn', 'options', 'optionsComplete'];

/** The project's saved build target from its stored text; null unless it is one whole record. */
export function saved_configuration(text: string | null): SavedConfiguration | null {
  let value: unknown;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    return null;
  }
  const record = fields_of(value);
  const keys = Object.keys(record).sort();
  return keys.length === k_saved_members.length && [...k_saved_members].sort().every((key, index) => keys[index] === key) ? record : null;
}

export interface AcceptanceNotes {
  circuitDescription: string;
  testRecords: string;
}

/** What the editor holds of the project and its evidence when the report is built. */
export interface AcceptanceInput {
  projectName: string;
  workspaceJson: string;
  generatedCode: string;
  blockCount: number;
  boardName: string | null;
  boardId: string;
  boardPackageId: string;
  fqbn: string;
  /** `fqbn` decoded, as the editor holds it. */
  board: BoardText | null;
  coreId: string;
  coreVersion: string | null;
  /** The exact board package of the project with its passport; null when it is not resolved. */
  boardPackage: BoardPackage | null;
  compileReport: CompileDoctorReport | null;
  resourceReport: ResourceReport | null;
  growth: GrowthExplanation | null;
  deviceReport: DeviceHealthReport | null;
  preflight: PreflightReport | null;
  lastWorkingVersion: LastWorkingVersionView | null;
  /** The build log of the last run, read for a failed saving of the last working version. */
  buildLog: string;
  checkpoints: readonly CheckpointSummary[];
  notes: AcceptanceNotes;
  savedConfiguration: SavedConfiguration | null;
}

export const k_check_labels: Record<string, string> = {
  'board-target': 'health:acceptanceReport.boardBuildTarget',
  'board-passport': 'health:acceptanceReport.boardPassport',
  'core-environment': 'health:acceptanceReport.coreEnvironment',
  'compile-result': 'health:acceptanceReport.compileResult',
  'resource-budget': 'health:acceptanceReport.resourceBudget',
  'last-working-version': 'health:acceptanceReport.lastWorkingVersion',
  'device-health': 'health:acceptanceReport.deviceCheck',
  'pin-preflight': 'health:acceptanceReport.pinPreflight',
  'dependency-lock': 'health:acceptanceReport.dependencyLock',
  'project-checkpoints': 'health:acceptanceReport.projectCheckpoints',
  structure: 'health:acceptanceReport.projectStructure',
};

const k_stage_labels: Record<PassportStage['id'], string> = {
  structure: 'health:acceptanceReport.structure',
  environment: 'health:acceptanceReport.environment',
  compile: 'health:acceptanceReport.compile',
  device: 'health:acceptanceReport.device',
};
const k_hex64 = /^[0-9a-f]{64}$/i;
const k_lock_save_failure = '[WARN] 本次上传成功，但‘上一个可用版本’保存失败：';

/** Board capabilities by FQBN: device checks for esp32:esp32 only; last working version and lock also for AVR. */
export function board_capabilities(fqbn: string): BoardCapabilities {
  return capabilities_of(parse_board_text(fqbn));
}

interface BoardCapabilities {
  deviceChecks: boolean;
  lastWorking: boolean;
  dependencyLock: boolean;
}

function capabilities_of(board: BoardText | null): BoardCapabilities {
  if (board === null) return { deviceChecks: false, lastWorking: false, dependencyLock: false };
  const esp32 = board_platform(board) === 'esp32:esp32';
  const supported = esp32 || board.architecture === 'avr';
  return { deviceChecks: esp32, lastWorking: supported, dependencyLock: supported };
}

function valid_time(text: unknown): text is string {
  return typeof text === 'string' && text.trim() !== '' && !Number.isNaN(Date.parse(text));
}

interface Current {
  workspaceSha256: string;
  codeSha256: string;
  input: AcceptanceInput;
  /** The report's texts are in the display language. */
  t: Translate;
}

/** A build record belongs to the current project only when every identity member matches. */
function evidence_bound(evidence: ProjectBuildEvidence | null, recordedAt: string, now: Current): boolean {
  if (!evidence || evidence.schemaVersion !== 1 || !evidence.runId) return false;
  const { input } = now;
  return (
    k_hex64.test(evidence.workspaceSha256) &&
    k_hex64.test(evidence.generatedCodeSha256) &&
    evidence.workspaceSha256.toLowerCase() === now.workspaceSha256 &&
    evidence.generatedCodeSha256.toLowerCase() === now.codeSha256 &&
    evidence.boardPackageId.trim() === input.boardPackageId.trim() &&
    evidence.fqbn.trim() === input.fqbn.trim() &&
    evidence.coreId.trim() === input.coreId.trim() &&
    evidence.coreVersion.trim() === (input.coreVersion ?? '').trim() &&
    valid_time(evidence.recordedAt) &&
    valid_time(recordedAt) &&
    Date.parse(evidence.recordedAt) === Date.parse(recordedAt)
  );
}

function compile_bound(report: CompileDoctorReport | null, now: Current): boolean {
  return !!report && report.targetFqbn.trim() === now.input.fqbn.trim() && evidence_bound(report.projectBuildEvidence, report.recordedAt, now);
}

function resource_bound(now: Current): boolean {
  const { compileReport, resourceReport } = now.input;
  return (
    compile_bound(compileReport, now) &&
    !!resourceReport &&
    evidence_bound(resourceReport.projectBuildEvidence, resourceReport.recordedAt, now) &&
    resourceReport.projectBuildEvidence?.runId === compileReport?.projectBuildEvidence?.runId
  );
}

function version_bound(version: LastWorkingVersionView | null, now: Current): boolean {
  if (!version) return false;
  const { input } = now;
  const { environment, project } = version;
  const packageId = (project.boardPackageId || project.board).trim();
  return (
    environment.fqbn.trim() === input.fqbn.trim() &&
    environment.coreId.trim() === input.coreId.trim() &&
    (environment.coreVersion ?? '').trim() === (input.coreVersion ?? '').trim() &&
    project.workspaceSha256.toLowerCase() === now.workspaceSha256 &&
    project.generatedCodeSha256.toLowerCase() === now.codeSha256 &&
    packageId === input.boardPackageId.trim()
  );
}

function device_bound(report: DeviceHealthReport | null, fqbn: string): boolean {
  return !!report && (report.target.resolvedFqbn || report.target.requestedFqbn).trim() === fqbn.trim();
}

/** The workspace's top-level flows and block types, read from the saved JSON. */
export function workspace_structure(workspaceJson: string): AcceptanceReport['project']['structure'] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(workspaceJson);
  } catch {
    parsed = null;
  }
  const blocks = (parsed as { blocks?: { blocks?: unknown } } | null)?.blocks?.blocks;
  if (!Array.isArray(blocks)) return { available: false, topLevelFlowCount: null, blockTypes: [] };
  const counts = new Map<string, number>();
  const visit = (value: unknown) => {
    if (Array.isArray(value)) value.forEach(visit);
    else if (typeof value === 'object' && value !== null) {
      const type = (value as { type?: unknown }).type;
      if (typeof type === 'string' && type.trim() !== '') {
        const key = type.slice(0, 160);
        counts.set(key, (counts.get(key) ?? 0) + 1);
      }
      Object.values(value).forEach(visit);
    }
  };
  visit(blocks);
  const blockTypes = [...counts.entries()]
    .map(([type, count]) => ({ type, count }))
    .sort((a, b) => b.count - a.count || (a.type < b.type ? -1 : a.type > b.type ? 1 : 0))
    .slice(0, 40);
  return { available: true, topLevelFlowCount: blocks.length, blockTypes };
}

function check(t: Translate, id: string, state: CheckState, detail: string, evidence: string | null = null, stages?: PassportStage[]): HealthCheck {
  return { id, state, title: t(k_check_labels[id]), detail, evidence, ...(stages ? { stages } : {}) };
}

type Fields = Record<string, unknown>;

function fields_of(value: unknown): Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Fields) : {};
}

function text_of(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

function expired_at(value: unknown, now: Date): boolean {
  return valid_time(value) && Date.parse(value) < now.getTime();
}

interface PassportFacts {
  bound: boolean;
  expired: boolean;
  status: string;
  profile: Fields | null;
  passport: Fields;
}

/** Whether the passport is the current package's, for this FQBN and Core, and still current. */
function passport_facts(input: AcceptanceInput, passport: Fields, now: Date): PassportFacts {
  const board = fields_of(passport.board);
  const core = fields_of(passport.core);
  const base = input.board === null ? '' : board_base(input.board);
  const profiles = Array.isArray(passport.profiles) ? passport.profiles.map(fields_of) : [];
  const profile = profiles.find((entry) => text_of(entry.fqbn) === input.fqbn.trim()) ?? null;
  const status = text_of(passport.certification_status) ?? '';
  const bound =
    input.boardPackage?.id === input.boardPackageId &&
    text_of(board.id) === input.boardPackageId &&
    text_of(board.fqbn_base) === base &&
    text_of(core.package) === input.coreId &&
    text_of(core.installed_version) === input.coreVersion &&
    profile !== null;
  const reasons = Array.isArray(passport.invalidated_reasons) ? passport.invalidated_reasons : [];
  const expired =
    status === 'expired' || status === 'revalidation_required' || reasons.length > 0 || expired_at(passport.expires_at, now) || expired_at(profile?.expires_at, now);
  return { bound, expired, status, profile, passport };
}

/** The profile's own check of the exact target, at most five minutes ahead of now. */
function profile_verified(facts: PassportFacts, input: AcceptanceInput, now: Date, stage: 'compile' | 'device'): boolean {
  const profile = facts.profile;
  if (!profile) return false;
  const evidence = fields_of(profile.evidence);
  const checked = profile.checked_at;
  const current =
    valid_time(checked) &&
    Date.parse(checked) <= now.getTime() + 5 * 60_000 &&
    text_of(profile.core_version) === input.coreVersion &&
    text_of(profile.toolchain_key) !== null &&
    text_of(profile.installed_content_sha256) === text_of(facts.passport.installed_content_sha256) &&
    text_of(evidence.canonical_fqbn) === input.fqbn.trim();
  const device = profile.status === 'device_verified' && evidence.kind === 'device-result' && (evidence.stage === 'device' || evidence.stage === 'runtime');
  if (stage === 'device') return current && device;
  return current && (device || (profile.status === 'compile_passed' && evidence.kind === 'compile-result' && evidence.stage === 'compile'));
}

function passport_stages(input: AcceptanceInput, facts: PassportFacts, now: Date, ids: PassportStage['id'][], t: Translate): PassportStage[] {
  const hashes = ['source_package_sha256', 'source_content_sha256', 'installed_content_sha256', 'menu_schema_sha256'].every((key) =>
    k_hex64.test(String(facts.passport[key] ?? '')),
  );
  const qualityFailed = input.boardPackage?.quality_report?.status === 'failed';
  const usable = fields_of(facts.passport.core).usable;
  const states: Record<PassportStage['id'], CheckState> = { structure: 'info', environment: 'info', compile: 'info', device: 'info' };
  // A failed quality report is never outweighed by a passport that reads well.
  if (facts.status === 'failed' || qualityFailed) states.structure = 'error';
  else if (facts.bound && !facts.expired && hashes && facts.status !== 'blocked_core') states.structure = 'pass';
  else if (facts.expired || !facts.bound) states.structure = 'warning';
  if (states.structure === 'pass' && usable === true) states.environment = 'pass';
  else if (usable === false || facts.status === 'blocked_core') states.environment = 'error';
  const profileFailed = facts.profile?.status === 'failed';
  if (states.environment === 'pass' && profile_verified(facts, input, now, 'compile')) states.compile = 'pass';
  else if (profileFailed) states.compile = 'error';
  if (states.environment === 'pass' && profile_verified(facts, input, now, 'device')) states.device = 'pass';
  else if (profileFailed) states.device = 'error';
  const details: Record<CheckState, string> = {
    pass: t('health:acceptanceReport.verified'),
    warning: t('health:acceptanceReport.thePassportExpiredOrBelongs'),
    error: t('health:acceptanceReport.thePassportRecordsAFailure'),
    info: t('health:acceptanceReport.noUsableEvidenceYet'),
  };
  return ids.map((id) => ({ id, state: states[id], title: t(k_stage_labels[id]), detail: details[states[id]], checkedAt: text_of(facts.profile?.checked_at) }));
}

function passport_check(input: AcceptanceInput, deviceChecks: boolean, now: Date, t: Translate): HealthCheck {
  const ids: PassportStage['id'][] = deviceChecks ? ['structure', 'environment', 'compile', 'device'] : ['structure', 'environment', 'compile'];
  const passport = input.boardPackage?.passport;
  if (!input.boardPackage || !passport) {
    // Evidence of another package with the same FQBN is never borrowed.
    const reason = input.boardPackage
      ? t('health:acceptanceReport.theBoardPackageHasNo')
      : t('health:acceptanceReport.theExactBoardPackageOf');
    const stages = ids.map((id) => ({ id, state: 'info' as CheckState, title: t(k_stage_labels[id]), detail: reason, checkedAt: null }));
    return check(t, 'board-passport', 'info', t('health:acceptanceReport.t04StagesVerified', { reason }), null, stages);
  }
  const facts = passport_facts(input, passport, now);
  const stages = passport_stages(input, facts, now, ids, t);
  const states = stages.map((stage) => stage.state);
  const state: CheckState = states.includes('error') ? 'error' : states.includes('warning') ? 'warning' : states.every((each) => each === 'pass') ? 'pass' : 'info';
  const verified = states.filter((each) => each === 'pass').length;
  const evidence = stages[0].state === 'pass' ? text_of(passport.installed_content_sha256) : null;
  return check(t, 'board-passport', state, t('health:acceptanceReport.t4StagesVerified', { verified }), evidence, stages);
}

function compile_check(now: Current): HealthCheck {
  const { t } = now;
  const report = now.input.compileReport;
  if (!report) return check(t, 'compile-result', 'info', t('health:acceptanceReport.noCompileEvidenceYet'));
  if (!compile_bound(report, now)) {
    return check(t, 'compile-result', 'warning', t('health:acceptanceReport.aCompileResultExistsBut'));
  }
  return report.success
    ? check(t, 'compile-result', 'pass', t('health:acceptanceReport.theCurrentCodeCompiles'), report.recordedAt)
    : check(t, 'compile-result', 'error', t('health:acceptanceReport.theCurrentCodeFailsTo'), report.recordedAt);
}

function resource_check(now: Current): HealthCheck {
  const { t } = now;
  const report = now.input.resourceReport;
  if (!report || !resource_bound(now)) return check(t, 'resource-budget', 'info', t('health:acceptanceReport.noResourceEvidenceOfThe'));
  const entries = [report.flash, report.ram].filter((entry) => entry !== null);
  if (entries.some((entry) => entry.level === 'critical')) return check(t, 'resource-budget', 'error', t('health:acceptanceReport.resourceUseIsNearOr'));
  if (entries.length === 0 || entries.some((entry) => !entry.capacityKnown)) return check(t, 'resource-budget', 'info', t('health:acceptanceReport.theResourceLimitsWereNot'));
  if (entries.some((entry) => entry.level === 'warning')) return check(t, 'resource-budget', 'warning', t('health:acceptanceReport.resourceUseIsHigh'));
  return check(t, 'resource-budget', 'pass', t('health:acceptanceReport.resourceUseIsWithinBudget'));
}

function version_check(now: Current): HealthCheck {
  const { t } = now;
  const version = now.input.lastWorkingVersion;
  const failed = now.input.buildLog.split(/\r?\n/).find((line) => line.includes(k_lock_save_failure));
  if (failed) return check(t, 'last-working-version', 'warning', failed.slice(failed.indexOf(k_lock_save_failure)).trim());
  if (!version) return check(t, 'last-working-version', 'info', t('health:acceptanceReport.noLastWorkingVersionYet'));
  return version_bound(version, now)
    ? check(t, 'last-working-version', 'pass', t('health:acceptanceReport.theLastWorkingVersionMatches'), version.verifiedAt)
    : check(t, 'last-working-version', 'warning', t('health:acceptanceReport.theLastWorkingVersionDiffers'));
}

function lock_check(dependencies: AcceptanceReport['dependencies'], t: Translate): HealthCheck {
  if (!dependencies.lockAvailable) return check(t, 'dependency-lock', 'info', t('health:acceptanceReport.noTrustedDependencyLockYet'));
  return dependencies.allVersioned
    ? check(t, 'dependency-lock', 'pass', t('health:acceptanceReport.dependenciesRecorded', { length: dependencies.entries.length }), dependencies.lockSha256)
    : check(t, 'dependency-lock', 'warning', t('health:acceptanceReport.theLockHasEntriesWithout'), dependencies.lockSha256);
}

function device_check(input: AcceptanceInput, t: Translate): HealthCheck {
  const report = input.deviceReport;
  if (!report) return check(t, 'device-health', 'info', t('health:acceptanceReport.noDeviceCheckYet'));
  if (!device_bound(report, input.fqbn)) return check(t, 'device-health', 'warning', t('health:acceptanceReport.theDeviceCheckBelongsTo'));
  if (report.outcome === 'failed' || report.checks.some((item) => item.state === 'error')) {
    return check(t, 'device-health', 'error', t('health:acceptanceReport.theDeviceCheckFoundProblems'), report.observedAt);
  }
  if (report.outcome === 'complete') return check(t, 'device-health', 'pass', t('health:acceptanceReport.deviceCheckComplete'), report.observedAt);
  return check(t, 'device-health', 'warning', t('health:acceptanceReport.theDeviceCheckDidNot'), report.observedAt);
}

function preflight_check(report: PreflightReport, fqbn: string, t: Translate): HealthCheck {
  const counted = t(
    'health:acceptanceReport.pinUseSBlockerS', { length: report.usages.length, length2: report.blockers.length, length3: report.warnings.length },
  );
  if (report.boardFqbn.trim() !== fqbn.trim()) return check(t, 'pin-preflight', 'warning', t('health:acceptanceReport.thePinPreflightBelongsTo', { counted }));
  if (!report.canCompile) return check(t, 'pin-preflight', 'error', counted);
  if (report.warnings.length > 0) return check(t, 'pin-preflight', 'warning', counted);
  return check(t, 'pin-preflight', 'pass', counted);
}

function hardware_of(input: AcceptanceInput, deviceChecks: boolean): AcceptanceReport['hardware'] {
  const none = { observedAt: null, chip: null, revision: null, flashBytes: null, psramBytes: null, identityIncluded: false as const };
  if (!deviceChecks) return { state: 'unsupported', ...none };
  const report = input.deviceReport;
  if (!report || !device_bound(report, input.fqbn)) return { state: 'not-checked', ...none };
  const state: HardwareState = report.outcome === 'complete' ? 'verified' : report.outcome === 'partial' ? 'partial' : report.outcome === 'unsupported' ? 'unsupported' : 'failed';
  return {
    state,
    observedAt: valid_time(report.observedAt) ? report.observedAt : null,
    chip: report.device.chip,
    revision: report.device.revision,
    flashBytes: report.memory.flashBytes,
    psramBytes: report.memory.psramBytes,
    identityIncluded: false,
  };
}

function dependencies_of(now: Current): AcceptanceReport['dependencies'] {
  const version = now.input.lastWorkingVersion;
  if (!version || !version_bound(version, now)) return { lockAvailable: false, lockSha256: null, entries: [], allVersioned: false };
  const lockAvailable = k_hex64.test(version.lock.sha256);
  const entries = version.lock.dependencies.map((entry) => ({
    name: entry.name,
    version: typeof entry.version === 'string' && entry.version.trim() !== '' ? entry.version : null,
    contentSha256: entry.contentSha256.toLowerCase(),
  }));
  return {
    lockAvailable,
    lockSha256: lockAvailable ? version.lock.sha256.toLowerCase() : null,
    entries,
    allVersioned: lockAvailable && entries.every((entry) => entry.version !== null && k_hex64.test(entry.contentSha256)),
  };
}

/** Flash and RAM figures from a bound resource report: used and total both null while a capacity is unknown. */
function figures_of(now: Current): Pick<AcceptanceReport['build'], 'flashUsedBytes' | 'flashTotalBytes' | 'ramUsedBytes' | 'ramTotalBytes'> {
  const report = resource_bound(now) ? now.input.resourceReport : null;
  const pair = (entry: ResourceReport['flash'] | undefined) =>
    entry && entry.capacityKnown ? { used: entry.usedBytes, total: entry.totalBytes } : { used: null, total: null };
  const flash = pair(report?.flash);
  const ram = pair(report?.ram);
  return { flashUsedBytes: flash.used, flashTotalBytes: flash.total, ramUsedBytes: ram.used, ramTotalBytes: ram.total };
}

function build_of(now: Current): AcceptanceReport['build'] {
  const report = now.input.compileReport;
  const bound = compile_bound(report, now);
  const state: BuildState = !report ? 'not-run' : !bound ? 'unverified-target' : report.success ? 'passed' : 'failed';
  const resources = resource_bound(now) ? now.input.resourceReport : null;
  const growth = now.input.growth ?? (resources ? growth_explanation(resources, null, now.t('health:acceptanceReport.enUs')) : null);
  return {
    state,
    recordedAt: bound && report ? report.recordedAt : null,
    profile: bound && report && report.profile.trim() !== '' ? report.profile : null,
    durationMs: bound && report && Number.isSafeInteger(report.totalMs) && report.totalMs >= 0 ? report.totalMs : null,
    warningCount: null,
    ...(bound ? figures_of(now) : { flashUsedBytes: null, flashTotalBytes: null, ramUsedBytes: null, ramTotalBytes: null }),
    resourceGrowth: {
      status: growth?.status ?? 'no-baseline',
      flashDeltaBytes: resources?.flash?.deltaBytes ?? null,
      ramDeltaBytes: resources?.ram?.deltaBytes ?? null,
      summary: growth?.message ?? now.t('health:acceptanceReport.noResourceBaselineToCompare'),
      detail: null,
      contributions: [],
      evidenceKind: null,
    },
  };
}

/** The health summary the core checks the counts against. */
export function health_summary(errors: number, warnings: number, t: Translate): string {
  if (errors > 0) return t('health:acceptanceReport.certainProblemSWarningS', { errors, warnings });
  if (warnings > 0) return t('health:acceptanceReport.noCertainErrorsWarningS', { warnings });
  return t('health:acceptanceReport.theChecksFoundNoCertain');
}

function limitations_of(deviceChecks: boolean, unboundDevice: boolean, t: Translate): string[] {
  return [
    t('health:acceptanceReport.aPassingCompileDoesNot'),
    ...(deviceChecks ? [t('health:acceptanceReport.hardwareWithoutADeviceCheck')] : []),
    t('health:acceptanceReport.resourceAttributionShowsOnlyWhen'),
    t('health:acceptanceReport.byDefaultNoLocalPaths'),
    t('health:acceptanceReport.theEditCountStaysUnknown'),
    ...(unboundDevice ? [t('health:acceptanceReport.theDeviceCheckOfAnother')] : []),
  ];
}

/** Builds the report for the project as the input describes it. */
export function build_acceptance_report(input: AcceptanceInput, now: Date, t: Translate): AcceptanceReport {
  const current: Current = { workspaceSha256: sha256_hex(input.workspaceJson), codeSha256: sha256_hex(input.generatedCode), input, t };
  const capabilities = capabilities_of(input.board);
  const dependencies = dependencies_of(current);
  const checks: HealthCheck[] = [
    input.board !== null
      ? check(t, 'board-target', 'pass', input.fqbn)
      : check(t, 'board-target', 'error', t('health:acceptanceReport.noBoardToCompileFor')),
    passport_check(input, capabilities.deviceChecks, now, t),
    input.coreId && input.coreVersion
      ? check(t, 'core-environment', 'pass', `${input.coreId}@${input.coreVersion}`)
      : check(t, 'core-environment', 'error', t('health:acceptanceReport.theCoreVersionIsNot')),
    compile_check(current),
    resource_check(current),
    ...(capabilities.lastWorking ? [version_check(current)] : []),
    ...(capabilities.dependencyLock ? [lock_check(dependencies, t)] : []),
    ...(capabilities.deviceChecks ? [device_check(input, t)] : []),
    ...(input.preflight && input.preflight.status !== 'unsupported-board' ? [preflight_check(input.preflight, input.fqbn, t)] : []),
    ...(input.preflight ? [] : [check(t, 'pin-preflight', 'info', t('health:acceptanceReport.noPinPreflightYet'))]),
    input.checkpoints.length > 0
      ? check(t, 'project-checkpoints', 'pass', t('health:acceptanceReport.checkpointS', { length: input.checkpoints.length }))
      : check(t, 'project-checkpoints', 'info', t('health:acceptanceReport.noCheckpointsYet')),
  ];
  const counts: Record<CheckState, number> = { pass: 0, warning: 0, error: 0, info: 0 };
  checks.forEach((item) => (counts[item.state] += 1));
  const sorted = [...input.checkpoints].sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt));
  const name = input.projectName.trim();
  return {
    schemaVersion: 1,
    kind: 'zarn-project-acceptance-report',
    generatedAt: now.toISOString(),
    project: {
      name: name === '' ? t('health:acceptanceReport.untitledProject') : name,
      blockCount: Math.max(0, Math.trunc(input.blockCount)),
      workspaceSha256: current.workspaceSha256,
      // The digest of the source as it is exported, without the editor's block markers; the build
      // records above are bound by the digest of the marked source they were built from.
      generatedCodeSha256: sha256_hex(strip_markers(input.generatedCode)),
      structure: workspace_structure(input.workspaceJson),
      pathIncluded: false,
    },
    target: {
      savedConfiguration: input.savedConfiguration,
      boardName: input.boardName?.trim() || input.boardId.trim() || t('health:acceptanceReport.notChosen'),
      boardId: input.boardId,
      boardPackageId: input.boardPackageId,
      fqbn: input.fqbn,
      coreId: input.coreId,
      coreVersion: input.coreVersion,
    },
    build: build_of(current),
    dependencies,
    hardware: hardware_of(input, capabilities.deviceChecks),
    history: {
      checkpointCount: input.checkpoints.length,
      latestCheckpointAt: sorted[0]?.createdAt ?? null,
      modificationCount: null,
      note: t('health:acceptanceReport.noPerEditAuditIs'),
    },
    notes: { circuitDescription: sanitize_note(input.notes.circuitDescription), testRecords: sanitize_note(input.notes.testRecords) },
    health: { checks, counts, summary: health_summary(counts.error, counts.warning, t) },
    limitations: limitations_of(capabilities.deviceChecks, capabilities.deviceChecks && !!input.deviceReport && !device_bound(input.deviceReport, input.fqbn), t),
  };
}
