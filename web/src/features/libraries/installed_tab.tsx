// The Installed tab: the user's block libraries of the chosen category (with delete, bulk delete and
// their quality evidence), the board's and system's, and the first Arduino libraries.
import { useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { error_text } from '../../core/commands/error_text';
import { missing_version_text } from '../../core/libraries/arduino_libraries';
import { category_view, library_picture, meta_line, subcategory_of, type BoardLibrary, type CategoryChoice } from '../../core/libraries/block_libraries';
import { bulk_delete_lines } from '../../core/libraries/library_operations';
import { BlockPassportBadge, BlockPassportView, RuntimeBadge } from './block_passport_view';
import { CategoryBars } from './category_bars';
import type { ManagerTools } from './manager_tools';
import { LibraryPicture } from './library_picture';
import { QualityBadge, QualityReportView } from './quality_report_view';

const k_arduino_shown = 20;

function LibraryRow({ library, tools, selected, onSelect, onDelete }: { library: BoardLibrary; tools: ManagerTools; selected?: boolean; onSelect?: (on: boolean) => void; onDelete?: () => void }) {
  const { t, isEnglish, blocked, blockedTitle } = tools;
  const [evidence, setEvidence] = useState(false);
  const sub = subcategory_of(library);
  return (
    <li className="library-card" data-zarn-role="library-entry" data-library-id={library.id}>
      <div className="library-card-head">
        {onSelect && <input type="checkbox" checked={selected} disabled={blocked} onChange={(event) => onSelect(event.target.checked)} aria-label={library.name} />}
        <LibraryPicture picture={library_picture(library)} />
        <strong>{library.name}</strong>
        {library.vendor && <span className="badge">{library.vendor}</span>}
        {sub !== 'uncategorized' && <span className="badge">{isEnglish && library.vendor_category_en ? library.vendor_category_en : library.vendor_category}</span>}
        <QualityBadge report={library.quality_report} />
        {library.passport && <BlockPassportBadge passport={library.passport} />}
        {library.passport ? (
          <RuntimeBadge state={library.runtime_state} reason={library.runtime_reason} />
        ) : (
          library.runtime_label && <span className="badge">{library.runtime_label === 'executable' ? t('libraries:installedTab.blockCode') : t('libraries:installedTab.declarative')}</span>
        )}
      </div>
      <p className="muted">{meta_line(library, 'Unknown')}</p>
      <div className="library-card-actions">
        <button type="button" className="button" onClick={() => setEvidence(!evidence)}>
          {t('libraries:installedTab.qualityAndEvidence')}
        </button>
        {onDelete ? (
          <button type="button" className="button" disabled={blocked} title={blockedTitle} onClick={onDelete}>
            {t('libraries:installedTab.delete')}
          </button>
        ) : (
          <span className="muted">{t('libraries:installedTab.protected')}</span>
        )}
      </div>
      {evidence && <QualityReportView report={library.quality_report} source={library.location} />}
      {evidence && library.passport && <BlockPassportView passport={library.passport} />}
    </li>
  );
}

export function InstalledTab({ tools, onShowAllArduino }: { tools: ManagerTools; onShowAllArduino: () => void }) {
  const { t, isEnglish, notify, blocked, blockedTitle, board, libraries, reloadBoard, arduino } = tools;
  const dialogs = useDialogs();
  const [choice, setChoice] = useState<CategoryChoice>({ category: 'all', subcategory: 'all' });
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const view = category_view(libraries, choice);
  const user = view.shown.filter((library) => library.user_installed);
  const provided = view.shown.filter((library) => !library.user_installed);
  const chosen = libraries.filter((library) => library.user_installed && selected.has(library.path));

  /** Deletes in order; the first failure stops the run. The selection keeps what still exists. */
  const remove = async (targets: BoardLibrary[], done: (count: number) => string) => {
    let deleted = 0;
    try {
      for (const library of targets) {
        await invoke<string>('delete_library', { id: library.id, board, path: library.path });
        deleted++;
      }
    } catch (error) {
      notify(t('libraries:installedTab.operationFailed') + error_text(error), 'error');
    }
    const after = await reloadBoard();
    if (!tools.alive()) return;
    setSelected((previous) => new Set([...previous].filter((path) => after?.some((library) => library.path === path) ?? true)));
    if (deleted > 0) notify(done(deleted), 'success');
  };

  const deleteOne = async (library: BoardLibrary) => {
    const yes = await dialogs.confirm({ message: t('libraries:installedTab.delete2', { name: library.name }), confirmLabel: t('libraries:installedTab.delete3'), tone: 'danger' });
    if (yes) await remove([library], () => t('libraries:installedTab.deleted', { name: library.name }));
  };

  const deleteChosen = async () => {
    if (chosen.length === 0) {
      notify(t('libraries:installedTab.selectTheLibrariesToDelete'), 'error');
      return;
    }
    const yes = await dialogs.confirm({
      message: t('libraries:installedTab.deleteTheseLibraries') + bulk_delete_lines(chosen.map((library) => library.name), t),
      confirmLabel: t('libraries:installedTab.delete3'),
      tone: 'danger',
    });
    if (yes) await remove(chosen, (count) => t('libraries:installedTab.librariesDeleted', { countValue: count }));
  };

  const allChosen = user.length > 0 && user.every((library) => selected.has(library.path));
  return (
    <section data-zarn-role="library-installed">
      <CategoryBars view={view} onChoose={setChoice} t={t} isEnglish={isEnglish} />
      <h3>{t('libraries:installedTab.zarnBlockLibrariesYouInstalled')}</h3>
      {user.length > 0 && (
        <div className="row">
          <button type="button" className="button" disabled={blocked} onClick={() => setSelected(allChosen ? new Set() : new Set(user.map((library) => library.path)))}>
            {allChosen ? t('libraries:installedTab.selectNone') : t('libraries:installedTab.selectAll')}
          </button>
          <button type="button" className="button" data-zarn-role="library-bulk-delete" disabled={blocked} title={blockedTitle} onClick={() => void deleteChosen()}>
            {t('libraries:installedTab.deleteSelected', { length: chosen.length })}
          </button>
        </div>
      )}
      <ul className="plain-list">
        {user.map((library) => (
          <LibraryRow
            key={library.path}
            library={library}
            tools={tools}
            selected={selected.has(library.path)}
            onSelect={(on) => setSelected((previous) => new Set(on ? [...previous, library.path] : [...previous].filter((path) => path !== library.path)))}
            onDelete={() => void deleteOne(library)}
          />
        ))}
      </ul>
      <h3>{t('libraries:installedTab.blockLibrariesOfTheBoard')}</h3>
      <ul className="plain-list">
        {provided.map((library) => (
          <LibraryRow key={library.path} library={library} tools={tools} />
        ))}
      </ul>
      {view.shown.length === 0 && <p className="muted">{libraries.length > 0 ? t('libraries:installedTab.noBlockLibraryInThis') : t('libraries:installedTab.theBoardHasNoExtra')}</p>}
      <h3>{t('libraries:installedTab.installedArduinoLibraries')}</h3>
      <ul className="plain-list">
        {arduino.slice(0, k_arduino_shown).map((library) => (
          <li key={`${library.name}:${library.install_dir}`} data-zarn-role="arduino-library-entry" data-library-name={library.name} data-library-source={library.source}>
            <strong>{library.name}</strong>{' '}
            <span className="muted" data-zarn-role="arduino-library-version">
              {library.version ? `v${library.version}` : missing_version_text(library, t)}
            </span> <QualityBadge report={library.quality_report} /> <span className="badge">{t('libraries:installedTab.installed')}</span>
            {library.source === 'local-arduino-zip' && (
              <details>
                <summary>{t('libraries:installedTab.arduinoZipQualityReport')}</summary>
                <QualityReportView report={library.quality_report} source="local-arduino-zip" />
              </details>
            )}
          </li>
        ))}
      </ul>
      {arduino.length > k_arduino_shown && <p className="muted">{t('libraries:installedTab.onlyTheFirst20Installed')}</p>}
      <button type="button" className="button" onClick={onShowAllArduino}>
        {t('libraries:installedTab.showAll')}
      </button>
    </section>
  );
}
