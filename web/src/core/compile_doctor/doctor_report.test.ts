import { describe, expect, it } from 'vitest';
import type { CompileEnvironmentSnapshot, DoctorInput } from './doctor_report';
import { build_mode_from_log, compile_doctor_report, format_duration, k_forge_contract_id } from './doctor_report';
import { fixture, uno_environment } from './fixtures/fixtures';

const uno = uno_environment;

function input(overrides: Partial<DoctorInput>): DoctorInput {
  return { success: true, diagnostics: null, durationMs: 2000, log: '', environment: uno, previousEnvironment: null, ...overrides };
}

// Structured diagnostics of a build the Forge engine vouches for, with one member changed.
function forge(engine: Record<string, unknown>, rest: Record<string, unknown> = {}) {
  return {
    schemaVersion: 1,
    fqbn: 'arduino:avr:uno',
    engine: {
      id: 'zarn-forge',
      schemaVersion: 1,
      productVersion: '1',
      contractId: k_forge_contract_id,
      coreVersion: '1.8.7',
      decision: 'allow-fast',
      source: 'builtin-matrix',
      reasonCodes: ['qualified'],
      ...engine,
    },
    environment: { cliVersion: '1.4.1', toolchainKey: 'k', buildSignature: 's' },
    ...rest,
  };
}

