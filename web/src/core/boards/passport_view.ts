// What a board card says of a board's passport: its structure, core environment, compile certification
// and device verification, and whether a project may be created on it.
import type { Translate as Pick } from '../../i18n/i18n';
import { sorted_versions } from '../compile_doctor/qualification';
import { acceleration_evidence } from './acceleration_evidence';
import { is_builtin_board, type BoardRecord, type CoreRequirement, type VersionRange } from './catalogue';
import { board_platform, parse_board_text, same_board_ignoring_options, type BoardText } from '../board_text/board_text';

/** Installed core versions by core id, as `get_installed_cores` listed them. */
export type InstalledCoreVersions = Readonly<Record<string, string>>;

export type StageStatus = 'passed' | 'warning' | 'failed' | 'pending';
export type StageId = 'structure' | 'environment' | 'compile' | 'device';

export interface PassportStage {
  id: StageId;
  label: string;
  status: StageStatus;
  summary: string;
  detail?: string;
}

export interface PassportEvaluation {
  stages: PassportStage[];
  canCreateProject: boolean;
  blockedReason: string;
  /** The environment asks for revalidation, the compile certification is not passed, or the lock expired. */
  needsLocalCertification: boolean;
  /** The action texts of the passport and its core check, each once. */
  actions: string[];
}

const k_words: Record<StageStatus, readonly string[]> = {
  passed: ['passed', 'pass', 'ready', 'verified', 'valid', 'recommended', 'tested', 'tested_compatible', 'success', 'ok'],
  warning: [
    'warning', 'warn', 'stale', 'expired', 'compatible', 'compatible_untested', 'incompatible', 'tested_non_recommended',
    'revalidation_required', 'needs_validation', 'needs_revalidation', 'requires_revalidation', 'unverified',
    'unverified_compatibility', 'newer_unverified', 'newer_untested', 'above_tested_range', 'above_maximum',
    'outside_compatible_range', 'invalid_requirement', 'unparseable_installed_version',
  ],
  failed: ['failed', 'fail', 'error', 'blocked', 'known_incompatible', 'below_minimum', 'core_missing', 'unavailable', 'invalid'],
  pending: ['pending', 'not_run', 'not_verified', 'unknown', 'waiting', 'missing'],
};
const k_known_bad = ['missing', 'core_missing', 'below_minimum', 'known_incompatible'];

/** Whether the board's core state is one no revalidation can mend: missing, too old or known incompatible. */
export function core_is_known_bad(board: BoardRecord): boolean {
  return k_known_bad.includes(String(board.core_status?.status ?? '').toLowerCase());
}

/** A passport part's status from a boolean, a text or an object carrying one. */
export function normalize_status(value: unknown): StageStatus | undefined {
  if (typeof value === 'boolean') return value ? 'passed' : 'failed';
  if (typeof value === 'string') {
    const word = value.trim().toLowerCase();
    return (Object.keys(k_words) as StageStatus[]).find((status) => k_words[status].includes(word));
  }
  if (typeof value === 'object' && value !== null) {
    const fields = value as Record<string, unknown>;
    for (const key of ['status', 'state', 'compatibility', 'result']) {
      const found = normalize_status(fields[key]);
      if (found) return found;
    }
    if (typeof fields.compatible === 'boolean') return fields.compatible ? 'passed' : 'failed';
  }
  return undefined;
}

const text = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined);
const is_identifier = (part: string) => /^[A-Za-z0-9][A-Za-z0-9_-]*$/.test(part);
const fields_of = (value: unknown): Record<string, unknown> => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {});

const is_esp32 = (board: BoardRecord) => board.parts !== null && board_platform(board.parts) === 'esp32:esp32';

/** The core package a board builds with: the one it declares, else a built-in board's own platform. */
function core_package(board: BoardRecord): string | undefined {
  const base = board.parts;
  return board.arduino_core?.package ?? (board.is_custom || base === null || base.options.length > 0 ? undefined : board_platform(base));
}

