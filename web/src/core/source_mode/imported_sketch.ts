// A sketch file read by `open_source_project` for import into the open project: the answer decoded
// once at the edge, and the refusals said in the interface language.
import type { Translate } from '../../i18n/i18n';
import { failure_in_language, type FailureWording } from '../commands/error_text';

export interface ImportedSketch {
  code: string;
  /** The board the file's configuration comment names, or null. */
  target: { fqbn: string; coreVersion: string | null } | null;
}

type Pick = Translate;

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function read_target(value: unknown): ImportedSketch['target'] | undefined {
  if (value === undefined || value === null) return null;
  if (!is_object(value) || typeof value.fqbn !== 'string') return undefined;
  const version = value.coreVersion;
  if (version !== undefined && version !== null && typeof version !== 'string') return undefined;
  return value.fqbn === '' ? null : { fqbn: value.fqbn, coreVersion: version ?? null };
}

/** The code and board of an `open_source_project` answer; throws the reason a sketch cannot be imported. */
export function read_imported_sketch(answer: unknown, t: Pick): ImportedSketch {
  const document = is_object(answer) ? answer.document : undefined;
  const target = is_object(document) ? read_target(document.target) : undefined;
  if (!is_object(document) || typeof document.code !== 'string' || target === undefined) {
    throw new Error(t('editor:importedSketch.theCoreAnsweredWithAn'));
  }
  // An empty sketch would silently wipe the handwritten source.
  if (document.code.trim() === '') throw new Error(t('editor:importedSketch.theFileHoldsNoSource'));
  return { code: document.code, target };
}

// What `open_source_project` refuses a file with.
const k_open_source_failures: FailureWording[] = [
  [/^源码必须使用 UTF-8 编码$/, '源码必须使用 UTF-8 编码', 'The source must be UTF-8 encoded'],
  [/^not an ordinary file \(a folder, device, FIFO or socket\)$/, '不是普通文件（可能是文件夹、设备、FIFO 或套接字）', 'not an ordinary file (a folder, device, FIFO or socket)'],
  [/^文件超过 8 MiB 上限$/, '文件超过 8 MiB 上限', 'The file is larger than the 8 MiB limit'],
  [/^源码超过 1 MiB 上限$/, '源码超过 1 MiB 上限', 'The source is larger than the 1 MiB limit'],
  [/^源码不能包含空字符$/, '源码不能包含空字符', 'The source must not contain NUL characters'],
  [/^仅支持 \.ino 源码和 \.zarnsrc 源码工程$/, '仅支持 .ino 源码和 .zarnsrc 源码工程', 'Only .ino sources and .zarnsrc source projects are supported'],
  [/^源码中的 Zarn 板卡配置注释损坏$/, '源码中的 Zarn 板卡配置注释损坏', 'The Zarn board configuration comment in the source is damaged'],
  [/^源码板卡配置格式错误$/, '源码板卡配置格式错误', 'The board configuration in the source is malformed'],
  [/^源码板卡配置损坏：/, '源码板卡配置损坏：', 'The board configuration in the source is damaged: '],
];

/** Why a sketch file could not be read for import, in the interface language. */
export function import_failure_text(error: unknown, english: boolean): string {
  return failure_in_language(error, english, k_open_source_failures);
}
