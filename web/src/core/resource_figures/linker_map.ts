// Linker-map summaries (which groups of code hold the firmware's bytes) and the attribution of a
// size change to them. A summary or attribution that does not add up exactly is refused.

import { document_text, type Translate } from '../../i18n/i18n';
import { timestamp_is_valid } from '../compile_doctor/build_evidence';
import { log_lines } from '../compile_doctor/log_text';

export type LinkerGroupKind = 'library' | 'generated-code' | 'core' | 'platform-library' | 'other';

export interface LinkerMapGroup {
  readonly id: string;
  readonly label: string;
  readonly kind: LinkerGroupKind;
  readonly programBytes: number;
  readonly ramBytes: number;
}

export interface LinkerMapSummary {
  readonly schemaVersion: 1;
  readonly fqbn: string;
  readonly classifierId: string;
  readonly recordedAt: string;
  readonly mapFileName: string;
  readonly mapSha256: string;
  readonly mapBytes: number;
  readonly programOutputBytes: number;
  readonly ramOutputBytes: number;
  readonly accountedProgramBytes: number;
  readonly accountedRamBytes: number;
  readonly groups: readonly LinkerMapGroup[];
}

const k_group_kinds = new Set(['library', 'generated-code', 'core', 'platform-library', 'other']);
const k_max_groups = 512;

function count(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** The summary when every rule holds (and it names `expectedFqbn` when one is given), else null. */
export function validate_linker_map_summary(value: unknown, expectedFqbn?: string): LinkerMapSummary | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const s = value as Record<string, unknown>;
  if (s.schemaVersion !== 1) return null;
  if (typeof s.fqbn !== 'string' || s.fqbn === '') return null;
  if (expectedFqbn && expectedFqbn.trim() !== '' && s.fqbn !== expectedFqbn.trim()) return null;
  if (typeof s.classifierId !== 'string' || !/^[A-Za-z0-9][A-Za-z0-9._-]{7,127}$/.test(s.classifierId)) return null;
  if (!timestamp_is_valid(s.recordedAt)) return null;
  if (typeof s.mapFileName !== 'string' || !/^[A-Za-z0-9_.-]{1,240}\.map$/.test(s.mapFileName)) return null;
  if (typeof s.mapSha256 !== 'string' || !/^[0-9a-fA-F]{64}$/.test(s.mapSha256)) return null;
  if (!count(s.mapBytes) || s.mapBytes === 0) return null;
  const totals = [s.programOutputBytes, s.ramOutputBytes, s.accountedProgramBytes, s.accountedRamBytes];
  if (!totals.every(count)) return null;
  const [programOutput, ramOutput, accountedProgram, accountedRam] = totals as number[];
  if (accountedProgram > programOutput || accountedRam > ramOutput) return null;
  if (!Array.isArray(s.groups) || s.groups.length > k_max_groups) return null;
  const ids = new Set<string>();
  let program = 0;
  let ram = 0;
  const groups: LinkerMapGroup[] = [];
  for (const entry of s.groups as unknown[]) {
    if (typeof entry !== 'object' || entry === null) return null;
    const g = entry as Record<string, unknown>;
    if (typeof g.id !== 'string' || g.id === '' || g.id.length > 160 || ids.has(g.id)) return null;
    if (typeof g.label !== 'string' || g.label.length > 240) return null;
    if (typeof g.kind !== 'string' || !k_group_kinds.has(g.kind)) return null;
    if (!count(g.programBytes) || !count(g.ramBytes)) return null;
    ids.add(g.id);
    program += g.programBytes;
    ram += g.ramBytes;
    groups.push(Object.freeze({ id: g.id, label: g.label, kind: g.kind as LinkerGroupKind, programBytes: g.programBytes, ramBytes: g.ramBytes }));
  }
  if (program !== accountedProgram || ram !== accountedRam) return null;
  return Object.freeze({
    schemaVersion: 1,
    fqbn: s.fqbn,
    classifierId: s.classifierId,
    recordedAt: s.recordedAt,
    mapFileName: s.mapFileName,
    mapSha256: s.mapSha256.toLowerCase(),
    mapBytes: s.mapBytes,
    programOutputBytes: programOutput,
    ramOutputBytes: ramOutput,
    accountedProgramBytes: accountedProgram,
    accountedRamBytes: accountedRam,
    groups: Object.freeze(groups),
  });
}

const k_summary_prefix = '[ZARN_LINKER_MAP_SUMMARY] ';

/** A log as its reader sees it: each summary line with its fixed group labels in the reader's language. */
export function summary_lines_in_language(log: string, t: Translate): string {
  if (!log.includes(k_summary_prefix)) return log;
  return log
    .split('\n')
    .map((line) => {
      if (!line.startsWith(k_summary_prefix)) return line;
      try {
        const summary = JSON.parse(line.slice(k_summary_prefix.length)) as { groups?: unknown };
        if (!Array.isArray(summary.groups)) return line;
        let changed = false;
        for (const group of summary.groups as { id?: unknown; label?: unknown }[]) {
          if (typeof group?.id !== 'string' || typeof group.label !== 'string') continue;
          const shown = shown_group_label(group.id, group.label, t);
          changed ||= shown !== group.label;
          group.label = shown;
        }
        // Written again only when a label changed: the line otherwise stays exactly as logged.
        return changed ? k_summary_prefix + JSON.stringify(summary) : line;
      } catch {
        return line;
      }
    })
    .join('\n');
}

