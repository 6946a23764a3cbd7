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
  const { pick, isEnglish, blocked, blockedTitle } = tools;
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
          library.runtime_label && <span className="badge">{library.runtime_label === 'executable' ? pick('含积木代码', 'Block code') : pick('声明式', 'Declarative')}</span>
        )}
      </div>
      <p className="muted">{meta_line(library, 'Unknown')}</p>
      <div className="library-card-actions">
        <button type="button" className="button" onClick={() => setEvidence(!evidence)}>
          {pick('质量与证据', 'Quality and evidence')}
        </button>
        {onDelete ? (
          <button type="button" className="button" disabled={blocked} title={blockedTitle} onClick={onDelete}>
            {pick('删除', 'Delete')}
          </button>
        ) : (
          <span className="muted">{pick('受保护', 'Protected')}</span>
        )}
      </div>
      {evidence && <QualityReportView report={library.quality_report} source={library.location} />}
      {evidence && library.passport && <BlockPassportView passport={library.passport} />}
    </li>
  );
}

export function InstalledTab({ tools, onShowAllArduino }: { tools: ManagerTools; onShowAllArduino: () => void }) {
  const { pick, isEnglish, notify, blocked, blockedTitle, board, libraries, reloadBoard, arduino } = tools;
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
      notify(pick('操作失败：', 'Operation failed: ') + error_text(error), 'error');
    }
    const after = await reloadBoard();
    if (!tools.alive()) return;
    setSelected((previous) => new Set([...previous].filter((path) => after?.some((library) => library.path === path) ?? true)));
    if (deleted > 0) notify(done(deleted), 'success');
  };

  const deleteOne = async (library: BoardLibrary) => {
    const yes = await dialogs.confirm({ message: pick(`确定删除“${library.name}”吗？`, `Delete "${library.name}"?`), confirmLabel: pick('确认删除', 'Delete'), tone: 'danger' });
    if (yes) await remove([library], () => pick(`${library.name} 已删除`, `${library.name} deleted`));
  };

  const deleteChosen = async () => {
    if (chosen.length === 0) {
      notify(pick('请先选择要删除的库', 'Select the libraries to delete first'), 'error');
      return;
    }
    const yes = await dialogs.confirm({
      message: pick('确定删除以下库吗？\n', 'Delete these libraries?\n') + bulk_delete_lines(chosen.map((library) => library.name), pick),
      confirmLabel: pick('确认删除', 'Delete'),
      tone: 'danger',
    });
    if (yes) await remove(chosen, (count) => pick(`已删除 ${count} 个库`, `${count} libraries deleted`));
  };

  const allChosen = user.length > 0 && user.every((library) => selected.has(library.path));
  return (
    <section data-zarn-role="library-installed">
      <CategoryBars view={view} onChoose={setChoice} pick={pick} isEnglish={isEnglish} />
      <h3>{pick('你安装的 Zarn 积木库', 'Zarn block libraries you installed')}</h3>
      {user.length > 0 && (
        <div className="row">
          <button type="button" className="button" disabled={blocked} onClick={() => setSelected(allChosen ? new Set() : new Set(user.map((library) => library.path)))}>
            {allChosen ? pick('取消全选', 'Select none') : pick('全选', 'Select all')}
          </button>
          <button type="button" className="button" data-zarn-role="library-bulk-delete" disabled={blocked} title={blockedTitle} onClick={() => void deleteChosen()}>
            {pick(`批量删除 (${chosen.length})`, `Delete selected (${chosen.length})`)}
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
      <h3>{pick('板卡与系统提供的积木库', 'Block libraries of the board and system')}</h3>
      <ul className="plain-list">
        {provided.map((library) => (
          <LibraryRow key={library.path} library={library} tools={tools} />
        ))}
      </ul>
      {view.shown.length === 0 && <p className="muted">{libraries.length > 0 ? pick('当前分类下暂无积木库', 'No block library in this category') : pick('当前板卡没有提供额外积木库', 'The board has no extra libraries')}</p>}
      <h3>{pick('Arduino 已安装库', 'Installed Arduino libraries')}</h3>
      <ul className="plain-list">
        {arduino.slice(0, k_arduino_shown).map((library) => (
          <li key={`${library.name}:${library.install_dir}`} data-zarn-role="arduino-library-entry" data-library-name={library.name} data-library-source={library.source}>
            <strong>{library.name}</strong>{' '}
            <span className="muted" data-zarn-role="arduino-library-version">
              {library.version ? `v${library.version}` : missing_version_text(library, pick)}
            </span> <QualityBadge report={library.quality_report} /> <span className="badge">{pick('已安装', 'Installed')}</span>
            {library.source === 'local-arduino-zip' && (
              <details>
                <summary>{pick('查看 Arduino ZIP 质量报告', 'Arduino ZIP quality report')}</summary>
                <QualityReportView report={library.quality_report} source="local-arduino-zip" />
              </details>
            )}
          </li>
        ))}
      </ul>
      {arduino.length > k_arduino_shown && <p className="muted">{pick('已安装库较多，仅显示前 20 个。', 'Only the first 20 installed libraries are shown.')}</p>}
      <button type="button" className="button" onClick={onShowAllArduino}>
        {pick('查看全部', 'Show all')}
      </button>
    </section>
  );
}
