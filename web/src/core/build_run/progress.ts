// The progress of the running build as the overlay shows it: a stage model fed by the core's progress
// events and by what its log lines say. Pure functions of the previous state, the event and the time.

export type ProgressMode = 'compile' | 'upload';
export type ProgressStage =
  | 'idle'
  | 'preparing'
  | 'cache-check'
  | 'waiting'
  | 'full-build'
  | 'sketch'
  | 'linking'
  | 'artifacts'
  | 'finalizing'
  | 'uploading';
export type FullBuildKind = null | 'first' | 'rebuild';

export interface BuildProgress {
  percentage: number;
  message: string;
  messageCode: string | null;
  messageParams: Record<string, string>;
  rawMessage: string;
  mode: ProgressMode;
  stage: ProgressStage;
  indeterminate: boolean;
  fullBuildKind: FullBuildKind;
  startedAt: number;
  lastActivityAt: number;
  elapsedMs: number;
  quietMs: number;
}

const k_code_prefix = 'progress.message.';

export function initial_progress(mode: ProgressMode, now: number): BuildProgress {
  const upload = mode === 'upload';
  return {
    percentage: upload ? 0 : 2,
    message: upload ? '正在准备上传' : '正在初始化编译环境',
    messageCode: k_code_prefix + (upload ? 'preparingUpload' : 'initializingCompiler'),
    messageParams: {},
    rawMessage: '',
    mode,
    stage: upload ? 'uploading' : 'preparing',
    indeterminate: !upload,
    fullBuildKind: null,
    startedAt: now,
    lastActivityAt: now,
    elapsedMs: 0,
    quietMs: 0,
  };
}

export const k_idle_progress: BuildProgress = Object.freeze({
  ...initial_progress('compile', 0),
  percentage: 0,
  message: '',
  messageCode: null,
  stage: 'idle',
  indeterminate: false,
}) as BuildProgress;

/** The forced rebuild's first state. */
export function rebuild_progress(now: number): BuildProgress {
  return {
    ...initial_progress('compile', now),
    message: '正在强制重建当前配置',
    messageCode: k_code_prefix + 'forcedRebuild',
    stage: 'full-build',
    indeterminate: true,
    fullBuildKind: 'rebuild',
  };
}

function touched(state: BuildProgress, raw: string, now: number): BuildProgress {
  return { ...state, rawMessage: raw, lastActivityAt: now, quietMs: 0, elapsedMs: Math.max(0, now - state.startedAt) };
}

/** Refreshes the elapsed and quiet times (the one-second tick). */
export function tick_progress(state: BuildProgress, now: number): BuildProgress {
  if (state.stage === 'idle') return state;
  return { ...state, elapsedMs: Math.max(0, now - state.startedAt), quietMs: Math.max(0, now - state.lastActivityAt) };
}

/** A message of the step with its dictionary key. */
export function with_message(state: BuildProgress, message: string, code: string | null = null, indeterminate?: boolean): BuildProgress {
  return { ...state, message, messageCode: code, messageParams: {}, indeterminate: indeterminate ?? state.indeterminate };
}

type Classified = Pick<BuildProgress, 'stage' | 'indeterminate' | 'fullBuildKind'> & { mode?: ProgressMode };

function classify_event(state: BuildProgress, lower: string): Classified {
  const has = (...needles: string[]) => needles.some((needle) => lower.includes(needle));
  const kind = state.fullBuildKind;
  if (state.mode === 'upload' || has('starting upload', 'uploading', 'connecting to board', 'resetting board')) {
    return { mode: 'upload', stage: 'uploading', indeterminate: false, fullBuildKind: kind };
  }
  if (has('forced rebuild', 'cache cleaned')) return { stage: 'full-build', indeterminate: true, fullBuildKind: 'rebuild' };
  if (has('first build', 'compiling all dependencies')) return { stage: 'full-build', indeterminate: true, fullBuildKind: kind ?? 'first' };
  if (lower === 'compiling...' || lower === 'compiling') return { stage: 'full-build', indeterminate: true, fullBuildKind: kind };
  if (has('fast relink: compiling', 'compiling sketch unit')) return { stage: 'sketch', indeterminate: false, fullBuildKind: kind };
  if (has('linking firmware', 'fast relink: linking')) return { stage: 'linking', indeterminate: false, fullBuildKind: kind };
  if (has('generating upload artifacts')) return { stage: 'artifacts', indeterminate: false, fullBuildKind: kind };
  if (has('calculating size', 'sketch uses', 'global variables', 'cached', 'exact match')) {
    return { stage: 'finalizing', indeterminate: false, fullBuildKind: kind };
  }
  if (has('cache', 'resolving')) return { stage: 'cache-check', indeterminate: true, fullBuildKind: kind };
  return { stage: state.stage === 'idle' ? 'preparing' : state.stage, indeterminate: state.indeterminate, fullBuildKind: kind };
}

