// The project status and acceptance report dialog: shows the report, saves it as JSON or printable
// HTML, exports a project submission package and opens a received one read-only.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { dialogs, files } from '../../bridge/shell';
import { Modal } from '../../components/modal';
import { error_text } from '../../core/commands/error_text';
import { render_acceptance_html, format_size, k_build_labels, k_state_labels } from '../../core/export/acceptance_html';
import { board_capabilities, type AcceptanceNotes, type AcceptanceReport } from '../../core/export/acceptance_report';
import { read_submission_export, read_submission_inspection, type SourceScope, type SubmissionExportResult, type SubmissionInspection } from '../../core/export/export_answers';
import { cleaned_base_name, package_path } from '../../core/export/export_names';
import { load_acceptance_report, load_submission, type ExportServices } from '../../core/export/export_sources';
import { check_submission_material, scope_has_source, submission_request } from '../../core/export/submission_request';
import { k_max_note_characters } from '../../core/export/note_privacy';
import { Card } from './diagnostic_dialog';
import { useExportRun } from './export_run';
import './export.css';

const k_package_filter = [{ name: 'Zarn 工程提交包', extensions: ['zarnpkg'] }];
const k_scopes: [SourceScope, string][] = [
  ['no_source', '不含源码（仅验收报告）'],
  ['editable_project', '包含可编辑积木工程'],
  ['generated_source', '仅包含生成源码'],
  ['editable_and_generated', '包含积木工程和生成源码'],
];

type Action = 'load' | 'json' | 'html' | 'package' | 'inspect';

