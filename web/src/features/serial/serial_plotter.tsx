// The serial plotter: records from the board's lines drawn as up to eight series with Chart.js, their
// latest, minimum and maximum values, CSV export, the baud mismatch warning and the trigger recorder.
import type { Translate } from '../../i18n/i18n';
import { useTranslation } from 'react-i18next';
import { useCallback, useEffect, useRef, useState, type Dispatch, type PointerEvent, type RefObject, type SetStateAction, type WheelEvent } from 'react';
import { Chart, Decimation, Legend, LinearScale, LineController, LineElement, PointElement, Tooltip, type ChartDataset } from 'chart.js';
import { subscribe } from '../../bridge/ipc';
import {
  clamp_visible,
  dashed_stamp,
  format_value,
  k_tick_ms,
  k_visible_points,
  PlotModel,
  records_csv,
  visible_window,
  y_axis_bounds,
  type PlotCounters,
  type Series,
} from '../../core/serial_plot/plot_model';
import { csv_texts, k_csv_header_modes, type CsvHeaderMode } from '../../core/serial_plot/csv_headers';
import { field_label, type FieldIdentity } from '../../core/serial_plot/records';
import { TriggerRecorder } from '../../core/serial_plot/trigger_recorder';
import { error_text } from '../../core/commands/error_text';
import { useDialogs } from '../../components/dialog';
import { is_english } from '../../i18n/i18n';
import { save_export } from './save_export';
import { TriggerPanel } from './trigger_panel';
import { register_serial_hook } from './serial_hook';

Chart.register(LineController, LineElement, PointElement, LinearScale, Legend, Tooltip, Decimation);

const k_summary_ms = 320;

const k_csv_mode_names: Record<CsvHeaderMode, (t: Translate) => string> = {
  legacy: (t) => t('serial:serialPlotter.chineseHeadersCompatible'),
  stable: (t) => t('serial:serialPlotter.identifierHeadersForPrograms'),
  localized: (t) => t('serial:serialPlotter.headersInTheInterfaceLanguage'),
};

interface SeriesSummary {
  id: string;
  label: string;
  colour: string;
  current: number;
  min: number;
  max: number;
}

/** The chart, made once; the fixed 0–1023 scale is set on it as the switch changes. */
function usePlotChart(canvas: RefObject<HTMLCanvasElement | null>, picker: RefObject<Translate>, fixedScale: boolean) {
  const chart = useRef<Chart<'line', { x: number; y: number }[]> | null>(null);
  useEffect(() => {
    const created = new Chart<'line', { x: number; y: number }[]>(canvas.current!, {
      type: 'line',
      data: { datasets: [] },
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        parsing: false,
        normalized: true,
        interaction: { mode: 'nearest', intersect: false, axis: 'x' },
        scales: { x: { type: 'linear', ticks: { precision: 0 } }, y: { type: 'linear', grace: '6%' } },
        plugins: {
          // Beside the chart rather than under it: at the console's default height the lines keep the height.
          legend: { position: 'right' },
          decimation: { enabled: true, algorithm: 'min-max', threshold: 800 },
          tooltip: {
            callbacks: {
              title: (items) => {
                const sample = items[0]?.parsed.x ?? '';
                return picker.current('serial:serialPlotter.sample', { sample });
              },
            },
          },
        },
      },
    });
    chart.current = created;
    return () => {
      created.destroy();
      chart.current = null;
    };
  }, []);

  useEffect(() => {
    const y = chart.current?.options.scales?.y;
    if (!y) return;
    Object.assign(y, fixedScale ? { min: 0, max: 1023, grace: 0 } : { min: undefined, max: undefined, grace: '6%' });
    chart.current!.update('none');
  }, [fixedScale]);
  return chart;
}

