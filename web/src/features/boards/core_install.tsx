// The board core behind the board button: whether it is installed, and the one-click install of the
// bundled package with its progress and, when it fails, the reason.
import { useTranslation } from 'react-i18next';
import { useCallback, useEffect, useState } from 'react';
import { invoke, subscribe } from '../../bridge/ipc';
import { core_readiness, read_bundled_index, type BundledPackageIndex, type CoreReadiness } from '../../core/boards/core_readiness';

import { useHardware } from './hardware_context';
import { board_platform, type BoardText } from '../../core/board_text/board_text';

type Install =
  | { phase: 'idle' }
  | { phase: 'installing'; progress: string }
  | { phase: 'installed'; core: string }
  | { phase: 'failed'; reason: string };

export interface CoreInstall {
  readiness: CoreReadiness;
  install: Install;
  start: () => void;
}

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : JSON.stringify(error);
}

/** The bundled package index, read once; null until read and when none ships. */
export function useBundledPackageIndex(): BundledPackageIndex | null {
  const [bundled, setBundled] = useState<BundledPackageIndex | null>(null);
  useEffect(() => {
    let live = true;
    invoke('get_bundled_package_index').then(
      (answer) => live && setBundled(read_bundled_index(answer)),
      (error: unknown) => {
        console.warn('[Cores] bundled package index unavailable', error);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return bundled;
}

export function useCoreInstall(board: BoardText | null): CoreInstall {
  const hardware = useHardware();
  const { refreshInstalledCores } = hardware;
  const bundled = useBundledPackageIndex();
  const [install, setInstall] = useState<Install>({ phase: 'idle' });
  const installing = install.phase === 'installing';
  useEffect(() => {
    if (!installing) return;
    return subscribe<unknown>('install-progress', ({ payload }) => {
      if (typeof payload === 'string' && payload.trim() !== '') setInstall({ phase: 'installing', progress: payload.trim() });
    });
  }, [installing]);

  const core = board === null ? '' : board_platform(board);
  const start = useCallback(() => {
    if (!bundled || installing) return;
    setInstall({ phase: 'installing', progress: '' });
    invoke('install_core', { package: core, indexUrl: bundled.indexUrl })
      .then(() => refreshInstalledCores({ invalidateBoardSchemas: true }))
      .then(
        () => setInstall({ phase: 'installed', core }),
        (error: unknown) => setInstall({ phase: 'failed', reason: error_text(error) }),
      );
  }, [bundled, core, installing, refreshInstalledCores]);
  const readiness = core_readiness(board, hardware.installedCoresRead ? hardware.installedCores : null, bundled);
  return { readiness, install, start };
}

/** The offer beside the board button while the board's core is missing and the bundled package has it. */
export function CoreInstallOffer({ core, busy }: { core: CoreInstall; busy: boolean }) {
  const { t } = useTranslation();
  const { readiness, install, start } = core;
  // The offer goes once the core is in place; what the install did stays said.
  if (install.phase === 'installed' && readiness === 'installed') {
    const done = t('build:coreInstall.boardCoreInstalledCompilingAnd', { core: install.core });
    return (
      <span className="muted core-install-done" role="status" data-zarn-role="core-install-done" title={done}>
        {done}
      </span>
    );
  }
  if (readiness !== 'installable') return null;
  return (
    <span className="core-install" data-zarn-role="core-install" data-zarn-install-phase={install.phase}>
      {install.phase === 'installing' ? (
        <span className="muted" role="status" data-zarn-role="core-install-progress">
          <span className="status-dot loading" /> {t('build:coreInstall.installingTheBoardCore')}{' '}
          {/* Each line the installer prints replaces this text: its box keeps one width, so the header need not fold anew. */}
          <span className="install-tick" data-zarn-ticking="" data-zarn-gives-way="" title={install.progress}>
            {install.progress}
          </span>
        </span>
      ) : (
        <button type="button" className="button primary" data-zarn-role="core-install-action" disabled={busy} onClick={start}>
          {t('build:coreInstall.installBoardCore')}
        </button>
      )}
      {install.phase === 'failed' && (
        <span className="notice-inline error" role="alert" data-zarn-role="core-install-error">
          {t('build:coreInstall.installFailed')}
          {install.reason}
        </span>
      )}
    </span>
  );
}
