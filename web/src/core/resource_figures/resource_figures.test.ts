import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { fixture, memory_storage } from '../compile_doctor/fixtures/fixtures';
import type { LinkerMapSummary, ResourceAttribution } from './linker_map';
import { attribute_resources, linker_map_summary_from_log, shown_group_label, summary_lines_in_language, validate_linker_map_summary } from './linker_map';
import type { ResourceBaseline } from './resource_report';
import { growth_explanation, physical_memory_check, read_resource_baseline, resource_report, write_resource_baseline } from './resource_report';
import { format_bytes, resource_usage, size_figures, uploader_memory } from './size_figures';
import { parse_board_text } from '../board_text/board_text';

describe('size figures', () => {
  it('equal the size lines of a real Uno build and the core\'s own figures', () => {
    const figures = size_figures(fixture('uno_compile.answer.log'));
    const core = JSON.parse(fixture('uno_compile.diagnostics.json')).resources;
    expect(figures.flash).toMatchObject({ usedBytes: core.flashUsedBytes, totalBytes: 32256, freeBytes: 31296, reportedPercent: 2, level: 'normal', capacityKnown: true });
    expect(figures.ram).toMatchObject({ usedBytes: core.ramUsedBytes, totalBytes: 2048, freeBytes: 2039, reportedPercent: 0, capacityKnown: true });
  });

  it.each([
    ['short lines: capacity unknown', 'Sketch uses 32,256 bytes of program storage space.\nGlobal variables use 1 024 bytes of dynamic memory.', [32256, false], [1024, false]],
    [
      'colours, odd spacing, the last line wins',
      '\u001b[32mSketch  uses 10 bytes (1%) of program storage space. Maximum is 1000 bytes.\u001b[0m\nSKETCH USES 900 bytes (90%) of program storage space. Maximum is 1000 bytes.',
      [900, true],
      null,
    ],
    [
      'ESP8266 section sums',
      '. Variables and constants in RAM (global, static), used 28104 / 80192 bytes (35%)\n' +
        '║   DATA     1496     initialized variables\n║   RODATA   920      constants\n' +
        '. Instruction RAM (IRAM_ATTR, ICACHE_RAM_ATTR), used 59143 / 65536 bytes (90%)\n║   IRAM     59143    code in IRAM\n' +
        '. Code in flash (default, ICACHE_FLASH_ATTR), used 232408 / 1048576 bytes (22%)\n║   IROM     232408   code in flash',
      [293967, false],
      [28104, false],
    ],
    ['ESP8266 without RODATA', '║   DATA 1496 initialized variables\n║   IRAM 59143 code in IRAM\n║   IROM 232408 code in flash', null, null],
  ])('%s', (_name, log, flash, ram) => {
    const figures = size_figures(log);
    expect(figures.flash ? [figures.flash.usedBytes, figures.flash.capacityKnown] : null).toEqual(flash);
    expect(figures.ram ? [figures.ram.usedBytes, figures.ram.capacityKnown] : null).toEqual(ram);
  });

  it('levels from 80 and 90 percent', () => {
    expect([79, 80, 90].map((used) => resource_usage(used, 100).level)).toEqual(['normal', 'warning', 'critical']);
  });

  it.each([
    ['Detected flash size: 4MB', 4 * 1024 ** 2, null],
    ['Flash size: 16 MiB (from eFuse)\nFeatures: WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)', 16 * 1024 ** 2, 8 * 1024 ** 2],
    ['Detected PSRAM size: 64Mbit', null, 8 * 1024 ** 2],
    ['Flash size: 512KB', 512 * 1024, null],
  ])('uploader memory of %j', (log, flashBytes, psramBytes) => {
    expect(uploader_memory(log, '2026-01-01T00:00:00Z')).toMatchObject({ flashBytes, psramBytes, source: 'uploader-log' });
  });

  it('formats sizes', () => {
    expect([512, 1536, 150 * 1024, 3 * 1024 ** 2, 12.5 * 1024 ** 2, null].map(format_bytes)).toEqual(['512 B', '1.5 KB', '150 KB', '3.00 MB', '12.5 MB', '—']);
  });
});

const summary = (programOutputBytes: number, groups: [string, number][], fqbn = 'esp32:esp32:esp32'): LinkerMapSummary =>
  validate_linker_map_summary({
    schemaVersion: 1,
    fqbn,
    classifierId: 'gnu-ld-groups.v1',
    recordedAt: '2026-01-01T00:00:00Z',
    mapFileName: 'sketch.ino.map',
    mapSha256: 'a'.repeat(64),
    mapBytes: 100,
    programOutputBytes,
    ramOutputBytes: 0,
    accountedProgramBytes: groups.reduce((sum, [, bytes]) => sum + bytes, 0),
    accountedRamBytes: 0,
    groups: groups.map(([id, programBytes]) => ({ id, label: id, kind: id === 'sketch' ? 'generated-code' : 'library', programBytes, ramBytes: 0 })),
  })!;