/** The installed version of the board's core: from its core status, the passport's core, or the installed list. */
export function installed_core_version(board: BoardRecord, installed: InstalledCoreVersions | null): string | undefined {
  const core = core_package(board);
  return (
    text(board.core_status?.installed_version) ?? text(fields_of(board.passport?.core).installed_version) ?? (core && installed ? text(installed[core]) : undefined)
  );
}

const k_part_keys: Record<'structure' | 'compile' | 'device', readonly string[]> = {
  structure: ['structure', 'structure_check', 'quality'],
  compile: ['compile', 'local_compile', 'local_compilation'],
  device: ['device', 'device_verification', 'hardware'],
};

/** A stage the passport itself states, under any of its keys or their "_status" forms, with its message. */
function passport_part(board: BoardRecord, part: keyof typeof k_part_keys): { status: StageStatus; message?: string } | undefined {
  const passport = board.passport ?? {};
  for (const key of k_part_keys[part]) {
    for (const [value, message] of [
      [passport[key], text(fields_of(passport[key]).message) ?? text(passport[`${key}_message`])],
      [passport[`${key}_status`], text(passport[`${key}_message`])],
    ] as const) {
      const status = normalize_status(value);
      if (status) return { status, message };
    }
  }
  return undefined;
}

const k_structure_summaries: Record<StageStatus, string> = {
  passed: 'build:passportView.structureCheckPassed',
  warning: 'build:passportView.structureCheckHasNotes',
  failed: 'build:passportView.packageStructureCheckFailed',
  pending: 'build:passportView.noStructureCheckReportYet',
};
const k_compile_summaries: Record<StageStatus, string> = {
  passed: 'build:passportView.profilesCompile',
  warning: 'build:passportView.someProfilesNeedRevalidation',
  failed: 'build:passportView.profilesFailToCompile',
  pending: 'build:passportView.awaitingLocalCompileCertification',
};

function structure(board: BoardRecord, t: Pick): PassportStage {
  const stage = (status: StageStatus, summary: string): PassportStage => ({ id: 'structure', label: t('build:passportView.structure'), status, summary });
  const stated = passport_part(board, 'structure');
  if (stated) return stage(stated.status, stated.message ?? t(k_structure_summaries[stated.status]));
  if (!board.is_custom) return stage('passed', is_builtin_board(board.id) ? t('build:passportView.zarnBuiltInBoardCatalogue') : t('build:passportView.boardOfAnInstalledCore'));
  const report = board.quality_report as { status?: string; warning_count?: number } | undefined;
  if (report?.status === 'passed' || report?.status === 'passed_with_warnings') {
    const warnings = report.warning_count ?? 0;
    return warnings > 0 ? stage('warning', t('build:passportView.structurePassedWithNoteS', { warnings })) : stage('passed', t('build:passportView.structureCheckPassed'));
  }
  if (report?.status === 'failed') return stage('failed', t('build:passportView.packageStructureCheckFailed'));
  return stage('pending', t('build:passportView.noStructureCheckReportYet'));
}

/** Up to three numeric parts after an optional "v" ("1.8" is 1.8.0); none for texts that do not start with a number. */
function version_parts(version: string): number[] | undefined {
  const match = /^v?(\d+)(?:\.(\d+))?(?:\.(\d+))?/.exec(version.trim());
  return match ? [match[1], match[2] ?? '0', match[3] ?? '0'].map(Number) : undefined;
}

/** Negative, zero or positive as `a` is below, equal to or above `b`; undefined when either is not comparable. */
export function compare_core_versions(a: string, b: string): number | undefined {
  const [left, right] = [version_parts(a), version_parts(b)];
  if (!left || !right) return undefined;
  return left.map((part, index) => part - right[index]).find((difference) => difference !== 0) ?? 0;
}

