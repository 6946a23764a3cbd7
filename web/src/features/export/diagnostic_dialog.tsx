// The project check and diagnostic bundle dialog: exports a redacted local ZIP of the project's
// evidence, and opens such a ZIP read-only to show its summary.
import { useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { dialogs, in_shell } from '../../bridge/shell';
import { Modal } from '../../components/modal';
import { core_status_text } from '../../core/export/core_status';
import { diagnostic_request, k_default_privacy, type ContentLevel, type DiagnosticPrivacy } from '../../core/export/diagnostic_request';
import { read_diagnostic_export, read_diagnostic_inspection, type DiagnosticExportResult, type DiagnosticInspection } from '../../core/export/export_answers';
import { bundle_path, default_bundle_name } from '../../core/export/export_names';
import { load_diagnostic_data, type ExportServices } from '../../core/export/export_sources';
import { useExportRun } from './export_run';
import './export.css';

const k_filter = [{ name: 'Zarn 诊断包', extensions: ['zip'] }];
const k_levels: [ContentLevel, string][] = [
  ['full_project', '包含完整工程'],
  ['generated_source_only', '仅包含生成源码'],
  ['no_source', '不包含源码'],
];
const k_switches: [keyof DiagnosticPrivacy, string][] = [
  ['redactWifi', '隐去 Wi-Fi 信息'],
  ['redactUsername', '隐去用户名'],
  ['redactPaths', '隐去本机路径'],
  ['redactSerialContent', '不包含串口内容'],
];

type Tab = 'export' | 'inspect';

export function DiagnosticDialog({
  services,
  installedCores,
  notify,
  onClose,
}: {
  /** Null when the application has no export data: only inspection works. */
  services: ExportServices | null;
  installedCores: Readonly<Record<string, string>> | null;
  notify: (message: string, kind: 'success' | 'error' | 'info') => void;
  onClose: () => void;
}) {
  const [tab, setTab] = useState<Tab>(services ? 'export' : 'inspect');
  const [level, setLevel] = useState<ContentLevel>('no_source');
  const [privacy, setPrivacy] = useState<DiagnosticPrivacy>(k_default_privacy);
  const { running, failure, run } = useExportRun<Tab>();
  const busy = running !== null;
  const [exported, setExported] = useState<DiagnosticExportResult | null>(null);
  const [inspected, setInspected] = useState<{ path: string; result: DiagnosticInspection } | null>(null);

  if (!in_shell()) {
    return (
      <Modal label="工程体检与诊断包" onClose={onClose} role="diagnostic-dialog">
        <h2>工程体检与诊断包</h2>
        <p className="dialog-message">诊断包只在 Zarn 桌面软件中可用；网页预览不会读取或写入本机文件。</p>
        <div className="dialog-actions">
          <button type="button" className="button" onClick={onClose}>
            关闭
          </button>
        </div>
      </Modal>
    );
  }

  const exportBundle = () =>
    run('export', async () => {
      if (!services) return;
      const chosen = await dialogs.save({ title: '导出本地诊断包', defaultPath: default_bundle_name(services.projectPath), filters: k_filter });
      const path = bundle_path(chosen);
      if (path === null) throw new Error('请选择诊断包保存位置');
      const data = await load_diagnostic_data(services);
      const result = read_diagnostic_export(await invoke('export_diagnostic_bundle', { request: diagnostic_request(path, level, privacy, data) }));
      setExported(result);
      notify(`诊断包已保存：${result.includedFiles} 个文件`, 'success');
    }, '导出失败：');

  const inspectBundle = () =>
    run('inspect', async () => {
      const chosen = await dialogs.open({ title: '打开本地诊断包', filters: k_filter });
      const path = ((Array.isArray(chosen) ? chosen[0] : chosen) ?? '').trim();
      if (path === '') throw new Error('请选择要打开的诊断包');
      setInspected({ path, result: read_diagnostic_inspection(await invoke('inspect_diagnostic_bundle', { path })) });
    }, '无法打开诊断包：');

  const summary = inspected?.result.summary;
  return (
    <Modal label="工程体检与诊断包" onClose={onClose} closable={!busy} className="export-dialog" role="diagnostic-dialog">
      <h2>工程体检与诊断包</h2>
      <div className="export-badges">
        <span className="export-badge">只在本机处理</span>
        <span className="export-badge">不联网</span>
        <span className="export-badge">不自动上传</span>
      </div>
      <div className="segmented" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'export'} disabled={busy} onClick={() => setTab('export')}>
          导出诊断包
        </button>
        <button type="button" role="tab" aria-selected={tab === 'inspect'} disabled={busy} onClick={() => setTab('inspect')}>
          本地打开诊断包
        </button>
      </div>
      {tab === 'export' &&
        (services ? (
          <section className="export-section">
            <fieldset className="export-options" disabled={busy}>
              {k_levels.map(([value, label]) => (
                <label key={value}>
                  <input type="radio" name="diagnostic-level" checked={level === value} onChange={() => setLevel(value)} /> {label}
                </label>
              ))}
              <p className="muted">默认不带源码，可按排查需要明确放宽。</p>
              {k_switches.map(([key, label]) => (
                <label key={key}>
                  <input type="checkbox" checked={privacy[key]} onChange={(event) => setPrivacy({ ...privacy, [key]: event.target.checked })} /> {label}
                </label>
              ))}
              <p className="muted">导出前在本机完成；无法可靠脱敏的二进制文件会被排除。</p>
            </fieldset>
            <div className="dialog-actions">
              <button type="button" className="button primary" disabled={busy} data-zarn-role="diagnostic-export" onClick={() => void exportBundle()}>
                选择位置并导出 ZIP
              </button>
            </div>
            {exported && (
              <div className="export-result" data-zarn-role="diagnostic-exported">
                <b>诊断包已保存到本机</b>
                <code>{exported.outputPath}</code>
                <span>{`已包含 ${exported.includedFiles} 个文件；缺失 ${exported.missingItems} 项；按设置排除 ${exported.omittedItems} 项。`}</span>
              </div>
            )}
          </section>
        ) : (
          <p className="dialog-message">当前没有可导出的工程证据，只能打开已有的诊断包。</p>
        ))}
      {tab === 'inspect' && (
        <section className="export-section">
          <div className="dialog-actions">
            <button type="button" className="button primary" disabled={busy} data-zarn-role="diagnostic-inspect" onClick={() => void inspectBundle()}>
              打开诊断包
            </button>
          </div>
          {inspected && summary && (
            <div className="export-result" data-zarn-role="diagnostic-inspected">
              <b>本地校验通过</b>
              <code>{inspected.path}</code>
              <span>{`Schema v${inspected.result.schemaVersion} · ${inspected.result.includedFiles} 个文件`}</span>
              <div className="export-cards">
                <Card label="板卡" value={summary.board} />
                <Card label="Core" value={summary.core} />
                <Card label="完整 FQBN" value={summary.fqbn} />
                <Card label="Flash" value={summary.flash} />
                <Card label="Core 状态" value={core_status_text(summary.core, summary.missingCore, installedCores)} />
                <Card label="失败阶段" value={summary.failureStage} />
              </div>
              <span>{`${summary.sourceIncluded ? '诊断包包含源码' : '诊断包不包含源码'} · ${summary.contentLevel}`}</span>
              <span>未联网 · 未自动上传</span>
              {inspected.result.warnings.length > 0 && (
                <details>
                  <summary>{`${inspected.result.warnings.length} 条打包提示`}</summary>
                  <ul>
                    {inspected.result.warnings.map((warning) => (
                      <li key={warning}>{warning}</li>
                    ))}
                  </ul>
                </details>
              )}
            </div>
          )}
        </section>
      )}
      {busy && <p className="muted">正在本机整理并校验…</p>}
      {failure && (
        <p className="notice notice-error" role="alert">
          {failure}
        </p>
      )}
    </Modal>
  );
}

export function Card({ label, value }: { label: string; value: string }) {
  return (
    <div className="export-card">
      <span className="muted">{label}</span>
      <b>{value}</b>
    </div>
  );
}
