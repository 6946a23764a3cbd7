/**
 * Inserting a catalogue block at an open connection of the selected block: which connections are
 * open, which types fit there, and the insertion itself (one undo group, undone on failure).
 */
import * as Blockly from 'blockly/core';

import type { UiLocale } from '../../core/locale/locale';
import { translator } from '../../i18n/i18n';
import { translateBlockText } from '../language/block_language';

export type TargetKind = 'value' | 'statement';

export interface InsertPoint {
  connection: Blockly.Connection;
  /** Id of the connection (stable across renders) and of the block that owns it. */
  id: string;
  blockId: string;
  kind: TargetKind;
  label: string;
  /** A statement already hangs at the connection. */
  occupied: boolean;
}

export interface ConnectionProfile {
  /** Present when the type has an output connection: its check, null meaning any. */
  output?: string[] | null;
  previous?: string[] | null;
  next: boolean;
}

const check_of = (connection: Blockly.Connection | null) => connection && (connection.getCheck() ?? null);

/** Profiles of the types, made in a scratch workspace with events off; a type that cannot be made has none. */
export function connectionProfiles(types: Iterable<string>): Map<string, ConnectionProfile> {
  const profiles = new Map<string, ConnectionProfile>();
  const scratch = new Blockly.Workspace();
  Blockly.Events.disable();
  try {
    for (const type of types) {
      try {
        const block = scratch.newBlock(type);
        const profile: ConnectionProfile = { next: block.nextConnection !== null };
        if (block.outputConnection) profile.output = check_of(block.outputConnection);
        if (block.previousConnection) profile.previous = check_of(block.previousConnection);
        profiles.set(type, profile);
        block.dispose(false);
      } catch {
        // Never offered at a target.
      }
    }
  } finally {
    Blockly.Events.enable();
    scratch.dispose();
  }
  return profiles;
}

/** Two connection checks meet; a missing check on either side matches everything. */
export function checksMeet(a: readonly string[] | null | undefined, b: readonly string[] | null | undefined): boolean {
  return !a || !b || a.some((type) => b.includes(type));
}

export function fitsTarget(profile: ConnectionProfile | undefined, target: Pick<InsertPoint, 'connection' | 'kind' | 'occupied'>): boolean {
  if (!profile) return false;
  const check = target.connection.getCheck();
  if (target.kind === 'value') return profile.output !== undefined && checksMeet(check, profile.output);
  return profile.previous !== undefined && (!target.occupied || profile.next) && checksMeet(check, profile.previous);
}

/** The types of the profiles that fit the target. */
export function compatibleTypes(profiles: ReadonlyMap<string, ConnectionProfile>, target: InsertPoint): Set<string> {
  return new Set([...profiles].filter(([, profile]) => fitsTarget(profile, target)).map(([type]) => type));
}

function inputLabel(input: Blockly.Input, position: number, locale: UiLocale): string {
  const text = translateBlockText(
    input.fieldRow
      .map((field) => field.getText().trim())
      .filter(Boolean)
      .join(' '),
    locale,
  );
  const t = translator(locale);
  const condition = t('editor:quickInsert.condition');
  if (/^(IF|BOOL|CONDITION)/.test(input.name)) return text ? `${text} · ${condition}` : condition;
  if (text) return text;
  if (input.type === Blockly.inputs.inputTypes.STATEMENT) return t('editor:quickInsert.statementInput');
  return t('editor:quickInsert.input', { position });
}

/** The open connection points of a block, in input order, then its next connection. */
export function insertPoints(block: Blockly.Block, locale: UiLocale): InsertPoint[] {
  const points: InsertPoint[] = [];
  block.inputList.forEach((input, index) => {
    const connection = input.connection;
    if (!connection) return;
    const child = connection.targetBlock();
    if (connection.type === Blockly.ConnectionType.INPUT_VALUE) {
      if (child && !child.isShadow()) return;
      points.push({ connection, id: connection.id, blockId: block.id, kind: 'value', label: inputLabel(input, index + 1, locale), occupied: false });
    } else if (connection.type === Blockly.ConnectionType.NEXT_STATEMENT) {
      points.push({ connection, id: connection.id, blockId: block.id, kind: 'statement', label: inputLabel(input, index + 1, locale), occupied: child !== null });
    }
  });
  const next = block.nextConnection;
  if (next) {
    const follows = next.targetBlock() !== null;
    const label = translator(locale)(follows ? 'editor:quickInsert.insertBefore' : 'editor:quickInsert.appendAfter');
    points.push({ connection: next, id: next.id, blockId: block.id, kind: 'statement', label, occupied: follows });
  }
  return points;
}