const is_below = (a: string, b: string) => (compare_core_versions(a, b) ?? 0) < 0;
const is_same = (a: string, b: string) => compare_core_versions(a, b) === 0 || a.trim() === b.trim();
const in_range = (version: string, range: VersionRange | undefined) =>
  range !== undefined &&
  (range.minimum !== undefined || range.maximum_exclusive !== undefined) &&
  (range.minimum === undefined || !is_below(version, range.minimum)) &&
  (range.maximum_exclusive === undefined || is_below(version, range.maximum_exclusive));

/** Why the installed version is known not to work with the board, if it is. */
function known_incompatibility(requirement: CoreRequirement, version: string): { reason?: string } | undefined {
  if ((requirement.known_incompatible_versions ?? []).some((listed) => is_same(listed, version))) return {};
  for (const entry of requirement.known_incompatible ?? []) {
    if (typeof entry === 'string' ? is_same(entry, version) : (entry.version !== undefined && is_same(entry.version, version)) || in_range(version, entry.version_range)) {
      return { reason: typeof entry === 'string' ? undefined : entry.reason };
    }
  }
  return undefined;
}

function environment(board: BoardRecord, installed: InstalledCoreVersions | null, t: Pick): PassportStage {
  const stage = (status: StageStatus, summary: string, detail?: string): PassportStage => ({ id: 'environment', label: t('build:passportView.coreEnvironment'), status, summary, ...(detail ? { detail } : {}) });
  const base = board.parts;
  if (base === null || base.options.length > 0 || ![base.package, base.architecture, base.board].every(is_identifier)) return stage('failed', t('build:passportView.noRealFqbn'));
  const core = core_package(board);
  if (!core) return stage(board.is_custom ? 'failed' : 'pending', t('build:passportView.theBoardPackageDeclaresNo'));
  if (installed === null) return stage('pending', t('build:passportView.checkingTheCoreEnvironment'));
  const status = board.core_status ?? {};
  const version = installed_core_version(board, installed);
  if (version === undefined) return stage('failed', t('build:passportView.coreIsMissing', { core }));
  if (core_is_known_bad(board)) return stage('failed', text(status.message) ?? t('build:passportView.coreIsUnusable', { version }));
  const requirement: CoreRequirement = board.arduino_core ?? { package: core };
  const incompatible = known_incompatibility(requirement, version);
  if (incompatible) return stage('failed', t('build:passportView.coreIsKnownToBe', { version }), incompatible.reason);
  if (requirement.min_version && is_below(version, requirement.min_version)) return stage('failed', t('build:passportView.coreIsBelowTheMinimum', { version, min_version: requirement.min_version }));
  const recommended = requirement.recommended_version ?? requirement.version;
  const tested = requirement.tested_versions ?? [];
  switch (normalize_status(status)) {
    case 'failed':
      return stage('warning', t('build:passportView.coreNeedsAutomaticRevalidation', { version }));
    case 'warning':
      return stage('warning', t('build:passportView.coreNeedsRevalidation', { version }));
    case 'passed':
      if (board.is_custom && recommended && !is_same(recommended, version)) return stage('warning', t('build:passportView.coreIsNotTheRecommended', { version }), t('build:passportView.recommended', { recommended }));
      if (board.is_custom && !recommended && tested.length === 0 && String(status.status ?? '').toLowerCase() !== 'tested_compatible') return stage('warning', t('build:passportView.coreIsNotVerifiedYet', { version }));
      return stage('passed', t('build:passportView.coreIsUsable', { version }));
  }
  if (recommended && is_same(recommended, version)) return stage('passed', t('build:passportView.coreIsUsable', { version }));
  if (tested.some((listed) => is_same(listed, version))) return recommended
      ? stage('warning', t('build:passportView.coreIsTestedButNot', { version }), t('build:passportView.recommended', { recommended }))
      : stage('passed', t('build:passportView.coreIsUsable', { version }));
  if ((requirement.compatible_versions ?? []).some((listed) => is_same(listed, version))) return stage('warning', t('build:passportView.coreIsCompatibleAndNeeds', { version }));
  const maximum = requirement.version_range?.maximum_exclusive;
  if (maximum && !is_below(version, maximum) && compare_core_versions(version, maximum) !== undefined) return stage('warning', t('build:passportView.coreIsAboveTheTested', { version }), t('build:passportView.testedVersionsAreBelowNothing', { maximum }));
  if (in_range(version, requirement.version_range)) return stage('warning', t('build:passportView.coreIsInTheDeclared', { version }));
  if (recommended)
    return stage(
      'warning',
      (compare_core_versions(version, recommended) ?? 0) > 0
        ? t('build:passportView.newerCoreNeedsAutomaticRevalidation', { version })
        : t('build:passportView.coreIsNotVerifiedYet', { version }),
    );
  return board.is_custom
    ? stage('warning', t('build:passportView.coreIsNotVerifiedYet', { version }))
    : stage('passed', t('build:passportView.coreIsInstalled', { version }));
}

