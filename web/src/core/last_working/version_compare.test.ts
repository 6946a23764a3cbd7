import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { sha256_hex } from '../hash/sha256';
import { BuildReportStore } from '../compile_doctor/report_store';
import { create_report_publishers, type ReportPublisherContext } from '../compile_doctor/publishers';
import { read_environment_snapshot } from '../compile_doctor/environment_snapshot';
import { fixture, memory_storage, uno_build_evidence, uno_environment } from '../compile_doctor/fixtures/fixtures';
import { failed_device_health_report, type DeviceHealthReport } from '../device_health/device_health';
import { compare_last_working_version, current_project_state, type CurrentObservations, type CurrentProjectState } from './version_compare';
import type { LastWorkingVersionView } from './version_view';
import { parse_board_text } from '../board_text/board_text';

const pick = translator('zh-CN');

const workspace = (blocks: object[]) => JSON.stringify({ blocks: { languageVersion: 0, blocks } });
const kept_workspace = workspace([
  { type: 'setup', id: 'a', x: 10, y: 20, next: { block: { type: 'print', id: 'b', fields: { TEXT: 'hi' } } } },
  { type: 'led', id: 'c', fields: { PIN: 13 } },
]);
const kept_code = 'void setup() {}\nvoid loop() {}\n';

function kept(overrides: Partial<LastWorkingVersionView> = {}): LastWorkingVersionView {
  return {
    id: '1734500000000-0123456789abcdef0123456789abcdef',
    verifiedAt: '2026-12-18T10:00:00.000Z',
    project: {
      name: 'Blink',
      originalPath: '/p/Blink.zarn',
      workspaceJson: kept_workspace,
      workspaceSha256: sha256_hex(kept_workspace),
      generatedCode: kept_code,
      generatedCodeSha256: sha256_hex(kept_code),
      board: 'arduino:avr:nano:cpu=atmega328',
      boardPackageId: '',
      boardOptionsJson: '{}',
      blockCount: 3,
    },
    lock: { content: '{}', sha256: 'f'.repeat(64), dependencies: [{ name: 'Servo', version: '1.2.0', contentSha256: 'e'.repeat(64) }] },
    environment: {
      coreId: 'arduino:avr',
      coreVersion: '1.8.6',
      fqbn: 'arduino:avr:nano:cpu=atmega328',
      optimization: '-Os',
      compileProfile: 'release',
      arduinoCliVersion: '1.1.1',
      toolchainKey: 'a'.repeat(64),
      buildSignature: 'b'.repeat(64),
    },
    firmware: { artifacts: [{ flashAddress: null }], partition: null },
    device: { chip: 'ATmega328P', flashBytes: 32768, psramBytes: null },
    resources: { flashUsedBytes: 1200, ramUsedBytes: 200 },
    ...overrides,
  };
}

function now(overrides: Partial<CurrentProjectState> = {}): CurrentProjectState {
  return {
    workspaceJson: kept_workspace,
    generatedCode: kept_code,
    blockCount: 3,
    fqbn: 'arduino:avr:nano:cpu=atmega328',
    boardPackageId: '',
    coreId: 'arduino:avr',
    coreVersion: '1.8.6',
    boardOptions: {},
    arduinoCliVersion: '1.1.1',
    toolchainKey: 'a'.repeat(64),
    buildSignature: 'b'.repeat(64),
    buildEvidenceRecordedAt: '2026-12-18T11:00:00.000Z',
    dependencyInventory: [{ name: 'servo', version: '1.2.0' }],
    deviceHealth: { chip: 'ATmega328P', flashBytes: 32768, psramBytes: null },
    resources: { flash: { usedBytes: 1200 }, ram: { usedBytes: 200 } },
    ...overrides,
  };
}

const blink_identity = { projectPath: '/p/Blink.zarn', requestedFqbn: 'arduino:avr:uno', sessionId: 1, codeFingerprint: 'c', runId: 'run-1' };

