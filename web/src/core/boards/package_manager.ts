// The board and core manager's decisions: the core catalogue and its version lists, the install
// progress terminal's lines, and what an imported board package needs next. Pure: commands come in
// as `invoke`.
import type { Translate } from '../../i18n/i18n';
import { error_text } from '../commands/error_text';
import { is_missing_command } from '../commands/missing_command';
import type { Invoke } from './board_manager';
import type { BoardRecord } from './catalogue';
import type { BundledPackageIndex } from './core_readiness';
import { compare_core_versions } from './passport_view';
import { platform_qualified_versions } from '../compile_doctor/qualification';
import { board_platform } from '../board_text/board_text';

export interface CatalogueCore {
  id: string;
  name: string;
  recommended: string;
  /** The vendor's published package index; the built-in index for Arduino's own cores. */
  indexUrl: string;
  mirrorUrl?: string;
}

/** The four cores the manager offers; index addresses may be replaced by the user. */
export const k_core_catalogue: readonly CatalogueCore[] = [
  { id: 'arduino:avr', name: 'Arduino AVR', recommended: '1.8.6', indexUrl: 'https://downloads.arduino.cc/packages/package_index.json' },
  {
    id: 'esp32:esp32',
    name: 'ESP32 (Espressif)',
    recommended: '3.3.6-cn',
    indexUrl: 'https://espressif.github.io/arduino-esp32/package_esp32_index.json',
    mirrorUrl: 'https://jihulab.com/esp-mirror/espressif/arduino-esp32/-/raw/gh-pages/package_esp32_index_cn.json',
  },
  { id: 'STMicroelectronics:stm32', name: 'STM32 (STMicroelectronics)', recommended: '2.12.0', indexUrl: 'https://github.com/stm32duino/BoardManagerFiles/raw/main/package_stmicroelectronics_index.json' },
  { id: 'rp2040:rp2040', name: 'RP2040 (Raspberry Pi)', recommended: '3.7.2', indexUrl: 'https://github.com/earlephilhower/arduino-pico/releases/download/global/package_rp2040_index.json' },
];

export interface CoreVersions {
  versions: string[];
  latest: string | null;
  indexUrl: string;
}

/** The versions of a core that fast builds are qualified for: the compile doctor's evidence, the one list of it. */
export function accelerated_versions(core: CatalogueCore): string[] {
  return platform_qualified_versions(core.id);
}

/** A `get_core_versions` answer; anything else is no listing. */
export function read_core_versions(answer: unknown): CoreVersions | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const record = answer as Record<string, unknown>;
  if (!Array.isArray(record.versions) || typeof record.index_url !== 'string') return null;
  const versions = record.versions.filter((item): item is string => typeof item === 'string');
  return { versions, latest: typeof record.latest === 'string' ? record.latest : null, indexUrl: record.index_url };
}

/**
 * The version the manager preselects: the installed one when listed or when no source could be read
 * (offering another would replace what the user has), else the recommended one when listed, else the
 * first accelerated one, else the latest.
 */
export function default_version(core: CatalogueCore, listed: CoreVersions | null, installed: string | null = null): string {
  const versions = listed?.versions ?? [];
  if (installed !== null && (listed === null || versions.includes(installed))) return installed;
  if (versions.includes(core.recommended)) return core.recommended;
  const qualified = accelerated_versions(core);
  const accelerated = versions.find((version) => qualified.includes(version));
  if (accelerated) return accelerated;
  if (qualified.length === 0 && listed?.latest) return listed.latest;
  return core.recommended;
}

/** The versions to choose from: the listed ones, after the chosen and the installed one where no source lists them. */
export function version_choices(listed: CoreVersions | null, selected: string, installed: string | null): string[] {
  const versions = listed?.versions ?? [];
  const unlisted = [selected, installed].filter((version): version is string => version !== null && !versions.includes(version));
  return [...new Set([...unlisted, ...versions])];
}

/** The label of one version in the list. */
export function version_label(core: CatalogueCore, version: string, latest: string | null, t: Translate, installed: string | null = null): string {
  const notes: string[] = version === installed ? [t('build:packageManager.installed')] : [];
  const accelerated = accelerated_versions(core).includes(version);
  if (version === core.recommended) notes.push(accelerated ? t('build:packageManager.defaultAccelerated') : t('build:packageManager.recommended'));
  else if (accelerated) notes.push(t('build:packageManager.accelerated'));
  if (version === latest) notes.push(t('build:packageManager.latestStableOfTheSource'));
  return version + notes.join('');
}