export function AcceptanceDialog({
  services,
  language,
  notify,
  onClose,
}: {
  services: ExportServices;
  language: 'zh-CN' | 'en-US';
  notify: (message: string, kind: 'success' | 'error' | 'info') => void;
  onClose: () => void;
}) {
  const [notes, setNotes] = useState<AcceptanceNotes>({ circuitDescription: '', testRecords: '' });
  const [report, setReport] = useState<AcceptanceReport | null>(null);
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const { running, setRunning, failure, run } = useExportRun<Action>();
  const [scope, setScope] = useState<SourceScope>('no_source');
  const [acknowledged, setAcknowledged] = useState(false);
  const [evidence, setEvidence] = useState(true);
  const [lock, setLock] = useState(false);
  const [exported, setExported] = useState<SubmissionExportResult | null>(null);
  const [inspected, setInspected] = useState<SubmissionInspection | null>(null);
  const generation = useRef(0);
  const notesNow = useRef(notes);
  notesNow.current = notes;

  // Only the newest load's answer is shown.
  const load = useCallback(async () => {
    const own = ++generation.current;
    setRunning('load');
    setLoadFailure(null);
    try {
      const next = await load_acceptance_report(services, notesNow.current);
      if (own !== generation.current) return;
      setReport(next);
      if (!next.dependencies.lockAvailable) setLock(false);
    } catch (error) {
      if (own === generation.current) setLoadFailure(`无法生成验收报告：${error_text(error)}`);
    } finally {
      if (own === generation.current) setRunning(null);
    }
  }, [services]);
  useEffect(() => {
    void load();
  }, [load]);

  const capabilities = board_capabilities(report?.target.fqbn ?? '');
  const base = cleaned_base_name(report?.project.name ?? '');
  const withSource = scope_has_source(scope);

  const saveReport = (kind: 'json' | 'html') =>
    run(
      kind,
      async () => {
        const fresh = await load_acceptance_report(services, notes);
        setReport(fresh);
        const path = await dialogs.save({
          title: kind === 'json' ? '导出结构化项目验收报告' : '导出可打印项目验收报告',
          defaultPath: `${base}-项目验收报告.${kind}`,
          filters: [kind === 'json' ? { name: 'Zarn 项目验收 JSON', extensions: ['json'] } : { name: '可打印 HTML', extensions: ['html'] }],
        });
        if (!path) return;
        await files.write_text(path, kind === 'json' ? `${JSON.stringify(fresh, null, 2)}\n` : render_acceptance_html(fresh, language));
        notify(`${kind === 'json' ? '结构化报告' : '可打印报告'}已保存：${path}`, 'success');
      },
      '导出失败：',
    );

  const exportPackage = () =>
    run(
      'package',
      async () => {
        if (withSource && !acknowledged) throw new Error('包含可编辑工程或生成源码前，请确认其中可能含有 Wi-Fi、令牌或其他敏感信息');
        const { report: fresh, material } = await load_submission(services, notes);
        setReport(fresh);
        const choice = { scope, acknowledged, lock, evidence };
        check_submission_material(choice, material);
        const chosen = await dialogs.save({ title: '导出 project.zarnpkg 工程提交包', defaultPath: `${base}.zarnpkg`, filters: k_package_filter });
        const path = package_path(chosen);
        if (!path.ok) throw new Error(path.error);
        const request = submission_request(path.path, choice, fresh, material);
        const result = read_submission_export(await invoke('export_project_submission', { request }));
        setExported(result);
        notify(`工程提交包已保存：${result.outputPath}`, 'success');
      },
      '提交包导出失败：',
    );

  const inspectPackage = () =>
    run(
      'inspect',
      async () => {
        const chosen = await dialogs.open({ title: '只读检查 project.zarnpkg 工程提交包', filters: k_package_filter });
        const path = ((Array.isArray(chosen) ? chosen[0] : chosen) ?? '').trim();
        if (!/\.zarnpkg$/i.test(path)) throw new Error('请选择 .zarnpkg 项目提交包');
        setInspected(read_submission_inspection(await invoke('inspect_project_submission', { path })));
      },
      '提交包检查失败：',
    );

  const busy = running !== null;
  const counts = report?.health.counts;
  return (
    <Modal label="工程状态与项目验收报告" onClose={onClose} closable={!busy} className="export-dialog" role="acceptance-dialog">
      <h2>工程状态与项目验收报告</h2>
      {running === 'load' && <p className="muted">正在汇总本地工程证据…</p>}
      {loadFailure && (
        <p className="notice notice-error" role="alert">
          {loadFailure}
        </p>
      )}
      {report && counts && (
        <section className="export-section" data-zarn-role="acceptance-report">
          <div className="export-cards">
            <Card label="工程" value={`${report.project.name} · ${report.project.blockCount} 个积木`} />
            <Card label="板卡与 Core" value={`${report.target.boardName} · ${report.target.coreId}@${report.target.coreVersion ?? '未识别'}`} />
            <Card label="编译" value={k_build_labels[report.build.state]} />
            {capabilities.deviceChecks && <Card label="真机" value={report.hardware.state} />}
            <Card label="Flash" value={`${format_size(report.build.flashUsedBytes)} / ${format_size(report.build.flashTotalBytes)}`} />
            <Card label="RAM" value={`${format_size(report.build.ramUsedBytes)} / ${format_size(report.build.ramTotalBytes)}`} />
            {capabilities.dependencyLock && <Card label="依赖锁" value={report.dependencies.lockAvailable ? `已记录 ${report.dependencies.entries.length} 项` : '尚无可信锁'} />}
            <Card label="检查点" value={`${report.history.checkpointCount} · 修改次数 未知`} />
          </div>
          <p className="muted">{report.build.resourceGrowth.summary}</p>
          <p>{`通过 ${counts.pass} · 警告 ${counts.warning} · 问题 ${counts.error} · 提示 ${counts.info}`}</p>
          <ul className="export-checks">
            {report.health.checks.map((item) => (
              <li key={item.id} data-state={item.state}>
                <b>{k_state_labels[item.state]}</b> {item.title}：{item.detail}
                {item.stages && <span className="muted">{` · ${item.stages.map((stage) => `${stage.title} ${k_state_labels[stage.state]}`).join(' · ')}`}</span>}
              </li>
            ))}
          </ul>
        </section>
      )}
      <fieldset className="export-options" disabled={busy}>
        <label className="dialog-field">
          电路说明
          <textarea maxLength={k_max_note_characters} value={notes.circuitDescription} onChange={(event) => setNotes({ ...notes, circuitDescription: event.target.value })} />
        </label>
        <label className="dialog-field">
          测试记录
          <textarea maxLength={k_max_note_characters} value={notes.testRecords} onChange={(event) => setNotes({ ...notes, testRecords: event.target.value })} />
        </label>
      </fieldset>
      <div className="dialog-actions">
        <button type="button" className="button" disabled={busy} onClick={() => void load()}>
          刷新
        </button>
        <button type="button" className="button" disabled={busy || !report} onClick={() => void saveReport('json')}>
          结构化 JSON
        </button>
        <button type="button" className="button" disabled={busy || !report} onClick={() => void saveReport('html')}>
          打印 / 保存 PDF
        </button>
      </div>
      <fieldset className="export-options" disabled={busy}>
        <label className="dialog-field">
          提交范围
          <select
            data-zarn-role="submission-scope"
            value={scope}
            onChange={(event) => {
              const next = event.target.value as SourceScope;
              setScope(next);
              if (next === 'no_source') setAcknowledged(false);
            }}
          >
            {k_scopes.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label>
          <input type="checkbox" checked={evidence} onChange={(event) => setEvidence(event.target.checked)} /> 附加脱敏构建证据摘要
        </label>
        {capabilities.dependencyLock && (
          <label>
            <input type="checkbox" checked={lock} disabled={!report?.dependencies.lockAvailable} onChange={(event) => setLock(event.target.checked)} /> 附加脱敏 zarn.lock（移除本机路径）
          </label>
        )}
        {withSource && (
          <label className="export-warning">
            <input type="checkbox" data-zarn-role="submission-acknowledge" checked={acknowledged} onChange={(event) => setAcknowledged(event.target.checked)} /> 我确认提交源码范围。
            <span className="muted">源码可能含有 Wi-Fi 名称、密码、令牌、服务地址或个人内容。</span>
          </label>
        )}
      </fieldset>
      <p className="muted">提交包不含工程路径、完整 MAC 地址或串口数据，不会自动上传；完整性校验不等同于发布者签名。</p>
      <div className="dialog-actions">
        <button type="button" className="button" disabled={busy} data-zarn-role="submission-inspect" onClick={() => void inspectPackage()}>
          只读打开提交包
        </button>
        <button type="button" className="button primary" disabled={busy || !report || (withSource && !acknowledged)} data-zarn-role="submission-export" onClick={() => void exportPackage()}>
          工程提交包
        </button>
      </div>
      {exported && (
        <div className="export-result" data-zarn-role="submission-exported">
          <b>工程提交包已生成</b>
          <span>{exported.packageFileName}</span>
          <code>{exported.packageSha256}</code>
        </div>
      )}
      {inspected && <InspectedPackage inspection={inspected} />}
      {failure && (
        <p className="notice notice-error" role="alert">
          {failure}
        </p>
      )}
    </Modal>
  );
}

function InspectedPackage({ inspection }: { inspection: SubmissionInspection }) {
  const s = inspection.summary;
  const scope = k_scopes.find(([value]) => value === inspection.sourceScope)?.[1] ?? inspection.sourceScope;
  return (
    <div className="export-result" data-zarn-role="submission-inspected">
      <b>已完成本地只读完整性检查</b>
      <span className="muted">未解压到磁盘、执行脚本、联网、烧录或写入当前工程。</span>
      <span>{`${s.projectName} · ${s.blockCount} 个积木`}</span>
      <span>{`${s.boardName} · ${s.coreId}@${s.coreVersion ?? '未识别'}`}</span>
      <span>{`${s.compileState} · Flash ${format_size(s.flashUsedBytes)} / ${format_size(s.flashTotalBytes)} · RAM ${format_size(s.ramUsedBytes)} / ${format_size(s.ramTotalBytes)}`}</span>
      <span>{`依赖 ${s.dependencyCount} 项 · ${s.dependenciesAllVersioned ? '全部依赖已记录版本' : '部分依赖未记录版本'} · ${s.hardwareChip ?? s.hardwareState} · Flash ${format_size(s.hardwareFlashBytes)} · PSRAM ${format_size(s.hardwarePsramBytes)} · 检查点 ${s.checkpointCount}`}</span>
      <span>{inspection.packageFileName}</span>
      <code>{inspection.packageSha256}</code>
      <span>{`${scope} · 依赖锁：${inspection.hasDependencyLock ? '是' : '否'} · 构建证据：${inspection.hasBuildEvidence ? '是' : '否'}`}</span>
      <code>{s.fqbn}</code>
      <span>{s.healthSummary}</span>
      <b>{inspection.authenticityMessage}</b>
    </div>
  );
}
