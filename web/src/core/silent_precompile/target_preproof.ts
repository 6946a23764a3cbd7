// The compile-target preproof: shortly after the target changes the core proves it and warms its
// toolchain identity; the answer is only checked and written to the debug console.
import { parse_board_text } from '../board_text/board_text';

export const k_preproof_delay_ms = 50;
export const k_invalid_preproof = 'Invalid compile-target preproof response';

export type PreproofSource = 'process-memory' | 'persistent-metadata' | 'strong-content';

export interface CompileTargetPreproof {
  fqbn: string;
  coreVersion: string;
  toolchainKey: string;
  source: PreproofSource;
  elapsedMs: number;
  cacheHit: boolean;
}

const k_sources: readonly string[] = ['process-memory', 'persistent-metadata', 'strong-content'];

function bounded_text(value: unknown, limit: number): value is string {
  return typeof value === 'string' && value.length <= limit;
}

/** The core's answer, checked; anything else throws "Invalid compile-target preproof response". */
export function read_preproof_answer(answer: unknown): CompileTargetPreproof {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) throw new Error(k_invalid_preproof);
  const value = answer as Record<string, unknown>;
  const valid =
    bounded_text(value.fqbn, 2048) &&
    parse_board_text(value.fqbn) !== null &&
    bounded_text(value.coreVersion, 128) &&
    bounded_text(value.toolchainKey, 8192) &&
    typeof value.source === 'string' &&
    k_sources.includes(value.source) &&
    Number.isSafeInteger(value.elapsedMs) &&
    (value.elapsedMs as number) >= 0;
  if (!valid) throw new Error(k_invalid_preproof);
  return {
    fqbn: value.fqbn as string,
    coreVersion: value.coreVersion as string,
    toolchainKey: value.toolchainKey as string,
    source: value.source as PreproofSource,
    elapsedMs: value.elapsedMs as number,
    cacheHit: value.cacheHit === true,
  };
}

export interface PreproofTarget {
  fqbn: string;
  boardPackageId: string | null;
  optionsState: 'loading' | 'unverified' | 'ready';
}

export interface PreproofHooks {
  invoke: (fqbn: string, boardPackageId: string | null) => Promise<unknown>;
  ready: (proof: CompileTargetPreproof) => void;
  skipped: (error: unknown) => void;
  setTimeout?: (run: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

/**
 * Proves each new target 50 ms after it was chosen; a newer target or leaving cancels the timer and
 * makes an answer still under way stale. Returns the function that cancels.
 */
export function schedule_target_preproof(target: PreproofTarget, hooks: PreproofHooks): () => void {
  if (target.fqbn === '' || target.optionsState === 'loading' || target.optionsState === 'unverified') return () => {};
  const set = hooks.setTimeout ?? ((run, ms) => globalThis.setTimeout(run, ms));
  const clear = hooks.clearTimeout ?? ((handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>));
  let current = true;
  const handle = set(() => {
    hooks.invoke(target.fqbn, target.boardPackageId).then(
      (answer) => {
        if (!current) return;
        let proof: CompileTargetPreproof;
        try {
          proof = read_preproof_answer(answer);
        } catch (error) {
          hooks.skipped(error);
          return;
        }
        hooks.ready(proof);
      },
      (error: unknown) => {
        if (current) hooks.skipped(error);
      },
    );
  }, k_preproof_delay_ms);
  return () => {
    current = false;
    clear(handle);
  };
}
