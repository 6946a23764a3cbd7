// Why the last working version worked and what has changed since: the kept version against the
// project as the editor holds it now, item by item, each with what it was and what it is.
import type { Translate as Pick } from '../../i18n/i18n';
import type { CompileEnvironmentSnapshot } from '../compile_doctor/doctor_report';
import type { UsedLibraries } from '../compile_doctor/report_store';
import type { DeviceHealthReport } from '../device_health/device_health';
import type { ResourceReport } from '../resource_figures/resource_report';
import { sha256_hex } from '../hash/sha256';
import type { CapturedState } from '../recovery/recovery_state';
import { reported_size, type LastWorkingVersionView } from './version_view';
import { base_of_board_text, parse_board_text, platform_of_board_text } from '../board_text/board_text';

export type DiffGroup = 'workspace' | 'environment' | 'dependencies' | 'device' | 'resources';
export type DiffSeverity = 'info' | 'warning' | 'important';

export interface DiffItem {
  code: string;
  group: DiffGroup;
  severity: DiffSeverity;
  params: Record<string, string | number>;
  title: string;
  before: string;
  after: string;
}

export interface DiffReport {
  identical: boolean;
  summaryCode: 'identical' | 'changed' | 'changedImportant';
  summaryParams: { changes: number; important: number };
  summary: string;
  items: DiffItem[];
}

/** The project as the editor holds it now. */
export interface CurrentProjectState {
  workspaceJson: string;
  generatedCode: string;
  blockCount: number;
  fqbn: string;
  boardPackageId: string;
  coreId: string;
  coreVersion: string | null;
  boardOptions: Readonly<Record<string, string>>;
  /** "-O1" for the fast compile profiles, else absent. */
  optimization?: string;
  /** Build evidence, only from a build of this very FQBN and Core. */
  arduinoCliVersion?: string;
  toolchainKey?: string;
  buildSignature?: string;
  buildEvidenceRecordedAt?: string;
  /** Libraries as a build resolved them; absent when no resolution is known. */
  resolvedDependencies?: readonly { name: string; version?: string | null }[];
  /** The loaded block packages; absent when none are known. */
  dependencyInventory?: readonly { name: string; version?: string | null }[];
  /** The device check report of the current FQBN. */
  deviceHealth?: { chip?: string | null; flashBytes?: number | null; psramBytes?: number | null } | null;
  resources?: { flash?: { usedBytes?: number | null }; ram?: { usedBytes?: number | null } };
}

/** What the window last learnt of the project's build and board, each for the target it was made for. */
export interface CurrentObservations {
  resources: ResourceReport | null;
  usedLibraries: UsedLibraries | null;
  deviceHealth: DeviceHealthReport | null;
}

/** The observations that belong to `fqbn`; a device check counts only when the board answered it. */
function observed_for(fqbn: string, observed: CurrentObservations): Partial<CurrentProjectState> {
  const state: Partial<CurrentProjectState> = {};
  const { resources, usedLibraries, deviceHealth } = observed;
  if (resources && resources.fqbn === fqbn) {
    state.resources = { flash: { usedBytes: resources.flash?.usedBytes ?? null }, ram: { usedBytes: resources.ram?.usedBytes ?? null } };
  }
  if (usedLibraries && usedLibraries.fqbn === fqbn) {
    state.resolvedDependencies = usedLibraries.libraries.map(({ name, version }) => ({ name, version }));
  }
  const answered = deviceHealth && (deviceHealth.outcome === 'complete' || deviceHealth.outcome === 'partial');
  if (answered && (deviceHealth.target.requestedFqbn === fqbn || deviceHealth.target.resolvedFqbn === fqbn)) {
    state.deviceHealth = { chip: deviceHealth.device.chip, flashBytes: deviceHealth.memory.flashBytes, psramBytes: deviceHealth.memory.psramBytes };
  }
  return state;
}

/** The editor's state for the comparison; build evidence only from a build of this FQBN and Core. */
export function current_project_state(
  captured: CapturedState,
  boardOptions: Readonly<Record<string, string>>,
  coreVersions: Readonly<Record<string, string>>,
  evidence: CompileEnvironmentSnapshot | null,
  observed: CurrentObservations,
): CurrentProjectState {
  const coreId = platform_of_board_text(captured.fqbn);
  const coreVersion = coreVersions[coreId] ?? null;
  const state: CurrentProjectState = {
    workspaceJson: captured.workspaceJson,
    generatedCode: captured.code,
    blockCount: captured.blockCount,
    fqbn: captured.fqbn,
    boardPackageId: captured.boardPackageId,
    coreId,
    coreVersion,
    boardOptions,
    ...observed_for(captured.fqbn, observed),
  };
  if (!evidence || evidence.fqbn !== captured.fqbn || evidence.coreId !== coreId || evidence.coreVersion !== (coreVersion ?? '')) return state;
  const known = (text: string) => (text === '' ? undefined : text);
  return {
    ...state,
    optimization: evidence.profile === 'quick-fast' || evidence.profile === 'shared-fast' ? '-O1' : undefined,
    arduinoCliVersion: known(evidence.cliVersion),
    toolchainKey: known(evidence.toolchainKey),
    buildSignature: known(evidence.buildSignature),
    buildEvidenceRecordedAt: known(evidence.capturedAt),
  };
}

