import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { device_evidence, flashed_segment_count, reported_size, version_checkpoint, type LastWorkingVersionView } from './version_view';

const pick = translator('zh-CN');

describe('the last working version as the dialog shows it', () => {
  it('writes sizes in B, KiB and MiB, and says when the board did not report one', () => {
    expect([null, 0, 1023, 1024, 1536, 4 * 1024 * 1024].map((bytes) => reported_size(bytes, pick))).toEqual([
      '未明确报告',
      '0 B',
      '1023 B',
      '1.0 KiB',
      '1.5 KiB',
      '4.00 MiB',
    ]);
  });

  it('names PSRAM only where the board can carry it or reported some', () => {
    const evidence = (coreId: string, psramBytes: number | null) =>
      device_evidence({ environment: { coreId }, device: { chip: 'C', flashBytes: 1024, psramBytes } } as LastWorkingVersionView, translator('en-US'));
    expect(evidence('arduino:avr', null)).toBe('C · Flash 1.0 KiB');
    expect(evidence('esp32:esp32', null)).toBe('C · Flash 1.0 KiB · PSRAM not reported');
    expect(evidence('esp32:esp32', 2048)).toBe('C · Flash 1.0 KiB · PSRAM 2.0 KiB');
  });

  it('counts the flashed segments: the addressed ones, or the one HEX of an AVR board', () => {
    const version = (addresses: (string | null)[]) =>
      ({ firmware: { artifacts: addresses.map((flashAddress) => ({ flashAddress })) } }) as LastWorkingVersionView;
    expect(flashed_segment_count(version([null]))).toBe(1);
    expect(flashed_segment_count(version(['0x1000', '0x8000', null, '0x10000']))).toBe(3);
  });
});

describe('restoring the project of the last working version', () => {
  it('is a checkpoint of the kept project, the package defaulting to the board', () => {
    const version = {
      id: '1734500000000-0123456789abcdef0123456789abcdef',
      verifiedAt: '2026-12-18T10:00:00.000Z',
      project: { name: 'Lamp', originalPath: '/p/Lamp.zarn', workspaceJson: '{}', generatedCode: 'void loop() {}', board: 'arduino:avr:mega', boardPackageId: '', boardOptionsJson: '{"cpu":"atmega2560"}', blockCount: 4 },
    } as LastWorkingVersionView;
    expect(version_checkpoint(version, '/p/Lamp.zarn')).toEqual({
      schemaVersion: 1,
      id: version.id,
      projectPath: '/p/Lamp.zarn',
      projectName: 'Lamp',
      reason: 'last_working_version',
      createdAt: '2026-12-18T10:00:00.000Z',
      workspaceJson: '{}',
      code: 'void loop() {}',
      board: 'arduino:avr:mega',
      boardPackageId: 'arduino:avr:mega',
      options: '{"cpu":"atmega2560"}',
      buildTarget: null,
      blockCount: 4,
    });
  });
});
