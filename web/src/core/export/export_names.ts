// File names and save paths of the diagnostic bundle, the acceptance report files and the submission
// package.

/** The project file's name without ".zarn" or ".dovrel"; "Zarn工程" without a project. */
export function project_base_name(projectPath: string | null): string {
  const name = (projectPath ?? '').split(/[\\/]/).pop() ?? '';
  const base = name.replace(/\.(zarn|dovrel)$/i, '');
  return base.trim() === '' ? 'Zarn工程' : base;
}

/** The diagnostic ZIP's default name: the project's name, or the time when there is none. */
export function default_bundle_name(projectPath: string | null, now: Date = new Date()): string {
  if (projectPath) return `${project_base_name(projectPath)}-诊断包.zip`;
  const stamp = now.toISOString().replace(/[:.]/g, '-').replace('T', '_').replace('Z', '');
  return `Zarn-诊断包_${stamp}.zip`;
}

/** A name safe on every file system: separators, reserved signs, control characters and runs of white space become hyphens. */
export function cleaned_base_name(name: string): string {
  const cleaned = name.trim().replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, '-').replace(/\s+/g, '-');
  return cleaned === '' ? 'Zarn-project' : cleaned;
}

/** The bundle path with ".zip" appended when missing; null for an empty choice. */
export function bundle_path(chosen: string | null): string | null {
  const path = (chosen ?? '').trim();
  if (path === '') return null;
  return /\.zip$/i.test(path) ? path : `${path}.zip`;
}

export type PackagePath = { ok: true; path: string } | { ok: false; error: string };

/** The package path as the core is asked to write it. */
export function package_path(chosen: string | null): PackagePath {
  const path = (chosen ?? '').trim();
  if (path === '') return { ok: false, error: '请选择 project.zarnpkg 保存位置' };
  if (/\.zip$/i.test(path)) return { ok: false, error: '项目提交包不是普通 ZIP 改后缀，请使用 .zarnpkg' };
  return { ok: true, path: /\.zarnpkg$/i.test(path) ? path : `${path}.zarnpkg` };
}
