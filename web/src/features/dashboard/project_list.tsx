// The home screen's project and example lists: the last project, family filters, pins, paging, card
// actions, and renaming or deleting one or many projects.
import { useTranslation } from 'react-i18next';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { Modal } from '../../components/modal';
import { ConfirmActions } from '../../components/confirm_actions';
import { board_name, find_board, type BoardRecord } from '../../core/boards/catalogue';
import {
  families,
  is_pinned,
  k_page_size,
  k_pins_key,
  project_list_view,
  read_pins,
  read_project_summaries,
  repin,
  shown_projects,
  toggle_pin,
  unpin,
  type FamilyFilter,
  type ListedProjects,
  type ProjectSummary,
} from '../../core/dashboard/project_list';
import { is_english } from '../../i18n/i18n';
import { read_setting, write_setting } from '../../storage';
import type { OpenOptions } from '../app/open_options';
import { useHardware } from '../boards/hardware_context';
import { error_text, open_failure_text } from '../../core/commands/error_text';
import { Icon } from '../../components/icons';
import { last_project, session_result_line } from '../../core/dashboard/session_results';
import { useSessionResults } from './session_results_store';
import { name_refusal_text } from '../../core/dashboard/project_name_refusal';
import { move_project_reports } from '../../core/compile_doctor/stored_reports';
import { page_storage } from '../build_report/build_reports';

export type ListTab = 'projects' | 'community';

function usePins() {
  const [pins, setPinsState] = useState(() => read_pins(read_setting(k_pins_key)));
  const setPins = useCallback((update: (pins: string[]) => string[]) => {
    setPinsState((current) => {
      const next = update(current);
      write_setting(k_pins_key, JSON.stringify(next));
      return next;
    });
  }, []);
  return [pins, setPins] as const;
}

/** Open options for a listed project: its board is noted as missing when no installed board matches. */
function open_options(boards: readonly BoardRecord[], project: ProjectSummary, check: boolean): OpenOptions {
  const missing = find_board(boards, project.board, project.board_package_id || undefined) === undefined;
  return { ...(missing ? { missingBoard: true } : {}), ...(check ? { openProjectCheck: true } : {}) };
}

type ActionDialog = { kind: 'rename' | 'delete'; project: ProjectSummary };

