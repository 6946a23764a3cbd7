import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { read_diagnostic_export, read_diagnostic_inspection, read_submission_export, read_submission_inspection } from './export_answers';
import { bundle_path, cleaned_base_name, default_bundle_name, package_path } from './export_names';
import { core_status_text } from './core_status';
import { diagnostic_items, type DiagnosticExportData } from './diagnostic_request';
import { build_acceptance_report } from './acceptance_report';
import { parse_board_text } from '../board_text/board_text';
import { check_submission_material, submission_request } from './submission_request';
import type { SourceScope } from './export_answers';

const zh = translator('zh-CN');
const k_en = translator('en-US');

const summary = { title: 'Zarn 本地诊断包', contentLevel: '不含源码', board: 'Uno', core: 'arduino:avr@1.8.6', fqbn: 'arduino:avr:uno', flash: '未提供', missingCore: false, failureStage: '未记录失败', sourceIncluded: false };
const inspection = { valid: true, schemaVersion: 1, includedFiles: 3, missingItems: 0, warnings: [], summary, networkUsed: false, uploadPerformed: false };

describe('diagnostic answers', () => {
  it('refuses malformed or untrustworthy answers with their texts', () => {
    const cases: [() => unknown, string][] = [
      [() => read_diagnostic_inspection(zh, { ...inspection, networkUsed: true }), '该文件声明使用了网络或自动上传，已拒绝作为本地诊断包打开'],
      [() => read_diagnostic_inspection(zh, { ...inspection, valid: false }), '诊断包未通过本地完整性检查'],
      [() => read_diagnostic_inspection(zh, { ...inspection, includedFiles: -1 }), '诊断包返回的计数字段无效：includedFiles'],
      [() => read_diagnostic_inspection(zh, { ...inspection, warnings: [1] }), '诊断包返回的列表字段无效：warnings'],
      [() => read_diagnostic_inspection(zh, { ...inspection, summary: { ...summary, board: ' ' } }), '诊断包返回缺少有效字段：board'],
      [() => read_diagnostic_inspection(zh, { ...inspection, summary: null }), '诊断包返回的中文摘要无效'],
      [() => read_diagnostic_export(zh, []), '诊断包导出结果无效'],
    ];
    for (const [read, message] of cases) expect(read).toThrow(message);
    expect(read_diagnostic_export(zh, { outputPath: '/o/b.zip', includedFiles: 2, missingItems: 1, omittedItems: 0, warnings: [], summary }).includedFiles).toBe(2);
  });
});

const package_summary = {
  projectName: 'Blink', blockCount: 1, workspaceSha256: 'a'.repeat(64), generatedCodeSha256: 'b'.repeat(64), boardName: 'Uno', boardId: 'uno', boardPackageId: 'arduino-avr',
  fqbn: 'arduino:avr:uno', coreId: 'arduino:avr', coreVersion: null, compileState: 'not-run', compileRecordedAt: null, flashUsedBytes: null, flashTotalBytes: null,
  ramUsedBytes: null, ramTotalBytes: null, dependencyLockAvailable: true, dependencyLockSha256: 'c'.repeat(64), dependencyCount: 1, dependenciesAllVersioned: true,
  hardwareState: 'unsupported', hardwareChip: null, hardwareFlashBytes: null, hardwarePsramBytes: null, checkpointCount: 0, healthSummary: '当前检查项未发现确定问题',
  healthPassCount: 1, healthWarningCount: 0, healthErrorCount: 0, healthInfoCount: 0,
};
const exported = {
  outputPath: '/o/demo.zarnpkg', packageFileName: 'demo.zarnpkg', packageSha256: 'd'.repeat(64), schemaVersion: 1, includedFiles: 6, sourceScope: 'editable_and_generated',
  hasDependencyLock: true, hasBuildEvidence: true, summary: package_summary, integrityVerified: true, publisherIdentityVerified: false, authenticityMessage: '完整性不等于签名',
  networkUsed: false, uploadPerformed: false,
};
const inspected = { ...exported, valid: true, format: 'zarn-project-package', kind: 'project-submission', generatedBy: { product: 'Zarn Desktop', version: '1', component: 'x' }, generatedAt: '2026-12-18T13:00:00.000Z', sourceDisclosureAcknowledged: true };

