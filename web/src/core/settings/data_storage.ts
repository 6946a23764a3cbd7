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

const k_english_errors: [string, string][] = [
  ['请从安装版 Zarn 启动器打开软件后管理数据目录', 'Open Zarn from the installed launcher to manage data storage directories.'],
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
