// The project's last working version: what the last normal upload that reached the board was made of,
// what has changed since, its locked rebuild, its firmware flashed back on request, or the kept version
// deleted.
import type { Translate } from '../../i18n/i18n';
import { useTranslation } from 'react-i18next';
import { useCallback, useEffect, useRef, useState } from 'react';
import { ConfirmActions } from '../../components/confirm_actions';
import { Modal } from '../../components/modal';
import './safety.css';
import { invoke } from '../../bridge/ipc';
import { is_english } from '../../i18n/i18n';
import { refusal_text } from '../../core/commands/refusals';
import type { SerialHandoff } from '../../core/build_run/build_run';
import { complete_restore } from '../../core/last_working/complete_restore';
import { restore_last_working_firmware } from '../../core/last_working/firmware_restore';
import { rebuild_last_working_locked } from '../../core/last_working/locked_rebuild';
import { compare_last_working_version, type CurrentProjectState, type DiffGroup, type DiffReport } from '../../core/last_working/version_compare';
import type { ProjectCheckpoint } from '../../core/recovery/recovery_state';
import { device_evidence, flashed_segment_count, version_checkpoint, type LastWorkingVersionView } from '../../core/last_working/version_view';

type Action = 'project' | 'rebuild' | 'firmware' | 'complete' | 'delete';

/** The kept version as the core holds it, and its comparison with the project as the editor holds it now. */
function useKeptVersion(projectPath: string, current: () => CurrentProjectState | null) {
  const { t } = useTranslation();
  const [version, setVersion] = useState<LastWorkingVersionView | null>(null);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState<string | null>(null);
  const [report, setReport] = useState<DiffReport | null>(null);
  const [comparing, setComparing] = useState(false);
  const [compareFailure, setCompareFailure] = useState<string | null>(null);

  // The editor's state is read when a comparison runs, never a reason to read the version again.
  const currentNow = useRef(current);
  currentNow.current = current;
  const compare = useCallback(
    (kept: LastWorkingVersionView) => {
      setComparing(true);
      setCompareFailure(null);
      try {
        const now = currentNow.current();
        if (!now) throw new Error(t('recovery:lastWorkingDialog.theBlockWorkspaceIsNot'));
        setReport(compare_last_working_version(kept, now, t));
      } catch (error) {
        setReport(null);
        setCompareFailure(t('recovery:lastWorkingDialog.failedToCompare', { errorText: refusal_text(error, t) }));
      } finally {
        setComparing(false);
      }
    },
    [t],
  );

  const read = useCallback(async () => {
    setLoading(true);
    setFailure(null);
    try {
      const kept = (await invoke<LastWorkingVersionView | null>('get_last_working_version', { projectPath })) ?? null;
      setVersion(kept);
      setReport(null);
      if (kept) compare(kept);
    } catch (error) {
      setFailure(t('recovery:lastWorkingDialog.failedToReadTheLast', { errorText: refusal_text(error, t) }));
    } finally {
      setLoading(false);
    }
  }, [projectPath, t, compare]);
  useEffect(() => {
    void read();
  }, [read]);

  return { version, loading, failure, report, comparing, compareFailure, compare, read };
}

/** Each action's question, what it does, and its button. */
function action_questions(t: Translate, port: string | null): Record<Action, [string, string, string]> {
  return {
  project: [t('recovery:lastWorkingDialog.restoreTheLastWorkingProject'), t('recovery:lastWorkingDialog.restoresTheBlocksSourceAnd'), t('recovery:lastWorkingDialog.restoreProject')],
  rebuild: [
    t('recovery:lastWorkingDialog.rebuildCleanlyWithTheLocked'),
    t('recovery:lastWorkingDialog.anIsolatedBuildChecksZarn'),
    t('recovery:lastWorkingDialog.lockedRebuild'),
  ],
  firmware: [
    t('recovery:lastWorkingDialog.flashTheLastWorkingFirmware'),
    t('recovery:lastWorkingDialog.theProjectStaysAsIt', { value: port ?? '' }),
    t('recovery:lastWorkingDialog.restoreFirmware'),
  ],
  complete: [
    t('recovery:lastWorkingDialog.restoreTheWholeLastWorking'),
    t('recovery:lastWorkingDialog.protectsTheCurrentStateThen'),
    t('recovery:lastWorkingDialog.completeRestore'),
  ],
  delete: [
    t('recovery:lastWorkingDialog.deleteTheLastWorkingVersion'),
    t('recovery:lastWorkingDialog.onlyTheVersionKeptOn'),
    t('recovery:lastWorkingDialog.delete'),
  ],
};
}

