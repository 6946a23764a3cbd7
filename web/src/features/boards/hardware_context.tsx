// The window's one hardware context: the serial ports, the active board and package with the
// project's options resolved against the board's menus, the board list, the installed cores and the
// libraries the active board sees. Every screen that depends on the board reads it from here.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../bridge/ipc';
import { all_boards } from '../../core/boards/board_manager';
import { BoardSchemaCache } from '../../core/boards/board_schema_cache';
import { board_build_readiness, find_board, package_menus, system_boards, type BoardRecord } from '../../core/boards/catalogue';
import {
  activate_board,
  choose_board_option,
  initial_board_state,
  installed_cores_signature,
  read_installed_cores,
  replace_board_options,
  schema_failed,
  schema_loading,
  with_schema,
  without_schema,
  type BoardState,
  type InstalledCore,
} from '../../core/boards/hardware_state';
import { PinAliasCache } from '../../core/boards/pin_aliases';
import { parse_board_text, type BoardText } from '../../core/board_text/board_text';
import { follow_scan, read_port_list, type PortSelection, type SerialPortEntry } from '../../core/boards/ports';

const k_scan_interval_ms = 5000;

export interface HardwareState extends Omit<BoardState, 'schema' | 'generation' | 'refresh'> {
  ports: SerialPortEntry[];
  activePort: string | null;
  isScanning: boolean;
  availableBoards: BoardRecord[];
  availableLibraries: unknown[];
  installedCores: string[];
  /** False until the installed cores were read once: `installedCores` then says nothing yet. */
  installedCoresRead: boolean;
  installedCoreVersions: Record<string, string>;
  /** Bumped whenever the board schemas and pin aliases are dropped: what was read from them is stale. */
  schemaGeneration: number;
  boardSchemas: BoardSchemaCache;
  pinAliases: PinAliasCache;
  /** A text (a menu's value, a stored record) is decoded here; a board decoded where it entered is taken as it is. */
  setActiveBoard: (board: string | BoardText | null, packageId?: string) => void;
  setBoardOption: (key: string, value: unknown) => void;
  setBoardOptions: (options: Record<string, unknown>) => void;
  scanPorts: (silent?: boolean) => Promise<void>;
  connectDevice: (port: string) => void;
  disconnectDevice: () => void;
  reloadBoards: () => Promise<void>;
  reloadLibraries: (board: string, packageId: string) => Promise<void>;
  refreshInstalledCores: (options?: { invalidateBoardSchemas?: boolean }) => Promise<void>;
}

const HardwareContext = createContext<HardwareState | null>(null);