describe('linker map summaries and attribution', () => {
  it('accepts only summaries that add up and name the build', () => {
    expect(summary(1000, [['sketch', 600], ['Wire', 300]])).not.toBeNull();
    const valid = { ...summary(1000, [['sketch', 600]]) };
    expect(validate_linker_map_summary({ ...valid, accountedProgramBytes: 601 })).toBeNull();
    expect(validate_linker_map_summary(valid, 'esp32:esp32:esp32s3')).toBeNull();
    expect(validate_linker_map_summary({ ...valid, mapFileName: '../x.map' })).toBeNull();
    const line = `[INFO] x\n[ZARN_LINKER_MAP_SUMMARY] ${JSON.stringify(valid)}\n`;
    expect(linker_map_summary_from_log(line, 'esp32:esp32:esp32')?.programOutputBytes).toBe(1000);
  });

  it('attributes growth to groups, keeps the remainder as linker overhead, and refuses sums that do not reconcile', () => {
    const baseline = summary(1000, [['sketch', 600], ['Wire', 300]]);
    const current = summary(1250, [['sketch', 700], ['Wire', 300], ['Servo', 140]]);
    const totals = { fqbn: 'esp32:esp32:esp32', flashUsed: 1250, flashDelta: 250, ramUsed: 0, ramDelta: 0, recordedAt: '2026-01-02T00:00:00Z' };
    const attribution = attribute_resources(current, baseline, totals)!;
    expect(attribution.contributions.map((c) => [c.id, c.flashDeltaBytes, c.evidence.locator])).toEqual([
      ['Servo', 140, 'sketch.ino.map -> sketch.ino.map :: Servo'],
      ['sketch', 100, 'sketch.ino.map -> sketch.ino.map :: sketch'],
      ['linker-overhead-unassigned', 10, 'sketch.ino.map -> sketch.ino.map :: unassigned-residual'],
    ]);
    expect(attribute_resources(current, baseline, { ...totals, flashUsed: 1251 })).toBeNull();

    const report = resource_report({
      fqbn: 'esp32:esp32:esp32',
      flash: resource_usage(1250, 4000),
      ram: null,
      uploaderMemory: null,
      linkerMapSummary: current,
      baseline: stored_baseline(resource_usage(1000, 4000)),
      recordedAt: totals.recordedAt,
      projectBuildEvidence: null,
    });
    expect(growth_explanation(report, attribution, 'zh-CN')).toMatchObject({ status: 'verified', message: 'Flash +250 B' });
    const overshoot: ResourceAttribution = {
      ...attribution,
      contributions: attribution.contributions.map((c, i) => (i === 0 ? { ...c, flashDeltaBytes: c.flashDeltaBytes + 1 } : c)),
    };
    expect(growth_explanation(report, overshoot, 'zh-CN')).toMatchObject({ status: 'rejected', message: expect.stringMatching(/^Flash \+250 B · 来源分摊之和/) });
    expect(growth_explanation(report, overshoot, 'en-US').message).toMatch(/^Flash \+250 B · The sources do not add up to the compiler's totals/);
    expect(growth_explanation(report, null, 'zh-CN').status).toBe('total-only');
  });
});

function stored_baseline(flash: ReturnType<typeof resource_usage>, fqbn = 'esp32:esp32:esp32'): ResourceBaseline {
  return { schemaVersion: 2, projectIdentitySha256: 'x', fqbn, requestedFqbn: fqbn, capturedAt: '2026-01-01T00:00:00Z', flash, ram: null, uploaderMemory: null, linkerMapSummary: null };
}

describe('resource report against the baseline', () => {
  const report = (flash: ReturnType<typeof resource_usage>, baseline: ResourceBaseline | null) =>
    resource_report({ fqbn: 'esp32:esp32:esp32', flash, ram: null, uploaderMemory: null, linkerMapSummary: null, baseline, recordedAt: 'now', projectBuildEvidence: null });

  it('gives deltas for the same capacity and none when the capacity changed', () => {
    const grown = report(resource_usage(1100, 4000), stored_baseline(resource_usage(1000, 4000))).flash;
    expect(grown?.deltaBytes).toBe(100);
    expect(grown?.deltaPercentagePoints).toBeCloseTo(2.5);
    const repartitioned = report(resource_usage(1100, 8000), stored_baseline(resource_usage(1000, 4000)));
    expect(repartitioned.flash).toMatchObject({ baselineCapacityChanged: true });
    expect(repartitioned.flash?.deltaBytes).toBeUndefined();
    expect(growth_explanation(repartitioned, null, 'zh-CN').status).toBe('incomparable');
    expect(growth_explanation(report(resource_usage(1, 2), null), null, 'zh-CN')).toMatchObject({ status: 'no-baseline', message: '暂无资源对比基线' });
    expect(growth_explanation(report(resource_usage(1, 2), null), null, 'en-US').message).toBe('No baseline to compare the resources with yet');
    // A baseline of another full FQBN is not compared.
    expect(report(resource_usage(1100, 4000), stored_baseline(resource_usage(1000, 4000), 'esp32:esp32:esp32s3')).flash?.deltaBytes).toBeUndefined();
  });

  it('stores the baseline per project and requested FQBN and checks it again on reading', () => {
    const storage = memory_storage();
    const baseline = stored_baseline(resource_usage(960, 32256), 'arduino:avr:uno');
    write_resource_baseline(storage, 'C:\\Projects\\Blink.zarn', { ...baseline, projectIdentitySha256: '' });
    expect(read_resource_baseline(storage, 'c:/projects/blink.zarn', 'arduino:avr:uno')).toBeNull();
    const [key] = storage.items.keys();
    expect(key).toMatch(/^zarn\.compile\.resources\.v2\.[0-9a-f]{64}\|arduino:avr:uno$/);
    const fixed = { ...baseline, projectIdentitySha256: key.slice('zarn.compile.resources.v2.'.length, -'|arduino:avr:uno'.length) };
    write_resource_baseline(storage, 'C:\\Projects\\Blink.zarn', fixed);
    expect(read_resource_baseline(storage, 'c:/projects/blink.zarn', ' arduino:avr:uno ')?.flash).toMatchObject({ usedBytes: 960, totalBytes: 32256, percent: (960 / 32256) * 100 });
    storage.setItem(key, JSON.stringify({ ...fixed, flash: { usedBytes: -1 }, ram: null }));
    expect(read_resource_baseline(storage, 'C:\\Projects\\Blink.zarn', 'arduino:avr:uno')).toBeNull();
  });

  it('compares the configured flash of an ESP board with the measured one', () => {
    const measured = { flashBytes: 4 * 1024 ** 2, psramBytes: 2 * 1024 ** 2, source: 'uploader-log' as const, measuredAt: 'now' };
    expect(physical_memory_check(parse_board_text('esp32:esp32:esp32s3:FlashSize=16M,PSRAM=disabled'), measured)).toMatchObject({
      flash: 'configured-larger',
      configuredFlashBytes: 16 * 1024 ** 2,
      psramDisabledButPresent: true,
    });
    expect(physical_memory_check(parse_board_text('esp32:esp32:esp32:flashsize=4MB'), measured).flash).toBe('match');
    expect(physical_memory_check(parse_board_text('esp32:esp32:esp32:FlashSize=2M'), measured).flash).toBe('configured-smaller');
    expect(physical_memory_check(parse_board_text('esp32:esp32:esp32'), null).flash).toBe('unknown');
  });
});

it('says the fixed group labels in the reader\'s language and keeps the names of libraries and archives', () => {
  const english = translator('en-US');
  const chinese = translator('zh-CN');
  const cases: [string, string, string, string][] = [
    ['generated-code', '生成代码', 'Generated code', '生成代码'],
    ['other-linker-input', '其他链接对象', 'Other linker inputs', '其他链接对象'],
    ['other-linker-input-overflow', '其他链接对象（4 组）', 'Other linker inputs (4 groups)', '其他链接对象（4 组）'],
    ['linker-overhead-unassigned', '链接布局、对齐及未分组段', 'Linker layout, alignment and ungrouped sections', '链接布局、对齐及未分组段'],
    ['arduino-core', 'Arduino Core', 'Arduino Core', 'Arduino Core'],
    [`library:${'a'.repeat(64)}`, '生成代码', '生成代码', '生成代码'],
  ];
  for (const [id, label, en, zh] of cases) expect([id, shown_group_label(id, label, english), shown_group_label(id, label, chinese)]).toEqual([id, en, zh]);
});

it('shows a real build log\'s summary line with the fixed labels in the reader\'s language and leaves the rest as logged', () => {
  const log = fixture('uno_upload_unplugged.stream.log');
  const english = summary_lines_in_language(log, translator('en-US'));
  const line = english.split('\n').find((each) => each.startsWith('[ZARN_LINKER_MAP_SUMMARY] '))!;
  expect(line).toContain('"label":"Other linker inputs"');
  expect(line).not.toMatch(/[\u4e00-\u9fff]/u);
  expect(JSON.parse(line.slice('[ZARN_LINKER_MAP_SUMMARY] '.length)).groups.map((group: { label: string }) => group.label)).toEqual(['Other linker inputs', 'gcc', 'c']);
  expect(english.split('\n').filter((each) => !each.startsWith('[ZARN_LINKER_MAP_SUMMARY] '))).toEqual(log.split('\n').filter((each) => !each.startsWith('[ZARN_LINKER_MAP_SUMMARY] ')));
  expect(summary_lines_in_language(log, translator('zh-CN'))).toBe(log);
});
