import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { installed_core_boards } from './board_manager';
import { system_boards, type BoardRecord, type CoreRequirement } from './catalogue';
import { parse_board_text } from '../board_text/board_text';
import { board_facts, evaluate_passport, expiration_line, expiration_reason_codes, lock_summary, normalize_status, read_success_history, success_summary, type InstalledCoreVersions } from './passport_view';

const zh = translator('zh-CN');

// As the board listing's reader makes it: the fqbn decoded once.
const custom = (fields: Partial<BoardRecord>): BoardRecord => {
  const record = { ...uno_record, ...fields };
  return { ...record, parts: parse_board_text(record.fqbn_base) };
};
const uno_record: Omit<BoardRecord, 'parts'> = {
  id: 'zarn-uno',
  name: 'Zarn Uno',
  icon: '',
  group: '',
  description: '',
  fqbn: 'arduino:avr:uno',
  fqbn_base: 'arduino:avr:uno',
  version: '1.0.0',
  vendor: 'Zarn',
  author: 'Zarn',
  pins: [],
  extensions: {},
  is_custom: true,
  usable: true,
  arduino_core: { package: 'arduino:avr', recommended_version: '1.8.7' },
  quality_report: { status: 'passed' },
  core_status: { status: 'tested_compatible', installed_version: '1.8.7', usable: true },
  passport: { certification_status: 'compile_certified', profiles: [{ status: 'compile_passed' }] },
};

const avr: InstalledCoreVersions = { 'arduino:avr': '1.8.7' };

const summary = (board: BoardRecord, installed: InstalledCoreVersions | null = avr) =>
  evaluate_passport(board, installed, zh).stages.map((stage) => `${stage.id}:${stage.status}`).join(' ');

describe('normalize_status', () => {
  it.each([
    [true, 'passed'],
    [false, 'failed'],
    [' Tested_Compatible ', 'passed'],
    ['newer_untested', 'warning'],
    ['known_incompatible', 'failed'],
    ['not_run', 'pending'],
    [{ state: 'ok' }, 'passed'],
    [{ compatible: false }, 'failed'],
    ['whatever', undefined],
  ])('reads %j as %s', (value, status) => {
    expect(normalize_status(value)).toBe(status);
  });
});