function profiles_of(board: BoardRecord): Record<string, unknown>[] {
  const profiles = board.passport?.profiles;
  return Array.isArray(profiles) ? profiles.map(fields_of) : [];
}

function profile_statuses(board: BoardRecord): string[] {
  return profiles_of(board).map((profile) => String(profile.status ?? ''));
}

function compile(board: BoardRecord, environment_stage: PassportStage, t: Pick): PassportStage {
  const stage = (status: StageStatus, summary: string): PassportStage => ({ id: 'compile', label: t('build:passportView.compileCertification'), status, summary });
  const stated = passport_part(board, 'compile');
  if (stated) return stage(stated.status, stated.message ?? t(k_compile_summaries[stated.status]));
  const certification = String(board.passport?.certification_status ?? '');
  const profiles = profile_statuses(board);
  if (certification === 'failed' || profiles.includes('failed')) return stage('failed', t(k_compile_summaries.failed));
  if (profiles.length > 0 && profiles.every((status) => status === 'compile_passed' || status === 'device_verified')) return stage('passed', t(k_compile_summaries.passed));
  if (certification === 'compile_certified' || certification === 'device_verified') return stage('passed', t(k_compile_summaries.passed));
  if (['partially_certified', 'revalidation_required', 'expired'].includes(certification) || profiles.includes('compile_passed')) return stage('warning', t(k_compile_summaries.warning));
  if (certification === 'blocked_core') return stage(environment_stage.status === 'failed' ? 'failed' : 'warning', t('build:passportView.theCoreEnvironmentBlocksCompile'));
  return stage('pending', t(k_compile_summaries.pending));
}

function device(board: BoardRecord, t: Pick): PassportStage {
  const verified = t('build:passportView.deviceVerified');
  const unverified = t('build:passportView.deviceNotVerified');
  const verified_summary = t('build:passportView.verifiedOnARealBoard');
  const offline = t('build:passportView.doesNotAffectOfflineCompile');
  const stated = passport_part(board, 'device');
  if (stated) {
    const passed = stated.status === 'passed';
    return { id: 'device', label: passed ? verified : unverified, status: stated.status, summary: stated.message ?? (passed ? verified_summary : offline) };
  }
  const profiles = profile_statuses(board);
  if (profiles.length > 0 && profiles.every((status) => status === 'device_verified')) return { id: 'device', label: verified, status: 'passed', summary: verified_summary };
  const some = profiles.includes('device_verified');
  return { id: 'device', label: unverified, status: some ? 'warning' : 'pending', summary: offline };
}

const k_revalidation = ['revalidation_required', 'needs_revalidation', 'requires_revalidation'];

