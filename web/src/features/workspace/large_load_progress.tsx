import { useTranslation } from 'react-i18next';
import { useSyncExternalStore } from 'react';
import { useEscapeLayer } from '../../components/escape_layers';


/**
 * How many blocks a large load has put in. The progress line alone reads it, so that each step of
 * progress draws the line and not the page around it.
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

/**
 * A large project's blocks load in steps: how far it got, cancellable (also by Escape) while blocks still
 * load. A line at the foot of the editor, not a dialog: the stacks drawn so far stay editable.
 */
export function LargeLoadProgress({
  progress,
  onCancel,
}: {
  progress: LargeLoad;
  onCancel: () => void;
}) {
  const { t } = useTranslation();
  const completed = useSyncExternalStore(progress.completed.subscribe, progress.completed.get);
  useEscapeLayer(progress.phase === 'blocks' ? onCancel : null);
  return (
    <div className="large-load" role="status" aria-label={t('editor:largeLoadProgress.openingLargeProject')} data-zarn-role="large-load">
      {progress.phase === 'blocks' ? (
        // Sized for the final count, so the centred line and its button hold still while the count grows.
        <span className="large-load-count">
          <span className="dialog-message" aria-live="polite">
            {t('editor:largeLoadProgress.loadedBlocks', { completed, total: progress.total })}
          </span>
          <span className="large-load-sizer" aria-hidden="true">
            {t('editor:largeLoadProgress.loadedBlocks', { completed: progress.total, total: progress.total })}
          </span>
        </span>
      ) : (
        <span className="dialog-message" aria-live="polite">
          {t('editor:largeLoadProgress.blocksLoadedPreparingCodePreview')}
        </span>
      )}
      <progress max={progress.total} value={completed} />
      {progress.phase === 'blocks' && (
        <button type="button" className="button" onClick={onCancel}>
          {t('editor:largeLoadProgress.cancelLoading')}
        </button>
      )}
    </div>
  );
}
