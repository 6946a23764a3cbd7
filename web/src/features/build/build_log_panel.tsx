// The build log tab: the bounded log drawn at most every 250 ms, lines coloured by what they say, the
// key-error extract of a failed build above it, and the copy action. Error lines a block wrote select it.
import { useTranslation } from 'react-i18next';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { BuildRunner } from '../../core/build_run/build_run';
import { log_line_blocks, shown_column, type CompileContext } from '../../core/build_run/compile_context';
import { log_line_in_language, log_sections, tone_runs, type LogLineTone, type ToneRun } from '../../core/build_run/log_lines';
import { key_error_extract, type ExtractLine } from '../../core/build_run/key_errors';
import { refusal_text } from '../../core/commands/refusals';
import { summary_lines_in_language } from '../../core/resource_figures/linker_map';
import { is_english } from '../../i18n/i18n';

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

/** One log line that selects the block which wrote it. */
function BlockLine({ text, blockId, onLocateBlock }: { text: string; blockId: string; onLocateBlock: (blockId: string) => void }) {
  const { t } = useTranslation();
  return (
    <button type="button" className="log-block-link" data-zarn-block-id={blockId} title={t('build:buildLogPanel.selectTheBlock')} onClick={() => onLocateBlock(blockId)}>
      {text}
    </button>
  );
}

/** A line or run of lines in its colour; a line with a block (and a way to select it) is a button. */
function LogLines({ tone, text, blockId, onLocateBlock }: { tone: LogLineTone; text: string; blockId?: string; onLocateBlock?: (blockId: string) => void }) {
  return (
    <span className={`log-${tone}`}>
      {blockId !== undefined && onLocateBlock ? <BlockLine text={text} blockId={blockId} onLocateBlock={onLocateBlock} /> : text}
      {'\n'}
    </span>
  );
}

/** A key-error line that names a place in the sketch: a click puts the source editor's cursor there. */
function SketchLine({ line, onLocateLine }: { line: ExtractLine & { sketchAt: { line: number; column: number } }; onLocateLine: (line: number, column: number) => void }) {
  const { t } = useTranslation();
  return (
    <span className={`log-${line.kind === 'error' ? 'error' : 'warning'}`}>
      <button
        type="button"
        className="log-block-link"
        data-zarn-sketch-line={line.sketchAt.line}
        title={t('build:buildLogPanel.goToLine', { line: line.sketchAt.line })}
        onClick={() => onLocateLine(line.sketchAt.line, line.sketchAt.column)}
      >
        {line.text}
      </button>
      {'\n'}
    </span>
  );
}

