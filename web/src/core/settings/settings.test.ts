import { describe, expect, it } from 'vitest';
import { gigabytes, previous_roots_text, read_system_paths, storage_error_text, storage_status_from_paths, system_path_label } from './data_storage';
import { k_reminder_interval_ms, progress_text, read_update_progress, take_reminder } from './updates';

describe('storage texts', () => {
  it('replaces the known Chinese refusals in English only', () => {
    const refused = '迁移失败：请从安装版 Zarn 启动器打开软件后管理数据目录';
    expect(storage_error_text(refused, true)).toBe('Open Zarn from the installed launcher to manage data storage directories.');
    expect(storage_error_text(refused, false)).toBe(refused);
    expect(storage_error_text('disk full', true)).toBe('disk full');
  });

  it('formats sizes and earlier folders', () => {
    expect(gigabytes(1_610_612_736)).toBe('1.50');
    expect(previous_roots_text(['/a', '/b', '/a'], true)).toBe('/a; /b');
    expect(previous_roots_text(['/a', '/b'], false)).toBe('/a；/b');
  });

  it('keeps missing system paths and drops malformed rows', () => {
    expect(read_system_paths([['Data', '/d', true], ['Gone', '/g', false], ['Bad', 3, true], { label: 'x', path: '/x' }])).toEqual([
      { label: 'Data', path: '/d', exists: true },
      { label: 'Gone', path: '/g', exists: false },
    ]);
  });

  it('finds the storage folders among the system paths when no launcher configured them', () => {
    const paths = read_system_paths([
      ['应用配置目录', '/home/ada/.local/share/zarn', true],
      ['应用数据根目录 (Sysroot)', '/home/ada/.local/share/zarn/v91', true],
      ['Arduino 核心与工具链', '/home/ada/.local/share/zarn/v91/packages', false],
      ['编译输出目录 (临时)', '/run/user/1000/zarn/ZARN_Builds', false],
    ]);
    expect(storage_status_from_paths(paths, ['/home/ada/Documents/Zarn', '/mnt/more'])).toEqual({
      root: '/home/ada/.local/share/zarn/v91',
      assets: '/home/ada/.local/share/zarn/v91/packages',
      temp: '/run/user/1000/zarn/ZARN_Builds',
      projects: '/home/ada/Documents/Zarn',
      externalAssets: false,
      previousRoots: [],
    });
    expect(storage_status_from_paths([], []).projects).toBe('');
  });

  it('names the system paths in English in the English interface only', () => {
    expect(system_path_label('CCache 编译缓存', true)).toBe('ccache build cache');
    expect(system_path_label('CCache 编译缓存', false)).toBe('CCache 编译缓存');
    expect(system_path_label('Something new', true)).toBe('Something new');
  });
});

describe('updates', () => {
  it('reads progress stages and shows megabytes with one decimal', () => {
    expect(read_update_progress({ downloaded: 5, total: 9, stage: 'verifying' })?.stage).toBe('verifying');
    expect(read_update_progress({ stage: 'other' })).toBeNull();
    expect(progress_text({ downloaded: 1_572_864, total: 10_485_760 })).toBe('1.5 / 10.0 MB');
  });

  it('reminds at most once per six hours and never while suppressed', () => {
    const start = 1_000_000;
    expect(take_reminder(start, true)).toBe(false);
    expect(take_reminder(start, false)).toBe(true);
    expect(take_reminder(start + k_reminder_interval_ms - 1, false)).toBe(false);
    expect(take_reminder(start + k_reminder_interval_ms, false)).toBe(true);
  });
});