/** `onDone` gets the project's new path after a rename, null after a delete. */
function ProjectActionDialog({ dialog, onClose, onDone, onRefresh }: { dialog: ActionDialog; onClose: () => void; onDone: (renamed: string | null) => void; onRefresh: () => void }) {
  const { t } = useTranslation();
  const [name, setName] = useState(dialog.project.name);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const rename = dialog.kind === 'rename';
  const title = rename ? t('common:projectList.renameProject') : t('common:projectList.deleteProject');

  const run = async () => {
    if (rename && name.trim() === '') return;
    setBusy(true);
    setError(null);
    try {
      if (rename) {
        const renamed = await invoke<string>('rename_project', { path: dialog.project.path, newName: name.trim() });
        move_project_reports(page_storage(), dialog.project.path, renamed);
        onDone(renamed);
      } else {
        await invoke('delete_project', { path: dialog.project.path });
        onDone(null);
      }
      onClose();
    } catch (failure) {
      setError(rename ? name_refusal_text(error_text(failure), name.trim(), t) : error_text(failure));
      // A delete can fail after the project itself is gone (what was kept for it stayed): the list
      // behind the dialog shows what is left.
      if (!rename) onRefresh();
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal label={title} onClose={onClose} closable={!busy} role="project-action-dialog">
      <h2>{title}</h2>
      {rename ? (
        <label className="dialog-field">
          {t('common:projectList.newName')}
          <input value={name} onChange={(event) => setName(event.target.value)} />
        </label>
      ) : (
        <p className="dialog-message">
          {t('common:projectList.deleteTheProjectThisCannot', { name: dialog.project.name })}
        </p>
      )}
      {error && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
      <ConfirmActions
        tone={rename ? 'normal' : 'danger'}
        cancelLabel={t('common:projectList.cancel')}
        confirmLabel={rename ? t('common:projectList.rename') : t('common:projectList.delete')}
        onCancel={onClose}
        onConfirm={() => void run()}
        busy={busy}
        confirmDisabled={rename && name.trim() === ''}
      />
    </Modal>
  );
}

function ProjectCard({
  project,
  editable,
  pinned,
  selecting,
  selected,
  onSelect,
  onOpen,
  onPin,
  onAction,
  notify,
}: {
  project: ProjectSummary;
  editable: boolean;
  pinned: boolean;
  selecting: boolean;
  selected: boolean;
  onSelect: (selected: boolean) => void;
  onOpen: () => void;
  onPin: () => void;
  onAction: (kind: ActionDialog['kind']) => void;
  notify: (message: string, error?: boolean) => void;
}) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  return (
    <li className={`project-card ${selected ? 'selected' : ''}`} data-zarn-project={project.name}>
      {selecting && (
        <input type="checkbox" aria-label={t('common:projectList.select', { name: project.name })} checked={selected} onChange={(event) => onSelect(event.target.checked)} />
      )}
      <button type="button" className="project-open" onClick={onOpen} title={project.path}>
        <strong data-zarn-external="">{project.name}</strong>
        <span className="muted">{board_name(project.board) || project.board}</span>
        <span className="muted small">
          {project.last_modified}
          {project.block_count !== undefined &&
            ` · ${t('common:projectList.blocks', { block_count: project.block_count, count: project.block_count })}`}
        </span>
      </button>
      <div className="card-actions">
        {editable && (
          <button type="button" className="icon-button" aria-pressed={pinned} title={pinned ? t('common:projectList.unpin') : t('common:projectList.pin')} onClick={onPin}>
            <Icon name={pinned ? 'pinned' : 'pin'} />
          </button>
        )}
        <button
          type="button"
          className="icon-button"
          title={t('common:projectList.copyPath')}
          onClick={() =>
            navigator.clipboard.writeText(project.path).then(
              () => notify(t('common:projectList.pathCopiedToTheClipboard')),
              (failure: unknown) => notify(error_text(failure), true),
            )
          }
        >
          <Icon name="copy" />
        </button>
        <button
          type="button"
          className="icon-button"
          title={t('common:projectList.showInFolder')}
          onClick={() =>
            invoke('show_in_folder', { path: project.path }).catch((failure: unknown) =>
              notify(t('common:projectList.cannotShowTheFolder') + open_failure_text(failure, isEnglish), true),
            )
          }
        >
          <Icon name="folder" />
        </button>
        {editable && (
          <>
            <button type="button" className="icon-button" title={t('common:projectList.rename')} onClick={() => onAction('rename')}>
              ✎
            </button>
            <button type="button" className="icon-button" title={t('common:projectList.delete')} onClick={() => onAction('delete')}>
              <Icon name="trash" />
            </button>
          </>
        )}
      </div>
    </li>
  );
}

/** The board families to filter by, the selection's rename and delete, or the examples' folder. */
function ListToolbar({
  editable,
  families,
  filter,
  setFilter,
  selecting,
  selectedCount,
  onRename,
  onDelete,
  onSelecting,
  notify,
}: {
  editable: boolean;
  families: string[];
  filter: FamilyFilter;
  setFilter: (filter: FamilyFilter) => void;
  selecting: boolean;
  selectedCount: number;
  onRename: () => void;
  onDelete: () => void;
  onSelecting: () => void;
  notify: (message: string, error?: boolean) => void;
}) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  return (
  <div className="list-toolbar">
    {editable && (
      <div className="segmented" role="group" aria-label={t('common:projectList.boardFamilies')}>
        {['all', ...families, 'pinned'].map((family) => (
          <button key={family} type="button" aria-pressed={filter === family} onClick={() => setFilter(family)}>
            {family === 'all' ? t('common:projectList.all') : family === 'pinned' ? t('common:projectList.pinned') : family}
          </button>
        ))}
      </div>
    )}
    <span className="spacer" />
    {editable && selecting && (
      <>
        <button
          type="button"
          className="button"
          disabled={selectedCount !== 1}
          onClick={onRename}
        >
          {t('common:projectList.rename')}
        </button>
        <button type="button" className="button danger" disabled={selectedCount === 0} onClick={onDelete}>
          {t('common:projectList.deleteSelected')}
        </button>
      </>
    )}
    {editable && (
      <button
        type="button"
        className="button"
        aria-pressed={selecting}
        onClick={onSelecting}
      >
        {selecting ? t('common:projectList.done') : t('common:projectList.select2')}
      </button>
    )}
    {!editable && (
      <button
        type="button"
        className="button"
        onClick={() =>
          invoke<string>('get_community_examples_dir_cmd')
            .then((path) => invoke('open_path_in_explorer', { path }))
            .catch((failure: unknown) => notify(t('common:projectList.cannotOpenTheExamplesFolder') + open_failure_text(failure, isEnglish), true))
        }
      >
        {t('common:projectList.openTheExamplesFolder')}
      </button>
    )}
  </div>
  );
}

