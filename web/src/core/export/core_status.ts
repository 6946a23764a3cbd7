import type { Translate } from '../../i18n/i18n';
// How a diagnostic bundle's Core compares with the Cores installed on this computer.


/** The package name and version a bundle's Core text names; "缺失（name）" gives the name alone. */
export function bundle_core(text: string): { name: string | null; version: string | null } {
  const missing = /^缺失\s*[（(]\s*([^（）()]+?)\s*[）)]/.exec(text.trim());
  if (missing) return { name: missing[1], version: null };
  const versioned = /^([^\s@]+:[^\s@]+)@(\S+)$/.exec(text.trim());
  if (versioned) return { name: versioned[1], version: versioned[2] };
  return { name: null, version: null };
}

/** The "Core 状态" card: against the installed Cores (id to version), or null when those are unknown. */
export function core_status_text(summaryCore: string, missingCore: boolean, installed: Readonly<Record<string, string>> | null, t: Translate): string {
  if (installed === null) return missingCore ? t('health:coreStatus.theBundleRecordsTheCore') : t('health:coreStatus.theCoresOfThisComputer');
  const { name, version } = bundle_core(summaryCore);
  if (name === null) return t('health:coreStatus.theBundleNamesNoCore');
  const present = installed[name];
  if (present === undefined) return t('health:coreStatus.thisComputerLacks', { name });
  if (version !== null && present !== version) return t('health:coreStatus.thisComputerHasTheBundle', { present, version });
  return t('health:coreStatus.thisComputerHasInstalled', { name, present });
}
