// Why the last working version worked and what has changed since: the kept version against the
// project as the editor holds it now, item by item, each with what it was and what it is.
import type { CompileEnvironmentSnapshot } from '../compile_doctor/doctor_report';
import type { UsedLibraries } from '../compile_doctor/report_store';
import type { DeviceHealthReport } from '../device_health/device_health';
import type { ResourceReport } from '../resource_figures/resource_report';
import { sha256_hex } from '../hash/sha256';
import type { CapturedState } from '../recovery/recovery_state';
import { reported_size, type LastWorkingVersionView } from './version_view';
import type { TextPick as Pick } from '../locale/locale';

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
  const coreId = captured.fqbn.split(':').slice(0, 2).join(':');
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

function type_list(types: readonly string[], pick: Pick): string {
  const distinct = [...new Set(types)];
  if (distinct.length === 0) return pick('无', 'none');
  const named = distinct
    .slice(0, 3)
    .map((type) => `"${type}"`)
    .join(pick('、', ', '));
  return distinct.length > 3 ? pick(`${named} 等 ${distinct.length} 类`, `${named} and more, ${distinct.length} kinds`) : named;
}

function fqbn_options(fqbn: string): Record<string, string> {
  const options: Record<string, string> = {};
  const text = fqbn.split(':').slice(3).join(':');
  for (const pair of text.split(',')) {
    const at = pair.indexOf('=');
    if (at > 0) options[pair.slice(0, at)] = pair.slice(at + 1);
  }
  return options;
}

function base_three(fqbn: string): string {
  return fqbn.split(':').slice(0, 3).join(':');
}

