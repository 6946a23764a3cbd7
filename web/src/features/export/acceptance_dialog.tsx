// The project status and acceptance report dialog: shows the report, saves it as JSON or printable
// HTML, exports a project submission package and opens a received one read-only.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { files } from '../../bridge/shell';
import { file_dialogs } from '../app/folder_browser';
import { Modal } from '../../components/modal';
import { k_dialog_primary } from '../../components/dialog_focus';
import { error_text } from '../../core/commands/error_text';
import { render_acceptance_html, format_size, k_build_labels, k_build_labels_en, k_state_labels, k_state_labels_en } from '../../core/export/acceptance_html';
import { board_capabilities, type AcceptanceNotes, type AcceptanceReport } from '../../core/export/acceptance_report';
import { read_submission_export, read_submission_inspection, type SourceScope, type SubmissionExportResult, type SubmissionInspection } from '../../core/export/export_answers';
import { acceptance_report_name, cleaned_base_name, package_path } from '../../core/export/export_names';
import { load_acceptance_report, load_submission, type ExportServices } from '../../core/export/export_sources';
import { check_submission_material, scope_has_source, submission_request } from '../../core/export/submission_request';
import { k_max_note_characters } from '../../core/export/note_privacy';
import { Card, CloseRow } from './diagnostic_dialog';
import { useBilingual } from '../../i18n/i18n';
import { useExportRun } from './export_run';
import './export.css';

const k_scopes: [SourceScope, string, string][] = [
  ['no_source', '不含源码（仅验收报告）', 'No source (acceptance report only)'],
  ['editable_project', '包含可编辑积木工程', 'With the editable block project'],
  ['generated_source', '仅包含生成源码', 'Generated source only'],
  ['editable_and_generated', '包含积木工程和生成源码', 'Block project and generated source'],
];

type Action = 'load' | 'json' | 'html' | 'package' | 'inspect';

