// Shared by the agent's tests: the message a refused call throws, a simulated behaviour result.
import type { BehaviorResult } from '../behavior/simulation';

/** The message `action` throws, or '' when it returns. */
export function error_of(action: () => unknown): string {
  try {
    action();
  } catch (error) {
    return (error as Error).message;
  }
  return '';
}

/** A failed simulated behaviour check of an Uno with these assertions, taking half a second. */
export function failed_behavior(checks: BehaviorResult['checks']): BehaviorResult {
  return { status: 'failed', contractSha256: '', sourceSha256: '', firmwareSha256: '', fqbn: 'arduino:avr:uno', elapsedMs: 500, checks, engine: 'avr8js-0.21.1', hardware: false };
}
