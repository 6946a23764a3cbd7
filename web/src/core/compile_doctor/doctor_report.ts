// The compile doctor: which route a build took, where its time went, whether its caches and the
// fast-route evidence held, and what the user should do. Structured diagnostics win; the log is
// the fallback for every fact, and unknown lines never fail it.

import type { TextVars } from '../../i18n/i18n';
import type { CompileEnvironment, ProjectBuildEvidence } from './build_evidence';
import { bilingual, strip_ansi } from './log_text';
import type { CoreStatus } from './qualification';
import { core_qualification, forge_reason_text } from './qualification';
import { escape_regexp } from '../text/regexp';

export type DoctorStatus = 'healthy' | 'attention' | 'problem';
export type ToolchainIdentitySource = 'process-memory' | 'persistent-metadata' | 'strong-content';

export interface CompileDoctorReport {
  readonly status: DoctorStatus;
  readonly targetFqbn: string;
  readonly success: boolean;
  readonly summary: string;
  readonly explanation: string;
  readonly recommendation: string;
  readonly buildMode: string;
  readonly profile: string;
  readonly totalMs: number;
  readonly cliCompileMs: number;
  readonly lockWaitMs: number;
  readonly libraryResolutionMs: number;
  readonly identityResolutionMs: number;
  readonly precompileMs: number;
  readonly forgeDecision: string | null;
  readonly forgeEvidenceCurrent: boolean;
  readonly forgeFastAuthorized: boolean;
  readonly forgeReasonCodes: readonly string[];
  readonly forgeReasonDetails: readonly string[];
  readonly forgeCoreStatus: CoreStatus;
  readonly forgeCoreStatusLabel: string;
  readonly forgeCoreStatusDetail: string;
  readonly forgeCertifiedCoreVersions: readonly string[];
  readonly toolchainIdentitySource: ToolchainIdentitySource | null;
  readonly exactMatch: boolean;
  readonly coreCache: boolean;
  readonly ccacheEnabled: boolean;
  readonly forcedRebuild: boolean;
  readonly warmupReused: boolean;
  readonly missReasons: readonly string[];
  readonly environmentChanges: readonly string[];
  readonly diagnostics: unknown;
  readonly recordedAt: string;
  readonly projectBuildEvidence: ProjectBuildEvidence | null;
}

export const k_forge_contract_id =
  'zarn-fast-build-contract-v9:command-scoped-ccache-native-file-paths-O1-final-g0-no-lto-expanded-ccdb-core-deps-portable-response-guard';

const k_route_names: Record<string, string> = {
  'exact-match': 'build:doctorReport.exactCacheHit',
  'fast-relink': 'build:doctorReport.relinkBuild',
  'native-relink-compile-only': 'build:doctorReport.nativerelinkPartialBuild',
  'native-relink-graph-transition': 'build:doctorReport.nativerelinkDependencyGraphRebuild',
  'arduino-cli-core-seeded': 'build:doctorReport.arduinoCliBuildOnA',
  'full-build': 'build:doctorReport.fullBuild',
  'arduino-cli-incremental': 'build:doctorReport.arduinoCliIncrementalBuild',
  'arduino-cli-incremental-fallback': 'build:doctorReport.arduinoCliIncrementalFallback',
  'arduino-cli-full-fallback': 'build:doctorReport.arduinoCliFullFallback',
};

export function route_name(buildMode: string, english = false): string {
  const name = k_route_names[buildMode];
  return name ? bilingual(english, name) : bilingual(english, 'build:doctorReport.regularCompile');
}

type Json = Record<string, unknown>;

function object_of(value: unknown): Json | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : null;
}

