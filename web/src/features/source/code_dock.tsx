// The dock beside the blocks that shows the sketch generated from them.
import { lazy, Suspense, useMemo } from 'react';
import { useTranslation } from 'react-i18next';
import { strip_markers } from '../../core/codegen/markers';
import { with_board_header, type ProjectBuildTarget } from '../../core/source_mode/board_header';
import { useBilingual } from '../../i18n/i18n';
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
  const { pick } = useBilingual();
  // The markers tie lines to blocks inside the application; the reader sees and copies the plain sketch.
  const shown = useMemo(() => strip_markers(code), [code]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(with_board_header(target, shown));
      notify(pick('代码已复制，已附带板卡配置注释', 'Code copied with board configuration header'), 'success');
    } catch {
      notify(pick('复制失败，请重试', 'Copy failed, please retry'), 'error');
    }
  };
  return (
    <>
      <header className="code-dock-header">
        <h2>{t('health:codePreview.title')}</h2>
        <span className="muted">sketch.ino</span>
        <button type="button" className="icon-button" title={pick('复制代码（含板卡配置注释）', 'Copy code (with board config comment)')} onClick={() => void copy()}>
          <Icon name="copy" />
        </button>
        <button type="button" className="icon-button" title={pick('关闭代码预览', 'Close code preview')} aria-label={pick('关闭代码预览', 'Close code preview')} onClick={onClose}>
          ×
        </button>
      </header>
      {error !== null && (
        <p className="notice error" role="status">
          {pick('代码预览更新失败，当前显示的代码不是最新状态。', 'Code preview could not update. Displayed code is out of date.')} {error}
        </p>
      )}
      <Suspense fallback={null}>
        <CodePreview code={shown} dark={dark} />
      </Suspense>
    </>
  );
}
