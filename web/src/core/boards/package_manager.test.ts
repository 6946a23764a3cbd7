import { describe, expect, it } from 'vitest';
import type { Invoke } from './board_manager';
import { system_boards } from './catalogue';
import { append_terminal_line, apply_install_progress_json, core_index_for, core_install_offer, default_version, finish_import, initial_registry, k_core_catalogue, k_initial_install_progress, read_core_versions, read_import_result, summarize_deletion_warnings, url_after_provider_switch, version_label } from './package_manager';

const [avr, esp32, , rp2040] = k_core_catalogue;

describe('core versions', () => {
  it.each([
    ['the recommended version when listed', avr, ['1.8.7', '1.8.6'], '1.8.6'],
    ['else the first accelerated one', esp32, ['3.3.7', '3.3.6'], '3.3.6'],
    ['else the latest for a core without acceleration', rp2040, ['4.0.0', '3.9.0'], '4.0.0'],
    ['else the recommended one of an accelerated core', avr, ['1.9.0'], '1.8.6'],
  ])('preselects %s', (_name, core, versions, expected) => {
    expect(default_version(core, { versions, latest: versions[0], indexUrl: 'x' })).toBe(expected);
  });

  it('labels the recommended, accelerated and latest versions', () => {
    expect(version_label(esp32, '3.3.6-cn', '3.3.6-cn')).toBe('3.3.6-cn（默认加速版）（源内最新稳定版）');
    expect(version_label(esp32, '3.3.6', null)).toBe('3.3.6（支持加速）');
    expect(version_label(rp2040, '3.7.2', null)).toBe('3.7.2（推荐）');
  });

  it('reads only a listing with versions and its index', () => {
    expect(read_core_versions({ versions: ['1.0.0', 3], latest: '1.0.0', index_url: 'http://x' })).toEqual({ versions: ['1.0.0'], latest: '1.0.0', indexUrl: 'http://x' });
    expect(read_core_versions({ versions: 'x', index_url: 'http://x' })).toBeNull();
    expect(read_core_versions(null)).toBeNull();
  });
});

describe('install terminal', () => {
  it('drops escapes and blank lines, trims, and keeps the newest 500 lines', () => {
    expect(append_terminal_line([], '\u001b[32m  Downloading core  \u001b[0m')).toEqual(['Downloading core']);
    expect(append_terminal_line(['a'], '   ')).toEqual(['a']);
    const full = Array.from({ length: 500 }, (_, i) => `line ${i}`);
    const next = append_terminal_line(full, 'last');
    expect(next).toHaveLength(500);
    expect(next[0]).toBe('line 1');
    expect(next.at(-1)).toBe('last');
    expect(append_terminal_line([], 'x'.repeat(2500))[0]).toHaveLength(2000);
  });
});

