import type { Translate } from '../../i18n/i18n';
// Reading the core's answers to a build: the compile result and the structured upload result, which
// must belong to the run that asked.

export interface CompileResult {
  path: string;
  log: string;
  artifacts: string[];
  diagnostics: Record<string, unknown> | null;
  sourceMapPath: string;
  linkerMapSummary: unknown;
  resourceBoardIdentity: unknown;
}

function text_of(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function parsed_object(answer: unknown): Record<string, unknown> | null {
  if (typeof answer === 'object' && answer !== null && !Array.isArray(answer)) return answer as Record<string, unknown>;
  if (typeof answer !== 'string') return null;
  try {
    const value: unknown = JSON.parse(answer);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The compile result; an answer that is not a JSON object is taken whole as the output path. */
export function read_compile_result(answer: unknown): CompileResult {
  const object = parsed_object(answer);
  if (!object) {
    return { path: text_of(answer), log: '', artifacts: [], diagnostics: null, sourceMapPath: '', linkerMapSummary: null, resourceBoardIdentity: null };
  }
  const diagnostics = object.diagnostics;
  return {
    path: text_of(object.path),
    log: text_of(object.log),
    artifacts: Array.isArray(object.artifacts) ? object.artifacts.filter((item): item is string => typeof item === 'string') : [],
    diagnostics: typeof diagnostics === 'object' && diagnostics !== null && !Array.isArray(diagnostics) ? (diagnostics as Record<string, unknown>) : null,
    sourceMapPath: text_of(object.sourceMapPath),
    linkerMapSummary: object.linkerMapSummary ?? null,
    resourceBoardIdentity: object.resourceBoardIdentity ?? null,
  };
}

/** The FQBN the figures of a compile belong to: the diagnostics' own, else the request's. */
export function result_fqbn(result: CompileResult, requested: string): string {
  const fqbn = result.diagnostics?.fqbn;
  return typeof fqbn === 'string' && fqbn.trim() !== '' ? fqbn : requested;
}

export interface UploadAnswer {
  log: string;
  compileLog: string;
  fqbn: string;
  baselineFailure: string | null;
}

/** The upload answer of run `runId` for `fqbn`; throws the mismatch text for anyone else's. */
export function read_upload_answer(answer: unknown, runId: string, fqbn: string, t: Translate): UploadAnswer {
  if (typeof answer === 'string' && !answer.trimStart().startsWith('{')) {
    return { log: answer, compileLog: '', fqbn, baselineFailure: null };
  }
  const object = parsed_object(answer);
  const belongs =
    object !== null &&
    object.kind === 'zarn-upload-result' &&
    object.schemaVersion === 1 &&
    object.success === true &&
    object.runId === runId &&
    object.fqbn === fqbn &&
    typeof object.log === 'string' &&
    typeof object.compileLog === 'string' &&
    (object.baselineFailure === null || object.baselineFailure === undefined || typeof object.baselineFailure === 'string');
  if (!belongs) throw new Error(t('build:answers.uploadIdentityMismatch'));
  return { log: object.log as string, compileLog: object.compileLog as string, fqbn, baselineFailure: (object.baselineFailure as string | null | undefined) ?? null };
}

const k_baseline_warning = '[WARN] 本次上传成功，但‘上一个可用版本’保存失败：';

/** The baseline failure of an upload: the answer's, else the reason of the last warning line in the log. */
export function baseline_failure(answer: UploadAnswer, log: string): string | null {
  if (answer.baselineFailure) return answer.baselineFailure;
  const lines = log.split('\n');
  for (let i = lines.length - 1; i >= 0; i--) {
    const at = lines[i].indexOf(k_baseline_warning);
    if (at !== -1) return lines[i].slice(at + k_baseline_warning.length).trim() || null;
  }
  return null;
}
