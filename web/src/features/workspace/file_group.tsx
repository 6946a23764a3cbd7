// The workspace header's file commands: open another project, save, and a menu of more project actions.
import { useTranslation } from 'react-i18next';
import { PopoverButton, PopoverPanel, usePopover } from '../../components/popover';
import { invoke } from '../../bridge/ipc';
import { open_failure_text } from '../../core/commands/error_text';
import { is_english } from '../../i18n/i18n';
import type { NoticeKind } from './notices';

export function FileGroup({
  projectPath,
  unsaved,
  onOpen,
  onSave,
  onSaveAs,
  onLastWorking,
  notify,
}: {
  projectPath: string;
  unsaved: boolean;
  onOpen: () => void;
  onSave: () => void;
  onSaveAs: () => void;
  /** Opens the project's last working version. */
  onLastWorking: () => void;
  notify: (message: string, kind: NoticeKind) => void;
}) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const more = usePopover(220);
  const fail = (error: unknown) => notify(error instanceof Error ? error.message : String(error), 'error');
  const run = (action: () => Promise<void>) => () => {
    more.setOpen(false);
    action().catch(fail);
  };

  return (
    <div className="header-group file-group" role="group" aria-label={t('editor:fileGroup.file')}>
      <button type="button" className="button" title={t('editor:fileGroup.openProject')} onClick={onOpen}>
        <span aria-hidden="true">↗</span> <span className="label">{t('editor:fileGroup.openProject')}</span>
      </button>
      <button
        type="button"
        className="button"
        title={t('editor:fileGroup.saveProject')}
        disabled={!unsaved}
        data-zarn-role="save-project"
        onClick={onSave}
      >
        <span aria-hidden="true">↓</span> <span className="label">{t('editor:fileGroup.save')}</span>
        {unsaved && <span className="unsaved-dot" aria-label={t('editor:fileGroup.unsavedChanges')} />}
      </button>
      <PopoverButton popover={more}>{t('editor:fileGroup.file')} ▾</PopoverButton>
      <PopoverPanel popover={more} className="menu" label={t('editor:fileGroup.moreProjectActions')}>
        <button
          type="button"
          role="menuitem"
          onClick={() => {
            more.setOpen(false);
            onSaveAs();
          }}
        >
          {t('editor:fileGroup.saveAs')}
        </button>
        <button
          type="button"
          role="menuitem"
          data-zarn-role="last-working-button"
          onClick={() => {
            more.setOpen(false);
            onLastWorking();
          }}
        >
          {t('editor:fileGroup.lastWorkingVersion')}
        </button>
        <button type="button" role="menuitem" onClick={run(() => invoke('show_in_folder', { path: projectPath }).then(() => {}, (failure: unknown) => Promise.reject(new Error(open_failure_text(failure, isEnglish)))))}>
          {t('editor:fileGroup.showInFolder')}
        </button>
        <button
          type="button"
          role="menuitem"
          onClick={run(async () => {
            await navigator.clipboard.writeText(projectPath);
            notify(t('editor:fileGroup.pathCopiedToTheClipboard'), 'success');
          })}
        >
          {t('editor:fileGroup.copyPath')}
        </button>
      </PopoverPanel>
    </div>
  );
}
