// The start page: brand, search, device indicator, theme and settings, the left rail and the canvas
// where the project list sits.
import { useTranslation } from 'react-i18next';
import { ThemeMenu } from '../../components/theme_menu';
import { useTheme } from '../../theme';
import { useHardware } from '../boards/hardware_context';

export function Dashboard({
  onNewProject,
}: {
  onNewProject: () => void;
  onOpenProject: (path: string) => void;
}) {
  const { t } = useTranslation();
  const { resolvedTheme } = useTheme();
  const { activePort } = useHardware();
  return (
    <div className="dashboard" data-zarn-role="dashboard">
      <header className="dashboard-header">
        <div className="brand">
          <img className="brand-mark" src="/zarn.svg" alt="" data-variant={resolvedTheme} />
          <div>
            <h1>{t('dashboard.home.title')}</h1>
            <p>{t('dashboard.home.modes')}</p>
          </div>
        </div>
        <input className="search" type="search" placeholder={t('dashboard.search.placeholder')} />
        <span className={`device-indicator ${activePort ? 'connected' : ''}`} data-zarn-role="device-indicator">
          <span className={`status-dot ${activePort ? 'ready' : 'idle'}`} aria-hidden="true" />
          {activePort ?? t('dashboard.home.awaitDevice')}
        </span>
        <ThemeMenu />
        <button type="button" className="icon-button" title={t('settings.open')} aria-label={t('settings.open')}>
          ⚙
        </button>
        <button type="button" className="button primary" onClick={onNewProject}>
          {t('dashboard.actions.newProject')}
        </button>
      </header>
      <nav className="rail">
        <h2>{t('dashboard.sidebar.resourceManager')}</h2>
        <button type="button" className="rail-item active">{t('dashboard.sidebar.myProjects')}</button>
        <button type="button" className="rail-item">{t('dashboard.sidebar.componentLibrary')}</button>
        <h2>{t('dashboard.sidebar.hardwareEcosystem')}</h2>
        <button type="button" className="rail-item">{t('dashboard.sidebar.communityExamples')}</button>
        <button type="button" className="rail-item">{t('dashboard.sidebar.wiki')}</button>
        <button type="button" className="rail-item">{t('dashboard.sidebar.drivers')}</button>
        <button type="button" className="rail-item storage">{t('dashboard.sidebar.storage')}</button>
      </nav>
      <main className="canvas">
        <p className="empty">{t('dashboard.empty')}</p>
      </main>
    </div>
  );
}
