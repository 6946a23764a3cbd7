// What a build run knows about itself when it starts, and the per-project
// storage keys its reports are kept under.

import { sha256_hex } from '../hash/sha256';

/** One build's identity, fixed when the run begins. */
export interface BuildEvidence {
  readonly schemaVersion: 1;
  readonly runId: string;
  readonly kind: 'compile' | 'upload';
  readonly boardPackageId: string;
  readonly fqbn: string;
  readonly coreId: string;
  readonly coreVersion: string;
  readonly workspaceSha256: string;
  readonly generatedCodeSha256: string;
  readonly port: string;
  readonly workspaceFingerprint: string;
}

/** The target and code a build compiles, compared with the last successful one. */
export interface CompileEnvironment {
  readonly fqbn: string;
  readonly coreId: string;
  readonly coreVersion: string;
  readonly codeFingerprint: string;
  /** Sorted, lower-cased include names joined by "|". */
  readonly includeHeaders: string;
}

/** Build evidence with the time a report about it was recorded. */
export type ProjectBuildEvidence = BuildEvidence & { readonly recordedAt: string };

/** Two runs target the same resources only when all five members agree. */
export interface ResourceTargetIdentity {
  readonly projectPath: string | null;
  readonly requestedFqbn: string;
  readonly sessionId: number;
  readonly codeFingerprint: string;
  readonly runId: string;
}

export function same_target_identity(a: ResourceTargetIdentity | null, b: ResourceTargetIdentity | null): boolean {
  if (!a || !b) return false;
  return (
    a.projectPath === b.projectPath &&
    a.requestedFqbn === b.requestedFqbn &&
    a.sessionId === b.sessionId &&
    a.codeFingerprint === b.codeFingerprint &&
    a.runId === b.runId
  );
}

/** Web storage that may refuse: callers ignore its failures. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function storage_read(storage: KeyValueStorage | null | undefined, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** A stored JSON object, or null when absent, unreadable or not an object. */
export function storage_read_object(storage: KeyValueStorage | null | undefined, key: string): Record<string, unknown> | null {
  const text = storage_read(storage, key);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function storage_write(storage: KeyValueStorage | null | undefined, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // Full or disabled storage: the figures last for this page only.
  }
}

/** Trimmed, forward slashes; drive-letter and share paths lower-cased, since Windows folds their case. */
export function normalize_project_path(path: string): string {
  const text = path.trim().replace(/\\/g, '/');
  return /^[A-Za-z]:/.test(text) || text.startsWith('//') ? text.toLocaleLowerCase('en') : text;
}

export function project_identity_sha256(projectPath: string): string {
  return sha256_hex(normalize_project_path(projectPath));
}

export function timestamp_is_valid(text: unknown): text is string {
  return typeof text === 'string' && text.trim() !== '' && Number.isFinite(Date.parse(text));
}
