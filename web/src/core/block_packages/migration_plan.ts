// The project side of a block package upgrade: the package's migration plan ("zarn-migrations.json")
// applied to a Blockly JSON workspace as a dry run, deterministic, refusing whatever it cannot decide.

import type { Translate } from '../../i18n/i18n';
import { sha256_hex } from '../hash/sha256';
import { json_text } from '../project_save/saved_state';
import { clean_name, k_shadow_prefixes } from './definition_normalise';

export interface PreparedMigration {
  schemaVersion: number;
  token: string;
  operation: string;
  packageId: string;
  packageName: string;
  installedFromVersion: string | null;
  installedFromContentSha256: string | null;
  projectFromVersion: string | null;
  projectFromContentSha256: string | null;
  toVersion: string;
  toContentSha256: string;
  migrationManifest: unknown;
  migrationManifestSha256: string | null;
  projectPath: string;
  projectDiskSha256: string;
  requiresProjectMigration: boolean;
  expiresAt: string;
}

export interface MigrationIssue {
  code: string;
  message: string;
  path?: string;
}

interface Operation {
  op: 'renameBlockType' | 'renameField' | 'mapEnum';
  from?: string;
  to?: string;
  block_type?: string;
  field?: string;
  mappings?: { from: unknown; to: unknown }[];
}

interface Step {
  id: string;
  from: string;
  to: string;
  operations: Operation[];
}

export interface ChangedBlock {
  path: string;
  id: string | null;
  originalType: string;
  migratedType: string;
  changes: number;
}

export interface MigrationPlan {
  status: 'ready' | 'blocked';
  canApply: boolean;
  packageId: string;
  fromVersion: string;
  toVersion: string;
  path: { id: string; from: string; to: string; operationCount: number }[];
  changedBlockCount: number;
  changedBlocks: ChangedBlock[];
  unresolved: MigrationIssue[];
  ambiguous: MigrationIssue[];
  outputWorkspace: unknown;
}

export interface MigrationDryRun {
  prepared: PreparedMigration;
  plan: MigrationPlan;
  workspaceBeforeJson: string;
  workspaceAfterJson: string;
  workspaceBeforeSha256: string;
  workspaceAfterSha256: string;
}

const k_operations = new Set(['new-install', 'upgrade', 'install-and-migrate', 'project-migration-only', 'package-only', 'identical']);
const k_digest = /^(sha256:)?[0-9a-fA-F]{64}$/;
const k_id = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;
const k_semver =
  /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$/;

/** Checks a prepared transaction the core answered before anything relies on it. */
export function check_prepared_migration(value: unknown, t: Translate, now: number = Date.now()): PreparedMigration {
  const prepared = value as PreparedMigration | null;
  if (!prepared || typeof prepared !== 'object' || prepared.schemaVersion !== 1 || !k_operations.has(prepared.operation)) {
    throw new Error(t('libraries:migrationPlan.theCoreAnsweredAnUnsupported'));
  }
  if (!/^[0-9a-fA-F]{32}$/.test(prepared.token) || typeof prepared.packageId !== 'string' || typeof prepared.toVersion !== 'string') {
    throw new Error(t('libraries:migrationPlan.theIdentityOfTheBlock'));
  }
  if (!k_digest.test(prepared.toContentSha256)) throw new Error(t('libraries:migrationPlan.theContentSha256Of'));
  if (!k_digest.test(prepared.projectDiskSha256)) throw new Error(t('libraries:migrationPlan.theOnDiskSha256'));
  if (!(Date.parse(prepared.expiresAt) > now)) throw new Error(t('libraries:migrationPlan.theBlockPackageMigrationPreview'));
  if (prepared.requiresProjectMigration) {
    if (!prepared.projectFromVersion || !prepared.projectFromContentSha256) throw new Error(t('libraries:migrationPlan.theProjectLacksAVerifiable'));
    if (!prepared.migrationManifest || !k_digest.test(prepared.migrationManifestSha256 ?? '')) throw new Error(t('libraries:migrationPlan.theUpgradePackageLacksA'));
  }
  return prepared;
}

// ---- Versions ----

type Version = { core: bigint[]; pre: string[] };

