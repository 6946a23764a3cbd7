import { t, type Translate as Pick } from '../../i18n/i18n';
// The evidence passport of a block package: what this machine knows about its structure, its block
// semantics, its runtime, and the compile and device tests its author declares. Pending is not failed,
// and passed is no endorsement.

type Fields = Record<string, unknown>;

const is_fields = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

export type StageId = 'structure' | 'semantics' | 'runtime' | 'compile' | 'device';
export type StageStatus = 'passed' | 'declared' | 'warning' | 'failed' | 'pending';

export interface PassportStage {
  id: StageId;
  status: StageStatus;
  detailCode: string;
  detailParams?: Record<string, string | number>;
  missingEvidence?: string[];
}

export interface BlockPassport {
  stages: PassportStage[];
  summary: 'ready' | 'attention' | 'blocked';
  passed: number;
  total: number;
  boundary: string;
}

const k_sections = ['semantics', 'dependencies', 'output', 'hardware', 'generation', 'constraints', 'examples', 'errors'];

const stage = (id: StageId, status: StageStatus, detailCode: string, extra: Partial<PassportStage> = {}): PassportStage => ({ id, status, detailCode, ...extra });

function structure_stage(record: Fields, packageId: string): PassportStage {
  const report = is_fields(record.quality_report) ? record.quality_report : null;
  if (!report) return stage('structure', 'pending', 'qualityReportMissing');
  if (report.package_kind !== 'block-library') return stage('structure', 'failed', 'wrongPackageKind', { detailParams: { kind: text(report.package_kind) } });
  if (report.status === 'failed') return stage('structure', 'failed', 'qualityBlocked', { detailParams: { count: Number(report.error_count ?? 0) } });
  if (report.status !== 'passed' && report.status !== 'passed_with_warnings') return stage('structure', 'pending', 'qualityPending');
  const reported = text(report.package_id);
  if (reported !== '' && reported !== packageId) return stage('structure', 'failed', 'packageIdMismatch', { detailParams: { reported, packageId } });
  const missing = [
    ...(reported === '' ? ['packageId'] : []),
    ...(/^[0-9a-f]{64}$/i.test(text(report.source_content_sha256)) ? [] : ['contentSha256']),
    ...(list(report.validated_consumers).includes('import-gate') ? [] : ['importConsumer']),
  ];
  if (missing.length > 0) return stage('structure', 'warning', 'structureEvidenceMissing', { missingEvidence: missing });
  if (report.status === 'passed_with_warnings') return stage('structure', 'warning', 'structureWarnings', { detailParams: { count: Number(report.warning_count ?? 0) } });
  return stage('structure', 'passed', 'structurePassed');
}

function semantics_stage(manifest: Fields | null): PassportStage {
  if (!manifest) return stage('semantics', 'pending', 'manifestMissing');
  if (manifest.schema_version !== 2) return stage('semantics', 'warning', 'legacySchema');
  const blocks = list(manifest.blocks).filter(is_fields);
  if (blocks.length === 0) return stage('semantics', 'failed', 'emptyManifest');
  const missing = k_sections.filter((section) => blocks.some((block) => block[section] === undefined || block[section] === null));
  if (missing.length === 0) return stage('semantics', 'passed', 'semanticsComplete', { detailParams: { count: blocks.length } });
  return stage('semantics', 'warning', 'semanticsIncomplete', { missingEvidence: missing });
}

function runtime_stage(record: Fields, manifest: Fields | null): PassportStage {
  const activation = is_fields(record.runtime_activation) ? record.runtime_activation : {};
  const state = text(activation.state);
  if (state === 'declarative-safe') {
    const points = is_fields(record.block_entrypoints) && Object.keys(record.block_entrypoints).length > 0 ? record.block_entrypoints : is_fields(manifest?.entrypoints) ? manifest.entrypoints : {};
    const report = is_fields(record.quality_report) ? record.quality_report : {};
    const hash = text(activation.contentSha256);
    const missing = [
      ...(['blocks', 'generator', 'toolbox'].every((key) => text(points[key]) !== '') ? [] : ['declarativeEntrypoints']),
      ...(/^[0-9a-f]{64}$/.test(hash) && hash === text(report.source_content_sha256) ? [] : ['runtimeContentSha256']),
      ...(list(report.validated_consumers).includes('runtime-loader') ? [] : ['runtimeConsumer']),
      ...(activation.executablePresent === true ? ['dataOnlyRuntime'] : []),
    ];
    return missing.length > 0 ? stage('runtime', 'warning', 'runtimeEvidenceMissing', { missingEvidence: missing }) : stage('runtime', 'passed', 'runtimePassed');
  }
  if (state === 'legacy-disabled') return stage('runtime', 'failed', 'legacyDisabled');
  if (state === 'quality-blocked') return stage('runtime', 'failed', 'runtimeBlocked', { detailParams: { reason: text(activation.reason) } });
  if (['approval-required', 'approved', 'zarn-allowlisted'].includes(state)) return stage('runtime', 'warning', 'legacyTrustInsufficient');
  return stage('runtime', 'pending', 'runtimePending');
}

