// Controls both serial consoles share: the baud rate choice, the view switch and the line ending.
import { useTranslation } from 'react-i18next';
import { k_baud_rates } from '../../core/serial_session/serial_session';


export type ConsoleView = 'text' | 'hex' | 'plot';

/** The offered rates, plus the chosen one when it is another (taken from a sketch). */
export function BaudSelect({ baud, disabled, onChange }: { baud: number; disabled?: boolean; onChange: (baud: number) => void }) {
  const { t } = useTranslation();
  const rates: readonly number[] = (k_baud_rates as readonly number[]).includes(baud) ? k_baud_rates : [...k_baud_rates, baud];
  return (
    <select value={baud} aria-label={t('serial:consoleControls.baudRate')} data-zarn-role="serial-baud" disabled={disabled} onChange={(event) => onChange(Number(event.target.value))}>
      {rates.map((rate) => (
        <option key={rate} value={rate}>
          {rate}
        </option>
      ))}
    </select>
  );
}

export function ViewSwitch({ view, onChange }: { view: ConsoleView; onChange: (view: ConsoleView) => void }) {
  const { t } = useTranslation();
  const views: [ConsoleView, string][] = [
    ['text', t('serial:consoleControls.text')],
    ['hex', 'HEX'],
    ['plot', t('serial:consoleControls.data')],
  ];
  return (
    <div className="segmented" role="group" aria-label={t('serial:consoleControls.view')}>
      {views.map(([value, text]) => (
        <button key={value} type="button" aria-pressed={view === value} data-zarn-view={value} onClick={() => onChange(value)}>
          {text}
        </button>
      ))}
    </div>
  );
}

const k_line_endings = [
  ['', 'none'],
  ['\n', 'LF'],
  ['\r', 'CR'],
  ['\r\n', 'CR LF'],
] as const;

export function LineEndingSelect({ value, disabled, onChange }: { value: string; disabled?: boolean; onChange: (value: string) => void }) {
  const { t } = useTranslation();
  return (
    <select value={value} disabled={disabled} onChange={(event) => onChange(event.target.value)} aria-label={t('serial:consoleControls.lineEnding')}>
      {k_line_endings.map(([ending, name]) => (
        <option key={name} value={ending}>
          {name === 'none' ? t('serial:consoleControls.noLineEnding') : name}
        </option>
      ))}
    </select>
  );
}

/** The terminal's timestamp switch, pause and clear. */
export function TerminalControls({
  timestamps,
  onTimestamps,
  paused,
  onPaused,
  onClear,
}: {
  timestamps: boolean;
  onTimestamps: (on: boolean) => void;
  paused: boolean;
  onPaused: (paused: boolean) => void;
  onClear: () => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      <label className="check">
        <input type="checkbox" checked={timestamps} onChange={(event) => onTimestamps(event.target.checked)} />
        {t('serial:consoleControls.timestamps')}
      </label>
      <button type="button" className="button" aria-pressed={paused} onClick={() => onPaused(!paused)}>
        {paused ? t('serial:consoleControls.resume') : t('serial:consoleControls.pause')}
      </button>
      <button type="button" className="button" onClick={onClear}>
        {t('serial:consoleControls.clear')}
      </button>
    </>
  );
}
