// The dock beside the blocks that shows the sketch generated from them.
import { lazy, Suspense, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { strip_markers } from '../../core/codegen/markers';
import { with_board_header, type ProjectBuildTarget } from '../../core/source_mode/board_header';

import type { NoticeKind } from '../workspace/notices';
import { Icon } from '../../components/icons';

const CodePreview = lazy(() => import('./code_preview'));

export function CodeDock({
  code,
  error,
  dark,
  target,
  onClose,
  notify,
}: {
  /** The generated sketch of record, block markers included. */
  code: string;
  /** Why the last update failed; the code shown is then out of date. */
  error: string | null;
  dark: boolean;
  target: ProjectBuildTarget;
  onClose: () => void;
  notify: (message: string, kind: NoticeKind) => void;
}) {
  const { t } = useTranslation();
  
  // The markers tie lines to blocks inside the application; the reader sees and copies the plain sketch.
  const shown = useMemo(() => strip_markers(code), [code]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(with_board_header(target, shown));
      notify(t('editor:codeDock.codeCopiedWithBoardConfiguration'), 'success');
    } catch {
      notify(t('editor:codeDock.copyFailedPleaseRetry'), 'error');
    }
  };
  return (
    <>
      <header className="code-dock-header">
        <h2>{t('health:codePreview.title')}</h2>
        <span className="muted">sketch.ino</span>
        <button type="button" className="icon-button" title={t('editor:codeDock.copyCodeWithBoardConfig')} onClick={() => void copy()}>
          <Icon name="copy" />
        </button>
        <button type="button" className="icon-button" title={t('editor:codeDock.closeCodePreview')} aria-label={t('editor:codeDock.closeCodePreview')} onClick={onClose}>
          ×
        </button>
      </header>
      {error !== null && (
        <p className="notice error" role="status">
          {t('editor:codeDock.codePreviewCouldNotUpdate')} {error}
        </p>
      )}
      <Suspense fallback={null}>
        <CodePreview code={shown} dark={dark} />
      </Suspense>
    </>
  );
}
