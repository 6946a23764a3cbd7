// The agent's tools for the project folder and the board on the port: listing and reading the
// project's source files, adding new ones under src/, and sampling the serial output of the firmware
// already on the board. Each checks the user's switches itself; the host refuses a changed or busy device.
import type { AiPermissions } from '../permissions';
import { tool_definition, tool_offset, type AgentTool } from './task_loop';
import { k_agent_lines } from './agent_texts';
import type { BoardText } from '../../board_text/board_text';

export interface NewSource {
  path: string;
  code: string;
}

/** The device operations of the panel, read live on every call. */
export interface DeviceHost {
  permissions(): AiPermissions;
  board: BoardText | null;
  autoApply: boolean;
  listSources(): Promise<string[]>;
  /** The editor's unsaved copy when there is one, else the file on disk. */
  readSource(path: string): Promise<{ text: string; unsaved: boolean }>;
  sample(text: string | null, waitMs: number): Promise<unknown>;
  createSources(files: NewSource[]): Promise<void>;
  /** Asks the user to create these files; absent when the panel cannot ask. */
  confirmSources?: (files: NewSource[]) => Promise<boolean>;
  step(text: string): void;
}

export interface DeviceSession {
  listed: boolean;
  samples: number;
  created: number;
}

export interface DeviceToolsMode {
  explain: boolean;
  resuming: boolean;
  /** A library draft or a fixed repair scope holds the task to its current work. */
  restricted(): boolean;
}

export function new_device_session(): DeviceSession {
  return { listed: false, samples: 0, created: 0 };
}

export const k_max_samples = 6;
export const k_max_new_sources = 8;
const k_list_page = 32;
const k_text_page = 4_000;
const k_max_source_bytes = 65_536;
const k_max_path_chars = 240;

class DeviceToolError extends Error {}

function fail(message: string): never {
  throw new DeviceToolError(message);
}

