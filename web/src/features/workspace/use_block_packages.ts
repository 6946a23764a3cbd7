// The block packages of the board: loaded again for another board, after the library manager closes and
// whenever a page event asks for it; their blocks follow the block language.
import { useCallback, useEffect, useState } from 'react';
import type { UiLocale } from '../../core/locale/locale';
import { k_packages_reload_event, preloadBlockPackages, refreshBlockLocale, type PackagePreload } from './package_preload';

export function useBlockPackages(board: string, packageId: string, blockLocale: UiLocale) {
  const [packageRevision, setPackageRevision] = useState(0);
  const [packages, setPackages] = useState<PackagePreload | null>(null);
  useEffect(() => {
    let live = true;
    setPackages(null);
    void preloadBlockPackages(board, packageId).then((loaded) => {
      if (live && loaded) setPackages(loaded);
    });
    return () => {
      live = false;
    };
  }, [board, packageId, packageRevision]);
  const reload = useCallback(() => setPackageRevision((revision) => revision + 1), []);
  useEffect(() => {
    window.addEventListener(k_packages_reload_event, reload);
    return () => window.removeEventListener(k_packages_reload_event, reload);
  }, [reload]);
  useEffect(() => void refreshBlockLocale(blockLocale), [blockLocale]);
  return { packages, setPackages, reload };
}