function parse_version(text: string): Version | null {
  const match = k_semver.exec(text);
  if (!match) return null;
  return { core: [BigInt(match[1]), BigInt(match[2]), BigInt(match[3])], pre: match[4] ? match[4].split('.') : [] };
}

/** SemVer precedence; build metadata is ignored. */
export function compare_versions(a: string, b: string): number {
  const x = parse_version(a)!;
  const y = parse_version(b)!;
  for (let index = 0; index < 3; index += 1) if (x.core[index] !== y.core[index]) return x.core[index] < y.core[index] ? -1 : 1;
  if (x.pre.length === 0 || y.pre.length === 0) return x.pre.length === y.pre.length ? 0 : x.pre.length === 0 ? 1 : -1;
  for (let index = 0; index < Math.min(x.pre.length, y.pre.length); index += 1) {
    const [p, q] = [x.pre[index], y.pre[index]];
    if (p === q) continue;
    const [pn, qn] = [/^\d+$/.test(p), /^\d+$/.test(q)];
    if (pn && qn) return BigInt(p) < BigInt(q) ? -1 : 1;
    if (pn !== qn) return pn ? -1 : 1;
    return p < q ? -1 : 1;
  }
  return x.pre.length === y.pre.length ? 0 : x.pre.length < y.pre.length ? -1 : 1;
}

function selector_accepts(selector: string, version: string): boolean {
  if (parse_version(selector)) return compare_versions(selector, version) === 0;
  return selector.split(/\s+/).every((comparator) => {
    const [, op, bound] = /^(<=|>=|<|>|=)(.+)$/.exec(comparator)!;
    const order = compare_versions(version, bound);
    return { '<': order < 0, '<=': order <= 0, '=': order === 0, '>=': order >= 0, '>': order > 0 }[op]!;
  });
}

// ---- The manifest ----

function invalid(path: string, message: string): never {
  const error = new Error(`INVALID_MANIFEST ${path}: ${message}`);
  throw Object.assign(error, { code: 'INVALID_MANIFEST', path });
}

function only(value: Record<string, unknown>, allowed: string[], path: string): void {
  for (const key of Object.keys(value)) if (!allowed.includes(key)) invalid(`${path}.${key}`, `Unknown property "${key}" is forbidden`);
  for (const key of allowed) if (!(key in value) && key !== 'mappings') invalid(path, `Required property "${key}" is missing`);
}

function text(value: unknown, path: string, limit = 256): string {
  if (typeof value !== 'string' || value === '' || value.length > limit || value.trim() !== value) {
    invalid(path, `Expected a non-empty string of at most ${limit} characters without edge whitespace`);
  }
  return value;
}

function is_scalar(value: unknown): boolean {
  return value === null || ['string', 'boolean'].includes(typeof value) || (typeof value === 'number' && Number.isFinite(value));
}

