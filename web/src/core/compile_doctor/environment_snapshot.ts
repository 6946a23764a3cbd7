// The environment of a project's last successful build, kept in web storage so the next build
// can say what changed.

import type { CompileEnvironment, KeyValueStorage } from './build_evidence';
import { project_identity_sha256, storage_read_object, storage_write } from './build_evidence';
import type { CompileEnvironmentSnapshot } from './doctor_report';

export function environment_snapshot_key(projectPath: string): string {
  return `zarn.compile.environment.v2.${project_identity_sha256(projectPath)}`;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The stored snapshot when its version, project identity and FQBN check out. */
export function read_environment_snapshot(storage: KeyValueStorage | null | undefined, projectPath: string | null): CompileEnvironmentSnapshot | null {
  if (!projectPath || projectPath.trim() === '') return null;
  const v = storage_read_object(storage, environment_snapshot_key(projectPath));
  if (!v) return null;
  const identity = project_identity_sha256(projectPath);
  if (v.schemaVersion !== 2 || v.projectIdentitySha256 !== identity || typeof v.fqbn !== 'string') return null;
  return Object.freeze({
    schemaVersion: 2,
    projectIdentitySha256: identity,
    capturedAt: text(v.capturedAt),
    fqbn: v.fqbn,
    coreId: text(v.coreId),
    coreVersion: text(v.coreVersion),
    codeFingerprint: text(v.codeFingerprint),
    includeHeaders: text(v.includeHeaders),
    profile: text(v.profile),
    buildSignature: text(v.buildSignature),
    cliVersion: text(v.cliVersion),
    toolchainKey: text(v.toolchainKey),
  });
}

export interface SnapshotFacts {
  profile: string;
  buildSignature: string;
  cliVersion: string;
  toolchainKey: string;
}

export function environment_snapshot(projectPath: string, environment: CompileEnvironment, facts: SnapshotFacts, capturedAt: string): CompileEnvironmentSnapshot {
  return Object.freeze({
    schemaVersion: 2,
    projectIdentitySha256: project_identity_sha256(projectPath),
    capturedAt,
    fqbn: environment.fqbn,
    coreId: environment.coreId,
    coreVersion: environment.coreVersion,
    codeFingerprint: environment.codeFingerprint,
    includeHeaders: environment.includeHeaders,
    ...facts,
  });
}

export function write_environment_snapshot(storage: KeyValueStorage | null | undefined, projectPath: string, snapshot: CompileEnvironmentSnapshot): void {
  storage_write(storage, environment_snapshot_key(projectPath), JSON.stringify(snapshot));
}

/**
 * The facts of a build whose answer carries no diagnostics (an upload): those of the stored snapshot
 * when it is of this very environment, since the upload built what that build built; none otherwise.
 */
export function carried_facts(stored: CompileEnvironmentSnapshot | null, environment: CompileEnvironment): SnapshotFacts {
  const same =
    stored !== null &&
    stored.fqbn === environment.fqbn &&
    stored.coreId === environment.coreId &&
    stored.coreVersion === environment.coreVersion &&
    stored.codeFingerprint === environment.codeFingerprint &&
    stored.includeHeaders === environment.includeHeaders;
  return same
    ? { profile: stored.profile, buildSignature: stored.buildSignature, cliVersion: stored.cliVersion, toolchainKey: stored.toolchainKey }
    : snapshot_facts(null);
}

/** The facts a snapshot keeps from a build's structured diagnostics. */
export function snapshot_facts(diagnostics: unknown): SnapshotFacts {
  const d = typeof diagnostics === 'object' && diagnostics !== null ? (diagnostics as Record<string, unknown>) : {};
  const environment = typeof d.environment === 'object' && d.environment !== null ? (d.environment as Record<string, unknown>) : {};
  return {
    profile: text(d.profile),
    buildSignature: text(environment.buildSignature),
    cliVersion: text(environment.cliVersion),
    toolchainKey: text(environment.toolchainKey),
  };
}