describe('submission answers', () => {
  it('checks the file count against the scope and the payload flags', () => {
    expect(read_submission_export(zh, exported).includedFiles).toBe(6);
    const cases: [() => unknown, string][] = [
      [() => read_submission_export(zh, { ...exported, includedFiles: 5 }), 'project.zarnpkg 返回的 includedFiles 与源码范围和实际载荷标志不一致'],
      [() => read_submission_export(zh, { ...exported, schemaVersion: 2 }), '导出返回了未知的 project.zarnpkg schemaVersion'],
      [() => read_submission_export(zh, { ...exported, packageSha256: 'D'.repeat(64) }), 'project.zarnpkg 返回字段 packageSha256 不是小写 SHA-256'],
      [() => read_submission_export(zh, { ...exported, packageFileName: 'a:b.zarnpkg' }), 'project.zarnpkg 返回字段 packageFileName 无效'],
      [() => read_submission_export(zh, { ...exported, publisherIdentityVerified: true }), 'project.zarnpkg 返回字段 publisherIdentityVerified 必须是 false'],
      [() => read_submission_export(zh, { ...exported, summary: { ...package_summary, blockCount: 2 ** 53 } }), 'project.zarnpkg 返回字段 blockCount 超出安全范围'],
      [() => read_submission_inspection(zh, { ...inspected, sourceDisclosureAcknowledged: false }), 'project.zarnpkg 的源码范围与披露确认不一致'],
      [() => read_submission_inspection(zh, { ...inspected, generatedAt: 'later' }), 'project.zarnpkg 的 generatedAt 无效'],
      [() => read_submission_inspection(zh, { ...inspected, summary: { ...package_summary, dependencyLockAvailable: false } }), 'project.zarnpkg 附加了依赖锁，但摘要声明依赖锁不可用'],
    ];
    for (const [read, message] of cases) expect(read).toThrow(message);
    expect(read_submission_inspection(zh, inspected).authenticityMessage).toBe('完整性不等于签名');
  });

  it('says why in English on an English page', () => {
    const en = translator('en-US');
    const cases: [() => unknown, string][] = [
      [() => read_submission_export(en, { ...exported, packageSha256: 'D'.repeat(64) }), 'project.zarnpkg answer field packageSha256 is not a lower-case SHA-256'],
      [() => read_submission_export(en, { ...exported, packageFileName: 'a:b.zarnpkg' }), 'project.zarnpkg answer field packageFileName is invalid'],
      [() => read_submission_inspection(en, { ...inspected, generatedAt: 'later' }), 'The generatedAt of project.zarnpkg is invalid'],
      [() => read_diagnostic_inspection(en, { ...inspection, warnings: [1] }), 'The diagnostic bundle answer has an invalid list field: warnings'],
    ];
    for (const [read, message] of cases) expect(read).toThrow(message);
  });
});

describe('export names', () => {
  it('completes and refuses save paths', () => {
    expect([bundle_path('/o/a'), bundle_path('/o/a.ZIP'), bundle_path('  ')]).toEqual(['/o/a.zip', '/o/a.ZIP', null]);
    expect(package_path('/o/demo', zh)).toEqual({ ok: true, path: '/o/demo.zarnpkg' });
    expect(package_path('/o/demo.zip', zh)).toEqual({ ok: false, error: '项目提交包不是普通 ZIP 改后缀，请使用 .zarnpkg' });
    expect(package_path('', zh)).toEqual({ ok: false, error: '请选择 project.zarnpkg 保存位置' });
    expect(package_path('', k_en)).toEqual({ ok: false, error: 'Choose where to save project.zarnpkg' });
    expect(default_bundle_name('/p/Blink.zarn', zh)).toBe('Blink-诊断包.zip');
    expect(default_bundle_name('/p/Blink.zarn', k_en)).toBe('Blink-diagnostic-bundle.zip');
    expect(default_bundle_name(null, zh, new Date('2026-12-18T13:05:09.123Z'))).toBe('Zarn-诊断包_2026-12-18_13-05-09-123.zip');
    expect(default_bundle_name(null, k_en, new Date('2026-12-18T13:05:09.123Z'))).toBe('Zarn-diagnostic-bundle_2026-12-18_13-05-09-123.zip');
    expect([cleaned_base_name(' a<b>:c"d/e\\f|g?h*i\u0001  j '), cleaned_base_name('  ')]).toEqual(['a-b--c-d-e-f-g-h-i--j', 'Zarn-project']);
  });
});

