import type { ComponentProps } from 'react';
import { useTranslation } from 'react-i18next';
import { ResizeHandle } from '../../components/resize_handle';
import { k_code_dock_default } from '../../core/layout/docks';
import { CodeDock } from '../source/code_dock';
import type { CodeResult } from './block_stage';

type Dock = ComponentProps<typeof CodeDock>;

/** The generated sketch beside the blocks, in a dock resizable from its left edge. */
export function CodeDockAside({
  width,
  range,
  onResize,
  code,
  dark,
  target,
  onClose,
  notify,
}: {
  width: number;
  range: ComponentProps<typeof ResizeHandle>['range'];
  onResize: (width: number) => void;
  code: CodeResult;
  dark: boolean;
  target: Dock['target'];
  onClose: () => void;
  notify: Dock['notify'];
}) {
  const { t } = useTranslation();
  return (
    <aside className="dock code-dock" style={{ width }} data-zarn-role="code-dock">
      <ResizeHandle
        label={t('health:codePreview.title')}
        grows="left"
        size={width}
        range={range}
        defaultSize={k_code_dock_default}
        onResize={onResize}
        onCommit={onResize}
      />
      <CodeDock
        code={'code' in code ? code.code : ''}
        error={'error' in code ? code.error : null}
        dark={dark}
        target={target}
        onClose={onClose}
        notify={notify}
      />
    </aside>
  );
}
