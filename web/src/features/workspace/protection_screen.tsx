// Shown instead of the block workspace when the project holds block types the editor does not know:
// the data is never handed to the editor and never overwritten; the user can export it unchanged.
import { useTranslation } from 'react-i18next';
import { useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { files } from '../../bridge/shell';
import { file_dialogs } from '../app/folder_browser';
import type { WorkspaceInspection } from '../../core/workspace/inspect';


const k_preview_chars = 20_000;

/** The default export name: the project name with unsafe runs replaced, the marker and the format. */
export function export_file_name(project: string, format: 'json' | 'xml'): string {
  const base = project.replace(/[^A-Za-z0-9._-]+/g, '_') || 'protected-project';
  return `${base}.unknown-blocks.${format}`;
}

export function ProtectionScreen({
  inspection,
  projectName,
  projectPath,
  onRecheck,
  onOpenLibraries,
  notify,
}: {
  inspection: WorkspaceInspection;
  projectName: string;
  projectPath: string;
  onRecheck: () => void;
  onOpenLibraries: () => void;
  notify: (text: string, kind: 'success' | 'error') => void;
}) {
  const { t } = useTranslation();
  const [raw, setRaw] = useState(false);
  const { rawWorkspace } = inspection;
  const kib = (rawWorkspace.utf8ByteLength / 1024).toFixed(1);

  const exportRaw = async () => {
    const format = inspection.format;
    try {
      const target = await file_dialogs.save({
        defaultPath: export_file_name(projectName, format),
        filters: [{ name: format === 'json' ? t('editor:protectionScreen.rawBlocklyJson') : t('editor:protectionScreen.rawBlocklyXml'), extensions: [format] }],
      });
      if (!target) return;
      await files.write_text(target, rawWorkspace.serialized);
      notify(t('editor:protectionScreen.rawBlockDataExportedIn'), 'success');
    } catch {
      notify(t('editor:protectionScreen.failedToExportRawBlock'), 'error');
    }
  };

  const showProject = () =>
    invoke('show_in_folder', { path: projectPath }).catch(() => notify(t('editor:protectionScreen.cannotOpenTheProjectFolder'), 'error'));

  return (
    <section className="stage protection-screen" data-zarn-role="protection-screen" role="alert">
      <span className="badge warning">{t('editor:protectionScreen.readOnlyProtection')}</span>
      <h2>{`${projectName || t('editor:protectionScreen.thisProject')}${t('editor:protectionScreen.containsUnregisteredBlocks')}`}</h2>
      <p>
        {t(
          'editor:protectionScreen.zarnDidNotHandThese',
        )}
      </p>
      <dl className="protection-figures">
        <dt>{t('editor:protectionScreen.unknownBlocks')}</dt>
        <dd data-zarn-role="unknown-block-count">{inspection.unknownBlockCount}</dd>
        <dt>{t('editor:protectionScreen.unknownTypes')}</dt>
        <dd data-zarn-role="unknown-type-count">{inspection.unknownTypes.length}</dd>
        <dt>{t('editor:protectionScreen.rawData')}</dt>
        <dd>{`${kib} KiB · ${inspection.format.toUpperCase()}`}</dd>
      </dl>
      <h3>{t('editor:protectionScreen.missingTypes')}</h3>
      <ul data-zarn-role="unknown-types">
        {inspection.unknownTypes.map((type) => (
          <li key={type.type} title={type.paths.join('\n')}>{`${type.type} × ${type.count}`}</li>
        ))}
      </ul>
      <p className="muted">
        SHA-256 <code>{rawWorkspace.sha256}</code>{' '}
        <button type="button" className="button" onClick={() => void navigator.clipboard?.writeText(rawWorkspace.sha256)}>
          {t('editor:protectionScreen.copy')}
        </button>
      </p>
      <div className="actions">
        <button type="button" className="button primary" onClick={onOpenLibraries}>
          {t('editor:protectionScreen.installOrEnableTheBlock')}
        </button>
        <button type="button" className="button" onClick={onRecheck}>
          {t('editor:protectionScreen.checkAgain')}
        </button>
        <button type="button" className="button" onClick={() => void showProject()}>
          {t('editor:protectionScreen.showProjectFile')}
        </button>
        <button type="button" className="button" onClick={() => void exportRaw()}>
          {t('editor:protectionScreen.exportRawBlockData')}
        </button>
        <button type="button" className="button" onClick={() => setRaw(!raw)}>
          {raw ? t('editor:protectionScreen.hideRawData') : t('editor:protectionScreen.showRawData')}
        </button>
      </div>
      {raw && (
        <div className="raw-preview">
          <h3>{t('editor:protectionScreen.readOnlyPreview')}</h3>
          {rawWorkspace.serialized.length > k_preview_chars && (
            <p className="muted">{t('editor:protectionScreen.onlyTheFirst20000')}</p>
          )}
          <pre>{rawWorkspace.serialized.slice(0, k_preview_chars)}</pre>
        </div>
      )}
    </section>
  );
}
