import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import type { Invoke } from './board_manager';
import { system_boards, type BoardRecord, type CoreRequirement } from './catalogue';
import { platform_qualified_versions } from '../compile_doctor/qualification';
import { append_terminal_line, apply_install_progress_json, terminal_line_kind, core_index_for, core_install_offer, default_version, follow_up_import, initial_registry, k_core_catalogue, initial_install_progress, read_core_versions, read_import_result, summarize_deletion_warnings, uninstall_core_question, url_after_provider_switch, version_choices, version_label } from './package_manager';

const zh = translator('zh-CN');
const en = translator('en-US');

const [avr, esp32, , rp2040] = k_core_catalogue;

describe('install terminal lines', () => {
  it.each([
    ['Error: Error loading index /data/package_esp32_index.json: file not found', true, 'note'],
    ['WARNING: Index update returned status: exit code: 1', true, 'note'],
    ['Error: Error loading index /data/package_esp32_index.json: file not found', false, 'error'],
    ['Error: platform not found', true, 'error'],
    ['Platform arduino:avr@1.8.7 already installed', true, undefined],
  ] as const)('marks %j (install succeeded: %s) as %s', (line, succeeded, kind) => {
    expect(terminal_line_kind(line, succeeded)).toBe(kind);
  });
});

describe('core versions', () => {
  it.each([
    ['the recommended version when listed', avr, ['1.8.7', '1.8.6'], '1.8.6'],
    ['else the first accelerated one', esp32, ['3.3.7', '3.3.6'], '3.3.6'],
    ['else the latest for a core without acceleration', rp2040, ['4.0.0', '3.9.0'], '4.0.0'],
    ['else the recommended one of an accelerated core', avr, ['1.9.0'], '1.8.6'],
  ])('preselects %s', (_name, core, versions, expected) => {
    expect(default_version(core, { versions, latest: versions[0], indexUrl: 'x' })).toBe(expected);
  });

  it('preselects and marks the installed version when listed', () => {
    const listed = { versions: ['1.8.7', '1.8.6'], latest: '1.8.7', indexUrl: 'x' };
    expect(default_version(avr, listed, '1.8.7')).toBe('1.8.7');
    expect(default_version(avr, listed, '1.8.2')).toBe('1.8.6');
    // 1.8.7 carries no qualification evidence: the compile doctor's list is the one source.
    expect(version_label(avr, '1.8.7', '1.8.7', zh, '1.8.7')).toBe('1.8.7（已安装）（源内最新稳定版）');
    expect(version_label(avr, '1.8.8', '1.8.8', zh, '1.8.7')).toBe('1.8.8（支持加速）（源内最新稳定版）');
    expect(version_label(avr, '1.8.6', '1.8.7', zh, '1.8.7')).toBe('1.8.6（默认加速版）');
  });

  it('keeps the installed version first when no source could be read or none lists it', () => {
    expect(default_version(avr, null, '1.8.7')).toBe('1.8.7');
    expect(default_version(avr, null)).toBe('1.8.6');
    expect(version_choices(null, '1.8.7', '1.8.7')).toEqual(['1.8.7']);
    const listed = { versions: ['1.8.6', '1.8.5'], latest: '1.8.6', indexUrl: 'x' };
    expect(default_version(avr, listed, '1.8.7')).toBe('1.8.6');
    expect(version_choices(listed, '1.8.6', '1.8.7')).toEqual(['1.8.7', '1.8.6', '1.8.5']);
    expect(version_choices(listed, '2.0.0', null)).toEqual(['2.0.0', '1.8.6', '1.8.5']);
  });

  it('calls accelerated exactly the versions the compile doctor holds evidence for', () => {
    for (const core of k_core_catalogue) {
      const evidence = platform_qualified_versions(core.id);
      for (const version of ['1.8.6', '1.8.7', '1.8.8', '3.3.6', '3.3.6-cn', '2.12.0', '3.7.2']) {
        const label = version_label(core, version, null, en);
        expect(label.includes('accelerated'), `${core.id} ${version}`).toBe(evidence.includes(version));
      }
    }
  });

  it('labels the recommended, accelerated and latest versions', () => {
    expect(version_label(esp32, '3.3.6-cn', '3.3.6-cn', zh)).toBe('3.3.6-cn（推荐）（源内最新稳定版）');
    expect(version_label(esp32, '3.3.6', null, zh)).toBe('3.3.6（支持加速）');
    expect(version_label(rp2040, '3.7.2', null, zh)).toBe('3.7.2（推荐）');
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
  it('reads the id and quality warnings of an import result text', () => {
    expect(read_import_result(JSON.stringify({ id: 'zarn-uno', quality_report: { warning_count: 3 } }), translator('zh-CN'))).toEqual({ id: 'zarn-uno', warnings: 3 });
    expect(() => read_import_result({ quality_report: {} }, translator('zh-CN'))).toThrow('导入结果缺少板卡 id');
    expect(() => read_import_result({ quality_report: {} }, translator('en-US'))).toThrow('The import result lacks the board id');
  });

  const uno = system_boards().find((board) => board.fqbn === 'arduino:avr:uno')!;
  const imported = (arduino_core: CoreRequirement | undefined): BoardRecord => ({ ...uno, id: 'zb', is_custom: true, arduino_core });
  const avr_core = { package: 'arduino:avr', recommended_version: '1.8.7' };

  /** Runs the follow-up against a core answering `check` (a value, or a throw) and one installing unless told to fail. */
  async function follow(requirement: CoreRequirement | undefined, check: { answer?: unknown; error?: string; installed?: boolean }, install_error?: string) {
    const toasts: [string, string][] = [];
    const calls: [string, unknown][] = [];
    const installs: unknown[][] = [];
    const invoke = (async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === 'check_core_compatibility') {
        if (check.error !== undefined) throw check.error;
        return check.answer;
      }
      if (command === 'check_core_installed') return check.installed;
      throw `unexpected ${command}`;
    }) as Invoke;
    const settings = (key: string) => (key === 'zarn_core_index_url:arduino:avr' ? 'http://127.0.0.1:1/index.json' : null);
    await follow_up_import(
      {
        invoke,
        notify: (text, kind) => toasts.push([text, kind]),
        reload_boards: async () => [uno, imported(requirement)],
        refresh_cores: async () => {
          toasts.push(['(cores read)', '']);
        },
        install_core: async (...args) => {
          installs.push(args);
          if (install_error) throw install_error;
        },
        t: zh,
        index_for: (core) => core_index_for(core, settings),
      },
      JSON.stringify({ id: 'zb', quality_report: { warning_count: 0 } }),
    );
    return { toasts, calls, installs, final: toasts.at(-1)! };
  }

  const done = "开发板 'zb' 导入成功，结构检查通过";
  it.each([
    ['a ready core', avr_core, { answer: { usable: true, compatibility: 'recommended' } }, '核心兼容环境已就绪：arduino:avr', [done, 'success']],
    ['a board without a core requirement', undefined, {}, '正在刷新开发板列表…', [done, 'success']],
    ['a core needing revalidation', avr_core, { answer: { usable: true, requires_revalidation: true } }, '正在检查核心依赖：arduino:avr…', [`${done}，警告：核心版本允许继续使用，但需要自动复验`, 'info']],
    ['a revalidation code', avr_core, { answer: { usable: true, state: 'Needs_Revalidation' } }, '正在检查核心依赖：arduino:avr…', [`${done}，警告：核心版本允许继续使用，但需要自动复验`, 'info']],
    ['an unusable core', avr_core, { answer: { usable: false, status: 'unparseable_installed_version' } }, '正在检查核心依赖：arduino:avr…', [`${done}，核心环境暂不可用，请查看板卡护照`, 'info']],
    ['a known incompatible core', avr_core, { answer: { usable: false, code: 'known_incompatible' } }, '当前核心已知不兼容，未自动替换', [`${done}，当前核心已知不兼容，请在护照中选择推荐版本`, 'info']],
    ['a missing core without any version', { package: 'arduino:avr' }, { answer: { usable: false, result: 'missing', message: '核心尚未安装' } }, '板卡结构已导入，但包内未声明推荐核心版本，无法自动修复', [`${done}，核心尚未安装，请手动安装可用版本`, 'info']],
    ['a failed compatibility check', avr_core, { error: 'index unreadable' }, '正在检查核心依赖：arduino:avr…', [`${done}，警告：核心版本允许继续使用，但需要自动复验`, 'info']],
    ['an old core that only knows an installed core', avr_core, { error: 'unknown command: check_core_compatibility not registered', installed: true }, '正在检查核心依赖：arduino:avr…', [`${done}，警告：核心版本允许继续使用，但需要自动复验`, 'info']],
  ])('ends %s in its toasts', async (_name, requirement, check, toast, final) => {
    const run = await follow(requirement, check);
    expect(run.toasts.map(([text]) => text)).toContain(toast);
    expect(run.final).toEqual(final);
    expect(run.installs).toEqual([]);
    // Cores are read again before the final toast, whatever the check said.
    expect(run.toasts.at(-2)).toEqual(['(cores read)', '']);
  });

  it.each([
    ['missing, with its recommended version', avr_core, { compatibility: 'core_missing' }, '1.8.7'],
    ['below its minimum, with only a version', { package: 'arduino:avr', version: '1.8.6' }, { status: 'below_minimum' }, '1.8.6'],
  ])('installs a core %s behind the terminal, from where that core comes', async (_name, requirement, answer, version) => {
    const run = await follow(requirement, { answer: { usable: false, ...answer } });
    expect(run.installs).toEqual([['arduino:avr', version, 'http://127.0.0.1:1/index.json', '开始安装核心…']]);
    expect(run.toasts.map(([text]) => text)).toContain("核心 'arduino:avr' 安装成功");
    expect(run.final).toEqual([done, 'success']);

    const failed = await follow(requirement, { answer: { usable: false, ...answer } }, 'no such version');
    expect(failed.toasts).toContainEqual(['板卡结构已导入，但核心 arduino:avr 安装失败：no such version', 'error']);
    expect(failed.final).toEqual([`${done}，推荐核心安装失败，请在护照中重试`, 'info']);
  });

  it('asks a core without the compatibility check whether the core is installed, and installs a missing one', async () => {
    const run = await follow(avr_core, { error: 'Command check_core_compatibility not found', installed: false });
    expect(run.calls.map(([command]) => command)).toEqual(['check_core_compatibility', 'check_core_installed']);
    expect(run.installs).toHaveLength(1);
    expect(run.final).toEqual([done, 'success']);
  });

  it('installs a core from the index its requirement declares', () => {
    expect(core_index_for({ package: 'acme:x', index_url: 'https://acme.invalid/i.json' }, () => null)).toBe('https://acme.invalid/i.json');
  });

  it('names the boards built with a core, each once, before it is uninstalled', () => {
    const boards = [uno, { ...imported({ package: 'arduino:avr' }), name: 'Zarn B' }, { ...uno, id: 'twin' }, { ...imported({ package: 'esp32:esp32' }), name: 'Other' }];
    expect(uninstall_core_question('arduino:avr', boards, zh)).toBe(`是否卸载核心 'arduino:avr'（开发板：'${uno.name}、Zarn B'）？`);
    expect(uninstall_core_question('teensy:avr', boards, zh)).toBe("是否卸载核心 'teensy:avr'（开发板：'teensy:avr'）？");
  });

  it('fails when the imported board did not register', async () => {
    const steps = { invoke: (async () => null) as Invoke, notify: () => {}, reload_boards: async () => [uno], refresh_cores: async () => {}, install_core: async () => {}, index_for: () => undefined, t: zh };
    await expect(follow_up_import(steps, 'ghost')).rejects.toThrow('Board package was extracted but not registered: ghost');
  });
});