export function BuildLogPanel({
  runner,
  runId,
  compileContext = () => null,
  sketchName = null,
  onLocateBlock,
  onLocateLine,
  actions,
}: {
  runner: BuildRunner;
  runId: string | null;
  /** The source map and sketch alias of the build run the log is of: error lines map through them. */
  compileContext?: () => CompileContext | null;
  /** The name the compiled sketch is shown under in the key errors (the project's). */
  sketchName?: string | null;
  onLocateBlock?: (blockId: string) => void;
  /** Given while the sketch is edited as source: key-error lines of the sketch move its cursor. */
  onLocateLine?: (line: number, column: number) => void;
  /** More actions beside the copy button. */
  actions?: ReactNode;
}) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const { text, version } = useThrottledLog(runner);
  const [status, setStatus] = useState('');
  // Read on every redraw: the run fills in its id and alias while its log streams.
  const context = compileContext();
  const blockOf = useMemo(() => log_line_blocks(context), [context]);
  const columnOf = useMemo(() => shown_column(context), [context]);
  const extract = useMemo(() => key_error_extract(text, blockOf, sketchName, columnOf), [text, blockOf, sketchName, columnOf]);
  // Every build starts on the key errors.
  const [full, setFull] = useState(false);
  useEffect(() => setFull(false), [runId]);
  const showExtract = extract.lines.length > 0 && !full;
  const view = useRef<HTMLPreElement>(null);
  const sections = useMemo(
    () =>
      log_sections(summary_lines_in_language(text, t)).map((section) => ({
        ...section,
        lines: section.text.split('\n').length - 1,
        runs: tone_runs(section.text, (line) => runner.log.tag_of(section.first + line), blockOf),
      })),
    [text, version, runner, blockOf, t],
  );
  const drawn = (runs: ToneRun[]) =>
    runs.map((run, index) => (
      // A run ends with its line break, which LogLines writes itself. Its colour is read from the line as written.
      <LogLines
        key={index}
        tone={run.tone}
        text={run.text
          .slice(0, -1)
          .split('\n')
          .map((line) => log_line_in_language(line, isEnglish))
          .join('\n')}
        blockId={run.blockId}
        onLocateBlock={onLocateBlock}
      />
    ));
  // The view follows the end of the log while a build runs. A compile that succeeded shows its size lines
  // instead: the diagnostics and paths logged after them would push them out of a short panel.
  useLayoutEffect(() => {
    const element = view.current;
    if (!element) return;
    const sizes = runner.log.outcome === 'compile_succeeded' ? [...element.querySelectorAll<HTMLElement>('.log-size')].at(-1) : undefined;
    element.scrollTop = sizes ? sizes.offsetTop : element.scrollHeight;
  }, [version]);

  const copy = async () => {
    const whole = runner.log.text;
    if (whole === '') {
      setStatus(t('build:buildLogPanel.noBuildLogYet'));
      return;
    }
    try {
      await navigator.clipboard.writeText(whole);
      setStatus(t('build:buildLogPanel.copiedTheWholeLog'));
    } catch {
      setStatus(t('build:buildLogPanel.copyFailedSelectTheLog'));
    }
  };

  return (
    <div className="build-log" data-zarn-role="build-log-panel">
      <div className="build-log-actions" data-zarn-role="compile-log-actions">
        <button type="button" className="button" onClick={() => void copy()}>
          {t('build:buildLogPanel.copyLog')}
        </button>
        {actions}
        {extract.lines.length > 0 && (
          <span className="segmented" role="group" aria-label={t('build:buildLogPanel.logView')}>
            <button type="button" aria-pressed={!full} onClick={() => setFull(false)}>
              {t('build:buildLogPanel.keyErrors')}
            </button>
            <button type="button" aria-pressed={full} onClick={() => setFull(true)}>
              {t('build:buildLogPanel.fullLog')}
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
            {extract.phase === 'upload'
              ? t('build:buildLogPanel.uploadErrorSExtracted', { errorCount: extract.errorCount })
              : t('build:buildLogPanel.compileErrorSExtracted', { errorCount: extract.errorCount })}
            {extract.hiddenCount > 0 && t('build:buildLogPanel.processLineSHidden', { hiddenCount: extract.hiddenCount })}
          </p>
          <pre className="build-log-text">
            {extract.lines.map((line, index) =>
              line.blockId === undefined && line.sketchAt && onLocateLine ? (
                <SketchLine key={index} line={{ ...line, sketchAt: line.sketchAt }} onLocateLine={onLocateLine} />
              ) : (
                <LogLines
                  key={index}
                  tone={line.kind === 'error' ? 'error' : line.kind === 'note' ? 'warning' : 'plain'}
                  // A line of the core's own it says in the page's language; the tools' lines as they came.
                  text={refusal_text(line.text, t)}
                  blockId={line.blockId}
                  onLocateBlock={onLocateBlock}
                />
              ),
            )}
          </pre>
        </div>
      )}
      <pre ref={view} hidden={showExtract} className="build-log-text" data-zarn-role="build-log" data-zarn-log-lines={runner.log.lines} tabIndex={0}>
        {sections.map((section) =>
          section.diagnostic ? (
            <details key={section.first} className="log-diagnostics">
              <summary>{t('build:buildLogPanel.diagnosticsLines', { lines: section.lines })}</summary>
              {drawn(section.runs)}
            </details>
          ) : (
            <span key={section.first}>{drawn(section.runs)}</span>
          ),
        )}
      </pre>
    </div>
  );
}
