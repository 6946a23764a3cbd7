// Controls both serial consoles share: the baud rate choice, the view switch and the line ending.
import { k_baud_rates } from '../../core/serial_session/serial_session';
import { useBilingual } from '../../i18n/i18n';

export type ConsoleView = 'text' | 'hex' | 'plot';

/** The offered rates, plus the chosen one when it is another (taken from a sketch). */
export function BaudSelect({ baud, disabled, onChange }: { baud: number; disabled?: boolean; onChange: (baud: number) => void }) {
  const { pick } = useBilingual();
  const rates: readonly number[] = (k_baud_rates as readonly number[]).includes(baud) ? k_baud_rates : [...k_baud_rates, baud];
  return (
    <select value={baud} aria-label={pick('波特率', 'Baud rate')} data-zarn-role="serial-baud" disabled={disabled} onChange={(event) => onChange(Number(event.target.value))}>
      {rates.map((rate) => (
        <option key={rate} value={rate}>
          {rate}
        </option>
      ))}
    </select>
  );
}

export function ViewSwitch({ view, onChange }: { view: ConsoleView; onChange: (view: ConsoleView) => void }) {
  const { pick } = useBilingual();
  const views: [ConsoleView, string][] = [
    ['text', pick('文本', 'Text')],
    ['hex', 'HEX'],
    ['plot', pick('数据', 'Data')],
  ];
  return (
    <div className="segmented" role="group" aria-label={pick('显示', 'View')}>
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
  const { pick } = useBilingual();
  return (
    <select value={value} disabled={disabled} onChange={(event) => onChange(event.target.value)} aria-label={pick('行尾', 'Line ending')}>
      {k_line_endings.map(([ending, name]) => (
        <option key={name} value={ending}>
          {name === 'none' ? pick('无行尾', 'No line ending') : name}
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
  const { pick } = useBilingual();
  return (
    <>
      <label className="check">
        <input type="checkbox" checked={timestamps} onChange={(event) => onTimestamps(event.target.checked)} />
        {pick('时间戳', 'Timestamps')}
      </label>
      <button type="button" className="button" aria-pressed={paused} onClick={() => onPaused(!paused)}>
        {paused ? pick('继续', 'Resume') : pick('暂停', 'Pause')}
      </button>
      <button type="button" className="button" onClick={onClear}>
        {pick('清空', 'Clear')}
      </button>
    </>
  );
}
