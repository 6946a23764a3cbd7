// The page for a new project: the board catalogue with search and categories, the project name, and
// creation through the core. Back returns to the dashboard.
import type { Translate } from '../../i18n/i18n';
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke, subscribe } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { ThemeMenu } from '../../components/theme_menu';
import { board_card_facts, board_card_picture, board_categories, board_category, board_identity, type BoardRecord } from '../../core/boards/catalogue';
import { delete_board } from '../../core/boards/board_manager';
import type { BundledPackageIndex } from '../../core/boards/core_readiness';
import { core_install_offer, summarize_deletion_warnings } from '../../core/boards/package_manager';
import { acceleration_evidence } from '../../core/boards/acceleration_evidence';
import { apply_progress, fail_qualification, finish_qualification, initial_items, type QualificationItem } from '../../core/boards/profile_qualification';
import {
  board_facts,
  core_is_known_bad,
  evaluate_passport,
  expiration_line,
  expiration_reason_codes,
  installed_core_version,
  passport_facts,
  read_success_history,
  success_summary,
  type InstalledCoreVersions,
  type SuccessRecord,
} from '../../core/boards/passport_view';
import { k_default_passport_filters, passport_filters_admit, passport_filters_are_default, type PassportFilters } from '../../core/boards/passport_filters';
import { error_text } from '../../core/commands/error_text';

import type { OpenOptions } from '../app/open_options';
import { QualityReportView } from '../libraries/quality_report_view';
import { BoardCardPicture } from './board_picture';
import { BoardPackageImport, type Notify } from './board_package_import';
import { useBundledPackageIndex } from './core_install';
import { CoreManager } from './core_manager';
import { useHardware } from './hardware_context';
import { useCoreInstallFlow } from './install_terminal';

type Toast = { text: string; kind: Parameters<Notify>[1] };

/** One toast at a time; all but "loading" hide after 3 seconds. */
function useToast(): [Toast | null, Notify] {
  const [toast, setToast] = useState<Toast | null>(null);
  useEffect(() => {
    if (!toast || toast.kind === 'loading') return;
    const timer = setTimeout(() => setToast(null), 3000);
    return () => clearTimeout(timer);
  }, [toast]);
  return [toast, useCallback<Notify>((text, kind) => setToast({ text, kind }), [])];
}

function matches(board: BoardRecord, query: string): boolean {
  const needle = query.trim().toLowerCase();
  if (!needle) return true;
  return [board.name, board.fqbn_base, board.fqbn, board.vendor, board.author, board.version].some((text) => text.toLowerCase().includes(needle));
}

/** One board of the catalogue: its card with its passport, and for a third-party board its actions. */
function BoardCard({
  board,
  installed,
  selected,
  chosen,
  onSelect,
  onRemove,
  passports,
  notify,
}: {
  board: BoardRecord;
  installed: Record<string, string> | null;
  selected: boolean;
  /** The board is the one chosen, as the catalogue lists it now. */
  chosen: boolean;
  onSelect: () => void;
  onRemove: () => void;
  passports: {
    history: ReturnType<typeof useSuccessHistory>;
    bundled: ReturnType<typeof useBundledPackageIndex>;
    qualification: ReturnType<typeof useQualifications>[0][string];
    onQualification: ReturnType<typeof useQualifications>[1];
    onChanged: () => Promise<void>;
  };
  notify: ReturnType<typeof useToast>[1];
}) {
  const { t } = useTranslation();
  const { history, bundled, qualification, onQualification, onChanged } = passports;
  return (
    <li>
      <button
        type="button"
        className="board-card"
        aria-pressed={selected}
        data-zarn-board={board.fqbn}
        data-zarn-board-id={board.id}
        data-zarn-board-usable={board.is_custom ? String(board.usable !== false) : undefined}
        disabled={board.fqbn === ''}
        onClick={onSelect}
      >
        <BoardCardPicture picture={board_card_picture(board)} />
        {/* The name comes from the board's package (boards.txt or board.json), not from the interface. */}
        <strong data-zarn-external="">{board.name}</strong>
        {!evaluate_passport(board, installed, t).canCreateProject && (
          <span className="chip warning" data-zarn-role="board-not-creatable">
            {t('build:boardSelector.notAvailableYet')}
          </span>
        )}
        <span className="muted">{board.fqbn_base || t('build:boardSelector.noRealFqbnDeclared')}</span>
        <span className="muted">
          {board_card_facts(board, t)}
        </span>
        <AccelerationChip board={board} installed={installed} />
        {board.is_custom && <PassportStages board={board} installed={installed} history={history} />}
      </button>
      <PassportDetails board={board} installed={installed} history={history} bundled={bundled} chosen={chosen} notify={notify} />
      {board.is_custom && (
        <span className="board-card-actions">
          <PassportActions
            board={board}
            installed={installed}
            qualification={qualification}
            onQualification={onQualification}
            notify={notify}
            onChanged={onChanged}
          />
          <button type="button" className="button" data-zarn-role="board-delete" data-zarn-board-id={board.id} onClick={onRemove}>
            {t('build:boardSelector.delete')}
          </button>
        </span>
      )}
    </li>
  );
}