const k_max_line = 2000;
const k_max_lines = 500;
// ANSI escape sequences the CLI colours its lines with.
const k_ansi = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

/** The terminal after one "install-progress" line: escapes removed, trimmed, the newest 500 kept. */
export function append_terminal_line(lines: readonly string[], text: string): string[] {
  const line = text.replace(k_ansi, '').trim().slice(-k_max_line);
  if (line === '') return [...lines];
  return [...lines, line].slice(-k_max_lines);
}

/** The install progress the terminal's title shows: the phase, its percentage and message. */
export interface InstallProgress {
  phase: 'initializing' | 'downloading' | 'installing';
  percent: number;
  message: string;
  url: string | null;
}

export const initial_install_progress = (t: Translate): InstallProgress => ({ phase: 'initializing', percent: 0, message: t('build:packageManager.starting'), url: null });

const k_mebibyte = 1024 * 1024;
const megabytes = (bytes: number) => (bytes / k_mebibyte).toFixed(1);

function record_of(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** The progress and terminal after one "install-progress-json" text. */
export function apply_install_progress_json(progress: InstallProgress, lines: readonly string[], text: string, t: Translate): { progress: InstallProgress; lines: string[] } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { progress, lines: append_terminal_line(lines, `> [Parse Error] ${text.slice(0, 50)}`) };
  }
  const record = record_of(parsed);
  const type = record?.eventType;
  if (typeof type !== 'string') return { progress, lines: append_terminal_line(lines, `[Raw] ${text.slice(0, 50)}`) };
  const payload = record_of(record?.payload) ?? {};
  if (type === 'download_progress') {
    const url = typeof payload.url === 'string' ? payload.url : progress.url;
    const downloaded = typeof payload.downloaded === 'number' ? payload.downloaded : 0;
    const total = typeof payload.total === 'number' ? payload.total : 0;
    const file = url?.split('/').filter((segment) => segment !== '').pop() ?? '';
    const next = url !== null && url !== progress.url ? append_terminal_line(lines, t('build:packageManager.downloading', { file })) : [...lines];
    const percent = total > 0 ? Math.min(100, Math.round((downloaded / total) * 100)) : 50;
    const message =
      total > 0
        ? t('build:packageManager.downloadingTheCoreMb', { percent, megabytes: megabytes(downloaded), megabytes2: megabytes(total) })
        : t('build:packageManager.downloadingTheCoreMb2', { megabytes: megabytes(downloaded) });
    return { progress: { phase: 'downloading', percent, message, url }, lines: next };
  }
  if (type === 'install_progress') {
    const installing = t('build:packageManager.installingThePackage');
    const next = progress.phase !== 'installing' ? append_terminal_line(lines, `> ${installing}`) : [...lines];
    return { progress: { ...progress, phase: 'installing', percent: 100, message: installing }, lines: next };
  }
  return { progress, lines: append_terminal_line(lines, `> [${type}] ${JSON.stringify(record?.payload ?? null)}`) };
}

/** Whether a terminal line reports a failure. */
export function is_error_line(line: string): boolean {
  return line.includes('Error') || line.includes('fail');
}

/** A line about a package index the installer could not refresh or read (offline, say). */
export function is_index_line(line: string): boolean {
  return line.startsWith('WARNING: Index') || /Error (loading|downloading) index/.test(line);
}

/** How the terminal marks a line: an install that succeeded went on with the index it had, so its index
 * lines are notes; what went wrong stays an error. */
export function terminal_line_kind(line: string, succeeded: boolean): 'error' | 'note' | undefined {
  if (succeeded && is_index_line(line)) return 'note';
  return is_error_line(line) ? 'error' : undefined;
}

/** The board id and the number of quality warnings of an import result (a JSON text or a record). */
export function read_import_result(result: unknown, t: Translate): { id: string; warnings: number } {
  let record: unknown = result;
  if (typeof result === 'string') {
    try {
      record = JSON.parse(result);
    } catch {
      return { id: result, warnings: 0 };
    }
  }
  if (typeof record !== 'object' || record === null) throw new Error(t('build:packageManager.theImportResultIsNot'));
  const fields = record as Record<string, unknown>;
  const report = fields.quality_report as Record<string, unknown> | undefined;
  const warnings = typeof report?.warning_count === 'number' ? report.warning_count : 0;
  if (typeof fields.id !== 'string' || fields.id === '') throw new Error(t('build:packageManager.theImportResultLacksThe'));
  return { id: fields.id, warnings };
}

