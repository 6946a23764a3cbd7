import { useSyncExternalStore } from 'react';
import { Modal } from '../../components/modal';
import { useBilingual } from '../../i18n/i18n';

/**
 * How many blocks a large load has put in. The dialog alone reads it, so that each step of progress
 * draws the dialog and not the page around it.
 */
export class LoadCount {
  private value = 0;
  private readonly listeners = new Set<() => void>();

  readonly get = (): number => this.value;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(value: number): void {
    this.value = value;
    for (const listener of this.listeners) listener();
  }
}

export interface LargeLoad {
  completed: LoadCount;
  total: number;
  phase: 'blocks' | 'preview';
}

/** A large project's blocks load in steps: how far it got, cancellable while blocks still load. */
export function LargeLoadDialog({
  progress,
  onCancel,
}: {
  progress: LargeLoad;
  onCancel: () => void;
}) {
  const { pick } = useBilingual();
  const completed = useSyncExternalStore(progress.completed.subscribe, progress.completed.get);
  const title = pick('正在打开大型工程', 'Opening large project');
  // Escape cancels while blocks still load; a press beside the dialog never does.
  return (
    <Modal label={title} onClose={onCancel} closable={progress.phase === 'blocks'} backdropCloses={false} className="dialog-normal" role="large-load">
        <h2>{title}</h2>
        <div className="dialog-message" aria-live="polite">
          {progress.phase === 'blocks'
            ? pick(`已加载 ${completed} / ${progress.total} 个积木`, `Loaded ${completed} / ${progress.total} blocks`)
            : pick('积木已加载，正在准备代码预览…', 'Blocks loaded. Preparing code preview…')}
        </div>
        <progress max={progress.total} value={completed} />
        {progress.phase === 'blocks' && (
          <div className="dialog-actions">
            <button type="button" className="button" onClick={onCancel}>
              {pick('取消加载', 'Cancel loading')}
            </button>
          </div>
        )}
    </Modal>
  );
}