/** The last summary line of a log, when it validates for `fqbn`. */
export function linker_map_summary_from_log(log: string, fqbn: string): LinkerMapSummary | null {
  const lines = log_lines(log);
  for (let index = lines.length - 1; index >= 0; index -= 1) {
    const at = lines[index].indexOf(k_summary_prefix);
    if (at < 0) continue;
    try {
      return validate_linker_map_summary(JSON.parse(lines[index].slice(at + k_summary_prefix.length)), fqbn);
    } catch {
      return null;
    }
  }
  return null;
}

export type ContributionKind = 'library' | 'generated-code' | 'object' | 'section' | 'linker-overhead';

export interface ResourceContribution {
  readonly id: string;
  readonly label: string;
  readonly kind: ContributionKind;
  readonly flashDeltaBytes: number;
  readonly ramDeltaBytes: number;
  readonly evidence: { readonly kind: 'gnu-linker-map'; readonly locator: string; readonly sha256: string; readonly baselineSha256: string };
}

export interface ResourceAttribution {
  readonly schemaVersion: 1;
  readonly fqbn: string;
  readonly recordedAt: string;
  readonly currentMapSha256: string;
  readonly baselineMapSha256: string;
  readonly contributions: readonly ResourceContribution[];
}

// The groups whose label the core writes as a fixed Chinese mark, by id, with the reader's words.
const k_fixed_labels: Record<string, [string, string]> = {
  'generated-code': ['生成代码', 'Generated code'],
  'other-linker-input': ['其他链接对象', 'Other linker inputs'],
  'linker-overhead-unassigned': ['链接布局、对齐及未分组段', 'Linker layout, alignment and ungrouped sections'],
};

/** A group's label in the reader's language: the fixed marks said in it, a library's or archive's name as it is. */
export function shown_group_label(id: string, label: string, t: Translate): string {
  const fixed = k_fixed_labels[id];
  if (fixed && label === fixed[0]) return document_text(fixed[0], fixed[1], t);
  const folded = id === 'other-linker-input-overflow' ? /^其他链接对象（(\d+) 组）$/u.exec(label) : null;
  return folded ? document_text(label, `Other linker inputs (${folded[1]} groups)`, t) : label;
}

function contribution_kind(kind: LinkerGroupKind): ContributionKind {
  if (kind === 'library' || kind === 'generated-code') return kind;
  return kind === 'other' ? 'object' : 'section';
}

export interface AttributionTotals {
  fqbn: string;
  flashUsed: number;
  flashDelta: number;
  ramUsed: number;
  ramDelta: number;
  recordedAt: string;
}

/** Per-group deltas between two summaries that reconcile exactly with the compiler's totals, else null. */
export function attribute_resources(current: LinkerMapSummary | null, baseline: LinkerMapSummary | null, totals: AttributionTotals): ResourceAttribution | null {
  if (!current || !baseline) return null;
  if (current.fqbn !== totals.fqbn || baseline.fqbn !== totals.fqbn || current.classifierId !== baseline.classifierId) return null;
  if (current.programOutputBytes !== totals.flashUsed || current.ramOutputBytes !== totals.ramUsed) return null;
  if (baseline.programOutputBytes !== totals.flashUsed - totals.flashDelta || baseline.ramOutputBytes !== totals.ramUsed - totals.ramDelta) return null;
  const currentGroups = new Map(current.groups.map((group) => [group.id, group]));
  const baselineGroups = new Map(baseline.groups.map((group) => [group.id, group]));
  const ids = [...new Set([...currentGroups.keys(), ...baselineGroups.keys()])].sort();
  const prefix = `${baseline.mapFileName} -> ${current.mapFileName} :: `;
  const evidence = (locator: string) => ({ kind: 'gnu-linker-map' as const, locator, sha256: current.mapSha256, baselineSha256: baseline.mapSha256 });
  const contributions: ResourceContribution[] = [];
  let flashSum = 0;
  let ramSum = 0;
  for (const id of ids) {
    const now = currentGroups.get(id);
    const before = baselineGroups.get(id);
    const flashDeltaBytes = (now?.programBytes ?? 0) - (before?.programBytes ?? 0);
    const ramDeltaBytes = (now?.ramBytes ?? 0) - (before?.ramBytes ?? 0);
    if (flashDeltaBytes === 0 && ramDeltaBytes === 0) continue;
    const group = (now ?? before)!;
    flashSum += flashDeltaBytes;
    ramSum += ramDeltaBytes;
    contributions.push({ id, label: group.label, kind: contribution_kind(group.kind), flashDeltaBytes, ramDeltaBytes, evidence: evidence(prefix + id) });
  }
  const flashRest = totals.flashDelta - flashSum;
  const ramRest = totals.ramDelta - ramSum;
  if (flashRest !== 0 || ramRest !== 0) {
    contributions.push({
      id: 'linker-overhead-unassigned',
      label: '链接布局、对齐及未分组段',
      kind: 'linker-overhead',
      flashDeltaBytes: flashRest,
      ramDeltaBytes: ramRest,
      evidence: evidence(`${prefix}unassigned-residual`),
    });
  }
  return Object.freeze({
    schemaVersion: 1,
    fqbn: totals.fqbn,
    recordedAt: totals.recordedAt,
    currentMapSha256: current.mapSha256,
    baselineMapSha256: baseline.mapSha256,
    contributions: Object.freeze(contributions),
  });
}