/** Draws the visible window of every series, and sums up their latest, minimum and maximum values. */
function usePlotDrawing(
  chart: RefObject<Chart<'line', { x: number; y: number }[]> | null>,
  model: RefObject<PlotModel>,
  view: RefObject<{ visible: number; end: number | null }>,
  fixedNow: RefObject<boolean>,
  label: (field: FieldIdentity) => string,
) {
  const [summaries, setSummaries] = useState<SeriesSummary[]>([]);
  const [counters, setCounters] = useState<PlotCounters>(() => model.current.counters());
  // One dataset per series, kept across draws: the chart keeps its element state for each, and every
  // draw hands it fresh arrays of the visible window only.
  const datasets = useRef(new Map<string, ChartDataset<'line', { x: number; y: number }[]>>());
  const redraw = useCallback(() => {
    const drawn = chart.current;
    if (!drawn) return;
    const oldest = model.current.records[0]?.sequence ?? 0;
    const window = visible_window(oldest, Math.max(0, model.current.newest_sequence), view.current.visible, view.current.end);
    const series = [...model.current.series.values()];
    if (series.length !== datasets.current.size) datasets.current.clear();
    drawn.data.datasets = series.map((entry) => {
      let dataset = datasets.current.get(entry.id);
      if (!dataset) {
        dataset = { data: [], borderColor: entry.colour, backgroundColor: entry.colour, borderWidth: 1.5, pointRadius: 0, normalized: true, parsing: false };
        datasets.current.set(entry.id, dataset);
      }
      dataset.label = label(entry.field);
      dataset.data = entry.points.window(window.min, window.max);
      return dataset;
    });
    const x = drawn.options.scales!.x!;
    x.min = window.min;
    x.max = window.max;
    if (!fixedNow.current) {
      const shown = drawn.data.datasets.flatMap((dataset) => dataset.data.map((point) => point.y));
      const bounds = y_axis_bounds(Math.min(...shown), Math.max(...shown));
      Object.assign(drawn.options.scales!.y!, bounds ? { ...bounds, grace: 0 } : { min: undefined, max: undefined, grace: '6%' });
    }
    drawn.update('none');
  }, [label]);

  const summarise = useCallback(() => {
    setSummaries(
      [...model.current.series.values()].map((entry: Series) => ({
        id: entry.id,
        label: label(entry.field),
        colour: entry.colour,
        current: entry.current,
        min: entry.min,
        max: entry.max,
      })),
    );
    const next = model.current.counters();
    setCounters((shown) => ((Object.keys(next) as (keyof PlotCounters)[]).every((key) => shown[key] === next[key]) ? shown : next));
  }, [label]);
  return { redraw, summarise, summaries, counters };
}

/** The plotter's controls: pause, zoom, follow, the fixed scale, the CSV header form, export and clear. */
function PlotterToolbar({
  paused,
  setPaused,
  zoom,
  following,
  follow,
  fixedScale,
  setFixedScale,
  csvMode,
  setCsvMode,
  onExport,
  onClear,
}: {
  paused: boolean;
  setPaused: (paused: boolean) => void;
  zoom: (factor: number) => void;
  following: boolean;
  follow: () => void;
  fixedScale: boolean;
  setFixedScale: (fixed: boolean) => void;
  csvMode: CsvHeaderMode;
  setCsvMode: (mode: CsvHeaderMode) => void;
  onExport: () => void;
  onClear: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div className="plotter-toolbar">
      <button type="button" className="button" aria-pressed={paused} onClick={() => setPaused(!paused)}>
        {paused ? t('serial:serialPlotter.resume') : t('serial:serialPlotter.pause')}
      </button>
      <button type="button" className="button" onClick={() => zoom(0.67)} title={t('serial:serialPlotter.zoomIn')}>
        +
      </button>
      <button type="button" className="button" onClick={() => zoom(1.5)} title={t('serial:serialPlotter.zoomOut')}>
        −
      </button>
      <button type="button" className="button" disabled={following} onClick={follow}>
        {t('serial:serialPlotter.followLatest')}
      </button>
      <label className="check">
        <input type="checkbox" checked={fixedScale} onChange={(event) => setFixedScale(event.target.checked)} />
        0–1023
      </label>
      <select
        value={csvMode}
        title={t('serial:serialPlotter.csvHeaderForm')}
        aria-label={t('serial:serialPlotter.csvHeaderForm')}
        data-zarn-role="serial-csv-header-mode"
        onChange={(event) => setCsvMode(event.target.value as CsvHeaderMode)}
      >
        {k_csv_header_modes.map((mode) => (
          <option key={mode} value={mode}>
            {k_csv_mode_names[mode](t)}
          </option>
        ))}
      </select>
      <button type="button" className="button" data-zarn-role="serial-csv-export" onClick={onExport}>
        {t('serial:serialPlotter.exportCsv')}
      </button>
      <button type="button" className="button" onClick={onClear}>
        {t('serial:serialPlotter.clear')}
      </button>
    </div>
  );
}

