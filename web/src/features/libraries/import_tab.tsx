// The Import tab: Arduino library ZIPs, each picked file a queue item that is checked and imported in
// order (a failed item never stops the queue), and the open project's block package import.
import { useState, type ReactNode } from 'react';
import { invoke } from '../../bridge/ipc';
import { dialogs } from '../../bridge/shell';
import { error_text } from '../../core/commands/error_text';
import {
  arduino_import_toast,
  dialog_failure_item,
  finished_item,
  queue_counts,
  queue_items,
  type ImportItem,
} from '../../core/libraries/import_queue';
import type { ManagerTools } from './library_manager';

const k_unnamed = '未命名导入项';

function status_text(item: ImportItem, pick: ManagerTools['pick']): string {
  switch (item.status) {
    case 'pending':
      return pick('等待中', 'Waiting');
    case 'running':
      return pick('处理中', 'Working');
    case 'success':
      return pick('成功', 'Succeeded');
    case 'failed':
      return pick('失败', 'Failed');
    default:
      return pick('已跳过', 'Skipped');
  }
}

export function ImportTab({
  tools,
  projectOpen,
  blockPackageImport,
}: {
  tools: ManagerTools;
  projectOpen: boolean;
  /** The open project's block package import, which migrates the project with the package. */
  blockPackageImport?: ReactNode;
}) {
  const { pick, notify, run, blocked, blockedTitle, reloadArduino } = tools;
  const [items, setItems] = useState<ImportItem[]>([]);
  const counts = queue_counts(items);

  const pick_zips = async (): Promise<ImportItem[] | null> => {
    try {
      const chosen = await dialogs.open({ multiple: true, filters: [{ name: 'Arduino library ZIP', extensions: ['zip'] }] });
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      return queue_items('arduino-zip', paths, k_unnamed);
    } catch (error) {
      setItems([dialog_failure_item('arduino-zip', error, k_unnamed)]);
      notify(pick('打开文件选择器失败：', 'Could not open the file chooser: ') + error_text(error), 'error');
      return null;
    }
  };

  /** Runs each item through `work` in order, showing it as it goes. */
  const process = async (queue: ImportItem[], step: (patch: { current: number; label: string; stage?: string }) => void, stage: string, work: (item: ImportItem) => Promise<string>) => {
    const done: ImportItem[] = [];
    for (const [index, item] of queue.entries()) {
      step({ current: index + 1, label: item.label, stage });
      setItems([...done, { ...item, status: 'running' }, ...queue.slice(index + 1)]);
      try {
        done.push(finished_item(item, { ok: true, summary: await work(item) }));
      } catch (error) {
        done.push(finished_item(item, { ok: false, error }));
      }
    }
    if (tools.alive()) setItems(done);
    return done;
  };

  const importArduino = async () => {
    const queue = await pick_zips();
    if (!queue || queue.length === 0) return;
    setItems(queue);
    await run({ kind: 'arduino-import', label: pick('导入 Arduino ZIP', 'Import Arduino ZIPs'), stage: pick('正在检查并安装', 'Checking and installing'), total: queue.length }, async (step) => {
      const done = await process(queue, step, pick('正在检查并安装', 'Checking and installing'), async (item) => {
        await invoke<string>('install_arduino_library_zip', { path: item.path });
        return pick('质量检查通过，正在导入', 'Quality check passed; imported');
      });
      const result = queue_counts(done);
      if (result.success > 0) await reloadArduino();
      if (tools.alive()) notify(arduino_import_toast(result, pick), result.failed > 0 ? 'error' : 'success');
    });
  };

  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      notify(pick('拒绝原因已复制', 'Reason copied'), 'success');
    } catch (error) {
      notify(pick('复制失败：', 'Copy failed: ') + error_text(error), 'error');
    }
  };

  return (
    <section data-zarn-role="library-import">
      <div className="library-notice">
        <strong>{pick('导入前自动质量检查', 'Automatic quality check before import')}</strong>
        <p className="muted">{pick('每个导入的包都先经过本机质量检查，未通过的不会被安装。', 'Every imported package passes a local quality check first; one that fails is not installed.')}</p>
        <p className="muted">{pick('本机静态检查不代表 Zarn 官方背书，也不等同于发布者签名或真板验证。', 'A local static check is no Zarn endorsement, no publisher signature and no test on a real board.')}</p>
      </div>
      <h3>{pick('Zarn 第三方积木库', 'Third-party Zarn block libraries')}</h3>
      {!projectOpen && (
        <p className="muted">
          {pick(
            'Zarn 积木包导入涉及工程版本迁移，请先打开或新建工程，再从编程页导入。这里仍可查看已安装库、在线获取和导入 Arduino 源码库。',
            'Importing a Zarn block package migrates the project: open or create a project and import from the workspace. Here you can still browse installed libraries, install online and import Arduino source libraries.',
          )}
        </p>
      )}
      {projectOpen && blockPackageImport}
      <h3>{pick('Arduino 源码库', 'Arduino source libraries')}</h3>
      <button type="button" className="button primary" data-zarn-role="library-import-arduino-zip" disabled={blocked} title={blockedTitle} onClick={() => void importArduino()}>
        {pick('导入 Arduino 库 ZIP', 'Import Arduino library ZIP')}
      </button>
      {items.length > 0 && (
        <div data-zarn-role="library-import-queue">
          <h4>{pick('本地导入队列', 'Local import queue')}</h4>
          <p className="muted">
            {pick(`成功 ${counts.success} · 失败 ${counts.failed} · 共 ${counts.total}`, `Succeeded ${counts.success} · failed ${counts.failed} · total ${counts.total}`)}{' '}
            <button type="button" className="button" disabled={blocked} onClick={() => setItems([])}>
              {pick('清除结果', 'Clear results')}
            </button>
          </p>
          <ul className="plain-list">
            {items.map((item) => (
              <li key={item.id} data-zarn-role="library-import-item" data-zarn-status={item.status}>
                <strong>{item.label}</strong> <span className="badge">{status_text(item, pick)}</span> <span className="muted">{item.summary}</span>
                {item.status === 'failed' && (
                  <details>
                    <summary>{pick('详情', 'Details')}</summary>
                    {item.details.map((line, index) => (
                      <p key={index} className="muted">
                        {line}
                      </p>
                    ))}
                    <pre>{item.rawError}</pre>
                    <button type="button" className="button" onClick={() => void copy(item.rawError)}>
                      {pick('复制', 'Copy')}
                    </button>
                  </details>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