/** The project's name and Create, with why Create is grey and the install that lifts it. */
function CreateForm({
  selected,
  blocked,
  name,
  setName,
  creating,
  error,
  notice,
  onCreate,
  onBack,
}: {
  selected: BoardRecord | null;
  /** The chosen board's passport keeps a project from being made on it. */
  blocked: boolean;
  name: string;
  setName: (name: string) => void;
  creating: boolean;
  error: string | null;
  notice: ReactNode;
  onCreate: () => void;
  onBack: () => void;
}) {
  const { t } = useTranslation();
  // A form, so that Enter in the name creates the project as the button does (never while it is disabled).
  return (
    <form
      className="board-selector-footer"
      onSubmit={(event) => {
        event.preventDefault();
        onCreate();
      }}
    >
      {/* Why Create is grey, and the install that lifts it, beside Create whatever the catalogue shows. */}
      {notice}
      <span>
        {t('build:boardSelector.targetBoard')}
        {selected ? selected.name : t('build:boardSelector.noneSelected')}
      </span>
      <input
        aria-label={t('build:boardSelector.projectName')}
        placeholder={
          !selected ? t('build:boardSelector.chooseABoardFirst') : blocked ? t('build:boardSelector.resolveWhatTheBoardPassport') : t('build:boardSelector.eGMyrobot01')
        }
        value={name}
        onChange={(event) => setName(event.target.value)}
      />
      {error && <span className="notice error">{error}</span>}
      <button type="button" className="button" onClick={onBack}>
        {t('build:boardSelector.cancel')}
      </button>
      <button type="submit" className="button primary" disabled={!selected || blocked || name.trim() === '' || creating}>
        {t('build:boardSelector.createProject')}
      </button>
    </form>
  );
}