function usePorts() {
  const [ports, setPorts] = useState<SerialPortEntry[]>([]);
  const [selection, setSelection] = useState<PortSelection>({ active: null, remembered: null });
  const [isScanning, setScanning] = useState(false);
  const mounted = useRef(true);

  const scanPorts = useCallback(async (silent = false) => {
    if (!silent) setScanning(true);
    const take = (found: SerialPortEntry[]) => {
      if (!mounted.current) return;
      setPorts(found);
      setSelection((current) => follow_scan(current, found));
    };
    try {
      take(read_port_list(await invoke('list_serial_ports')));
    } catch (error) {
      // After a failure the previous list stays.
      console.error('Failed to scan ports:', error);
    } finally {
      if (!silent && mounted.current) setScanning(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void scanPorts();
    const timer = setInterval(() => {
      if (document.visibilityState === 'visible') void scanPorts(true);
    }, k_scan_interval_ms);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [scanPorts]);

  const connectDevice = useCallback((port: string) => setSelection({ active: port, remembered: null }), []);
  const disconnectDevice = useCallback(() => setSelection({ active: null, remembered: null }), []);
  return useMemo(
    () => ({ ports, activePort: selection.active, isScanning, scanPorts, connectDevice, disconnectDevice }),
    [ports, selection.active, isScanning, scanPorts, connectDevice, disconnectDevice],
  );
}

/** The libraries each board and package sees; only the answer to the latest request is shown. */
function useLibraries(board: string, packageId: string) {
  const [availableLibraries, setLibraries] = useState<unknown[]>([]);
  const known = useRef(new Map<string, unknown[]>());
  const latest = useRef(0);
  const shown = useRef({ board, packageId });
  shown.current = { board, packageId };

  const reloadLibraries = useCallback(async (forBoard: string, forPackage: string) => {
    const request = ++latest.current;
    let libraries: unknown[] = [];
    try {
      const answer = await invoke<unknown>('get_all_libraries', { board: forBoard, boardPackageId: forPackage });
      libraries = Array.isArray(answer) ? answer : [];
    } catch (error) {
      console.error('[HardwareContext] Failed to load libraries', error);
      return;
    }
    known.current.set(`${forBoard}::${forPackage}`, libraries);
    const current = shown.current;
    if (request === latest.current && current.board === forBoard && current.packageId === forPackage) setLibraries(libraries);
  }, []);

  useEffect(() => {
    const cached = known.current.get(`${board}::${packageId}`);
    if (cached) {
      console.debug('[HardwareContext] Library cache hit for', board, packageId);
      latest.current++;
      setLibraries(cached);
      return;
    }
    setLibraries([]);
    void reloadLibraries(board, packageId);
  }, [board, packageId, reloadLibraries]);

  return { availableLibraries, reloadLibraries };
}

export function HardwareProvider({ children }: { children: ReactNode }) {
  const portState = usePorts();
  const [schemaGeneration, setSchemaGeneration] = useState(0);
  const [pinAliases] = useState(
    () =>
      new PinAliasCache(
        (fqbn) => invoke<string>('get_installed_core_pin_aliases', { fqbn }),
        () => window.dispatchEvent(new Event('zarn-core-pin-alias-cache-invalidated')),
      ),
  );
  const [boardSchemas] = useState(
    () =>
      new BoardSchemaCache(
        (base) => invoke<string>('get_board_details', { fqbn: base }),
        () => {
          pinAliases.invalidate();
          setSchemaGeneration((generation) => generation + 1);
        },
      ),
  );
  const [board, setBoard] = useState<BoardState>(initial_board_state);
  const [availableBoards, setAvailableBoards] = useState<BoardRecord[]>(system_boards);
  const [cores, setCores] = useState<InstalledCore[]>([]);
  const [coresRead, setCoresRead] = useState(false);
  const coresSignature = useRef<string | null>(null);
  const { availableLibraries, reloadLibraries } = useLibraries(board.activeBoard, board.activeBoardPackageId);

  const setActiveBoard = useCallback(
    // A pick's text enters the hardware context here: decoded once, the state made from the typed board.
    (pick: string | BoardText | null, packageId?: string) => {
      const picked = typeof pick === 'string' ? parse_board_text(pick) : pick;
      setBoard((current) => activate_board(current, picked, packageId, (base, id) => boardSchemas.cachedSchema(base, id)));
    },
    [boardSchemas],
  );
  const setBoardOption = useCallback((key: string, value: unknown) => setBoard((current) => choose_board_option(current, key, value)), []);
  const setBoardOptions = useCallback((options: Record<string, unknown>) => setBoard((current) => replace_board_options(current, options)), []);

  // Resolves the options whenever the board, the package, the board list or the schemas change.
  const { board: picked, activeBoard, activeBoardPackageId, generation, refresh } = board;
  useEffect(() => {
    let live = true;
    const update = (step: (state: BoardState) => BoardState) =>
      setBoard((state) =>
        live && state.activeBoard === activeBoard && state.activeBoardPackageId === activeBoardPackageId && state.generation === generation
          ? step(state)
          : state,
      );
    const record = find_board(availableBoards, activeBoard, activeBoardPackageId);
    const cached = boardSchemas.cachedSchema(picked, activeBoardPackageId);
    if (!board_build_readiness(availableBoards, activeBoard, activeBoardPackageId).canBuild) update((state) => without_schema(state, 'unverified'));
    else if (cached) update((state) => with_schema(state, cached));
    else {
      update(schema_loading);
      boardSchemas.menuSchema(picked, activeBoardPackageId, package_menus(record)).then(
        (schema) => update((state) => with_schema(state, schema)),
        (error: unknown) => {
          console.warn('[HardwareContext] Board option details unavailable for', activeBoard, activeBoardPackageId, error);
          update((state) => schema_failed(state, record?.is_custom === true));
        },
      );
    }
    return () => {
      live = false;
    };
  }, [picked, activeBoard, activeBoardPackageId, generation, refresh, availableBoards, schemaGeneration, boardSchemas]);

  const refreshInstalledCores = useCallback(
    async ({ invalidateBoardSchemas = false }: { invalidateBoardSchemas?: boolean } = {}) => {
      let found: InstalledCore[];
      try {
        found = read_installed_cores(await invoke('get_installed_cores'));
      } catch (error) {
        console.error('Failed to refresh installed cores', error);
        return;
      }
      const signature = installed_cores_signature(found);
      const previous = coresSignature.current;
      const changed = previous === null ? boardSchemas.hasSchemas() : previous !== signature;
      coresSignature.current = signature;
      setCores(found);
      setCoresRead(true);
      if (changed || invalidateBoardSchemas) boardSchemas.invalidate();
      // The catalogue holds the boards of the installed cores: a core installed or removed changes it.
      if (previous !== null && previous !== signature) setAvailableBoards(await all_boards(invoke));
    },
    [boardSchemas],
  );

  const reloadBoards = useCallback(async () => {
    setAvailableBoards(await all_boards(invoke));
    boardSchemas.invalidate();
  }, [boardSchemas]);

  // At start nothing was read from an older board list: the first list replaces the built-in one
  // without dropping the schema request the active board already made.
  useEffect(() => {
    void all_boards(invoke)
      .then(setAvailableBoards)
      .then(() => refreshInstalledCores());
  }, [refreshInstalledCores]);

  const value = useMemo<HardwareState>(() => {
    const { schema: _schema, generation: _generation, refresh: _refresh, ...boardFields } = board;
    return {
      ...portState,
      ...boardFields,
      availableBoards,
      availableLibraries,
      installedCores: cores.map((core) => core.id),
      installedCoresRead: coresRead,
      installedCoreVersions: Object.fromEntries(cores.map((core) => [core.id, core.installed])),
      schemaGeneration,
      boardSchemas,
      pinAliases,
      setActiveBoard,
      setBoardOption,
      setBoardOptions,
      reloadBoards,
      reloadLibraries,
      refreshInstalledCores,
    };
  }, [portState, board, availableBoards, availableLibraries, cores, coresRead, schemaGeneration, boardSchemas, pinAliases, setActiveBoard, setBoardOption, setBoardOptions, reloadBoards, reloadLibraries, refreshInstalledCores]);
  return <HardwareContext.Provider value={value}>{children}</HardwareContext.Provider>;
}

export function useHardware(): HardwareState {
  const state = useContext(HardwareContext);
  if (!state) throw new Error('useHardware outside HardwareProvider');
  return state;
}