/** The project last worked on, with what this session's checks of it found. */
function LastProject({
  name,
  result,
  onContinue,
  onCheck,
}: {
  name: string;
  result: Parameters<typeof session_result_line>[0];
  onContinue: () => void;
  onCheck: () => void;
}) {
  const { t } = useTranslation();
  return (
    <section className="last-project" data-zarn-role="last-project">
      <div>
        <p className="eyebrow">{t('common:projectList.lastProject')}</p>
        <h2>{name}</h2>
        <p className="muted" data-zarn-role="last-project-results">
          {session_result_line(result, t)}
        </p>
      </div>
      <div className="row">
        <button type="button" className="button primary" onClick={onContinue}>
          {t('common:projectList.continue')}
        </button>
        <button type="button" className="button" onClick={onCheck}>
          {t('common:projectList.check')}
        </button>
      </div>
    </section>
  );
}

/** The list while it loads, when it could not be read, or when it holds nothing. */
function ListState({ view, editable, failure }: { view: ReturnType<typeof project_list_view>; editable: boolean; failure: string | null }) {
  const { t } = useTranslation();
  return (
    <>
  {view === 'loading' && (
    <p className="empty" role="status" data-zarn-role="project-list-loading">
      {editable ? t('common:projectList.loadingProjects') : t('common:projectList.loadingExampleProjects')}
    </p>
  )}
  {view === 'failed' && (
    <p className="error-line" role="alert">
      {editable ? t('common:projectList.cannotListTheProjects') : t('common:projectList.cannotListTheExampleProjects')}
      {failure}
    </p>
  )}
  {view === 'empty' && (
    <p className="empty">{editable ? t('common:projectList.noProjectsYetChooseNew') : t('common:projectList.noExampleProjects')}</p>
  )}
    </>
  );
}

