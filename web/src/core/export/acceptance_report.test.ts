import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import type { CompileDoctorReport } from '../compile_doctor/doctor_report';
import type { DeviceHealthReport } from '../device_health/device_health';
import type { LastWorkingVersionView } from '../last_working/version_view';
import type { ResourceReport } from '../resource_figures/resource_report';
import { resource_usage } from '../resource_figures/size_figures';
import { sha256_hex } from '../hash/sha256';
import { board_capabilities, build_acceptance_report, type AcceptanceInput } from './acceptance_report';
import { render_acceptance_html } from './acceptance_html';
import { sanitize_note } from './note_privacy';
import { parse_board_text, platform_of_board_text } from '../board_text/board_text';

const zh = translator('zh-CN');

const workspace = JSON.stringify({ blocks: { blocks: [{ type: 'setup', next: { block: { type: 'print' } } }, { type: 'print' }] } });
const code = 'void setup() {}\nvoid loop() {}\n';
const recordedAt = '2026-12-18T12:00:00.000Z';

function evidence(fqbn: string, overrides: object = {}) {
  return {
    schemaVersion: 1 as const,
    runId: 'run-1',
    kind: 'compile' as const,
    boardPackageId: 'arduino-avr',
    fqbn,
    coreId: platform_of_board_text(fqbn),
    coreVersion: '1.8.6',
    workspaceSha256: sha256_hex(workspace),
    generatedCodeSha256: sha256_hex(code),
    port: '',
    workspaceFingerprint: '',
    recordedAt,
    ...overrides,
  };
}

function doctor(fqbn: string, success: boolean, bound: object = {}): CompileDoctorReport {
  return { targetFqbn: fqbn, success, profile: 'release', totalMs: 1200, recordedAt, projectBuildEvidence: evidence(fqbn, bound) } as unknown as CompileDoctorReport;
}

function resources(fqbn: string, flashTotal: number | null): ResourceReport {
  return {
    fqbn,
    flash: { ...resource_usage(924, flashTotal), baselineCapacityChanged: false },
    ram: { ...resource_usage(9, 2048), baselineCapacityChanged: false },
    uploaderMemory: null,
    linkerMapSummary: null,
    baselineLinkerMapSummary: null,
    recordedAt,
    projectBuildEvidence: evidence(fqbn),
  };
}

function version(fqbn: string, coreVersion: string): LastWorkingVersionView {
  return {
    id: 'v1',
    verifiedAt: recordedAt,
    project: {
      name: 'Blink',
      originalPath: '/p/Blink.zarn',
      workspaceJson: workspace,
      workspaceSha256: sha256_hex(workspace),
      generatedCode: code,
      generatedCodeSha256: sha256_hex(code),
      board: fqbn,
      boardPackageId: 'arduino-avr',
      boardOptionsJson: '{}',
      blockCount: 3,
    },
    lock: { content: '{}', sha256: 'f'.repeat(64), dependencies: [{ name: 'Servo', version: '1.2.0', contentSha256: 'e'.repeat(64) }] },
    environment: { coreId: 'arduino:avr', coreVersion, fqbn, optimization: '-Os', compileProfile: 'release', arduinoCliVersion: '1', toolchainKey: '', buildSignature: '' },
    firmware: { artifacts: [] },
    device: {},
    resources: {},
  };
}

function input(overrides: Partial<AcceptanceInput> = {}): AcceptanceInput {
  const fqbn = overrides.fqbn ?? 'arduino:avr:uno';
  return {
    projectName: ' Blink ',
    workspaceJson: workspace,
    generatedCode: code,
    blockCount: 3,
    boardName: 'Arduino Uno',
    boardId: 'arduino:avr:uno',
    boardPackageId: 'arduino-avr',
    fqbn,
    coreId: platform_of_board_text(fqbn),
    coreVersion: '1.8.6',
    boardPackage: null,
    compileReport: null,
    resourceReport: null,
    growth: null,
    deviceReport: null,
    preflight: null,
    lastWorkingVersion: null,
    buildLog: '',
    checkpoints: [],
    notes: { circuitDescription: '', testRecords: '' },
    savedConfiguration: null,
    ...overrides,
    // As the editor gives it: the fqbn's board decoded.
    board: overrides.board === undefined ? parse_board_text(fqbn) : overrides.board,
  };
}

const state_of = (report: ReturnType<typeof build_acceptance_report>, id: string) => report.health.checks.find((check) => check.id === id)?.state;

