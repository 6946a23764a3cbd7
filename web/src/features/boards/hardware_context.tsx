// The main window's serial ports: scanned at start and then quietly every 5 s while the page is
// visible; the active port follows the list (a port that goes away is selected again when it returns).
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../../bridge/ipc';
import { follow_scan, read_port_list, type PortSelection, type SerialPortEntry } from '../../core/boards/ports';
import { is_not_available } from '../../core/commands/not_available';

const k_scan_interval_ms = 5000;

interface HardwareState {
  ports: SerialPortEntry[];
  activePort: string | null;
  isScanning: boolean;
  selectPort: (port: string | null) => void;
  scanPorts: (silent?: boolean) => Promise<void>;
}

const HardwareContext = createContext<HardwareState | null>(null);

export function HardwareProvider({ children }: { children: ReactNode }) {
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
      // A core without port listing has no ports; after any other failure the previous list stays.
      if (is_not_available(error, 'list_serial_ports')) take([]);
      else console.error('Failed to scan ports:', error);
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

  const selectPort = useCallback((port: string | null) => setSelection({ active: port, remembered: null }), []);
  const value = useMemo(
    () => ({ ports, activePort: selection.active, isScanning, selectPort, scanPorts }),
    [ports, selection.active, isScanning, selectPort, scanPorts],
  );
  return <HardwareContext.Provider value={value}>{children}</HardwareContext.Provider>;
}

export function useHardware(): HardwareState {
  const state = useContext(HardwareContext);
  if (!state) throw new Error('useHardware outside HardwareProvider');
  return state;
}