/** The report of what differs between the kept version and the project now. */
export function compare_last_working_version(version: LastWorkingVersionView, current: CurrentProjectState, pick: Pick): DiffReport {
  const items: DiffItem[] = [];
  const add = (code: string, group: DiffGroup, severity: DiffSeverity, title: string, before: string, after: string, params: Record<string, string | number> = {}) =>
    items.push({ code, group, severity, params, title, before, after });
  const { project, environment } = version;
  const none = pick('无', 'none');

  if (sha256_hex(current.workspaceJson) !== project.workspaceSha256) {
    const kept = flatten_blocks(project.workspaceJson);
    const now = flatten_blocks(current.workspaceJson);
    const changed = [...now].filter(([id, block]) => kept.has(id) && kept.get(id)?.signature !== block.signature);
    const added = [...now].filter(([id]) => !kept.has(id)).map(([, block]) => block.type);
    const removed = [...kept].filter(([id]) => !now.has(id)).map(([, block]) => block.type);
    if (changed.length > 0) {
      add('blocksChanged', 'workspace', 'warning', pick(`${changed.length} 个积木的内容已修改`, `${changed.length} block(s) changed`), String(project.blockCount), String(current.blockCount), { count: changed.length });
    }
    if (added.length > 0) add('blocksAdded', 'workspace', 'warning', pick(`新增 ${added.length} 个积木`, `${added.length} block(s) added`), none, type_list(added, pick), { count: added.length });
    if (removed.length > 0) add('blocksRemoved', 'workspace', 'warning', pick(`删除了 ${removed.length} 个积木`, `${removed.length} block(s) removed`), type_list(removed, pick), none, { count: removed.length });
    if (changed.length + added.length + removed.length === 0) {
      add('workspaceSerializationChanged', 'workspace', 'warning', pick('工作区序列化已变化', 'The workspace serialization changed'), short_hash(project.workspaceSha256), short_hash(sha256_hex(current.workspaceJson)));
    }
  }
  const code_hash = sha256_hex(current.generatedCode);
  if (code_hash !== project.generatedCodeSha256) {
    add('generatedCodeChanged', 'workspace', 'warning', pick('生成的代码已变化', 'The generated code changed'), short_hash(project.generatedCodeSha256), short_hash(code_hash));
  }

  if (current.coreId !== environment.coreId || (current.coreVersion ?? null) !== (environment.coreVersion ?? null)) {
    add('coreChanged', 'environment', 'important', pick('Core 已变化', 'The Core changed'), `${environment.coreId}@${environment.coreVersion ?? pick('未安装/未识别', 'not installed/unknown')}`, `${current.coreId}@${current.coreVersion ?? pick('未安装/未识别', 'not installed/unknown')}`);
  }
  if (current.fqbn !== environment.fqbn) {
    add('fqbnChanged', 'environment', 'important', pick('FQBN 已变化', 'The FQBN changed'), environment.fqbn, current.fqbn);
    const kept = fqbn_options(environment.fqbn);
    const now = { ...fqbn_options(current.fqbn), ...current.boardOptions };
    const unset = pick('默认/未设置', 'default/unset');
    for (const option of [...new Set([...Object.keys(kept), ...Object.keys(now)])].sort()) {
      if (kept[option] !== now[option]) {
        add('boardOptionChanged', 'environment', 'warning', pick(`板卡选项 ${option} 已变化`, `Board option ${option} changed`), kept[option] ?? unset, now[option] ?? unset, { option });
      }
    }
  }
  const kept_package = project.boardPackageId || base_three(project.board);
  const current_package = current.boardPackageId || base_three(current.fqbn);
  if (kept_package !== current_package) {
    add('boardPackageChanged', 'environment', 'important', pick('板卡包已变化', 'The board package changed'), kept_package, current_package);
  }

  const evidence_known = [current.arduinoCliVersion, current.toolchainKey, current.buildSignature].some((value) => value);
  const evidence_older = current.buildEvidenceRecordedAt !== undefined && Date.parse(current.buildEvidenceRecordedAt) < Date.parse(version.verifiedAt);
  if (evidence_known && !evidence_older) {
    const compare = (code: string, severity: DiffSeverity, title: string, before: string | undefined, after: string | undefined, shorten = false) => {
      if (before && after && before !== after) add(code, 'environment', severity, title, shorten ? short_hash(before) : before, shorten ? short_hash(after) : after);
    };
    compare('optimizationChanged', 'warning', pick('优化级别已变化', 'The optimization changed'), environment.optimization, current.optimization);
    compare('cliChanged', 'warning', pick('Arduino CLI 已变化', 'The Arduino CLI changed'), environment.arduinoCliVersion, current.arduinoCliVersion);
    compare('toolchainChanged', 'important', pick('工具链已变化', 'The toolchain changed'), environment.toolchainKey, current.toolchainKey, true);
    compare('buildSignatureChanged', 'warning', pick('构建签名已变化', 'The build signature changed'), environment.buildSignature, current.buildSignature, true);
  } else {
    const advice = evidence_older
      ? pick('现有证据早于可用版本，请在当前完整配置下重新编译一次', 'The evidence predates the working version; compile once more with the full current configuration')
      : pick('请先在当前完整配置下成功编译一次', 'Compile once successfully with the full current configuration first');
    add('toolchainEvidenceMissing', 'environment', 'info', pick('缺少当前工具链证据', 'No current toolchain evidence'), environment.toolchainKey ? short_hash(environment.toolchainKey) : none, advice, { advice });
  }
  if (version.firmware.partition) {
    add('partitionEvidenceSaved', 'environment', 'info', pick('已保存分区表证据', 'Partition table evidence is kept'), short_hash(version.firmware.partition.sha256), short_hash(version.firmware.partition.sha256));
  }

  compare_dependencies(version, current, pick, add);

  const device = current.deviceHealth;
  if (device) {
    const kept = version.device;
    if ((kept.chip ?? null) !== (device.chip ?? null)) add('deviceChipChanged', 'device', 'important', pick('芯片已变化', 'The chip changed'), kept.chip ?? pick('芯片未报告', 'chip not reported'), device.chip ?? pick('芯片未报告', 'chip not reported'));
    if ((kept.flashBytes ?? null) !== (device.flashBytes ?? null)) add('flashChanged', 'device', 'important', pick('Flash 容量已变化', 'The flash size changed'), reported_size(kept.flashBytes, pick), reported_size(device.flashBytes, pick));
    if ((kept.psramBytes ?? null) !== (device.psramBytes ?? null)) add('psramChanged', 'device', 'warning', pick('PSRAM 容量已变化', 'The PSRAM size changed'), reported_size(kept.psramBytes, pick), reported_size(device.psramBytes, pick));
  } else {
    const advice = pick('恢复固件前仍会重新执行芯片族与实体 Flash 门禁', 'A firmware restore still checks the chip family and the physical flash first');
    add('deviceCheckMissing', 'device', 'info', pick('当前没有真机检查报告', 'No device check report'), version.device.chip ?? pick('芯片未报告', 'chip not reported'), advice, { advice });
  }

  const flash = current.resources?.flash?.usedBytes;
  if (typeof flash === 'number' && flash !== version.resources.flashUsedBytes) {
    add('programSpaceChanged', 'resources', 'info', pick('程序空间占用已变化', 'The program space used changed'), reported_size(version.resources.flashUsedBytes, pick), reported_size(flash, pick));
  }
  const ram = current.resources?.ram?.usedBytes;
  if (typeof ram === 'number' && ram !== version.resources.ramUsedBytes) {
    add('ramChanged', 'resources', 'info', pick('RAM 占用已变化', 'The RAM used changed'), reported_size(version.resources.ramUsedBytes, pick), reported_size(ram, pick));
  }

  const changes = items.filter((item) => !k_notes.has(item.code)).length;
  const important = items.filter((item) => !k_notes.has(item.code) && item.severity === 'important').length;
  const summaryCode = changes === 0 ? 'identical' : important > 0 ? 'changedImportant' : 'changed';
  const summary =
    summaryCode === 'identical'
      ? pick('当前工程与上一个可用版本没有发现可解释差异。', 'No explainable difference from the last working version.')
      : summaryCode === 'changed'
        ? pick(`与上次成功烧录相比有 ${changes} 项变化。`, `${changes} change(s) since the last successful upload.`)
        : pick(`与上次成功烧录相比有 ${changes} 项变化，其中 ${important} 项需要优先确认。`, `${changes} change(s) since the last successful upload, ${important} of them to check first.`);
  return { identical: changes === 0, summaryCode, summaryParams: { changes, important }, summary, items };
}

