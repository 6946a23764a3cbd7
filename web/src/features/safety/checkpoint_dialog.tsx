// The project's checkpoints: listed newest first, a new one taken by hand, one restored (after a
// protective checkpoint of the state it replaces) or deleted.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import './safety.css';
import { invoke } from '../../bridge/ipc';
import { useBilingual } from '../../i18n/i18n';
import { error_text } from '../../core/commands/error_text';
import { base_fqbn } from '../../core/boards/board_details';
import { checkpoint_change, k_kept_checkpoints, needs_content, reason_label, size_text, type CheckpointSummary, type ProjectCheckpoint } from '../../core/recovery/recovery_state';

type Busy = 'listing' | 'creating' | 'restoring' | 'deleting' | null;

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
  const { pick, isEnglish } = useBilingual();
  // The question before a restore or a deletion, asked inside the dialog.
  const [question, setQuestion] = useState<{ action: 'restore' | 'delete'; entry: CheckpointSummary } | null>(null);
  const [entries, setEntries] = useState<CheckpointSummary[]>([]);
  const [busy, setBusy] = useState<Busy>('listing');
  const [failure, setFailure] = useState<string | null>(null);
  // The loaded checkpoints, by id, of the entries whose figures equal those of the one before.
  const [contents, setContents] = useState<ReadonlyMap<string, ProjectCheckpoint>>(new Map());
  const latestPick = useRef(pick);
  latestPick.current = pick;

  const list = useCallback(async () => {
    const pick = latestPick.current;
    setBusy('listing');
    setFailure(null);
    try {
      const listed = await invoke<CheckpointSummary[]>('list_project_checkpoints', { projectPath });
      setEntries(listed);
      setContents(await compared_contents(projectPath, listed));
    } catch (error) {
      setFailure(pick(`读取检查点失败：${error_text(error)}`, `Failed to read checkpoints: ${error_text(error)}`));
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
        notify(pick('当前工程尚未准备好，无法保存检查点', 'The project is not ready; no checkpoint can be saved'), 'error');
        return;
      }
      notify(pick('已保存当前工程检查点', 'Saved a checkpoint of the project'), 'success');
    } catch (error) {
      notify(pick(`保存检查点失败：${error_text(error)}`, `Failed to save the checkpoint: ${error_text(error)}`), 'error');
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
      notify(pick(`恢复失败：${error_text(error)}`, `Restore failed: ${error_text(error)}`), 'error');
    } finally {
      setBusy(null);
    }
  };

  const deleteEntry = async (entry: CheckpointSummary) => {
    setBusy('deleting');
    try {
      await invoke('delete_project_checkpoint', { projectPath, checkpointId: entry.id });
    } catch (error) {
      notify(pick(`删除检查点失败：${error_text(error)}`, `Failed to delete the checkpoint: ${error_text(error)}`), 'error');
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
      label={pick('工程检查点', 'Project checkpoints')}
      onClose={onClose}
      onEscape={question ? () => setQuestion(null) : undefined}
      // Only a change that runs holds the dialog: reading the list never keeps Escape from closing it.
      closable={busy === null || busy === 'listing'}
      className="dialog-wide"
      role="checkpoint-dialog"
    >
      {question && (
        <div className="checkpoint-question" data-zarn-role="checkpoint-question">
            <h2>{question.action === 'restore' ? pick('恢复这个工程检查点？', 'Restore this checkpoint?') : pick('删除这个工程检查点？', 'Delete this checkpoint?')}</h2>
            <div className="dialog-message">
              <p>
                {time(question.entry.createdAt)} · {base_fqbn(question.entry.board)} · {pick(`${question.entry.blockCount} 个积木`, `${question.entry.blockCount} blocks`)} · {reason_label(question.entry.reason, pick)}
              </p>
              <p>
                {question.action === 'restore'
                  ? pick('恢复前会先保存一个“恢复前保护”检查点；恢复后请确认并保存工程。', 'A "Before restore" checkpoint is taken first; save the project afterwards.')
                  : pick('删除后无法撤销；不会改动工作区、源码或固件。', 'This cannot be undone; the workspace, source and firmware are not touched.')}
              </p>
            </div>
            <div className="dialog-actions">
              <button type="button" className="button" onClick={() => answer(false)}>
                {pick('取消', 'Cancel')}
              </button>
              <button type="button" className={`button ${question.action === 'delete' ? 'danger' : 'primary'}`} {...k_dialog_primary} data-zarn-role="checkpoint-confirm" onClick={() => answer(true)}>
                {question.action === 'restore' ? pick('恢复', 'Restore') : pick('删除', 'Delete')}
              </button>
            </div>
        </div>
      )}
      <h2>{pick('工程检查点', 'Project checkpoints')}</h2>
      <p className="muted">{pick('可随时保存，也会在编译、上传和恢复前自动保护', 'Save any time; builds, uploads and restores take one automatically')}</p>
      <div className="dialog-band">
        <span>
          {pick(
            `最多保留最近 ${k_kept_checkpoints} 个。手动和自动检查点都使用正式工程序列化，包含变量、过程、第三方积木状态和断点；恢复前会再保护当前状态。`,
            `The newest ${k_kept_checkpoints} are kept. Checkpoints use the project's own serialisation; a restore protects the current state first.`,
          )}
        </span>
        <button type="button" className="button primary" {...(question ? {} : k_dialog_primary)} disabled={busy !== null} data-zarn-role="checkpoint-save" onClick={() => void create()}>
          {pick('保存当前状态', 'Save current state')}
        </button>
        <button type="button" className="button" disabled={busy !== null} onClick={() => void list()}>
          {pick('刷新', 'Refresh')}
        </button>
      </div>
      {busy === 'listing' && <p>{pick('正在读取检查点…', 'Reading checkpoints…')}</p>}
      {failure && <p role="alert">{failure}</p>}
      <ul className="checkpoint-list" data-zarn-role="checkpoint-list">
        {entries.map((entry, index) => (
          <li key={entry.id} data-zarn-checkpoint={entry.id} data-zarn-reason={entry.reason}>
            <span className="checkpoint-reason">
              {reason_label(entry.reason, pick)}
              {index === 0 && <span className="badge">{pick('最新', 'Newest')}</span>}
            </span>
            <span>{time(entry.createdAt)}</span>
            <span className="checkpoint-change" data-zarn-role="checkpoint-change">{checkpoint_change(entry, entries[index + 1], pick, content_pair(contents, entry, entries[index + 1]))}</span>
            <span>{pick(`${entry.blockCount} 个积木`, `${entry.blockCount} blocks`)}</span>
            <span>{size_text(entry.byteSize)}</span>
            <span>{base_fqbn(entry.board)}</span>
            <button type="button" className="button" disabled={busy !== null} onClick={() => setQuestion({ action: 'restore', entry })}>
              {pick('恢复', 'Restore')}
            </button>
            <button type="button" className="button danger" disabled={busy !== null} onClick={() => setQuestion({ action: 'delete', entry })}>
              {pick('删除', 'Delete')}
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