describe('evaluate_passport', () => {
  it('passes a certified custom board with its recommended core', () => {
    const evaluation = evaluate_passport(custom({}), avr, zh);
    expect(summary(custom({}))).toBe('structure:passed environment:passed compile:passed');
    expect(evaluation.canCreateProject).toBe(true);
  });

  it.each([
    ['a missing core', custom({ core_status: { status: 'core_missing', message: '核心尚未安装', usable: false }, usable: false, availability_error: '核心尚未安装' }), 'environment:failed', '核心尚未安装'],
    ['a failed report', custom({ quality_report: { status: 'failed' } }), 'structure:failed', '包结构检查失败'],
    ['no report yet', custom({ quality_report: undefined }), 'structure:pending', '第三方板卡必须先完成结构检查'],
    ['no real FQBN', custom({ fqbn_base: 'uno' }), 'environment:failed', '缺少真实 FQBN'],
  ])('blocks %s', (_name, board, stage, reason) => {
    const evaluation = evaluate_passport(board, avr, zh);
    expect(summary(board)).toContain(stage);
    expect(evaluation.canCreateProject).toBe(false);
    expect(evaluation.blockedReason).toBe(reason);
  });

  it('waits while the installed cores are read and warns of a core that needs revalidation', () => {
    expect(evaluate_passport(custom({}), null, zh)).toMatchObject({ canCreateProject: false, blockedReason: '正在检查核心环境，请稍候' });
    const newer = custom({ core_status: { status: 'newer_untested', installed_version: '1.8.8', usable: true }, passport: {} });
    expect(summary(newer)).toBe('structure:passed environment:warning compile:pending');
    expect(evaluate_passport(newer, avr, zh).canCreateProject).toBe(true);
  });

  it.each([
    [{ structure_check: 'failed' }, 'structure', 'failed', '包结构检查失败'],
    [{ quality_status: 'warning', quality_message: '图标缺失' }, 'structure', 'warning', '图标缺失'],
    [{ local_compilation: { status: 'revalidation_required', message: '核心已更新' } }, 'compile', 'warning', '核心已更新'],
    [{ compile_status: 'passed' }, 'compile', 'passed', '配置档案编译通过'],
    [{ device_verification: 'verified' }, 'device', 'passed', '真机验证通过'],
    [{ hardware_status: 'not_run' }, 'device', 'pending', '不影响离线编译认证'],
  ])('takes the stage %j states in place of the derived one', (stated, id, status, text) => {
    const board = custom({ fqbn_base: 'esp32:esp32:zb', arduino_core: { package: 'esp32:esp32' }, quality_report: { status: 'passed' }, passport: { profiles: [{ status: 'failed' }], ...stated } });
    const stage = evaluate_passport(board, { 'esp32:esp32': '3.0.0' }, zh).stages.find((candidate) => candidate.id === id);
    expect(stage).toMatchObject({ status, summary: text });
  });

  it('shows built-in boards structure and environment only, and ESP32 packages their device stage', () => {
    const uno = system_boards().find((board) => board.fqbn === 'arduino:avr:uno')!;
    expect(summary(uno, avr)).toBe('structure:passed environment:passed');
    // The version comes from the installed list when the record carries no core status.
    expect(evaluate_passport(uno, avr, zh).stages[1].summary).toBe('核心 1.8.7 已安装');
    expect(evaluate_passport(uno, {}, zh).stages[1].status).toBe('failed');
    expect(summary(custom({ fqbn_base: 'esp32:esp32:zb', arduino_core: { package: 'esp32:esp32' } }))).toContain('device:pending');
  });

  it('lets a project be created for a board of an installed core, and says where its definition comes from', () => {
    const [zero] = installed_core_boards(JSON.stringify({ boards: [{ name: 'Arduino MKRZERO', fqbn: 'arduino:samd:mkrzero', platform: { metadata: { id: 'arduino:samd' } } }] }));
    const installed = evaluate_passport(zero, { 'arduino:samd': '1.0.0' }, zh);
    expect(installed.stages.map((stage) => [stage.id, stage.status, stage.summary])).toEqual([
      ['structure', 'passed', '已安装核心的板卡定义'],
      ['environment', 'passed', '核心 1.0.0 已安装'],
    ]);
    expect(installed.canCreateProject).toBe(true);
    expect(evaluate_passport(zero, {}, zh).canCreateProject).toBe(false);
  });
});

