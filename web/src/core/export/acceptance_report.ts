// The project acceptance report: what is known of the open project, bound strictly to its current
// blocks, generated code, board package, complete FQBN and Core, so that evidence of another target or
// an older state is never counted. Each health check keeps its own state; nothing adds up to a score.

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
  'board-target': '板卡编译目标',
  'board-passport': '板卡护照',
  'core-environment': 'Core 环境',
  'compile-result': '编译结果',
  'resource-budget': '资源预算',
  'last-working-version': '上一个可用版本',
  'device-health': '设备体检',
  'pin-preflight': '引脚预检',
  'dependency-lock': '依赖锁',
  'project-checkpoints': '工程检查点',
  structure: '工程结构',
};

const k_stage_labels: Record<PassportStage['id'], string> = { structure: '结构', environment: '环境', compile: '编译', device: '真板' };
const k_hex64 = /^[0-9a-f]{64}$/i;
const k_lock_save_failure = '[WARN] 本次上传成功，但‘上一个可用版本’保存失败：';

function fqbn_parts(fqbn: string): string[] {
  return fqbn.trim().split(':');
}

/** Board capabilities by FQBN: device checks for esp32:esp32 only; last working version and lock also for AVR. */
export function board_capabilities(fqbn: string): { deviceChecks: boolean; lastWorking: boolean; dependencyLock: boolean } {
  const [vendor = '', architecture = '', board = ''] = fqbn_parts(fqbn);
  if (vendor === '' || architecture === '' || board === '') return { deviceChecks: false, lastWorking: false, dependencyLock: false };
  const esp32 = vendor === 'esp32' && architecture === 'esp32';
  const supported = esp32 || architecture === 'avr';
  return { deviceChecks: esp32, lastWorking: supported, dependencyLock: supported };
}

function valid_time(text: unknown): text is string {
  return typeof text === 'string' && text.trim() !== '' && !Number.isNaN(Date.parse(text));
}

interface Current {
  workspaceSha256: string;
  codeSha256: string;
  input: AcceptanceInput;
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

function check(id: string, state: CheckState, detail: string, evidence: string | null = null, stages?: PassportStage[]): HealthCheck {
  return { id, state, title: k_check_labels[id], detail, evidence, ...(stages ? { stages } : {}) };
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
  const base = fqbn_parts(input.fqbn).slice(0, 3).join(':');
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

function passport_stages(input: AcceptanceInput, facts: PassportFacts, now: Date, ids: PassportStage['id'][]): PassportStage[] {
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
  const details: Record<CheckState, string> = { pass: '已验证', warning: '护照已过期或不属于当前板卡包、FQBN 或 Core', error: '护照记录了失败', info: '尚无可用证据' };
  return ids.map((id) => ({ id, state: states[id], title: k_stage_labels[id], detail: details[states[id]], checkedAt: text_of(facts.profile?.checked_at) }));
}

function passport_check(input: AcceptanceInput, deviceChecks: boolean, now: Date): HealthCheck {
  const ids: PassportStage['id'][] = deviceChecks ? ['structure', 'environment', 'compile', 'device'] : ['structure', 'environment', 'compile'];
  const passport = input.boardPackage?.passport;
  if (!input.boardPackage || !passport) {
    // Evidence of another package with the same FQBN is never borrowed.
    const reason = input.boardPackage ? '当前板卡包没有机器可读的板卡护照' : '无法解析当前工程使用的准确板卡包';
    const stages = ids.map((id) => ({ id, state: 'info' as CheckState, title: k_stage_labels[id], detail: reason, checkedAt: null }));
    return check('board-passport', 'info', `已验证 0/4 个阶段：${reason}`, null, stages);
  }
  const facts = passport_facts(input, passport, now);
  const stages = passport_stages(input, facts, now, ids);
  const states = stages.map((stage) => stage.state);
  const state: CheckState = states.includes('error') ? 'error' : states.includes('warning') ? 'warning' : states.every((each) => each === 'pass') ? 'pass' : 'info';
  const verified = states.filter((each) => each === 'pass').length;
  const evidence = stages[0].state === 'pass' ? text_of(passport.installed_content_sha256) : null;
  return check('board-passport', state, `已验证 ${verified}/4 个阶段`, evidence, stages);
}

function compile_check(now: Current): HealthCheck {
  const report = now.input.compileReport;
  if (!report) return check('compile-result', 'info', '尚无编译证据');
  if (!compile_bound(report, now)) return check('compile-result', 'warning', '已有编译结果，但不属于当前代码、板卡包、完整 FQBN 或 Core');
  return report.success
    ? check('compile-result', 'pass', '当前代码已编译通过', report.recordedAt)
    : check('compile-result', 'error', '当前代码编译失败', report.recordedAt);
}

function resource_check(now: Current): HealthCheck {
  const report = now.input.resourceReport;
  if (!report || !resource_bound(now)) return check('resource-budget', 'info', '尚无与当前编译匹配的资源证据');
  const entries = [report.flash, report.ram].filter((entry) => entry !== null);
  if (entries.some((entry) => entry.level === 'critical')) return check('resource-budget', 'error', '资源占用已接近或超过上限');
  if (entries.length === 0 || entries.some((entry) => !entry.capacityKnown)) return check('resource-budget', 'info', '资源上限未报告');
  if (entries.some((entry) => entry.level === 'warning')) return check('resource-budget', 'warning', '资源占用偏高');
  return check('resource-budget', 'pass', '资源占用在预算内');
}

function version_check(now: Current): HealthCheck {
  const version = now.input.lastWorkingVersion;
  const failed = now.input.buildLog.split(/\r?\n/).find((line) => line.includes(k_lock_save_failure));
  if (failed) return check('last-working-version', 'warning', failed.slice(failed.indexOf(k_lock_save_failure)).trim());
  if (!version) return check('last-working-version', 'info', '尚无上一个可用版本');
  return version_bound(version, now)
    ? check('last-working-version', 'pass', '上一个可用版本与当前工程一致', version.verifiedAt)
    : check('last-working-version', 'warning', '上一个可用版本与当前代码、完整 FQBN 或 Core 不一致');
}

function lock_check(dependencies: AcceptanceReport['dependencies']): HealthCheck {
  if (!dependencies.lockAvailable) return check('dependency-lock', 'info', '尚无可信的依赖锁');
  return dependencies.allVersioned
    ? check('dependency-lock', 'pass', `已记录 ${dependencies.entries.length} 项依赖`, dependencies.lockSha256)
    : check('dependency-lock', 'warning', '依赖锁中有未标版本或未记录内容哈希的条目', dependencies.lockSha256);
}

function device_check(input: AcceptanceInput): HealthCheck {
  const report = input.deviceReport;
  if (!report) return check('device-health', 'info', '尚未做真机体检');
  if (!device_bound(report, input.fqbn)) return check('device-health', 'warning', '已有真机体检属于另一个完整 FQBN');
  if (report.outcome === 'failed' || report.checks.some((item) => item.state === 'error')) return check('device-health', 'error', '真机体检发现问题', report.observedAt);
  if (report.outcome === 'complete') return check('device-health', 'pass', '真机体检完成', report.observedAt);
  return check('device-health', 'warning', '真机体检未完成全部项目', report.observedAt);
}

function preflight_check(report: PreflightReport, fqbn: string): HealthCheck {
  const counted = `${report.usages.length} 处引脚使用，${report.blockers.length} 个阻断，${report.warnings.length} 个警告`;
  if (report.boardFqbn.trim() !== fqbn.trim()) return check('pin-preflight', 'warning', `引脚预检属于另一个完整 FQBN；${counted}`);
  if (!report.canCompile) return check('pin-preflight', 'error', counted);
  if (report.warnings.length > 0) return check('pin-preflight', 'warning', counted);
  return check('pin-preflight', 'pass', counted);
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
  // The report's texts are Chinese whatever the interface language.
  const growth = now.input.growth ?? (resources ? growth_explanation(resources, null, 'zh-CN') : null);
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
      summary: growth?.message ?? '暂无资源对比基线',
      detail: null,
      contributions: [],
      evidenceKind: null,
    },
  };
}

