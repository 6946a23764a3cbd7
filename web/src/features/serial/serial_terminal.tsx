// The serial terminal: xterm.js fitted to its box, fed by "serial-data" through the bounded feed and
// written at most once per display frame.
import { useTranslation } from 'react-i18next';
import { forwardRef, useEffect, useImperativeHandle, useRef, useState, type RefObject } from 'react';
import { FitAddon } from '@xterm/addon-fit';
import { Terminal, type ITheme } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { subscribe } from '../../bridge/ipc';
import { k_style_reset } from '../../core/serial_console/board_text';
import { k_dim_off, k_dim_on, OutputQueue, skipped_lines_text, TerminalFeed, type ViewMode } from '../../core/serial_console/terminal_feed';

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
// What one frame hands xterm.js at most: it parses a write whole, so a larger one would stall the frame.
const k_frame_chars = 32 * 1024;

const k_themes: Record<'light' | 'dark', ITheme> = {
  light: { background: '#ffffff', foreground: '#1f2937', cursor: '#ffffff', selectionBackground: '#bfdbfe' },
  dark: { background: '#0b1220', foreground: '#e5e7eb', cursor: '#0b1220', selectionBackground: '#1e3a5f' },
};

/** The terminal's own line where the queue let go of lines the view could not keep up with. */
/** The xterm.js terminal in its box, fitted to it, telling whether the view is at the newest line. */
function open_terminal(box: RefObject<HTMLDivElement | null>, setAtBottom: (atBottom: boolean) => void) {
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
  // The terminal takes no input, so it keeps no key from the page: Tab and Shift+Tab move on, and
  // Escape leaves it for its box, from where Tab goes on past it. Its own field is reached through
  // the box, never by Tab.
  if (created.textarea) created.textarea.tabIndex = -1;
  created.attachCustomKeyEventHandler((event) => {
    if (event.key === 'Tab') return false;
    if (event.key === 'Escape' && event.type === 'keydown' && !event.isComposing) {
      box.current?.focus();
      return false;
    }
    return true;
  });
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
  const release = () => {
    observer.disconnect();
    scrolled.dispose();
    written.dispose();
  };
  return { created, fitter, release };
}

export const SerialTerminal = forwardRef<
  TerminalHandle,
  { cap: number; mode: ViewMode; timestamps: boolean; paused: boolean; visible: boolean }
>(function SerialTerminal({ cap, mode, timestamps, paused, visible }, ref) {
  const { t } = useTranslation();
  // The frame callbacks are made once; they read the language of the moment they run.
  const picker = useRef(t);
  picker.current = t;
  const { resolvedTheme } = useTheme();
  const box = useRef<HTMLDivElement>(null);
  const terminal = useRef<Terminal | null>(null);
  const fit = useRef<FitAddon | null>(null);
  const cutMark = t('serial:serialTerminal.lineOver8192Characters');
  const feed = useRef(new TerminalFeed({ cap, mode, timestamps, cut_mark: cutMark }));
  const queue = useRef(new OutputQueue(cap));
  const frame = useRef<number | null>(null);
  const pausedNow = useRef(paused);
  const [atBottom, setAtBottom] = useState(true);
  pausedNow.current = paused;

  // One write at a time, at most one per display frame: while xterm.js still parses the last batch,
  // what arrives waits in the bounded queue instead of piling up inside the terminal.
  const writing = useRef(false);
  const endsLine = useRef(true);
  const schedule = () => {
    frame.current ??= requestAnimationFrame(flush);
  };
  const flush = () => {
    frame.current = null;
    const drawn = terminal.current;
    if (writing.current || !drawn) return;
    const dropped = queue.current.take_dropped();
    const batch = queue.current.take(k_frame_chars);
    const skipped = dropped > 0 ? `${k_style_reset}${endsLine.current ? '' : '\n'}${k_dim_on}${skipped_lines_text(picker.current, dropped)}${k_dim_off}\n` : '';
    const text = skipped + batch;
    if (text === '') return;
    endsLine.current = text.endsWith('\n');
    writing.current = true;
    drawn.write(text, () => {
      writing.current = false;
      if (!queue.current.empty) schedule();
    });
  };
  const enqueue = (text: string) => {
    if (text === '') return;
    queue.current.push(text);
    schedule();
  };

  useEffect(() => {
    const { created, fitter, release } = open_terminal(box, setAtBottom);
    terminal.current = created;
    fit.current = fitter;
    // A block debug or trace run shares the port: its frames are not the program's output.
    const withoutFrames = debug_terminal_filter();
    const stop = subscribe<unknown>('serial-data', ({ payload }) => {
      const shown = withoutFrames(payload);
      if (shown === '') return;
      enqueue(pausedNow.current ? feed.current.hold(shown) : feed.current.receive(shown));
    });
    return () => {
      stop();
      release();
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
      created.dispose();
      terminal.current = null;
    };
  }, []);

  useEffect(() => {
    if (terminal.current) terminal.current.options.theme = k_themes[resolvedTheme === 'dark' ? 'dark' : 'light'];
  }, [resolvedTheme]);

  // The terminal names its own field in English.
  useEffect(() => terminal.current?.textarea?.setAttribute('aria-label', t('serial:serialTerminal.input')), [t]);

  useEffect(() => void feed.current.set_options({ cut_mark: cutMark }), [cutMark]);

  useEffect(() => {
    const redraw = feed.current.set_options({ mode, timestamps });
    if (redraw === null) return;
    queue.current.clear();
    terminal.current?.reset();
    endsLine.current = true;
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
        endsLine.current = true;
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
      <div
        ref={box}
        className="serial-terminal-box"
        data-zarn-role="serial-terminal"
        data-zarn-external=""
        role="log"
        tabIndex={0}
        aria-label={t('serial:serialTerminal.output')}
      />
      {!atBottom && (
        <button type="button" className="button scroll-latest" onClick={() => terminal.current?.scrollToBottom()}>
          {t('serial:serialTerminal.jumpToLatest')}
        </button>
      )}
    </div>
  );
});
