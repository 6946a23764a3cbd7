// The data storage folders, a relocation plan and the system paths, as the core reports them.

export interface SystemPath {
  label: string;
  path: string;
  exists: boolean;
}

/** The rows of a `get_system_paths` answer: [label, path, exists] triples; malformed rows are dropped. */
export function read_system_paths(value: unknown): SystemPath[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry): SystemPath[] => {
    if (!Array.isArray(entry)) return [];
    const [label, path, exists] = entry as unknown[];
    if (typeof label !== 'string' || typeof path !== 'string') return [];
    return [{ label, path, exists: exists === true }];
  });
}

// The core labels its paths in Chinese; the English interface names them itself.
const k_english_path_labels: Record<string, string> = {
  应用配置目录: 'Application settings folder',
  工程目录配置: 'Project folder settings',
  '应用数据根目录 (Sysroot)': 'Application data root (sysroot)',
  'Arduino CLI 可执行文件': 'Arduino CLI program',
  'Arduino CLI 配置': 'Arduino CLI configuration',
  'Arduino CLI 快速编译配置': 'Arduino CLI fast build configuration',
  '二进制工具目录 (bin)': 'Tool programs (bin)',
  'Arduino 核心与工具链': 'Arduino cores and toolchains',
  '用户 Sketchbook': 'User sketchbook',
  '空 Sketchbook (快速编译)': 'Empty sketchbook (fast builds)',
  下载缓存: 'Download cache',
  'Arduino 核心编译缓存': 'Arduino core build cache',
  'CCache 编译缓存': 'ccache build cache',
  应用状态目录: 'Application state folder',
  'AI 设置': 'AI settings',
  预构建核心快照: 'Prebuilt core snapshots',
  '编译输出目录 (临时)': 'Build output (temporary)',
  '编译元数据 (临时)': 'Build metadata (temporary)',
  '库兼容层目录 (临时)': 'Library compatibility layer (temporary)',
  用户库目录: 'User libraries',
};

/** A system path's label in the interface language. */
export function system_path_label(label: string, english: boolean): string {
  return english ? (k_english_path_labels[label] ?? label) : label;
}

export interface StorageStatus {
  root: string;
  assets: string;
  temp: string;
  projects: string;
  externalAssets: boolean;
  previousRoots: string[];
}

export function read_storage_status(value: unknown): StorageStatus {
  const record = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const text = (key: string) => (typeof record[key] === 'string' ? (record[key] as string) : '');
  return {
    root: text('root'),
    assets: text('assets'),
    temp: text('temp'),
    projects: text('projects'),
    externalAssets: record.externalAssets === true,
    previousRoots: Array.isArray(record.previousRoots) ? record.previousRoots.filter((entry): entry is string => typeof entry === 'string') : [],
  };
}

export interface StoragePlan {
  target: string;
  includeExternal: boolean;
  files: number;
  bytes: number;
  available: number;
}

export function read_storage_plan(value: unknown): StoragePlan {
  const record = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const number = (key: string) => (typeof record[key] === 'number' ? (record[key] as number) : 0);
  return {
    target: typeof record.target === 'string' ? record.target : '',
    includeExternal: record.includeExternal === true,
    files: number('files'),
    bytes: number('bytes'),
    available: number('available'),
  };
}

/** Bytes in GB with two decimals (1 GB = 1,073,741,824 bytes). */
export function gigabytes(bytes: number): string {
  return (bytes / 1_073_741_824).toFixed(2);
}

/** Earlier data folders without duplicates, joined the way the language separates list items. */
export function previous_roots_text(roots: readonly string[], english: boolean): string {
  return [...new Set(roots)].join(english ? '; ' : '；');
}

/** The core's refusal when no installed launcher started the application (so nothing can be moved). */
export const k_needs_launcher = '请从安装版 Zarn 启动器打开软件后管理数据目录';

/**
 * The folders of the storage status, read from the system paths and the default project folder when the
 * storage configuration of a launcher is not there: the same places, found by their fixed labels.
 */
export function storage_status_from_paths(paths: readonly SystemPath[], projectRoots: readonly string[]): StorageStatus {
  const path = (label: string) => paths.find((entry) => entry.label === label)?.path ?? '';
  return {
    root: path('应用数据根目录 (Sysroot)'),
    assets: path('Arduino 核心与工具链'),
    temp: path('编译输出目录 (临时)'),
    projects: projectRoots[0] ?? '',
    externalAssets: false,
    previousRoots: [],
  };
}

const k_english_errors: [string, string][] = [
  [k_needs_launcher, 'Open Zarn from the installed launcher to manage data storage directories.'],
  ['请等待编译、上传及核心包/库安装完成后迁移', 'Wait for active builds, uploads, and core/library installations to finish before migrating data.'],
  ['无法定位数据目录', 'Unable to locate the data storage directory.'],
  ['桌面数据目录无效', 'Invalid desktop data directory.'],
  ['缺少安装目录', 'Installation directory is missing.'],
];

/** The core's storage error as shown: in English the known Chinese sentences give their English form. */
export function storage_error_text(error: string, english: boolean): string {
  if (!english) return error;
  return k_english_errors.find(([chinese]) => error.includes(chinese))?.[1] ?? error;
}