describe('import follow-up', () => {
  const report = (answer: unknown): Invoke => (async () => answer) as Invoke;

  it('reads the id and quality warnings of an import result text', () => {
    expect(read_import_result(JSON.stringify({ id: 'zarn-uno', quality_report: { warning_count: 3 } }))).toEqual({ id: 'zarn-uno', warnings: 3 });
    expect(() => read_import_result({ quality_report: {} })).toThrow();
  });

  it.each([
    ['a usable core', { usable: true, status: 'recommended' }, "开发板 'zb' 导入成功，结构检查通过", 'success'],
    ['a core needing revalidation', { usable: true, requires_revalidation: true }, "开发板 'zb' 导入成功，结构检查通过，警告：核心版本允许继续使用，但需要自动复验", 'info'],
    ['an unusable core', { usable: false, status: 'unparseable_installed_version' }, "开发板 'zb' 导入成功，结构检查通过，核心环境暂不可用，请查看板卡护照", 'info'],
  ])('composes the message for %s', async (_name, answer, message, kind) => {
    const outcome = await finish_import(report(answer), { id: 'zb', quality_report: { warning_count: 0 } }, { package: 'arduino:avr' });
    expect(outcome).toEqual({ id: 'zb', message, kind });
  });

  it('installs the recommended core of a board whose core is missing, from where that core comes', async () => {
    const calls: [string, unknown][] = [];
    const answering = (async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === 'check_core_compatibility') return { usable: false, status: 'missing', message: '核心尚未安装' };
      if (command === 'install_core' && args?.version === '9.9.9') throw 'no such version';
      return 'Success';
    }) as Invoke;
    const requirement = { package: 'arduino:avr', recommended_version: '1.8.7' };
    const settings = (key: string) => (key === 'zarn_core_index_url:arduino:avr' ? 'http://127.0.0.1:1/index.json' : null);
    const index_for = (core: { package?: string }) => core_index_for(core, settings);
    expect(await finish_import(answering, { id: 'zb' }, requirement, index_for)).toEqual({ id: 'zb', message: "开发板 'zb' 导入成功，结构检查通过", kind: 'success' });
    expect(calls[1]).toEqual(['install_core', { package: 'arduino:avr', version: '1.8.7', indexUrl: 'http://127.0.0.1:1/index.json' }]);
    const failed = await finish_import(answering, { id: 'zb' }, { ...requirement, recommended_version: '9.9.9' }, index_for);
    expect(failed.message).toBe("开发板 'zb' 导入成功，结构检查通过，推荐核心安装失败，请在护照中重试");
    const unversioned = await finish_import(answering, { id: 'zb' }, { package: 'arduino:avr' }, index_for);
    expect(unversioned.message).toBe("开发板 'zb' 导入成功，结构检查通过，核心尚未安装，请手动安装可用版本");
    expect(core_index_for({ package: 'acme:x', index_url: 'https://acme.invalid/i.json' }, settings)).toBe('https://acme.invalid/i.json');
  });

  it.each([
    [true, "开发板 'zb' 导入成功，结构检查通过，警告：核心版本允许继续使用，但需要自动复验", undefined],
    [false, "开发板 'zb' 导入成功，结构检查通过", '1.8.7'],
  ])('asks a core without the compatibility check whether the core is installed (%s)', async (present, message, installed) => {
    const calls: string[] = [];
    const old = (async (command: string, args?: Record<string, unknown>) => {
      calls.push(command);
      if (command === 'check_core_compatibility') throw 'unknown command: check_core_compatibility not registered';
      if (command === 'check_core_installed') return present;
      return args?.version;
    }) as Invoke;
    const outcome = await finish_import(old, { id: 'zb' }, { package: 'arduino:avr', recommended_version: '1.8.7' });
    expect(outcome.message).toBe(message);
    // A missing core is installed in its recommended version.
    expect(calls.includes('install_core')).toBe(installed !== undefined);
  });

  it('counts a failed compatibility check as needing revalidation', async () => {
    const failing = (async () => {
      throw 'Command check_core_compatibility is not available yet';
    }) as Invoke;
    const outcome = await finish_import(failing, JSON.stringify({ id: 'zb', quality_report: { warning_count: 2 } }), { package: 'arduino:avr' });
    expect(outcome.message).toBe("开发板 'zb' 导入成功，结构检查有 2 项提示，警告：核心版本允许继续使用，但需要自动复验");
  });
});

describe('card install offer', () => {
  const settings: Record<string, string> = { 'zarn_core_index_url:esp32:esp32': 'http://127.0.0.1:1/esp32.json' };
  const read = (key: string) => settings[key] ?? null;
  const uno = system_boards().find((board) => board.fqbn === 'arduino:avr:uno')!;
  const custom = { ...uno, id: 'zb', is_custom: true, fqbn_base: 'esp32:esp32:zb', arduino_core: { package: 'esp32:esp32', recommended_version: '3.3.6' } };

  it.each([
    ['a missing core with its recommended version', custom, undefined, { label: '安装核心', package: 'esp32:esp32', version: '3.3.6', indexUrl: 'http://127.0.0.1:1/esp32.json' }],
    ['another version than the recommended one', custom, '3.3.7', { label: '安装推荐版本', version: '3.3.6' }],
    ['the recommended one, written shorter', { ...custom, arduino_core: { package: 'esp32:esp32', recommended_version: '3.3' } }, '3.3.0', null],
    ["a built-in board's missing platform", uno, undefined, { label: '安装核心', package: 'arduino:avr', version: undefined }],
    ['a built-in board with its platform', uno, '1.8.7', null],
    ['a package that declares no core', { ...custom, arduino_core: undefined }, undefined, null],
  ])('%s', (_name, board, installed, expected) => {
    const offer = core_install_offer(board, installed, read);
    if (expected === null) expect(offer).toBeNull();
    else expect(offer).toMatchObject(expected);
  });
});