/** The report publishers of a build of "/p/Blink.zarn" for the Uno. */
function blink_publishers(overrides: Partial<ReportPublisherContext> = {}) {
  return create_report_publishers({
    buildEvidence: uno_build_evidence,
    board: parse_board_text(uno_build_evidence.fqbn),
    compileEnvironment: uno_environment,
    projectPath: '/p/Blink.zarn',
    requestedFqbn: 'arduino:avr:uno',
    resourceTargetIdentity: blink_identity,
    currentTargetIdentity: () => blink_identity,
    runEvidenceIsCurrent: () => true,
    readLog: () => '',
    appendCompileLog: () => undefined,
    store: new BuildReportStore(),
    storage: memory_storage(),
    ...overrides,
  });
}

const codes = (current: CurrentProjectState, version = kept()) => compare_last_working_version(version, current, pick).items.map((item) => item.code);

describe('comparing the project with its last working version', () => {
  it('finds nothing to explain in the unchanged project, and says so', () => {
    const report = compare_last_working_version(kept(), now(), pick);
    expect(report.items).toEqual([]);
    expect(report).toMatchObject({ identical: true, summaryCode: 'identical', summary: '当前工程与上一个可用版本没有发现可解释差异。' });
  });

  it('tells changed, added and removed blocks apart by id, ignoring position and order', () => {
    const moved = workspace([
      { type: 'led', id: 'c', x: 99, fields: { PIN: 13 } },
      { type: 'setup', id: 'a', x: 0, y: 0, next: { block: { type: 'print', id: 'b', fields: { TEXT: 'hi' } } } },
    ]);
    expect(codes(now({ workspaceJson: moved }))).toEqual(['workspaceSerializationChanged']);

    const edited = workspace([
      { type: 'setup', id: 'a', x: 10, y: 20, next: { block: { type: 'print', id: 'b', fields: { TEXT: 'bye' } } } },
      ...['servo', 'tone', 'delay', 'servo'].map((type, index) => ({ type, id: `n${index}` })),
    ]);
    const report = compare_last_working_version(kept(), now({ workspaceJson: edited, blockCount: 6 }), pick);
    const [changed, added, removed] = report.items;
    expect(changed).toMatchObject({ code: 'blocksChanged', severity: 'warning', before: '3', after: '6' });
    // Only the edited block: its predecessor's signature leaves out the chain that holds it.
    expect(changed.params.count).toBe(1);
    expect(added).toMatchObject({ code: 'blocksAdded', before: '无', after: '"servo"、"tone"、"delay"' });
    expect(removed).toMatchObject({ code: 'blocksRemoved', before: '"led"', after: '无' });

    // A number changed inside a delay inside the loop: the number's block alone, not the blocks around it.
    const loop = (ms: number) =>
      workspace([{ type: 'loop', id: 'l', inputs: { DO: { block: { type: 'delay', id: 'd', inputs: { MS: { shadow: { type: 'math_number', id: 'm', fields: { NUM: ms } } } } } } } }]);
    const nested = compare_last_working_version(kept({ project: { ...kept().project, workspaceJson: loop(500), workspaceSha256: sha256_hex(loop(500)) } }), now({ workspaceJson: loop(250) }), pick);
    expect(nested.items.map((item) => [item.code, item.params.count])).toEqual([['blocksChanged', 1]]);

    const many = workspace(['a1', 'a2', 'a3', 'a4', 'a5'].map((type) => ({ type, id: type })));
    expect(compare_last_working_version(kept(), now({ workspaceJson: many }), pick).items.find((item) => item.code === 'blocksAdded')?.after).toBe('"a1"、"a2"、"a3" 等 5 类');
  });

  it('reports one board option as an FQBN change and that option', () => {
    const report = compare_last_working_version(kept(), now({ fqbn: 'arduino:avr:nano:cpu=atmega328old' }), pick);
    expect(report.items.map((item) => [item.code, item.severity, item.before, item.after])).toEqual([
      ['fqbnChanged', 'important', 'arduino:avr:nano:cpu=atmega328', 'arduino:avr:nano:cpu=atmega328old'],
      ['boardOptionChanged', 'warning', 'atmega328', 'atmega328old'],
    ]);
    expect(report.summary).toBe('与上次成功烧录相比有 2 项变化，其中 1 项需要优先确认。');
    // An option set only in the editor's board options counts too; a missing one is "默认/未设置".
    const overlaid = compare_last_working_version(kept(), now({ fqbn: 'arduino:avr:nano', boardOptions: { cpu: 'atmega328', clock: '8' } }), pick);
    expect(overlaid.items.filter((item) => item.code === 'boardOptionChanged').map((item) => [item.params.option, item.before, item.after])).toEqual([['clock', '默认/未设置', '8']]);
  });

  it('counts build evidence only when it is not older than the version', () => {
    const changed = now({ toolchainKey: 'c'.repeat(64), arduinoCliVersion: '1.2.0' });
    expect(codes(changed)).toEqual(['cliChanged', 'toolchainChanged']);
    const older = compare_last_working_version(kept(), { ...changed, buildEvidenceRecordedAt: '2026-12-18T09:00:00.000Z' }, pick);
    expect(older.items.map((item) => [item.code, item.params.advice])).toEqual([['toolchainEvidenceMissing', '现有证据早于可用版本，请在当前完整配置下重新编译一次']]);
    expect(older.identical).toBe(true);
    const none = compare_last_working_version(kept(), now({ arduinoCliVersion: undefined, toolchainKey: undefined, buildSignature: undefined, buildEvidenceRecordedAt: undefined }), pick);
    expect(none.items[0].params.advice).toBe('请先在当前完整配置下成功编译一次');
  });

  it('compares libraries by lower-case name against the resolution, else the inventory, else leaves them pending', () => {
    const resolved = compare_last_working_version(kept(), now({ resolvedDependencies: [{ name: 'SERVO', version: '1.3.0' }, { name: 'Wire', version: null }] }), pick);
    expect(resolved.items.map((item) => [item.code, item.severity, item.before, item.after])).toEqual([
      ['dependencyVersionChanged', 'warning', 'Servo@1.2.0', 'SERVO@1.3.0'],
      ['dependencyAdded', 'info', '无', 'Wire'],
    ]);
    expect(compare_last_working_version(kept(), now({ dependencyInventory: [] }), pick).items.map((item) => [item.code, item.title])).toEqual([['dependencyMissing', '当前环境缺少 Servo']]);
    const pending = compare_last_working_version(kept(), now({ dependencyInventory: undefined }), pick).items;
    expect(pending.map((item) => [item.code, item.params.count, item.before])).toEqual([['dependencyResolutionPending', 1, 'Servo@1.2.0']]);
  });

  it('names the device and resource changes, and the missing device check as a note', () => {
    const report = compare_last_working_version(kept(), now({ deviceHealth: { chip: 'ATmega328PB', flashBytes: 32768, psramBytes: 2 * 1024 * 1024 }, resources: { flash: { usedBytes: 1300 } } }), pick);
    expect(report.items.map((item) => [item.code, item.severity, item.after])).toEqual([
      ['deviceChipChanged', 'important', 'ATmega328PB'],
      ['psramChanged', 'warning', '2.00 MiB'],
      ['programSpaceChanged', 'info', '1.3 KiB'],
    ]);
    const unchecked = compare_last_working_version(kept({ firmware: { artifacts: [], partition: { path: 'p.bin', sha256: 'd'.repeat(64) } } }), now({ deviceHealth: null }), pick);
    expect(unchecked.items.map((item) => item.code)).toEqual(['partitionEvidenceSaved', 'deviceCheckMissing']);
    expect(unchecked.summaryCode).toBe('identical');
  });

  it('flags the Core and a changed sketch', () => {
    const report = compare_last_working_version(kept(), now({ coreVersion: null, generatedCode: 'void setup() {}\n' }), pick);
    expect(report.items.map((item) => [item.code, item.after])).toEqual([
      ['generatedCodeChanged', `${sha256_hex('void setup() {}\n').slice(0, 10)}…`],
      ['coreChanged', 'arduino:avr@未安装/未识别'],
    ]);
    expect(report.summary).toBe('与上次成功烧录相比有 2 项变化，其中 1 项需要优先确认。');
  });

  it('compares with what the last build of this target used and measured, and with the board its device check found', () => {
    const store = new BuildReportStore();
    blink_publishers({ store }).publishCompileResources(fixture('uno_compile_libraries.answer.log'), false, 'arduino:avr:uno', null);
    const { resources, usedLibraries } = store.getState();
    const checked = failed_device_health_report({ requestId: 1, fqbn: 'arduino:avr:uno', port: '/dev/ttyACM0' }, 'x', translator('zh-CN'));
    const answered: DeviceHealthReport = { ...checked, outcome: 'complete', device: { ...checked.device, chip: 'ATmega328P' }, memory: { flashBytes: 65536, psramBytes: null } };
    const version = kept({ lock: { content: '{}', sha256: 'f'.repeat(64), dependencies: [{ name: 'beacon light', version: '2.0.0', contentSha256: 'e'.repeat(64) }] } });
    const compare = (fqbn: string, observed: CurrentObservations) => {
      const captured = { workspaceJson: kept_workspace, code: kept_code, board: fqbn, boardPackageId: '', fqbn, options: '{}', buildTarget: null, blockCount: 3 };
      const state = current_project_state(captured, {}, { 'arduino:avr': '1.8.6' }, null, observed);
      return compare_last_working_version(version, state, pick).items.filter((item) => item.group === 'dependencies' || item.group === 'device' || item.group === 'resources');
    };

    expect(compare('arduino:avr:uno', { resources, usedLibraries, deviceHealth: answered }).map((item) => [item.code, item.before, item.after])).toEqual([
      ['dependencyVersionChanged', 'beacon light@2.0.0', 'Beacon Light@2.1.0'],
      ['dependencyAdded', '无', '灯塔库@0.3'],
      ['flashChanged', '32.0 KiB', '64.0 KiB'],
      ['programSpaceChanged', '1.2 KiB', '444 B'],
      ['ramChanged', '200 B', '9 B'],
    ]);
    // A failed check says nothing of the board; observations of another target say nothing of this one.
    expect(compare('arduino:avr:uno', { resources, usedLibraries, deviceHealth: checked }).map((item) => item.code)).toContain('deviceCheckMissing');
    expect(compare('arduino:avr:nano', { resources, usedLibraries, deviceHealth: answered }).map((item) => item.code)).toEqual(['dependencyResolutionPending', 'deviceCheckMissing']);
  });

  it('after a compile and the upload that made the version, the evidence is that compile\'s, unless the upload built other code', () => {
    const diagnostics = JSON.parse(fixture('uno_compile.diagnostics.json'));
    const storage = memory_storage();
    const publish = (at: string, answer: unknown, codeFingerprint = uno_environment.codeFingerprint) =>
      blink_publishers({ storage, compileEnvironment: { ...uno_environment, codeFingerprint }, now: () => new Date(at) }).publishCompileDoctor(true, answer, 1, '');
    // The upload answers no diagnostics and keeps its version a moment after it built.
    const version = kept({
      verifiedAt: '2026-12-18T10:00:30.000Z',
      project: { ...kept().project, board: 'arduino:avr:uno' },
      environment: { ...kept().environment, fqbn: 'arduino:avr:uno', coreVersion: uno_environment.coreVersion, arduinoCliVersion: diagnostics.environment.cliVersion, toolchainKey: diagnostics.environment.toolchainKey, buildSignature: diagnostics.environment.buildSignature },
    });
    const evidence_items = () => {
      const captured = { workspaceJson: kept_workspace, code: kept_code, board: 'arduino:avr:uno', boardPackageId: '', fqbn: 'arduino:avr:uno', options: '{}', buildTarget: null, blockCount: 3 };
      const state = current_project_state(captured, {}, { 'arduino:avr': uno_environment.coreVersion }, read_environment_snapshot(storage, '/p/Blink.zarn'), { resources: null, usedLibraries: null, deviceHealth: null });
      return compare_last_working_version(version, state, pick).items.filter((item) => item.group === 'environment').map((item) => item.code);
    };

    publish('2026-12-18T10:00:00.000Z', diagnostics);
    publish('2026-12-18T10:00:31.000Z', null);
    expect(evidence_items()).toEqual([]);
    publish('2026-12-18T10:00:40.000Z', null, 'other code');
    expect(evidence_items()).toEqual(['toolchainEvidenceMissing']);
  });
});