const k_stage_texts: Partial<Record<ProgressStage, [string, string]>> = {
  'full-build': ['正在编译核心与依赖', 'compilingCore'],
  waiting: ['正在为前台编译释放后台任务', 'waitingForeground'],
  sketch: ['正在编译当前草图', 'compilingSketch'],
  linking: ['正在链接固件', 'linkingFirmware'],
  artifacts: ['正在生成烧录文件', 'generatingArtifacts'],
  finalizing: ['正在检查固件大小与产物', 'checkingArtifacts'],
};

type StepText = Pick<BuildProgress, 'message' | 'messageCode' | 'messageParams'>;

function coded(text: string, code: string, params: Record<string, string> = {}): StepText {
  return { message: text, messageCode: k_code_prefix + code, messageParams: params };
}

// The flash segments the core names in its ESP32 steps, by their dictionary keys.
const k_segment_keys: Record<string, string> = { 引导: 'bootloader', 分区: 'partitions', 文件系统: 'filesystem', 应用: 'application', 地址: 'address' };

// Every step of an upload the core reports, as a dictionary entry with its numbers as parameters: the
// page never shows the core's own words.
const k_upload_steps: { pattern: RegExp; step: (match: RegExpExecArray) => StepText }[] = [
  { pattern: /^Uploading \((\d+(?:\.\d+)?)%\)/, step: ([, percent]) => coded(`正在上传（${percent}%）`, 'uploadingPercent', { percent }) },
  {
    pattern: /^Uploading · (.+?)（0x([0-9a-f]+)）· 总体 (\d+(?:\.\d+)?)%/,
    step: ([, name, address, percent]) =>
      coded(`正在上传 · ${name}（0x${address}）· 总体 ${percent}%`, 'uploadingSegment', { segment: k_segment_keys[name] ?? 'address', address, percent }),
  },
  {
    pattern: /^Connecting to board: attempt (\d+) of (\d+)/,
    step: ([, attempt, attempts]) => coded(`正在连接开发板：第 ${attempt} 次尝试（共 ${attempts} 次），未同步`, 'connectingAttempt', { attempt, attempts }),
  },
  { pattern: /connecting/i, step: () => coded('正在连接开发板', 'connectingBoard') },
  { pattern: /resetting/i, step: () => coded('正在复位开发板', 'resettingBoard') },
  { pattern: /^Writing firmware/, step: () => coded('正在写入固件', 'writingFirmware') },
  { pattern: /^Starting Upload/, step: () => coded('正在开始上传', 'startingUpload') },
  { pattern: /^Retrying upload with Arduino CLI/, step: () => coded('正在改用 Arduino CLI 重新上传', 'retryingWithCli') },
  { pattern: /^Checking physical Flash/, step: () => coded('正在检查物理 Flash', 'checkingFlash') },
  { pattern: /^Retrying ESP32 upload at (\d+) baud/, step: ([, speed]) => coded(`正在以 ${speed} 波特重新上传 ESP32`, 'retryingAtSpeed', { speed }) },
  { pattern: /^Upload complete/, step: () => coded('上传完成', 'uploadComplete') },
];

function upload_step_text(message: string): StepText {
  for (const { pattern, step } of k_upload_steps) {
    const match = pattern.exec(message.trim());
    if (match) return step(match);
  }
  return coded('正在上传固件', 'uploadingFirmware');
}

function event_text(stage: ProgressStage, message: string): StepText {
  const lower = message.toLowerCase();
  const fixed = k_stage_texts[stage];
  if (fixed) return coded(fixed[0], fixed[1]);
  if (stage === 'uploading') return upload_step_text(message);
  if (lower.includes('cache')) return coded('正在检查可复用缓存', 'checkingCache');
  if (lower.includes('initial')) return coded('正在初始化编译环境', 'initializingCompiler');
  if (message.startsWith('[Compiling]')) {
    const source = message.slice('[Compiling]'.length).trim() || '源文件';
    return coded(`正在编译 ${source}`, 'compilingSource', { source });
  }
  if (message.length > 90) return coded('编译器正在处理当前阶段', 'processingStage');
  if (message !== '') return { message, messageCode: null, messageParams: {} };
  return coded('正在准备编译', 'preparingBuild');
}