/** The plan's steps, every rule of the document checked. */
export function parse_migration_manifest(value: unknown): { packageId: string; steps: Step[] } {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) invalid('$', 'Expected an object');
  const manifest = value as Record<string, unknown>;
  only(manifest, ['schema_version', 'package_id', 'migrations'], '$');
  if (manifest.schema_version !== 1) invalid('$.schema_version', 'Only migration schema version 1 is supported');
  const packageId = text(manifest.package_id, '$.package_id', 128);
  if (!k_id.test(packageId)) invalid('$.package_id', 'Invalid Zarn package ID');
  const migrations = manifest.migrations;
  if (!Array.isArray(migrations) || migrations.length < 1 || migrations.length > 128) invalid('$.migrations', 'Expected 1 to 128 migration steps');
  const ids = new Set<string>();
  const steps = migrations.map((raw, index): Step => {
    const path = `$.migrations[${index}]`;
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) invalid(path, 'Expected an object');
    const step = raw as Record<string, unknown>;
    only(step, ['id', 'from', 'to', 'operations'], path);
    const id = text(step.id, `${path}.id`, 128);
    if (!k_id.test(id)) invalid(`${path}.id`, 'Invalid Zarn package ID');
    if (ids.has(id)) invalid(`${path}.id`, 'Duplicate migration step ID');
    ids.add(id);
    const from = text(step.from, `${path}.from`, 512);
    if (!parse_version(from) && !from.split(/\s+/).every((part) => /^(<=|>=|<|>|=)/.test(part) && parse_version(part.replace(/^(<=|>=|<|>|=)/, '')))) {
      invalid(`${path}.from`, 'Ranges require explicit <, <=, =, >= or > comparators');
    }
    const to = text(step.to, `${path}.to`);
    if (!parse_version(to)) invalid(`${path}.to`, 'Expected an exact SemVer string');
    if (!Array.isArray(step.operations) || step.operations.length < 1 || step.operations.length > 256) invalid(`${path}.operations`, 'Expected 1 to 256 operations');
    const operations = step.operations.map((rawOperation, at): Operation => {
      const where = `${path}.operations[${at}]`;
      const operation = rawOperation as Record<string, unknown>;
      if (operation?.op === 'renameBlockType') {
        only(operation, ['op', 'from', 'to'], where);
        if (text(operation.from, `${where}.from`) === text(operation.to, `${where}.to`)) invalid(where, 'renameBlockType must change the type');
      } else if (operation?.op === 'renameField') {
        only(operation, ['op', 'block_type', 'from', 'to'], where);
        text(operation.block_type, `${where}.block_type`);
        if (text(operation.from, `${where}.from`) === text(operation.to, `${where}.to`)) invalid(where, 'renameField must change the field');
      } else if (operation?.op === 'mapEnum') {
        only(operation, ['op', 'block_type', 'field', 'mappings'], where);
        text(operation.block_type, `${where}.block_type`);
        text(operation.field, `${where}.field`);
        const mappings = operation.mappings;
        if (!Array.isArray(mappings) || mappings.length < 1 || mappings.length > 256) invalid(`${where}.mappings`, 'Expected 1 to 256 mappings');
        const sources = new Set<string>();
        mappings.forEach((mapping, m) => {
          const entry = mapping as Record<string, unknown>;
          only(entry, ['from', 'to'], `${where}.mappings[${m}]`);
          if (!is_scalar(entry.from) || !is_scalar(entry.to)) invalid(`${where}.mappings[${m}]`, 'Expected JSON scalar values');
          const key = JSON.stringify([typeof entry.from, entry.from]);
          if (sources.has(key)) invalid(`${where}.mappings[${m}].from`, 'Duplicate enum source value');
          sources.add(key);
        });
      } else {
        invalid(`${where}.op`, 'Only renameBlockType, renameField and mapEnum are supported');
      }
      return operation as unknown as Operation;
    });
    return { id, from, to, operations };
  });
  return { packageId, steps };
}

// ---- The version path ----

function resolve_path(steps: Step[], from: string, to: string, unresolved: MigrationIssue[], ambiguous: MigrationIssue[]): Step[] {
  if (compare_versions(from, to) === 0) return [];
  const edges = (version: string) => (compare_versions(version, to) === 0 ? [] : steps.filter((step) => selector_accepts(step.from, version)));
  // A cycle reachable from the start makes every answer a guess.
  const stack: string[] = [];
  const done = new Set<string>();
  const walk = (version: string, via: string[]): boolean => {
    const at = stack.findIndex((seen) => compare_versions(seen, version) === 0);
    if (at >= 0) {
      ambiguous.push({ code: 'VERSION_PATH_CYCLE', message: via.slice(at).join(' -> ') });
      return false;
    }
    if (done.has(version)) return true;
    stack.push(version);
    for (const step of edges(version)) if (!walk(step.to, [...via, step.id])) return false;
    stack.pop();
    done.add(version);
    return true;
  };
  if (!walk(from, [])) return [];
  const counts = new Map<string, number>();
  const paths = (version: string): number => {
    if (compare_versions(version, to) === 0) return 1;
    const known = counts.get(version);
    if (known !== undefined) return known;
    const total = Math.min(2, edges(version).reduce((sum, step) => sum + paths(step.to), 0));
    counts.set(version, total);
    return total;
  };
  const total = paths(from);
  if (total === 0) {
    unresolved.push({ code: 'NO_VERSION_PATH', message: `No migration path exists from ${from} to ${to}` });
    return [];
  }
  if (total > 1) {
    ambiguous.push({ code: 'MULTIPLE_VERSION_PATHS', message: `More than one migration path leads from ${from} to ${to}` });
    return [];
  }
  const chosen: Step[] = [];
  for (let version = from; compare_versions(version, to) !== 0; ) {
    const step = edges(version).find((candidate) => paths(candidate.to) === 1)!;
    chosen.push(step);
    version = step.to;
  }
  return chosen;
}

