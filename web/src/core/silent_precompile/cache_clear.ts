// The board settings' cache clear, deep refresh and forced rebuild: what is asked, what is invoked and
// what the log and the notices say afterwards.

export type CacheClearMode = 'clear' | 'compile' | 'upload';
export type CacheClearDepth = 'safe' | 'deep';

export interface CacheClearContext {
  compiling: boolean;
  port: string;
  boardName: string;
  fqbn: string;
}

export interface CacheClearConfirmation {
  title: string;
  message: string;
  confirmLabel: string;
  command: 'clear_board_compile_cache' | 'clear_board_first_project_compile_cache';
}

export type CacheClearPlan = { refused: string } | { confirm: CacheClearConfirmation };

export interface CacheClearResult {
  removed_entries: number;
  removed_bytes: number;
}

function effect(mode: CacheClearMode, depth: CacheClearDepth): string {
  if (depth === 'deep') return '将删除当前配置的编译缓存并强制下一次编译绕过已有 ccache 命中，重新生成核心与依赖；ESP32 可能需要数分钟。';
  if (mode === 'upload') return '将清除当前配置的编译产物，重新编译后烧录到所选串口；按源码内容校验的共享 ccache 会保留。';
  if (mode === 'compile') return '将清除当前配置的编译产物并立即重新编译；按源码内容校验的共享 ccache 会保留。';
  return '将清除当前配置的编译产物，下一次编译会重新生成固件；按源码内容校验的共享 ccache 会保留。';
}

/** Refusal or the confirmation to ask for, before anything is cleared. */
export function plan_cache_clear(mode: CacheClearMode, depth: CacheClearDepth, context: CacheClearContext): CacheClearPlan {
  if (context.compiling) return { refused: '请等待当前编译结束' };
  if (mode === 'upload' && context.port === '') return { refused: '重新烧录前请先选择串口' };
  const title =
    depth === 'deep' ? '彻底刷新编译缓存？' : mode === 'upload' ? '清除缓存并重新烧录？' : mode === 'compile' ? '清除缓存并重新编译？' : '清除当前编译缓存？';
  const confirmLabel =
    depth === 'deep' ? '彻底刷新（较慢）' : mode === 'upload' ? '清除并重新烧录' : mode === 'compile' ? '清除并重新编译' : '确认清除缓存';
  const message = [
    effect(mode, depth),
    '',
    `板卡：${context.boardName}`,
    `配置：${context.fqbn}`,
    '',
    '不会删除工程源码、积木、库文件或板卡核心。',
  ].join('\n');
  return {
    confirm: {
      title,
      message,
      confirmLabel,
      command: depth === 'deep' ? 'clear_board_compile_cache' : 'clear_board_first_project_compile_cache',
    },
  };
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

/** The log text after a successful clear (with its leading blank line) and the notice. */
export function cache_cleared_report(fqbn: string, depth: CacheClearDepth, result: unknown): { log: string; toast: string } {
  const answer = (typeof result === 'object' && result !== null ? result : {}) as Partial<CacheClearResult>;
  const mib = (count(answer.removed_bytes) / (1024 * 1024)).toFixed(1);
  const follow =
    depth === 'deep'
      ? '[信息] 下一次编译将忽略已有 ccache 命中并重新生成核心与依赖；ESP32 可能需要数分钟。'
      : '[信息] 已保留按源码内容校验的共享 ccache；下一次编译会重新生成当前配置的固件产物。';
  return {
    log: `\n[信息] 已清除 ${fqbn} 的编译缓存：${count(answer.removed_entries)} 项，${mib} MiB。\n${follow}\n`,
    toast: depth === 'deep' ? '已安排彻底刷新，下一次编译会较慢' : '当前配置将在保留内容缓存的情况下重建',
  };
}

/** The log text after a failed clear (with its leading blank line). */
export function cache_clear_failed_log(error: string): string {
  return `\n[错误] 清除编译缓存失败：${error}\n`;
}

export const k_cache_clear_failed_toast = '清除编译缓存失败';