describe('card install offer', () => {
  const settings: Record<string, string> = { 'zarn_core_index_url:esp32:esp32': 'http://127.0.0.1:1/esp32.json' };
  const read = (key: string) => settings[key] ?? null;
  const bundled = { indexUrl: 'file:///bundled/index.json', cores: ['arduino:avr', 'esp32:esp32'], versions: { 'arduino:avr': ['1.8.6'], 'esp32:esp32': ['3.3.6'] } };
  const uno = system_boards().find((board) => board.fqbn === 'arduino:avr:uno')!;
  const custom = { ...uno, id: 'zb', is_custom: true, fqbn_base: 'esp32:esp32:zb', arduino_core: { package: 'esp32:esp32', recommended_version: '3.3.6' } };

  it.each([
    ['a missing core with its recommended version', custom, undefined, { kind: 'core', package: 'esp32:esp32', version: '3.3.6', indexUrl: 'http://127.0.0.1:1/esp32.json' }],
    ['another version than the recommended one', custom, '3.3.7', { kind: 'recommended', version: '3.3.6' }],
    ['the recommended one, written shorter', { ...custom, arduino_core: { package: 'esp32:esp32', recommended_version: '3.3' } }, '3.3.0', null],
    ["a built-in board's missing platform", uno, undefined, { kind: 'core', package: 'arduino:avr', version: undefined }],
    ['a built-in board with its platform', uno, '1.8.7', null],
    ['a package that declares no core', { ...custom, arduino_core: undefined }, undefined, null],
    ["a built-in board's missing platform from the bundled package", uno, undefined, { kind: 'core', package: 'arduino:avr', indexUrl: 'file:///bundled/index.json' }],
    ['a missing core the user gave an address for, not from the bundled package', { ...custom, arduino_core: { package: 'esp32:esp32' } }, undefined, { indexUrl: 'http://127.0.0.1:1/esp32.json' }],
    ['a missing core the bundled package lacks', { ...custom, arduino_core: { package: 'rp2040:rp2040' } }, undefined, { indexUrl: rp2040.indexUrl }],
    ['a version the bundled package holds, written shorter', { ...uno, arduino_core: { package: 'arduino:avr', version: '1.8.6.0' } }, undefined, { indexUrl: 'file:///bundled/index.json' }],
    ['a version the bundled package lacks, from the catalogue', { ...uno, arduino_core: { package: 'arduino:avr', version: '1.8.7' } }, undefined, { version: '1.8.7', indexUrl: avr.indexUrl }],
    ['a recommended version the bundled package lacks, from the catalogue', { ...uno, arduino_core: { package: 'arduino:avr', recommended_version: '1.8.5', version: '1.8.6' } }, undefined, { version: '1.8.5', indexUrl: avr.indexUrl }],
  ])('%s', (_name, board, installed, expected) => {
    const offer = core_install_offer(board, installed, read, bundled);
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
    expect(summarize_deletion_warnings(text, zh)).toBe(summary);
  });

  it('cuts a long reason to 96 characters', () => {
    expect(summarize_deletion_warnings(`Warning: ${'x'.repeat(120)}`, zh)).toBe(`${'x'.repeat(96)}…`);
  });
});