/** The last block of the stack that hangs at a statement connection, or null when none does. */
function stack_end(connection: Blockly.Connection): Blockly.Block | null {
  let last = connection.targetBlock();
  while (last?.getNextBlock()) last = last.getNextBlock();
  return last;
}

/**
 * Where a block inserted without a chosen target goes: at the selected block's end, where it fits. A
 * statement follows the selected statement, or ends the stack of a container's statement input (a loop's
 * body); a value fills the first open input that takes it. Null when the block fits nowhere there.
 */
export function endPoint(selected: Blockly.Block, profile: ConnectionProfile | undefined, locale: UiLocale): InsertPoint | null {
  const points = insertPoints(selected, locale);
  if (profile?.output !== undefined) return points.find((point) => point.kind === 'value' && fitsTarget(profile, point)) ?? null;
  const after = points.find((point) => point.connection === selected.nextConnection);
  if (after && fitsTarget(profile, after)) return after;
  for (const point of points) {
    if (point.kind !== 'statement' || point.connection === selected.nextConnection) continue;
    const last = stack_end(point.connection);
    const end = last ? insertPoints(last, locale).find((found) => found.connection === last.nextConnection) : point;
    if (end && fitsTarget(profile, end)) return end;
  }
  return null;
}

export class InsertError extends Error {}

type Refusal = 'moved' | 'unfit' | 'refused' | 'between';

function fail(refusal: Refusal, locale: UiLocale): never {
  throw new InsertError(translator(locale)(`editor:quickInsert.errors.${refusal}`));
}

function tryConnect(parent: Blockly.Connection, child: Blockly.Connection): boolean {
  try {
    parent.connect(child);
  } catch {
    return false;
  }
  return parent.targetConnection === child;
}

/**
 * Connects a freshly created block at the target. On failure the new block is removed and a displaced
 * block goes back where it was; the error carries the text to show.
 */
export function connectAtTarget(workspace: Blockly.Workspace, block: Blockly.Block, target: InsertPoint, locale: UiLocale): void {
  let displaced: Blockly.Block | null = null;
  try {
    const owner = workspace.getBlockById(target.blockId);
    if (!owner || owner.isDeadOrDying() || target.connection.getSourceBlock() !== owner) fail('moved', locale);
    const own = target.kind === 'value' ? block.outputConnection : block.previousConnection;
    if (!own || !checksMeet(target.connection.getCheck(), own.getCheck())) fail('unfit', locale);
    // A shadow is not displaced: connecting over it deletes it (and keeps it to come back later).
    const held = target.connection.targetBlock();
    displaced = held && !held.isShadow() ? held : null;
    if (displaced) target.connection.disconnect();
    if (!tryConnect(target.connection, own)) fail('refused', locale);
    if (displaced && target.kind === 'statement') {
      const previous = displaced.previousConnection;
      if (!block.nextConnection || !previous || !tryConnect(block.nextConnection, previous)) fail('between', locale);
      displaced = null;
    }
  } catch (error) {
    block.dispose(false);
    if (displaced && !displaced.isDeadOrDying() && !target.connection.isConnected()) {
      const back = target.kind === 'value' ? displaced.outputConnection : displaced.previousConnection;
      if (back) tryConnect(target.connection, back);
    }
    throw error;
  }
}

export interface AreaSize {
  width: number;
  height: number;
}

const k_edge = 24;
const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));

/** A point in the editor area clamped 24 px inside its edges; null when it lies more than 24 px outside. */
export function placeInArea(left: number, top: number, area: AreaSize): { left: number; top: number } | null {
  if (left < -k_edge || top < -k_edge || left > area.width + k_edge || top > area.height + k_edge) return null;
  return { left: clamp(left, k_edge, area.width - k_edge), top: clamp(top, k_edge, area.height - k_edge) };
}

/** Where the launcher of several targets sits: right of the block, a little below its top. */
export function launcherPlace(block: { right: number; top: number; height: number }, area: AreaSize): { left: number; top: number } {
  return {
    left: clamp(block.right + 16, k_edge, area.width - k_edge),
    top: clamp(block.top + Math.min(28, block.height / 2), k_edge, area.height - k_edge),
  };
}

/** The target menu's box: left of the launcher, below it when it fits, else above. */
export function menuPlace(launcher: { left: number; top: number }, targets: number, area: AreaSize): { left: number; top: number; width: number } {
  const width = Math.min(210, Math.max(160, area.width - 16));
  const height = Math.min(260, 40 + 37 * targets);
  const left = clamp(launcher.left - width, 8, area.width - width - 8);
  const below = launcher.top + 24;
  const top = below + height <= area.height - 8 ? below : Math.max(8, launcher.top - height - 24);
  return { left, top, width };
}