// ---- The workspace ----

type Json = Record<string, unknown>;

interface WorkspaceBlock {
  block: Json;
  path: string;
  originalType: string;
  changes: number;
}

function collect_blocks(workspace: Json, unresolved: MigrationIssue[]): WorkspaceBlock[] {
  const found: WorkspaceBlock[] = [];
  const visit = (value: unknown, path: string) => {
    if (typeof value !== 'object' || value === null || Array.isArray(value) || typeof (value as Json).type !== 'string') {
      unresolved.push({ code: 'MALFORMED_WORKSPACE_STRUCTURE', message: 'A block is not an object with a type', path });
      return;
    }
    const block = value as Json;
    found.push({ block, path, originalType: block.type as string, changes: 0 });
    if (block.inputs !== undefined) {
      if (typeof block.inputs !== 'object' || block.inputs === null) {
        unresolved.push({ code: 'MALFORMED_WORKSPACE_STRUCTURE', message: 'Block inputs are not an object', path: `${path}.inputs` });
      } else {
        for (const [name, input] of Object.entries(block.inputs as Json)) {
          for (const slot of ['block', 'shadow'] as const) {
            const inner = (input as Json | null)?.[slot];
            if (inner !== undefined) visit(inner, `${path}.inputs.${name}.${slot}`);
          }
        }
      }
    }
    if (block.next !== undefined) {
      const next = block.next as Json | null;
      if (typeof next !== 'object' || next === null) unresolved.push({ code: 'MALFORMED_WORKSPACE_STRUCTURE', message: 'Block next is not an object', path: `${path}.next` });
      else if (typeof next.type === 'string') visit(next, `${path}.next`);
      else {
        if (next.block !== undefined) visit(next.block, `${path}.next.block`);
        if (next.shadow !== undefined) visit(next.shadow, `${path}.next.shadow`);
      }
    }
  };
  const container = workspace.blocks as Json | unknown[] | undefined;
  if (container && !Array.isArray(container) && Array.isArray((container as Json).blocks)) {
    ((container as Json).blocks as unknown[]).forEach((block, index) => visit(block, `$.blocks.blocks[${index}]`));
  } else if (Array.isArray(container)) {
    container.forEach((block, index) => visit(block, `$.blocks[${index}]`));
  } else if (workspace.block !== undefined) {
    visit(workspace.block, '$.block');
  } else if (typeof workspace.type === 'string') {
    visit(workspace, '$');
  } else if (Object.keys(workspace).length > 0 && workspace.blocks !== undefined) {
    unresolved.push({ code: 'MALFORMED_WORKSPACE_STRUCTURE', message: 'No supported block container', path: '$' });
  }
  return found;
}

function overlapping(step: Step): boolean {
  const keys = step.operations.map((operation) =>
    operation.op === 'renameBlockType' ? [`type:${operation.from}`] : operation.op === 'renameField' ? [`field:${operation.block_type}:${operation.from}`] : (operation.mappings ?? []).map((m) => `enum:${operation.block_type}:${operation.field}:${JSON.stringify([typeof m.from, m.from])}`),
  );
  const all = keys.flat();
  return new Set(all).size !== all.length;
}

/**
 * The shadow block the loader made for a package field that became a value input: its type names the
 * block type and the field, so it follows their renames.
 */
function package_shadow(block: Json, input: string): Json | null {
  const holder = (block.inputs as Json | undefined)?.[input] as Json | undefined;
  const shadow = holder?.shadow as Json | undefined;
  if (typeof shadow?.type !== 'string') return null;
  const suffix = `${clean_name(String(block.type))}_${clean_name(input)}`;
  return k_shadow_prefixes.some((prefix) => shadow.type === prefix + suffix) ? shadow : null;
}