/** Items that are evidence notes rather than changes. */
const k_notes = new Set(['partitionEvidenceSaved', 'toolchainEvidenceMissing', 'deviceCheckMissing']);

export function short_hash(hash: string): string {
  return hash.length > 10 ? `${hash.slice(0, 10)}…` : hash;
}

interface Block {
  type: string;
  signature: string;
}

function sorted_json(value: unknown, dropped: ReadonlySet<string> = new Set()): string {
  if (Array.isArray(value)) return `[${value.map((entry) => sorted_json(entry)).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    const entries = Object.entries(value as Record<string, unknown>)
      .filter(([key]) => !dropped.has(key))
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([key, entry]) => `${JSON.stringify(key)}:${sorted_json(entry)}`).join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

const k_position_keys = new Set(['x', 'y', 'id', 'next']);

const is_block = (value: unknown): value is Record<string, unknown> & { id: string; type: string } =>
  value !== null && typeof value === 'object' && typeof (value as { id?: unknown }).id === 'string' && typeof (value as { type?: unknown }).type === 'string';

/** A block's own content: a block it holds in an input stands there by its id, so a change inside that block is that block's alone. */
function own_content(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(own_content);
  if (is_block(value)) return value.id;
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, own_content(inner)]));
}

/** Every object with a text `id` and `type`, by id; its signature leaves out position, chaining and the blocks it holds. */
function flatten_blocks(json: string): Map<string, Block> {
  const blocks = new Map<string, Block>();
  const visit = (value: unknown) => {
    if (Array.isArray(value)) {
      value.forEach(visit);
      return;
    }
    if (value === null || typeof value !== 'object') return;
    if (is_block(value)) {
      const own = Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, own_content(inner)]));
      blocks.set(value.id, { type: value.type, signature: sorted_json(own, k_position_keys) });
    }
    Object.values(value).forEach(visit);
  };
  visit(JSON.parse(json));
  return blocks;
}

function type_list(types: readonly string[], t: Pick): string {
  const distinct = [...new Set(types)];
  if (distinct.length === 0) return t('recovery:versionCompare.none');
  const named = distinct
    .slice(0, 3)
    .map((type) => `"${type}"`)
    .join(t('recovery:versionCompare.text'));
  return distinct.length > 3 ? t('recovery:versionCompare.andMoreKinds', { named, length: distinct.length }) : named;
}

function fqbn_options(fqbn: string): Record<string, string> {
  return Object.fromEntries((parse_board_text(fqbn)?.options ?? []).map(({ key, value }) => [key, value]));
}

/** The report of what differs between the kept version and the project now. */
export function compare_last_working_version(version: LastWorkingVersionView, current: CurrentProjectState, t: Pick): DiffReport {
  const items: DiffItem[] = [];
  const add = (code: string, group: DiffGroup, severity: DiffSeverity, title: string, before: string, after: string, params: Record<string, string | number> = {}) =>
    items.push({ code, group, severity, params, title, before, after });
  const { project, environment } = version;
  const none = t('recovery:versionCompare.none');

  if (sha256_hex(current.workspaceJson) !== project.workspaceSha256) {
    const kept = flatten_blocks(project.workspaceJson);
    const now = flatten_blocks(current.workspaceJson);
    const changed = [...now].filter(([id, block]) => kept.has(id) && kept.get(id)?.signature !== block.signature);
    const added = [...now].filter(([id]) => !kept.has(id)).map(([, block]) => block.type);
    const removed = [...kept].filter(([id]) => !now.has(id)).map(([, block]) => block.type);
    if (changed.length > 0) {
      add('blocksChanged', 'workspace', 'warning', t('recovery:versionCompare.blockSChanged', { length: changed.length }), String(project.blockCount), String(current.blockCount), { count: changed.length });
    }
    if (added.length > 0) add('blocksAdded', 'workspace', 'warning', t('recovery:versionCompare.blockSAdded', { length: added.length }), none, type_list(added, t), { count: added.length });
    if (removed.length > 0) add('blocksRemoved', 'workspace', 'warning', t('recovery:versionCompare.blockSRemoved', { length: removed.length }), type_list(removed, t), none, { count: removed.length });
    if (changed.length + added.length + removed.length === 0) {
      add('workspaceSerializationChanged', 'workspace', 'warning', t('recovery:versionCompare.theWorkspaceSerializationChanged'), short_hash(project.workspaceSha256), short_hash(sha256_hex(current.workspaceJson)));
    }
  }
  const code_hash = sha256_hex(current.generatedCode);
  if (code_hash !== project.generatedCodeSha256) {
    add('generatedCodeChanged', 'workspace', 'warning', t('recovery:versionCompare.theGeneratedCodeChanged'), short_hash(project.generatedCodeSha256), short_hash(code_hash));
  }

  if (current.coreId !== environment.coreId || (current.coreVersion ?? null) !== (environment.coreVersion ?? null)) {
    add('coreChanged', 'environment', 'important', t('recovery:versionCompare.theCoreChanged'), `${environment.coreId}@${environment.coreVersion ?? t('recovery:versionCompare.notInstalledUnknown')}`, `${current.coreId}@${current.coreVersion ?? t('recovery:versionCompare.notInstalledUnknown')}`);
  }
  if (current.fqbn !== environment.fqbn) {
    add('fqbnChanged', 'environment', 'important', t('recovery:versionCompare.theFqbnChanged'), environment.fqbn, current.fqbn);
    const kept = fqbn_options(environment.fqbn);
    const now = { ...fqbn_options(current.fqbn), ...current.boardOptions };
    const unset = t('recovery:versionCompare.defaultUnset');
    for (const option of [...new Set([...Object.keys(kept), ...Object.keys(now)])].sort()) {
      if (kept[option] !== now[option]) {
        add('boardOptionChanged', 'environment', 'warning', t('recovery:versionCompare.boardOptionChanged', { option }), kept[option] ?? unset, now[option] ?? unset, { option });
      }
    }
  }
  const kept_package = project.boardPackageId || base_of_board_text(project.board);
  const current_package = current.boardPackageId || base_of_board_text(current.fqbn);
  if (kept_package !== current_package) {
    add('boardPackageChanged', 'environment', 'important', t('recovery:versionCompare.theBoardPackageChanged'), kept_package, current_package);
  }

  const evidence_known = [current.arduinoCliVersion, current.toolchainKey, current.buildSignature].some((value) => value);
  const evidence_older = current.buildEvidenceRecordedAt !== undefined && Date.parse(current.buildEvidenceRecordedAt) < Date.parse(version.verifiedAt);
  if (evidence_known && !evidence_older) {
    const compare = (code: string, severity: DiffSeverity, title: string, before: string | undefined, after: string | undefined, shorten = false) => {
      if (before && after && before !== after) add(code, 'environment', severity, title, shorten ? short_hash(before) : before, shorten ? short_hash(after) : after);
    };
    compare('optimizationChanged', 'warning', t('recovery:versionCompare.theOptimizationChanged'), environment.optimization, current.optimization);
    compare('cliChanged', 'warning', t('recovery:versionCompare.theArduinoCliChanged'), environment.arduinoCliVersion, current.arduinoCliVersion);
    compare('toolchainChanged', 'important', t('recovery:versionCompare.theToolchainChanged'), environment.toolchainKey, current.toolchainKey, true);
    compare('buildSignatureChanged', 'warning', t('recovery:versionCompare.theBuildSignatureChanged'), environment.buildSignature, current.buildSignature, true);
  } else {
    const advice = evidence_older
      ? t('recovery:versionCompare.theEvidencePredatesTheWorking')
      : t('recovery:versionCompare.compileOnceSuccessfullyWithThe');
    add('toolchainEvidenceMissing', 'environment', 'info', t('recovery:versionCompare.noCurrentToolchainEvidence'), environment.toolchainKey ? short_hash(environment.toolchainKey) : none, advice, { advice });
  }
  if (version.firmware.partition) {
    add('partitionEvidenceSaved', 'environment', 'info', t('recovery:versionCompare.partitionTableEvidenceIsKept'), short_hash(version.firmware.partition.sha256), short_hash(version.firmware.partition.sha256));
  }

  compare_dependencies(version, current, t, add);

  const device = current.deviceHealth;
  if (device) {
    const kept = version.device;
    if ((kept.chip ?? null) !== (device.chip ?? null)) add('deviceChipChanged', 'device', 'important', t('recovery:versionCompare.theChipChanged'), kept.chip ?? t('recovery:versionCompare.chipNotReported'), device.chip ?? t('recovery:versionCompare.chipNotReported'));
    if ((kept.flashBytes ?? null) !== (device.flashBytes ?? null)) add('flashChanged', 'device', 'important', t('recovery:versionCompare.theFlashSizeChanged'), reported_size(kept.flashBytes, t), reported_size(device.flashBytes, t));
    if ((kept.psramBytes ?? null) !== (device.psramBytes ?? null)) add('psramChanged', 'device', 'warning', t('recovery:versionCompare.thePsramSizeChanged'), reported_size(kept.psramBytes, t), reported_size(device.psramBytes, t));
  } else {
    const advice = t('recovery:versionCompare.aFirmwareRestoreStillChecks');
    add('deviceCheckMissing', 'device', 'info', t('recovery:versionCompare.noDeviceCheckReport'), version.device.chip ?? t('recovery:versionCompare.chipNotReported'), advice, { advice });
  }

  const flash = current.resources?.flash?.usedBytes;
  if (typeof flash === 'number' && flash !== version.resources.flashUsedBytes) {
    add('programSpaceChanged', 'resources', 'info', t('recovery:versionCompare.theProgramSpaceUsedChanged'), reported_size(version.resources.flashUsedBytes, t), reported_size(flash, t));
  }
  const ram = current.resources?.ram?.usedBytes;
  if (typeof ram === 'number' && ram !== version.resources.ramUsedBytes) {
    add('ramChanged', 'resources', 'info', t('recovery:versionCompare.theRamUsedChanged'), reported_size(version.resources.ramUsedBytes, t), reported_size(ram, t));
  }

  const changes = items.filter((item) => !k_notes.has(item.code)).length;
  const important = items.filter((item) => !k_notes.has(item.code) && item.severity === 'important').length;
  const summaryCode = changes === 0 ? 'identical' : important > 0 ? 'changedImportant' : 'changed';
  const summary =
    summaryCode === 'identical'
      ? t('recovery:versionCompare.noExplainableDifferenceFromThe')
      : summaryCode === 'changed'
        ? t('recovery:versionCompare.changeSSinceTheLast', { changes })
        : t('recovery:versionCompare.changeSSinceTheLast2', { changes, important });
  return { identical: changes === 0, summaryCode, summaryParams: { changes, important }, summary, items };
}

function compare_dependencies(
  version: LastWorkingVersionView,
  current: CurrentProjectState,
  t: Pick,
  add: (code: string, group: DiffGroup, severity: DiffSeverity, title: string, before: string, after: string, params?: Record<string, string | number>) => void,
): void {
  const locked = version.lock.dependencies;
  const by_name = (list: readonly { name: string; version?: string | null }[]) => new Map(list.map((entry) => [entry.name.toLowerCase(), entry]));
  const missing = t('recovery:versionCompare.missing');
  const shown = (entry: { name: string; version?: string | null }) => (entry.version ? `${entry.name}@${entry.version}` : entry.name);
  const against = current.resolvedDependencies ?? current.dependencyInventory;
  if (against) {
    const now = by_name(against);
    for (const entry of locked) {
      const found = now.get(entry.name.toLowerCase());
      if (!found) {
        const title = current.resolvedDependencies ? t('recovery:versionCompare.libraryIsMissing', { name: entry.name }) : t('recovery:versionCompare.theCurrentEnvironmentLacks', { name: entry.name });
        add('dependencyMissing', 'dependencies', 'important', title, shown(entry), missing, { name: entry.name });
      } else if ((found.version ?? null) !== (entry.version ?? null)) {
        add('dependencyVersionChanged', 'dependencies', 'warning', t('recovery:versionCompare.libraryChangedVersion', { name: entry.name }), shown(entry), shown(found), { name: entry.name });
      }
    }
    if (current.resolvedDependencies) {
      const kept = by_name(locked);
      for (const entry of current.resolvedDependencies) {
        if (!kept.has(entry.name.toLowerCase())) add('dependencyAdded', 'dependencies', 'info', t('recovery:versionCompare.libraryAdded', { name: entry.name }), t('recovery:versionCompare.none'), shown(entry), { name: entry.name });
      }
    }
  } else if (locked.length > 0) {
    const names = locked.map(shown).join(', ');
    add('dependencyResolutionPending', 'dependencies', 'info', t('recovery:versionCompare.zarnLockListsLibrariesThe', { length: locked.length }), names, t('recovery:versionCompare.pending'), { count: locked.length, names });
  }
}
