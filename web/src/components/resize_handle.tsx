// The drag handle on a dock's inner edge: pointer drags, keys and double-click reset.
import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { dragged_size, size_for_key, type Range } from '../core/layout/docks';
import { t } from '../i18n/i18n';

export interface ResizeHandleProps {
  label: string;
  /** The pointer travel that makes the dock larger (a right dock grows to the left). */
  grows: 'left' | 'right' | 'up' | 'down';
  size: number;
  range: Range;
  defaultSize: number;
  onResize: (size: number) => void;
  onCommit: (size: number) => void;
}

export function ResizeHandle({ label, grows, size, range, defaultSize, onResize, onCommit }: ResizeHandleProps) {
  useTranslation();
  const drag = useRef<{ start: number; origin: number; latest: number; frame: number } | null>(null);
  const vertical = grows === 'up' || grows === 'down';

  const travel = (event: React.PointerEvent) => {
    const position = vertical ? event.clientY : event.clientX;
    const moved = position - (drag.current?.origin ?? position);
    return grows === 'left' || grows === 'up' ? -moved : moved;
  };

  const finish = (commit: boolean) => {
    const state = drag.current;
    if (!state) return;
    drag.current = null;
    cancelAnimationFrame(state.frame);
    document.body.style.cursor = '';
    document.body.style.userSelect = '';
    window.removeEventListener('blur', onBlur);
    const final = commit ? state.latest : state.start;
    onResize(final);
    if (commit) onCommit(final);
  };
  const onBlur = () => finish(true);

  return (
    <button
      type="button"
      role="separator"
      aria-orientation={vertical ? 'horizontal' : 'vertical'}
      aria-label={label}
      aria-valuenow={Math.round(size)}
      aria-valuemin={Math.round(range.min)}
      aria-valuemax={Math.round(range.max)}
      title={`${label} · ${t('common:resizeHandle.dragToResizeDoubleClick')}`}
      className={`resize-handle ${vertical ? 'rows' : 'columns'}`}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.currentTarget.setPointerCapture(event.pointerId);
        drag.current = { start: size, origin: vertical ? event.clientY : event.clientX, latest: size, frame: 0 };
        document.body.style.cursor = vertical ? 'row-resize' : 'col-resize';
        document.body.style.userSelect = 'none';
        window.addEventListener('blur', onBlur);
      }}
      onPointerMove={(event) => {
        const state = drag.current;
        if (!state) return;
        state.latest = dragged_size(state.start, travel(event), range);
        cancelAnimationFrame(state.frame);
        state.frame = requestAnimationFrame(() => onResize(state.latest));
      }}
      onPointerUp={() => finish(true)}
      onPointerCancel={() => finish(false)}
      onDoubleClick={() => {
        onResize(defaultSize);
        onCommit(defaultSize);
      }}
      onKeyDown={(event) => {
        const next = size_for_key(event.key, size, range);
        if (next === null) return;
        event.preventDefault();
        onResize(next);
        onCommit(next);
      }}
    />
  );
}