export function BoardSelector({ onBack, onCreated }: { onBack: () => void; onCreated: (path: string, options: OpenOptions) => void }) {
  const { t } = useTranslation();
  
  const dialogs = useDialogs();
  const { availableBoards: boards, setActiveBoard, reloadBoards, activeBoardPackageId, installedCoreVersions, installedCoresRead, refreshInstalledCores } = useHardware();
  const installed = installedCoresRead ? installedCoreVersions : null;
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState('all');
  const [filters, setFilters] = useState<PassportFilters>(k_default_passport_filters);
  const [selected, setSelected] = useState<BoardRecord | null>(null);
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [manager, setManager] = useState<'import' | 'cores' | null>(null);
  const [toast, notify] = useToast();
  const history = useSuccessHistory();
  const [qualifications, setQualification] = useQualifications();
  const bundled = useBundledPackageIndex();
  // The installed cores are read when the screen opens and again whenever the core manager closes.
  useEffect(() => {
    if (manager === null) void refreshInstalledCores();
  }, [manager, refreshInstalledCores]);
  const shown = boards.filter(
    (board) => (category === 'all' || board_category(board) === category) && matches(board, query) && passport_filters_admit(filters, passport_facts(board, installed)),
  );
  const hidden = selected !== null && !shown.some((board) => board.id === selected.id);
  // The chosen board as the catalogue lists it now: a core install or a passport refresh changes its passport.
  const chosen = selected && (boards.find((board) => board.id === selected.id) ?? selected);
  const passport = chosen && evaluate_passport(chosen, installed, t);
  const blocked = passport !== null && !passport.canCreateProject;
  // A selected board the filters hide is no longer the choice.
  useEffect(() => {
    if (hidden) setSelected(null);
  }, [hidden]);

  const create = async () => {
    if (!selected || name.trim() === '') return;
    if (!boards.some((board) => board.id === selected.id)) {
      await dialogs.alert({ type: 'warning', message: t('build:boardSelector.theChosenBoardIsNo') });
      setSelected(null);
      return;
    }
    if (passport && !passport.canCreateProject) {
      await dialogs.alert({ type: 'warning', message: passport.blockedReason });
      return;
    }
    setCreating(true);
    setError(null);
    const options: OpenOptions = { forcedBoard: selected.parts, forcedBoardPackageId: board_identity(selected) };
    setActiveBoard(selected.fqbn, board_identity(selected));
    try {
      const created = await invoke<{ path?: unknown }>('create_project', {
        name: name.trim(),
        board: selected.fqbn,
        boardPackageId: board_identity(selected),
        templateId: 'empty',
      });
      if (typeof created?.path === 'string') onCreated(created.path, options);
    } catch (failure) {
      setError(String(failure));
    } finally {
      setCreating(false);
    }
  };

  const remove = async (board: BoardRecord) => {
    if (!(await dialogs.confirm({ message: t('build:boardSelector.deleteThisCannotBeUndone', { name: board.name }), tone: 'danger' }))) return;
    notify(t('build:boardSelector.deleting', { name: board.name }), 'loading');
    try {
      const summary = summarize_deletion_warnings(await delete_board(invoke, board.id), t);
      if (selected?.id === board.id) setSelected(null);
      if (activeBoardPackageId === board.id) setActiveBoard(board.fqbn);
      await reloadBoards();
      notify(
        summary ? t('build:boardSelector.boardDeletedSomeCleanUp', { summary }) : t('build:boardSelector.deleted', { name: board.name }),
        summary ? 'info' : 'success',
      );
    } catch (failure) {
      notify(error_text(failure), 'error');
    }
  };

  return (
    <div className="board-selector" data-zarn-role="board-selector">
      <header className="page-header">
        <button type="button" className="button" title={t('build:boardSelector.backToProjects')} onClick={onBack}>
          ← {t('boardSelector.back')}
        </button>
        <h1>{t('build:boardSelector.newProject')}</h1>
        <button type="button" className="button" data-zarn-role="board-package-import-open" onClick={() => setManager('import')}>
          {t('build:boardSelector.thirdPartyBoards')}
        </button>
        <button type="button" className="button" data-zarn-role="core-manager-open" onClick={() => setManager('cores')}>
          {t('build:boardSelector.coreManager')}
        </button>
        <ThemeMenu />
      </header>
      <main className="canvas board-catalogue">
        <div className="catalogue-head">
          <h2>
            {t('build:boardSelector.boardCatalog')} <span className="muted">{`${shown.length} / ${boards.length}`}</span>
          </h2>
          <input type="search" placeholder={t('build:boardSelector.searchBoards')} value={query} onChange={(event) => setQuery(event.target.value)} />
        </div>
        <div className="segmented" role="group" aria-label={t('build:boardSelector.boardCategories')}>
          {board_categories(boards).map((item) => (
            <button key={item} type="button" aria-pressed={category === item} onClick={() => setCategory(item)}>
              {category_label(item, t)}
            </button>
          ))}
        </div>
        <PassportFilterBar filters={filters} onChange={setFilters} />
        {boards.length === 0 && <p className="muted">{t('build:boardSelector.scanningBoards')}</p>}
        <ul className="board-cards">
          {shown.map((board) => (
            <BoardCard
              key={board.id}
              board={board}
              installed={installed}
              selected={selected?.id === board.id}
              chosen={chosen?.id === board.id}
              onSelect={() => setSelected(board)}
              onRemove={() => void remove(board)}
              passports={{ history, bundled, qualification: qualifications[board.id], onQualification: setQualification, onChanged: reloadBoards }}
              notify={notify}
            />
          ))}
        </ul>
      </main>
      {manager === 'import' && <BoardPackageImport onClose={() => setManager(null)} notify={notify} />}
      {manager === 'cores' && <CoreManager onClose={() => setManager(null)} notify={notify} />}
      {toast && (
        <div className={`toast ${toast.kind}`} role="status" data-zarn-role="board-toast" data-zarn-toast-kind={toast.kind}>
          {toast.text}
        </div>
      )}
      <CreateForm
        selected={selected}
        blocked={blocked}
        name={name}
        setName={setName}
        creating={creating}
        error={error}
        notice={chosen && passport?.blockedReason ? <BlockedNotice board={chosen} reason={passport.blockedReason} installed={installed} bundled={bundled} notify={notify} /> : null}
        onCreate={() => void create()}
        onBack={onBack}
      />
    </div>
  );
}

