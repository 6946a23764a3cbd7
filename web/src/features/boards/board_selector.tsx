// The page for a new project: the board list sits here; back returns to the dashboard.
import { useTranslation } from 'react-i18next';
import { ThemeMenu } from '../../components/theme_menu';

export function BoardSelector({ onBack }: { onBack: () => void; onCreated: (path: string) => void }) {
  const { t } = useTranslation();
  return (
    <div className="board-selector" data-zarn-role="board-selector">
      <header className="page-header">
        <button type="button" className="button" onClick={onBack}>
          ← {t('boardSelector.back')}
        </button>
        <h1>{t('boardSelector.title')}</h1>
        <ThemeMenu />
      </header>
      <main className="canvas">
        <p>{t('boardSelector.subtitle')}</p>
      </main>
    </div>
  );
}
