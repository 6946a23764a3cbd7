// The detached serial console window's page.
import { useTranslation } from 'react-i18next';
import { ThemeMenu } from '../../components/theme_menu';

export function ConsoleView() {
  const { t } = useTranslation('serial');
  return (
    <div className="console-page" data-zarn-role="console">
      <header className="console-header">
        <h1>{t('monitor.title')}</h1>
        <ThemeMenu />
      </header>
      <div className="console-body">{t('monitor.empty')}</div>
    </div>
  );
}
