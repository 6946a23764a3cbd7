// The trigger recorder's form and actions beside the plot: the form scrolls with the side column's other
// content, given as `above`; the actions stand below that scrolling part, always in sight and never over it.
import { useTranslation } from 'react-i18next';
import { useState, type ReactNode } from 'react';
import { error_text } from '../../core/commands/error_text';
import { dashed_stamp } from '../../core/serial_plot/plot_model';
import { csv_texts, type CsvHeaderMode } from '../../core/serial_plot/csv_headers';
import type { FieldIdentity } from '../../core/serial_plot/records';
import {
  capture_csv,
  k_comparator_signs,
  k_max_window_ms,
  type Comparator,
  type TriggerRecorder,
} from '../../core/serial_plot/trigger_recorder';
import { is_english, type Translate } from '../../i18n/i18n';
import { save_export } from './save_export';

const k_comparators = Object.keys(k_comparator_signs) as Comparator[];

/** What the recorder is doing, for the line under its form. */
function state_text(state: TriggerRecorder['state'], t: Translate): string {
  const texts: Record<TriggerRecorder['state'], string> = {
    idle: t('serial:triggerPanel.idle'),
    armed: t('serial:triggerPanel.armedWaitingForTheTrigger'),
    capturing: t('serial:triggerPanel.triggeredRecording'),
    frozen: t('serial:triggerPanel.captureFrozen'),
  };
  return texts[state];
}

export function TriggerPanel({
  above,
  recorder,
  version,
  series,
  label,
  port,
  baud,
  csvMode,
  confirmDiscard,
  onChange,
  notify,
}: {
  /** The side column's content before the recorder, scrolled with its form. */
  above: ReactNode;
  recorder: TriggerRecorder;
  /** Changes whenever the recorder did, so the panel redraws. */
  version: number;
  series: { id: string; label: string }[];
  label: (field: FieldIdentity) => string;
  port: string | null;
  baud: number | null;
  /** The header form the plotter's export is set to. */
  csvMode: CsvHeaderMode;
  confirmDiscard: () => Promise<boolean>;
  onChange: () => void;
  notify: (text: string, tone: 'info' | 'success' | 'error') => void;
}) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const [channel, setChannel] = useState('');
  const [comparator, setComparator] = useState<Comparator>('gt');
  const [threshold, setThreshold] = useState('60');
  const [before, setBefore] = useState('5');
  const [after, setAfter] = useState('5');
  const chosen = series.some((entry) => entry.id === channel) ? channel : (series[0]?.id ?? '');
  const state = recorder.state;

  const arm = async () => {
    if (!(await confirmDiscard())) return;
    const armed = recorder.arm({
      channelId: chosen,
      comparator,
      threshold: Number(threshold),
      preWindowMs: Number(before) * 1000,
      postWindowMs: Number(after) * 1000,
    });
    if (!armed) notify(t('serial:triggerPanel.theTriggerSettingsAreNot'), 'error');
    onChange();
  };
  const end = async () => {
    if (!(await confirmDiscard())) return;
    recorder.reset();
    onChange();
  };
  const exportCapture = async () => {
    try {
      const time = recorder.trigger ? new Date(recorder.trigger.time) : new Date();
      const texts = csv_texts(csvMode, isEnglish);
      const name = `${texts.capture_file_name}-${dashed_stamp(time)}.csv`;
      if (await save_export(name, ['csv'], capture_csv(recorder, { label, port, baud, texts }))) {
        recorder.exported = true;
        onChange();
      }
    } catch (error) {
      notify(error_text(error), 'error');
    }
  };

  const editable = state === 'idle';

  return (
    <>
      <div className="plotter-side-scroll">
        {above}
        <section className="trigger-panel" data-zarn-role="trigger-recorder" data-state={state} data-version={version}>
          <h3>{t('serial:triggerPanel.triggerRecorder')}</h3>
          <div className="trigger-form">
            <select value={chosen} disabled={!editable} onChange={(event) => setChannel(event.target.value)} aria-label={t('serial:triggerPanel.series')}>
              {series.map((entry) => (
                <option key={entry.id} value={entry.id}>
                  {entry.label}
                </option>
              ))}
            </select>
            <select value={comparator} disabled={!editable} onChange={(event) => setComparator(event.target.value as Comparator)} aria-label={t('serial:triggerPanel.comparison')}>
              {k_comparators.map((entry) => (
                <option key={entry} value={entry}>
                  {k_comparator_signs[entry]}
                </option>
              ))}
            </select>
            <input type="number" value={threshold} disabled={!editable} onChange={(event) => setThreshold(event.target.value)} aria-label={t('serial:triggerPanel.threshold')} />
            <label>
              {t('serial:triggerPanel.beforeS')}
              <input type="number" min={0} max={k_max_window_ms / 1000} step={0.5} value={before} disabled={!editable} onChange={(event) => setBefore(event.target.value)} />
            </label>
            <label>
              {t('serial:triggerPanel.afterS')}
              <input type="number" min={0} max={k_max_window_ms / 1000} step={0.5} value={after} disabled={!editable} onChange={(event) => setAfter(event.target.value)} />
            </label>
          </div>
          <p className="muted">
            {state_text(state, t)}
            {recorder.trigger && ` · ${recorder.buffer.length} ${t('serial:triggerPanel.records')}`}
            {recorder.truncated && ` · ${t('serial:triggerPanel.truncated')}`}
          </p>
        </section>
      </div>
      <div className="trigger-actions">
        {state === 'idle' && (
          <button type="button" className="button" disabled={chosen === ''} onClick={() => void arm()}>
            {t('serial:triggerPanel.arm')}
          </button>
        )}
        {(state === 'armed' || state === 'capturing') && (
          <button type="button" className="button" onClick={() => void end()}>
            {t('serial:triggerPanel.cancel')}
          </button>
        )}
        {state === 'capturing' && (
          <button
            type="button"
            className="button"
            onClick={() => {
              recorder.freeze();
              onChange();
            }}
          >
            {t('serial:triggerPanel.freeze')}
          </button>
        )}
        {state === 'frozen' && (
          <>
            <button type="button" className="button primary" onClick={() => void exportCapture()}>
              {t('serial:triggerPanel.exportCapture')}
            </button>
            <button type="button" className="button" onClick={() => void arm()}>
              {t('serial:triggerPanel.armAgain')}
            </button>
            <button type="button" className="button" onClick={() => void end()}>
              {t('serial:triggerPanel.end')}
            </button>
          </>
        )}
      </div>
    </>
  );
}
