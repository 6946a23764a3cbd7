// The full-window notice while files are dragged over the main window, and the drop itself.
import { useEffect } from 'react';
import { classify_drop, paths_of_uri_list, type DropVerdict } from '../../core/project_open/drop';
import { t } from '../../i18n/i18n';

export interface DropNotice {
  state: 'ready' | 'invalid';
  title: string;
  detail: string;
}

const k_hide_after_ms = 1600;

/** The reason a drop cannot be opened, for the notice and the warning after the drop. */
export function invalid_drop_reason(verdict: Extract<DropVerdict, { state: 'invalid' }>): string {
  switch (verdict.reason) {
    case 'no-path':
      return t('common:dropOverlay.noProjectFileToOpen');
    case 'several':
      return t('common:dropOverlay.dropOneZarnOrDovrel');
    case 'not-project':
      return t(
        'common:dropOverlay.isNotAZarnProject', { name: verdict.name },
      );
  }
}

function notice_of(verdict: DropVerdict): DropNotice {
  if (verdict.state === 'ready') {
    return {
      state: 'ready',
      title: t('common:dropOverlay.releaseToOpen', { name: verdict.name }).trim(),
      detail: '',
    };
  }
  return { state: 'invalid', title: t('common:dropOverlay.thisFileCannotBeOpened'), detail: invalid_drop_reason(verdict) };
}

/** The dropped local paths: the page sees them as `file:` addresses. */
function dropped_paths(data: DataTransfer | null): string[] {
  if (!data) return [];
  const paths = paths_of_uri_list(data.getData('text/uri-list'));
  // A file without an address cannot be opened, but still counts as one dropped entry.
  return paths.length > 0 ? paths : [...data.files].map((file) => file.name);
}

/** While dragging only names (often not even those) are visible: judge by what there is. */
function dragged_verdict(data: DataTransfer | null): DropVerdict {
  const names = [...(data?.files ?? [])].map((file) => file.name);
  if (names.length > 0) return classify_drop(names);
  const count = [...(data?.items ?? [])].filter((item) => item.kind === 'file').length;
  return count === 1 ? { state: 'ready', path: '', name: '' } : classify_drop(Array(count).fill(''));
}

function carries_files(event: DragEvent): boolean {
  return [...(event.dataTransfer?.types ?? [])].includes('Files');
}

export function DropOverlay({
  notice,
  onNotice,
  onDrop,
  onInvalidDrop,
}: {
  notice: DropNotice | null;
  onNotice: (notice: DropNotice | null) => void;
  onDrop: (path: string) => void;
  onInvalidDrop: (reason: string) => void;
}) {
  useEffect(() => {
    let depth = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const hide = () => {
      clearTimeout(timer);
      depth = 0;
      onNotice(null);
    };
    const over = (event: DragEvent) => {
      if (!carries_files(event)) return;
      event.preventDefault();
      if (event.type === 'dragenter') depth += 1;
      onNotice(notice_of(dragged_verdict(event.dataTransfer)));
      clearTimeout(timer);
      timer = setTimeout(hide, k_hide_after_ms);
    };
    const leave = (event: DragEvent) => {
      if (!carries_files(event)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) hide();
    };
    const drop = (event: DragEvent) => {
      if (!carries_files(event)) return;
      event.preventDefault();
      hide();
      const verdict = classify_drop(dropped_paths(event.dataTransfer));
      if (verdict.state === 'ready') onDrop(verdict.path);
      else onInvalidDrop(invalid_drop_reason(verdict));
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === 'Escape') hide();
    };
    const listeners: [string, EventListener][] = [
      ['dragenter', over as EventListener],
      ['dragover', over as EventListener],
      ['dragleave', leave as EventListener],
      ['drop', drop as EventListener],
      ['dragend', hide],
      ['blur', hide],
      ['pointerdown', hide],
      ['keydown', key as EventListener],
    ];
    for (const [name, listener] of listeners) window.addEventListener(name, listener);
    return () => {
      clearTimeout(timer);
      for (const [name, listener] of listeners) window.removeEventListener(name, listener);
    };
  }, [onNotice, onDrop, onInvalidDrop]);

  if (!notice) return null;
  return (
    <div className={`drop-overlay ${notice.state}`} role="status" data-zarn-role="drop-overlay">
      <div className="drop-card">
        <strong>{notice.title}</strong>
        {notice.detail && <span>{notice.detail}</span>}
      </div>
    </div>
  );
}
