// Whether a sketch leaves its Serial port to the debug line protocol: it may only open the port at one
// fixed baud rate and write to it. The debug build talks at that rate (115200 when the sketch never
// opens the port).
import { t } from '../../i18n/i18n';
import { blank_code } from './code_text';

export const k_default_debug_baud = 115200;
const k_min_baud = 300;
const k_max_baud = 2_000_000;

export type SerialCheck = { ok: true; baud: number } | { ok: false; error: string };

const k_integer_literal = /^(0[xX][0-9A-Fa-f]+|[0-9]+)[uUlL]*$/;

function literalValue(text: string): number | null {
  const match = k_integer_literal.exec(text.trim());
  if (!match) return null;
  const digits = match[1];
  return /^0[xX]/.test(digits) ? parseInt(digits.slice(2), 16) : parseInt(digits, 10);
}

/** Values of the integer constants the code defines with a literal initialiser. */
function integerConstants(blanked: string): Map<string, number> {
  const constants = new Map<string, number>();
  const pattern =
    /\b(?:static\s+)?(?:const|constexpr)\s+(?:static\s+)?(?:unsigned\s+long|unsigned\s+int|unsigned|long|int|uint32_t|uint16_t|auto)\s+([A-Za-z_]\w*)\s*=\s*([0-9A-Za-z]+)\s*;/g;
  for (const match of blanked.matchAll(pattern)) {
    const value = literalValue(match[2]);
    if (value !== null) constants.set(match[1], value);
  }
  return constants;
}

/** The argument text of the call whose "(" is at `open`, or null when it never closes. */
function callArgument(blanked: string, open: number): string | null {
  let depth = 0;
  for (let i = open; i < blanked.length; i += 1) {
    if (blanked[i] === '(') depth += 1;
    else if (blanked[i] === ')' && --depth === 0) return blanked.slice(open + 1, i);
  }
  return null;
}

export function check_serial(code: string): SerialCheck {
  const blanked = blank_code(code);
  const constants = integerConstants(blanked);
  const bauds = new Set<number>();
  for (const use of blanked.matchAll(/\bSerial\b/g)) {
    const after = /^\s*\.\s*(begin|print|println|write|flush)\s*\(/.exec(blanked.slice(use.index + use[0].length));
    if (!after) return { ok: false, error: t('editor:blockDebug.serialReused') };
    if (after[1] !== 'begin') continue;
    const argument = callArgument(blanked, use.index + use[0].length + after[0].length - 1);
    const text = argument?.split(',')[0].trim() ?? '';
    const value = literalValue(text) ?? (/^[A-Za-z_]\w*$/.test(text) ? (constants.get(text) ?? null) : null);
    if (value === null) return { ok: false, error: t('editor:blockDebug.baudUnknown') };
    if (value < k_min_baud || value > k_max_baud) return { ok: false, error: t('editor:blockDebug.baudRange') };
    bauds.add(value);
  }
  if (bauds.size > 1) return { ok: false, error: t('editor:blockDebug.baudSwitch') };
  return { ok: true, baud: bauds.values().next().value ?? k_default_debug_baud };
}
