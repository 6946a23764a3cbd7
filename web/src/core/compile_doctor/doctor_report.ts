// The compile doctor: which route a build took, where its time went, whether its caches and the
// fast-route evidence held, and what the user should do. Structured diagnostics win; the log is
// the fallback for every fact, and unknown lines never fail it.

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

const k_route_names: Record<string, [string, string]> = {
  'exact-match': ['完整缓存命中', 'Exact cache hit'],
  'fast-relink': ['重链接构建', 'Relink build'],
  'native-relink-compile-only': ['NativeRelink 局部构建', 'NativeRelink partial build'],
  'native-relink-graph-transition': ['NativeRelink 依赖图重构', 'NativeRelink dependency graph rebuild'],
  'arduino-cli-core-seeded': ['Arduino CLI Core 复用构建', 'Arduino CLI build on a reused core'],
  'full-build': ['完整构建', 'Full build'],
  'arduino-cli-incremental': ['Arduino CLI 增量构建', 'Arduino CLI incremental build'],
  'arduino-cli-incremental-fallback': ['Arduino CLI 增量回退', 'Arduino CLI incremental fallback'],
  'arduino-cli-full-fallback': ['Arduino CLI 完整回退', 'Arduino CLI full fallback'],
};

export function route_name(buildMode: string, english = false): string {
  const name = k_route_names[buildMode];
  return name ? bilingual(english, name[0], name[1]) : bilingual(english, '常规编译', 'Regular compile');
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
  if (previous.fqbn !== current.fqbn) changes.push(bilingual(english, '板卡或编译选项已变化', 'The board or its options changed'));
  const oldCore = previous.coreVersion.trim();
  const newCore = current.coreVersion.trim();
  if (oldCore !== '' && newCore !== '' && oldCore !== newCore) {
    changes.push(bilingual(english, `核心版本由 ${oldCore} 变为 ${newCore}`, `Core version changed from ${oldCore} to ${newCore}`));
  }
  if (previous.includeHeaders !== current.includeHeaders) {
    changes.push(bilingual(english, '使用的头文件集合已变化', 'The set of included headers changed'));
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
  const t = (zh: string, en: string) => bilingual(english, zh, en);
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
        summary: t('编译链路正常', 'Compile chain healthy'),
        explanation: t(`${routeName}，实际编译 ${compileTime}。`, `${routeName}, actual build ${compileTime}.`),
        recommendation: t('当前无需处理。', 'Nothing to do.'),
      }
    : {
        status: 'problem',
        summary: t('编译失败', 'Compile failed'),
        explanation: t('编译器返回错误，请查看下方第一条红色日志。', 'The compiler reported an error; see the first red line of the log below.'),
        recommendation: t('先按错误位置修复代码或依赖，再重新编译。', 'Fix the code or dependency at the error location, then compile again.'),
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
        recommendation: t('环境变化会让旧缓存安全失效，这是正常保护，不建议强行复用。', 'Environment changes safely invalidate old caches; this is normal protection, do not force reuse.'),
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
  const t = (zh: string, en: string) => bilingual(f.english, zh, en);
  const lockWait = format_duration(f.lockWaitMs);
  if (f.lockWaitMs >= 5000) {
    return {
      status: 'problem',
      summary: t('后台任务严重阻塞前台编译', 'Background work badly blocked the compile'),
      explanation: t(`前台编译等待编译锁 ${lockWait}，后台预热或缓存维护占用了同一板卡。`, `The compile waited ${lockWait} for the compile lock held by background warm-up or cache maintenance.`),
      recommendation: t('请让同板卡的后台预热先让出编译锁；无需清理缓存。', 'Let the same-board background warm-up yield the compile lock; do not clear caches.'),
    };
  }
  if (f.lockWaitMs >= 1000) {
    return {
      status: 'attention',
      summary: t('编译锁等待偏长', 'Long compile lock wait'),
      explanation: t(`${f.routeName}，等待编译锁 ${lockWait}，实际编译 ${f.compileTime}。`, `${f.routeName}, waited ${lockWait} for the compile lock, actual build ${f.compileTime}.`),
      recommendation: t('后台预热结束后再编译会更快；无需清理缓存。', 'Compiling after background warm-up finishes is faster; do not clear caches.'),
    };
  }
  if (k_fast_routes.has(f.buildMode)) {
    if (f.authorized) {
      return {
        status: 'healthy',
        summary: 'Zarn Forge · ' + t('热构建', 'hot build'),
        explanation: t(`${f.routeName}，快速路径已验证，实际编译 ${f.compileTime}。`, `${f.routeName} on a verified fast route, actual build ${f.compileTime}.`),
        recommendation: t('当前无需处理。', 'Nothing to do.'),
      };
    }
    const summary =
      f.decision === 'allow-fast'
        ? t('快速资格证据不完整', 'fast qualification evidence incomplete')
        : f.decision === 'force-platform'
          ? t('构建路由证据不一致', 'build route evidence inconsistent')
          : t('快速资格待验证', 'fast qualification unverified');
    return {
      status: 'attention',
      summary: 'Zarn Forge · ' + summary,
      explanation: t(`${f.routeName}完成，实际编译 ${f.compileTime}；快速路径证据未能验证，本次不计为快速构建。`, `${f.routeName} finished, actual build ${f.compileTime}; the fast-route evidence could not be verified, so this build is not counted as fast.`),
      recommendation: t('保持当前配置再编译一次；若仍提示，请在板卡设置中重新认证。', 'Compile once more with this configuration; if it persists, requalify the board in its settings.'),
    };
  }
  if (f.shownDecision === 'force-platform' && f.authorized && f.certificateMatched) {
    const committed = /ESP32 library NativeRelink baseline committed;.*authorization=certified/.test(f.log);
    const healthy = (summary: string, explanation: string): Verdict => ({
      status: 'healthy',
      summary: 'Zarn Forge · ' + summary,
      explanation,
      recommendation: t('当前无需处理。', 'Nothing to do.'),
    });
    if (committed) return healthy(t('已认证依赖基线', 'certified dependency baseline'), t(`已建立认证依赖基线，实际编译 ${f.compileTime}。`, `Certified dependency baseline committed, actual build ${f.compileTime}.`));
    if (f.buildMode === 'exact-match') return healthy(t('已认证产物复用', 'certified artifact reuse'), t('已认证产物直接复用。', 'Certified artifacts reused directly.'));
    if (f.buildMode === 'full-build') {
      return f.forcedRebuild
        ? healthy(t('已认证 · 重建基线', 'certified · baseline rebuilt'), t(`强制重建了认证基线，实际编译 ${f.compileTime}。`, `The certified baseline was rebuilt, actual build ${f.compileTime}.`))
        : healthy(t('已认证 · 首次建立基线', 'certified · first baseline'), t(`首次建立认证基线，实际编译 ${f.compileTime}。`, `First certified baseline built, actual build ${f.compileTime}.`));
    }
    const skipped = f.log.includes('ESP32 library NativeRelink baseline commit skipped');
    return {
      status: 'attention',
      summary: 'Zarn Forge · ' + t('已认证安全构建', 'certified safe build'),
      explanation: skipped
        ? t('本次未提交 ESP32 依赖基线，下次编译仍走安全路径。', 'The ESP32 dependency baseline was not committed; the next build still takes the safe route.')
        : t(`${f.routeName}，实际编译 ${f.compileTime}。`, `${f.routeName}, actual build ${f.compileTime}.`),
      recommendation: t('保持当前配置再编译一次即可复用认证基线。', 'Compile once more with this configuration to reuse the certified baseline.'),
    };
  }
  if (f.shownDecision === 'force-platform') {
    return {
      status: 'attention',
      summary: 'Zarn Forge · ' + (f.buildMode === 'exact-match' ? t('原生产物复用', 'native artifact reuse') : t('原生安全构建', 'native safe build')),
      explanation: `${f.coreDetail}${t(`${f.routeName}，实际编译 ${f.compileTime}。`, ` ${f.routeName}, actual build ${f.compileTime}.`)}`,
      recommendation: t('平台原生路径结果可靠；如需更快，请在板卡设置中完成本机认证。', 'The native route is reliable; qualify the board locally for faster builds.'),
    };
  }
  if (f.buildMode === 'full-build' && !f.forcedRebuild) {
    return {
      status: 'attention',
      summary: f.decision === 'allow-fast' ? 'Zarn Forge · ' + t('首次构建', 'first build') : t('本次执行了完整构建', 'This was a full build'),
      explanation: t(`核心与依赖已完整编译，实际编译 ${f.compileTime}；之后的编译会复用这些结果。`, `The core and dependencies were fully compiled, actual build ${f.compileTime}; later builds reuse them.`),
      recommendation: t('保持板卡与依赖不变，下次编译会更快。', 'Keep the board and dependencies unchanged for a faster next build.'),
    };
  }
  if (f.buildMode === 'exact-match') {
    return {
      status: 'healthy',
      summary: f.decision === 'allow-fast' ? 'Zarn Forge · ' + t('产物直达', 'direct artifact reuse') : t('完整缓存命中', 'Exact cache hit'),
      explanation: t('代码与环境均未变化，直接复用了上次的固件产物。', 'Code and environment are unchanged; the previous firmware was reused.'),
      recommendation: t('当前无需处理。', 'Nothing to do.'),
    };
  }
  if (f.buildMode === 'arduino-cli-incremental') {
    return {
      status: 'attention',
      summary: t('Arduino CLI 执行了增量构建', 'Arduino CLI ran an incremental build'),
      explanation: t(`快速路径未参与，实际编译 ${f.compileTime}。`, `No fast route took part, actual build ${f.compileTime}.`),
      recommendation: t('结果可靠；保持当前配置再次编译可复用缓存。', 'The result is reliable; compiling again with this configuration reuses caches.'),
    };
  }
  if (f.buildMode === 'arduino-cli-incremental-fallback' || f.buildMode === 'arduino-cli-full-fallback') {
    return {
      status: 'attention',
      summary: t('快速路径已安全回退', 'Fast route fell back safely'),
      explanation: t(`快速路径不可用，已改用 ${f.routeName}，实际编译 ${f.compileTime}。`, `The fast route was unavailable; ${f.routeName} was used, actual build ${f.compileTime}.`),
      recommendation: t('结果可靠，无需处理；如频繁出现请提交本次日志。', 'The result is reliable; if this repeats, submit this log.'),
    };
  }
  return null;
}