function tested_stage(id: 'compile' | 'device', targets: Fields[], levels: string[]): PassportStage {
  const fitting = targets.filter((target) => list(target.levels).some((level) => typeof level === 'string' && levels.includes(level)));
  if (fitting.length === 0) return stage(id, 'pending', id === 'compile' ? 'compileUndeclared' : 'deviceUndeclared');
  const names = fitting.slice(0, 3).map((target) => text(target.board_name) || text(target.fqbn));
  const latest = fitting.map((target) => text(target.tested_at)).sort().at(-1) ?? '';
  return stage(id, 'declared', id === 'compile' ? 'compileDeclared' : 'deviceDeclared', { detailParams: { count: fitting.length, targets: names.join('、'), testedAt: latest } });
}

/** The passport of a library record as `get_all_libraries` answers it. */
export function block_package_passport(record: unknown): BlockPassport {
  const fields = is_fields(record) ? record : {};
  const manifest = is_fields(fields.block_manifest) ? fields.block_manifest : null;
  const packageId = text(manifest?.id) || text(fields.id);
  const validation = [fields.manifest, manifest].map((source) => (is_fields(source) && is_fields(source.hardware_validation) ? source.hardware_validation : null)).find(Boolean);
  const targets = list(validation?.tested_targets).filter(is_fields);
  const stages = [
    structure_stage(fields, packageId),
    semantics_stage(manifest),
    runtime_stage(fields, manifest),
    tested_stage('compile', targets, ['compile']),
    tested_stage('device', targets, ['upload', 'runtime']),
  ];
  const summary = stages.some((item) => item.status === 'failed') ? 'blocked' : stages.every((item) => item.status === 'passed') ? 'ready' : 'attention';
  return { stages, summary, passed: stages.filter((item) => item.status === 'passed').length, total: stages.length, boundary: t('libraries:blockPassport.boundary') };
}

/** Whether a library record is a block package (and so has a passport). */
export function is_block_package(record: unknown): boolean {
  return is_fields(record) && (is_fields(record.block_manifest) || (is_fields(record.quality_report) && record.quality_report.package_kind === 'block-library'));
}

const k_stage_names: Record<StageId, string> = {
  structure: 'libraries:blockPassport.structure',
  semantics: 'libraries:blockPassport.semantics',
  runtime: 'libraries:blockPassport.runtime',
  compile: 'libraries:blockPassport.compile',
  device: 'libraries:blockPassport.device',
};

const k_status_names: Record<StageStatus, string> = {
  passed: 'libraries:blockPassport.passed',
  declared: 'libraries:blockPassport.declared',
  warning: 'libraries:blockPassport.warning',
  failed: 'libraries:blockPassport.failed',
  pending: 'libraries:blockPassport.pending',
};

const k_summary_names: Record<BlockPassport['summary'], string> = {
  ready: 'libraries:blockPassport.ready',
  attention: 'libraries:blockPassport.attention',
  blocked: 'libraries:blockPassport.blocked',
};

