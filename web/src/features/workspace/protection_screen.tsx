// Shown instead of the block workspace when the project holds block types the editor does not know:
// the data is never handed to the editor and never overwritten; the user can export it unchanged.
import { useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { files } from '../../bridge/shell';
import { file_dialogs } from '../app/folder_browser';
import type { WorkspaceInspection } from '../../core/workspace/inspect';
import { useBilingual } from '../../i18n/i18n';

const k_preview_chars = 20_000;

/** The default export name: the project name with unsafe runs replaced, the marker and the format. */
export function export_file_name(project: string, format: 'json' | 'xml'): string {
  const base = project.replace(/[^A-Za-z0-9._-]+/g, '_') || 'protected-project';
  return `${base}.unknown-blocks.${format}`;
}

export function ProtectionScreen({
  inspection,
  projectName,
  projectPath,
  onRecheck,
  onOpenLibraries,
  notify,
}: {
  inspection: WorkspaceInspection;
  projectName: string;
  projectPath: string;
  onRecheck: () => void;
  onOpenLibraries: () => void;
  notify: (text: string, kind: 'success' | 'error') => void;
}) {
  const { pick } = useBilingual();
  const [raw, setRaw] = useState(false);
  const { rawWorkspace } = inspection;
  const kib = (rawWorkspace.utf8ByteLength / 1024).toFixed(1);

  const exportRaw = async () => {
    const format = inspection.format;
    try {
      const target = await file_dialogs.save({
        defaultPath: export_file_name(projectName, format),
        filters: [{ name: format === 'json' ? pick('Blockly 原始 JSON', 'Raw Blockly JSON') : pick('Blockly 原始 XML', 'Raw Blockly XML'), extensions: [format] }],
      });
      if (!target) return;
      await files.write_text(target, rawWorkspace.serialized);
      notify(pick('原始积木数据已完整导出', 'Raw block data exported in full'), 'success');
    } catch {
      notify(pick('导出原始积木数据失败', 'Failed to export raw block data'), 'error');
    }
  };

  const showProject = () =>
    invoke('show_in_folder', { path: projectPath }).catch(() => notify(pick('无法打开原工程所在目录', 'Cannot open the project folder'), 'error'));

  return (
    <section className="stage protection-screen" data-zarn-role="protection-screen" role="alert">
      <span className="badge warning">{pick('只读保护模式', 'Read-only protection')}</span>
      <h2>{`${projectName || pick('当前工程', 'This project')}${pick(' 含有尚未注册的积木', ' contains unregistered blocks')}`}</h2>
      <p>
        {pick(
          'Zarn 没有把这些积木交给 Blockly 反序列化，也不会允许普通保存覆盖原工程。原始字段、连接、坐标、mutation、extraState 与嵌套数据仍逐字节保留。',
          'Zarn did not hand these blocks to Blockly and will not let a normal save overwrite the project. Fields, connections, coordinates, mutations, extraState and nested data stay byte for byte.',
        )}
      </p>
      <dl className="protection-figures">
        <dt>{pick('未知积木', 'Unknown blocks')}</dt>
        <dd data-zarn-role="unknown-block-count">{inspection.unknownBlockCount}</dd>
        <dt>{pick('未知类型', 'Unknown types')}</dt>
        <dd data-zarn-role="unknown-type-count">{inspection.unknownTypes.length}</dd>
        <dt>{pick('原始数据', 'Raw data')}</dt>
        <dd>{`${kib} KiB · ${inspection.format.toUpperCase()}`}</dd>
      </dl>
      <h3>{pick('缺失类型', 'Missing types')}</h3>
      <ul data-zarn-role="unknown-types">
        {inspection.unknownTypes.map((type) => (
          <li key={type.type} title={type.paths.join('\n')}>{`${type.type} × ${type.count}`}</li>
        ))}
      </ul>
      <p className="muted">
        SHA-256 <code>{rawWorkspace.sha256}</code>{' '}
        <button type="button" className="button" onClick={() => void navigator.clipboard?.writeText(rawWorkspace.sha256)}>
          {pick('复制', 'Copy')}
        </button>
      </p>
      <div className="actions">
        <button type="button" className="button primary" onClick={onOpenLibraries}>
          {pick('安装或启用对应积木包', 'Install or enable the block packages')}
        </button>
        <button type="button" className="button" onClick={onRecheck}>
          {pick('重新检查', 'Check again')}
        </button>
        <button type="button" className="button" onClick={() => void showProject()}>
          {pick('显示原工程', 'Show project file')}
        </button>
        <button type="button" className="button" onClick={() => void exportRaw()}>
          {pick('导出原始积木数据', 'Export raw block data')}
        </button>
        <button type="button" className="button" onClick={() => setRaw(!raw)}>
          {raw ? pick('隐藏原始数据', 'Hide raw data') : pick('查看原始数据', 'Show raw data')}
        </button>
      </div>
      {raw && (
        <div className="raw-preview">
          <h3>{pick('只读预览', 'Read-only preview')}</h3>
          {rawWorkspace.serialized.length > k_preview_chars && (
            <p className="muted">{pick('（界面仅显示前 20,000 字符，导出文件保持完整）', '(Only the first 20,000 characters are shown; the export stays complete)')}</p>
          )}
          <pre>{rawWorkspace.serialized.slice(0, k_preview_chars)}</pre>
        </div>
      )}
    </section>
  );
}
