import type { Translate } from '../../i18n/i18n';
// File names and save paths of the diagnostic bundle, the acceptance report files and the submission
// package, in the interface language: a person names and finds these files.


/** The project file's name without ".zarn" or ".dovrel"; the unnamed project's without a project. */
export function project_base_name(projectPath: string | null, t: Translate): string {
  const name = (projectPath ?? '').split(/[\\/]/).pop() ?? '';
  const base = name.replace(/\.(zarn|dovrel)$/i, '');
  return base.trim() === '' ? t('health:exportNames.unnamedProject') : base;
}

/** The diagnostic ZIP's default name: the project's name, or the time when there is none. */
export function default_bundle_name(projectPath: string | null, t: Translate, now: Date = new Date()): string {
  const bundle = t('health:exportNames.diagnosticBundle');
  if (projectPath) return `${project_base_name(projectPath, t)}-${bundle}.zip`;
  const stamp = now.toISOString().replace(/[:.]/g, '-').replace('T', '_').replace('Z', '');
  return `Zarn-${bundle}_${stamp}.zip`;
}

/** The default name of a saved acceptance report, JSON or HTML. */
export function acceptance_report_name(base: string, kind: 'json' | 'html', t: Translate): string {
  return `${base}-${t('health:exportNames.acceptanceReport')}.${kind}`;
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
export function package_path(chosen: string | null, t: Translate): PackagePath {
  const path = (chosen ?? '').trim();
  if (path === '') return { ok: false, error: t('health:exportNames.chooseWhereToSaveProject') };
  if (/\.zip$/i.test(path)) return { ok: false, error: t('health:exportNames.aSubmissionPackageIsNot') };
  return { ok: true, path: /\.zarnpkg$/i.test(path) ? path : `${path}.zarnpkg` };
}