/** Why a board's certification expired: the passport's reasons, else "unknown" when it is stale. */
export function expiration_reason_codes(board: BoardRecord): string[] {
  const reasons = board.passport?.invalidated_reasons;
  const codes = Array.isArray(reasons) ? reasons.filter((reason): reason is string => typeof reason === 'string' && reason.trim() !== '') : [];
  if (codes.length > 0) return [...new Set(codes)];
  const certification = String(board.passport?.certification_status ?? '');
  const stale = certification === 'expired' || certification === 'revalidation_required' || profile_statuses(board).some((status) => k_revalidation.includes(status));
  return stale ? ['unknown'] : [];
}

/** The card's expiry line; `reason_text` gives a code's dictionary text, if it has one. */
export function expiration_line(codes: readonly string[], reason_text: (code: string) => string | undefined, t: Pick): string | null {
  if (codes.length === 0) return null;
  const reasons = codes.map((code) => reason_text(code) ?? t('build:passportView.certificationEnvironmentChanged', { code }));
  return t('build:passportView.certificationExpired', { reasons: reasons.join('；'), reasons2: reasons.join('; ') });
}

export interface BoardFact {
  label: string;
  value: string;
}

/** The FQBNs a board's certification covers: its profiles', else its own. */
export function complete_fqbns(board: BoardRecord): string[] {
  const profiles = board.passport?.profiles;
  const listed = Array.isArray(profiles) ? profiles.map((profile) => (profile as { fqbn?: unknown })?.fqbn).filter((fqbn): fqbn is string => typeof fqbn === 'string' && fqbn !== '') : [];
  return listed.length > 0 ? [...new Set(listed)] : [board.fqbn];
}

const k_verified_profile = ['compile_passed', 'device_verified'];

/** The core versions the passport's passed profiles were checked with. */
export function verified_core_versions(board: BoardRecord): string[] {
  return sorted_versions(profiles_of(board).flatMap((profile) => (k_verified_profile.includes(String(profile.status)) ? (text(profile.core_version) ?? []) : [])));
}

/** The latest parseable check time of the passport's profiles or their evidence, as written. */
export function last_verified_at(board: BoardRecord): string | undefined {
  const times = profiles_of(board).flatMap((profile) => [profile.checked_at, fields_of(profile.evidence).checked_at]);
  let latest: string | undefined;
  for (const time of times) {
    if (typeof time === 'string' && !Number.isNaN(Date.parse(time)) && (latest === undefined || Date.parse(time) > Date.parse(latest))) latest = time;
  }
  return latest;
}

/** The device models the device-verified profiles name: from their evidence, else the manifest's hardware variant. */
export function device_models(board: BoardRecord): string[] {
  const declared = board.manifest?.hardware_variants;
  const variants = Array.isArray(declared) ? declared.map(fields_of) : [];
  const models = profiles_of(board)
    .filter((profile) => profile.status === 'device_verified')
    .map((profile) => {
      const evidence = fields_of(profile.evidence);
      const device = fields_of(evidence.device);
      const variant = variants.find((candidate) => candidate.id === profile.hardware_variant);
      return [evidence.device_model, evidence.board_model, evidence.hardware_model, device.model, device.board, device.chip, variant?.name].map(text).find((model) => model);
    });
  return [...new Set(models.filter((model): model is string => model !== undefined))];
}

/** The cache credential: whether the board's zarn.lock holds, and the core version it was verified with. */
export function lock_summary(board: BoardRecord, t: Pick): string {
  const { state, lock } = lock_state(board);
  const verified = text(lock.verified_core_version) ?? verified_core_versions(board).at(-1);
  const head = state === 'expired' ? t('build:passportView.zarnLockExpired') : state === 'valid' ? t('build:passportView.zarnLockValid') : t('build:passportView.zarnLockAwaitingCertification');
  return verified ? `${head} · ${verified}` : head;
}

