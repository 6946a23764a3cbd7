// The project's additional source files: a tree beside the stage, tabs in the source editor over it,
// saves with revision checks, and create, rename, move and delete through the core's commands.
import { useTranslation } from 'react-i18next';
import { forwardRef, lazy, Suspense, useCallback, useEffect, useImperativeHandle, useRef, useState, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { invoke } from '../../bridge/ipc';
import { open_failure_text } from '../../core/commands/error_text';
import { dropped_name, is_header, last_segment, source_tree, type SourceFolder } from '../../core/source_files/tree';
import { is_english } from '../../i18n/i18n';
import { Icon } from '../../components/icons';
import { ConfirmActions } from '../../components/confirm_actions';
import { Modal } from '../../components/modal';
import { useMenuKeys } from '../../components/popover';

const SourceEditor = lazy(() => import('./source_editor'));

const k_narrow_stage = 820;
const k_drag_threshold = 6;

interface OpenDocument {
  name: string;
  code: string;
  savedCode: string;
  revision: string;
}

type DialogState = { kind: 'create' | 'rename' | 'delete' | 'discard'; name: string; revision: string; target: string } | null;

/** What the workspace asks of the workbench. */
export interface WorkbenchHandle {
  pending(): boolean;
  saveAll(): Promise<boolean>;
  unsavedCode(name: string): string | undefined;
  refresh(): void;
  showMain(): void;
}

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A source file's menu, with the keyboard of every menu; closing gives the focus back to `opener`. */
function FileMenu({ opener, onClose, children }: { opener: RefObject<HTMLButtonElement | null>; onClose: () => void; children: ReactNode }) {
  const own = useRef<HTMLDivElement>(null);
  const keys = useMenuKeys(own, onClose, opener);
  return (
    <div ref={own} className="menu source-file-menu" role="menu" tabIndex={-1} onKeyDown={keys}>
      {children}
    </div>
  );
}

function ErrorLine({ text }: { text: string }) {
  return text ? (
    <p className="notice error" role="alert">
      {text}
    </p>
  ) : null;
}

const unsaved = (document: OpenDocument) => document.code !== document.savedCode;

/**
 * The project's source files and the open ones: the listing, the documents with their saved revisions,
 * and the file operations, one at a time; a failure shows its text and leaves the state as it was.
 */
function useSourceDocuments(projectPath: string, stageWidth: number, disabled: boolean, onActive: (active: boolean) => void) {
  const { t } = useTranslation();
  const [sources, setSources] = useState<string[] | null | undefined>(undefined);
  const [documents, setDocuments] = useState<OpenDocument[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [menu, setMenu] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogState>(null);
  const [expanded, setExpanded] = useState<boolean | null>(null);
  const load_sequence = useRef(0);
  const documents_now = useRef(documents);
  documents_now.current = documents;
  const busy_now = useRef(false);

  useEffect(() => onActive(active !== null), [active, onActive]);

  const reload = useCallback(() => {
    const sequence = ++load_sequence.current;
    invoke<string[] | null>('list_project_sources', { path: projectPath }).then(
      (names) => {
        if (sequence === load_sequence.current) setSources(names);
      },
      (failure: unknown) => {
        if (sequence === load_sequence.current) setError(error_text(failure));
      },
    );
  }, [projectPath]);
  useEffect(reload, [reload]);

  /** Runs one file operation at a time; a failure shows its text and leaves the state as it was. */
  const operate = async <T,>(work: () => Promise<T>): Promise<T | undefined> => {
    if (busy_now.current) return undefined;
    busy_now.current = true;
    setBusy(true);
    setError('');
    try {
      return await work();
    } catch (failure) {
      setError(error_text(failure));
      return undefined;
    } finally {
      busy_now.current = false;
      setBusy(false);
    }
  };

  const open = async (name: string) => {
    setMenu(null);
    if (documents_now.current.some((document) => document.name === name)) {
      setActive(name);
      return;
    }
    const read = await operate(() => invoke<{ code: string; revision: string }>('read_project_source', { path: projectPath, name }));
    if (!read) return;
    setDocuments((list) => [...list, { name, code: read.code, savedCode: read.code, revision: read.revision }]);
    setActive(name);
    if (stageWidth < k_narrow_stage) setExpanded(false);
  };

  const save = async (name: string): Promise<boolean> => {
    const document = documents_now.current.find((entry) => entry.name === name);
    if (!document || !unsaved(document)) return true;
    const code = document.code;
    const revision = await operate(() => invoke<string>('write_project_source', { path: projectPath, name, code, revision: document.revision }));
    if (revision === undefined) return false;
    setDocuments((list) => list.map((entry) => (entry.name === name ? { ...entry, savedCode: code, revision } : entry)));
    return true;
  };

  const showMain = () => {
    setActive(null);
    setMenu(null);
  };


  const close = (name: string) => {
    const document = documents.find((entry) => entry.name === name);
    if (document && unsaved(document)) {
      setActive(name);
      setDialog({ kind: 'discard', name, revision: document.revision, target: '' });
      return;
    }
    const rest = documents.filter((entry) => entry.name !== name);
    setDocuments(rest);
    if (active === name) setActive(rest.length > 0 ? rest[rest.length - 1].name : null);
  };

  /** Opens the rename or delete confirmation with the file's current revision. */
  const ask_change = async (kind: 'rename' | 'delete', name: string, target = name) => {
    setMenu(null);
    if (disabled) return;
    const document = documents_now.current.find((entry) => entry.name === name);
    if (document && unsaved(document)) {
      setActive(name);
      setError(t('editor:workbench.fileHasUnsavedChangesSave'));
      return;
    }
    const revision = document?.revision ?? (await operate(() => invoke<{ revision: string }>('read_project_source', { path: projectPath, name })))?.revision;
    if (revision === undefined) return;
    setDialog({ kind, name, revision, target });
  };

  const confirm = async () => {
    if (!dialog) return;
    const target = dialog.target.trim();
    if (dialog.kind === 'discard') {
      const rest = documents.filter((entry) => entry.name !== dialog.name);
      setDocuments(rest);
      setActive(rest.length > 0 ? rest[rest.length - 1].name : null);
      setDialog(null);
      return;
    }
    const done = await operate(async () => {
      if (dialog.kind === 'create') {
        const revision = await invoke<string>('write_project_source', { path: projectPath, name: target, code: '' });
        setDocuments((list) => [...list.filter((entry) => entry.name !== target), { name: target, code: '', savedCode: '', revision }]);
        setActive(target);
      } else if (dialog.kind === 'rename') {
        await invoke('change_project_source', { path: projectPath, name: dialog.name, revision: dialog.revision, newName: target });
        setDocuments((list) => list.map((entry) => (entry.name === dialog.name ? { ...entry, name: target } : entry)));
        setActive((current) => (current === dialog.name ? target : current));
      } else {
        await invoke('change_project_source', { path: projectPath, name: dialog.name, revision: dialog.revision });
        const rest = documents_now.current.filter((entry) => entry.name !== dialog.name);
        setDocuments(rest);
        setActive((current) => (current === dialog.name ? (rest.length > 0 ? rest[rest.length - 1].name : null) : current));
      }
      return true;
    });
    if (!done) return;
    setDialog(null);
    reload();
  };

  return { sources, documents, setDocuments, active, setActive, busy, error, setError, menu, setMenu, dialog, setDialog, expanded, setExpanded, documents_now, busy_now, reload, open, save, showMain, close, ask_change, confirm };
}

type SourceDocuments = ReturnType<typeof useSourceDocuments>;

/** Dragging a file onto a folder row moves it there; the click that ends a drag does nothing else. */
function useFileDrag(ask_change: SourceDocuments['ask_change'], setDropTarget: (folder: string | null) => void) {
  const drag = useRef<{ name: string; x: number; y: number; moved: boolean } | null>(null);
  const swallow_click = useRef(false);
  const folder_under = (x: number, y: number) =>
    (document.elementFromPoint(x, y)?.closest('[data-source-folder]') as HTMLElement | null)?.dataset.sourceFolder ?? null;
  useEffect(() => {
    const move = (event: PointerEvent) => {
      const current = drag.current;
      if (!current) return;
      if (!current.moved && Math.hypot(event.clientX - current.x, event.clientY - current.y) < k_drag_threshold) return;
      current.moved = true;
      setDropTarget(folder_under(event.clientX, event.clientY));
    };
    const up = (event: PointerEvent) => {
      const current = drag.current;
      drag.current = null;
      setDropTarget(null);
      if (!current?.moved) return;
      swallow_click.current = true;
      const folder = folder_under(event.clientX, event.clientY);
      const target = folder === null ? null : dropped_name(current.name, folder);
      if (target !== null) void ask_change('rename', current.name, target);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
  });

  return { drag, swallow_click };
}

/** Escape closes the file dialog (unless an operation runs) or the menu; a press outside closes the menu. */
function useMenuEscape({ menu, dialog, setDialog, setMenu, busy_now }: SourceDocuments) {
  useEffect(() => {
    if (menu === null && dialog === null) return;
    const escape = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      if (dialog && !busy_now.current) setDialog(null);
      else setMenu(null);
    };
    const outside = (event: PointerEvent) => {
      if (!(event.target as Element).closest?.('.source-file-menu, .source-menu-button')) setMenu(null);
    };
    window.addEventListener('keydown', escape);
    window.addEventListener('pointerdown', outside);
    return () => {
      window.removeEventListener('keydown', escape);
      window.removeEventListener('pointerdown', outside);
    };
  }, [menu, dialog]);
}

/** A folder of the source tree with its files, each with its menu; a file row starts a drag. */
function SourceTree({
  folder,
  docs,
  dropTarget,
  drag,
  swallowClick,
  menuButton,
}: {
  folder: SourceFolder;
  docs: SourceDocuments;
  dropTarget: string | null;
  drag: ReturnType<typeof useFileDrag>['drag'];
  swallowClick: RefObject<boolean>;
  menuButton: RefObject<HTMLButtonElement | null>;
}) {
  const { t } = useTranslation();
  const { documents, active, menu, setMenu, open, ask_change } = docs;
  const file_keys = (name: string) => (event: KeyboardEvent) => {
    if (event.key === 'F2') void ask_change('rename', name);
    else if (event.key === 'Delete') void ask_change('delete', name);
  };
  return (
    <ul role="group">
      {folder.folders.map((child) => (
        <li key={child.path} role="treeitem" aria-expanded="true">
          <div className={`source-folder${dropTarget === child.path ? ' drop-target' : ''}`} data-source-folder={child.path}>
            <Icon name="folder" /> {child.name}
          </div>
          <SourceTree folder={child} docs={docs} dropTarget={dropTarget} drag={drag} swallowClick={swallowClick} menuButton={menuButton} />
        </li>
      ))}
      {folder.files.map((name) => {
        const document = documents.find((entry) => entry.name === name);
        return (
          <li key={name} role="treeitem" aria-selected={active === name} className="source-file-row" data-source-file={name}>
            <button
              type="button"
              className="source-file"
              onPointerDown={(event) => {
                if (event.button === 0) drag.current = { name, x: event.clientX, y: event.clientY, moved: false };
              }}
              onClick={() => {
                if (swallowClick.current) {
                  swallowClick.current = false;
                  return;
                }
                void open(name);
              }}
              onContextMenu={(event) => {
                event.preventDefault();
                setMenu(name);
              }}
              onKeyDown={file_keys(name)}
            >
              <span aria-hidden="true">{is_header(name) ? 'H' : 'C'}</span> {last_segment(name)}
              {document && unsaved(document) && <span className="unsaved-dot" />}
            </button>
            <button
              ref={menu === name ? menuButton : undefined}
              type="button"
              className="icon-button source-menu-button"
              title={t('editor:workbench.fileActions')}
              aria-haspopup="menu"
              aria-expanded={menu === name}
              onClick={() => setMenu(menu === name ? null : name)}
            >
              ⋯
            </button>
            {menu === name && (
              <FileMenu opener={menuButton} onClose={() => setMenu(null)}>
                <button type="button" role="menuitem" onClick={() => void ask_change('rename', name)}>
                  {t('editor:workbench.renameOrMove')}
                </button>
                <button type="button" role="menuitem" onClick={() => void ask_change('delete', name)}>
                  {t('editor:workbench.deleteFile')}
                </button>
              </FileMenu>
            )}
          </li>
        );
      })}
    </ul>
  );
}

/** The open files' tabs over the source editor of the active one. */
function FileEditor({
  docs,
  document,
  projectPath,
  projectName,
  dark,
  disabled,
  treeShown,
  onBuild,
}: {
  docs: SourceDocuments;
  document: OpenDocument;
  projectPath: string;
  projectName: string;
  dark: boolean;
  disabled: boolean;
  treeShown: boolean;
  onBuild: () => void;
}) {
  const { t } = useTranslation();
  const { documents, setDocuments, active, setActive, busy, error, setError, showMain, close, save } = docs;
  return (
    <section className="source-file-editor" data-zarn-role="source-file-editor" style={{ left: treeShown ? 'var(--workbench-width)' : 'var(--workbench-rail)' }}>
      <div className="source-tabs" role="tablist">
        <button type="button" role="tab" aria-selected="false" onClick={showMain}>
          {projectName}
        </button>
        {documents.map((entry) => (
          <span key={entry.name} className="source-tab" role="tab" aria-selected={entry.name === active}>
            <button type="button" onClick={() => setActive(entry.name)}>
              {last_segment(entry.name)}
              {unsaved(entry) && <span className="unsaved-dot" />}
            </button>
            <button
              type="button"
              className="icon-button"
              title={entry.name === active ? t('editor:workbench.closeFileEditor') : t('editor:workbench.close', { name: entry.name })}
              onClick={() => close(entry.name)}
            >
              ×
            </button>
          </span>
        ))}
        <button
          type="button"
          className="button"
          title={t('editor:workbench.saveCurrentFile')}
          disabled={!unsaved(document) || busy}
          onClick={() => void save(document.name)}
        >
          {t('editor:workbench.saveCurrentFile')}
        </button>
      </div>
      <div className="source-path">
        {projectName} › {document.name}
      </div>
      <ErrorLine text={error} />
      <div className="source-editor-host">
        <Suspense fallback={<p className="source-loading">{t('editor:workbench.preparingEditor')}</p>}>
          <SourceEditor
            code={document.code}
            documentKey={`${projectPath}:${document.name}`}
            dark={dark}
            readOnly={disabled}
            onChange={(code) =>
              setDocuments((list) => list.map((entry) => (entry.name === document.name ? { ...entry, code } : entry)))
            }
            onSave={() => {
              if (unsaved(document)) void save(document.name);
            }}
            onBuild={onBuild}
            onRejectedEdit={setError}
          />
        </Suspense>
      </div>
    </section>
  );
}

/** The confirmation of a new file, a rename or move, a delete or a discard of unsaved changes. */
function FileDialog({ docs, dialog, disabled }: { docs: SourceDocuments; dialog: NonNullable<DialogState>; disabled: boolean }) {
  const { t } = useTranslation();
  const { busy, error, setDialog, confirm } = docs;
  const dialogTitle = {
    create: t('editor:workbench.newSourceFile'),
    rename: t('editor:workbench.renameOrMove2'),
    delete: t('editor:workbench.deleteFile2'),
    discard: t('editor:workbench.discardUnsavedChanges'),
  }[dialog.kind];
  const dialogConfirm = {
    create: t('editor:workbench.createFile'),
    rename: t('editor:workbench.ok'),
    delete: t('editor:workbench.delete'),
    discard: t('editor:workbench.discard'),
  }[dialog.kind];
  const asks_path = dialog.kind === 'create' || dialog.kind === 'rename';

  return (
    <Modal label={dialogTitle ?? ''} onClose={() => setDialog(null)} closable={!busy} backdropCloses={false} className="dialog-normal" role="source-file-dialog">
      <form
        className="dialog-form"
        onSubmit={(event) => {
          event.preventDefault();
          void confirm();
        }}
      >
        <h2>{dialogTitle}</h2>
        {asks_path && (
          <label className="dialog-field">
            {t('editor:workbench.relativePathInProject')}
            <input
              required
              placeholder="src/Motor.cpp"
              value={dialog.target}
              onChange={(event) => setDialog({ ...dialog, target: event.target.value })}
            />
          </label>
        )}
        {dialog.kind === 'delete' && <p>{t('editor:workbench.deleteFromDisk', { name: dialog.name })}</p>}
        {dialog.kind === 'discard' && <p>{t('editor:workbench.discardChangesAndClose', { name: dialog.name })}</p>}
        <ErrorLine text={error} />
        <ConfirmActions
          tone={dialog.kind === 'delete' ? 'danger' : dialog.kind === 'discard' ? 'warning' : 'normal'}
          cancelLabel={t('editor:workbench.cancel')}
          confirmLabel={dialogConfirm ?? ''}
          onCancel={() => setDialog(null)}
          busy={busy}
          confirmDisabled={disabled || (asks_path && dialog.target.trim() === '')}
        />
      </form>
    </Modal>
  );
}

export const Workbench = forwardRef<
  WorkbenchHandle,
  { projectPath: string; stageWidth: number; disabled: boolean; dark: boolean; onBuild: () => void; onActive: (active: boolean) => void }
>(function Workbench({ projectPath, stageWidth, disabled, dark, onBuild, onActive }, handle) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const docs = useSourceDocuments(projectPath, stageWidth, disabled, onActive);
  const { sources, documents, active, setActive, busy, error, setError, dialog, setDialog, expanded, setExpanded, reload, save, showMain, ask_change } = docs;
  const menuButton = useRef<HTMLButtonElement>(null);
  const projectName = last_segment(projectPath.replace(/\\/g, '/'));
  useImperativeHandle(handle, () => ({
    pending: () => docs.busy_now.current || dialog !== null || docs.documents_now.current.some(unsaved),
    async saveAll() {
      if (docs.busy_now.current || dialog !== null || disabled) return false;
      for (const document of docs.documents_now.current.filter(unsaved)) {
        setActive(document.name);
        if (!(await save(document.name))) return false;
      }
      return true;
    },
    unsavedCode: (name) => docs.documents_now.current.find((document) => document.name === name && unsaved(document))?.code,
    refresh: reload,
    showMain,
  }));
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const { drag, swallow_click } = useFileDrag(ask_change, setDropTarget);
  useMenuEscape(docs);

  const tree_shown = expanded ?? (stageWidth >= k_narrow_stage && (sources?.length ?? 0) > 0);
  const count = sources?.length ?? 0;
  const activeDocument = documents.find((document) => document.name === active) ?? null;

  return (
    <>
      {tree_shown ? (
        <aside className="source-workbench" data-zarn-role="source-workbench" aria-label={t('editor:workbench.projectFiles')}>
          <div className="workbench-head">
            <strong>
              {t('editor:workbench.projectFiles')} {count}
            </strong>
            <button type="button" className="icon-button" title={t('editor:workbench.collapseProjectFiles')} onClick={() => setExpanded(false)}>
              ‹
            </button>
          </div>
          <div className="workbench-project" data-source-folder="">
            <button type="button" className="source-project" title={t('editor:workbench.returnTo', { projectName })} onClick={showMain}>
              {projectName}
            </button>
            {Array.isArray(sources) && (
              <button
                type="button"
                className="icon-button"
                title={t('editor:workbench.newSourceFile')}
                disabled={disabled || busy}
                onClick={() => setDialog({ kind: 'create', name: '', revision: '', target: '' })}
              >
                +
              </button>
            )}
            <button type="button" className="icon-button" title={t('editor:workbench.refreshFileList')} onClick={reload}>
              ↻
            </button>
          </div>
          <div role="tree" aria-label={t('editor:workbench.projectSourceFiles')} className="source-tree">
            {Array.isArray(sources) && <SourceTree folder={source_tree(sources)} docs={docs} dropTarget={dropTarget} drag={drag} swallowClick={swallow_click} menuButton={menuButton} />}
          </div>
          {sources === null && (
            <p className="workbench-hint">
              {t('editor:workbench.placeInsideAFolderWith', { projectName })}
            </p>
          )}
          {Array.isArray(sources) && sources.length === 0 && <p className="workbench-hint">{t('editor:workbench.noAdditionalSourceFiles')}</p>}
          <ErrorLine text={error} />
          <button
            type="button"
            className="button workbench-folder"
            onClick={() => invoke('show_in_folder', { path: projectPath }).catch((failure: unknown) => setError(open_failure_text(failure, isEnglish)))}
          >
            {t('editor:workbench.openContainingFolder')}
          </button>
        </aside>
      ) : (
        <button
          type="button"
          className="workbench-rail"
          title={t('editor:workbench.expandProjectFiles')}
          data-zarn-role="source-workbench-rail"
          onClick={() => {
            setExpanded(true);
            reload();
          }}
        >
          {t('editor:workbench.files')} {count}
        </button>
      )}
      {activeDocument && (
        <FileEditor docs={docs} document={activeDocument} projectPath={projectPath} projectName={projectName} dark={dark} disabled={disabled} treeShown={tree_shown} onBuild={onBuild} />
      )}
      {dialog && <FileDialog docs={docs} dialog={dialog} disabled={disabled} />}
    </>
  );
});
