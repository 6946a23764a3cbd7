// The core manager: the catalogue cores with the versions their package indexes list, installed cores
// to remove, and the install progress terminal. One operation runs at a time.
import { useTranslation } from 'react-i18next';
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { useDialogs } from '../../components/dialog';
import { Modal } from '../../components/modal';
import { error_text } from '../../core/commands/error_text';
import {
  core_index_setting,
  core_sources,
  default_version,
  k_core_catalogue,
  read_core_versions,
  uninstall_core_question,
  version_choices,
  version_label,
  type CatalogueCore,
  type CoreVersions,
} from '../../core/boards/package_manager';

import { useHardware } from './hardware_context';
import { core_failure_text, is_untrusted } from '../app/core_confirmation';
import { focused_control, give_focus_back } from '../../components/focus_back';
import type { Notify } from './board_package_import';
import { useCoreInstallFlow } from './install_terminal';

type Listing = { state: 'loading' } | { state: 'failed' } | { state: 'listed'; versions: CoreVersions };

interface InstalledCore {
  id: string;
  installed: string;
}

function read_installed(answer: unknown): InstalledCore[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((item) => {
    const fields = (item ?? {}) as Record<string, unknown>;
    return typeof fields.id === 'string' && typeof fields.installed === 'string' ? [{ id: fields.id, installed: fields.installed }] : [];
  });
}

/** The versions of all sources of a core, the first source winning for a version. */
function merged(listings: Listing[]): CoreVersions | null {
  const listed = listings.flatMap((listing) => (listing.state === 'listed' ? [listing.versions] : []));
  if (listed.length === 0) return null;
  return { versions: [...new Set(listed.flatMap((item) => item.versions))], latest: listed[0].latest, indexUrl: listed[0].indexUrl };
}

const k_common_cores: [string, string][] = [
  ['Arduino Uno/Nano', 'arduino:avr'],
  ['ESP8266 Series', 'esp8266:esp8266'],
  ['Nano 33 BLE', 'arduino:mbed_nano'],
  ['Nano RP2040 Connect', 'arduino:mbed_rp2040'],
  ['Seeed XIAO nRF52', 'Seeeduino:nrf52'],
  ['Teensy Boards', 'teensy:avr'],
];

/** A catalogue core's own package index address in place of its default sources. */
function CustomIndex({ core, disabled, onChange }: { core: CatalogueCore; disabled: boolean; onChange: (url: string | null) => void }) {
  const { t } = useTranslation();
  const [url, setUrl] = useState(() => localStorage.getItem(core_index_setting(core)) ?? '');
  return (
    <span className="row">
      <input aria-label={t('build:coreManager.mirrorUrl')} placeholder={t('build:coreManager.enterACustomJsonLink')} value={url} disabled={disabled} onChange={(event) => setUrl(event.target.value)} />
      <button type="button" className="button" disabled={disabled} onClick={() => onChange(url)}>
        {t('build:coreManager.refreshVersions')}
      </button>
      <button
        type="button"
        className="button"
        disabled={disabled}
        onClick={() => {
          setUrl('');
          onChange(null);
        }}
      >
        {t('build:coreManager.restoreDefaultSource')}
      </button>
    </span>
  );
}