/** The board's lock (its own, the passport's, else the passport itself, which is the zarn.lock file) and what it says. */
function lock_state(board: BoardRecord): { state: 'valid' | 'expired' | 'pending'; lock: Record<string, unknown> } {
  const passport = board.passport ?? {};
  const lock = fields_of(board.zarn_lock ?? passport.zarn_lock ?? passport.lock ?? passport);
  const reasons = Array.isArray(lock.invalidated_reasons) ? lock.invalidated_reasons : [];
  const certification = String(lock.certification_status ?? passport.certification_status ?? '');
  const status = normalize_status(lock.status) ?? (['compile_certified', 'device_verified'].includes(certification) ? 'passed' : undefined);
  if (reasons.length > 0 || status === 'warning' || status === 'failed' || ['expired', 'revalidation_required'].includes(certification)) return { state: 'expired', lock };
  return { state: status === 'passed' ? 'valid' : 'pending', lock };
}

/** The action texts of the passport, its core and the core status, each once. */
function passport_actions(board: BoardRecord): string[] {
  const lists = [board.passport?.actions, fields_of(board.passport?.core).actions, board.core_status?.actions];
  return [...new Set(lists.flatMap((list) => (Array.isArray(list) ? list.map(text).filter((action): action is string => action !== undefined) : [])))];
}

/** The facts the card's details list. */
export function board_facts(board: BoardRecord, installed: InstalledCoreVersions | null, t: Pick): BoardFact[] {
  const none = t('build:passportView.none');
  const base = board.parts;
  const core = board.arduino_core?.package ?? (base !== null && base.options.length === 0 ? board_platform(base) : undefined);
  const version = installed_core_version(board, installed);
  const recommended = board.arduino_core?.recommended_version;
  const publisher = board.vendor || board.author;
  const facts: BoardFact[] = [
    { label: t('build:passportView.completeFqbn'), value: complete_fqbns(board).join(t('build:passportView.text')) },
    { label: t('build:passportView.boardPackage'), value: [publisher, board.version].filter((part) => part).join(' ') },
    { label: t('build:passportView.installedCore'), value: core && version ? `${core}@${version}` : t('build:passportView.notInstalledOrNotRecognised') },
    {
      label: t('build:passportView.recommendedCore'),
      value: core && recommended ? `${core}@${recommended}` : t('build:passportView.notDeclaredOtherVersionsMay'),
    },
    { label: t('build:passportView.acceleration'), value: acceleration_evidence(board.fqbn, version, t).detail },
  ];
  if (board.is_custom) {
    facts.push(
      { label: t('build:passportView.verifiedCoreVersions'), value: verified_core_versions(board).join(t('build:passportView.text')) || none },
      { label: t('build:passportView.lastVerified'), value: last_verified_at(board) ?? none },
    );
  }
  if (is_esp32(board)) facts.push({ label: t('build:passportView.deviceModels'), value: device_models(board).join(t('build:passportView.text')) || none });
  facts.push(
    { label: t('build:passportView.pinCatalogue'), value: t('build:passportView.pins', { length: board.pins.length }) },
    { label: t('build:passportView.cacheCredential'), value: lock_summary(board, t) },
  );
  return facts;
}

/** What the board selector filters on and the details show of a board's passport. */
export interface PassportFacts {
  completeFqbns: string[];
  deviceModels: string[];
  deviceVerified: boolean;
  environmentUsable: boolean;
  expirationReasonCodes: string[];
  isExpired: boolean;
  lastVerifiedAt: string | undefined;
  usesRecommendedCore: boolean;
  verifiedCoreVersions: string[];
}

// Filters read statuses only, never the texts.
const k_status_only: Pick = (zh) => zh;

export function passport_facts(board: BoardRecord, installed: InstalledCoreVersions | null): PassportFacts {
  const version = installed_core_version(board, installed);
  const recommended = text(board.arduino_core?.recommended_version);
  const codes = expiration_reason_codes(board);
  return {
    completeFqbns: complete_fqbns(board),
    deviceModels: device_models(board),
    deviceVerified: profile_statuses(board).includes('device_verified'),
    environmentUsable: ['passed', 'warning'].includes(environment(board, installed, k_status_only).status),
    expirationReasonCodes: codes,
    isExpired: codes.length > 0 || lock_state(board).state === 'expired',
    lastVerifiedAt: last_verified_at(board),
    usesRecommendedCore: version !== undefined && recommended !== undefined && is_same(recommended, version),
    verifiedCoreVersions: verified_core_versions(board),
  };
}