describe('core environment', () => {
  const esp = (core: Partial<CoreRequirement>, status: Record<string, unknown> = {}) =>
    custom({ fqbn: 'esp32:esp32:zb', fqbn_base: 'esp32:esp32:zb', arduino_core: { package: 'esp32:esp32', ...core }, core_status: { installed_version: '3.3.7', ...status } });
  const environment_of = (board: BoardRecord) => {
    const stage = evaluate_passport(board, {}, zh).stages[1];
    return [stage.status, stage.summary, stage.detail].filter(Boolean).join(' | ');
  };

  it.each([
    ['above the tested maximum', esp({ recommended_version: '3.3.6', version_range: { maximum_exclusive: '3.3.7' } }), 'warning | 核心 3.3.7 高于已测试范围 | 已测试版本应低于 3.3.7；不会强制降级'],
    ['inside the declared range', esp({ recommended_version: '3.3.6', version_range: { maximum_exclusive: '3.4.0' } }), 'warning | 核心 3.3.7 在声明范围内，需自动复验'],
    ['reported passed but not recommended', esp({ recommended_version: '3.3.6', version_range: { maximum_exclusive: '3.4.0' } }, { status: 'passed' }), 'warning | 核心 3.3.7 不是推荐版本 | 推荐 3.3.6'],
    ['newer than recommended', esp({ recommended_version: 'v3.3' }), 'warning | 较新核心 3.3.7，需自动复验'],
    ['the recommended one, written shorter', esp({ recommended_version: '3.3.7' }), 'passed | 核心 3.3.7 可用'],
    ['tested without a recommendation', esp({ tested_versions: ['3.3.7'] }), 'passed | 核心 3.3.7 可用'],
    ['listed compatible', esp({ recommended_version: '3.3.6', compatible_versions: ['3.3.7'] }), 'warning | 核心 3.3.7 兼容，需自动复验'],
    ['below the minimum', esp({ min_version: '3.4' }), 'failed | 核心 3.3.7 低于最低 3.4'],
    ['known incompatible in a range', esp({ known_incompatible: [{ version_range: { minimum: '3.3.7', maximum_exclusive: '3.3.8' }, reason: 'I2C broken' }] }), 'failed | 核心 3.3.7 已知不兼容 | I2C broken'],
    ['known incompatible by version', esp({ known_incompatible_versions: ['3.3.7'] }), 'failed | 核心 3.3.7 已知不兼容'],
    ['reported failed, which only asks for revalidation', esp({ recommended_version: '3.3.7' }, { status: 'failed' }), 'warning | 核心 3.3.7 需要自动复验'],
  ])('%s', (_name, board, expected) => {
    expect(environment_of(board)).toBe(expected);
  });

  it('lets a board whose core only needs revalidation create projects, and asks for local certification', () => {
    const board = esp({ recommended_version: '3.3.6' }, { status: 'needs_revalidation', usable: false });
    const evaluation = evaluate_passport({ ...board, usable: false }, {}, zh);
    expect(evaluation).toMatchObject({ canCreateProject: true, needsLocalCertification: true });
    expect(evaluate_passport({ ...board, usable: false, availability_error: 'broken' }, {}, zh).canCreateProject).toBe(false);
    expect(evaluate_passport(custom({}), avr, zh).needsLocalCertification).toBe(false);
  });

  it('lists the action texts of the passport and the core check once', () => {
    const board = custom({ passport: { certification_status: 'compile_certified', profiles: [{ status: 'compile_passed' }], actions: ['安装推荐核心', '重新验证'] }, core_status: { installed_version: '1.8.7', actions: ['重新验证'] } });
    expect(evaluate_passport(board, avr, zh).actions).toEqual(['安装推荐核心', '重新验证']);
  });
});

describe('success history', () => {
  const record = (fields: Partial<Record<string, unknown>>) => ({
    boardPackageId: 'zarn-uno',
    fqbn: 'arduino:avr:uno',
    coreVersion: '1.8.7',
    operation: 'compile',
    completedAt: '2026-12-19T08:00:00Z',
    ...fields,
  });

  it('reads only complete records and counts distinct configurations of the installed core', () => {
    const history = read_success_history([
      record({}),
      record({ fqbn: 'arduino:avr:uno:cpu=x', completedAt: '2026-12-19T09:00:00Z' }),
      record({ operation: 'upload' }),
      record({ coreVersion: '1.8.6' }),
      record({ boardPackageId: 'other' }),
      record({ coreVersion: '' }),
      record({ operation: 'flash' }),
      record({ completedAt: 'later' }),
    ]);
    expect(history).toHaveLength(5);
    const summary = success_summary(history, custom({}), '1.8.7');
    expect([summary.compile, summary.upload]).toEqual([2, 1]);
    expect(summary.records[0].fqbn).toBe('arduino:avr:uno:cpu=x');
    expect(summary.records).toHaveLength(4);
  });
});