describe('core_status_text', () => {
  it('compares the bundle Core with the installed ones', () => {
    const installed = { 'arduino:avr': '1.8.6' };
    const cases: [string, boolean, Record<string, string> | null, string][] = [
      ['arduino:avr@1.8.6', false, null, '尚未检查当前电脑的 Core'],
      ['缺失（arduino:avr）', true, null, '诊断记录报告 Core 缺失'],
      ['缺失或未提供', true, installed, '诊断包未提供可比较的 Core 包名'],
      ['arduino:avr@1.8.5', false, installed, '当前电脑为 1.8.6，诊断包使用 1.8.5'],
      ['arduino:avr@1.8.6', false, installed, '当前电脑已安装 arduino:avr@1.8.6'],
      ['缺失(esp32:esp32)', true, installed, '当前电脑缺少 esp32:esp32'],
    ];
    for (const [core, missing, cores, expected] of cases) expect(core_status_text(core, missing, cores, zh)).toBe(expected);
  });
});

describe('diagnostic_items', () => {
  it('sends the last-working-version items only for boards that keep one', () => {
    const data = (fqbn: string): DiagnosticExportData =>
      ({
        fqbn,
        buildLog: '',
        options: {},
        report: build_acceptance_report({
          projectName: 'x', workspaceJson: '{}', generatedCode: '', blockCount: 0, boardName: null, boardId: 'b', boardPackageId: 'p', fqbn, board: parse_board_text(fqbn), coreId: 'v:a', coreVersion: null,
          boardPackage: null, compileReport: null, resourceReport: null, growth: null, deviceReport: null, preflight: null, lastWorkingVersion: null, buildLog: '', checkpoints: [],
          notes: { circuitDescription: '', testRecords: '' },
          savedConfiguration: null,
        }, new Date(), zh),
        lastWorking: null,
        qualityReports: [],
        sourceMap: null,
      }) as unknown as DiagnosticExportData;
    const kept = ['upload-manifest', 'zarn-lock', 'project-change-summary'];
    expect(diagnostic_items(data('arduino:avr:uno')).map((item) => item.id)).toEqual(expect.arrayContaining(kept));
    const samd = diagnostic_items(data('arduino:samd:mkr1000')).map((item) => item.id);
    expect(samd.filter((id) => kept.includes(id))).toEqual([]);
    expect(samd[0]).toBe('support');
    expect(diagnostic_items(data('arduino:samd:mkr1000')).find((item) => item.id === 'compile-log')).not.toHaveProperty('content');
  });
});

describe('submission_request', () => {
  it('sends the sources the scope names, and only after the confirmation', () => {
    const report = build_acceptance_report({
      projectName: 'x', workspaceJson: '{}', generatedCode: 'c', blockCount: 0, boardName: null, boardId: 'b', boardPackageId: 'p', fqbn: 'a:b:c', board: parse_board_text('a:b:c'), coreId: 'a:b', coreVersion: null,
      boardPackage: null, compileReport: null, resourceReport: null, growth: null, deviceReport: null, preflight: null, lastWorkingVersion: null, buildLog: '', checkpoints: [],
      notes: { circuitDescription: '', testRecords: '' }, savedConfiguration: null,
    }, new Date(), zh);
    const material = { workspaceJson: '{}', generatedSource: 'c', zarnLock: null };
    const sent = (scope: SourceScope) => Object.keys(submission_request('/o/p.zarnpkg', { scope, acknowledged: true, lock: false, evidence: true }, report, material, zh)).filter((key) => key === 'workspaceJson' || key === 'generatedSource');
    expect([sent('no_source'), sent('editable_project'), sent('generated_source'), sent('editable_and_generated')]).toEqual([[], ['workspaceJson'], ['generatedSource'], ['workspaceJson', 'generatedSource']]);
    expect(submission_request('/o/p.zarnpkg', { scope: 'no_source', acknowledged: false, lock: false, evidence: false }, report, material, zh)).toMatchObject({ sourceDisclosureAcknowledged: false });
    expect(() => submission_request('/o/p.zarnpkg', { scope: 'generated_source', acknowledged: false, lock: false, evidence: false }, report, material, zh)).toThrow('包含源码前必须明确确认敏感信息风险');
    expect(() => check_submission_material({ scope: 'no_source', acknowledged: false, lock: true, evidence: false }, material, zh)).toThrow('当前工程没有与本次代码、完整 FQBN 和 Core 匹配的 zarn.lock');
  });
});