describe('deletion warnings', () => {
  it.each([
    ["Removed board package 'zb'.\nRemoved 0 learned compile target(s) for 'a:b:c'.", null],
    ["Removed board package 'zb'.\nWarning: installed-board synchronization failed after deletion: no CLI", 'installed-board synchronization failed after deletion: no CLI'],
    ['[警告] 一\nwarning - 二\nWARN: 不算\n警告：三\nwarning: 二', '一；二（另有 1 条）'],
    ['warning:', '未提供详细原因'],
  ])('summarises %j', (text, summary) => {
    expect(summarize_deletion_warnings(text)).toBe(summary);
  });

  it('cuts a long reason to 96 characters', () => {
    expect(summarize_deletion_warnings(`Warning: ${'x'.repeat(120)}`)).toBe(`${'x'.repeat(96)}…`);
  });
});

describe('install progress records', () => {
  const download = (payload: object) => JSON.stringify({ eventType: 'download_progress', payload });
  const url = 'http://127.0.0.1:1/cores/esp32-3.3.6.zip';

  it('shows a known total as a whole percentage with megabytes and names each new file once', () => {
    let state = apply_install_progress_json(k_initial_install_progress, [], download({ url, downloaded: 1572864, total: 4194304 }));
    expect(state.progress).toMatchObject({ phase: 'downloading', percent: 38, message: '正在下载核心… 38%（1.5/4.0 MB）' });
    state = apply_install_progress_json(state.progress, state.lines, download({ url, downloaded: 4194304, total: 4194304 }));
    expect(state.progress.message).toBe('正在下载核心… 100%（4.0/4.0 MB）');
    expect(state.lines).toEqual(['> 正在下载 esp32-3.3.6.zip…']);
  });

  it('shows megabytes at half way without a total, and the install phase line once', () => {
    let state = apply_install_progress_json(k_initial_install_progress, [], download({ url, downloaded: 3 * 1048576 }));
    expect(state.progress).toMatchObject({ percent: 50, message: '正在下载核心… 3.0 MB' });
    const installing = JSON.stringify({ eventType: 'install_progress', payload: {} });
    state = apply_install_progress_json(state.progress, state.lines, installing);
    state = apply_install_progress_json(state.progress, state.lines, installing);
    expect(state.progress).toMatchObject({ phase: 'installing', percent: 100 });
    expect(state.lines.filter((line) => line === '> 正在安装包…')).toHaveLength(1);
  });

  it.each([
    ['another type with its payload', JSON.stringify({ eventType: 'tool_check', payload: { ok: true } }), '> [tool_check] {"ok":true}'],
    ['a record without a type, cut', JSON.stringify({ note: 'x'.repeat(80) }), `[Raw] ${JSON.stringify({ note: 'x'.repeat(80) }).slice(0, 50)}`],
    ['text that is no JSON, cut', `{${'y'.repeat(80)}`, `> [Parse Error] {${'y'.repeat(49)}`],
  ])('adds %s as a raw line without changing the phase', (_name, text, line) => {
    const state = apply_install_progress_json(k_initial_install_progress, [], text);
    expect(state.lines).toEqual([line]);
    expect(state.progress).toBe(k_initial_install_progress);
  });
});

describe('board package repository settings', () => {
  const settings = (values: Record<string, string>) => (key: string) => values[key] ?? null;

  it('starts a first run on the default address of the stored provider, and keeps a stored address', () => {
    expect(initial_registry(settings({}))).toEqual({ url: 'https://gitee.com/zarn-lab/zarn-boards', provider: 'gitee', first_run: true });
    const mirror = settings({ zarn_board_registry_provider: 'github', 'zarn_board_registry_default_url:github': 'http://127.0.0.1:1/o/boards' });
    expect(initial_registry(mirror)).toEqual({ url: 'http://127.0.0.1:1/o/boards', provider: 'github', first_run: true });
    expect(initial_registry(settings({ zarn_board_registry_url: '', zarn_board_registry_provider: 'svn' }))).toEqual({ url: '', provider: 'gitee', first_run: false });
  });

  it.each([
    ['a default address follows the provider', 'https://gitee.com/zarn-lab/zarn-boards', 'github', 'https://github.com/zarn-lab/zarn-boards'],
    ['so does the other default', 'https://github.com/zarn-lab/zarn-boards', 'gitee', 'https://gitee.com/zarn-lab/zarn-boards'],
    ['a typed address stays', 'https://gitee.com/me/mine', 'github', 'https://gitee.com/me/mine'],
  ] as const)('on a provider switch %s', (_name, url, to, expected) => {
    expect(url_after_provider_switch(url, to, settings({}))).toBe(expected);
  });
});