/** The health summary the core checks the counts against. */
export function health_summary(errors: number, warnings: number): string {
  if (errors > 0) return `${errors} 个确定问题，${warnings} 个警告`;
  if (warnings > 0) return `无确定错误，${warnings} 个警告`;
  return '当前检查项未发现确定问题';
}

function limitations_of(deviceChecks: boolean, unboundDevice: boolean): string[] {
  return [
    '编译通过不等于外设已验证',
    ...(deviceChecks ? ['未做真机体检的硬件状态保持为未检查，不会推断'] : []),
    '只有链接器证据完全对账时才显示资源归因',
    '默认不包含本机路径、源码、完整 MAC 地址和串口日志',
    '修改次数保持未知',
    ...(unboundDevice ? ['已有的真机体检属于另一个完整 FQBN，已排除'] : []),
  ];
}

/** Builds the report for the project as the input describes it. */
export function build_acceptance_report(input: AcceptanceInput, now: Date = new Date()): AcceptanceReport {
  const current: Current = { workspaceSha256: sha256_hex(input.workspaceJson), codeSha256: sha256_hex(input.generatedCode), input };
  const capabilities = board_capabilities(input.fqbn);
  const dependencies = dependencies_of(current);
  const [vendor = '', architecture = '', board = ''] = fqbn_parts(input.fqbn);
  const checks: HealthCheck[] = [
    vendor && architecture && board ? check('board-target', 'pass', input.fqbn) : check('board-target', 'error', '尚未选择可编译板卡。'),
    passport_check(input, capabilities.deviceChecks, now),
    input.coreId && input.coreVersion ? check('core-environment', 'pass', `${input.coreId}@${input.coreVersion}`) : check('core-environment', 'error', '未识别 Core 版本'),
    compile_check(current),
    resource_check(current),
    ...(capabilities.lastWorking ? [version_check(current)] : []),
    ...(capabilities.dependencyLock ? [lock_check(dependencies)] : []),
    ...(capabilities.deviceChecks ? [device_check(input)] : []),
    ...(input.preflight && input.preflight.status !== 'unsupported-board' ? [preflight_check(input.preflight, input.fqbn)] : []),
    ...(input.preflight ? [] : [check('pin-preflight', 'info', '尚无引脚预检')]),
    input.checkpoints.length > 0 ? check('project-checkpoints', 'pass', `${input.checkpoints.length} 个检查点`) : check('project-checkpoints', 'info', '尚无检查点'),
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
      name: name === '' ? '未命名工程' : name,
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
      boardName: input.boardName?.trim() || input.boardId.trim() || '未选择',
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
      note: '未启用逐次操作审计；检查点数量不等于修改次数',
    },
    notes: { circuitDescription: sanitize_note(input.notes.circuitDescription), testRecords: sanitize_note(input.notes.testRecords) },
    health: { checks, counts, summary: health_summary(counts.error, counts.warning) },
    limitations: limitations_of(capabilities.deviceChecks, capabilities.deviceChecks && !!input.deviceReport && !device_bound(input.deviceReport, input.fqbn)),
  };
}
