// The card of a verified library candidate: what it holds, its check sketch, and the user's choices.
import type { LibraryCandidate } from '../../core/ai/library/library_host';

export interface LibraryCardProps {
  candidate: LibraryCandidate;
  loaded: boolean;
  busy: boolean;
  onInstall(): void;
  onUse(): void;
  onExport(): void;
  onDiscard(): void;
  /** Stops an install under way; what it installed is rolled back. */
  onStop(): void;
}

export function LibraryCard({ candidate, loaded, busy, onInstall, onUse, onExport, onDiscard, onStop }: LibraryCardProps) {
  return (
    <section className="ai-proposal" data-zarn-role="ai-library-card" data-package-id={candidate.packageId}>
      <h3>生成的积木库</h3>
      <p data-zarn-role="ai-library-state">{loaded ? '库已加载' : '库已通过试编译'}</p>
      <p>
        {candidate.name} v{candidate.version}
      </p>
      <p>
        {candidate.types.length} 个积木 · {candidate.files.length} 个文件
      </p>
      <ul>
        {candidate.files.map((file) => (
          <li key={file}>{file}</li>
        ))}
      </ul>
      <pre className="ai-library-source">{candidate.source}</pre>
      {!loaded && !busy && (
        <button type="button" className="button primary" data-zarn-role="ai-library-install" onClick={onInstall}>
          安装并加载
        </button>
      )}
      {busy && (
        <button type="button" className="button" data-zarn-role="ai-library-stop" onClick={onStop}>
          停止安装
        </button>
      )}
      <button type="button" className="button" data-zarn-role="ai-library-use" disabled={busy} onClick={onUse}>
        用这个库搭建程序
      </button>
      <button type="button" className="button" data-zarn-role="ai-library-export" disabled={busy} onClick={onExport}>
        导出库 ZIP
      </button>
      <button type="button" className="button" data-zarn-role="ai-library-discard" disabled={busy} onClick={onDiscard}>
        放弃
      </button>
    </section>
  );
}