/** What the kept version was made of: when, the board and core, the device evidence and the firmware. */
function VersionCards({ version, time }: { version: LastWorkingVersionView; time: (text: string) => string }) {
  const { t } = useTranslation();
  return (
    <div className="last-working-cards" data-zarn-role="last-working-cards" data-zarn-version={version.id}>
      <section>
        <strong>{time(version.verifiedAt)}</strong>
        <span>{version.project.name}</span>
      </section>
      <section>
        <strong>{t('recovery:lastWorkingDialog.boardAndCore')}</strong>
        <span>
          {version.environment.coreId}@{version.environment.coreVersion ?? t('recovery:lastWorkingDialog.unknown')}
        </span>
        <span className="muted">{version.environment.fqbn}</span>
      </section>
      <section>
        <strong>{t('recovery:lastWorkingDialog.deviceEvidence')}</strong>
        <span>
          {device_evidence(version, t)}
        </span>
      </section>
      <section>
        <strong>{t('recovery:lastWorkingDialog.restorableFirmware')}</strong>
        <span>{t('recovery:lastWorkingDialog.flashedSegmentS', { flashedSegmentCount: flashed_segment_count(version) })}</span>
        <span className="muted">
          {version.environment.optimization} · {version.environment.compileProfile}
        </span>
      </section>
    </div>
  );
}

/** Why it worked last time: the comparison with the project as it is now. */
function ComparePart({
  comparing,
  busy,
  failure,
  report,
  onCompare,
}: {
  comparing: boolean;
  busy: boolean;
  failure: string | null;
  report: DiffReport | null;
  onCompare: () => void;
}) {
  const { t } = useTranslation();
  return (
    <section className="last-working-compare" data-zarn-role="last-working-compare">
      <div className="dialog-actions">
        <strong>{t('recovery:lastWorkingDialog.whyItWorkedLastTime')}</strong>
        <button type="button" className="button" disabled={comparing || busy} data-zarn-role="last-working-compare-button" onClick={onCompare}>
          {comparing ? t('recovery:lastWorkingDialog.comparing') : t('recovery:lastWorkingDialog.compareWithTheCurrentProject')}
        </button>
      </div>
      {comparing && <p>{t('recovery:lastWorkingDialog.explainingTheDifferences')}</p>}
      {failure && <p role="alert">{failure}</p>}
      {report && <DiffView report={report} t={t} />}
    </section>
  );
}

