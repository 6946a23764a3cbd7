// The home screen's offline help: the getting-started guide and the serial port page. Every button
// opens an address in the browser; nothing is downloaded by the application itself.
import { useTranslation } from 'react-i18next';
import { install_guide_url, k_drivers, online_page_url } from './resource_links';

// A board's core comes first: a project is created only once the core of its board is installed.
const k_guide_steps = ['core', 'create', 'blocks', 'build', 'upload', 'help'] as const;
// On Linux the kernel drives the chips; what a board needs is a port the user may open.
const k_port_steps = ['port', 'group', 'udev'] as const;

export type OpenLink = (url: string) => void;

function Heading({ tag, title, intro }: { tag: string; title: string; intro: string }) {
  return (
    <header className="resource-head">
      <p className="eyebrow">
        Zarn LAB / <strong>{tag}</strong>
      </p>
      <h2>{title}</h2>
      <p className="muted">{intro}</p>
    </header>
  );
}

export function GuidePage({ openLink }: { openLink: OpenLink }) {
  const { t } = useTranslation();
  return (
    <div className="resource-page" data-zarn-role="guide-page">
      <Heading tag="GET STARTED" title={t('dashboard.resources.guide.title')} intro={t('dashboard.resources.guide.intro')} />
      <ol className="step-grid">
        {k_guide_steps.map((step, index) => (
          <li key={step} className="step-card">
            <span className="step-number">{String(index + 1).padStart(2, '0')}</span>
            <h3>{t(`dashboard.resources.guide.${step}Title`)}</h3>
            <p>{t(`dashboard.resources.guide.${step}Body`)}</p>
          </li>
        ))}
      </ol>
      <button type="button" className="button" onClick={() => openLink(online_page_url('guide'))}>
        {t('dashboard.resources.readOnline')}
      </button>
    </div>
  );
}

export function DriversPage({ openLink }: { openLink: OpenLink }) {
  const { t } = useTranslation();
  return (
    <div className="resource-page" data-zarn-role="drivers-page">
      <Heading tag="CONNECT" title={t('dashboard.resources.drivers.title')} intro={t('dashboard.resources.drivers.intro')} />
      <section className="highlight-card">
        <h3>{t('dashboard.resources.drivers.beforeTitle')}</h3>
        <p>{t('dashboard.resources.drivers.beforeBody')}</p>
        <button type="button" className="button primary" onClick={() => openLink(install_guide_url())}>
          {t('dashboard.resources.drivers.installGuide')}
        </button>
      </section>
      <ol className="step-grid three">
        {k_port_steps.map((step, index) => (
          <li key={step} className="step-card" data-zarn-step={step}>
            {step === 'port' && <img src="/driver-guide/07-port.svg" alt="" />}
            <h3>{`${index + 1}. ${t(`dashboard.resources.drivers.${step}Title`)}`}</h3>
            <p>{t(`dashboard.resources.drivers.${step}Body`)}</p>
            <code className="command-line">{t(`dashboard.resources.drivers.${step}Command`)}</code>
          </li>
        ))}
      </ol>
      <ul className="driver-list">
        {k_drivers.map((driver) => (
          <li key={driver.id} className="driver-card" data-zarn-driver={driver.id}>
            <h3>{driver.chip}</h3>
            <p className="muted">
              {driver.vendor} · {t('dashboard.resources.drivers.kernelModule', { module: driver.module, port: driver.port })}
            </p>
            <p>{t(`dashboard.resources.drivers.methods.${driver.id}`)}</p>
            <div className="row">
              <button type="button" className="button" onClick={() => openLink(install_guide_url(driver.id))}>
                {t('dashboard.resources.drivers.howToInstall')}
              </button>
            </div>
          </li>
        ))}
      </ul>
      <p className="muted">{t('dashboard.resources.drivers.note')}</p>
      <button type="button" className="button" onClick={() => openLink(online_page_url('drivers'))}>
        {t('dashboard.resources.readOnline')}
      </button>
    </div>
  );
}
