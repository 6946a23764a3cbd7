// The library operations the agent and the panel share: a draft staged as a candidate and compiled
// against its check sketch, installed under the core's pending record until the editor shows its
// blocks, rolled back otherwise, exported as a ZIP or discarded.
import type { CandidateAnswer } from '../agent/candidate_compile';
import { build_library_package, type PackageTarget } from './library_package';
import type { LibraryDraft } from './library_draft';
import { sha256_hex } from '../../hash/sha256';
import { agent_record, k_agent_lines } from '../agent/agent_texts';

export interface LibraryTarget extends PackageTarget {
  boardPackageId: string;
  coreVersion: string;
}

export interface LibraryPorts {
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
  /** The check sketch compiled as a candidate against the staged library of `token`. */
  compile(source: string, token: string, signal: AbortSignal): Promise<CandidateAnswer & { elapsedMs?: number }>;
  /** Asks the editor to load the board's block packages again. */
  reload(): void;
  /** The editor lists the package with this content and shows every type with its definition, generator and entry. */
  loaded(packageId: string, contentSha256: string, types: readonly string[]): boolean;
  /** Neither the editor's inventory nor its catalogue hold the package. */
  gone(packageId: string, types: readonly string[]): boolean;
  taken(type: string): boolean;
  wait(ms: number): Promise<void>;
  save(defaultName: string): Promise<string | null>;
}

export interface LibraryValidation {
  ok: boolean;
  log: string;
  elapsedMs: number;
}

export interface LibraryCandidate {
  token: string;
  packageId: string;
  contentSha256: string;
  name: string;
  version: string;
  types: string[];
  files: string[];
  source: string;
  validation: LibraryValidation;
}

export const k_validating = k_agent_lines.libraryValidating;
export const k_installing = k_agent_lines.libraryInstalling;
export const k_loading = k_agent_lines.libraryLoading;
export const k_not_loaded = k_agent_lines.libraryNotLoaded;
export const k_not_unloaded = k_agent_lines.libraryNotUnloaded;
const k_poll_ms = 50;
const k_load_limit_ms = 5_000;

/** Reloads the catalogue and polls every 50 ms, for at most 5 s, until `done`; false when it never was. */
export async function reload_until(ports: LibraryPorts, done: () => boolean, signal?: AbortSignal): Promise<boolean> {
  ports.reload();
  for (let waited = 0; waited <= k_load_limit_ms; waited += k_poll_ms) {
    signal?.throwIfAborted();
    if (done()) return true;
    await ports.wait(k_poll_ms);
  }
  return false;
}

/** Builds, stages and compiles the draft. A staged candidate that fails anything after staging is discarded. */
export async function validate_library(ports: LibraryPorts, draft: LibraryDraft, target: LibraryTarget | null, signal: AbortSignal, step: (text: string) => void): Promise<LibraryCandidate> {
  const built = build_library_package(draft, target, ports.taken);
  step(k_validating);
  const staged = await ports.invoke<{ token: string; packageId: string; contentSha256: string }>('ai_prepare_library', {
    files: built.files,
    fqbn: target!.fqbn,
    boardPackageId: target!.boardPackageId,
    coreVersion: target!.coreVersion,
    sourceSha256: sha256_hex(built.source),
  });
  try {
    step(agent_record('compilingLibrary', { number: built.types.length }));
    const answer = await ports.compile(built.source, staged.token, signal);
    if (!answer.ok) await discard_library(ports, staged.token);
    return {
      ...staged,
      name: draft.name,
      version: draft.version,
      types: built.types,
      files: Object.keys(built.files).sort(),
      source: built.source,
      validation: { ok: answer.ok, log: answer.log, elapsedMs: answer.elapsedMs ?? 0 },
    };
  } catch (error) {
    await discard_library(ports, staged.token);
    throw error;
  }
}

/**
 * Installs a verified candidate and confirms it once the editor shows all of it; anything failing after
 * the install rolls it back and waits until the editor no longer shows it.
 */
export async function install_library(ports: LibraryPorts, candidate: LibraryCandidate, signal: AbortSignal, step: (text: string) => void, check: () => void): Promise<void> {
  check();
  signal.throwIfAborted();
  step(k_installing);
  await ports.invoke('ai_install_library', { token: candidate.token });
  try {
    step(k_loading);
    if (!(await reload_until(ports, () => ports.loaded(candidate.packageId, candidate.contentSha256, candidate.types), signal))) throw new Error(k_not_loaded);
    await ports.invoke('ai_finish_library', { token: candidate.token, loaded: true });
  } catch (error) {
    await ports.invoke('ai_finish_library', { token: candidate.token, loaded: false });
    if (!(await reload_until(ports, () => ports.gone(candidate.packageId, candidate.types)))) throw new Error(k_not_unloaded);
    throw error;
  }
}

/** Forgets a staged candidate; errors are left out, there is nothing more to undo. */
export async function discard_library(ports: LibraryPorts, token: string): Promise<void> {
  await ports.invoke('ai_discard_library', { token }).catch(() => {});
}

/** Exports a candidate where the user chooses; the text to show, or null when the dialog was cancelled. */
export async function export_library(ports: LibraryPorts, candidate: LibraryCandidate): Promise<string | null> {
  const destination = await ports.save(`${candidate.packageId}-${candidate.version}.zip`);
  if (!destination) return null;
  await ports.invoke('ai_export_library', { token: candidate.token, destination });
  return agent_record('libraryExported', { pathRaw: destination });
}