export function ProjectList({
  tab,
  query,
  reloadToken,
  onOpen,
  notify,
}: {
  tab: ListTab;
  query: string;
  /** Changes when the project folders changed: the list is read again. */
  reloadToken: number;
  onOpen: (path: string, options: OpenOptions) => void;
  notify: (message: string, error?: boolean) => void;
}) {
  const { t } = useTranslation();
  const dialogs = useDialogs();
  const { availableBoards } = useHardware();
  const [listed, setListed] = useState<ListedProjects | null>(null);
  const projects = useMemo(() => (listed?.tab === tab ? listed.projects : []), [listed, tab]);
  const [loaded, setLoaded] = useState(0);
  const [filter, setFilter] = useState<FamilyFilter>('all');
  const [limit, setLimit] = useState(k_page_size);
  const [pins, setPins] = usePins();
  const [dialog, setDialog] = useState<ActionDialog | null>(null);
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<string[]>([]);
  const editable = tab === 'projects';

  const reload = useCallback(() => setLoaded((count) => count + 1), []);
  useEffect(() => {
    let alive = true;
    invoke<unknown>(tab === 'projects' ? 'list_projects' : 'list_community_examples').then(
      (value) => alive && setListed({ tab, projects: read_project_summaries(value), failure: null }),
      (failure: unknown) => {
        console.error(`[Dashboard] Failed to list ${tab}`, failure);
        if (alive) setListed({ tab, projects: [], failure: error_text(failure) });
      },
    );
    return () => {
      alive = false;
    };
  }, [tab, loaded, reloadToken]);

  useEffect(() => setLimit(k_page_size), [query, filter, tab]);
  useEffect(() => {
    setSelecting(false);
    setSelected([]);
    setFilter('all');
  }, [tab]);

  const shown = useMemo(
    () => shown_projects(projects, { query, filter: editable ? filter : 'all', pins: editable ? pins : [], boardName: board_name }),
    [projects, query, filter, pins, editable],
  );
  const selectedProjects = projects.filter((project) => selected.includes(project.path));

  const deleteSelected = async () => {
    const confirmed = await dialogs.confirm({
      tone: 'danger',
      title: t('common:projectList.deleteProjects'),
      message: `${t('common:projectList.deleteTheSelectedProjects', { length: selectedProjects.length })}\n${t('common:projectList.thisCannotBeUndone')}`,
    });
    if (!confirmed) return;
    const failures: string[] = [];
    for (const project of selectedProjects) {
      try {
        await invoke('delete_project', { path: project.path });
        setPins((current) => unpin(current, project.path));
      } catch (failure) {
        failures.push(`${project.name}: ${error_text(failure)}`);
      }
    }
    setSelected([]);
    setSelecting(false);
    if (failures.length > 0) await dialogs.alert({ type: 'warning', title: t('common:projectList.someProjectsWereNotDeleted'), message: failures.join('\n') });
    reload();
  };

  const sessionResults = useSessionResults();
  const lastWorked = editable ? last_project(projects, sessionResults) : null;
  const last = lastWorked?.project;
  const view = project_list_view(listed, tab, shown.length);

  return (
    <div className="project-list" data-zarn-role={`${tab}-list`}>
      {last && (
        <LastProject
          name={last.name}
          result={lastWorked?.result ?? null}
          onContinue={() => onOpen(last.path, open_options(availableBoards, last, false))}
          onCheck={() => onOpen(last.path, open_options(availableBoards, last, true))}
        />
      )}
      <ListToolbar
        editable={editable}
        families={families(projects)}
        filter={filter}
        setFilter={setFilter}
        selecting={selecting}
        selectedCount={selectedProjects.length}
        onRename={() => selectedProjects[0] && setDialog({ kind: 'rename', project: selectedProjects[0] })}
        onDelete={() => void deleteSelected()}
        onSelecting={() => {
          setSelecting(!selecting);
          setSelected([]);
        }}
        notify={notify}
      />
      <ListState view={view} editable={editable} failure={listed?.failure ?? null} />
      {view === 'cards' && (
        <ul className="project-grid">
          {shown.slice(0, limit).map((project) => (
            <ProjectCard
              key={project.path}
              project={project}
              editable={editable}
              pinned={is_pinned(pins, project.path)}
              selecting={selecting}
              selected={selected.includes(project.path)}
              onSelect={(on) => setSelected((current) => (on ? [...current, project.path] : current.filter((path) => path !== project.path)))}
              onOpen={() => onOpen(project.path, open_options(availableBoards, project, false))}
              onPin={() => setPins((current) => toggle_pin(current, project.path))}
              onAction={(kind) => setDialog({ kind, project })}
              notify={notify}
            />
          ))}
        </ul>
      )}
      {shown.length > limit && (
        <button type="button" className="button load-more" onClick={() => setLimit(limit + k_page_size)}>
          {t('common:projectList.loadMore')}
        </button>
      )}
      {dialog && (
        <ProjectActionDialog
          dialog={dialog}
          onClose={() => setDialog(null)}
          onDone={(renamed) => {
            setPins((current) => (renamed === null ? unpin(current, dialog.project.path) : repin(current, dialog.project.path, renamed)));
            setSelecting(false);
            setSelected([]);
            reload();
          }}
          onRefresh={reload}
        />
      )}
    </div>
  );
}