interface CompatibilityReport {
  usable?: boolean;
  compatibility?: string;
  code?: string;
  status?: string;
  state?: string;
  result?: string;
  requires_revalidation?: boolean;
  message?: string;
}

/** The codes a compatibility answer carries, lower-cased. */
function compatibility_codes(report: CompatibilityReport): string[] {
  return [report.compatibility, report.code, report.status, report.state, report.result].flatMap((code) => (typeof code === 'string' && code !== '' ? [code.toLowerCase()] : []));
}

export interface ImportedCore {
  package?: string;
  recommended_version?: string;
  version?: string;
  index_url?: string;
  platform_index_url?: string;
}

/** Whether the bundled package holds the core in the version asked for (any version when none is asked). */
function bundle_holds(bundled: BundledPackageIndex | null, requirement: ImportedCore): bundled is BundledPackageIndex {
  if (!requirement.package || !bundled?.cores.includes(requirement.package)) return false;
  const asked = (requirement.recommended_version ?? requirement.version)?.trim();
  return !asked || (bundled.versions[requirement.package] ?? []).some((held) => compare_core_versions(held, asked) === 0);
}

/**
 * Where a core comes from: the requirement's index, else the user's own address for that core, else the
 * bundled package when it holds the core in the version asked for (a new computer may be offline), else
 * the catalogue's source.
 */
export function core_index_for(requirement: ImportedCore, read_setting: (key: string) => string | null, bundled: BundledPackageIndex | null = null): string | undefined {
  const declared = requirement.index_url ?? requirement.platform_index_url;
  if (declared) return declared;
  const core = k_core_catalogue.find((item) => item.id === requirement.package);
  const custom = core && read_setting(core_index_setting(core))?.trim();
  if (custom) return custom;
  if (bundle_holds(bundled, requirement)) return bundled.indexUrl;
  return core ? core_sources(core, read_setting)[0] : undefined;
}

/** The core check of an import; a core without the command is asked only whether the core is installed. */
async function check_compatibility(invoke: Invoke, core: string, requirement: ImportedCore, t: Translate): Promise<CompatibilityReport> {
  const unavailable = (error: unknown): CompatibilityReport => ({
    status: 'needs_revalidation',
    message: t('build:packageManager.theCompatibilityCheckIsNot', { errorText: error_text(error) }),
  });
  try {
    return (await invoke<CompatibilityReport | null>('check_core_compatibility', { package: core, requirement })) ?? {};
  } catch (error) {
    if (!is_missing_command(error_text(error), 'check_core_compatibility')) return unavailable(error);
  }
  try {
    return (await invoke<boolean>('check_core_installed', { package: core }))
      ? { status: 'needs_revalidation', message: t('build:packageManager.anOlderBackEndCan') }
      : { status: 'missing', message: t('build:packageManager.theCoreIsNotInstalled') };
  } catch (error) {
    return unavailable(error);
  }
}

export type ToastKind = 'success' | 'info' | 'error' | 'loading';

/** What the import follow-up needs of the screen around it. */
export interface ImportFollowUpSteps {
  invoke: Invoke;
  notify: (text: string, kind: ToastKind) => void;
  /** Reloads the board list and answers it. */
  reload_boards: () => Promise<readonly BoardRecord[]>;
  /** Reads the installed cores again, with the board schemas. */
  refresh_cores: () => Promise<void>;
  /** Installs a core with the progress terminal shown from `message` on; rejects when the install failed. */
  install_core: (core: string, version: string, indexUrl: string | undefined, message: string) => Promise<void>;
  /** Where a core is installed from. */
  index_for: (requirement: ImportedCore) => string | undefined;
  t: Translate;
}