describe('compile doctor', () => {
  it('reads a real first build on an unqualified core', () => {
    const report = compile_doctor_report(
      input({ diagnostics: JSON.parse(fixture('uno_compile.diagnostics.json')), log: fixture('uno_compile.stream.log') }),
    );
    expect(report).toMatchObject({
      status: 'attention',
      summary: 'Zarn Forge · 原生安全构建',
      buildMode: 'full-build',
      profile: 'release',
      totalMs: 3837,
      cliCompileMs: 3178,
      lockWaitMs: 0,
      forgeDecision: 'force-platform',
      forgeEvidenceCurrent: true,
      forgeFastAuthorized: false,
      forgeCoreStatus: 'safe-fallback',
      forgeCoreStatusLabel: 'KOMB Core 1.8.7 · 安全回退',
      forgeReasonDetails: ['当前 Core 版本尚无 KOMB 资格证据（当前 Core 1.8.7）'],
      toolchainIdentitySource: 'strong-content',
    });
    expect(report.explanation.startsWith(report.forgeCoreStatusDetail)).toBe(true);
    expect(report.forgeCoreStatusDetail).toContain('1.8.6、1.8.8');
  });

  it('falls back to the log for the route, timings and cache facts', () => {
    const report = compile_doctor_report(input({ log: fixture('uno_compile.stream.log'), durationMs: 4100 }));
    expect([report.buildMode, report.totalMs, report.cliCompileMs, report.lockWaitMs, report.libraryResolutionMs]).toEqual([
      'full-build',
      4100,
      3200,
      0,
      0,
    ]);
    expect([report.summary, report.forgeDecision, report.profile]).toEqual(['本次执行了完整构建', null, 'unknown']);
    const missed = compile_doctor_report(
      input({ log: '[Timing DIAG] Exact-match cache MISS: code_changed, fqbn_changed\nCore cache injected directly\n[Timing] Library resolution: 1.5s' }),
    );
    expect([missed.missReasons, missed.coreCache, missed.libraryResolutionMs, missed.precompileMs]).toEqual([['code_changed', 'fqbn_changed'], true, 1500, 1500]);
  });

  it.each([
    ['Cached build (Exact Match)\n[INFO] Full Build: x', 'exact-match'],
    ['[INFO] Fast Relink path: sketch only', 'fast-relink'],
    ['[INFO] Full Build: x\nFast Relink fallback: no database', 'arduino-cli-full-fallback'],
    ['Build cache directory detected\nFast Relink bypassed, falling back', 'arduino-cli-incremental-fallback'],
    ['Arduino CLI incremental build: reuse', 'arduino-cli-incremental'],
    ['nothing known', 'unknown'],
  ])('route of %j', (log, mode) => {
    expect(build_mode_from_log(log)).toBe(mode);
  });

  it.each([
    ['lock wait beats a cache hit', { buildMode: 'exact-match', timing: { lockWaitMs: 1200 } }, 'attention', '编译锁等待偏长'],
    ['a long lock wait is a problem', { buildMode: 'exact-match', timing: { lockWaitMs: 5000 } }, 'problem', '后台任务严重阻塞前台编译'],
    ['an authorized fast route', forge({}, { buildMode: 'fast-relink' }), 'healthy', 'Zarn Forge · 热构建'],
    ['another contract', forge({ contractId: 'other' }, { buildMode: 'fast-relink' }), 'attention', 'Zarn Forge · 快速资格证据不完整'],
    ['a forced platform route on the fast path', forge({ decision: 'force-platform' }, { buildMode: 'native-relink-compile-only' }), 'attention', 'Zarn Forge · 构建路由证据不一致'],
    ['a certified baseline', forge({ decision: 'force-platform' }, { buildMode: 'full-build', cache: { nativeRelinkCertificateMatched: true } }), 'healthy', 'Zarn Forge · 已认证 · 首次建立基线'],
    ['a cache hit', { buildMode: 'exact-match' }, 'healthy', '完整缓存命中'],
    ['a fast cache hit', forge({}, { buildMode: 'exact-match' }), 'healthy', 'Zarn Forge · 产物直达'],
    ['a fallback', { buildMode: 'arduino-cli-full-fallback' }, 'attention', '快速路径已安全回退'],
  ])('%s', (_name, diagnostics, status, summary) => {
    const report = compile_doctor_report(input({ diagnostics }));
    expect([report.status, report.summary]).toEqual([status, summary]);
  });

  it('treats an unauthorized allow-fast as no decision and qualifies the core of the exact board', () => {
    const report = compile_doctor_report(input({ diagnostics: forge({ source: 'conservative-fallback' }, { buildMode: 'full-build' }), environment: { ...uno, coreVersion: '1.8.6' } }));
    expect([report.forgeDecision, report.forgeEvidenceCurrent]).toEqual([null, false]);
    expect([report.forgeCoreStatus, report.forgeCoreStatusLabel]).toEqual(['certified-evidence-available', 'KOMB Core 1.8.6 · 已有资格证据']);
    const nano = compile_doctor_report(input({ diagnostics: { fqbn: 'arduino:avr:nano:cpu=atmega328old' }, environment: { ...uno, coreVersion: '1.8.8' } }));
    expect(nano.forgeCoreStatus).toBe('local-certification-required');
  });

  it('says what changed since the last successful build, and a failure is a problem', () => {
    const previous: CompileEnvironmentSnapshot = {
      schemaVersion: 2,
      projectIdentitySha256: 'p',
      capturedAt: '2026-01-01T00:00:00Z',
      fqbn: 'arduino:avr:nano',
      coreId: 'arduino:avr',
      coreVersion: '1.8.6',
      codeFingerprint: 'x',
      includeHeaders: 'servo.h',
      profile: 'release',
      buildSignature: 's',
      cliVersion: 'c',
      toolchainKey: 't',
    };
    const report = compile_doctor_report(input({ diagnostics: { buildMode: 'exact-match' }, previousEnvironment: previous }));
    expect(report.environmentChanges).toEqual(['板卡或编译选项已变化', '核心版本由 1.8.6 变为 1.8.7', '使用的头文件集合已变化']);
    expect([report.status, report.recommendation]).toEqual(['attention', '环境变化会让旧缓存安全失效，这是正常保护，不建议强行复用。']);
    const failed = compile_doctor_report(input({ success: false, log: fixture('uno_compile_error.error.log') }));
    expect([failed.status, failed.summary]).toEqual(['problem', '编译失败']);
  });

  it('formats durations', () => {
    expect([0, 850, 1234, 12345].map(format_duration)).toEqual(['—', '850ms', '1.23s', '12.3s']);
  });
});