const k_passport_filters: [keyof PassportFilters, string][] = [
  ['deviceVerified', 'build:boardSelector.passportFilter.deviceVerified'],
  ['environmentUsable', 'build:boardSelector.passportFilter.environmentUsable'],
  ['recommendedCore', 'build:boardSelector.passportFilter.recommendedCore'],
  ['showExpired', 'build:boardSelector.passportFilter.showExpired'],
];

function PassportFilterBar({ filters, onChange }: { filters: PassportFilters; onChange: (filters: PassportFilters) => void }) {
  const { t } = useTranslation();
  return (
    <div className="row" role="group" aria-label={t('build:boardSelector.passportFilters')} data-zarn-role="board-passport-filters">
      <span className="muted">{t('build:boardSelector.passportFilters')}</span>
      {k_passport_filters.map(([key, label]) => (
        <label key={key}>
          <input type="checkbox" data-zarn-filter={key} checked={filters[key]} onChange={(event) => onChange({ ...filters, [key]: event.target.checked })} /> {t(label)}
        </label>
      ))}
      {!passport_filters_are_default(filters) && (
        <button type="button" className="button" data-zarn-role="board-passport-filters-reset" onClick={() => onChange(k_default_passport_filters)}>
          {t('build:boardSelector.resetPassportFilters')}
        </button>
      )}
    </div>
  );
}

/** The manifest's schema version, when the listing carries the manifest. */
function schema_version(board: BoardRecord): number | null {
  const version = board.manifest?.schema_version;
  return typeof version === 'number' ? version : null;
}

/** "安装核心" while the board's core is missing, "安装推荐版本" while another version is installed. */
function CoreInstallAction({ board, installed, bundled, notify }: { board: BoardRecord; installed: InstalledCoreVersions | null; bundled: BundledPackageIndex | null; notify: Notify }) {
  const { t } = useTranslation();
  const flow = useCoreInstallFlow(notify);
  const offer = installed && core_install_offer(board, installed_core_version(board, installed), (key) => localStorage.getItem(key), bundled);
  if (!offer && flow.terminal === null) return null;
  return (
    <div className="board-card-actions">
      {offer && (
        <button type="button" className="button" data-zarn-role="board-core-install" data-zarn-board-id={board.id} disabled={flow.installing} onClick={() => void flow.install(offer.package, offer.version, offer.indexUrl)}>
          {offer.kind === 'core' ? t('build:boardSelector.installCore') : t('build:boardSelector.installRecommendedVersion')}
        </button>
      )}
      {flow.terminal}
    </div>
  );
}

