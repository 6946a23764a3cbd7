// The home screen's project and example lists: the last project, family filters, pins, paging, card
// actions, and renaming or deleting one or many projects.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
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
import { useBilingual } from '../../i18n/i18n';
import { read_setting, write_setting } from '../../storage';
import type { OpenOptions } from '../app/open_options';
import { useHardware } from '../boards/hardware_context';
import { error_text, open_failure_text } from '../../core/commands/error_text';
import { Icon } from '../../components/icons';
import { last_project, session_result_line } from '../../core/dashboard/session_results';
import { useSessionResults } from './session_results_store';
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
  const { pick } = useBilingual();
  const [name, setName] = useState(dialog.project.name);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const rename = dialog.kind === 'rename';
  const title = rename ? pick('重命名工程', 'Rename project') : pick('删除工程', 'Delete project');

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
      setError(error_text(failure));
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
          {pick('新名称', 'New name')}
          <input value={name} onChange={(event) => setName(event.target.value)} />
        </label>
      ) : (
        <p className="dialog-message">
          {pick(`确定删除工程“${dialog.project.name}”吗？此操作不可撤销。`, `Delete the project "${dialog.project.name}"? This cannot be undone.`)}
        </p>
      )}
      {error && (
        <p className="error-line" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" disabled={busy} onClick={onClose}>
          {pick('取消', 'Cancel')}
        </button>
        <button type="button" className={`button ${rename ? 'primary' : 'danger'}`} {...k_dialog_primary} disabled={busy || (rename && name.trim() === '')} onClick={() => void run()}>
          {rename ? pick('重命名', 'Rename') : pick('删除', 'Delete')}
        </button>
      </div>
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
  const { pick, isEnglish } = useBilingual();
  return (
    <li className={`project-card ${selected ? 'selected' : ''}`} data-zarn-project={project.name}>
      {selecting && (
        <input type="checkbox" aria-label={pick(`选择 ${project.name}`, `Select ${project.name}`)} checked={selected} onChange={(event) => onSelect(event.target.checked)} />
      )}
      <button type="button" className="project-open" onClick={onOpen} title={project.path}>
        <strong data-zarn-external="">{project.name}</strong>
        <span className="muted">{board_name(project.board) || project.board}</span>
        <span className="muted small">
          {project.last_modified}
          {project.block_count !== undefined &&
            ` · ${pick(`${project.block_count} 个积木`, `${project.block_count} ${project.block_count === 1 ? 'block' : 'blocks'}`)}`}
        </span>
      </button>
      <div className="card-actions">
        {editable && (
          <button type="button" className="icon-button" aria-pressed={pinned} title={pinned ? pick('取消置顶', 'Unpin') : pick('置顶', 'Pin')} onClick={onPin}>
            <Icon name={pinned ? 'pinned' : 'pin'} />
          </button>
        )}
        <button
          type="button"
          className="icon-button"
          title={pick('复制路径', 'Copy path')}
          onClick={() =>
            navigator.clipboard.writeText(project.path).then(
              () => notify(pick('路径已复制到剪贴板', 'Path copied to the clipboard')),
              (failure: unknown) => notify(error_text(failure), true),
            )
          }
        >
          <Icon name="copy" />
        </button>
        <button
          type="button"
          className="icon-button"
          title={pick('在文件夹中显示', 'Show in folder')}
          onClick={() =>
            invoke('show_in_folder', { path: project.path }).catch((failure: unknown) =>
              notify(pick('无法显示文件夹：', 'Cannot show the folder: ') + open_failure_text(failure, isEnglish), true),
            )
          }
        >
          <Icon name="folder" />
        </button>
        {editable && (
          <>
            <button type="button" className="icon-button" title={pick('重命名', 'Rename')} onClick={() => onAction('rename')}>
              ✎
            </button>
            <button type="button" className="icon-button" title={pick('删除', 'Delete')} onClick={() => onAction('delete')}>
              <Icon name="trash" />
            </button>
          </>
        )}
      </div>
    </li>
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
  const { pick, isEnglish } = useBilingual();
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
      title: pick('批量删除工程', 'Delete projects'),
      message: `${pick(`确定删除选中的 ${selectedProjects.length} 个工程吗？`, `Delete the ${selectedProjects.length} selected projects?`)}\n${pick('此操作不可撤销。', 'This cannot be undone.')}`,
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
    if (failures.length > 0) await dialogs.alert({ type: 'warning', title: pick('部分删除失败', 'Some projects were not deleted'), message: failures.join('\n') });
    reload();
  };

  const sessionResults = useSessionResults();
  const lastWorked = editable ? last_project(projects, sessionResults) : null;
  const last = lastWorked?.project;
  const view = project_list_view(listed, tab, shown.length);

  return (
    <div className="project-list" data-zarn-role={`${tab}-list`}>
      {last && (
        <section className="last-project" data-zarn-role="last-project">
          <div>
            <p className="eyebrow">{pick('上次的工程', 'Last project')}</p>
            <h2>{last.name}</h2>
            <p className="muted" data-zarn-role="last-project-results">
              {session_result_line(lastWorked?.result ?? null, pick)}
            </p>
          </div>
          <div className="row">
            <button type="button" className="button primary" onClick={() => onOpen(last.path, open_options(availableBoards, last, false))}>
              {pick('继续', 'Continue')}
            </button>
            <button type="button" className="button" onClick={() => onOpen(last.path, open_options(availableBoards, last, true))}>
              {pick('检查', 'Check')}
            </button>
          </div>
        </section>
      )}
      <div className="list-toolbar">
        {editable && (
          <div className="segmented" role="group" aria-label={pick('板卡系列', 'Board families')}>
            {['all', ...families(projects), 'pinned'].map((family) => (
              <button key={family} type="button" aria-pressed={filter === family} onClick={() => setFilter(family)}>
                {family === 'all' ? pick('全部', 'All') : family === 'pinned' ? pick('置顶', 'Pinned') : family}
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
              disabled={selectedProjects.length !== 1}
              onClick={() => selectedProjects[0] && setDialog({ kind: 'rename', project: selectedProjects[0] })}
            >
              {pick('重命名', 'Rename')}
            </button>
            <button type="button" className="button danger" disabled={selectedProjects.length === 0} onClick={() => void deleteSelected()}>
              {pick('删除所选', 'Delete selected')}
            </button>
          </>
        )}
        {editable && (
          <button
            type="button"
            className="button"
            aria-pressed={selecting}
            onClick={() => {
              setSelecting(!selecting);
              setSelected([]);
            }}
          >
            {selecting ? pick('完成', 'Done') : pick('选择', 'Select')}
          </button>
        )}
        {!editable && (
          <button
            type="button"
            className="button"
            onClick={() =>
              invoke<string>('get_community_examples_dir_cmd')
                .then((path) => invoke('open_path_in_explorer', { path }))
                .catch((failure: unknown) => notify(pick('无法打开示例文件夹：', 'Cannot open the examples folder: ') + open_failure_text(failure, isEnglish), true))
            }
          >
            {pick('打开示例文件夹', 'Open the examples folder')}
          </button>
        )}
      </div>
      {view === 'loading' && (
        <p className="empty" role="status" data-zarn-role="project-list-loading">
          {editable ? pick('正在读取工程…', 'Loading projects…') : pick('正在读取示例工程…', 'Loading example projects…')}
        </p>
      )}
      {view === 'failed' && (
        <p className="error-line" role="alert">
          {editable ? pick('无法读取工程列表：', 'Cannot list the projects: ') : pick('无法读取示例工程：', 'Cannot list the example projects: ')}
          {listed?.failure}
        </p>
      )}
      {view === 'empty' && (
        <p className="empty">{editable ? pick('还没有工程。点击“新建工程”开始。', 'No projects yet. Choose "New project" to start.') : pick('没有示例工程。', 'No example projects.')}</p>
      )}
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
          {pick('加载更多', 'Load more')}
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