export function LastWorkingDialog({
  projectPath,
  port,
  building,
  serial,
  log,
  notify,
  restoreProject,
  protect,
  coreVersions,
  current,
  streamedLog,
  onClose,
}: {
  projectPath: string;
  /** The selected serial port, null when none is. */
  port: string | null;
  /** A build or upload runs: every action waits for its end. */
  building: boolean;
  serial: SerialHandoff | null;
  /** Appends a line to the build log. */
  log: (line: string) => void;
  notify: (message: string, kind: 'success' | 'error' | 'info') => void;
  /** Loads a kept state into the editor as a checkpoint restore does. */
  restoreProject: (checkpoint: ProjectCheckpoint) => Promise<void>;
  /** Stores a "before_restore" checkpoint of the state as it is now; false when none can be taken. */
  protect: () => Promise<boolean>;
  /** The installed version of each core by id. */
  coreVersions: Readonly<Record<string, string>>;
  /** The project as the editor holds it now; null before the block workspace is up. */
  current: () => CurrentProjectState | null;
  /** The build log as streamed so far. */
  streamedLog: () => string;
  onClose: () => void;
}) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const { version, loading, failure, report, comparing, compareFailure, compare, read } = useKeptVersion(projectPath, current);
  const [running, setRunning] = useState<Action | null>(null);
  const [question, setQuestion] = useState<Action | null>(null);

  const time = (text: string) =>
    new Date(text).toLocaleString(isEnglish ? 'en-US' : 'zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

  const run = async (action: Action) => {
    setRunning(action);
    const label = questions[action][2];
    const firmwareHost = { invoke: (command: string, args: Record<string, unknown>) => invoke(command, args), serial, log, t: t, sleep: (ms: number) => new Promise<void>((done) => setTimeout(done, ms)) };
    try {
      if (action === 'project' && version) {
        await restoreProject(version_checkpoint(version, projectPath));
        onClose();
      } else if (action === 'rebuild') {
        notify(t('recovery:lastWorkingDialog.runningTheLockedRebuild'), 'info');
        try {
          await rebuild_last_working_locked({ invoke: (command, args) => invoke(command, args), log, streamed: streamedLog, t: t }, projectPath);
        } catch {
          notify(t('recovery:lastWorkingDialog.theLockedRebuildDidNot'), 'error');
          return;
        }
        notify(t('recovery:lastWorkingDialog.theLockedRebuildPassed'), 'success');
        onClose();
      } else if (action === 'firmware' || action === 'complete') {
        if (!port) throw new Error(t('recovery:lastWorkingDialog.selectTheBoardSSerial'));
        notify(t('recovery:lastWorkingDialog.restoringTheFirmwareSafely'), 'info');
        if (action === 'firmware') {
          await restore_last_working_firmware(firmwareHost, projectPath, port);
        } else if (version) {
          const restoreKept = () => restoreProject(version_checkpoint(version, projectPath));
          await complete_restore({ ...firmwareHost, protect, restoreProject: restoreKept }, projectPath, port, coreVersions[version.environment.coreId] ?? '');
        }
        notify(t('recovery:lastWorkingDialog.theLastWorkingFirmwareIs'), 'success');
        onClose();
      } else {
        await invoke('delete_last_working_version', { projectPath });
        await read();
      }
    } catch (error) {
      notify(action !== 'delete' ? t('recovery:lastWorkingDialog.failed', { label, errorText: refusal_text(error, t) }) : t('recovery:lastWorkingDialog.failedToDeleteTheLast', { errorText: refusal_text(error, t) }), 'error');
    } finally {
      setRunning(null);
    }
  };

  const answer = (confirmed: boolean) => {
    const asked = question;
    setQuestion(null);
    if (confirmed && asked) void run(asked);
  };
  const disabled = building || running !== null || version === null;
  const questions = action_questions(t, port);

  return (
    <Modal label={t('recovery:lastWorkingDialog.lastWorkingVersion')} onClose={onClose} onEscape={question ? () => setQuestion(null) : undefined} closable={running === null} className="dialog-wide" role="last-working-dialog">
      <h2>{t('recovery:lastWorkingDialog.lastWorkingVersion')}</h2>
      <p className="muted">{t('recovery:lastWorkingDialog.updatedOnlyAfterNormalFirmware')}</p>
      {question && (
        <div className="checkpoint-question" data-zarn-role="last-working-question">
          <h2>{questions[question][0]}</h2>
          <p className="dialog-message">{questions[question][1]}</p>
          <ConfirmActions
            tone={question === 'delete' ? 'danger' : 'normal'}
            cancelLabel={t('recovery:lastWorkingDialog.cancel')}
            confirmLabel={questions[question][2]}
            onCancel={() => answer(false)}
            onConfirm={() => answer(true)}
            confirmRole="last-working-confirm"
          />
        </div>
      )}
      {loading && <p>{t('recovery:lastWorkingDialog.verifyingTheLocalWorkingVersion')}</p>}
      {failure && <p role="alert">{failure}</p>}
      {!loading && !failure && version === null && (
        <div className="dialog-message" data-zarn-role="last-working-none">
          <strong>{t('recovery:lastWorkingDialog.noWorkingVersionYet')}</strong>
          <p>{t('recovery:lastWorkingDialog.afterTheNextSuccessfulNormal')}</p>
        </div>
      )}
      {version && <VersionCards version={version} time={time} />}
      {version && (
        <ComparePart comparing={comparing} busy={running !== null} failure={compareFailure} report={report} onCompare={() => compare(version)} />
      )}
      <div className="dialog-actions">
        <button type="button" className="button danger" disabled={disabled} title={t('recovery:lastWorkingDialog.deletesOnlyTheVersionKept')} onClick={() => setQuestion('delete')}>
          {t('recovery:lastWorkingDialog.delete')}
        </button>
        <button type="button" className="button" disabled={disabled} data-zarn-role="last-working-project" onClick={() => setQuestion('project')}>
          {t('recovery:lastWorkingDialog.restoreProject')}
        </button>
        <button type="button" className="button" disabled={disabled} title={questions.rebuild[1]} data-zarn-role="last-working-rebuild" onClick={() => setQuestion('rebuild')}>
          {t('recovery:lastWorkingDialog.lockedRebuild')}
        </button>
        <button type="button" className="button primary" disabled={disabled} data-zarn-role="last-working-firmware" onClick={() => setQuestion('firmware')}>
          {t('recovery:lastWorkingDialog.restoreFirmware')}
        </button>
        <button type="button" className="button" disabled={disabled} data-zarn-role="last-working-complete" onClick={() => setQuestion('complete')}>
          {t('recovery:lastWorkingDialog.completeRestore')}
        </button>
      </div>
    </Modal>
  );
}

const k_groups: readonly DiffGroup[] = ['workspace', 'environment', 'dependencies', 'device', 'resources'];

/** The report's summary and its items by group, each with what it was and what it is. */
function DiffView({ report, t }: { report: DiffReport; t: Translate }) {
  const names: Record<DiffGroup, string> = {
    workspace: t('recovery:lastWorkingDialog.workspace'),
    environment: t('recovery:lastWorkingDialog.environment'),
    dependencies: t('recovery:lastWorkingDialog.libraries'),
    device: t('recovery:lastWorkingDialog.device'),
    resources: t('recovery:lastWorkingDialog.resources'),
  };
  return (
    <div data-zarn-role="last-working-diff" data-zarn-summary={report.summaryCode}>
      <p>{report.summary}</p>
      {k_groups.map((group) => {
        const items = report.items.filter((item) => item.group === group);
        if (items.length === 0) return null;
        return (
          <div key={group} className="last-working-diff-group">
            <strong>{names[group]}</strong>
            <ul>
              {items.map((item, index) => (
                <li key={`${item.code}-${index}`} data-zarn-code={item.code} data-zarn-severity={item.severity}>
                  <span>{item.title}</span>{' '}
                  <span className="muted">
                    {t('recovery:lastWorkingDialog.before', { before: item.before })} → {t('recovery:lastWorkingDialog.now', { after: item.after })}
                  </span>
                </li>
              ))}
            </ul>
          </div>
        );
      })}
    </div>
  );
}
