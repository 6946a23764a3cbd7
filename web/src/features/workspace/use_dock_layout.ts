// The docks around the editing stage: which are open, their stored sizes and the sizes they get in the
// window as it is now.
import { useCallback, useRef, useState } from 'react';
import {
  ai_panel_hides_code_dock,
  ai_panel_range,
  clamp,
  code_dock_range,
  code_range_beside_ai,
  console_range,
  health_dock_drawn_width,
  health_dock_hides_code_dock,
  k_code_dock_default,
  k_console_height_key,
  k_health_dock_key,
  k_view_mode_key,
  read_console_height,
  read_health_dock_width,
  read_view_mode,
  type ViewMode,
} from '../../core/layout/docks';
import type { SourceMode } from '../../core/source_mode/record';
import { read_setting, write_setting } from '../../storage';
import { useElementSize } from './use_element_size';

/** `aiOpen`: the AI panel is shown beside the stage, and the code dock gives way to it. */
export function useDockLayout(aiOpen: boolean) {
  const [viewMode, setViewMode] = useState<ViewMode>(() => read_view_mode(read_setting(k_view_mode_key)));
  const [healthOpen, setHealthOpen] = useState(false);
  const [codeOpen, setCodeOpen] = useState(true);
  const codeShownBeforeSource = useRef(true);
  const [consoleOpen, setConsoleOpen] = useState(true);
  const [consoleTab, setConsoleTab] = useState<'serial' | 'log'>('serial');
  const [healthWidth, setHealthWidth] = useState(() => read_health_dock_width(read_setting(k_health_dock_key)));
  const [codeWidth, setCodeWidth] = useState(k_code_dock_default);
  const [consoleHeight, setConsoleHeight] = useState(() => read_console_height(read_setting(k_console_height_key)));
  const [mainRef, main] = useElementSize<HTMLDivElement>();
  const showSerial = useCallback(() => {
    setConsoleOpen(true);
    setConsoleTab('serial');
  }, []);
  const showLog = useCallback(() => {
    setConsoleOpen(true);
    setConsoleTab('log');
  }, []);

  const healthDrawn = healthOpen ? health_dock_drawn_width(healthWidth, window.innerWidth) : 0;
  const fullCodeRange = code_dock_range(main.width, healthDrawn);
  // Beside an open AI panel in a narrow window the code dock gives way; it is back once the panel closes.
  const codeGivesWay = aiOpen && ai_panel_hides_code_dock(main.width, fullCodeRange);
  const codeShown = codeOpen && !codeGivesWay;
  const codeRange = aiOpen ? code_range_beside_ai(main.width, fullCodeRange) : fullCodeRange;
  const shownCode = clamp(codeWidth, codeRange);
  const consoleLimits = console_range(main.height);
  return {
    viewMode,
    chooseViewMode: (mode: ViewMode) => {
      setViewMode(mode);
      write_setting(k_view_mode_key, mode);
    },
    healthOpen,
    setHealthOpen,
    toggleHealth: () => {
      if (!healthOpen && health_dock_hides_code_dock(window.innerWidth)) setCodeOpen(false);
      setHealthOpen(!healthOpen);
    },
    healthWidth,
    setHealthWidth,
    healthDrawn,
    /** The code dock is shown. */
    codeOpen: codeShown,
    /** The code dock is open but gives way to the AI panel: showing it closes the panel. */
    codeGivesWay,
    setCodeOpen,
    codeRange,
    shownCode,
    aiRange: ai_panel_range(main.width, codeShown ? shownCode : 0),
    setCodeWidth,
    /** The code dock makes way for the source editor and comes back with the blocks. */
    modeSwitched: (next: SourceMode) => {
      setHealthOpen(false);
      if (next === 'source') codeShownBeforeSource.current = codeOpen;
      setCodeOpen(next === 'blocks' && codeShownBeforeSource.current);
    },
    consoleOpen,
    setConsoleOpen,
    consoleTab,
    setConsoleTab,
    consoleLimits,
    shownConsole: clamp(consoleHeight, consoleLimits),
    setConsoleHeight,
    showSerial,
    showLog,
    mainRef,
    main,
  };
}