/** The installed cores and each catalogue core's versions from its indexes, read when the dialog opens. */
function useCoreListings() {
  const [installed, setInstalled] = useState<InstalledCore[]>([]);
  const [listings, setListings] = useState<Record<string, Listing[]>>({});
  // The newest fetch of each core; an older answer, or one after the dialog closed, is dropped.
  const fetches = useRef<Record<string, number>>({});
  const open = useRef(true);

  const readInstalled = useCallback(async () => {
    try {
      setInstalled(read_installed(await invoke('get_installed_cores')));
    } catch (error) {
      console.warn('[CoreManager] installed cores unavailable', error);
    }
  }, []);

  const fetchVersions = useCallback(async (core: CatalogueCore) => {
    const tag = (fetches.current[core.id] ?? 0) + 1;
    fetches.current[core.id] = tag;
    const sources = core_sources(core, (key) => localStorage.getItem(key));
    setListings((previous) => ({ ...previous, [core.id]: sources.map(() => ({ state: 'loading' })) }));
    const answers = await Promise.all(
      sources.map(async (indexUrl): Promise<Listing> => {
        try {
          const versions = read_core_versions(await invoke('get_core_versions', { coreId: core.id, indexUrl }));
          return versions ? { state: 'listed', versions } : { state: 'failed' };
        } catch {
          return { state: 'failed' };
        }
      }),
    );
    if (!open.current || fetches.current[core.id] !== tag) return;
    setListings((previous) => ({ ...previous, [core.id]: answers }));
  }, []);

  useEffect(() => {
    open.current = true;
    void readInstalled();
    for (const core of k_core_catalogue) void fetchVersions(core);
    return () => {
      open.current = false;
    };
  }, [readInstalled, fetchVersions]);

  return { installed, listings, readInstalled, fetchVersions };
}

/** One core of the catalogue: its versions from each index, the one chosen, and its install. */
function CoreEntry({
  core,
  sources,
  installedVersion,
  isInstalled,
  chosen,
  choose,
  busy,
  onInstall,
  onCustomIndex,
}: {
  core: CatalogueCore;
  sources: Listing[];
  installedVersion: string | null;
  isInstalled: boolean;
  chosen: string | undefined;
  choose: (version: string) => void;
  busy: boolean;
  onInstall: () => void;
  onCustomIndex: (url: string | null) => void;
}) {
  const { t } = useTranslation();
  const versions = merged(sources);
  const selected = chosen ?? default_version(core, versions, installedVersion);
  return (
      <li data-zarn-role="core-manager-entry" data-zarn-core-id={core.id}>
        <strong>{core.name}</strong> {isInstalled && <span className="badge">{t('build:coreManager.installed2')}</span>}
        <span className="muted" data-zarn-role="core-manager-sources">
          {sources.map((listing) =>
            listing.state === 'loading'
              ? t('build:coreManager.fetchingVersions')
              : listing.state === 'failed'
                ? t('build:coreManager.fetchingFailedRetryOrType')
                : t(
                    'build:coreManager.versionSLatestStable', { length: listing.versions.versions.length, value: listing.versions.latest ?? '—' },
                  ),
          ).join(' / ')}
        </span>
        <select
          aria-label={t('build:coreManager.version')}
          data-zarn-role="core-manager-version"
          value={selected}
          disabled={busy}
          onChange={(event) => choose(event.target.value)}
        >
          {version_choices(versions, selected, installedVersion).map((version) => (
            <option key={version} value={version}>
              {version_label(core, version, versions?.latest ?? null, t, installedVersion)}
            </option>
          ))}
        </select>
        <button type="button" className="button primary" data-zarn-role="core-manager-install" disabled={busy} onClick={onInstall}>
          {selected === installedVersion ? t('build:coreManager.reinstall') : t('build:coreManager.download')}
        </button>
        <CustomIndex core={core} disabled={busy} onChange={onCustomIndex} />
      </li>
  );
}

type Manual = { core: string; version: string; indexUrl: string };

