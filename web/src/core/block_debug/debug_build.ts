// The sketch a debug or trace upload sends: the generated code checked for Serial use, instrumented,
// and preceded by the runtime made for this session.
import { instrument_sketch } from './instrument';
import type { Instrumented } from './instrument';
import { debug_runtime } from './runtime';
import { check_serial } from './serial_check';
import type { TraceLimits } from './trace_model';

export interface DebugBuildRequest {
  code: string;
  session: string;
  mode: 'breakpoint' | 'trace';
  breakpoints: ReadonlySet<string>;
  limits: TraceLimits;
}

export interface DebugBuild extends Omit<Instrumented, 'code'> {
  code: string;
  baud: number;
  session: string;
  limits: TraceLimits;
}

export type DebugBuildResult = { ok: true; value: DebugBuild } | { ok: false; error: string };

export function prepare_debug_build(request: DebugBuildRequest): DebugBuildResult {
  const serial = check_serial(request.code);
  if (!serial.ok) return serial;
  const instrumented = instrument_sketch(request.code, {
    mode: request.mode,
    breakpoints: request.breakpoints,
    trackLimit: request.limits.trackedBlocks,
  });
  if (!instrumented.ok) return instrumented;
  const runtime = debug_runtime({
    session: request.session,
    baud: serial.baud,
    mode: request.mode,
    trackedBlocks: instrumented.value.traceBlocks.length,
    sampleEvery: request.limits.sampleEvery,
    minIntervalMs: request.limits.minIntervalMs,
  });
  return {
    ok: true,
    value: { ...instrumented.value, code: `${runtime}\n${instrumented.value.code}`, baud: serial.baud, session: request.session, limits: request.limits },
  };
}