describe('build_acceptance_report', () => {
  it('counts only evidence bound to the current code and target', () => {
    const cases: { name: string; compile: CompileDoctorReport; build: string; check: string }[] = [
      { name: 'bound success', compile: doctor('arduino:avr:uno', true), build: 'passed', check: 'pass' },
      { name: 'bound failure', compile: doctor('arduino:avr:uno', false), build: 'failed', check: 'error' },
      { name: 'older workspace', compile: doctor('arduino:avr:uno', true, { workspaceSha256: 'a'.repeat(64) }), build: 'unverified-target', check: 'warning' },
      { name: 'other core version', compile: doctor('arduino:avr:uno', true, { coreVersion: '1.8.5' }), build: 'unverified-target', check: 'warning' },
      { name: 'other recording time', compile: doctor('arduino:avr:uno', true, { recordedAt: '2026-12-18T11:00:00.000Z' }), build: 'unverified-target', check: 'warning' },
    ];
    for (const row of cases) {
      const report = build_acceptance_report(input({ compileReport: row.compile }), new Date(), zh);
      expect([row.name, report.build.state, state_of(report, 'compile-result')]).toEqual([row.name, row.build, row.check]);
      if (row.build === 'unverified-target') expect(report.build.recordedAt).toBeNull();
    }
  });

  it('leaves used and total bytes both null while a capacity is unknown', () => {
    const known = build_acceptance_report(input({ compileReport: doctor('arduino:avr:uno', true), resourceReport: resources('arduino:avr:uno', 32256) }), new Date(), zh);
    expect([known.build.flashUsedBytes, known.build.flashTotalBytes, known.build.ramUsedBytes, known.build.ramTotalBytes]).toEqual([924, 32256, 9, 2048]);
    expect(state_of(known, 'resource-budget')).toBe('pass');
    const unknown = build_acceptance_report(input({ compileReport: doctor('arduino:avr:uno', true), resourceReport: resources('arduino:avr:uno', null) }), new Date(), zh);
    expect([unknown.build.flashUsedBytes, unknown.build.flashTotalBytes, unknown.build.ramUsedBytes]).toEqual([null, null, 9]);
    expect(state_of(unknown, 'resource-budget')).toBe('info');
  });

  it('takes dependencies only from a last working version of the same Core version', () => {
    const bound = build_acceptance_report(input({ lastWorkingVersion: version('arduino:avr:uno', '1.8.6') }), new Date(), zh);
    expect(bound.dependencies).toEqual({ lockAvailable: true, lockSha256: 'f'.repeat(64), entries: [{ name: 'Servo', version: '1.2.0', contentSha256: 'e'.repeat(64) }], allVersioned: true });
    expect([state_of(bound, 'last-working-version'), state_of(bound, 'dependency-lock')]).toEqual(['pass', 'pass']);
    const other = build_acceptance_report(input({ lastWorkingVersion: version('arduino:avr:uno', '1.8.5') }), new Date(), zh);
    expect(other.dependencies.entries).toEqual([]);
    expect([state_of(other, 'last-working-version'), state_of(other, 'dependency-lock')]).toEqual(['warning', 'info']);
  });

  it('checks devices only on ESP32 boards and never inferred', () => {
    const avr = build_acceptance_report(input(), new Date(), zh);
    expect(avr.hardware.state).toBe('unsupported');
    expect(state_of(avr, 'device-health')).toBeUndefined();
    const esp32 = input({ fqbn: 'esp32:esp32:esp32', boardId: 'esp32:esp32:esp32', coreVersion: '3.0.0' });
    expect(build_acceptance_report(esp32, new Date(), zh).hardware.state).toBe('not-checked');
    const device = { outcome: 'complete', observedAt: recordedAt, target: { requestedFqbn: 'esp32:esp32:esp32', resolvedFqbn: 'esp32:esp32:esp32' }, device: { chip: 'ESP32-D0WD', revision: 'v3' }, memory: { flashBytes: 4194304, psramBytes: null }, checks: [] } as unknown as DeviceHealthReport;
    const checked = build_acceptance_report({ ...esp32, deviceReport: device }, new Date(), zh);
    expect([checked.hardware.state, checked.hardware.chip, state_of(checked, 'device-health')]).toEqual(['verified', 'ESP32-D0WD', 'pass']);
    const foreign = build_acceptance_report({ ...esp32, deviceReport: { ...device, target: { ...device.target, resolvedFqbn: 'esp32:esp32:s3' } } }, new Date(), zh);
    expect([foreign.hardware.state, state_of(foreign, 'device-health')]).toEqual(['not-checked', 'warning']);
    expect(foreign.limitations.at(-1)).toBe('已有的真机体检属于另一个完整 FQBN，已排除');
  });

  // The board check passes only for a board the core compiles for; an empty part or option is none.
  it.each([
    ['arduino:avr:uno', 'pass', true],
    ['arduino:avr:nano:cpu=atmega328', 'pass', true],
    ['arduino:avr:', 'error', false],
    ['arduino:avr:uno:', 'error', false],
    ['arduino:avr:uno:cpu=atmega328,', 'error', false],
    ['arduino:avr:uno:x:y', 'error', false],
  ])('checks the board target %j', (fqbn, state, lastWorking) => {
    expect(state_of(build_acceptance_report(input({ fqbn }), new Date(), zh), 'board-target')).toBe(state);
    expect(board_capabilities(fqbn).lastWorking).toBe(lastWorking);
  });

  it('keeps the Chinese health summary consistent with the counted states', () => {
    const report = build_acceptance_report(input({ coreVersion: null, compileReport: doctor('arduino:avr:uno', true, { workspaceSha256: 'a'.repeat(64) }) }), new Date(), zh);
    const counts = { pass: 0, warning: 0, error: 0, info: 0 };
    report.health.checks.forEach((check) => (counts[check.state] += 1));
    expect(report.health.counts).toEqual(counts);
    expect(report.health.summary).toBe(`${counts.error} 个确定问题，${counts.warning} 个警告`);
    expect(report.project).toMatchObject({ name: 'Blink', structure: { available: true, topLevelFlowCount: 2, blockTypes: [{ type: 'print', count: 2 }, { type: 'setup', count: 1 }] } });
  });
});

