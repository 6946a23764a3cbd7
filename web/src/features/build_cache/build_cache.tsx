// The main window's background build tasks: the silent precompile, the compile-target preproof, and
// the board settings' cache clear with its forced rebuild.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { useTranslation } from 'react-i18next';

import { error_text } from '../../core/commands/error_text';
import {
  cache_clear_failed_log,
  cache_clear_failed_toast,
  cache_cleared_report,
  plan_cache_clear,
  type CacheClearContext,
  type CacheClearDepth,
  type CacheClearMode,
} from '../../core/silent_precompile/cache_clear';
import {
  k_silent_delay_ms,
  k_silent_retry_delay_ms,
  precompile_request_for,
  SilentPrecompileScheduler,
  type PrecompileInputs,
} from '../../core/silent_precompile/scheduler';
import { schedule_target_preproof, type PreproofTarget } from '../../core/silent_precompile/target_preproof';

/** The window's scheduler, re-evaluated whenever one of its inputs changes. */
export function useSilentPrecompile(inputs: PrecompileInputs, isBuildActive: () => boolean): SilentPrecompileScheduler {
  const blocked = useRef(isBuildActive);
  blocked.current = isBuildActive;
  const [scheduler] = useState(
    () =>
      new SilentPrecompileScheduler({
        delayMs: k_silent_delay_ms,
        retryDelayMs: k_silent_retry_delay_ms,
        isBlocked: () => blocked.current(),
        run: (request) => invoke('warmup_board', { fqbn: request.fqbn, code: request.code }),
        onError: (error) => console.warn('[SilentPrecompile] include-set warmup failed', error),
      }),
  );
  useEffect(() => () => scheduler.dispose(), [scheduler]);
  const { projectLoadCount, optionsState, boardPackageId, normalizedBoardId, fqbn, code, extensionRevision, runtimeLoaded } = inputs;
  useEffect(() => {
    const request = precompile_request_for({
      projectLoadCount,
      optionsState,
      boardPackageId,
      normalizedBoardId,
      fqbn,
      code,
      extensionRevision,
      runtimeLoaded,
    });
    if (request) scheduler.schedule(request);
    else scheduler.cancelPending();
  }, [scheduler, projectLoadCount, optionsState, boardPackageId, normalizedBoardId, fqbn, code, extensionRevision, runtimeLoaded]);
  return scheduler;
}

/** Proves each newly chosen target in the core; nothing waits for it. */
export function useTargetPreproof({ fqbn, boardPackageId, optionsState }: PreproofTarget): void {
  useEffect(
    () =>
      schedule_target_preproof(
        { fqbn, boardPackageId, optionsState },
        {
          invoke: (target, packageId) => invoke('preproof_compile_target', { fqbn: target, boardPackageId: packageId }),
          ready: (proof) =>
            console.debug('[Zarn Forge] compile target identity preproof ready', {
              fqbn: proof.fqbn,
              coreVersion: proof.coreVersion,
              source: proof.source,
              elapsedMs: proof.elapsedMs,
              cacheHit: proof.cacheHit,
            }),
          skipped: (error) => console.debug('[Zarn Forge] compile target identity preproof skipped', error_text(error)),
        },
      ),
    [fqbn, boardPackageId, optionsState],
  );
}

export interface CacheClearHooks {
  scheduler: SilentPrecompileScheduler;
  context: () => CacheClearContext;
  notify: (message: string, kind: 'info' | 'success' | 'error') => void;
  /** Shows the build log and appends text to it. */
  appendLog: (text: string) => void;
  /** After a clear for "compile" or "upload": set the force-rebuild flag, close the dialog, start the build. */
  rebuild?: (mode: 'compile' | 'upload') => void;
}

/** `clearBuildCacheAndRebuild(mode, depth)`; true once the cache was cleared. */
export function useCacheClear(hooks: CacheClearHooks): (mode: CacheClearMode, depth: CacheClearDepth) => Promise<boolean> {
  const dialogs = useDialogs();
  const { i18n } = useTranslation();
  const current = useRef(hooks);
  current.current = hooks;
  return useCallback(
    async (mode, depth) => {
      const { scheduler, context, notify, appendLog, rebuild } = current.current;
      const target = context();
      const locale = i18n.language;
      const plan = plan_cache_clear(mode, depth, target, locale);
      if ('refused' in plan) {
        notify(plan.refused, 'error');
        return false;
      }
      const { command, ...question } = plan.confirm;
      if (!(await dialogs.confirm({ ...question, tone: 'warning' }))) return false;
      try {
        const result = await invoke(command, { fqbn: target.fqbn });
        scheduler.cancelPending();
        const report = cache_cleared_report(target.fqbn, depth, result, locale);
        appendLog(report.log);
        notify(report.toast, 'success');
      } catch (error) {
        console.error('[BuildCache] clearing the compile cache failed', error);
        notify(cache_clear_failed_toast(locale), 'error');
        appendLog(cache_clear_failed_log(error_text(error), locale));
        return false;
      }
      if (mode !== 'clear') rebuild?.(mode);
      return true;
    },
    [dialogs, i18n],
  );
}

/** The board settings' cache actions; one at a time, all disabled while busy. */
export function CacheActions({
  busy,
  hasPort,
  clear,
}: {
  busy: boolean;
  hasPort: boolean;
  clear: (mode: CacheClearMode, depth: CacheClearDepth) => Promise<boolean>;
}) {
  const { t } = useTranslation();
  const [running, setRunning] = useState(false);
  const run = (mode: CacheClearMode, depth: CacheClearDepth) => {
    setRunning(true);
    void clear(mode, depth).finally(() => setRunning(false));
  };
  const disabled = busy || running;
  return (
    <div className="board-cache-actions" data-zarn-role="board-cache-actions">
      <button type="button" className="button" disabled={disabled} onClick={() => run('clear', 'deep')} data-zarn-role="cache-deep-refresh">
        {t('build:buildCache.deepRefresh')}
      </button>
      <button type="button" className="button" disabled={disabled} onClick={() => run('clear', 'safe')} data-zarn-role="cache-clear">
        {t('build:buildCache.rebuildCache')}
      </button>
      <button type="button" className="button" disabled={disabled} onClick={() => run('compile', 'safe')} data-zarn-role="cache-rebuild">
        {t('build:buildCache.recompile')}
      </button>
      <button
        type="button"
        className="button"
        disabled={disabled || !hasPort}
        title={hasPort ? undefined : t('build:buildCache.chooseASerialPortFirst')}
        onClick={() => run('upload', 'safe')}
        data-zarn-role="cache-rebuild-upload"
      >
        {t('build:buildCache.reUpload')}
      </button>
    </div>
  );
}
