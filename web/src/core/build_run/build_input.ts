// What one build sends and records: the compile arguments, the build evidence, the compile environment
// and the background precompile request of the same target and code.
import { text_of_board, type BoardText } from '../board_text/board_text';
import type { BuildEvidence, CompileEnvironment } from '../compile_doctor/build_evidence';
import { code_sha256, include_set, silent_precompile_request, type SilentPrecompileRequest } from '../silent_precompile/request';

export type { BuildEvidence, CompileEnvironment };

/** A version-4 UUID: the platform's when it has one, else from 16 random bytes. */
export function new_run_id(source: { randomUUID?: () => string; getRandomValues?: (bytes: Uint8Array) => Uint8Array } = globalThis.crypto): string {
  if (typeof source?.randomUUID === 'function') return source.randomUUID();
  const bytes = new Uint8Array(16);
  if (typeof source?.getRandomValues === 'function') source.getRandomValues(bytes);
  else for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The arguments of `compile_sketch`; no other keys are sent. */
export interface CompileArguments {
  code: string;
  fqbn: string;
  boardPackageId: string;
  runId: string;
  workspaceFingerprint: string;
  projectId: string;
  projectPath: string | null;
  sourceMapJson: string | null;
}

/** What the background precompile would build for the same target and code. */
export type WarmupRequest = SilentPrecompileRequest;

export interface BuildTarget {
  projectPath: string | null;
  /** The window instance, the project path and the project open generation. */
  windowId: string;
  openGeneration: number;
  board: BoardText | null;
  boardPackageId: string;
  coreId: string;
  coreVersion: string;
  port: string;
  /** The revision of the board package's block extensions (part of the precompile key). */
  extensionRevision: number;
}

export function project_id(target: Pick<BuildTarget, 'windowId' | 'projectPath' | 'openGeneration'>): string {
  return `${target.windowId}:${target.projectPath ?? ''}:${target.openGeneration}`;
}

export interface BuildRecords {
  request: Readonly<CompileArguments>;
  buildEvidence: Readonly<BuildEvidence>;
  compileEnvironment: Readonly<CompileEnvironment>;
  foregroundWarmupRequest: Readonly<WarmupRequest>;
}

/** The frozen records of one build of `code` for `target`. */
export function build_records(
  kind: 'compile' | 'upload',
  target: BuildTarget,
  code: string,
  sourceMapJson: string | null,
  workspaceSha256: string,
  runId: string = new_run_id(),
): BuildRecords {
  const digest = code_sha256(code);
  const includes = include_set(code);
  const fqbn = text_of_board(target.board);
  return {
    request: Object.freeze({
      code,
      fqbn,
      boardPackageId: target.boardPackageId,
      runId,
      workspaceFingerprint: digest,
      projectId: project_id(target),
      projectPath: target.projectPath,
      sourceMapJson,
    }),
    buildEvidence: Object.freeze({
      schemaVersion: 1,
      runId,
      kind,
      boardPackageId: target.boardPackageId,
      fqbn,
      coreId: target.coreId,
      coreVersion: target.coreVersion,
      workspaceSha256,
      generatedCodeSha256: digest,
      port: target.port,
      workspaceFingerprint: digest,
    }),
    compileEnvironment: Object.freeze({ fqbn, coreId: target.coreId, coreVersion: target.coreVersion, codeFingerprint: digest, includeHeaders: includes }),
    foregroundWarmupRequest: Object.freeze(silent_precompile_request(fqbn, code)),
  };
}