describe('board passport check', () => {
  const now = new Date('2026-12-18T13:00:00.000Z');
  const passport = (profile: object = {}, top: object = {}) => ({
    board: { id: 'arduino-avr', fqbn_base: 'arduino:avr:uno' },
    core: { package: 'arduino:avr', installed_version: '1.8.6', usable: true },
    certification_status: 'compile_passed',
    invalidated_reasons: [],
    source_package_sha256: '1'.repeat(64),
    source_content_sha256: '2'.repeat(64),
    installed_content_sha256: '3'.repeat(64),
    menu_schema_sha256: '4'.repeat(64),
    profiles: [
      {
        fqbn: 'arduino:avr:uno',
        status: 'compile_passed',
        checked_at: '2026-12-18T12:00:00.000Z',
        core_version: '1.8.6',
        toolchain_key: 'k',
        installed_content_sha256: '3'.repeat(64),
        evidence: { kind: 'compile-result', stage: 'compile', canonical_fqbn: 'arduino:avr:uno' },
        ...profile,
      },
    ],
    ...top,
  });
  it('verifies each stage only from the exact package, target and Core', () => {
    const cases: { name: string; boardPackage: AcceptanceInput['boardPackage']; state: string; stages: string[] }[] = [
      { name: 'no package', boardPackage: null, state: 'info', stages: ['info', 'info', 'info'] },
      { name: 'bound', boardPackage: { id: 'arduino-avr', passport: passport() }, state: 'pass', stages: ['pass', 'pass', 'pass'] },
      { name: 'checked ten minutes ahead', boardPackage: { id: 'arduino-avr', passport: passport({ checked_at: '2026-12-18T13:10:00.000Z' }) }, state: 'info', stages: ['pass', 'pass', 'info'] },
      { name: 'another package', boardPackage: { id: 'other-avr', passport: passport() }, state: 'warning', stages: ['warning', 'info', 'info'] },
      { name: 'expired', boardPackage: { id: 'arduino-avr', passport: passport({}, { certification_status: 'expired' }) }, state: 'warning', stages: ['warning', 'info', 'info'] },
      { name: 'core unusable', boardPackage: { id: 'arduino-avr', passport: passport({}, { core: { package: 'arduino:avr', installed_version: '1.8.6', usable: false } }) }, state: 'error', stages: ['pass', 'error', 'info'] },
      { name: 'quality failed', boardPackage: { id: 'arduino-avr', passport: passport(), quality_report: { status: 'failed' } }, state: 'error', stages: ['error', 'info', 'info'] },
    ];
    for (const row of cases) {
      const check = build_acceptance_report(input({ boardPackage: row.boardPackage }), now, zh).health.checks.find((each) => each.id === 'board-passport');
      expect([row.name, check?.state, check?.stages?.map((stage) => stage.state)]).toEqual([row.name, row.state, row.stages]);
    }
  });
});

describe('sanitize_note', () => {
  it('hides paths, addresses and credentials', () => {
    const cases: [string, string | null][] = [
      ['password: hunter2 at C:\\Users\\ada\\sketch', '密码: [口令已隐藏] at [本机路径已隐藏]'],
      ['see /home/ada/x.ino and file:///etc/passwd', 'see [本机路径已隐藏] and [本机路径已隐藏]'],
      ['board 00:1A:2B:3C:4D:5E, 001a.2b3c.4d5e', 'board [MAC 已隐藏], [MAC 已隐藏]'],
      ['mail ada@example.com, Authorization: Bearer abc.def', 'mail [邮箱已隐藏], Authorization: Bearer [令牌已隐藏]'],
      ['api_key=xyz ssid: HomeNet', 'token: [令牌已隐藏] SSID: [Wi-Fi 名称已隐藏]'],
      ['   ', null],
    ];
    for (const [note, expected] of cases) expect(sanitize_note(note)).toBe(expected);
  });
});

describe('render_acceptance_html', () => {
  it('escapes every inserted value and holds no active element', () => {
    const name = `<script>alert("x")</script>&'`;
    const report = build_acceptance_report(input({ projectName: name, notes: { circuitDescription: 'a\r\nb', testRecords: '<img src=x>' } }), new Date(), zh);
    const page = render_acceptance_html(report, 'zh-CN');
    expect(page.startsWith('<!doctype html><html lang="zh-CN">')).toBe(true);
    expect(page).toContain('&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;');
    expect(page).not.toMatch(/<script|<img|<link/i);
    expect(page).toContain('a<br>b');
  });
});