function retype_shadow(shadow: Json, type: string, input: string): void {
  const prefix = k_shadow_prefixes.find((candidate) => String(shadow.type).startsWith(candidate))!;
  shadow.type = `${prefix}${clean_name(type)}_${clean_name(input)}`;
}

function apply_operation(operation: Operation, blocks: WorkspaceBlock[], unresolved: MigrationIssue[]): void {
  for (const entry of blocks) {
    const { block } = entry;
    if (operation.op === 'renameBlockType') {
      if (block.type === operation.from) {
        const shadows = Object.keys((block.inputs as Json | undefined) ?? {}).map((input) => [input, package_shadow(block, input)] as const);
        block.type = operation.to;
        for (const [input, shadow] of shadows) if (shadow) retype_shadow(shadow, operation.to!, input);
        entry.changes += 1;
      }
      continue;
    }
    if (block.type !== operation.block_type) continue;
    const name = operation.op === 'renameField' ? operation.from! : operation.field!;
    const shadow = block.fields === undefined || (typeof block.fields === 'object' && block.fields !== null && !(name in (block.fields as Json))) ? package_shadow(block, name) : null;
    if (shadow) {
      // A field that became a value input: the input and its shadow carry the name, the shadow the value.
      if (operation.op === 'renameField') {
        const inputs = block.inputs as Json;
        if (operation.to! in inputs) {
          unresolved.push({ code: 'FIELD_NAME_COLLISION', message: `Field ${operation.to} already exists`, path: `${entry.path}.inputs` });
          continue;
        }
        inputs[operation.to!] = inputs[name];
        delete inputs[name];
        retype_shadow(shadow, String(block.type), operation.to!);
        entry.changes += 1;
        continue;
      }
      shadow.fields ??= {};
    }
    const target = shadow ? shadow : block;
    const key = shadow ? (String(shadow.type).startsWith(k_shadow_prefixes[0]) ? 'VALUE' : 'NUM') : name;
    const where = shadow ? `${entry.path}.inputs.${name}.shadow` : entry.path;
    if (target.fields === undefined) continue;
    if (typeof target.fields !== 'object' || target.fields === null || Array.isArray(target.fields)) {
      unresolved.push({ code: 'FIELD_CONTAINER_INVALID', message: 'Block fields are not an object', path: `${where}.fields` });
      continue;
    }
    const fields = target.fields as Json;
    if (operation.op === 'renameField') {
      if (!(operation.from! in fields)) continue;
      if (operation.to! in fields) {
        unresolved.push({ code: 'FIELD_NAME_COLLISION', message: `Field ${operation.to} already exists`, path: `${entry.path}.fields` });
        continue;
      }
      fields[operation.to!] = fields[operation.from!];
      delete fields[operation.from!];
      entry.changes += 1;
      continue;
    }
    if (!(key in fields)) continue;
    const value = fields[key];
    if (!is_scalar(value)) {
      unresolved.push({ code: 'ENUM_VALUE_INVALID', message: `Field ${operation.field} holds no scalar value`, path: `${where}.fields.${key}` });
      continue;
    }
    const mapping = operation.mappings!.find((m) => typeof m.from === typeof value && m.from === value);
    if (!mapping) {
      unresolved.push({ code: 'ENUM_VALUE_UNMAPPED', message: `No mapping for ${JSON.stringify(value)}`, path: `${where}.fields.${key}` });
      continue;
    }
    if (mapping.to !== value) {
      fields[key] = mapping.to;
      entry.changes += 1;
    }
  }
}

