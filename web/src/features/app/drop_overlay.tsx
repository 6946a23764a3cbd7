// The full-window notice while files are dragged over the main window, and the drop itself.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';

export interface DropNotice {
  state: 'ready' | 'invalid';
  title: string;
  detail: string;
}

/** The path of a dropped project file, when the drop is exactly one such file. */
function project_file(data: DataTransfer | null): string | null {
  if (!data || data.files.length !== 1 || !data.files[0].name.toLowerCase().endsWith('.zarn')) return null;
  // The webview names dropped local files by their file: address.
  const uri = data.getData('text/uri-list').split(/\r?\n/).find((line) => line.startsWith('file://'));
  return uri ? decodeURIComponent(new URL(uri).pathname) : null;
}

function carries_files(event: DragEvent): boolean {
  return [...(event.dataTransfer?.types ?? [])].includes('Files');
}

export function DropOverlay({
  notice,
  onNotice,
  onDrop,
}: {
  notice: DropNotice | null;
  onNotice: (notice: DropNotice | null) => void;
  onDrop: (path: string) => void;
}) {
  const { t } = useTranslation();

  useEffect(() => {
    let depth = 0;
    const over = (event: DragEvent) => {
      if (!carries_files(event)) return;
      event.preventDefault();
      if (event.type === 'dragenter') depth += 1;
      // While dragging only the names are visible; a single entry counts as a candidate.
      const count = event.dataTransfer?.items.length ?? 0;
      onNotice(
        count === 1
          ? { state: 'ready', title: t('app.drop.readyTitle'), detail: '' }
          : { state: 'invalid', title: t('app.drop.invalidTitle'), detail: t('app.drop.invalidDetail') },
      );
    };
    const leave = (event: DragEvent) => {
      if (!carries_files(event)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) onNotice(null);
    };
    const drop = (event: DragEvent) => {
      if (!carries_files(event)) return;
      event.preventDefault();
      depth = 0;
      onNotice(null);
      const path = project_file(event.dataTransfer ?? null);
      if (path) onDrop(path);
    };
    window.addEventListener('dragenter', over);
    window.addEventListener('dragover', over);
    window.addEventListener('dragleave', leave);
    window.addEventListener('drop', drop);
    return () => {
      window.removeEventListener('dragenter', over);
      window.removeEventListener('dragover', over);
      window.removeEventListener('dragleave', leave);
      window.removeEventListener('drop', drop);
    };
  }, [onNotice, onDrop, t]);

  if (!notice) return null;
  return (
    <div className={`drop-overlay ${notice.state}`} role="status">
      <div className="drop-card">
        <strong>{notice.title}</strong>
        {notice.detail && <span>{notice.detail}</span>}
      </div>
    </div>
  );
}
