// Theme mode: applied to the document before the first paint, then kept by the provider, which
// follows the system preference and the other window's changes.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { k_theme_key, normalize_theme_mode, resolve_theme, type ResolvedTheme, type ThemeMode } from './core/locale/locale';
import { read_setting, write_setting } from './storage';

const k_dark_query = '(prefers-color-scheme: dark)';

function system_dark(): boolean {
  return window.matchMedia?.(k_dark_query).matches ?? false;
}

export function stored_theme_mode(): ThemeMode {
  return normalize_theme_mode(read_setting(k_theme_key));
}

/** Sets the class, data attributes and colour scheme of the document; returns the resolved theme. */
export function apply_theme(mode: ThemeMode): ResolvedTheme {
  const resolved = resolve_theme(mode, system_dark());
  const root = document.documentElement;
  root.classList.toggle('dark', resolved === 'dark');
  root.classList.toggle('light', resolved === 'light');
  root.dataset.themeMode = mode;
  root.dataset.theme = resolved;
  root.style.colorScheme = resolved;
  return resolved;
}

interface ThemeState {
  mode: ThemeMode;
  resolvedTheme: ResolvedTheme;
  setThemeMode: (mode: ThemeMode) => void;
}

const ThemeContext = createContext<ThemeState | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [mode, setMode] = useState<ThemeMode>(stored_theme_mode);
  const [systemDark, setSystemDark] = useState(system_dark);
  const resolvedTheme = resolve_theme(mode, systemDark);

  useEffect(() => {
    const query = window.matchMedia?.(k_dark_query);
    const changed = () => setSystemDark(query.matches);
    query?.addEventListener('change', changed);
    // The other window writes the same storage; its theme change arrives as a storage event.
    const stored = (event: StorageEvent) => {
      if (event.key === k_theme_key) setMode(normalize_theme_mode(event.newValue));
    };
    window.addEventListener('storage', stored);
    return () => {
      query?.removeEventListener('change', changed);
      window.removeEventListener('storage', stored);
    };
  }, []);

  useEffect(() => {
    const resolved = apply_theme(mode);
    write_setting(k_theme_key, mode);
    window.dispatchEvent(new CustomEvent('zarn-theme-change', { detail: { mode, resolvedTheme: resolved } }));
  }, [mode, systemDark]);

  const value = useMemo(() => ({ mode, resolvedTheme, setThemeMode: setMode }), [mode, resolvedTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeState {
  const state = useContext(ThemeContext);
  if (!state) throw new Error('useTheme outside ThemeProvider');
  return state;
}