const k_item_labels: Record<QualificationItem['status'], string> = {
  passed: 'build:boardSelector.passed',
  warning: 'build:boardSelector.needsRevalidation',
  failed: 'build:boardSelector.failed',
  running: 'build:boardSelector.verifying',
  pending: 'build:boardSelector.pending',
};

/**
 * Qualifying a package's validation profiles with their progress, and a refresh of its passport; both
 * reload the boards afterwards.
 */
interface Qualification {
  running: boolean;
  items: QualificationItem[];
  knownBad: boolean;
}

/** The qualification of each board id, kept while the screen is open; progress events update the running ones. */
function useQualifications(): [Record<string, Qualification>, (id: string, qualification: Qualification) => void] {
  const [state, setState] = useState<Record<string, Qualification>>({});
  const running = Object.values(state).some((qualification) => qualification.running);
  useEffect(() => {
    if (!running) return;
    const apply = ({ payload }: { payload: unknown }) =>
      setState((previous) =>
        Object.fromEntries(
          Object.entries(previous).map(([id, qualification]) => [id, qualification.running ? { ...qualification, items: apply_progress(qualification.items, payload, id, qualification.knownBad) } : qualification]),
        ),
      );
    const stops = [subscribe<unknown>('board-profile-qualification-progress', apply), subscribe<unknown>('board-profile-validation-progress', apply)];
    return () => stops.forEach((stop) => stop());
  }, [running]);
  const set = useCallback((id: string, qualification: Qualification) => setState((previous) => ({ ...previous, [id]: qualification })), []);
  return [state, set];
}