/** The core check of an imported board, and what it did: a suffix for the final toast. */
async function settle_core(steps: ImportFollowUpSteps, requirement: ImportedCore & { package: string }): Promise<string> {
  const core = requirement.package;
  const { t } = steps;
  const revalidate = t('build:packageManager.warningTheCoreVersionMay');
  steps.notify(t('build:packageManager.checkingTheCoreDependency', { core }), 'loading');
  const report = await check_compatibility(steps.invoke, core, requirement, t);
  const codes = compatibility_codes(report);
  const revalidation = report.requires_revalidation === true || codes.some((code) => code.includes('revalidation') || code === 'needs_validation');
  if (codes.some((code) => ['missing', 'core_missing', 'below_minimum'].includes(code))) {
    const version = requirement.recommended_version ?? requirement.version;
    if (!version) {
      steps.notify(t('build:packageManager.theBoardWasImportedBut'), 'info');
      const problem = report.message ?? t('build:packageManager.theCoreIsNotInstalled');
      return t('build:packageManager.installAUsableVersionBy', { problem });
    }
    try {
      await steps.install_core(core, version, steps.index_for(requirement), t('build:packageManager.startingTheCoreInstall'));
    } catch (error) {
      steps.notify(t('build:packageManager.theBoardWasImportedBut2', { core, errorText: error_text(error) }), 'error');
      return t('build:packageManager.installingTheRecommendedCoreFailed');
    }
    steps.notify(t('build:packageManager.coreInstalled', { core }), 'success');
    return revalidation ? revalidate : '';
  }
  if (codes.includes('known_incompatible')) {
    steps.notify(t('build:packageManager.theInstalledCoreIsKnown'), 'info');
    return t('build:packageManager.theInstalledCoreIsKnown2');
  }
  if (revalidation) return revalidate;
  if (report.usable === false) return t('build:packageManager.theCoreEnvironmentIsNot');
  steps.notify(t('build:packageManager.coreEnvironmentReady', { core }), 'success');
  return '';
}

/**
 * After an import: finds the board in the reloaded list, checks its core against its requirement,
 * installs the recommended core when it is missing or too old, reads cores and boards again and
 * ends in the final toast. Throws when the board did not register.
 */
export async function follow_up_import(steps: ImportFollowUpSteps, result: unknown): Promise<void> {
  const { t } = steps;
  const { id, warnings } = read_import_result(result, t);
  steps.notify(t('build:packageManager.refreshingTheBoardList'), 'loading');
  const board = (await steps.reload_boards()).find((item) => item.id === id);
  if (!board) throw new Error(`Board package was extracted but not registered: ${id}`);
  const requirement = board.arduino_core;
  const suffix = requirement?.package ? await settle_core(steps, requirement) : '';
  await steps.refresh_cores();
  await steps.reload_boards();
  const quality = warnings > 0 ? t('build:packageManager.structureCheckWithNoteS', { warnings }) : t('build:packageManager.structureCheckPassed');
  steps.notify(t('build:packageManager.boardImported', { id, quality, suffix }), suffix ? 'info' : 'success');
}

/** The question before a core is uninstalled, naming the boards built with it (the core itself when none is). */
export function uninstall_core_question(core: string, boards: readonly BoardRecord[], t: Translate): string {
  const names = [...new Set(boards.filter((board) => (board.arduino_core?.package ?? (board.parts && board_platform(board.parts))) === core).map((board) => board.name))];
  const listed = names.join(t('build:packageManager.text')) || core;
  return t('build:packageManager.uninstallCoreBoards', { core, listed });
}

export interface CoreInstallOffer {
  /** The core itself is missing, or another version than the recommended one is installed. */
  kind: 'core' | 'recommended';
  package: string;
  version?: string;
  indexUrl?: string;
}

/**
 * The card's install button: the board's core while it is missing, or its recommended version while
 * another one is installed; none when neither applies. A built-in board needs its own platform.
 */
export function core_install_offer(
  board: BoardRecord,
  installed_version: string | undefined,
  read_setting: (key: string) => string | null,
  bundled: BundledPackageIndex | null,
): CoreInstallOffer | null {
  const base = board.parts;
  const requirement = board.arduino_core ?? (board.is_custom || base === null || base.options.length > 0 ? undefined : { package: board_platform(base) });
  if (!requirement?.package) return null;
  const indexUrl = core_index_for(requirement, read_setting);
  if (installed_version === undefined) {
    return { kind: 'core', package: requirement.package, version: requirement.recommended_version ?? requirement.version, indexUrl: core_index_for(requirement, read_setting, bundled) };
  }
  const recommended = requirement.recommended_version;
  if (recommended && recommended.trim() !== installed_version.trim() && compare_core_versions(recommended, installed_version) !== 0) {
    return { kind: 'recommended', package: requirement.package, version: recommended, indexUrl };
  }
  return null;
}

export interface RepositoryPackage {
  id: string;
  name: string;
  description: string;
  subdir: string;
  fqbn_base: string;
  tree_url: string;
}

/** The packages a repository search answered; none for an answer that is no list. */
export function read_repository_packages(answer: unknown): RepositoryPackage[] | null {
  if (!Array.isArray(answer)) return null;
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  return answer.flatMap((item) => {
    if (typeof item !== 'object' || item === null) return [];
    const fields = item as Record<string, unknown>;
    const entry = { id: text(fields.id), name: text(fields.name), description: text(fields.description), subdir: text(fields.subdir), fqbn_base: text(fields.fqbn_base), tree_url: text(fields.tree_url) };
    return entry.id && entry.tree_url ? [entry] : [];
  });
}

