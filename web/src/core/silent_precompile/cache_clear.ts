// The board settings' cache clear, deep refresh and forced rebuild: what is asked, what is invoked and
// what the log and the notices say afterwards, in the interface language (`locale`).
import { pick_text } from '../locale/locale';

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

function effect(mode: CacheClearMode, depth: CacheClearDepth, locale: string): string {
  const pick = (zh: string, en: string) => pick_text(zh, en, locale);
  if (depth === 'deep')
    return pick(
      '将删除当前配置的编译缓存并强制下一次编译绕过已有 ccache 命中，重新生成核心与依赖；ESP32 可能需要数分钟。',
      'The compile cache of this configuration is deleted and the next build bypasses existing ccache hits, rebuilding the core and dependencies; ESP32 may take several minutes.',
    );
  if (mode === 'upload')
    return pick(
      '将清除当前配置的编译产物，重新编译后烧录到所选串口；按源码内容校验的共享 ccache 会保留。',
      'The build output of this configuration is cleared, rebuilt and uploaded to the selected port; the shared ccache, checked by source content, is kept.',
    );
  if (mode === 'compile')
    return pick(
      '将清除当前配置的编译产物并立即重新编译；按源码内容校验的共享 ccache 会保留。',
      'The build output of this configuration is cleared and rebuilt at once; the shared ccache, checked by source content, is kept.',
    );
  return pick(
    '将清除当前配置的编译产物，下一次编译会重新生成固件；按源码内容校验的共享 ccache 会保留。',
    'The build output of this configuration is cleared and the next build makes the firmware again; the shared ccache, checked by source content, is kept.',
  );
}

/** Refusal or the confirmation to ask for, before anything is cleared. */
export function plan_cache_clear(mode: CacheClearMode, depth: CacheClearDepth, context: CacheClearContext, locale: string): CacheClearPlan {
  const pick = (zh: string, en: string) => pick_text(zh, en, locale);
  if (context.compiling) return { refused: pick('请等待当前编译结束', 'Wait for the current build to finish') };
  if (mode === 'upload' && context.port === '') return { refused: pick('重新烧录前请先选择串口', 'Choose a serial port before re-uploading') };
  const title =
    depth === 'deep'
      ? pick('彻底刷新编译缓存？', 'Deep refresh the compile cache?')
      : mode === 'upload'
        ? pick('清除缓存并重新烧录？', 'Clear the cache and upload again?')
        : mode === 'compile'
          ? pick('清除缓存并重新编译？', 'Clear the cache and recompile?')
          : pick('清除当前编译缓存？', 'Clear the current compile cache?');
  const confirmLabel =
    depth === 'deep'
      ? pick('彻底刷新（较慢）', 'Deep refresh (slower)')
      : mode === 'upload'
        ? pick('清除并重新烧录', 'Clear and upload')
        : mode === 'compile'
          ? pick('清除并重新编译', 'Clear and recompile')
          : pick('确认清除缓存', 'Clear the cache');
  const message = [
    effect(mode, depth, locale),
    '',
    `${pick('板卡：', 'Board: ')}${context.boardName}`,
    `${pick('配置：', 'Configuration: ')}${context.fqbn}`,
    '',
    pick('不会删除工程源码、积木、库文件或板卡核心。', 'Project sources, blocks, libraries and board cores are not deleted.'),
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
export function cache_cleared_report(fqbn: string, depth: CacheClearDepth, result: unknown, locale: string): { log: string; toast: string } {
  const pick = (zh: string, en: string) => pick_text(zh, en, locale);
  const answer = (typeof result === 'object' && result !== null ? result : {}) as Partial<CacheClearResult>;
  const entries = count(answer.removed_entries);
  const mib = (count(answer.removed_bytes) / (1024 * 1024)).toFixed(1);
  const follow =
    depth === 'deep'
      ? pick(
          '[信息] 下一次编译将忽略已有 ccache 命中并重新生成核心与依赖；ESP32 可能需要数分钟。',
          '[INFO] The next build ignores existing ccache hits and rebuilds the core and dependencies; ESP32 may take several minutes.',
        )
      : pick(
          '[信息] 已保留按源码内容校验的共享 ccache；下一次编译会重新生成当前配置的固件产物。',
          '[INFO] The shared ccache, checked by source content, was kept; the next build makes the firmware of this configuration again.',
        );
  const cleared = pick(`[信息] 已清除 ${fqbn} 的编译缓存：${entries} 项，${mib} MiB。`, `[INFO] Cleared the compile cache of ${fqbn}: ${entries} entries, ${mib} MiB.`);
  return {
    log: `\n${cleared}\n${follow}\n`,
    toast:
      depth === 'deep'
        ? pick('已安排彻底刷新，下一次编译会较慢', 'Deep refresh scheduled; the next build will be slower')
        : pick('当前配置将在保留内容缓存的情况下重建', 'This configuration will be rebuilt, keeping the content cache'),
  };
}

/** The log text after a failed clear (with its leading blank line). */
export function cache_clear_failed_log(error: string, locale: string): string {
  return `\n${pick_text('[错误] 清除编译缓存失败：', '[ERROR] Clearing the compile cache failed: ', locale)}${error}\n`;
}

export function cache_clear_failed_toast(locale: string): string {
  return pick_text('清除编译缓存失败', 'Clearing the compile cache failed', locale);
}
