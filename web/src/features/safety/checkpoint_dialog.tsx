// The project's checkpoints: listed newest first, a new one taken by hand, one restored (after a
// protective checkpoint of the state it replaces) or deleted.
import { useTranslation } from 'react-i18next';
import { useCallback, useEffect, useRef, useState } from 'react';
import { ConfirmActions } from '../../components/confirm_actions';
import { k_dialog_primary } from '../../components/dialog_focus';
import { Modal } from '../../components/modal';
import './safety.css';
import { invoke } from '../../bridge/ipc';
import { is_english } from '../../i18n/i18n';
import { error_text } from '../../core/commands/error_text';
import { checkpoint_change, k_kept_checkpoints, needs_content, read_checkpoint_list, reason_label, size_text, type CheckpointSummary, type ListedCheckpoint, type ProjectCheckpoint } from '../../core/recovery/recovery_state';
import { board_base } from '../../core/board_text/board_text';

type Busy = 'listing' | 'creating' | 'restoring' | 'deleting' | null;

type Question = { action: 'restore' | 'delete'; entry: ListedCheckpoint };

const board_label = (entry: ListedCheckpoint) => (entry.parts === null ? '' : board_base(entry.parts));

/** The question before a restore or a deletion, asked inside the dialog. */
function CheckpointQuestion({ question, time, answer }: { question: Question; time: (text: string) => string; answer: (confirmed: boolean) => void }) {
  const { t } = useTranslation();
  return (
    <div className="checkpoint-question" data-zarn-role="checkpoint-question">
        <h2>{question.action === 'restore' ? t('recovery:checkpointDialog.restoreThisCheckpoint') : t('recovery:checkpointDialog.deleteThisCheckpoint')}</h2>
        <div className="dialog-message">
          <p>
            {time(question.entry.createdAt)} · {board_label(question.entry)} · {t('recovery:checkpointDialog.blocks', { blockCount: question.entry.blockCount })} · {reason_label(question.entry.reason, t)}
          </p>
          <p>
            {question.action === 'restore'
              ? t('recovery:checkpointDialog.aBeforeRestoreCheckpointIs')
              : t('recovery:checkpointDialog.thisCannotBeUndoneThe')}
          </p>
        </div>
        <ConfirmActions
          tone={question.action === 'delete' ? 'danger' : 'normal'}
          cancelLabel={t('recovery:checkpointDialog.cancel')}
          confirmLabel={question.action === 'restore' ? t('recovery:checkpointDialog.restore') : t('recovery:checkpointDialog.delete')}
          onCancel={() => answer(false)}
          onConfirm={() => answer(true)}
          confirmRole="checkpoint-confirm"
        />
    </div>
  );
}