/** The dry run of a prepared upgrade over the project's Blockly JSON text; throws when it cannot apply. */
export function dry_run_migration(preparedValue: unknown, workspaceText: string, t: Translate, now: number = Date.now()): MigrationDryRun {
  const prepared = check_prepared_migration(preparedValue, t, now);
  if (!prepared.requiresProjectMigration) throw new Error(t('libraries:migrationPlan.anInstallTransactionThatNeeds'));
  let parsed: unknown;
  try {
    parsed = JSON.parse(workspaceText.replace(/^\uFEFF/, ''));
  } catch (error) {
    throw new Error(t('libraries:migrationPlan.aDeclarativeMigrationSupportsOnly', { message: (error as Error).message }));
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new Error(t('libraries:migrationPlan.aDeclarativeMigrationSupportsOnly2'));
  const manifest = parse_migration_manifest(prepared.migrationManifest);
  const from = prepared.projectFromVersion!;
  const unresolved: MigrationIssue[] = [];
  const ambiguous: MigrationIssue[] = [];
  if (manifest.packageId !== prepared.packageId) unresolved.push({ code: 'PACKAGE_ID_MISMATCH', message: `The plan belongs to ${manifest.packageId}` });
  const path = unresolved.length > 0 ? [] : resolve_path(manifest.steps, from, prepared.toVersion, unresolved, ambiguous);
  const workspace = JSON.parse(JSON.stringify(parsed)) as Json;
  const blocks = collect_blocks(workspace, unresolved);
  for (const step of path) {
    if (overlapping(step)) {
      ambiguous.push({ code: 'CONFLICTING_OPERATIONS', message: `Migration step ${step.id} contains overlapping deterministic operations` });
      continue;
    }
    for (const operation of step.operations) apply_operation(operation, blocks, unresolved);
  }
  const changed = blocks.filter((entry) => entry.changes > 0);
  const ready = unresolved.length === 0 && ambiguous.length === 0;
  const plan: MigrationPlan = {
    status: ready ? 'ready' : 'blocked',
    canApply: ready,
    packageId: prepared.packageId,
    fromVersion: from,
    toVersion: prepared.toVersion,
    path: path.map((step) => ({ id: step.id, from: step.from, to: step.to, operationCount: step.operations.length })),
    changedBlockCount: changed.length,
    changedBlocks: changed.map((entry) => ({
      path: entry.path,
      id: typeof entry.block.id === 'string' ? entry.block.id : null,
      originalType: entry.originalType,
      migratedType: entry.block.type as string,
      changes: entry.changes,
    })),
    unresolved,
    ambiguous,
    outputWorkspace: workspace,
  };
  if (!ready) {
    const codes = [...unresolved, ...ambiguous].map((issue) => issue.code).join(', ');
    throw new Error(t('libraries:migrationPlan.theBlockPackageMigrationCannot', { codes }));
  }
  const after = json_text(workspace);
  return { prepared, plan, workspaceBeforeJson: workspaceText, workspaceAfterJson: after, workspaceBeforeSha256: sha256_hex(workspaceText), workspaceAfterSha256: sha256_hex(after) };
}

/** The lines of the confirmation dialog "预览积木包升级迁移". */
export function migration_preview_text(run: MigrationDryRun, t: Translate): string {
  const { prepared, plan } = run;
  const short = (hash: string | null) => `${(hash ?? '').replace(/^sha256:/, '').slice(0, 12)}…`;
  const steps = plan.path.map((step) => step.id).join(' → ');
  const hashes = `${short(prepared.projectFromContentSha256)} → ${short(prepared.toContentSha256)}`;
  const lines = [
    t('libraries:migrationPlan.package', { packageName: prepared.packageName, packageId: prepared.packageId }),
    t('libraries:migrationPlan.version', { fromVersion: plan.fromVersion, toVersion: plan.toVersion }),
    t('libraries:migrationPlan.contentHash', { hashes }),
    t('libraries:migrationPlan.migrationSteps', { steps }),
    t('libraries:migrationPlan.affectedBlocks', { changedBlockCount: plan.changedBlockCount }),
    ...plan.changedBlocks.slice(0, 8).map((block) => {
      const head = `• ${block.id ?? block.path}: ${block.originalType} → ${block.migratedType}`;
      return t('libraries:migrationPlan.changes', { head, changes: block.changes, count: block.changes });
    }),
  ];
  const more = plan.changedBlocks.length - 8;
  if (more > 0) lines.push(t('libraries:migrationPlan.andMoreBlocks', { more }));
  lines.push(
    '',
    t(
      'libraries:migrationPlan.onceYouConfirmZarnFirst',
    ),
  );
  return lines.join('\n');
}