/** Entries whose name, id, description, folder or base FQBN hold the filter text (case ignored). */
export function filter_repository_packages(entries: readonly RepositoryPackage[], filter: string): RepositoryPackage[] {
  const needle = filter.trim().toLowerCase();
  return entries.filter((entry) => !needle || [entry.name, entry.id, entry.description, entry.subdir, entry.fqbn_base].some((text) => text.toLowerCase().includes(needle)));
}

/** The local storage key that replaces a catalogue core's package index address. */
export function core_index_setting(core: CatalogueCore): string {
  return `zarn_core_index_url:${core.id}`;
}

/** The package index sources of a catalogue core: a custom address alone, else the main index and its mirror. */
export function core_sources(core: CatalogueCore, read_setting: (key: string) => string | null): string[] {
  const custom = read_setting(core_index_setting(core))?.trim();
  if (custom) return [custom];
  return core.mirrorUrl ? [core.indexUrl, core.mirrorUrl] : [core.indexUrl];
}

/** The code-hosting service a board package repository is searched on. */
export type RegistryProvider = 'gitee' | 'github' | 'auto';

const k_registry_providers: readonly RegistryProvider[] = ['gitee', 'github', 'auto'];
const k_default_repositories: Record<RegistryProvider, string> = {
  gitee: 'https://gitee.com/zarn-lab/zarn-boards',
  github: 'https://github.com/zarn-lab/zarn-boards',
  auto: 'https://gitee.com/zarn-lab/zarn-boards',
};
const k_repository_placeholders: Record<RegistryProvider, string> = {
  gitee: 'build:packageManager.httpsGiteeComOwnerRepository',
  github: 'build:packageManager.httpsGithubComOwnerRepository',
  auto: 'build:packageManager.githubOrGiteeRepositoryAddress',
};

export const k_registry_url_setting = 'zarn_board_registry_url';
export const k_registry_provider_setting = 'zarn_board_registry_provider';

export function registry_provider(text: string | null): RegistryProvider {
  return k_registry_providers.find((provider) => provider === text) ?? 'gitee';
}

/** A provider's default repository: its setting, else the built-in address. */
export function default_repository(provider: RegistryProvider, read_setting: (key: string) => string | null): string {
  return read_setting(`zarn_board_registry_default_url:${provider}`)?.trim() || k_default_repositories[provider];
}

export function repository_placeholder(provider: RegistryProvider, t: Translate): string {
  return t(k_repository_placeholders[provider]);
}

/** The stored repository and provider; on the first run the provider's default address, to be stored. */
export function initial_registry(read_setting: (key: string) => string | null): { url: string; provider: RegistryProvider; first_run: boolean } {
  const provider = registry_provider(read_setting(k_registry_provider_setting));
  const stored = read_setting(k_registry_url_setting);
  if (stored !== null) return { url: stored, provider, first_run: false };
  return { url: default_repository(provider, read_setting), provider, first_run: true };
}

/** The address after a provider switch: a default address follows the provider, one the user typed stays. */
export function url_after_provider_switch(url: string, to: RegistryProvider, read_setting: (key: string) => string | null): string {
  const defaults = k_registry_providers.map((provider) => default_repository(provider, read_setting));
  return defaults.includes(url.trim()) ? default_repository(to, read_setting) : url;
}

const k_warning_line = /^\s*(?:\[(?:warning|warn|警告)\]|warning|警告)\s*[:：-]?\s*/i;
const k_max_warning = 96;

/** The warnings of a deletion's text in one line: the first two reasons, then how many more. */
export function summarize_deletion_warnings(text: string, t: Translate): string | null {
  const reasons: string[] = [];
  for (const line of text.split('\n')) {
    const match = k_warning_line.exec(line);
    if (!match) continue;
    let reason = line.slice(match[0].length).replace(/\s+/g, ' ').trim() || t('build:packageManager.noDetailedReason');
    if (reason.length > k_max_warning) reason = `${reason.slice(0, k_max_warning)}…`;
    if (!reasons.includes(reason)) reasons.push(reason);
  }
  if (reasons.length === 0) return null;
  const rest = reasons.length > 2 ? t('build:packageManager.moreWarnings', { count: reasons.length - 2 }) : '';
  return reasons.slice(0, 2).join('；') + rest;
}
