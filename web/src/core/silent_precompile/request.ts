// A silent precompile request: the target and code, keyed so that equal keys mean the same warm-up.
import { sha256_hex } from '../hash/sha256';

export interface SilentPrecompileRequest {
  key: string;
  fqbn: string;
  code: string;
}

const k_include_line = /^[ \t]*#include[ \t]+(?:<([^>\n]*)>|"([^"\n]*)")/gm;

function memo_last(compute: (text: string) => string): (text: string) => string {
  let last_input: string | null = null;
  let last_output = '';
  return (text) => {
    if (text !== last_input) {
      last_output = compute(text);
      last_input = text;
    }
    return last_output;
  };
}

/** SHA-256 of the code, memoised for the last text (asked on every edit). */
export const code_sha256 = memo_last(sha256_hex);

/** The include names of a source, trimmed, lower-cased, sorted and joined with "|"; memoised. */
export const include_set = memo_last((code) => {
  const names = new Set<string>();
  for (const match of code.matchAll(k_include_line)) {
    const name = (match[1] ?? match[2] ?? '').trim().toLowerCase();
    if (name !== '') names.add(name);
  }
  return [...names].sort().join('|');
});

/**
 * The request for `code` on `fqbn`; extensions imported in the window raise the revision (none can be yet).
 * The key is made when first read: hashing a long sketch holds the page for tens of milliseconds, and
 * every edit makes a request that only a finished build compares.
 */
export function silent_precompile_request(fqbn: string, code: string, extensionRevision = 0): SilentPrecompileRequest {
  let key: string | null = null;
  return {
    get key() {
      key ??= `${fqbn}::${extensionRevision}::${include_set(code) || 'core-only'}::${code_sha256(code)}`;
      return key;
    },
    fqbn,
    code,
  };
}

export function same_request(a: SilentPrecompileRequest, b: SilentPrecompileRequest): boolean {
  return a.fqbn === b.fqbn && a.code === b.code && a.key === b.key;
}