/** Each series' latest, minimum and maximum, and the lines that could not be plotted whole. */
function PlotterStats({ summaries, counters }: { summaries: SeriesSummary[]; counters: PlotCounters }) {
  const { t } = useTranslation();
  return (
    <>
      <table className="plotter-stats">
        <thead>
          <tr>
            <th>{t('serial:serialPlotter.series')}</th>
            <th>{t('serial:serialPlotter.latest')}</th>
            <th>{t('serial:serialPlotter.min')}</th>
            <th>{t('serial:serialPlotter.max')}</th>
          </tr>
        </thead>
        <tbody>
          {summaries.map((entry) => (
            <tr key={entry.id}>
              <td>
                <span className="swatch" style={{ background: entry.colour }} /> {entry.label}
              </td>
              <td>{format_value(entry.current)}</td>
              <td>{format_value(entry.min)}</td>
              <td>{format_value(entry.max)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {counters.cutLines > 0 && (
        <p className="muted" data-zarn-role="serial-plot-cut-lines">
          {t(
            'serial:serialPlotter.linesHadMoreThan8', { cutLines: counters.cutLines },
          )}
        </p>
      )}
      {(counters.overlongLines > 0 || counters.floodedLines > 0 || counters.droppedRecords > 0) && (
        <p className="muted" data-zarn-role="serial-plot-counters">
          {t(
            'serial:serialPlotter.linesOver8192Characters', { overlongLines: counters.overlongLines, floodedLines: counters.floodedLines, droppedRecords: counters.droppedRecords },
          )}
        </p>
      )}
    </>
  );
}

/**
 * The board's lines into the model, drawn every tick while shown (data arrives whether or not the view is
 * shown, so the history is there when the user looks), with the trigger recorder watching each record.
 */
function usePlotFeed(
  model: RefObject<PlotModel>,
  recorder: RefObject<TriggerRecorder>,
  { paused, port, baud, visible }: { paused: boolean; port: string | null; baud: number | null; visible: boolean },
  redraw: () => void,
  summarise: () => void,
  setRecorderVersion: Dispatch<SetStateAction<number>>,
) {
  const [warning, setWarning] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const pausedNow = useRef(paused);
  pausedNow.current = paused;
  const shownNow = useRef(visible);
  shownNow.current = visible;
  useEffect(
    () =>
      subscribe<unknown>('serial-data', ({ payload }) => {
        if (pausedNow.current) return;
        model.current.receive(payload, Date.now());
      }),
    [],
  );

  // A pause or another port or baud rate starts a fresh line.
  useEffect(() => model.current.resync(), [paused, port, baud]);

  useEffect(() => {
    let last_summary = 0;
    const timer = setInterval(() => {
      if (pausedNow.current) return;
      const dropped_before = model.current.counters().droppedRecords;
      const { plotted } = model.current.tick(Date.now());
      setWarning(model.current.garbage.warning);
      if (!model.current.garbage.warning) setDismissed(false);
      if (plotted.length === 0) return;
      recorder.current.note_dropped(model.current.counters().droppedRecords - dropped_before);
      let triggered = false;
      for (const record of plotted) triggered = recorder.current.observe(record) || triggered;
      const now = Date.now();
      if (triggered || (recorder.current.state === 'capturing' && now - last_summary >= k_summary_ms)) {
        last_summary = now;
        setRecorderVersion((version) => version + 1);
      }
      // A hidden chart is drawn when it is shown again.
      if (!shownNow.current) return;
      redraw();
      summarise();
    }, k_tick_ms);
    return () => clearInterval(timer);
  }, [redraw, summarise]);

  useEffect(() => {
    if (!visible) return;
    redraw();
    summarise();
  }, [visible, redraw, summarise]);
  return { warning, dismissed, setDismissed };
}

/** The visible window: zoomed by the wheel and the buttons, dragged back through the history, or following the newest record. */
function usePlotView(
  chart: RefObject<Chart<'line', { x: number; y: number }[]> | null>,
  model: RefObject<PlotModel>,
  view: RefObject<{ visible: number; end: number | null }>,
  redraw: () => void,
) {
  const [following, setFollowing] = useState(true);
  const zoom = (factor: number) => {
    view.current.visible = clamp_visible(view.current.visible * factor);
    redraw();
  };
  const follow = () => {
    view.current.end = null;
    setFollowing(true);
    redraw();
  };
  const onWheel = (event: WheelEvent) => zoom(event.deltaY > 0 ? 1.28 : 0.78);
  const drag = useRef<{ x: number; end: number } | null>(null);
  const onPointerDown = (event: PointerEvent<HTMLCanvasElement>) => {
    drag.current = { x: event.clientX, end: view.current.end ?? model.current.newest_sequence };
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent<HTMLCanvasElement>) => {
    const start = drag.current;
    const area = chart.current?.chartArea;
    if (!start || !area || area.width <= 0) return;
    const moved = Math.round(((event.clientX - start.x) / area.width) * view.current.visible);
    if (moved === 0) return;
    view.current.end = start.end - moved;
    setFollowing(false);
    redraw();
  };
  return { following, setFollowing, zoom, follow, onWheel, onPointerDown, onPointerMove, endDrag: () => (drag.current = null) };
}

export function SerialPlotter({
  visible,
  port,
  baud,
  notify,
}: {
  visible: boolean;
  port: string | null;
  baud: number | null;
  notify: (text: string, tone: 'info' | 'success' | 'error') => void;
}) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  // The chart is made once; its tooltip reads the language of the moment it is shown.
  const picker = useRef(t);
  picker.current = t;
  const dialogs = useDialogs();
  const canvas = useRef<HTMLCanvasElement>(null);
  const model = useRef(new PlotModel());
  const recorder = useRef(new TriggerRecorder());
  const [paused, setPaused] = useState(false);
  const [fixedScale, setFixedScale] = useState(false);
  const fixedNow = useRef(fixedScale);
  fixedNow.current = fixedScale;
  const [csvMode, setCsvMode] = useState<CsvHeaderMode>('localized');
  const [recorderVersion, setRecorderVersion] = useState(0);
  const view = useRef({ visible: k_visible_points.start as number, end: null as number | null });
  const english = useRef(isEnglish);
  english.current = isEnglish;
  const label = useCallback((field: FieldIdentity) => field_label(field, english.current), []);

  const chart = usePlotChart(canvas, picker, fixedScale);
  const { redraw, summarise, summaries, counters } = usePlotDrawing(chart, model, view, fixedNow, label);
  const { warning, dismissed, setDismissed } = usePlotFeed(model, recorder, { paused, port, baud, visible }, redraw, summarise, setRecorderVersion);

  useEffect(
    () =>
      register_serial_hook('plot', () => ({
        series: [...model.current.series.values()].map((entry) => ({ id: entry.id, label: label(entry.field), points: entry.points.list().map((point) => point.y) })),
        datasets: (chart.current?.data.datasets ?? []).map((dataset) => ({ label: dataset.label, data: dataset.data.map((point) => point.y) })),
        counters: model.current.counters(),
        yTicks: (chart.current?.scales.y?.ticks ?? []).map((tick) => String(tick.label ?? '')),
      })),
    [label],
  );

  const { following, setFollowing, zoom, follow, onWheel, onPointerDown, onPointerMove, endDrag } = usePlotView(chart, model, view, redraw);

  const discard_ok = async () =>
    !recorder.current.needs_discard_question ||
    (await dialogs.confirm({ message: t('serial:serialPlotter.discardTheTriggerCaptureThat'), tone: 'warning' }));

  const clear = async () => {
    if (!(await discard_ok())) return;
    model.current.clear();
    recorder.current.reset();
    view.current = { visible: k_visible_points.start, end: null };
    setFollowing(true);
    setRecorderVersion((version) => version + 1);
    redraw();
    summarise();
  };

  const exportCsv = async () => {
    try {
      const series = [...model.current.series.values()];
      const texts = csv_texts(csvMode, isEnglish);
      const name = `${texts.file_name}-${dashed_stamp(new Date())}.csv`;
      if (await save_export(name, ['csv'], records_csv(model.current.records, series, label, texts))) notify(t('serial:serialPlotter.serialDataExported'), 'success');
    } catch (error) {
      notify(error_text(error), 'error');
    }
  };

  return (
    <div className="serial-plotter" hidden={!visible} data-zarn-role="serial-plotter">
      {warning && !dismissed && (
        <p className="notice-inline warning" role="status">
          {t('serial:serialPlotter.manyCharactersCouldNotBe')}
          <button type="button" className="icon-button" onClick={() => setDismissed(true)} aria-label={t('serial:serialPlotter.dismiss')}>
            ×
          </button>
        </p>
      )}
      <div className="plotter-body">
        <div className="plotter-chart">
          <canvas ref={canvas} onWheel={onWheel} onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={endDrag} />
        </div>
        <aside className="plotter-side">
          <TriggerPanel
            above={
              <>
                <PlotterToolbar
                  paused={paused}
                  setPaused={setPaused}
                  zoom={zoom}
                  following={following}
                  follow={follow}
                  fixedScale={fixedScale}
                  setFixedScale={setFixedScale}
                  csvMode={csvMode}
                  setCsvMode={setCsvMode}
                  onExport={() => void exportCsv()}
                  onClear={() => void clear()}
                />
                <PlotterStats summaries={summaries} counters={counters} />
              </>
            }
            recorder={recorder.current}
            version={recorderVersion}
            series={summaries}
            label={label}
            port={port}
            baud={baud}
            csvMode={csvMode}
            confirmDiscard={discard_ok}
            onChange={() => setRecorderVersion((version) => version + 1)}
            notify={notify}
          />
        </aside>
      </div>
    </div>
  );
}