function compare_dependencies(
  version: LastWorkingVersionView,
  current: CurrentProjectState,
  pick: Pick,
  add: (code: string, group: DiffGroup, severity: DiffSeverity, title: string, before: string, after: string, params?: Record<string, string | number>) => void,
): void {
  const locked = version.lock.dependencies;
  const by_name = (list: readonly { name: string; version?: string | null }[]) => new Map(list.map((entry) => [entry.name.toLowerCase(), entry]));
  const missing = pick('缺失', 'missing');
  const shown = (entry: { name: string; version?: string | null }) => (entry.version ? `${entry.name}@${entry.version}` : entry.name);
  const against = current.resolvedDependencies ?? current.dependencyInventory;
  if (against) {
    const now = by_name(against);
    for (const entry of locked) {
      const found = now.get(entry.name.toLowerCase());
      if (!found) {
        const title = current.resolvedDependencies ? pick(`缺少依赖 ${entry.name}`, `Library ${entry.name} is missing`) : pick(`当前环境缺少 ${entry.name}`, `The current environment lacks ${entry.name}`);
        add('dependencyMissing', 'dependencies', 'important', title, shown(entry), missing, { name: entry.name });
      } else if ((found.version ?? null) !== (entry.version ?? null)) {
        add('dependencyVersionChanged', 'dependencies', 'warning', pick(`依赖 ${entry.name} 的版本已变化`, `Library ${entry.name} changed version`), shown(entry), shown(found), { name: entry.name });
      }
    }
    if (current.resolvedDependencies) {
      const kept = by_name(locked);
      for (const entry of current.resolvedDependencies) {
        if (!kept.has(entry.name.toLowerCase())) add('dependencyAdded', 'dependencies', 'info', pick(`新增依赖 ${entry.name}`, `Library ${entry.name} added`), pick('无', 'none'), shown(entry), { name: entry.name });
      }
    }
  } else if (locked.length > 0) {
    const names = locked.map(shown).join(', ');
    add('dependencyResolutionPending', 'dependencies', 'info', pick(`zarn.lock 记录了 ${locked.length} 个依赖，当前解析尚未完成`, `zarn.lock lists ${locked.length} libraries; the current resolution is pending`), names, pick('待解析', 'pending'), { count: locked.length, names });
  }
}
