// The card of a verified library candidate: what it holds, its check sketch, and the user's choices.
import { useTranslation } from 'react-i18next';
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
  const { t } = useTranslation();
  return (
    <section className="ai-proposal" data-zarn-role="ai-library-card" data-package-id={candidate.packageId}>
      <h3>{t('editor:libraryCard.generatedBlockLibrary')}</h3>
      <p data-zarn-role="ai-library-state">{loaded ? t('editor:libraryCard.libraryLoaded') : t('editor:libraryCard.libraryPassedItsTestCompile')}</p>
      <p>
        <span data-zarn-external="">{candidate.name}</span> v{candidate.version}
      </p>
      <p>
        {t('editor:libraryCard.blockSFileS', { length: candidate.types.length, length2: candidate.files.length })}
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
          {t('editor:libraryCard.installAndLoad')}
        </button>
      )}
      {busy && (
        <button type="button" className="button" data-zarn-role="ai-library-stop" onClick={onStop}>
          {t('editor:libraryCard.stopTheInstall')}
        </button>
      )}
      <button type="button" className="button" data-zarn-role="ai-library-use" disabled={busy} onClick={onUse}>
        {t('editor:libraryCard.buildAProgramWithThis')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-library-export" disabled={busy} onClick={onExport}>
        {t('editor:libraryCard.exportTheLibraryAsZip')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-library-discard" disabled={busy} onClick={onDiscard}>
        {t('editor:libraryCard.discard')}
      </button>
    </section>
  );
}
