// The isolated compile of an agent's candidate: its own run id, its own progress events, a cancel that
// is repeated until the compile call has returned, and an answer checked against what was sent.
import { new_run_id } from '../../build_run/build_input';
import { sha256_hex } from '../../hash/sha256';
import type { StreamPorts } from '../stream_transport';
import { agent_record, k_agent_lines } from './agent_texts';

export interface CandidateTarget {
  fqbn: string;
  boardPackageId: string;
  coreVersion: string;
  optionsComplete: boolean;
}

export interface CandidateFirmware {
  content: string;
  format: 'ihex';
  fqbn: string;
  sha256: string;
  sourceSha256: string;
}

export interface CandidateAlias {
  schemaVersion: number;
  status: 'trusted' | 'revoked';
  runId: string;
  sourceSha256: string;
  basename?: string;
  pathSha256?: string;
}

export interface CandidateAnswer {
  alias: CandidateAlias | null;
  artifactCount: number;
  firmware: CandidateFirmware | null;
  log: string;
  memberIdentity: string;
  ok: boolean;
  runId: string;
  sourceSha256: string;
}

export interface CandidateRequest {
  code: string;
  sourceMapJson: string;
  target: CandidateTarget;
  candidateId: string;
  projectPath: string | null;
  captureFirmware: boolean;
  /** A staged library candidate the sketch compiles against. */
  libraryToken?: string;
  signal: AbortSignal;
  step: (text: string) => void;
}

export const k_target_not_ready = k_agent_lines.targetNotReady;
export const k_inconsistent_answer = k_agent_lines.inconsistentAnswer;
const k_cancel_interval_ms = 100;

/** Compiles a candidate through `compile_ai_candidate`; rejects with the core's text or an inconsistency. */
export async function compile_candidate(ports: StreamPorts, request: CandidateRequest): Promise<CandidateAnswer & { elapsedMs: number }> {
  const { target } = request;
  if (!target.optionsComplete || target.coreVersion === '') throw new Error(k_target_not_ready);
  const runId = new_run_id();
  const started = Date.now();
  const unlisten = await ports.listen<{ runId: string; message: string }>('ai-candidate-progress', ({ payload }) => {
    if (payload.runId === runId && typeof payload.message === 'string') request.step(agent_record('candidateProgress', { messageRaw: payload.message }));
  });
  let timer: ReturnType<typeof setInterval> | null = null;
  const cancel = () => {
    const send = () => void ports.invoke('cancel_foreground_build', { runId }).catch(() => {});
    send();
    timer ??= setInterval(send, k_cancel_interval_ms);
  };
  request.signal.addEventListener('abort', cancel, { once: true });
  try {
    const text = await ports.invoke<string>('compile_ai_candidate', {
      candidateId: request.candidateId,
      runId,
      code: request.code,
      fqbn: target.fqbn,
      projectPath: request.projectPath,
      boardPackageId: target.boardPackageId,
      coreVersion: target.coreVersion,
      sourceMapJson: request.sourceMapJson,
      libraryToken: request.libraryToken ?? null,
      captureFirmware: request.captureFirmware,
    });
    const answer = JSON.parse(text) as CandidateAnswer;
    const consistent =
      answer.runId === runId &&
      answer.sourceSha256 === sha256_hex(request.code) &&
      typeof answer.ok === 'boolean' &&
      typeof answer.log === 'string' &&
      (!answer.ok || answer.artifactCount > 0);
    if (!consistent) throw new Error(k_inconsistent_answer);
    return { ...answer, elapsedMs: Date.now() - started };
  } finally {
    request.signal.removeEventListener('abort', cancel);
    if (timer !== null) clearInterval(timer);
    unlisten();
  }
}