/** The passport of a board; `installed` holds the installed cores' versions, null while they are being read. */
export function evaluate_passport(board: BoardRecord, installed: InstalledCoreVersions | null, t: Pick): PassportEvaluation {
  const stages = [structure(board, t), environment(board, installed, t)];
  if (board.is_custom) stages.push(compile(board, stages[1], t));
  if (board.is_custom && is_esp32(board)) stages.push(device(board, t));
  const failed = stages.find((stage) => stage.status === 'failed');
  const pending_structure = board.is_custom && stages[0].status === 'pending';
  // A core that only needs revalidation does not block, even where the core check calls it unusable.
  const revalidating =
    stages[1].status === 'warning' && !board.availability_error && (board.core_status?.usable === false || fields_of(board.passport?.core).usable === false);
  const canCreateProject = (board.usable !== false || revalidating) && !failed && !pending_structure && installed !== null;
  let blockedReason = '';
  if (!canCreateProject) {
    blockedReason =
      board.availability_error ??
      failed?.summary ??
      (pending_structure
        ? t('build:passportView.aThirdPartyBoardMust')
        : installed === null
          ? t('build:passportView.checkingTheCoreEnvironmentPlease')
          : t('build:passportView.thisBoardIsNotUsable'));
  }
  const compile_stage = stages.find((stage) => stage.id === 'compile');
  const needsLocalCertification =
    stages[1].status === 'warning' || (compile_stage !== undefined && compile_stage.status !== 'passed') || lock_state(board).state === 'expired';
  return { stages, canCreateProject, blockedReason, needsLocalCertification, actions: passport_actions(board) };
}

export interface SuccessRecord {
  boardPackageId: string;
  fqbn: string;
  /** `fqbn` decoded where the answer is read; null when it is no board. */
  board: BoardText | null;
  coreVersion: string;
  operation: 'compile' | 'upload';
  completedAt: string;
}

/** The records of a `get_board_success_history` answer that can be shown; others are left out. */
export function read_success_history(answer: unknown): SuccessRecord[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((item) => {
    const fields = (item ?? {}) as Record<string, unknown>;
    const [id, fqbn, core, operation, at] = [fields.boardPackageId, fields.fqbn, fields.coreVersion, fields.operation, fields.completedAt];
    if (typeof id !== 'string' || typeof fqbn !== 'string' || typeof core !== 'string' || core.trim() === '') return [];
    if ((operation !== 'compile' && operation !== 'upload') || typeof at !== 'string' || Number.isNaN(Date.parse(at))) return [];
    return [{ boardPackageId: id, fqbn, board: parse_board_text(fqbn), coreVersion: core, operation, completedAt: at }];
  });
}

export interface SuccessSummary {
  /** Distinct FQBNs that built (compile) or ran (upload) with the installed core. */
  compile: number;
  upload: number;
  /** The board's records, newest first. */
  records: SuccessRecord[];
}

/** What the history says of one board under the core version installed now. */
export function success_summary(history: readonly SuccessRecord[], board: BoardRecord, coreVersion: string | undefined): SuccessSummary {
  const identity = board.id.trim() || board.fqbn.trim();
  const records = history
    .filter((record) => record.boardPackageId === identity && record.board !== null && board.parts !== null && same_board_ignoring_options(record.board, board.parts))
    .sort((a, b) => Date.parse(b.completedAt) - Date.parse(a.completedAt));
  const count = (operation: SuccessRecord['operation']) =>
    new Set(records.filter((record) => record.operation === operation && record.coreVersion === coreVersion).map((record) => record.fqbn)).size;
  return { compile: count('compile'), upload: count('upload'), records };
}