// The core's fixed word on an unsigned package, shown in the interface language; another text as it came.
const k_unsigned_package = '完整性已校验，但该本地容器未包含发布者身份签名。';
function authenticity_view(message: string, pick: (zh: string, en: string) => string): string {
  return message === k_unsigned_package ? pick(k_unsigned_package, 'Integrity checked, but this local container holds no publisher identity signature.') : message;
}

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
  const { pick } = useBilingual();
  const packageFilter = [{ name: pick('Zarn 工程提交包', 'Zarn project submission package'), extensions: ['zarnpkg'] }];
  const title = pick('工程状态与项目验收报告', 'Project status and acceptance report');
  const [notes, setNotes] = useState<AcceptanceNotes>({ circuitDescription: '', testRecords: '' });
  const [report, setReport] = useState<AcceptanceReport | null>(null);
  const [loadFailure, setLoadFailure] = useState<string | null>(null);
  const { running, setRunning, failure, run } = useExportRun<Action>();
  const [scope, setScope] = useState<SourceScope>('no_source');
  const [acknowledged, setAcknowledged] = useState(false);
  const unconfirmed = useId();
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
      const next = await load_acceptance_report(services, notesNow.current, pick);
      if (own !== generation.current) return;
      setReport(next);
      if (!next.dependencies.lockAvailable) setLock(false);
    } catch (error) {
      if (own === generation.current) setLoadFailure(pick(`无法生成验收报告：${error_text(error)}`, `Cannot build the acceptance report: ${error_text(error)}`));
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
        const fresh = await load_acceptance_report(services, notes, pick);
        setReport(fresh);
        const path = await file_dialogs.save({
          title: kind === 'json' ? pick('导出结构化项目验收报告', 'Export structured acceptance report') : pick('导出可打印项目验收报告', 'Export printable acceptance report'),
          defaultPath: acceptance_report_name(base, kind, pick),
          filters: [kind === 'json' ? { name: pick('Zarn 项目验收 JSON', 'Zarn acceptance JSON'), extensions: ['json'] } : { name: pick('可打印 HTML', 'Printable HTML'), extensions: ['html'] }],
        });
        if (!path) return;
        await files.write_text(path, kind === 'json' ? `${JSON.stringify(fresh, null, 2)}\n` : render_acceptance_html(fresh, language));
        notify(kind === 'json' ? pick(`结构化报告已保存：${path}`, `Structured report saved: ${path}`) : pick(`可打印报告已保存：${path}`, `Printable report saved: ${path}`), 'success');
      },
      pick('导出失败：', 'Export failed: '),
    );

  const exportPackage = () =>
    run(
      'package',
      async () => {
        if (withSource && !acknowledged) {
          throw new Error(pick('包含可编辑工程或生成源码前，请确认其中可能含有 Wi-Fi、令牌或其他敏感信息', 'Before including the editable project or generated source, confirm that it may hold Wi-Fi, tokens or other sensitive details'));
        }
        const { report: fresh, material } = await load_submission(services, notes, pick);
        setReport(fresh);
        const choice = { scope, acknowledged, lock, evidence };
        check_submission_material(choice, material, pick);
        const chosen = await file_dialogs.save({ title: pick('导出 project.zarnpkg 工程提交包', 'Export project.zarnpkg submission package'), defaultPath: `${base}.zarnpkg`, filters: packageFilter });
        const path = package_path(chosen, pick);
        if (!path.ok) throw new Error(path.error);
        const request = submission_request(path.path, choice, fresh, material, pick);
        const result = read_submission_export(pick, await invoke('export_project_submission', { request, language }));
        setExported(result);
        notify(pick(`工程提交包已保存：${result.outputPath}`, `Submission package saved: ${result.outputPath}`), 'success');
      },
      pick('提交包导出失败：', 'Submission package export failed: '),
    );

  const inspectPackage = () =>
    run(
      'inspect',
      async () => {
        const chosen = await file_dialogs.open({ title: pick('只读检查 project.zarnpkg 工程提交包', 'Inspect a project.zarnpkg submission package read-only'), filters: packageFilter });
        const path = ((Array.isArray(chosen) ? chosen[0] : chosen) ?? '').trim();
        if (!/\.zarnpkg$/i.test(path)) throw new Error(pick('请选择 .zarnpkg 项目提交包', 'Choose a .zarnpkg submission package'));
        setInspected(read_submission_inspection(pick, await invoke('inspect_project_submission', { path })));
      },
      pick('提交包检查失败：', 'Submission package check failed: '),
    );

  const busy = running !== null;
  const counts = report?.health.counts;
  return (
    <Modal label={title} onClose={onClose} closable={!busy} className="export-dialog" role="acceptance-dialog">
      <h2>{title}</h2>
      {running === 'load' && <p className="muted">{pick('正在汇总本地工程证据…', 'Gathering the local project evidence…')}</p>}
      {loadFailure && (
        <p className="notice notice-error" role="alert">
          {loadFailure}
        </p>
      )}
      {report && counts && (
        <section className="export-section" data-zarn-role="acceptance-report">
          <div className="export-cards">
            <Card label={pick('工程', 'Project')} value={`${report.project.name} · ${report.project.blockCount} ${pick('个积木', 'blocks')}`} />
            <Card label={pick('板卡与 Core', 'Board and Core')} value={`${report.target.boardName} · ${report.target.coreId}@${report.target.coreVersion ?? pick('未识别', 'unknown')}`} />
            <Card label={pick('编译', 'Build')} value={pick(k_build_labels[report.build.state], k_build_labels_en[report.build.state])} />
            {capabilities.deviceChecks && <Card label={pick('真机', 'Device')} value={report.hardware.state} />}
            <Card label="Flash" value={`${format_size(report.build.flashUsedBytes, pick('未报告', 'not reported'))} / ${format_size(report.build.flashTotalBytes, pick('未报告', 'not reported'))}`} />
            <Card label="RAM" value={`${format_size(report.build.ramUsedBytes, pick('未报告', 'not reported'))} / ${format_size(report.build.ramTotalBytes, pick('未报告', 'not reported'))}`} />
            {capabilities.dependencyLock && <Card
                label={pick('依赖锁', 'Dependency lock')}
                value={report.dependencies.lockAvailable ? pick(`已记录 ${report.dependencies.entries.length} 项`, `${report.dependencies.entries.length} recorded`) : pick('尚无可信锁', 'No trusted lock yet')}
              />}
            <Card label={pick('检查点', 'Checkpoints')} value={`${report.history.checkpointCount} · ${pick('修改次数 未知', 'edit count unknown')}`} />
          </div>
          <p className="muted">{report.build.resourceGrowth.summary}</p>
          <p>
            {pick(
              `通过 ${counts.pass} · 警告 ${counts.warning} · 问题 ${counts.error} · 提示 ${counts.info}`,
              `Pass ${counts.pass} · warnings ${counts.warning} · problems ${counts.error} · notes ${counts.info}`,
            )}
          </p>
          <ul className="export-checks">
            {report.health.checks.map((item) => (
              <li key={item.id} data-state={item.state}>
                <b>{pick(k_state_labels[item.state], k_state_labels_en[item.state])}</b> {pick(`${item.title}：${item.detail}`, `${item.title}: ${item.detail}`)}
                {item.stages && <span className="muted">{` · ${item.stages.map((stage) => `${stage.title} ${pick(k_state_labels[stage.state], k_state_labels_en[stage.state])}`).join(' · ')}`}</span>}
              </li>
            ))}
          </ul>
        </section>
      )}
      <fieldset className="export-options" disabled={busy}>
        <label className="dialog-field">
          {pick('电路说明', 'Circuit description')}
          <textarea maxLength={k_max_note_characters} value={notes.circuitDescription} onChange={(event) => setNotes({ ...notes, circuitDescription: event.target.value })} />
        </label>
        <label className="dialog-field">
          {pick('测试记录', 'Test records')}
          <textarea maxLength={k_max_note_characters} value={notes.testRecords} onChange={(event) => setNotes({ ...notes, testRecords: event.target.value })} />
        </label>
      </fieldset>
      <div className="dialog-actions">
        <button type="button" className="button" disabled={busy} onClick={() => void load()}>
          {pick('刷新', 'Refresh')}
        </button>
        <button type="button" className="button" disabled={busy || !report} onClick={() => void saveReport('json')}>
          {pick('结构化 JSON', 'Structured JSON')}
        </button>
        <button type="button" className="button" disabled={busy || !report} onClick={() => void saveReport('html')}>
          {pick('打印 / 保存 PDF', 'Print / save PDF')}
        </button>
      </div>
      <fieldset className="export-options" disabled={busy}>
        <label className="dialog-field">
          {pick('提交范围', 'Submission scope')}
          <select
            data-zarn-role="submission-scope"
            value={scope}
            onChange={(event) => {
              const next = event.target.value as SourceScope;
              setScope(next);
              if (next === 'no_source') setAcknowledged(false);
            }}
          >
            {k_scopes.map(([value, zh, en]) => (
              <option key={value} value={value}>
                {pick(zh, en)}
              </option>
            ))}
          </select>
        </label>
        {/* The confirmation a source scope needs follows the scope at once. */}
        {withSource && (
          <label className="export-warning">
            <input type="checkbox" data-zarn-role="submission-acknowledge" checked={acknowledged} onChange={(event) => setAcknowledged(event.target.checked)} />
            <span>
              {pick('我确认提交源码范围。', 'I confirm the source scope of the submission.')}
              <span className="muted">{pick('源码可能含有 Wi-Fi 名称、密码、令牌、服务地址或个人内容。', 'Source may hold Wi-Fi names, passwords, tokens, service addresses or personal content.')}</span>
            </span>
          </label>
        )}
        <label>
          <input type="checkbox" checked={evidence} onChange={(event) => setEvidence(event.target.checked)} /> {pick('附加脱敏构建证据摘要', 'Attach the redacted build evidence summary')}
        </label>
        {capabilities.dependencyLock && (
          <label>
            <input type="checkbox" checked={lock} disabled={!report?.dependencies.lockAvailable} onChange={(event) => setLock(event.target.checked)} />{' '}
            {pick('附加脱敏 zarn.lock（移除本机路径）', 'Attach the redacted zarn.lock (local paths removed)')}
          </label>
        )}
      </fieldset>
      <p className="muted">
        {pick(
          '提交包不含工程路径、完整 MAC 地址或串口数据，不会自动上传；完整性校验不等同于发布者签名。',
          'The package holds no project paths, full MAC addresses or serial data and is never uploaded; an integrity check is not publisher signing.',
        )}
      </p>
      <div className="dialog-actions">
        <button type="button" className="button" disabled={busy} data-zarn-role="submission-inspect" onClick={() => void inspectPackage()}>
          {pick('只读打开提交包', 'Open a package read-only')}
        </button>
        {withSource && !acknowledged && (
          <span className="muted" id={unconfirmed}>
            {pick('请先勾选“我确认提交源码范围。”', 'Tick "I confirm the source scope of the submission." first')}
          </span>
        )}
        <button
          type="button"
          className="button primary"
          {...k_dialog_primary}
          disabled={busy || !report || (withSource && !acknowledged)}
          aria-describedby={withSource && !acknowledged ? unconfirmed : undefined}
          data-zarn-role="submission-export"
          onClick={() => void exportPackage()}
        >
          {pick('工程提交包', 'Submission package')}
        </button>
      </div>
      {exported && (
        <div className="export-result" data-zarn-role="submission-exported">
          <b>{pick('工程提交包已生成', 'Submission package created')}</b>
          <span>{exported.packageFileName}</span>
          <code>{exported.packageSha256}</code>
        </div>
      )}
      {inspected && <InspectedPackage inspection={inspected} pick={pick} />}
      {failure && (
        <p className="notice notice-error" role="alert">
          {failure}
        </p>
      )}
      <CloseRow onClose={onClose} busy={busy} role="acceptance-close" />
    </Modal>
  );
}