/** The texts of the detail codes, by "passport.detail." and the code. */
const k_details: Record<string, string> = {
  qualityReportMissing: 'libraries:blockPassport.details.qualityReportMissing',
  wrongPackageKind: 'libraries:blockPassport.details.wrongPackageKind',
  qualityBlocked: 'libraries:blockPassport.details.qualityBlocked',
  qualityPending: 'libraries:blockPassport.details.qualityPending',
  packageIdMismatch: 'libraries:blockPassport.details.packageIdMismatch',
  structureEvidenceMissing: 'libraries:blockPassport.details.structureEvidenceMissing',
  structureWarnings: 'libraries:blockPassport.details.structureWarnings',
  structurePassed: 'libraries:blockPassport.details.structurePassed',
  manifestMissing: 'libraries:blockPassport.details.manifestMissing',
  legacySchema: 'libraries:blockPassport.details.legacySchema',
  emptyManifest: 'libraries:blockPassport.details.emptyManifest',
  semanticsComplete: 'libraries:blockPassport.details.semanticsComplete',
  semanticsIncomplete: 'libraries:blockPassport.details.semanticsIncomplete',
  runtimeEvidenceMissing: 'libraries:blockPassport.details.runtimeEvidenceMissing',
  runtimePassed: 'libraries:blockPassport.details.runtimePassed',
  legacyDisabled: 'libraries:blockPassport.details.legacyDisabled',
  runtimeBlocked: 'libraries:blockPassport.details.runtimeBlocked',
  legacyTrustInsufficient: 'libraries:blockPassport.details.legacyTrustInsufficient',
  runtimePending: 'libraries:blockPassport.details.runtimePending',
  compileUndeclared: 'libraries:blockPassport.details.compileUndeclared',
  compileDeclared: 'libraries:blockPassport.details.compileDeclared',
  deviceUndeclared: 'libraries:blockPassport.details.deviceUndeclared',
  deviceDeclared: 'libraries:blockPassport.details.deviceDeclared',
};

/** One stage as a line: its name, status and detail. */
export function stage_line(item: PassportStage, t: Pick): { name: string; status: string; detail: string } {
  const key = k_details[item.detailCode];
  const detail = key ? t(key, { ...item.detailParams, missing: (item.missingEvidence ?? []).join(t('libraries:blockPassport.text')) }) : item.detailCode;
  return { name: t(k_stage_names[item.id]), status: t(k_status_names[item.status]), detail };
}

/** The badge text: the summary and the passed stages. */
export function passport_badge(passport: BlockPassport, t: Pick): string {
  return `${t('libraries:blockPassport.blockPassport')} ${t(k_summary_names[passport.summary])} ${passport.passed}/${passport.total}`;
}

export type RuntimeTone = 'safe' | 'warning' | 'danger' | 'neutral';

export interface RuntimeActivation {
  state: string;
  executablePresent: boolean;
  reason: string;
}

/** The runtime decision of a record; without one, a package with block code is blocked until the core decides. */
export function runtime_activation(record: unknown): RuntimeActivation {
  const fields = is_fields(record) ? record : {};
  if (is_fields(fields.runtime_activation)) {
    const activation = fields.runtime_activation;
    return { state: text(activation.state), executablePresent: activation.executablePresent === true, reason: text(activation.reason) };
  }
  if (fields.has_blocks === true || fields.has_toolbox === true || fields.has_generator === true) {
    return { state: 'quality-blocked', executablePresent: true, reason: 'The backend did not provide an exact-hash runtime activation decision.' };
  }
  return { state: 'not-applicable', executablePresent: false, reason: 'This package has no executable Blockly JavaScript.' };
}

const k_runtime_labels: Record<string, [string, RuntimeTone]> = {
  'declarative-safe': ['libraries:blockPassport.runtimeStates.declarativeSafe', 'safe'],
  approved: ['libraries:blockPassport.runtimeStates.approved', 'safe'],
  'zarn-allowlisted': ['libraries:blockPassport.runtimeStates.zarnAllowlisted', 'safe'],
  'approval-required': ['libraries:blockPassport.runtimeStates.approvalRequired', 'warning'],
  'quality-blocked': ['libraries:blockPassport.runtimeStates.qualityBlocked', 'danger'],
  'legacy-disabled': ['libraries:blockPassport.runtimeStates.legacyDisabled', 'danger'],
};

/** The label and tone of a runtime state. */
export function runtime_label(state: string, t: Pick): { label: string; tone: RuntimeTone } {
  const [label, tone] = k_runtime_labels[state] ?? ['libraries:blockPassport.runtimeStates.none', 'neutral'];
  return { label: t(label), tone };
}
