// The page for a new project: the board catalogue with search and categories, the project name, and
// creation through the core. Back returns to the dashboard.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { invoke } from '../../bridge/ipc';
import { ThemeMenu } from '../../components/theme_menu';
import { board_identity, type BoardRecord } from '../../core/boards/catalogue';
import { is_not_available } from '../../core/commands/not_available';
import { useBilingual } from '../../i18n/i18n';
import type { OpenOptions } from '../app/open_options';
import { useHardware } from './hardware_context';

type Category = 'all' | 'esp32' | 'arduino';

function category_of(board: BoardRecord): Category {
  return board.fqbn.startsWith('esp32:') ? 'esp32' : 'arduino';
}

function matches(board: BoardRecord, query: string): boolean {
  const needle = query.trim().toLowerCase();
  if (!needle) return true;
  return [board.name, board.fqbn_base, board.fqbn, board.vendor, board.author, board.version].some((text) => text.toLowerCase().includes(needle));
}

export function BoardSelector({ onBack, onCreated }: { onBack: () => void; onCreated: (path: string, options: OpenOptions) => void }) {
  const { t } = useTranslation();
  const { pick } = useBilingual();
  const { availableBoards: boards, setActiveBoard } = useHardware();
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState<Category>('all');
  const [selected, setSelected] = useState<BoardRecord | null>(null);
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shown = boards.filter((board) => (category === 'all' || category_of(board) === category) && matches(board, query));

  const create = async () => {
    if (!selected || name.trim() === '') return;
    setCreating(true);
    setError(null);
    const options: OpenOptions = { forcedBoard: selected.fqbn, forcedBoardPackageId: board_identity(selected) };
    setActiveBoard(selected.fqbn, board_identity(selected));
    try {
      const created = await invoke<{ path?: unknown }>('create_project', {
        name: name.trim(),
        board: selected.fqbn,
        boardPackageId: board_identity(selected),
        templateId: 'empty',
      });
      if (typeof created?.path === 'string') onCreated(created.path, options);
    } catch (failure) {
      // A core that cannot create project files yet opens the new project unsaved.
      if (is_not_available(failure, 'create_project')) onCreated(name.trim(), options);
      else setError(String(failure));
    } finally {
      setCreating(false);
    }
  };

  return (
    <div className="board-selector" data-zarn-role="board-selector">
      <header className="page-header">
        <button type="button" className="button" title={pick('返回工程列表', 'Back to projects')} onClick={onBack}>
          ← {t('boardSelector.back')}
        </button>
        <h1>{pick('新建工程', 'New project')}</h1>
        <ThemeMenu />
      </header>
      <main className="canvas board-catalogue">
        <div className="catalogue-head">
          <h2>
            {pick('选择目标板', 'Board catalog')} <span className="muted">{`${shown.length} / ${boards.length}`}</span>
          </h2>
          <input type="search" placeholder={pick('搜索开发板型号…', 'Search boards…')} value={query} onChange={(event) => setQuery(event.target.value)} />
        </div>
        <div className="segmented" role="group" aria-label={pick('板卡分类', 'Board categories')}>
          {(['all', 'esp32', 'arduino'] as Category[]).map((item) => (
            <button key={item} type="button" aria-pressed={category === item} onClick={() => setCategory(item)}>
              {item === 'all' ? pick('全部', 'All') : item === 'esp32' ? 'ESP32' : 'Arduino'}
            </button>
          ))}
        </div>
        <ul className="board-cards">
          {shown.map((board) => (
            <li key={board.id}>
              <button
                type="button"
                className="board-card"
                aria-pressed={selected?.id === board.id}
                data-zarn-board={board.fqbn}
                onClick={() => setSelected(board)}
              >
                <strong>{board.name}</strong>
                <span className="muted">{board.fqbn_base}</span>
                <span className="muted">{`${board.vendor} · ${pick(`${board.pins.length} 引脚`, `${board.pins.length} pins`)}`}</span>
              </button>
            </li>
          ))}
        </ul>
      </main>
      <footer className="board-selector-footer">
        <span>
          {pick('目标板：', 'Target board: ')}
          {selected ? selected.name : pick('尚未选择', 'None selected')}
        </span>
        <input
          aria-label={pick('工程名称', 'Project name')}
          placeholder={selected ? pick('例如：MyRobot01', 'e.g. MyRobot01') : pick('请先选择开发板', 'Choose a board first')}
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
        {error && <span className="notice error">{error}</span>}
        <button type="button" className="button" onClick={onBack}>
          {pick('取消', 'Cancel')}
        </button>
        <button type="button" className="button primary" disabled={!selected || name.trim() === '' || creating} onClick={() => void create()}>
          {pick('创建工程', 'Create project')}
        </button>
      </footer>
    </div>
  );
}