function PassportActions({
  board,
  installed,
  qualification,
  onQualification,
  notify,
  onChanged,
}: {
  board: BoardRecord;
  installed: InstalledCoreVersions | null;
  qualification: Qualification | undefined;
  onQualification: (id: string, qualification: Qualification) => void;
  notify: Notify;
  onChanged: () => Promise<void>;
}) {
  const { refreshInstalledCores } = useHardware();
  const { t } = useTranslation();
  const [refreshing, setRefreshing] = useState(false);
  const running = refreshing || qualification?.running === true;
  const items = qualification?.items ?? [];
  const [structure, environment] = evaluate_passport(board, installed, t).stages;
  const allowed = structure.status !== 'failed' && structure.status !== 'pending' && environment.status !== 'failed';

  const qualify = async () => {
    const knownBad = core_is_known_bad(board);
    const started = initial_items(board);
    onQualification(board.id, { running: true, items: started, knownBad });
    notify(t('build:boardSelector.compilingTheConfigurationsTheBoard'), 'loading');
    let outcome;
    try {
      outcome = finish_qualification(started, await invoke('qualify_board_profiles', { boardId: board.id }), knownBad, t);
    } catch (failure) {
      outcome = fail_qualification(started, error_text(failure), t);
    }
    onQualification(board.id, { running: false, items: outcome.items, knownBad });
    notify(outcome.toast, outcome.kind);
    await onChanged();
  };
  const refresh = async () => {
    setRefreshing(true);
    notify(t('build:boardSelector.refreshingTheBoardPassport'), 'loading');
    let refreshed = true;
    try {
      await invoke('get_board_passport', { boardId: board.id });
    } catch {
      refreshed = false;
    }
    await onChanged();
    await refreshInstalledCores();
    setRefreshing(false);
    notify(refreshed ? t('build:boardSelector.boardPassportRefreshed') : t('build:boardSelector.localBoardStateRefreshed'), 'success');
  };
  return (
    <>
      <button
        type="button"
        className="button"
        data-zarn-role="board-qualify"
        data-zarn-board-id={board.id}
        disabled={!allowed || running}
        title={allowed ? undefined : t('build:boardSelector.passTheStructureCheckAnd')}
        onClick={() => void qualify()}
      >
        {t('build:boardSelector.verifyProfilesAutomatically')}
      </button>
      <button type="button" className="button" data-zarn-role="board-passport-refresh" data-zarn-board-id={board.id} disabled={running} onClick={() => void refresh()}>
        {t('build:boardSelector.refreshCertification')}
      </button>
      {items.length > 0 && (
        <ul className="plain-list" data-zarn-role="board-qualification-progress">
          {items.map((item) => (
            <li key={item.profile} data-zarn-qualification-status={item.status}>
              {`${item.index}/${item.total} ${item.profile}`} <span className={`chip ${item.status}`}>{t(k_item_labels[item.status])}</span> {item.message}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

/** The board success history: null while it is read, "failed" when it could not be. */
type History = SuccessRecord[] | null | 'failed';

/** Reads the history when the screen opens and again whenever it changed. */
function useSuccessHistory(): History {
  const [history, setHistory] = useState<History>(null);
  useEffect(() => {
    const read = () =>
      invoke('get_board_success_history').then(
        (answer) => setHistory(read_success_history(answer)),
        () => setHistory('failed'),
      );
    void read();
    return subscribe('board-success-history-changed', () => void read());
  }, []);
  return history;
}

/** Whether the acceleration evidence the application carries covers the board under its installed core. */
function AccelerationChip({ board, installed }: { board: BoardRecord; installed: InstalledCoreVersions | null }) {
  const { t } = useTranslation();
  const evidence = acceleration_evidence(board.fqbn, installed_core_version(board, installed), t);
  return (
    <span className="chip" title={evidence.detail} data-zarn-role="board-komb-core-status" data-zarn-acceleration={evidence.status}>
      {evidence.label}
    </span>
  );
}

/** What blocks creating a project on the board, carrying the install that lifts it. */
function BlockedNotice({ board, reason, installed, bundled, notify }: { board: BoardRecord; reason: string; installed: InstalledCoreVersions | null; bundled: BundledPackageIndex | null; notify: Notify }) {
  const { t } = useTranslation();
  return (
    <div className="notice warning blocked-notice">
      <p data-zarn-role="board-passport-blocked">
        {t('build:boardSelector.blocksCreation')}
        {reason}
      </p>
      <CoreInstallAction board={board} installed={installed} bundled={bundled} notify={notify} />
    </div>
  );
}

/**
 * The card's details, beside the card's button (a toggle cannot sit inside one). What blocks creation
 * comes first, with its install; for the chosen board both stand in the footer beside Create instead.
 */
function PassportDetails({
  board,
  installed,
  history,
  bundled,
  chosen,
  notify,
}: {
  board: BoardRecord;
  installed: InstalledCoreVersions | null;
  history: History;
  bundled: BundledPackageIndex | null;
  chosen: boolean;
  notify: Notify;
}) {
  const { t } = useTranslation();
  const evaluation = evaluate_passport(board, installed, t);
  const records = Array.isArray(history) ? success_summary(history, board, installed_core_version(board, installed)).records : null;
  return (
    <details data-zarn-role="board-passport-details" data-zarn-board-id={board.id}>
      <summary>{t('build:boardSelector.boardStatusDetails')}</summary>
      {evaluation.blockedReason ? (
        !chosen && <BlockedNotice board={board} reason={evaluation.blockedReason} installed={installed} bundled={bundled} notify={notify} />
      ) : (
        <CoreInstallAction board={board} installed={installed} bundled={bundled} notify={notify} />
      )}
      {board.is_custom && evaluation.canCreateProject && evaluation.needsLocalCertification && (
        <p className="muted" data-zarn-role="board-passport-revalidation">
          {t('build:boardSelector.usableThisEnvironmentIsNot')}
        </p>
      )}
      <ul className="plain-list">
        {evaluation.stages.map((stage) => (
          <li key={stage.id} data-zarn-role="board-passport-stage-detail" data-zarn-stage={stage.id}>
            {t('build:boardSelector.text', { label: stage.label, summary: stage.summary })}
            {stage.detail && <span className="muted">{t('build:boardSelector.text2', { detail: stage.detail })}</span>}
          </li>
        ))}
      </ul>
      <section data-zarn-role="board-success-records">
        <h4>{t('build:boardSelector.successesOnThisComputer')}</h4>
        <p className="muted">{t('build:boardSelector.onlySuccessfulCompilesAndNormal')}</p>
        {records === null ? (
          <p className="muted">{history === 'failed' ? t('build:boardSelector.theRecordsCouldNotBe') : t('build:boardSelector.readingTheRecords')}</p>
        ) : (
          <ul className="plain-list">
            {records.map((record) => (
              <li key={`${record.operation}:${record.fqbn}:${record.completedAt}`}>{`${record.operation === 'compile' ? t('build:boardSelector.compile') : t('build:boardSelector.upload')} · ${record.fqbn} · Core ${record.coreVersion} · ${record.completedAt}`}</li>
            ))}
          </ul>
        )}
      </section>
      {(board.is_custom || board.quality_report) && <QualityReportView report={board.quality_report} source={board.is_custom ? t('build:boardSelector.thirdPartyBoardPackage') : undefined} schemaVersion={schema_version(board)} />}
      <dl>
        {board_facts(board, installed, t).map((fact) => (
          <div key={fact.label} data-zarn-role="board-passport-fact">
            <dt>{fact.label}</dt>
            <dd>{fact.value}</dd>
          </div>
        ))}
      </dl>
      {evaluation.actions.length > 0 && (
        <ul className="plain-list" data-zarn-role="board-passport-actions">
          {evaluation.actions.map((action) => (
            <li key={action}>{action}</li>
          ))}
        </ul>
      )}
    </details>
  );
}

function PassportStages({ board, installed, history }: { board: BoardRecord; installed: InstalledCoreVersions | null; history: History }) {
  const { t, i18n } = useTranslation();
  
  const evaluation = evaluate_passport(board, installed, t);
  const expiry = expiration_line(expiration_reason_codes(board), (code) => {
    const key = `boardSelector.passport.expiration.${code}`;
    return i18n.exists(key) ? t(key) : undefined;
  }, t);
  const successes = Array.isArray(history) ? success_summary(history, board, installed_core_version(board, installed)) : null;
  const tooltip = successes?.records.length
    ? successes.records.map((record) => `${record.fqbn} · Core ${record.coreVersion} · ${record.completedAt}`).join('\n')
    : t('build:boardSelector.noTraceableRecordsYetThat');
  return (
    <span className="passport-stages" data-zarn-role="board-passport" data-zarn-can-create={String(evaluation.canCreateProject)}>
      {evaluation.stages.map((stage) => (
        <span key={stage.id} className={`chip ${stage.status}`} title={stage.summary} data-zarn-role="board-passport-stage" data-zarn-stage={stage.id} data-zarn-stage-status={stage.status}>
          {stage.label}
        </span>
      ))}
      <span className="muted" title={tooltip} data-zarn-role="board-success-history" data-zarn-compile-count={successes?.compile ?? ''}>
        {successes === null
          ? history === 'failed'
            ? t('build:boardSelector.theRecordsCouldNotBe')
            : t('build:boardSelector.readingTheRecords')
          : [
              successes.compile > 0
                ? t('build:boardSelector.compiledHereConfigurationS', { compile: successes.compile })
                : t('build:boardSelector.noCompileWithThisCore'),
              successes.upload > 0
                ? t('build:boardSelector.uploadedConfigurationS', { upload: successes.upload })
                : t('build:boardSelector.noUploadWithThisCore'),
            ].join(' / ')}
      </span>
      {expiry && (
        <span className="muted" data-zarn-role="board-passport-expiry">
          {expiry}
        </span>
      )}
      {evaluation.blockedReason && <span className="muted">{evaluation.blockedReason}</span>}
    </span>
  );
}

function category_label(category: string, t: Translate): string {
  if (category === 'all') return t('build:boardSelector.all');
  if (category === 'custom') return t('build:boardSelector.custom');
  if (category === 'esp32') return 'ESP32';
  if (category === 'arduino') return 'Arduino';
  if (category === 'other') return t('build:boardSelector.other');
  return category.slice('vendor:'.length);
}
