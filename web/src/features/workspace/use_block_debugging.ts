// Block debugging from the workspace: breakpoints and the blocks' context menus on the live editor, the
// debug shell that shows pauses and traces on the blocks, and the start of a debug or trace upload.
import { useEffect, useState } from 'react';
import type { AiIntent } from '../../core/ai/intent';
import type { DebugMode } from '../../core/block_debug/debug_run';
import type { BuildRunner } from '../../core/build_run/build_run';
import { register_ai_block_menu } from '../ai/ai_block_menu';
import { attach_debug_shell, block_debug_run, instrumentable, listen_for_debug_frames, start_block_debug, useDebugRun } from '../block_debug/block_debug';
import { breakpoint_store, register_breakpoints, show_paused, show_trace } from '../block_debug/breakpoints';
import { device_check } from '../device_health/device_check';
import { serial_session } from '../serial/serial_session';
import type { WorkspaceState } from './workspace_state';

export function useBlockDebugging(
  ws: WorkspaceState,
  {
    openAi,
    sourceMode,
    building,
    runner,
  }: {
    openAi: (intent: AiIntent) => void;
    sourceMode: boolean;
    building: boolean;
    runner: BuildRunner;
  },
) {
  const { editor, liveEditor, notify } = ws;
  const { port: selectedPort, fullBoard } = ws.target;
  const debugRun = useDebugRun();
  // Leaving the view leaves no run behind: the board is told to stop.
  useEffect(() => () => block_debug_run.abandon(), []);
  const [breakpointCount, setBreakpointCount] = useState(0);
  useEffect(() => {
    const workspace = liveEditor?.workspace;
    if (!workspace) return;
    const store = breakpoint_store(workspace);
    setBreakpointCount(store.existing().length);
    const stopCount = store.subscribe(() => setBreakpointCount(store.existing().length));
    const stopAiMenu = register_ai_block_menu({ workspace: () => editor.current?.workspace ?? null, open: openAi });
    const stopMenu = register_breakpoints({
      workspace: () => editor.current?.workspace ?? null,
      runActive: () => block_debug_run.active,
      instrumentable: (blockId) => {
        const current = editor.current;
        if (!current) return false;
        // A block dropped a moment ago is not in the code until the pending regeneration runs.
        current.flush();
        return instrumentable(current.code(), blockId);
      },
      notify: (text) => notify(text, 'success'),
    });
    const label = (blockId: string) => workspace.getBlockById(blockId)?.toString() ?? blockId;
    const stopShell = attach_debug_shell({
      notify,
      writeTerminal: (line) => serial_session.line(line),
      highlight: (blockId) => show_paused(workspace, blockId),
      showTrace: (snapshot) => show_trace(workspace, snapshot, label),
      blockLabel: label,
    });
    listen_for_debug_frames();
    return () => {
      stopCount();
      stopMenu();
      stopAiMenu();
      stopShell();
    };
  }, [liveEditor, notify]);

  const startDebug = (mode: DebugMode) =>
    void start_block_debug(mode, {
      sourceMode,
      building,
      deviceCheckRunning: device_check.running,
      port: selectedPort,
      board: fullBoard,
      workspace: editor.current?.workspace ?? null,
      // A block changed a moment ago is in the debug build too.
      code: () => {
        editor.current?.flush();
        return editor.current ? editor.current.code() : '';
      },
      notify,
      upload: (prepared, uploadMode) =>
        runner.startBuild(true, {
          codeOverride: prepared.code,
          uploadMode: uploadMode === 'trace' ? 'trace' : 'debug',
          ensureSerialMonitor: true,
          serialBaudRate: prepared.baud,
        }),
      monitorReady: (port, baud) => serial_session.snapshot().port === port && serial_session.snapshot().baud === baud,
      reconnect: (port, baud) => serial_session.openMonitor(port, baud, 'reconnect'),
    });
  return { debugRun, breakpointCount, startDebug };
}
