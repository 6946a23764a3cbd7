// The workspace header's build group: compile, upload, the debug and trace uploads and, while a build
// runs, cancel.
import { useTranslation } from 'react-i18next';
import type { BuildUiState } from '../../core/build_run/build_run';
import { PopoverPanel, usePopover } from '../../components/popover';


export function BuildToolbar({
  state,
  disabled,
  onCompile,
  onUpload,
  onCancel,
  debug,
}: {
  state: BuildUiState;
  disabled: boolean;
  onCompile: () => void;
  onUpload: () => void;
  onCancel: () => void;
  /** The debug and trace uploads; the debug one needs breakpoints. */
  debug: { breakpoints: number; available: boolean; onDebug: () => void; onTrace: () => void };
}) {
  const { t } = useTranslation();
  
  const menu = usePopover(220);
  const busy = disabled || state.compiling || state.preparing;
  const choose = (action: () => void) => () => {
    menu.setOpen(false);
    action();
  };
  return (
    <div className="header-group" role="group" aria-label={t('build:buildToolbar.buildAndUpload')}>
      <button
        type="button"
        className="button primary"
        data-zarn-role="build-compile-action"
        title={t('build:buildToolbar.compileOnlyNoUpload')}
        disabled={busy}
        onClick={onCompile}
      >
        {state.preparing ? t('build:buildToolbar.preparing') : t('build:toolbar.compile')}
      </button>
      <button type="button" className="button" data-zarn-role="build-normal-upload-action" disabled={busy} onClick={onUpload}>
        {t('build:toolbar.upload')}
      </button>
      <button
        ref={menu.button}
        type="button"
        className="button"
        data-zarn-role="build-special-upload-trigger"
        aria-haspopup="menu"
        aria-expanded={menu.open}
        disabled={busy}
        title={t('build:toolbar.debugOptions')}
        onClick={menu.toggle}
      >
        <span className="label">{t('build:toolbar.debugOptions')} </span>▾
      </button>
      {!busy && (
        <PopoverPanel popover={menu} className="menu" label={t('build:toolbar.debugOptions')}>
          <div data-zarn-role="build-special-upload-menu">
            <button
              type="button"
              role="menuitem"
              data-zarn-role="build-debug-upload-action"
              disabled={!debug.available || debug.breakpoints === 0}
              onClick={choose(debug.onDebug)}
            >
              {t('build:toolbar.debugUpload')} ({debug.breakpoints})
            </button>
            <button type="button" role="menuitem" data-zarn-role="build-trace-upload-action" disabled={!debug.available} onClick={choose(debug.onTrace)}>
              {t('build:toolbar.traceUpload')}
            </button>
          </div>
        </PopoverPanel>
      )}
      {state.compiling && (
        <button
          type="button"
          className="button"
          data-zarn-role="build-cancel-action"
          title={t('build:buildToolbar.cancelTheCompileOrUpload')}
          disabled={state.cancelling}
          onClick={onCancel}
        >
          {t('build:toolbar.cancel')}
        </button>
      )}
    </div>
  );
}
