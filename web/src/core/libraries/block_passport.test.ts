import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';

import { block_package_passport, passport_badge, runtime_activation, runtime_label, stage_line } from './block_passport';

const hash = 'a'.repeat(64);
const sections = { semantics: {}, dependencies: [], output: {}, hardware: {}, generation: {}, constraints: [], examples: [], errors: [] };
const complete = {
  id: 'acme.leds',
  manifest: { hardware_validation: { tested_targets: [{ fqbn: 'arduino:avr:uno', board_name: 'Uno', levels: ['compile', 'upload'], tested_at: '2026-12-01' }, { fqbn: 'arduino:avr:nano', levels: ['compile'], tested_at: '2026-12-05' }] } },
  block_manifest: { schema_version: 2, id: 'acme.leds', blocks: [{ type: 'led_on', ...sections }] },
  block_entrypoints: { blocks: 'blocks.json', generator: 'zarn-generator.json', toolbox: 'toolbox.xml' },
  quality_report: { package_kind: 'block-library', status: 'passed', package_id: 'acme.leds', source_content_sha256: hash, validated_consumers: ['import-gate', 'runtime-loader'] },
  runtime_activation: { state: 'declarative-safe', executablePresent: false, contentSha256: hash },
};
const statuses = (record: unknown) => block_package_passport(record).stages.map((stage) => `${stage.id}:${stage.status}:${stage.detailCode}`);

describe('block package passport', () => {
  it('stages a complete package, with tests the author declares', () => {
    const passport = block_package_passport(complete);
    expect(statuses(complete)).toEqual([
      'structure:passed:structurePassed',
      'semantics:passed:semanticsComplete',
      'runtime:passed:runtimePassed',
      'compile:declared:compileDeclared',
      'device:declared:deviceDeclared',
    ]);
    expect([passport.summary, passport.passed, passport.total]).toEqual(['attention', 3, 5]);
    const english = translator('en-US');
    expect(stage_line(passport.stages[3], english).detail).toBe('The author declares 2 compile targets: Uno、arduino:avr:nano (2026-12-05), not independently verified');
    expect(passport_badge(passport, english)).toBe('Block passport Attention 3/5');
  });

  it.each([
    [{ quality_report: null }, 0, 'structure:pending:qualityReportMissing'],
    [{ quality_report: { ...complete.quality_report, package_kind: 'arduino-library' } }, 0, 'structure:failed:wrongPackageKind'],
    [{ quality_report: { ...complete.quality_report, status: 'failed', error_count: 2 } }, 0, 'structure:failed:qualityBlocked'],
    [{ quality_report: { ...complete.quality_report, package_id: 'other' } }, 0, 'structure:failed:packageIdMismatch'],
    [{ quality_report: { ...complete.quality_report, validated_consumers: ['runtime-loader'] } }, 0, 'structure:warning:structureEvidenceMissing'],
    [{ block_manifest: { ...complete.block_manifest, schema_version: 1 } }, 1, 'semantics:warning:legacySchema'],
    [{ block_manifest: { ...complete.block_manifest, blocks: [] } }, 1, 'semantics:failed:emptyManifest'],
    [{ block_manifest: { ...complete.block_manifest, blocks: [{ type: 'x', ...sections, errors: null }] } }, 1, 'semantics:warning:semanticsIncomplete'],
    [{ runtime_activation: { ...complete.runtime_activation, contentSha256: 'b'.repeat(64) } }, 2, 'runtime:warning:runtimeEvidenceMissing'],
    [{ runtime_activation: { state: 'approved' } }, 2, 'runtime:warning:legacyTrustInsufficient'],
    [{ runtime_activation: { state: 'legacy-disabled' } }, 2, 'runtime:failed:legacyDisabled'],
    [{ manifest: {} }, 4, 'device:pending:deviceUndeclared'],
  ])('stages %j', (change, index, expected) => {
    expect(statuses({ ...complete, ...change })[index]).toBe(expected);
  });

  it('is blocked when a stage failed and names the missing evidence', () => {
    const passport = block_package_passport({ ...complete, runtime_activation: { state: 'quality-blocked', reason: 'bad hash' }, quality_report: { ...complete.quality_report, validated_consumers: [] } });
    expect(passport.summary).toBe('blocked');
    expect(stage_line(passport.stages[0], translator('zh-CN')).detail).toBe('结构证据缺少：importConsumer');
    expect(stage_line(passport.stages[2], translator('zh-CN')).detail).toBe('运行时已阻止：bad hash');
  });

  it.each([
    [{ has_blocks: true }, 'quality-blocked', 'Code blocked', 'danger'],
    [{ has_blocks: false }, 'not-applicable', 'No executable block code', 'neutral'],
    [{ runtime_activation: { state: 'declarative-safe' } }, 'declarative-safe', 'Declarative runtime', 'safe'],
    [{ runtime_activation: { state: 'approval-required' } }, 'approval-required', 'Code disabled', 'warning'],
  ])('shows the runtime of %j', (record, state, label, tone) => {
    const activation = runtime_activation(record);
    expect(activation.state).toBe(state);
    expect(runtime_label(activation.state, translator('en-US'))).toEqual({ label, tone });
  });
});
