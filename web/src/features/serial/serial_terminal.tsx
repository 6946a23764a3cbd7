// The serial terminal: xterm.js fitted to its box, fed by "serial-data" through the bounded feed and
// written at most once per display frame.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { FitAddon } from '@xterm/addon-fit';
import { Terminal, type ITheme } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { subscribe } from '../../bridge/ipc';
import { OutputQueue, TerminalFeed, type ViewMode } from '../../core/serial_console/terminal_feed';
import { useBilingual } from '../../i18n/i18n';
import { useTheme } from '../../theme';
import { debug_terminal_filter } from '../block_debug/block_debug';

export interface TerminalHandle {
  /** A console message on a line of its own. */
  write(text: string): void;
  clear(): void;
  scrollToBottom(): void;
  getCapture(mode: ViewMode): string;
  /** The lines the terminal holds now, for tools and tests. */
  lines(): string[];
}

const k_scrollback = 8000;

const k_themes: Record<'light' | 'dark', ITheme> = {
  light: { background: '#ffffff', foreground: '#1f2937', cursor: '#ffffff', selectionBackground: '#bfdbfe' },
  dark: { background: '#0b1220', foreground: '#e5e7eb', cursor: '#0b1220', selectionBackground: '#1e3a5f' },
};

export const SerialTerminal = forwardRef<
  TerminalHandle,
  { cap: number; mode: ViewMode; timestamps: boolean; paused: boolean; visible: boolean }
>(function SerialTerminal({ cap, mode, timestamps, paused, visible }, ref) {
  const { pick } = useBilingual();
  const { resolvedTheme } = useTheme();
  const box = useRef<HTMLDivElement>(null);
  const terminal = useRef<Terminal | null>(null);
  const fit = useRef<FitAddon | null>(null);
  const feed = useRef(new TerminalFeed({ cap, mode, timestamps }));
  const queue = useRef(new OutputQueue(cap));
  const frame = useRef<number | null>(null);
  const pausedNow = useRef(paused);
  const [atBottom, setAtBottom] = useState(true);
  pausedNow.current = paused;

  const flush = () => {
    frame.current = null;
    const text = queue.current.take();
    if (text !== '') terminal.current?.write(text);
  };
  const enqueue = (text: string) => {
    if (text === '') return;
    queue.current.push(text);
    frame.current ??= requestAnimationFrame(flush);
  };

  useEffect(() => {
    const created = new Terminal({
      convertEol: true,
      disableStdin: true,
      scrollback: k_scrollback,
      fontFamily: 'ui-monospace, "Cascadia Mono", "DejaVu Sans Mono", "WenQuanYi Micro Hei Mono", monospace',
      fontSize: 13,
      fontWeight: 500,
      lineHeight: 1.2,
      cursorStyle: 'bar',
      cursorInactiveStyle: 'none',
    });
    const fitter = new FitAddon();
    created.loadAddon(fitter);
    created.open(box.current!);
    terminal.current = created;
    fit.current = fitter;
    const scrolled = created.onScroll(() => {
      const buffer = created.buffer.active;
      setAtBottom(buffer.viewportY >= buffer.baseY);
    });
    const written = created.onWriteParsed(() => {
      const buffer = created.buffer.active;
      setAtBottom(buffer.viewportY >= buffer.baseY);
    });
    const observer = new ResizeObserver(() => {
      if (box.current && box.current.clientWidth > 0 && box.current.clientHeight > 0) fitter.fit();
    });
    observer.observe(box.current!);
    // A block debug or trace run shares the port: its frames are not the program's output.
    const withoutFrames = debug_terminal_filter();
    const stop = subscribe<unknown>('serial-data', ({ payload }) => {
      const shown = withoutFrames(payload);
      if (shown === '') return;
      enqueue(pausedNow.current ? feed.current.hold(shown) : feed.current.receive(shown));
    });
    return () => {
      stop();
      observer.disconnect();
      scrolled.dispose();
      written.dispose();
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
      created.dispose();
      terminal.current = null;
    };
  }, []);

  useEffect(() => {
    if (terminal.current) terminal.current.options.theme = k_themes[resolvedTheme === 'dark' ? 'dark' : 'light'];
  }, [resolvedTheme]);

  useEffect(() => {
    const redraw = feed.current.set_options({ mode, timestamps });
    if (redraw === null) return;
    queue.current.clear();
    terminal.current?.reset();
    enqueue(redraw);
  }, [mode, timestamps]);

  useEffect(() => {
    if (visible && box.current && box.current.clientWidth > 0) fit.current?.fit();
  }, [visible]);

  useImperativeHandle(
    ref,
    () => ({
      write: (text) => enqueue(feed.current.message(text)),
      clear: () => {
        queue.current.clear();
        feed.current.clear();
        terminal.current?.reset();
      },
      scrollToBottom: () => terminal.current?.scrollToBottom(),
      getCapture: (captureMode) => feed.current.capture(captureMode),
      lines: () => {
        const buffer = terminal.current?.buffer.active;
        if (!buffer) return [];
        return Array.from({ length: buffer.length }, (_, index) => buffer.getLine(index)?.translateToString(true) ?? '');
      },
    }),
    [],
  );

  return (
    <div className="serial-terminal" hidden={!visible}>
      {/* What the board sends is its own text, not the interface's. */}
      <div ref={box} className="serial-terminal-box" data-zarn-role="serial-terminal" data-zarn-external="" />
      {!atBottom && (
        <button type="button" className="button scroll-latest" onClick={() => terminal.current?.scrollToBottom()}>
          {pick('回到最新输出', 'Jump to latest')}
        </button>
      )}
    </div>
  );
});
