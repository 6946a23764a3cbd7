// The project check and diagnostic bundle dialog: exports a redacted local ZIP of the project's
// evidence, and opens such a ZIP read-only to show its summary.
import { useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { in_shell } from '../../bridge/shell';
import { file_dialogs } from '../app/folder_browser';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import { core_status_text } from '../../core/export/core_status';
import { diagnostic_request, k_default_privacy, type ContentLevel, type DiagnosticPrivacy } from '../../core/export/diagnostic_request';
import { read_diagnostic_export, read_diagnostic_inspection, type DiagnosticExportResult, type DiagnosticInspection } from '../../core/export/export_answers';
import { bundle_path, default_bundle_name } from '../../core/export/export_names';
import { load_diagnostic_data, type ExportServices } from '../../core/export/export_sources';
import { summary_view, warning_view } from '../../core/export/bundle_view';
import { useBilingual } from '../../i18n/i18n';
import { useExportRun } from './export_run';
import './export.css';

const k_levels: [ContentLevel, string, string][] = [
  ['full_project', '包含完整工程', 'Whole project'],
  ['generated_source_only', '仅包含生成源码', 'Generated source only'],
  ['no_source', '不包含源码', 'No source'],
];
const k_switches: [keyof DiagnosticPrivacy, string, string][] = [
  ['redactWifi', '隐去 Wi-Fi 信息', 'Hide Wi-Fi details'],
  ['redactUsername', '隐去用户名', 'Hide the user name'],
  ['redactPaths', '隐去本机路径', 'Hide local paths'],
  ['redactSerialContent', '不包含串口内容', 'Leave serial content out'],
];

type Tab = 'export' | 'inspect';

export function DiagnosticDialog({
  services,
  language,
  installedCores,
  notify,
  onClose,
}: {
  /** Null when the application has no export data: only inspection works. */
  services: ExportServices | null;
  /** The interface language: the bundle carries a summary in it beside the Chinese one. */
  language: 'zh-CN' | 'en-US';
  installedCores: Readonly<Record<string, string>> | null;
  notify: (message: string, kind: 'success' | 'error' | 'info') => void;
  onClose: () => void;
}) {
  const { pick } = useBilingual();
  const filter = [{ name: pick('Zarn 诊断包', 'Zarn diagnostic bundle'), extensions: ['zip'] }];
  const title = pick('工程体检与诊断包', 'Project check and diagnostic bundle');
  const [tab, setTab] = useState<Tab>(services ? 'export' : 'inspect');
  const [level, setLevel] = useState<ContentLevel>('no_source');
  const [privacy, setPrivacy] = useState<DiagnosticPrivacy>(k_default_privacy);
  const { running, failure, run } = useExportRun<Tab>();
  const busy = running !== null;
  const [exported, setExported] = useState<DiagnosticExportResult | null>(null);
  const [inspected, setInspected] = useState<{ path: string; result: DiagnosticInspection } | null>(null);

  if (!in_shell()) {
    return (
      <Modal label={title} onClose={onClose} role="diagnostic-dialog">
        <h2>{title}</h2>
        <p className="dialog-message">
          {pick('诊断包只在 Zarn 桌面软件中可用；网页预览不会读取或写入本机文件。', 'Diagnostic bundles work only in the Zarn desktop app; the web preview never reads or writes local files.')}
        </p>
        <CloseRow onClose={onClose} busy={false} role="diagnostic-close" />
      </Modal>
    );
  }

  const exportBundle = () =>
    run('export', async () => {
      if (!services) return;
      const chosen = await file_dialogs.save({ title: pick('导出本地诊断包', 'Export local diagnostic bundle'), defaultPath: default_bundle_name(services.projectPath, pick), filters: filter });
      const path = bundle_path(chosen);
      if (path === null) throw new Error(pick('请选择诊断包保存位置', 'Choose where to save the diagnostic bundle'));
      const data = await load_diagnostic_data(services, pick);
      const result = read_diagnostic_export(pick, await invoke('export_diagnostic_bundle', { request: diagnostic_request(path, level, privacy, data), language }));
      setExported(result);
      notify(pick(`诊断包已保存：${result.includedFiles} 个文件`, `Diagnostic bundle saved: ${result.includedFiles} files`), 'success');
    }, pick('导出失败：', 'Export failed: '));

  const inspectBundle = () =>
    run('inspect', async () => {
      const chosen = await file_dialogs.open({ title: pick('打开本地诊断包', 'Open local diagnostic bundle'), filters: filter });
      const path = ((Array.isArray(chosen) ? chosen[0] : chosen) ?? '').trim();
      if (path === '') throw new Error(pick('请选择要打开的诊断包', 'Choose the diagnostic bundle to open'));
      setInspected({ path, result: read_diagnostic_inspection(pick, await invoke('inspect_diagnostic_bundle', { path })) });
    }, pick('无法打开诊断包：', 'Cannot open the diagnostic bundle: '));

  const summary = inspected && summary_view(inspected.result.summary, pick);
  return (
    <Modal label={title} onClose={onClose} closable={!busy} className="export-dialog" role="diagnostic-dialog">
      <h2>{title}</h2>
      <div className="export-badges">
        <span className="export-badge">{pick('只在本机处理', 'Processed on this computer only')}</span>
        <span className="export-badge">{pick('不联网', 'No network')}</span>
        <span className="export-badge">{pick('不自动上传', 'Never uploaded')}</span>
      </div>
      <div className="segmented" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'export'} disabled={busy} onClick={() => setTab('export')}>
          {pick('导出诊断包', 'Export bundle')}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'inspect'} disabled={busy} onClick={() => setTab('inspect')}>
          {pick('本地打开诊断包', 'Open local bundle')}
        </button>
      </div>
      {tab === 'export' &&
        (services ? (
          <section className="export-section">
            <fieldset className="export-options" disabled={busy}>
              {k_levels.map(([value, zh, en]) => (
                <label key={value}>
                  <input type="radio" name="diagnostic-level" checked={level === value} onChange={() => setLevel(value)} /> {pick(zh, en)}
                </label>
              ))}
              <p className="muted">{pick('默认不带源码，可按排查需要明确放宽。', 'No source by default; widen it explicitly when the investigation needs it.')}</p>
              {k_switches.map(([key, zh, en]) => (
                <label key={key}>
                  <input type="checkbox" checked={privacy[key]} onChange={(event) => setPrivacy({ ...privacy, [key]: event.target.checked })} /> {pick(zh, en)}
                </label>
              ))}
              <p className="muted">{pick('导出前在本机完成；无法可靠脱敏的二进制文件会被排除。', 'Done on this computer before the export; binary files that cannot be redacted reliably are left out.')}</p>
            </fieldset>
            <div className="dialog-actions">
              <button type="button" className="button primary" {...k_dialog_primary} disabled={busy} data-zarn-role="diagnostic-export" onClick={() => void exportBundle()}>
                {pick('选择位置并导出 ZIP', 'Choose a location and export the ZIP')}
              </button>
            </div>
            {exported && (
              <div className="export-result" data-zarn-role="diagnostic-exported">
                <b>{pick('诊断包已保存到本机', 'Diagnostic bundle saved on this computer')}</b>
                <code>{exported.outputPath}</code>
                <span>
                  {pick(
                    `已包含 ${exported.includedFiles} 个文件；缺失 ${exported.missingItems} 项；按设置排除 ${exported.omittedItems} 项。`,
                    `${exported.includedFiles} files included; ${exported.missingItems} missing; ${exported.omittedItems} left out by the settings.`,
                  )}
                </span>
              </div>
            )}
          </section>
        ) : (
          <p className="dialog-message">{pick('当前没有可导出的工程证据，只能打开已有的诊断包。', 'There is no project evidence to export; only existing bundles can be opened.')}</p>
        ))}
      {tab === 'inspect' && (
        <section className="export-section">
          <div className="dialog-actions">
            <button type="button" className="button primary" {...k_dialog_primary} disabled={busy} data-zarn-role="diagnostic-inspect" onClick={() => void inspectBundle()}>
              {pick('打开诊断包', 'Open bundle')}
            </button>
          </div>
          {inspected && summary && (
            <div className="export-result" data-zarn-role="diagnostic-inspected">
              <b>{pick('本地校验通过', 'Local check passed')}</b>
              <code>{inspected.path}</code>
              <span>{`Schema v${inspected.result.schemaVersion} · ${inspected.result.includedFiles} ${pick('个文件', 'files')}`}</span>
              <div className="export-cards">
                <Card label={pick('板卡', 'Board')} value={summary.board} />
                <Card label="Core" value={summary.core} />
                <Card label={pick('完整 FQBN', 'Full FQBN')} value={summary.fqbn} />
                <Card label="Flash" value={summary.flash} />
                <Card label={pick('Core 状态', 'Core status')} value={core_status_text(inspected.result.summary.core, summary.missingCore, installedCores, pick)} />
                <Card label={pick('失败阶段', 'Failure stage')} value={summary.failureStage} />
              </div>
              <span>{`${summary.sourceIncluded ? pick('诊断包包含源码', 'The bundle includes source') : pick('诊断包不包含源码', 'The bundle includes no source')} · ${summary.contentLevel}`}</span>
              <span>{pick('未联网 · 未自动上传', 'No network used · not uploaded')}</span>
              {inspected.result.warnings.length > 0 && (
                <details>
                  <summary>{pick(`${inspected.result.warnings.length} 条打包提示`, `${inspected.result.warnings.length} packaging notes`)}</summary>
                  <ul>
                    {inspected.result.warnings.map((warning) => (
                      <li key={warning}>{warning_view(warning, pick)}</li>
                    ))}
                  </ul>
                </details>
              )}
            </div>
          )}
        </section>
      )}
      {busy && <p className="muted">{pick('正在本机整理并校验…', 'Gathering and checking on this computer…')}</p>}
      {failure && (
        <p className="notice notice-error" role="alert">
          {failure}
        </p>
      )}
      <CloseRow onClose={onClose} busy={busy} role="diagnostic-close" />
    </Modal>
  );
}

/** The dialog's own way out, kept while a run holds it open. */
export function CloseRow({ onClose, busy, role }: { onClose: () => void; busy: boolean; role: string }) {
  const { pick } = useBilingual();
  return (
    <div className="dialog-actions">
      <button type="button" className="button" disabled={busy} data-zarn-role={role} onClick={onClose}>
        {pick('关闭', 'Close')}
      </button>
    </div>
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
