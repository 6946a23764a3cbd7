// The start page: brand, search, device indicator, theme and settings, the left rail with its sections
// and links, and the canvas showing projects, examples, the guide or the drivers.
import { useCallback, useState } from 'react';
import './dashboard.css';
import { useTranslation } from 'react-i18next';
import { opener } from '../../bridge/shell';
import { ThemeMenu } from '../../components/theme_menu';
import { LibraryManager } from '../libraries/library_manager';

import { useTheme } from '../../theme';
import type { OpenOptions } from '../app/open_options';
import { useHardware } from '../boards/hardware_context';
import { ProjectFoldersDialog } from '../settings/project_folders_dialog';
import { SettingsDialog } from '../settings/settings_dialog';
import { UpdateDialog, useUpdates } from '../settings/updates';
import { NoticeView, useNotices } from '../workspace/notices';
import { ProjectList } from './project_list';
import { k_site_url, k_support_group } from './resource_links';
import { DriversPage, GuidePage } from './resources';
import { error_text } from '../../core/commands/error_text';

type Section = 'projects' | 'community' | 'guide' | 'drivers';

export function Dashboard({
  onNewProject,
  onOpenProject,
}: {
  onNewProject: () => void;
  onOpenProject: (path: string, options: OpenOptions) => void;
}) {
  const { t } = useTranslation();
  
  const { resolvedTheme } = useTheme();
  const { activePort } = useHardware();
  const updates = useUpdates();
  const [section, setSection] = useState<Section>('projects');
  const [query, setQuery] = useState('');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [foldersOpen, setFoldersOpen] = useState(false);
  const [librariesOpen, setLibrariesOpen] = useState(false);
  const [reloadToken, setReloadToken] = useState(0);
  const [linkError, setLinkError] = useState<string | null>(null);
  const { notice, show } = useNotices();
  const notify = useCallback((text: string, error = false) => show(text, error ? 'error' : 'success'), [show]);

  const openLink = useCallback(
    (url: string) => {
      opener
        .open_url(url)
        .then((opened) => {
          if (!opened) throw new Error(t('dashboard.resources.browserBlocked'));
          setLinkError(null);
        })
        .catch((failure: unknown) => setLinkError(`${t('dashboard.resources.openFailed')} ${url}\n${error_text(failure)}`));
    },
    [t],
  );

  const copySupportGroup = () => {
    const copied = () => notify(`${t('common:dashboard.copiedZarnLabQqGroup')}${k_support_group}`);
    const refused = () => notify(`${t('common:dashboard.searchQqGroupId')}${k_support_group}`);
    try {
      navigator.clipboard.writeText(k_support_group).then(copied, refused);
    } catch {
      refused();
    }
  };

  const railItem = (id: Section, label: string) => (
    <button type="button" className={`rail-item ${section === id ? 'active' : ''}`} aria-current={section === id ? 'page' : undefined} onClick={() => setSection(id)}>
      {label}
    </button>
  );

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
        <input
          className="search"
          type="search"
          placeholder={t('dashboard.search.placeholder')}
          aria-label={t('dashboard.search.placeholder')}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
        <span className={`device-indicator ${activePort ? 'connected' : ''}`} data-zarn-role="device-indicator">
          <span className={`status-dot ${activePort ? 'ready' : 'idle'}`} aria-hidden="true" />
          {activePort ?? t('dashboard.home.awaitDevice')}
        </span>
        <ThemeMenu />
        <button type="button" className="icon-button" title={t('settings.open')} aria-label={t('settings.open')} data-zarn-role="settings-button" onClick={() => setSettingsOpen(true)}>
          ⚙
        </button>
        <button type="button" className="button primary" onClick={onNewProject}>
          {t('dashboard.actions.newProject')}
        </button>
      </header>
      <nav className="rail">
        <h2>{t('dashboard.sidebar.resourceManager')}</h2>
        {railItem('projects', t('dashboard.sidebar.myProjects'))}
        <button type="button" className="rail-item" title={t('libraries:manager.title')} data-zarn-role="library-manager-button" onClick={() => setLibrariesOpen(true)}>
          {t('dashboard.sidebar.componentLibrary')}
        </button>
        <h2>{t('dashboard.sidebar.hardwareEcosystem')}</h2>
        {railItem('community', t('dashboard.sidebar.communityExamples'))}
        {railItem('guide', t('dashboard.sidebar.wiki'))}
        {railItem('drivers', t('dashboard.sidebar.drivers'))}
        <button type="button" className="rail-item storage" onClick={() => setFoldersOpen(true)}>
          {t('dashboard.sidebar.storage')}
        </button>
        {k_support_group !== '' && (
          <button type="button" className="rail-card" onClick={copySupportGroup}>
            <strong>{t('common:dashboard.zarnLabOfficialQqGroup')}</strong>
            <span className="muted">{k_support_group}</span>
          </button>
        )}
        <button type="button" className="rail-link" onClick={() => openLink(k_site_url)}>
          Zarn LAB ↗<span className="muted">{t('dashboard.resources.labSubtitle')}</span>
        </button>
      </nav>
      <main className="canvas">
        {linkError && (
          <p className="error-line link-error" role="alert">
            {linkError}
          </p>
        )}
        {(section === 'projects' || section === 'community') && (
          <ProjectList tab={section} query={query} reloadToken={reloadToken} onOpen={onOpenProject} notify={notify} />
        )}
        {section === 'guide' && <GuidePage openLink={openLink} />}
        {section === 'drivers' && <DriversPage openLink={openLink} />}
      </main>
      <NoticeView notice={notice} />
      {settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} updates={updates} />}
      {librariesOpen && <LibraryManager onClose={() => setLibrariesOpen(false)} notify={(text, kind) => notify(text, kind === 'error')} />}
      <UpdateDialog updates={updates} />
      {foldersOpen && <ProjectFoldersDialog onClose={() => setFoldersOpen(false)} onSaved={() => setReloadToken((token) => token + 1)} />}
    </div>
  );
}