function text_of(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function timing_of(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

function texts_of(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string' && item.trim() !== '') : [];
}

/** The route of a build from its log, first rule that matches. */
export function build_mode_from_log(log: string): string {
  const text = log.toLowerCase();
  const fallback = text.includes('fast relink bypassed, falling back') || text.includes('fast relink fallback:');
  if (text.includes('cached build (exact match)')) return 'exact-match';
  if (text.includes('fast relink path:')) return 'fast-relink';
  if (text.includes('full build:')) return fallback ? 'arduino-cli-full-fallback' : 'full-build';
  if (text.includes('build cache directory detected') || text.includes('arduino cli incremental build:')) {
    return fallback ? 'arduino-cli-incremental-fallback' : 'arduino-cli-incremental';
  }
  return 'unknown';
}

/** Seconds (or milliseconds) printed after a label, as milliseconds, from the label's last line. */
function logged_ms(log: string, label: string, unit: 's' | 'ms'): number | null {
  const pattern = new RegExp(`${escape_regexp(label)}\\s*(\\d+(?:\\.\\d+)?)\\s*${unit}\\b`, 'gi');
  let value: number | null = null;
  for (const match of log.matchAll(pattern)) value = Number(match[1]) * (unit === 's' ? 1000 : 1);
  return value === null ? null : Math.round(value);
}

function miss_reasons_from_log(log: string): string[] {
  const marker = 'Exact-match cache MISS:';
  let reasons: string[] = [];
  for (const line of log.split(/\r?\n/)) {
    const at = line.indexOf(marker);
    if (at >= 0) reasons = line.slice(at + marker.length).split(',').map((piece) => piece.trim()).filter((piece) => piece !== '');
  }
  return reasons;
}

/** The snapshot of the last successful build's environment, kept per project. */
export interface CompileEnvironmentSnapshot {
  readonly schemaVersion: 2;
  readonly projectIdentitySha256: string;
  readonly capturedAt: string;
  readonly fqbn: string;
  readonly coreId: string;
  readonly coreVersion: string;
  readonly codeFingerprint: string;
  readonly includeHeaders: string;
  readonly profile: string;
  readonly buildSignature: string;
  readonly cliVersion: string;
  readonly toolchainKey: string;
}

/** What changed against the last successful build's environment. */
export function environment_changes(
  previous: CompileEnvironmentSnapshot | null,
  current: CompileEnvironment,
  english = false,
): string[] {
  if (!previous) return [];
  const changes: string[] = [];
  if (previous.fqbn !== current.fqbn) changes.push(bilingual(english, 'build:doctorReport.theBoardOrItsOptions'));
  const oldCore = previous.coreVersion.trim();
  const newCore = current.coreVersion.trim();
  if (oldCore !== '' && newCore !== '' && oldCore !== newCore) {
    changes.push(bilingual(english, 'build:doctorReport.coreVersionChangedFromTo', { oldCore, newCore }));
  }
  if (previous.includeHeaders !== current.includeHeaders) {
    changes.push(bilingual(english, 'build:doctorReport.theSetOfIncludedHeaders'));
  }
  return changes;
}

/** "—", whole milliseconds below a second, else seconds (two decimals, one from 10 s). */
export function format_duration(ms: number): string {
  if (!(ms > 0)) return '—';
  if (ms < 1000) return `${Math.round(ms)}ms`;
  const seconds = ms / 1000;
  return `${seconds.toFixed(seconds >= 10 ? 1 : 2)}s`;
}

export interface DoctorInput {
  success: boolean;
  diagnostics: unknown;
  durationMs: number;
  log: string;
  environment: CompileEnvironment;
  previousEnvironment: CompileEnvironmentSnapshot | null;
  /** The FQBN when the diagnostics name none (the log's target line, else the environment's). */
  fallbackFqbn?: string;
  projectBuildEvidence?: ProjectBuildEvidence | null;
  recordedAt?: string;
  english?: boolean;
}

interface Verdict {
  status: DoctorStatus;
  summary: string;
  explanation: string;
  recommendation: string;
}

const k_identity_sources = new Set(['process-memory', 'persistent-metadata', 'strong-content']);
const k_forge_sources = new Set(['builtin-matrix', 'local-qualification', 'conservative-fallback']);
const k_fast_routes = new Set(['fast-relink', 'native-relink-compile-only', 'native-relink-graph-transition']);

export function compile_doctor_report(input: DoctorInput): CompileDoctorReport {
  const english = input.english ?? false;
  const t = (key: string, vars?: TextVars) => bilingual(english, key, vars);
  const log = strip_ansi(input.log);
  const diagnostics = object_of(input.diagnostics);
  const timing = object_of(diagnostics?.timing) ?? {};
  const cache = object_of(diagnostics?.cache) ?? {};
  const environmentFacts = object_of(diagnostics?.environment) ?? {};
  const engineObject = object_of(diagnostics?.engine);
  const engine = engineObject && engineObject.id === 'zarn-forge' ? engineObject : null;
  const env = input.environment;

  const targetFqbn = text_of(diagnostics?.fqbn).trim() || input.fallbackFqbn?.trim() || env.fqbn;
  const buildMode = text_of(diagnostics?.buildMode).trim() || build_mode_from_log(log);
  const profile = text_of(diagnostics?.profile).trim() || 'unknown';

  const totalMs = timing_of(timing.totalMs) ?? Math.max(0, Math.round(input.durationMs));
  const cliCompileMs = timing_of(timing.cliCompileMs) ?? logged_ms(log, 'CLI compile phase:', 's') ?? 0;
  const lockWaitMs = timing_of(timing.lockWaitMs) ?? logged_ms(log, 'Compile lock wait:', 's') ?? 0;
  const libraryResolutionMs =
    timing_of(timing.libraryResolutionMs) ??
    logged_ms(log, 'Library resolution:', 's') ??
    logged_ms(log, 'resolve_zarn_library_candidates:', 'ms') ??
    0;
  const identityResolutionMs = timing_of(timing.identityResolutionMs) ?? 0;
  const precompileMs = timing_of(timing.precompileMs) ?? libraryResolutionMs + identityResolutionMs;

  const fact = (key: string, logText: string) => (typeof cache[key] === 'boolean' ? (cache[key] as boolean) : log.includes(logText));
  const exactMatch = typeof cache.exactMatch === 'boolean' ? cache.exactMatch : buildMode === 'exact-match';
  const coreCache = fact('coreCache', 'Core cache injected directly');
  const ccacheEnabled = fact('ccacheEnabled', 'ccache compile acceleration enabled');
  const forcedRebuild = fact('forcedRebuild', 'Forced rebuild');
  const warmupReused = fact('warmupReused', 'Reusing compatible same-board warmup');
  const cachedReasons = texts_of(cache.missReasons);
  const missReasons = cachedReasons.length > 0 ? cachedReasons : miss_reasons_from_log(log);

  const decision = engine ? text_of(engine.decision).trim() || null : null;
  const source = engine ? text_of(engine.source) : '';
  const reasonCodes = engine ? texts_of(engine.reasonCodes) : [];
  const coreVersion = env.coreVersion.trim() || (engine ? text_of(engine.coreVersion).trim() : '');
  const evidenceCurrent =
    !!engine &&
    diagnostics?.schemaVersion === 1 &&
    text_of(diagnostics?.fqbn) === env.fqbn &&
    engine.schemaVersion === 1 &&
    engine.productVersion === '1' &&
    engine.contractId === k_forge_contract_id &&
    text_of(engine.coreVersion) === env.coreVersion &&
    k_forge_sources.has(source) &&
    reasonCodes.length > 0 &&
    text_of(environmentFacts.cliVersion).trim() !== '' &&
    text_of(environmentFacts.toolchainKey).trim() !== '' &&
    text_of(environmentFacts.buildSignature).trim() !== '';
  const certificateMatched =
    cache.nativeRelinkCertificateMatched === true || log.includes('Zarn Forge NativeRelinkCompileOnly certificate matched');
  const authorized =
    evidenceCurrent &&
    ((decision === 'allow-fast' && (source === 'builtin-matrix' || source === 'local-qualification')) || certificateMatched);
  const shownDecision = decision === 'allow-fast' && !authorized ? null : decision;
  const qualification = core_qualification(targetFqbn, coreVersion, authorized, shownDecision, english);
  const reasonDetails = reasonCodes.map((code) => forge_reason_text(code, coreVersion, english));
  const identitySource = text_of(environmentFacts.toolchainIdentitySource);
  const changes = environment_changes(input.previousEnvironment, env, english);

  const compileTime = format_duration(cliCompileMs > 0 ? cliCompileMs : totalMs);
  const routeName = route_name(buildMode, english);
  let verdict: Verdict = input.success
    ? {
        status: 'healthy',
        summary: t('build:doctorReport.compileChainHealthy'),
        explanation: t('build:doctorReport.actualBuild', { routeName, compileTime }),
        recommendation: t('build:doctorReport.nothingToDo'),
      }
    : {
        status: 'problem',
        summary: t('build:doctorReport.compileFailed'),
        explanation: t('build:doctorReport.theCompilerReportedAnError'),
        recommendation: t('build:doctorReport.fixTheCodeOrDependency'),
      };
  if (input.success) {
    verdict =
      success_verdict({
        english,
        buildMode,
        routeName,
        compileTime,
        lockWaitMs,
        authorized,
        decision,
        shownDecision,
        certificateMatched,
        forcedRebuild,
        coreDetail: qualification.detail,
        log,
      }) ?? verdict;
    if (verdict.status === 'healthy' && changes.length > 0) {
      verdict = {
        ...verdict,
        status: 'attention',
        recommendation: t('build:doctorReport.environmentChangesSafelyInvalidateOld'),
      };
    }
  }

  return Object.freeze({
    status: verdict.status,
    targetFqbn,
    success: input.success,
    summary: verdict.summary,
    explanation: verdict.explanation,
    recommendation: verdict.recommendation,
    buildMode,
    profile,
    totalMs,
    cliCompileMs,
    lockWaitMs,
    libraryResolutionMs,
    identityResolutionMs,
    precompileMs,
    forgeDecision: shownDecision,
    forgeEvidenceCurrent: evidenceCurrent,
    forgeFastAuthorized: authorized,
    forgeReasonCodes: Object.freeze(reasonCodes),
    forgeReasonDetails: Object.freeze(reasonDetails),
    forgeCoreStatus: qualification.status,
    forgeCoreStatusLabel: qualification.label,
    forgeCoreStatusDetail: qualification.detail,
    forgeCertifiedCoreVersions: Object.freeze(qualification.certifiedVersions),
    toolchainIdentitySource: k_identity_sources.has(identitySource) ? (identitySource as ToolchainIdentitySource) : null,
    exactMatch,
    coreCache,
    ccacheEnabled,
    forcedRebuild,
    warmupReused,
    missReasons: Object.freeze(missReasons),
    environmentChanges: Object.freeze(changes),
    diagnostics: input.diagnostics ?? null,
    recordedAt: input.recordedAt ?? new Date().toISOString(),
    projectBuildEvidence: input.projectBuildEvidence ?? null,
  });
}

interface SuccessFacts {
  english: boolean;
  buildMode: string;
  routeName: string;
  compileTime: string;
  lockWaitMs: number;
  authorized: boolean;
  decision: string | null;
  shownDecision: string | null;
  certificateMatched: boolean;
  forcedRebuild: boolean;
  coreDetail: string;
  log: string;
}

/** The first rule that speaks about a successful build, or null to keep the healthy verdict. */
function success_verdict(f: SuccessFacts): Verdict | null {
  const t = (key: string, vars?: TextVars) => bilingual(f.english, key, vars);
  const lockWait = format_duration(f.lockWaitMs);
  if (f.lockWaitMs >= 5000) {
    return {
      status: 'problem',
      summary: t('build:doctorReport.backgroundWorkBadlyBlockedThe'),
      explanation: t('build:doctorReport.theCompileWaitedForThe', { lockWait }),
      recommendation: t('build:doctorReport.letTheSameBoardBackground'),
    };
  }
  if (f.lockWaitMs >= 1000) {
    return {
      status: 'attention',
      summary: t('build:doctorReport.longCompileLockWait'),
      explanation: t('build:doctorReport.waitedForTheCompileLock', { routeName: f.routeName, lockWait, compileTime: f.compileTime }),
      recommendation: t('build:doctorReport.compilingAfterBackgroundWarmUp'),
    };
  }
  if (k_fast_routes.has(f.buildMode)) {
    if (f.authorized) {
      return {
        status: 'healthy',
        summary: 'Zarn Forge · ' + t('build:doctorReport.hotBuild'),
        explanation: t('build:doctorReport.onAVerifiedFastRoute', { routeName: f.routeName, compileTime: f.compileTime }),
        recommendation: t('build:doctorReport.nothingToDo'),
      };
    }
    const summary =
      f.decision === 'allow-fast'
        ? t('build:doctorReport.fastQualificationEvidenceIncomplete')
        : f.decision === 'force-platform'
          ? t('build:doctorReport.buildRouteEvidenceInconsistent')
          : t('build:doctorReport.fastQualificationUnverified');
    return {
      status: 'attention',
      summary: 'Zarn Forge · ' + summary,
      explanation: t('build:doctorReport.finishedActualBuildTheFast', { routeName: f.routeName, compileTime: f.compileTime }),
      recommendation: t('build:doctorReport.compileOnceMoreWithThis'),
    };
  }
  if (f.shownDecision === 'force-platform' && f.authorized && f.certificateMatched) {
    const committed = /ESP32 library NativeRelink baseline committed;.*authorization=certified/.test(f.log);
    const healthy = (summary: string, explanation: string): Verdict => ({
      status: 'healthy',
      summary: 'Zarn Forge · ' + summary,
      explanation,
      recommendation: t('build:doctorReport.nothingToDo'),
    });
    if (committed) return healthy(t('build:doctorReport.certifiedDependencyBaseline'), t('build:doctorReport.certifiedDependencyBaselineCommittedActual', { compileTime: f.compileTime }));
    if (f.buildMode === 'exact-match') return healthy(t('build:doctorReport.certifiedArtifactReuse'), t('build:doctorReport.certifiedArtifactsReusedDirectly'));
    if (f.buildMode === 'full-build') {
      return f.forcedRebuild
        ? healthy(t('build:doctorReport.certifiedBaselineRebuilt'), t('build:doctorReport.theCertifiedBaselineWasRebuilt', { compileTime: f.compileTime }))
        : healthy(t('build:doctorReport.certifiedFirstBaseline'), t('build:doctorReport.firstCertifiedBaselineBuiltActual', { compileTime: f.compileTime }));
    }
    const skipped = f.log.includes('ESP32 library NativeRelink baseline commit skipped');
    return {
      status: 'attention',
      summary: 'Zarn Forge · ' + t('build:doctorReport.certifiedSafeBuild'),
      explanation: skipped
        ? t('build:doctorReport.theEsp32DependencyBaselineWas')
        : t('build:doctorReport.actualBuild', { routeName: f.routeName, compileTime: f.compileTime }),
      recommendation: t('build:doctorReport.compileOnceMoreWithThis2'),
    };
  }
  if (f.shownDecision === 'force-platform') {
    return {
      status: 'attention',
      summary: 'Zarn Forge · ' + (f.buildMode === 'exact-match' ? t('build:doctorReport.nativeArtifactReuse') : t('build:doctorReport.nativeSafeBuild')),
      explanation: `${f.coreDetail}${t('build:doctorReport.actualBuild2', { routeName: f.routeName, compileTime: f.compileTime })}`,
      recommendation: t('build:doctorReport.theNativeRouteIsReliable'),
    };
  }
  if (f.buildMode === 'full-build' && !f.forcedRebuild) {
    return {
      status: 'attention',
      summary: f.decision === 'allow-fast' ? 'Zarn Forge · ' + t('build:doctorReport.firstBuild') : t('build:doctorReport.thisWasAFullBuild'),
      explanation: t('build:doctorReport.theCoreAndDependenciesWere', { compileTime: f.compileTime }),
      recommendation: t('build:doctorReport.keepTheBoardAndDependencies'),
    };
  }
  if (f.buildMode === 'exact-match') {
    return {
      status: 'healthy',
      summary: f.decision === 'allow-fast' ? 'Zarn Forge · ' + t('build:doctorReport.directArtifactReuse') : t('build:doctorReport.exactCacheHit'),
      explanation: t('build:doctorReport.codeAndEnvironmentAreUnchanged'),
      recommendation: t('build:doctorReport.nothingToDo'),
    };
  }
  if (f.buildMode === 'arduino-cli-incremental') {
    return {
      status: 'attention',
      summary: t('build:doctorReport.arduinoCliRanAnIncremental'),
      explanation: t('build:doctorReport.noFastRouteTookPart', { compileTime: f.compileTime }),
      recommendation: t('build:doctorReport.theResultIsReliableCompiling'),
    };
  }
  if (f.buildMode === 'arduino-cli-incremental-fallback' || f.buildMode === 'arduino-cli-full-fallback') {
    return {
      status: 'attention',
      summary: t('build:doctorReport.fastRouteFellBackSafely'),
      explanation: t('build:doctorReport.theFastRouteWasUnavailable', { routeName: f.routeName, compileTime: f.compileTime }),
      recommendation: t('build:doctorReport.theResultIsReliableIf'),
    };
  }
  return null;
}
