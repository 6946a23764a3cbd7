// The build log tab: the bounded log drawn at most every 250 ms, lines coloured by what they say, the
// key-error extract of a failed build above it, and the copy action.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { BuildRunner } from '../../core/build_run/build_run';
import { tone_runs } from '../../core/build_run/log_lines';
import { key_error_extract } from '../../core/build_run/key_errors';
import { useBilingual } from '../../i18n/i18n';

const k_render_interval_ms = 250;

/** The log's text, refreshed at most every 250 ms while it changes. */
function useThrottledLog(runner: BuildRunner): { text: string; version: number } {
  const [shown, setShown] = useState({ text: runner.log.text, version: runner.log.version });
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let last = 0;
    const refresh = () => {
      timer = null;
      last = Date.now();
      setShown((previous) => (previous.version === runner.log.version ? previous : { text: runner.log.text, version: runner.log.version }));
    };
    const stop = runner.subscribe(() => {
      if (timer !== null) return;
      timer = setTimeout(refresh, Math.max(0, last + k_render_interval_ms - Date.now()));
    });
    return () => {
      stop();
      if (timer !== null) clearTimeout(timer);
    };
  }, [runner]);
  return shown;
}

export function BuildLogPanel({ runner, runId }: { runner: BuildRunner; runId: string | null }) {
  const { pick } = useBilingual();
  const { text, version } = useThrottledLog(runner);
  const [status, setStatus] = useState('');
  const extract = useMemo(() => key_error_extract(text), [text]);
  // Every build starts on the key errors.
  const [full, setFull] = useState(false);
  useEffect(() => setFull(false), [runId]);
  const showExtract = extract.lines.length > 0 && !full;
  const view = useRef<HTMLPreElement>(null);
  const runs = useMemo(() => tone_runs(text, (line) => runner.log.tag_of(line)), [text, version, runner]);
  useLayoutEffect(() => {
    const element = view.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [version]);

  const copy = async () => {
    const whole = runner.log.text;
    if (whole === '') {
      setStatus(pick('暂无编译日志', 'No build log yet'));
      return;
    }
    try {
      await navigator.clipboard.writeText(whole);
      setStatus(pick('已复制完整输出日志', 'Copied the whole log'));
    } catch {
      setStatus(pick('复制失败，请选中日志后按 Ctrl+C', 'Copy failed; select the log and press Ctrl+C'));
    }
  };

  return (
    <div className="build-log" data-zarn-role="build-log-panel">
      <div className="build-log-actions" data-zarn-role="compile-log-actions">
        <button type="button" className="button" onClick={() => void copy()}>
          {pick('复制日志', 'Copy log')}
        </button>
        {extract.lines.length > 0 && (
          <span className="segmented" role="group" aria-label={pick('日志视图', 'Log view')}>
            <button type="button" aria-pressed={!full} onClick={() => setFull(false)}>
              {pick('关键错误', 'Key errors')}
            </button>
            <button type="button" aria-pressed={full} onClick={() => setFull(true)}>
              {pick('完整日志', 'Full log')}
            </button>
          </span>
        )}
        <span className="muted" role="status">
          {status}
        </span>
      </div>
      {showExtract && (
        <div className="key-errors" data-zarn-role="compile-key-errors">
          <p className="key-errors-banner">
            {pick(`已提炼 ${extract.errorCount} 条编译错误`, `${extract.errorCount} compile error(s) extracted`)}
            {extract.hiddenCount > 0 && pick(` · 隐藏 ${extract.hiddenCount} 行过程日志`, ` · ${extract.hiddenCount} process line(s) hidden`)}
          </p>
          <pre className="build-log-text">
            {extract.lines.map((line, index) => (
              <span key={index} className={line.kind === 'error' ? 'log-error' : line.kind === 'note' ? 'log-warning' : 'log-plain'}>
                {`${line.text}\n`}
              </span>
            ))}
          </pre>
        </div>
      )}
      <pre ref={view} hidden={showExtract} className="build-log-text" data-zarn-role="build-log" data-zarn-log-lines={runner.log.lines} tabIndex={0}>
        {runs.map((run, index) => (
          <span key={index} className={`log-${run.tone}`}>
            {run.text}
          </span>
        ))}
      </pre>
    </div>
  );
}