const k_device_names = /^(?:con|prn|aux|nul|com[1-9]|lpt[1-9])(?:\..*)?$/i;
const k_bad_segment_chars = /[<>:"\\|?*\u0000-\u001f\u007f]/;
const k_header = /\.(?:h|hpp|hh|hxx|inc|ipp|tpp)$/i;
const k_source = /\.(?:cpp|cc|cxx|c|S)$/;
const k_bad_path = '需要 src/ 下无重复的工程源码相对路径';

function is_source_path(path: string): boolean {
  if (!path.startsWith('src/') || path.length > k_max_path_chars) return false;
  const segments = path.split('/');
  const sound = segments.every(
    (segment) => segment !== '' && !segment.startsWith('.') && !segment.endsWith('.') && !segment.endsWith(' ') && !k_bad_segment_chars.test(segment) && !k_device_names.test(segment),
  );
  return sound && (k_header.test(path) || k_source.test(path));
}

/** The checks new project sources pass before the core is asked to write them. */
export function check_new_sources(value: unknown, board: BoardText | null): NewSource[] {
  if (!Array.isArray(value) || value.length < 1 || value.length > k_max_new_sources) fail('一次需要 1–8 个新源码文件');
  const seen = new Set<string>();
  const files = value.map((item: unknown) => {
    const file = item as Partial<NewSource> | null;
    if (!file || typeof file !== 'object' || typeof file.path !== 'string' || typeof file.code !== 'string') fail(k_bad_path);
    const folded = file.path.toLowerCase();
    if (!is_source_path(file.path) || seen.has(folded)) fail(k_bad_path);
    seen.add(folded);
    if (file.code.trim() === '' || file.code.includes('\u0000') || new TextEncoder().encode(file.code).length > k_max_source_bytes) {
      fail('源码不能为空，每个文件最多 64 KiB');
    }
    return { path: file.path, code: file.code };
  });
  // The AVR toolchain may not find an #include of a path outside printable ASCII.
  if (board?.architecture === 'avr' && files.some((file) => !/^[\x20-\x7e]+$/.test(file.path))) {
    fail('当前 AVR 工具链可能无法解析中文 #include 路径。新建文件及子目录请使用英文、数字等 ASCII 名称，例如 src/sampling/sample.h；工程名和代码注释可保留中文。');
  }
  return files;
}

async function project_files(host: DeviceHost, session: DeviceSession, args: Record<string, unknown>) {
  const offset = tool_offset(args);
  const names = await host.listSources();
  session.listed = true;
  if (args.path === undefined) {
    const files = names.slice(offset, offset + k_list_page);
    const next = offset + files.length;
    return { files, total: names.length, nextOffset: next < names.length ? next : null };
  }
  if (!host.permissions().files) fail('读取文件内容需用户在「工程与设备」中授权；仍可查看相对路径');
  const path = String(args.path);
  if (!names.includes(path)) fail('只能读取当前工程文件树中列出的源码');
  const source = await host.readSource(path);
  const text = source.text.slice(offset, offset + k_text_page);
  const next = offset + text.length;
  return { path, unsaved: source.unsaved, text, nextOffset: next < source.text.length ? next : null };
}

const k_sample_refused = '未授权发送串口文本，或文本无效（最多 256 字节）';

async function serial_sample(host: DeviceHost, session: DeviceSession, args: Record<string, unknown>) {
  const granted = host.permissions();
  if (!granted.serial) fail('未授权读取所选串口');
  let text: string | null = null;
  if (args.text !== undefined) {
    if (!granted.send || typeof args.text !== 'string') fail(k_sample_refused);
    const bytes = new TextEncoder().encode(args.text).length;
    if (bytes < 1 || bytes > 256 || /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/.test(args.text)) fail(k_sample_refused);
    text = args.text;
  }
  const wait = args.waitMs ?? 1_000;
  if (typeof wait !== 'number' || !Number.isInteger(wait) || wait < 100 || wait > 3_000) fail('串口采样窗口须为 100–3000 毫秒');
  if (session.samples >= k_max_samples) fail('本次已达 6 次串口采样上限');
  session.samples += 1;
  host.step(text === null ? k_agent_lines.listening : k_agent_lines.serialExchange);
  return host.sample(text, wait);
}

async function create_project_sources(host: DeviceHost, session: DeviceSession, mode: DeviceToolsMode, args: Record<string, unknown>) {
  if (!session.listed) fail('先用 project_files 查看当前工程的目录');
  if (!host.permissions().create || mode.restricted()) fail('当前无权新建工程源码');
  const files = check_new_sources(args.files, host.board);
  if (session.created + files.length > k_max_new_sources) fail('每次请求最多新建 8 个源码文件');
  if (!host.autoApply && !(await host.confirmSources?.(files))) fail('已取消创建，本批文件未写入');
  await host.createSources(files);
  session.created += files.length;
  return { created: files.map((file) => file.path), compiled: false };
}

const k_offset = { type: 'integer', minimum: 0 };

/** The device tools a task is offered, given the switches as they stand at the start of a round. */
export function device_tools(host: DeviceHost, session: DeviceSession, mode: DeviceToolsMode): AgentTool[] {
  const granted = host.permissions();
  const tools: AgentTool[] = [
    {
      definition: tool_definition('project_files', '不带path：分页列出工程源码相对路径（每页32个）；带path：分页读取文件内容（每页4000字符，需files授权）。', {
        path: { type: 'string' },
        offset: k_offset,
      }),
      run: (args) => project_files(host, session, args),
    },
  ];
  const may_change = !mode.explain && !mode.resuming;
  if (may_change && granted.create && (host.autoApply || host.confirmSources !== undefined)) {
    tools.push({
      definition: tool_definition(
        'create_project_sources',
        '在工程 src/ 下新建1–8个C/C++源码文件（先用project_files查看目录；本次任务最多8个）；写入后不代表已编译。',
        {
          files: {
            type: 'array',
            minItems: 1,
            maxItems: 8,
            items: { type: 'object', properties: { path: { type: 'string' }, code: { type: 'string' } }, required: ['path', 'code'], additionalProperties: false },
          },
        },
        ['files'],
      ),
      run: (args) => create_project_sources(host, session, mode, args),
      invalidates: true,
    });
  }
  if (may_change && granted.serial) {
    tools.push({
      definition: tool_definition('serial_sample', '采样所选串口上已有固件的输出；text需send授权（最多256字节）；waitMs为100–3000毫秒；本次任务最多6次。', {
        text: { type: 'string' },
        waitMs: { type: 'integer', minimum: 100, maximum: 3000 },
      }),
      run: (args) => serial_sample(host, session, args),
    });
  }
  return tools;
}
