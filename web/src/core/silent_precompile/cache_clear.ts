import { translator, t } from '../../i18n/i18n';
// The board settings' cache clear, deep refresh and forced rebuild: what is asked, what is invoked and
// what the log and the notices say afterwards, in the interface language (`locale`).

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
  const t = translator(locale);
  if (depth === 'deep')
    return t(
      'build:cacheClear.theCompileCacheOfThis',
    );
  if (mode === 'upload')
    return t(
      'build:cacheClear.theBuildOutputOfThis',
    );
  if (mode === 'compile')
    return t(
      'build:cacheClear.theBuildOutputOfThis2',
    );
  return t(
    'build:cacheClear.theBuildOutputOfThis3',
  );
}

/** Refusal or the confirmation to ask for, before anything is cleared. */
export function plan_cache_clear(mode: CacheClearMode, depth: CacheClearDepth, context: CacheClearContext, locale: string): CacheClearPlan {
  const t = translator(locale);
  if (context.compiling) return { refused: t('build:cacheClear.waitForTheCurrentBuild') };
  if (mode === 'upload' && context.port === '') return { refused: t('build:cacheClear.chooseASerialPortBefore') };
  const title =
    depth === 'deep'
      ? t('build:cacheClear.deepRefreshTheCompileCache')
      : mode === 'upload'
        ? t('build:cacheClear.clearTheCacheAndUpload')
        : mode === 'compile'
          ? t('build:cacheClear.clearTheCacheAndRecompile')
          : t('build:cacheClear.clearTheCurrentCompileCache');
  const confirmLabel =
    depth === 'deep'
      ? t('build:cacheClear.deepRefreshSlower')
      : mode === 'upload'
        ? t('build:cacheClear.clearAndUpload')
        : mode === 'compile'
          ? t('build:cacheClear.clearAndRecompile')
          : t('build:cacheClear.clearTheCache');
  const message = [
    effect(mode, depth, locale),
    '',
    `${t('build:cacheClear.board')}${context.boardName}`,
    `${t('build:cacheClear.configuration')}${context.fqbn}`,
    '',
    t('build:cacheClear.projectSourcesBlocksLibrariesAnd'),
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
  const t = translator(locale);
  const answer = (typeof result === 'object' && result !== null ? result : {}) as Partial<CacheClearResult>;
  const entries = count(answer.removed_entries);
  const mib = (count(answer.removed_bytes) / (1024 * 1024)).toFixed(1);
  const follow =
    depth === 'deep'
      ? t(
          'build:cacheClear.infoTheNextBuildIgnores',
        )
      : t(
          'build:cacheClear.infoTheSharedCcacheChecked',
        );
  const cleared = t('build:cacheClear.infoClearedTheCompileCache', { fqbn, entries, mib });
  return {
    log: `\n${cleared}\n${follow}\n`,
    toast:
      depth === 'deep'
        ? t('build:cacheClear.deepRefreshScheduledTheNext')
        : t('build:cacheClear.thisConfigurationWillBeRebuilt'),
  };
}

/** The log text after a failed clear (with its leading blank line). */
export function cache_clear_failed_log(error: string, locale: string): string {
  return `\n${t('build:cacheClear.errorClearingTheCompileCache', undefined, locale)}${error}\n`;
}

export function cache_clear_failed_toast(locale: string): string {
  return t('build:cacheClear.clearingTheCompileCacheFailed', undefined, locale);
}