function InspectedPackage({ inspection, pick }: { inspection: SubmissionInspection; pick: (zh: string, en: string) => string }) {
  const s = inspection.summary;
  const named = k_scopes.find(([value]) => value === inspection.sourceScope);
  const scope = named ? pick(named[1], named[2]) : inspection.sourceScope;
  const yes = (flag: boolean) => (flag ? pick('是', 'yes') : pick('否', 'no'));
  return (
    <div className="export-result" data-zarn-role="submission-inspected">
      <b>{pick('已完成本地只读完整性检查', 'Local read-only integrity check done')}</b>
      <span className="muted">{pick('未解压到磁盘、执行脚本、联网、烧录或写入当前工程。', 'Nothing was unpacked to disk, run, sent over the network, flashed or written into the current project.')}</span>
      <span>{`${s.projectName} · ${s.blockCount} ${pick('个积木', 'blocks')}`}</span>
      <span>{`${s.boardName} · ${s.coreId}@${s.coreVersion ?? pick('未识别', 'unknown')}`}</span>
      <span>{`${s.compileState} · Flash ${format_size(s.flashUsedBytes, pick('未报告', 'not reported'))} / ${format_size(s.flashTotalBytes, pick('未报告', 'not reported'))} · RAM ${format_size(s.ramUsedBytes, pick('未报告', 'not reported'))} / ${format_size(s.ramTotalBytes, pick('未报告', 'not reported'))}`}</span>
      <span>
        {`${pick(`依赖 ${s.dependencyCount} 项`, `${s.dependencyCount} dependencies`)} · ${s.dependenciesAllVersioned ? pick('全部依赖已记录版本', 'every version recorded') : pick('部分依赖未记录版本', 'some versions not recorded')} · ${s.hardwareChip ?? s.hardwareState} · Flash ${format_size(s.hardwareFlashBytes, pick('未报告', 'not reported'))} · PSRAM ${format_size(s.hardwarePsramBytes, pick('未报告', 'not reported'))} · ${pick('检查点', 'checkpoints')} ${s.checkpointCount}`}
      </span>
      <span>{inspection.packageFileName}</span>
      <code>{inspection.packageSha256}</code>
      <span>{`${scope} · ${pick('依赖锁', 'lock')}: ${yes(inspection.hasDependencyLock)} · ${pick('构建证据', 'build evidence')}: ${yes(inspection.hasBuildEvidence)}`}</span>
      <code>{s.fqbn}</code>
      <span>{s.healthSummary}</span>
      <b>{authenticity_view(inspection.authenticityMessage, pick)}</b>
    </div>
  );
}
