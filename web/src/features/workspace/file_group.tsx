// The workspace header's file commands: open another project, save, and a menu of more project actions.
import { PopoverButton, PopoverPanel, usePopover } from '../../components/popover';
import { invoke } from '../../bridge/ipc';
import { open_failure_text } from '../../core/commands/error_text';
import { useBilingual } from '../../i18n/i18n';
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
  const { pick, isEnglish } = useBilingual();
  const more = usePopover(220);
  const fail = (error: unknown) => notify(error instanceof Error ? error.message : String(error), 'error');
  const run = (action: () => Promise<void>) => () => {
    more.setOpen(false);
    action().catch(fail);
  };

  return (
    <div className="header-group file-group" role="group" aria-label={pick('文件', 'File')}>
      <button type="button" className="button" title={pick('打开工程', 'Open project')} onClick={onOpen}>
        <span aria-hidden="true">↗</span> <span className="label">{pick('打开工程', 'Open project')}</span>
      </button>
      <button
        type="button"
        className="button"
        title={pick('保存工程', 'Save project')}
        disabled={!unsaved}
        data-zarn-role="save-project"
        onClick={onSave}
      >
        <span aria-hidden="true">↓</span> <span className="label">{pick('保存', 'Save')}</span>
        {unsaved && <span className="unsaved-dot" aria-label={pick('有未保存的更改', 'Unsaved changes')} />}
      </button>
      <PopoverButton popover={more}>{pick('文件', 'File')} ▾</PopoverButton>
      <PopoverPanel popover={more} className="menu" label={pick('更多工程操作', 'More project actions')}>
        <button
          type="button"
          role="menuitem"
          onClick={() => {
            more.setOpen(false);
            onSaveAs();
          }}
        >
          {pick('另存为…', 'Save as…')}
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
          {pick('上一个可用版本…', 'Last working version…')}
        </button>
        <button type="button" role="menuitem" onClick={run(() => invoke('show_in_folder', { path: projectPath }).then(() => {}, (failure: unknown) => Promise.reject(new Error(open_failure_text(failure, isEnglish)))))}>
          {pick('在文件夹中显示', 'Show in folder')}
        </button>
        <button
          type="button"
          role="menuitem"
          onClick={run(async () => {
            await navigator.clipboard.writeText(projectPath);
            notify(pick('路径已复制到剪贴板', 'Path copied to the clipboard'), 'success');
          })}
        >
          {pick('复制路径', 'Copy path')}
        </button>
      </PopoverPanel>
    </div>
  );
}
