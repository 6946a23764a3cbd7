// The card of a verified library candidate: what it holds, its check sketch, and the user's choices.
import type { LibraryCandidate } from '../../core/ai/library/library_host';
import { useBilingual } from '../../i18n/i18n';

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
  const { pick } = useBilingual();
  return (
    <section className="ai-proposal" data-zarn-role="ai-library-card" data-package-id={candidate.packageId}>
      <h3>{pick('生成的积木库', 'Generated block library')}</h3>
      <p data-zarn-role="ai-library-state">{loaded ? pick('库已加载', 'Library loaded') : pick('库已通过试编译', 'Library passed its test compile')}</p>
      <p>
        <span data-zarn-external="">{candidate.name}</span> v{candidate.version}
      </p>
      <p>
        {pick(`${candidate.types.length} 个积木 · ${candidate.files.length} 个文件`, `${candidate.types.length} block(s) · ${candidate.files.length} file(s)`)}
      </p>
      <ul>
        {candidate.files.map((file) => (
          <li key={file} data-zarn-external="">
            {file}
          </li>
        ))}
      </ul>
      <pre className="ai-library-source">{candidate.source}</pre>
      {!loaded && !busy && (
        <button type="button" className="button primary" data-zarn-role="ai-library-install" onClick={onInstall}>
          {pick('安装并加载', 'Install and load')}
        </button>
      )}
      {busy && (
        <button type="button" className="button" data-zarn-role="ai-library-stop" onClick={onStop}>
          {pick('停止安装', 'Stop the install')}
        </button>
      )}
      <button type="button" className="button" data-zarn-role="ai-library-use" disabled={busy} onClick={onUse}>
        {pick('用这个库搭建程序', 'Build a program with this library')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-library-export" disabled={busy} onClick={onExport}>
        {pick('导出库 ZIP', 'Export the library as ZIP')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-library-discard" disabled={busy} onClick={onDiscard}>
        {pick('放弃', 'Discard')}
      </button>
    </section>
  );
}