/** Another core by hand, by its id, version and index, or only the index added. */
function ManualInstall({
  manual,
  setManual,
  busy,
  indexDeclined,
  onInstall,
  onIndexOnly,
}: {
  manual: Manual;
  setManual: (manual: Manual) => void;
  busy: boolean;
  /** The user's no to the trust question kept the last index out. */
  indexDeclined: boolean;
  onInstall: () => void;
  onIndexOnly: () => void;
}) {
  const { t } = useTranslation();
  return (
    <details className="core-manual" data-zarn-role="core-manager-manual">
      <summary>
        {t('build:coreManager.installAnotherCoreByHand')} <span className="badge">{t('build:coreManager.advanced')}</span>
      </summary>
      <div className="row">
        <input aria-label={t('build:coreManager.coreId')} placeholder={t('build:coreManager.formatVendorArchitectureEG')} value={manual.core} onChange={(event) => setManual({ ...manual, core: event.target.value })} />
        <input aria-label={t('build:coreManager.version')} placeholder={t('build:coreManager.versionOptional')} value={manual.version} onChange={(event) => setManual({ ...manual, version: event.target.value })} />
        <input aria-label={t('build:coreManager.boardManagerUrl')} placeholder={t('build:coreManager.boardManagerUrl')} value={manual.indexUrl} onChange={(event) => setManual({ ...manual, indexUrl: event.target.value })} />
      </div>
      <div className="row">
        <button type="button" className="button primary" disabled={busy} onClick={onInstall}>
          {t('build:coreManager.installCustomCore')}
        </button>
        <button type="button" className="button" disabled={busy} onClick={onIndexOnly}>
          {t('build:coreManager.onlyAddTheSourceAnd')}
        </button>
      </div>
      {indexDeclined ? (
        <p className="notice" role="status" data-zarn-role="core-index-declined">
          {t('build:coreManager.indexDeclined')}
        </p>
      ) : null}
      <table className="muted">
        <tbody>
          {k_common_cores.map(([board, id]) => (
            <tr key={id}>
              <td>{board}</td>
              <td>
                <code>{id}</code>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </details>
  );
}

export function CoreManager({ onClose, notify }: { onClose: () => void; notify: Notify }) {
  const { t } = useTranslation();
  const { refreshInstalledCores, reloadBoards, availableBoards } = useHardware();
  const dialogs = useDialogs();
  const [tab, setTab] = useState<'available' | 'installed'>('available');
  const { installed, listings, readInstalled, fetchVersions } = useCoreListings();
  const installed_version = (core: CatalogueCore) => installed.find((item) => item.id === core.id)?.installed ?? null;
  const [chosen, setChosen] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState<string | null>(null);
  const flow = useCoreInstallFlow(notify);
  const run = async (label: string, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(label);
    try {
      await work();
    } finally {
      setBusy(null);
    }
  };

  // The install flow; the dialog's installed list is read again however it ended.
  const installCore = async (core: string, version: string | undefined, indexUrl: string | undefined) => {
    await flow.install(core, version, indexUrl);
    await readInstalled();
  };

  const install = (core: CatalogueCore) =>
    run(core.id, async () => {
      const versions = merged(listings[core.id] ?? []);
      const version = chosen[core.id] ?? default_version(core, versions, installed_version(core));
      if (version.trim() === '') {
        notify(t('build:coreManager.enterAValidVersion'), 'error');
        return;
      }
      await installCore(core.id, version, versions?.indexUrl ?? core_sources(core, (key) => localStorage.getItem(key))[0]);
    });

  const [manual, setManual] = useState<Manual>({ core: '', version: '', indexUrl: '' });
  // Whether the user's no to the trust question kept the last index out.
  const [indexDeclined, setIndexDeclined] = useState(false);
  const installManual = () =>
    run('manual', async () => {
      if (manual.core.trim() === '') {
        notify(t('build:coreManager.enterACoreIdFor'), 'error');
        return;
      }
      await installCore(manual.core.trim(), manual.version.trim() || undefined, manual.indexUrl.trim() || undefined);
    });
  const addIndexOnly = () =>
    run('index', async () => {
      if (manual.indexUrl.trim() === '') {
        notify(t('build:coreManager.enterAValidBoardManager'), 'error');
        return;
      }
      notify(t('build:coreManager.updatingTheCoreIndexIn'), 'loading');
      const asker = focused_control();
      setIndexDeclined(false);
      try {
        await invoke('update_package_index', { indexUrl: manual.indexUrl.trim() });
        notify(t('build:coreManager.coreIndexUpdated'), 'success');
      } catch (error) {
        notify(t('build:coreManager.coreIndexUpdateFailed', { errorText: core_failure_text(error, t) }), 'error');
        if (is_untrusted(error)) {
          setIndexDeclined(true);
          give_focus_back(asker);
        }
      }
    });

  const setCustomIndex = (core: CatalogueCore, url: string | null) => {
    if (url === null || url.trim() === '') localStorage.removeItem(core_index_setting(core));
    else localStorage.setItem(core_index_setting(core), url.trim());
    void fetchVersions(core);
  };

  const uninstall = async (core: InstalledCore) => {
    if (busy || !(await dialogs.confirm({ message: uninstall_core_question(core.id, availableBoards, t), tone: 'danger' }))) return;
    await run(`uninstall:${core.id}`, async () => {
      notify(t('build:coreManager.uninstallingCore', { id: core.id }), 'loading');
      try {
        await invoke('uninstall_core', { package: core.id });
        notify(t('build:coreManager.coreUninstalled', { id: core.id }), 'success');
        await refreshInstalledCores({ invalidateBoardSchemas: true });
        await reloadBoards();
      } catch (error) {
        notify(t('build:coreManager.uninstallFailed', { errorText: error_text(error) }), 'error');
      }
      await readInstalled();
    });
  };

  return (
    <Modal label={t('build:coreManager.coreManager')} onClose={onClose} closable={busy === null} className="dialog-wide board-manager" role="core-manager">
      <header className="dialog-header">
        <h2>{t('build:coreManager.coreManager')}</h2>
        <span className="muted">{t('build:coreManager.theArduinoCliBuildEnvironments')}</span>
        <button type="button" className="icon-button" aria-label={t('build:coreManager.close')} onClick={onClose} disabled={busy !== null}>
          ×
        </button>
      </header>
      <nav className="tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'available'} data-zarn-role="core-tab-available" onClick={() => setTab('available')}>
          {t('build:coreManager.availableVersions')}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'installed'} data-zarn-role="core-tab-installed" onClick={() => setTab('installed')}>
          {t('build:coreManager.installed', { length: installed.length })}
        </button>
        <button type="button" className="button" disabled={busy !== null} onClick={() => k_core_catalogue.forEach((core) => void fetchVersions(core))}>
          {t('build:coreManager.refreshVersions')}
        </button>
      </nav>
      {tab === 'available' && (
        <ul className="plain-list">
          {k_core_catalogue.map((core) => (
            <CoreEntry
              key={core.id}
              core={core}
              sources={listings[core.id] ?? []}
              installedVersion={installed_version(core)}
              isInstalled={installed.some((item) => item.id === core.id)}
              chosen={chosen[core.id]}
              choose={(version) => setChosen((previous) => ({ ...previous, [core.id]: version }))}
              busy={busy !== null}
              onInstall={() => void install(core)}
              onCustomIndex={(url) => setCustomIndex(core, url)}
            />
          ))}
        </ul>
      )}
      {tab === 'available' && (
        <ManualInstall manual={manual} setManual={setManual} busy={busy !== null} indexDeclined={indexDeclined} onInstall={() => void installManual()} onIndexOnly={() => void addIndexOnly()} />
      )}
      {tab === 'installed' && (
        <ul className="plain-list" data-zarn-role="core-manager-installed">
          {installed.length === 0 && <li className="muted">{t('build:coreManager.noInstalledCoreFound')}</li>}
          {installed.map((core) => (
            <li key={core.id} data-zarn-role="core-manager-installed-core" data-zarn-core-id={core.id}>
              <strong>{core.id}</strong> <span className="muted">v{core.installed}</span>
              <button type="button" className="button" disabled={busy !== null} onClick={() => void uninstall(core)}>
                {busy === `uninstall:${core.id}` ? t('build:coreManager.uninstalling') : t('build:coreManager.uninstall')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {flow.terminal}
      <footer className="muted">{t('build:coreManager.versionsRefreshOnOpeningYou')}</footer>
    </Modal>
  );
}