/** Applies a "build-progress" event; an unreadable payload changes nothing. */
export function progress_from_event(state: BuildProgress, payload: unknown, now: number): BuildProgress {
  if (typeof payload !== 'object' || payload === null) return state;
  const record = payload as { percentage?: unknown; message?: unknown };
  const message = typeof record.message === 'string' ? record.message : '';
  const classified = classify_event(state, message.toLowerCase());
  const mode = classified.mode ?? state.mode;
  const raw = Number(record.percentage);
  const p = Number.isFinite(raw) ? Math.min(100, Math.max(0, raw)) : 0;
  const restarts = mode !== state.mode || (mode === 'upload' && /^uploading\s*\(/i.test(message.trim()));
  const percentage = restarts ? p : p >= 100 ? 100 : Math.max(state.percentage, p);
  return touched(
    { ...state, ...classified, mode, percentage, ...event_text(classified.stage, message) },
    message,
    now,
  );
}

const k_v9_progress = '[V9 进度] ';

const k_v9_stage_english: Partial<Record<ProgressStage, string>> = {
  linking: 'Linking firmware',
  artifacts: 'Generating upload artifacts',
  finalizing: 'Checking firmware size and artifacts',
  sketch: 'Compiling the current sketch',
  'full-build': 'Compiling the Core and dependencies',
  'cache-check': 'Checking reusable cache',
  preparing: 'Preparing compilation',
};

function v9_stage(text: string): ProgressStage {
  const starts = (...heads: string[]) => heads.some((head) => text.startsWith(head));
  if (starts('链接固件')) return 'linking';
  if (starts('生成镜像', '产物元数据')) return 'artifacts';
  if (starts('资产复核', '固件验证', '宿主交付', '收据验证')) return 'finalizing';
  if (starts('编译 Sketch')) return 'sketch';
  if (/^发现\s*\/\s*编译/.test(text) || starts('对象编译', '静态归档', '预编译头')) return 'full-build';
  if (starts('资产校验', '相同源码', '任务调度')) return 'cache-check';
  return 'preparing';
}

const k_log_rules: { needles: string[]; stage: ProgressStage; indeterminate: boolean; kind?: 'rebuild' | 'first'; text: string; code: string }[] = [
  { needles: ['reusing compatible same-board warmup', 'waiting for matching warmup'], stage: 'waiting', indeterminate: true, text: '正在等待后台预热移交可复用缓存', code: 'waitingWarmupHandoff' },
  { needles: ['forced rebuild'], stage: 'full-build', indeterminate: true, kind: 'rebuild', text: '正在强制重建当前配置', code: 'forcedRebuild' },
  { needles: ['[info] full build:'], stage: 'full-build', indeterminate: true, kind: 'first', text: '正在编译核心与依赖', code: 'compilingCore' },
  { needles: ['core cache injected'], stage: 'cache-check', indeterminate: true, text: '核心缓存已就绪，正在准备依赖', code: 'coreCacheReady' },
  { needles: ['fast relink: directly updated', 'fast relink: compiling'], stage: 'sketch', indeterminate: false, text: '正在编译当前草图', code: 'compilingSketch' },
  { needles: ['gcc link', 'fast relink: linking'], stage: 'linking', indeterminate: false, text: '正在链接固件', code: 'linkingFirmware' },
  { needles: ['firmware artifacts', 'calculating size'], stage: 'finalizing', indeterminate: false, text: '正在检查固件产物', code: 'checkingArtifacts' },
  { needles: ['exact-match cache miss'], stage: 'cache-check', indeterminate: true, text: '缓存条件发生变化，正在选择安全编译路径', code: 'cacheChanged' },
  {
    needles: ['falling back to arduino-cli compile', 'trying shared-fast', 'release-fallback'],
    stage: 'full-build',
    indeterminate: true,
    text: '快速路径不可用，正在执行兼容编译',
    code: 'compatibilityBuild',
  },
];

/** Applies the text of a "build-log" event; the percentage never changes from log text. */
export function progress_from_log(state: BuildProgress, text: string, now: number, english = false): BuildProgress {
  const trimmed = text.trim();
  if (trimmed === '' || trimmed.startsWith('[V9 等待]')) return state;
  const v9 = trimmed
    .split('\n')
    .filter((line) => line.startsWith(k_v9_progress))
    .pop();
  if (v9 !== undefined) {
    const step = v9.slice(k_v9_progress.length);
    const stage = v9_stage(step);
    const message = english ? (k_v9_stage_english[stage] ?? step) : step;
    return touched({ ...state, stage, indeterminate: true, message, messageCode: null, messageParams: {} }, text, now);
  }
  const lower = trimmed.toLowerCase();
  const rule = k_log_rules.find((candidate) => candidate.needles.some((needle) => lower.includes(needle)));
  if (!rule) return touched(state, text, now);
  const fullBuildKind = rule.kind === 'rebuild' ? 'rebuild' : rule.kind === 'first' ? (state.fullBuildKind ?? 'first') : state.fullBuildKind;
  return touched(
    { ...state, stage: rule.stage, indeterminate: rule.indeterminate, fullBuildKind, message: rule.text, messageCode: k_code_prefix + rule.code, messageParams: {} },
    text,
    now,
  );
}

/** The overlay's step (0 to 3) of a compile: prepare, compile, link, artifacts. */
export function compile_step(stage: ProgressStage): number {
  switch (stage) {
    case 'full-build':
    case 'sketch':
      return 1;
    case 'linking':
      return 2;
    case 'artifacts':
    case 'finalizing':
    case 'uploading':
      return 3;
    default:
      return 0;
  }
}

/** Elapsed time as "mm:ss", or "h:mm:ss" from one hour on. */
export function elapsed_text(ms: number): string {
  const seconds = Math.floor(Math.max(0, ms) / 1000);
  const two = (value: number) => String(value).padStart(2, '0');
  const hours = Math.floor(seconds / 3600);
  const rest = `${two(Math.floor((seconds % 3600) / 60))}:${two(seconds % 60)}`;
  return hours > 0 ? `${hours}:${rest}` : rest;
}
