// The detached console's build log tab: "build-log" texts gathered as lines, drawn every 120 ms, the
// last 300 kept in local storage, following the end while the view is near the bottom.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { subscribe } from '../../bridge/ipc';
import {
  append_log,
  detached_log_tones,
  k_detached_log_key,
  k_shown_log_lines,
  read_stored_log,
} from '../../core/serial_console/detached_log';
import { read_setting, write_setting } from '../../storage';

const k_draw_ms = 120;
const k_store_ms = 1200;
const k_follow_px = 48;

export function DetachedBuildLog({ hidden }: { hidden: boolean }) {
  const lines = useRef<string[]>(read_stored_log(read_setting(k_detached_log_key)));
  const partial = useRef({ text: '' });
  const [shown, setShown] = useState<string[]>(() => lines.current);
  const view = useRef<HTMLPreElement>(null);
  const following = useRef(true);

  useEffect(() => {
    let draw: ReturnType<typeof setTimeout> | null = null;
    let store: ReturnType<typeof setTimeout> | null = null;
    const stop = subscribe<unknown>('build-log', ({ payload }) => {
      const text = typeof payload === 'string' ? payload : '';
      lines.current = append_log(lines.current, partial.current, text.endsWith('\n') ? text : `${text}\n`);
      draw ??= setTimeout(() => {
        draw = null;
        setShown(lines.current.slice(-k_shown_log_lines));
      }, k_draw_ms);
      if (store !== null) clearTimeout(store);
      store = setTimeout(() => write_setting(k_detached_log_key, JSON.stringify(lines.current.slice(-k_shown_log_lines))), k_store_ms);
    });
    return () => {
      stop();
      if (draw !== null) clearTimeout(draw);
      if (store !== null) clearTimeout(store);
    };
  }, []);

  useLayoutEffect(() => {
    const element = view.current;
    if (element && following.current) element.scrollTop = element.scrollHeight;
  }, [shown, hidden]);

  const tones = detached_log_tones(shown);
  return (
    <pre
      ref={view}
      className="build-log-text detached-build-log"
      hidden={hidden}
      data-zarn-role="detached-build-log"
      onScroll={(event) => {
        const element = event.currentTarget;
        following.current = element.scrollHeight - element.scrollTop - element.clientHeight <= k_follow_px;
      }}
    >
      {shown.map((line, index) => (
        <span key={index} className={`detached-log-${tones[index]}`}>
          {line}
          {'\n'}
        </span>
      ))}
    </pre>
  );
}
