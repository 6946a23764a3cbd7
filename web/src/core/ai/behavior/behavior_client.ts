// The page's side of a behaviour check: one worker per check, a hard time limit, and a result that must
// carry the identities of the candidate it was asked about.
import { sha256_hex } from '../../hash/sha256';
import { contract_sha256, validate_acceptance_plan } from './acceptance_plan';
import { is_simulable_target, k_engine, type BehaviorResult, type Firmware } from './simulation';
import { agent_record, k_agent_lines } from '../agent/agent_texts';

interface WorkerReply {
  progress?: string;
  result?: BehaviorResult;
  error?: string;
}

/** The part of a Worker the check uses. */
export interface CheckWorker {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: unknown): void;
  terminate(): void;
}

export interface BehaviorRequest {
  contract: unknown;
  firmware: Firmware | null;
  sourceSha256: string;
  fqbn: string;
  boardPackageId?: string;
  signal: AbortSignal;
  step: (text: string) => void;
}

export const k_check_time_limit_ms = 65_000;
export const k_identity_mismatch = '行为验证固件与候选身份不符';
export const k_result_mismatch = '行为验证返回了不匹配的结果';
// Why a candidate's behaviour was not checked, as the record states it.
export const k_unchecked_reasons = {
  noSimulator: k_agent_lines.uncheckedNoSimulator,
  noFirmware: k_agent_lines.uncheckedNoFirmware,
  timedOut: k_agent_lines.uncheckedTimedOut,
} as const;

function unsupported(request: BehaviorRequest, reason: string): BehaviorResult {
  return {
    status: 'unsupported',
    contractSha256: contract_sha256(validate_acceptance_plan(request.contract)),
    sourceSha256: request.sourceSha256,
    firmwareSha256: request.firmware?.sha256 ?? '',
    fqbn: request.fqbn,
    elapsedMs: 0,
    checks: [],
    reason,
    engine: k_engine,
    hardware: false,
  };
}

/** Runs the check in a fresh worker from `spawn`; resolves with a result bound to the candidate. */
export function check_behavior(spawn: () => CheckWorker, request: BehaviorRequest): Promise<BehaviorResult> {
  if (!is_simulable_target(request.fqbn, request.boardPackageId)) return Promise.resolve(unsupported(request, k_unchecked_reasons.noSimulator));
  const { firmware } = request;
  if (!firmware) return Promise.resolve(unsupported(request, k_unchecked_reasons.noFirmware));
  if (firmware.sourceSha256 !== request.sourceSha256 || firmware.fqbn !== request.fqbn || sha256_hex(firmware.content) !== firmware.sha256) {
    return Promise.reject(new Error(k_identity_mismatch));
  }
  const contract = contract_sha256(validate_acceptance_plan(request.contract));
  return new Promise((resolve, reject) => {
    const worker = spawn();
    const finish = (settle: () => void) => {
      clearTimeout(timer);
      request.signal.removeEventListener('abort', on_abort);
      worker.terminate();
      settle();
    };
    const timer = setTimeout(() => finish(() => resolve(unsupported(request, k_unchecked_reasons.timedOut))), k_check_time_limit_ms);
    const on_abort = () => finish(() => reject(request.signal.reason instanceof Error ? request.signal.reason : new Error('已停止行为验证')));
    request.signal.addEventListener('abort', on_abort, { once: true });
    worker.onerror = () => finish(() => reject(new Error('行为模拟器启动或执行失败，未产生通过证据')));
    worker.onmessage = (event) => {
      const data = event.data as WorkerReply;
      if (data.progress !== undefined) return request.step(agent_record('checkingBehavior', { scenarioRaw: data.progress }));
      if (data.error !== undefined) return finish(() => reject(new Error(data.error)));
      const result = data.result!;
      const bound =
        result.sourceSha256 === request.sourceSha256 && result.firmwareSha256 === firmware.sha256 && result.contractSha256 === contract && result.fqbn === request.fqbn && result.hardware === false;
      finish(() => (bound ? resolve(result) : reject(new Error(k_result_mismatch))));
    };
    worker.postMessage({ firmware, contract: request.contract });
  });
}