describe('certification expiry', () => {
  const texts: Record<string, string> = { core_version_changed: '当前 Core 版本已变化' };
  const line = (board: BoardRecord) => expiration_line(expiration_reason_codes(board), (code) => texts[code], zh);

  it.each([
    ['a certified board has none', custom({}), null],
    [
      "the passport's reasons, known and unknown codes",
      custom({ passport: { certification_status: 'expired', invalidated_reasons: ['core_version_changed', 'tool_changed', 'core_version_changed'] } }),
      '认证已过期：当前 Core 版本已变化；认证环境变化：tool_changed',
    ],
    ['an expired certification without reasons', custom({ passport: { certification_status: 'revalidation_required' } }), '认证已过期：认证环境变化：unknown'],
    ['a profile that needs revalidation', custom({ passport: { certification_status: 'compile_certified', profiles: [{ status: 'needs_revalidation' }] } }), '认证已过期：认证环境变化：unknown'],
  ])('%s', (_name, board, expected) => {
    expect(line(board)).toBe(expected);
  });
});

describe('board facts', () => {
  const facts = (board: BoardRecord, installed: InstalledCoreVersions | null = avr) => Object.fromEntries(board_facts(board, installed, zh).map((fact) => [fact.label, fact.value]));

  it('lists the profiles FQBNs once and the current and recommended cores with their versions', () => {
    const board = custom({ passport: { profiles: [{ fqbn: 'acme:avr:a' }, { fqbn: 'acme:avr:b' }, { fqbn: 'acme:avr:a' }] } });
    expect(facts(board)).toMatchObject({ '完整 FQBN': 'acme:avr:a、acme:avr:b', 当前核心: 'arduino:avr@1.8.7', 推荐核心: 'arduino:avr@1.8.7' });
  });

  it('says when the core is unknown or no version is recommended', () => {
    const board = custom({ core_status: {}, arduino_core: { package: 'arduino:avr' }, passport: {} });
    expect(facts(board, {})).toMatchObject({ '完整 FQBN': board.fqbn, 当前核心: '未安装或未识别', 推荐核心: '未声明；其他版本允许使用但需复验', 已验证核心版本: '暂无', 最近验证: '暂无' });
  });

  it('gives verified core versions, the last verification and the device models of verified profiles', () => {
    const board = custom({
      fqbn: 'esp32:esp32:zb',
      fqbn_base: 'esp32:esp32:zb',
      arduino_core: { package: 'esp32:esp32' },
      manifest: { hardware_variants: [{ id: 'v2', name: 'ZB v2' }] },
      passport: {
        profiles: [
          { status: 'compile_passed', core_version: '3.3.6', checked_at: '2026-12-18T10:00:00+00:00' },
          { status: 'device_verified', core_version: '3.3.10', hardware_variant: 'v2', evidence: { checked_at: '2026-12-19T10:00:00+00:00' } },
          { status: 'device_verified', core_version: '3.3.6', evidence: { device: { chip: 'ESP32-S3' } } },
          { status: 'failed', core_version: '3.4.0', checked_at: 'never' },
        ],
      },
    });
    expect(facts(board)).toMatchObject({ 已验证核心版本: '3.3.6、3.3.10', 最近验证: '2026-12-19T10:00:00+00:00', 设备型号: 'ZB v2、ESP32-S3' });
    expect(facts(custom({}))).not.toHaveProperty('设备型号');
  });

  it.each([
    ['a certified passport', custom({}), 'zarn.lock 有效'],
    ['with its verified core', custom({ passport: { certification_status: 'compile_certified', profiles: [{ status: 'compile_passed', core_version: '1.8.7' }] } }), 'zarn.lock 有效 · 1.8.7'],
    ['invalidated', custom({ passport: { certification_status: 'compile_certified', invalidated_reasons: ['core_version_changed'] } }), 'zarn.lock 已过期'],
    ['a failed lock of its own', custom({ zarn_lock: { status: 'failed' } }), 'zarn.lock 已过期'],
    ['not yet certified', custom({ passport: {} }), 'zarn.lock 待认证'],
  ])('sums the cache credential up: %s', (_name, board, expected) => {
    expect(lock_summary(board, zh)).toBe(expected);
  });
});
