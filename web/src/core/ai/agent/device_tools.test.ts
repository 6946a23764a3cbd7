import { describe, expect, it } from 'vitest';

import { k_no_permissions, type AiPermissions } from '../permissions';
import { check_new_sources, device_tools, new_device_session, type DeviceHost, type NewSource } from './device_tools';
import { parse_board_text } from '../../board_text/board_text';

function setup(granted: Partial<AiPermissions>, options: { autoApply?: boolean; confirm?: boolean; fqbn?: string } = {}) {
  const samples: [string | null, number][] = [];
  const created: NewSource[][] = [];
  const asked: string[][] = [];
  const host: DeviceHost = {
    permissions: () => ({ ...k_no_permissions, ...granted }),
    board: parse_board_text(options.fqbn ?? 'arduino:avr:uno'),
    autoApply: options.autoApply ?? false,
    listSources: async () => ['src/a.h', 'notes.txt'],
    readSource: async () => ({ text: 'x'.repeat(4_500), unsaved: true }),
    sample: async (text, waitMs) => {
      samples.push([text, waitMs]);
      return { text: 'hello' };
    },
    createSources: async (files) => void created.push(files),
    ...(options.confirm === undefined
      ? {}
      : {
          confirmSources: async (files: NewSource[]) => {
            asked.push(files.map((file) => file.path));
            return options.confirm!;
          },
        }),
    step: () => {},
  };
  const session = new_device_session();
  const tools = new Map(device_tools(host, session, { explain: false, resuming: false, restricted: () => false }).map((tool) => [tool.definition.function.name, tool]));
  const run = async (name: string, args: Record<string, unknown>) => tools.get(name)!.run(args);
  return { tools, run, samples, created, asked };
}

const source = (path: string, code = 'int x;') => ({ path, code });

describe('project files', () => {
  it('lists names without a grant, reads a listed file only with one, in pages', async () => {
    const { run } = setup({});
    expect(await run('project_files', {})).toEqual({ files: ['src/a.h', 'notes.txt'], total: 2, nextOffset: null });
    await expect(run('project_files', { path: 'src/a.h' })).rejects.toThrow('读取文件内容需用户在「工程与设备」中授权；仍可查看相对路径');
    const reader = setup({ files: true });
    await expect(reader.run('project_files', { path: '../secret' })).rejects.toThrow('只能读取当前工程文件树中列出的源码');
    expect(await reader.run('project_files', { path: 'src/a.h', offset: 4_000 })).toEqual({ path: 'src/a.h', unsaved: true, text: 'x'.repeat(500), nextOffset: null });
  });
});

describe('new project sources', () => {
  it('refuses paths and code the project must not receive', () => {
    const rows: [string, unknown, string, string?][] = [
      ['no files', [], '一次需要 1–8 个新源码文件'],
      ['nine files', Array.from({ length: 9 }, (_, index) => source(`src/f${index}.h`)), '一次需要 1–8 个新源码文件'],
      ['outside src', [source('lib/a.h')], '需要 src/ 下无重复的工程源码相对路径'],
      ['parent segment', [source('src/../a.h')], '需要 src/ 下无重复的工程源码相对路径'],
      ['device name', [source('src/con.h')], '需要 src/ 下无重复的工程源码相对路径'],
      ['upper-case source extension', [source('src/a.CPP')], '需要 src/ 下无重复的工程源码相对路径'],
      ['same path in another case', [source('src/A.h'), source('src/a.h')], '需要 src/ 下无重复的工程源码相对路径'],
      ['blank code', [source('src/a.h', '  \n')], '源码不能为空，每个文件最多 64 KiB'],
      ['code over 64 KiB', [source('src/a.h', 'é'.repeat(32_769))], '源码不能为空，每个文件最多 64 KiB'],
      ['Chinese name on AVR', [source('src/采样.h')], '当前 AVR 工具链可能无法解析中文 #include 路径。新建文件及子目录请使用英文、数字等 ASCII 名称，例如 src/sampling/sample.h；工程名和代码注释可保留中文。'],
      ['Chinese name on ESP32', [source('src/采样.h')], '', 'esp32:esp32:esp32'],
      ['upper-case header extension', [source('src/a.HPP'), source('src/b.S')], ''],
    ];
    for (const [name, files, error, fqbn] of rows) {
      const check = () => check_new_sources(files, parse_board_text(fqbn ?? 'arduino:avr:uno'));
      if (error) expect(check, name).toThrow(error);
      else expect(check, name).not.toThrow();
    }
  });

  it('needs a listing first, asks the user without auto-apply, and writes nothing when declined', async () => {
    const declined = setup({ create: true }, { confirm: false });
    await expect(declined.run('create_project_sources', { files: [source('src/a.h')] })).rejects.toThrow('先用 project_files 查看当前工程的目录');
    await declined.run('project_files', {});
    await expect(declined.run('create_project_sources', { files: [source('src/a.h')] })).rejects.toThrow('已取消创建，本批文件未写入');
    expect(declined.asked).toEqual([['src/a.h']]);
    expect(declined.created).toEqual([]);

    const automatic = setup({ create: true }, { autoApply: true });
    await automatic.run('project_files', {});
    expect(await automatic.run('create_project_sources', { files: [source('src/a.h'), source('src/a.cpp')] })).toEqual({ created: ['src/a.h', 'src/a.cpp'], compiled: false });
    const more = Array.from({ length: 7 }, (_, index) => source(`src/m${index}.h`));
    await expect(automatic.run('create_project_sources', { files: more })).rejects.toThrow('每次请求最多新建 8 个源码文件');
    expect(automatic.created.length).toBe(1);
  });

  it('is offered only with the create switch and a way to confirm', () => {
    expect(setup({ create: true }).tools.has('create_project_sources')).toBe(false);
    expect(setup({ create: true }, { confirm: true }).tools.has('create_project_sources')).toBe(true);
    expect(setup({}, { autoApply: true }).tools.has('create_project_sources')).toBe(false);
  });
});

describe('serial samples', () => {
  it('checks the switches, the text and the window, and stops after six', async () => {
    const reader = setup({ serial: true });
    const rows: [Record<string, unknown>, string][] = [
      [{ text: 'ping' }, '未授权发送串口文本，或文本无效（最多 256 字节）'],
      [{ waitMs: 99 }, '串口采样窗口须为 100–3000 毫秒'],
      [{ waitMs: 3_001 }, '串口采样窗口须为 100–3000 毫秒'],
    ];
    for (const [args, error] of rows) await expect(reader.run('serial_sample', args), JSON.stringify(args)).rejects.toThrow(error);
    const sender = setup({ serial: true, send: true });
    for (const text of ['', 'x'.repeat(257), 'a\u0001b']) {
      await expect(sender.run('serial_sample', { text })).rejects.toThrow('未授权发送串口文本，或文本无效（最多 256 字节）');
    }
    await sender.run('serial_sample', { text: 'ping\r\n' });
    for (let index = 0; index < 5; index += 1) await sender.run('serial_sample', {});
    await expect(sender.run('serial_sample', {})).rejects.toThrow('本次已达 6 次串口采样上限');
    expect(sender.samples[0]).toEqual(['ping\r\n', 1_000]);
    expect(sender.samples.length).toBe(6);
    expect(setup({}).tools.has('serial_sample')).toBe(false);
  });
});
