// The workspace header's build group: compile, upload and, while a build runs, cancel.
import { useTranslation } from 'react-i18next';
import type { BuildUiState } from '../../core/build_run/build_run';
import { useBilingual } from '../../i18n/i18n';

export function BuildToolbar({
  state,
  disabled,
  onCompile,
  onUpload,
  onCancel,
}: {
  state: BuildUiState;
  disabled: boolean;
  onCompile: () => void;
  onUpload: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  const { pick } = useBilingual();
  const busy = disabled || state.compiling || state.preparing;
  return (
    <div className="header-group" role="group" aria-label={pick('编译与上传', 'Build and upload')}>
      <button
        type="button"
        className="button primary"
        data-zarn-role="build-compile-action"
        title={pick('仅编译，不上传', 'Compile only, no upload')}
        disabled={busy}
        onClick={onCompile}
      >
        {state.preparing ? pick('准备中…', 'Preparing…') : t('build:toolbar.compile')}
      </button>
      <button type="button" className="button" data-zarn-role="build-normal-upload-action" disabled={busy} onClick={onUpload}>
        {t('build:toolbar.upload')}
      </button>
      {state.compiling && (
        <button
          type="button"
          className="button"
          data-zarn-role="build-cancel-action"
          title={pick('取消编译或上传', 'Cancel the compile or upload')}
          disabled={state.cancelling}
          onClick={onCancel}
        >
          {t('build:toolbar.cancel')}
        </button>
      )}
    </div>
  );
}
