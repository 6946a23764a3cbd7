// The project's last working version: what the last normal upload that reached the board was made of,
// what has changed since, its locked rebuild, its firmware flashed back on request, or the kept version
// deleted.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import './safety.css';
import { invoke } from '../../bridge/ipc';
import { useBilingual } from '../../i18n/i18n';
import { error_text } from '../../core/commands/error_text';
import type { SerialHandoff } from '../../core/build_run/build_run';
import { complete_restore } from '../../core/last_working/complete_restore';
import { restore_last_working_firmware } from '../../core/last_working/firmware_restore';
import { rebuild_last_working_locked } from '../../core/last_working/locked_rebuild';
import { compare_last_working_version, type CurrentProjectState, type DiffGroup, type DiffReport } from '../../core/last_working/version_compare';
import type { ProjectCheckpoint } from '../../core/recovery/recovery_state';
import { device_evidence, flashed_segment_count, version_checkpoint, type LastWorkingVersionView } from '../../core/last_working/version_view';

type Action = 'project' | 'rebuild' | 'firmware' | 'complete' | 'delete';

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
  const { pick, isEnglish } = useBilingual();
  const [version, setVersion] = useState<LastWorkingVersionView | null>(null);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState<string | null>(null);
  const [running, setRunning] = useState<Action | null>(null);
  const [question, setQuestion] = useState<Action | null>(null);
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
        if (!now) throw new Error(pick('积木工作区尚未就绪', 'The block workspace is not ready yet'));
        setReport(compare_last_working_version(kept, now, pick));
      } catch (error) {
        setReport(null);
        setCompareFailure(pick(`生成差异报告失败：${error_text(error)}`, `Failed to compare: ${error_text(error)}`));
      } finally {
        setComparing(false);
      }
    },
    [pick],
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
      setFailure(pick(`读取上一个可用版本失败：${error_text(error)}`, `Failed to read the last working version: ${error_text(error)}`));
    } finally {
      setLoading(false);
    }
  }, [projectPath, pick, compare]);
  useEffect(() => {
    void read();
  }, [read]);

  const time = (text: string) =>
    new Date(text).toLocaleString(isEnglish ? 'en-US' : 'zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

  const run = async (action: Action) => {
    setRunning(action);
    const label = questions[action][2];
    const firmwareHost = { invoke: (command: string, args: Record<string, unknown>) => invoke(command, args), serial, log, pick, sleep: (ms: number) => new Promise<void>((done) => setTimeout(done, ms)) };
    try {
      if (action === 'project' && version) {
        await restoreProject(version_checkpoint(version, projectPath));
        onClose();
      } else if (action === 'rebuild') {
        notify(pick('正在执行锁定依赖复编译…', 'Running the locked rebuild…'), 'info');
        try {
          await rebuild_last_working_locked({ invoke: (command, args) => invoke(command, args), log, streamed: streamedLog, pick }, projectPath);
        } catch {
          notify(pick('锁定依赖复编译未通过', 'The locked rebuild did not pass'), 'error');
          return;
        }
        notify(pick('锁定依赖复编译通过', 'The locked rebuild passed'), 'success');
        onClose();
      } else if (action === 'firmware' || action === 'complete') {
        if (!port) throw new Error(pick('恢复固件前请先选择当前真机串口。', 'Select the board’s serial port before restoring the firmware.'));
        notify(pick('正在安全恢复固件…', 'Restoring the firmware safely…'), 'info');
        if (action === 'firmware') {
          await restore_last_working_firmware(firmwareHost, projectPath, port);
        } else if (version) {
          const restoreKept = () => restoreProject(version_checkpoint(version, projectPath));
          await complete_restore({ ...firmwareHost, protect, restoreProject: restoreKept }, projectPath, port, coreVersions[version.environment.coreId] ?? '');
        }
        notify(pick('上一个可用固件已恢复', 'The last working firmware is restored'), 'success');
        onClose();
      } else {
        await invoke('delete_last_working_version', { projectPath });
        await read();
      }
    } catch (error) {
      notify(action !== 'delete' ? pick(`${label}失败：${error_text(error)}`, `${label} failed: ${error_text(error)}`) : pick(`删除上一个可用版本失败：${error_text(error)}`, `Failed to delete the last working version: ${error_text(error)}`), 'error');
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
  // Each action's question, what it does, and its button.
  const questions: Record<Action, [string, string, string]> = {
    project: [pick('恢复上一个可用工程？', 'Restore the last working project?'), pick('恢复积木、源码和配置，不烧录', 'Restores the blocks, source and settings without flashing'), pick('恢复工程', 'Restore project')],
    rebuild: [
      pick('使用锁定依赖做一次干净复编译？', 'Rebuild cleanly with the locked libraries?'),
      pick('独立构建根验证 zarn.lock，不读取全局库', 'An isolated build checks zarn.lock without reading global libraries'),
      pick('锁定依赖复编译', 'Locked rebuild'),
    ],
    firmware: [
      pick('烧录上一个可用固件？', 'Flash the last working firmware?'),
      pick(`保持工程不变，安全烧录到 ${port ?? ''}`, `The project stays as it is; the firmware goes to ${port ?? ''}`),
      pick('恢复固件', 'Restore firmware'),
    ],
    complete: [
      pick('完整恢复上一个可用版本？', 'Restore the whole last working version?'),
      pick('保护后恢复依赖、工程、配置与固件', 'Protects the current state, then restores the libraries, project, settings and firmware'),
      pick('完整恢复', 'Complete restore'),
    ],
    delete: [
      pick('删除上一个可用版本？', 'Delete the last working version?'),
      pick('只删除本机保存的可用版本，不修改当前工程或板上固件', 'Only the version kept on this computer is deleted; the project and the board stay as they are'),
      pick('删除', 'Delete'),
    ],
  };

  return (
    <Modal label={pick('上一个可用版本', 'Last working version')} onClose={onClose} onEscape={question ? () => setQuestion(null) : undefined} closable={running === null} className="dialog-wide" role="last-working-dialog">
      <h2>{pick('上一个可用版本', 'Last working version')}</h2>
      <p className="muted">{pick('只在普通固件成功烧录并通过产物门禁后更新；调试和轨迹固件不会覆盖它。', 'Updated only after normal firmware was flashed and passed the artifact checks; debug and trace firmware never replace it.')}</p>
      {question && (
        <div className="checkpoint-question" data-zarn-role="last-working-question">
          <h2>{questions[question][0]}</h2>
          <p className="dialog-message">{questions[question][1]}</p>
          <div className="dialog-actions">
            <button type="button" className="button" onClick={() => answer(false)}>
              {pick('取消', 'Cancel')}
            </button>
            <button type="button" className={`button ${question === 'delete' ? 'danger' : 'primary'}`} {...k_dialog_primary} data-zarn-role="last-working-confirm" onClick={() => answer(true)}>
              {questions[question][2]}
            </button>
          </div>
        </div>
      )}
      {loading && <p>{pick('正在验证本地可用版本…', 'Verifying the local working version…')}</p>}
      {failure && <p role="alert">{failure}</p>}
      {!loading && !failure && version === null && (
        <div className="dialog-message" data-zarn-role="last-working-none">
          <strong>{pick('还没有可用版本', 'No working version yet')}</strong>
          <p>{pick('下一次普通上传成功后，Zarn 会保存完整工程、zarn.lock、构建身份、真机证据和全部烧录段。', 'After the next successful normal upload, Zarn keeps the whole project, zarn.lock, the build identity, the device evidence and every flashed segment.')}</p>
        </div>
      )}
      {version && (
        <div className="last-working-cards" data-zarn-role="last-working-cards" data-zarn-version={version.id}>
          <section>
            <strong>{time(version.verifiedAt)}</strong>
            <span>{version.project.name}</span>
          </section>
          <section>
            <strong>{pick('板卡与 Core', 'Board and Core')}</strong>
            <span>
              {version.environment.coreId}@{version.environment.coreVersion ?? pick('未识别', 'unknown')}
            </span>
            <span className="muted">{version.environment.fqbn}</span>
          </section>
          <section>
            <strong>{pick('真机证据', 'Device evidence')}</strong>
            <span>
              {device_evidence(version, pick)}
            </span>
          </section>
          <section>
            <strong>{pick('可恢复固件', 'Restorable firmware')}</strong>
            <span>{pick(`${flashed_segment_count(version)} 个烧录段`, `${flashed_segment_count(version)} flashed segment(s)`)}</span>
            <span className="muted">
              {version.environment.optimization} · {version.environment.compileProfile}
            </span>
          </section>
        </div>
      )}
      {version && (
        <section className="last-working-compare" data-zarn-role="last-working-compare">
          <div className="dialog-actions">
            <strong>{pick('为什么上次能用', 'Why it worked last time')}</strong>
            <button type="button" className="button" disabled={comparing || running !== null} data-zarn-role="last-working-compare-button" onClick={() => compare(version)}>
              {comparing ? pick('比较中…', 'Comparing…') : pick('与当前工程比较', 'Compare with the current project')}
            </button>
          </div>
          {comparing && <p>{pick('正在生成可解释差异…', 'Explaining the differences…')}</p>}
          {compareFailure && <p role="alert">{compareFailure}</p>}
          {report && <DiffView report={report} pick={pick} />}
        </section>
      )}
      <div className="dialog-actions">
        <button type="button" className="button danger" disabled={disabled} title={pick('只删除本机保存的可用版本，不修改当前工程或板上固件', 'Deletes only the version kept on this computer')} onClick={() => setQuestion('delete')}>
          {pick('删除', 'Delete')}
        </button>
        <button type="button" className="button" disabled={disabled} data-zarn-role="last-working-project" onClick={() => setQuestion('project')}>
          {pick('恢复工程', 'Restore project')}
        </button>
        <button type="button" className="button" disabled={disabled} title={questions.rebuild[1]} data-zarn-role="last-working-rebuild" onClick={() => setQuestion('rebuild')}>
          {pick('锁定依赖复编译', 'Locked rebuild')}
        </button>
        <button type="button" className="button primary" disabled={disabled} data-zarn-role="last-working-firmware" onClick={() => setQuestion('firmware')}>
          {pick('恢复固件', 'Restore firmware')}
        </button>
        <button type="button" className="button" disabled={disabled} data-zarn-role="last-working-complete" onClick={() => setQuestion('complete')}>
          {pick('完整恢复', 'Complete restore')}
        </button>
      </div>
    </Modal>
  );
}

const k_groups: readonly DiffGroup[] = ['workspace', 'environment', 'dependencies', 'device', 'resources'];

/** The report's summary and its items by group, each with what it was and what it is. */
function DiffView({ report, pick }: { report: DiffReport; pick: (zh: string, en: string) => string }) {
  const names: Record<DiffGroup, string> = {
    workspace: pick('工作区', 'Workspace'),
    environment: pick('环境', 'Environment'),
    dependencies: pick('依赖', 'Libraries'),
    device: pick('设备', 'Device'),
    resources: pick('资源', 'Resources'),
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
                    {pick(`上次：${item.before}`, `Before: ${item.before}`)} → {pick(`当前：${item.after}`, `Now: ${item.after}`)}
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