describe('install progress records', () => {
  const download = (payload: object) => JSON.stringify({ eventType: 'download_progress', payload });
  const url = 'http://127.0.0.1:1/cores/esp32-3.3.6.zip';

  it('shows a known total as a whole percentage with megabytes and names each new file once', () => {
    let state = apply_install_progress_json(initial_install_progress(zh), [], download({ url, downloaded: 1572864, total: 4194304 }), zh);
    expect(state.progress).toMatchObject({ phase: 'downloading', percent: 38, message: '正在下载核心… 38%（1.5/4.0 MB）' });
    state = apply_install_progress_json(state.progress, state.lines, download({ url, downloaded: 4194304, total: 4194304 }), zh);
    expect(state.progress.message).toBe('正在下载核心… 100%（4.0/4.0 MB）');
    expect(state.lines).toEqual(['> 正在下载 esp32-3.3.6.zip…']);
  });

  it('shows megabytes at half way without a total, and the install phase line once', () => {
    let state = apply_install_progress_json(initial_install_progress(zh), [], download({ url, downloaded: 3 * 1048576 }), zh);
    expect(state.progress).toMatchObject({ percent: 50, message: '正在下载核心… 3.0 MB' });
    const installing = JSON.stringify({ eventType: 'install_progress', payload: {} });
    state = apply_install_progress_json(state.progress, state.lines, installing, zh);
    state = apply_install_progress_json(state.progress, state.lines, installing, zh);
    expect(state.progress).toMatchObject({ phase: 'installing', percent: 100 });
    expect(state.lines.filter((line) => line === '> 正在安装包…')).toHaveLength(1);
  });

  it.each([
    ['another type with its payload', JSON.stringify({ eventType: 'tool_check', payload: { ok: true } }), '> [tool_check] {"ok":true}'],
    ['a record without a type, cut', JSON.stringify({ note: 'x'.repeat(80) }), `[Raw] ${JSON.stringify({ note: 'x'.repeat(80) }).slice(0, 50)}`],
    ['text that is no JSON, cut', `{${'y'.repeat(80)}`, `> [Parse Error] {${'y'.repeat(49)}`],
  ])('adds %s as a raw line without changing the phase', (_name, text, line) => {
    const initial = initial_install_progress(zh);
    const state = apply_install_progress_json(initial, [], text, zh);
    expect(state.lines).toEqual([line]);
    expect(state.progress).toBe(initial);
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
