import { describe, expect, it, vi } from 'vitest';

import { log_line_in_language, log_sections, tone_runs } from './log_lines';

describe('tone_runs', () => {
  it('gives each red line a block wrote a run of its own, and asks only red lines for their block', () => {
    const log = [
      '[INFO] Compiling sketch',
      '/b/sketch.ino:4:3: error: first',
      '/b/sketch.ino:5:3: error: second',
      '/b/sketch.ino:9:1: error: unmapped',
      'exit status 1 failed',
      '/b/sketch.ino:4:3: note: in expansion',
      '',
    ].join('\n');
    const blocks: Record<string, string> = { '/b/sketch.ino:4:3: error: first': 'a', '/b/sketch.ino:5:3: error: second': 'b' };
    const block_of = vi.fn((line: string) => blocks[line] ?? null);
    expect(tone_runs(log, () => undefined, block_of)).toEqual([
      { tone: 'info', text: '[INFO] Compiling sketch\n' },
      { tone: 'error', text: '/b/sketch.ino:4:3: error: first\n', blockId: 'a' },
      { tone: 'error', text: '/b/sketch.ino:5:3: error: second\n', blockId: 'b' },
      { tone: 'error', text: '/b/sketch.ino:9:1: error: unmapped\nexit status 1 failed\n' },
      { tone: 'plain', text: '/b/sketch.ino:4:3: note: in expansion\n' },
    ]);
    expect(block_of.mock.calls.map(([line]) => line)).toEqual(log.split('\n').slice(1, 5));
  });

});

describe('log sections', () => {
  it('sets the core\'s diagnostic lines apart from the lines a user reads, a blank line staying with the stretch before it', () => {
    const log = [
      '[INFO] Compile parallel jobs: 8',
      '[Timing DIAG] init+fqbn+arch: 1ms',
      '[Timing] Library resolution: 0.0s',
      '[INFO] Build Engine: zarn-forge/v1 decision=force-platform',
      '[INFO] Zarn Forge native route: no certificate',
      '[DIAG] Pre-build options: {}',
      '',
      '[INFO] Target Board: arduino:avr:uno',
      'Sketch uses 960 bytes (2%) of program storage space.',
      '[ZARN_DIAG] cache kept',
      '[WARN] Timing DIAG is not a prefix here',
      '',
    ].join('\n');
    expect(log_sections(log).map(({ diagnostic, first, text }) => [diagnostic, first, text.split('\n').length - 1])).toEqual([
      [false, 0, 1],
      [true, 1, 6],
      [false, 7, 2],
      [true, 9, 1],
      [false, 10, 1],
    ]);
    expect(log_sections(log).map((section) => section.text).join('')).toBe(log);
  });
});

describe('a line in the page\'s language', () => {
  // The line as the log holds it → as a Chinese page shows it; an English page shows every line as written.
  it.each([
      [
          'a line of the build report, its values kept', '[INFO] Build Directory: /tmp/b/sketch_uno',
          '[信息] 构建目录：/tmp/b/sketch_uno'
      ],
      ['a count', '[INFO] Firmware Artifacts (4):', '[信息] 固件产物（4）：'],
      [
          'the compile target with its route',
          '[ZARN] Compile target: arduino:avr:uno | profile: rel | path: fast-relink',
          '[ZARN] 编译目标：arduino:avr:uno | 配置：rel | 路径：fast-relink'
      ],
      [
          'a build without its box',
          '[WARN] Build box unavailable: this system gives programs no namespaces of their own, so this build\'s programs run unboxed and can read your files.',
          '[警告] 构建隔离箱不可用：本系统不给程序独立的命名空间，本次构建的程序在隔离箱外运行，能读取你的文件。'
      ],
      [
          'a build without bubblewrap',
          '[WARN] Build box unavailable: bubblewrap (bwrap) could not be started, so this build\'s programs run unboxed and can read your files.',
          '[警告] 构建隔离箱不可用：无法启动 bubblewrap（bwrap），本次构建的程序在隔离箱外运行，能读取你的文件。'
      ],
      [
          'a build whose box could not mount its folders',
          '[WARN] Build box unavailable: bubblewrap made the box\'s namespaces but could not mount its folders, so this build\'s programs run unboxed and can read your files.',
          '[警告] 构建隔离箱不可用：bubblewrap 已建立命名空间，但无法挂载隔离箱的文件夹，本次构建的程序在隔离箱外运行，能读取你的文件。'
      ],
      ['another line of the core: its tag', '[WARN] Something new happened', '[警告] Something new happened'],
      [
          'the compiler\'s line',
          'Sketch uses 444 bytes (1%) of program storage space. Maximum is 32256 bytes.',
          'Sketch uses 444 bytes (1%) of program storage space. Maximum is 32256 bytes.'
      ],
      [
          'the core\'s diagnosis', '[INFO] Build Engine: zarn-forge/v1 decision=force-platform',
          '[INFO] Build Engine: zarn-forge/v1 decision=force-platform'
      ],
      ['the page\'s own line', '[信息] 目标 FQBN: arduino:avr:uno', '[信息] 目标 FQBN: arduino:avr:uno'],
  ])('%s', (_name, written, chinese) => {
      expect(log_line_in_language(written, false)).toBe(chinese);
      expect(log_line_in_language(written, true)).toBe(written);
  });
});