export function CheckpointDialog({
  projectPath,
  takeCheckpoint,
  restore,
  onClose,
  notify,
}: {
  projectPath: string;
  /** Stores a checkpoint of the state as it is now; false when no state can be captured. */
  takeCheckpoint: (reason: string) => Promise<boolean>;
  restore: (checkpoint: ProjectCheckpoint) => Promise<void>;
  onClose: () => void;
  notify: (message: string, kind: 'success' | 'error' | 'info') => void;
}) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  // The question before a restore or a deletion, asked inside the dialog.
  const [question, setQuestion] = useState<Question | null>(null);
  const [entries, setEntries] = useState<ListedCheckpoint[]>([]);
  const [busy, setBusy] = useState<Busy>('listing');
  const [failure, setFailure] = useState<string | null>(null);
  // The loaded checkpoints, by id, of the entries whose figures equal those of the one before.
  const [contents, setContents] = useState<ReadonlyMap<string, ProjectCheckpoint>>(new Map());
  const latestPick = useRef(t);
  latestPick.current = t;

  const list = useCallback(async () => {
    const t = latestPick.current;
    setBusy('listing');
    setFailure(null);
    try {
      const listed = read_checkpoint_list(await invoke<CheckpointSummary[]>('list_project_checkpoints', { projectPath }));
      setEntries(listed);
      setContents(await compared_contents(projectPath, listed));
    } catch (error) {
      setFailure(t('recovery:checkpointDialog.failedToReadCheckpoints', { errorText: error_text(error) }));
    } finally {
      setBusy(null);
    }
  }, [projectPath]);
  useEffect(() => {
    void list();
  }, [list]);

  const time = (text: string) =>
    new Date(text).toLocaleString(isEnglish ? 'en-US' : 'zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

  const create = async () => {
    setBusy('creating');
    try {
      if (!(await takeCheckpoint('manual'))) {
        notify(t('recovery:checkpointDialog.theProjectIsNotReady'), 'error');
        return;
      }
      notify(t('recovery:checkpointDialog.savedACheckpointOfThe'), 'success');
    } catch (error) {
      notify(t('recovery:checkpointDialog.failedToSaveTheCheckpoint', { errorText: error_text(error) }), 'error');
    } finally {
      setBusy(null);
    }
    await list();
  };

  const restoreEntry = async (entry: CheckpointSummary) => {
    setBusy('restoring');
    try {
      const checkpoint = await invoke<ProjectCheckpoint>('load_project_checkpoint', { projectPath, checkpointId: entry.id });
      await restore(checkpoint);
      onClose();
    } catch (error) {
      notify(t('recovery:checkpointDialog.restoreFailed', { errorText: error_text(error) }), 'error');
    } finally {
      setBusy(null);
    }
  };

  const deleteEntry = async (entry: CheckpointSummary) => {
    setBusy('deleting');
    try {
      await invoke('delete_project_checkpoint', { projectPath, checkpointId: entry.id });
    } catch (error) {
      notify(t('recovery:checkpointDialog.failedToDeleteTheCheckpoint', { errorText: error_text(error) }), 'error');
    } finally {
      setBusy(null);
    }
    await list();
  };

  const answer = (confirmed: boolean) => {
    const asked = question;
    setQuestion(null);
    if (!confirmed || !asked) return;
    void (asked.action === 'restore' ? restoreEntry(asked.entry) : deleteEntry(asked.entry));
  };

  return (
    <Modal
      label={t('recovery:checkpointDialog.projectCheckpoints')}
      onClose={onClose}
      onEscape={question ? () => setQuestion(null) : undefined}
      // Only a change that runs holds the dialog: reading the list never keeps Escape from closing it.
      closable={busy === null || busy === 'listing'}
      className="dialog-wide"
      role="checkpoint-dialog"
    >
      {question && <CheckpointQuestion question={question} time={time} answer={answer} />}
      <h2>{t('recovery:checkpointDialog.projectCheckpoints')}</h2>
      <p className="muted">{t('recovery:checkpointDialog.saveAnyTimeBuildsUploads')}</p>
      <div className="dialog-band">
        <span>
          {t(
            'recovery:checkpointDialog.theNewestAreKeptCheckpoints', { kept_checkpoints: k_kept_checkpoints },
          )}
        </span>
        <button type="button" className="button primary" {...(question ? {} : k_dialog_primary)} disabled={busy !== null} data-zarn-role="checkpoint-save" onClick={() => void create()}>
          {t('recovery:checkpointDialog.saveCurrentState')}
        </button>
        <button type="button" className="button" disabled={busy !== null} onClick={() => void list()}>
          {t('recovery:checkpointDialog.refresh')}
        </button>
      </div>
      {busy === 'listing' && <p>{t('recovery:checkpointDialog.readingCheckpoints')}</p>}
      {failure && <p role="alert">{failure}</p>}
      <ul className="checkpoint-list" data-zarn-role="checkpoint-list">
        {entries.map((entry, index) => (
          <li key={entry.id} data-zarn-checkpoint={entry.id} data-zarn-reason={entry.reason}>
            <span className="checkpoint-reason">
              {reason_label(entry.reason, t)}
              {index === 0 && <span className="badge">{t('recovery:checkpointDialog.newest')}</span>}
            </span>
            <span>{time(entry.createdAt)}</span>
            <span className="checkpoint-change" data-zarn-role="checkpoint-change">{checkpoint_change(entry, entries[index + 1], t, content_pair(contents, entry, entries[index + 1]))}</span>
            <span>{t('recovery:checkpointDialog.blocks', { blockCount: entry.blockCount })}</span>
            <span>{size_text(entry.byteSize)}</span>
            <span>{board_label(entry)}</span>
            <button type="button" className="button" disabled={busy !== null} onClick={() => setQuestion({ action: 'restore', entry })}>
              {t('recovery:checkpointDialog.restore')}
            </button>
            <button type="button" className="button danger" disabled={busy !== null} onClick={() => setQuestion({ action: 'delete', entry })}>
              {t('recovery:checkpointDialog.delete')}
            </button>
          </li>
        ))}
      </ul>
    </Modal>
  );
}

/** The checkpoints that must be read to tell an entry from the one before; one that cannot be read is left out. */
async function compared_contents(projectPath: string, entries: readonly CheckpointSummary[]): Promise<Map<string, ProjectCheckpoint>> {
  const ids = new Set(entries.flatMap((entry, index) => (needs_content(entry, entries[index + 1]) ? [entry.id, entries[index + 1].id] : [])));
  const loaded = await Promise.all(
    [...ids].map((checkpointId) => invoke<ProjectCheckpoint>('load_project_checkpoint', { projectPath, checkpointId }).then((checkpoint) => checkpoint, () => null)),
  );
  return new Map(loaded.flatMap((checkpoint) => (checkpoint ? [[checkpoint.id, checkpoint] as const] : [])));
}

function content_pair(contents: ReadonlyMap<string, ProjectCheckpoint>, entry: CheckpointSummary, older: CheckpointSummary | undefined) {
  const [newer, before] = [contents.get(entry.id), older && contents.get(older.id)];
  return newer && before ? { entry: newer, older: before } : undefined;
}
