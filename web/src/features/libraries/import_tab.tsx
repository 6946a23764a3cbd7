// The Import tab: block packages of the open project and Arduino library ZIPs, each picked file a queue
// item that is checked and imported in order (a failed item never stops the queue).
import { useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { file_dialogs } from '../app/folder_browser';
import { error_text } from '../../core/commands/error_text';
import {
  arduino_import_toast,
  block_package_import_toast,
  dialog_failure_item,
  finished_item,
  queue_counts,
  queue_items,
  with_run,
  type ImportItem,
  type ImportKind,
} from '../../core/libraries/import_queue';
import { MigrationPreview, useMigrationPreview, type BlockPackageImporter } from './block_package_import';
import type { ManagerTools } from './manager_tools';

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

type Outcome = { ok: true; summary: string } | { skipped: true; summary: string };

const k_file_filters: Record<ImportKind, { name: string; extensions: string[] }> = {
  'block-package': { name: 'Zarn library packages', extensions: ['zip', 'json'] },
  'arduino-zip': { name: 'Arduino library ZIP', extensions: ['zip'] },
};

export function ImportTab({
  tools,
  projectOpen,
  blockPackageImport,
  onAllImported,
}: {
  tools: ManagerTools;
  projectOpen: boolean;
  /** The open project's block package import, which migrates the project with the package. */
  blockPackageImport?: BlockPackageImporter;
  /** A block package queue ended with every item imported. */
  onAllImported: () => void;
}) {
  const { pick, notify, run, blocked, blockedTitle, reloadArduino, reloadBoard } = tools;
  const [items, setItems] = useState<ImportItem[]>([]);
  const preview = useMigrationPreview();
  const counts = queue_counts(items);

  const pick_files = async (kind: ImportKind): Promise<ImportItem[] | null> => {
    try {
      const chosen = await file_dialogs.open({ multiple: true, filters: [k_file_filters[kind]] });
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      return queue_items(kind, paths, k_unnamed);
    } catch (error) {
      const failure = dialog_failure_item(kind, error, k_unnamed);
      setItems((previous) => with_run(previous, [failure]));
      notify(pick('打开文件选择器失败：', 'Could not open the file chooser: ') + error_text(error), 'error');
      return null;
    }
  };

  /** Runs each item through `work` in order, showing it as it goes. */
  const process = async (queue: ImportItem[], step: (patch: { current: number; label: string; stage?: string }) => void, stage: string, work: (item: ImportItem) => Promise<Outcome>) => {
    const done: ImportItem[] = [];
    for (const [index, item] of queue.entries()) {
      step({ current: index + 1, label: item.label, stage });
      const shown = [...done, { ...item, status: 'running' as const }, ...queue.slice(index + 1)];
      setItems((previous) => with_run(previous, shown));
      try {
        done.push(finished_item(item, await work(item)));
      } catch (error) {
        done.push(finished_item(item, { ok: false, error }));
      }
    }
    if (tools.alive()) setItems((previous) => with_run(previous, done));
    return done;
  };

  const importBlockPackages = async (importer: BlockPackageImporter) => {
    const queue = await pick_files('block-package');
    if (!queue || queue.length === 0) return;
    setItems((previous) => with_run(previous, queue));
    const checking = pick('正在检查 Zarn 积木包', 'Checking the Zarn block package');
    await run({ kind: 'block-import', label: pick('导入 Zarn 积木包', 'Import Zarn block packages'), stage: checking, total: queue.length }, async (step) => {
      let migrated = false;
      const done = await process(queue, step, checking, async (item) => {
        const result = await importer.importPackage(item.path, { onStage: (stage) => step({ stage }), confirm: preview.ask });
        migrated ||= result.result?.projectMigrated === true;
        return result.status === 'skipped' ? { skipped: true, summary: result.summary } : { ok: true, summary: result.summary };
      });
      const result = queue_counts(done);
      if (result.success > 0) {
        step({ stage: pick('正在刷新积木库', 'Refreshing block libraries') });
        // A failed refresh leaves the imports as they are.
        await reloadBoard();
        importer.onImported(migrated);
      }
      if (!tools.alive()) return;
      notify(block_package_import_toast(result, pick), result.failed > 0 ? 'error' : 'success');
      if (result.failed === 0 && result.skipped === 0) onAllImported();
    });
  };

  const importArduino = async () => {
    const queue = await pick_files('arduino-zip');
    if (!queue || queue.length === 0) return;
    setItems((previous) => with_run(previous, queue));
    await run({ kind: 'arduino-import', label: pick('导入 Arduino ZIP', 'Import Arduino ZIPs'), stage: pick('正在检查并安装', 'Checking and installing'), total: queue.length }, async (step) => {
      const done = await process(queue, step, pick('正在检查并安装', 'Checking and installing'), async (item) => {
        await invoke<string>('install_arduino_library_zip', { path: item.path });
        return { ok: true, summary: pick('质量检查通过，正在导入', 'Quality check passed; imported') };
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
      <button
        type="button"
        className="button primary"
        data-zarn-role="library-import-block-packages"
        disabled={blocked || !projectOpen || !blockPackageImport}
        title={blockedTitle}
        onClick={() => blockPackageImport && void importBlockPackages(blockPackageImport)}
      >
        {pick('导入积木包', 'Import block packages')}
      </button>
      <MigrationPreview question={preview.question} />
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
