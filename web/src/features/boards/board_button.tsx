// The workspace header's board configuration: the board and its status, and a panel with the
// board's option menus as the CLI's board details describe them.
import { useEffect, useState, type ReactNode } from 'react';
import { invoke } from '../../bridge/ipc';
import { PopoverButton, PopoverPanel, usePopover } from '../../components/popover';
import { is_not_available } from '../../core/commands/not_available';
import { base_fqbn, read_board_options, type BoardOption } from '../../core/boards/board_details';
import { menu_schema, resolve_options, set_board_option, type OptionMap, type ResolvedOptions } from '../../core/boards/board_options';
import { board_name, system_boards } from '../../core/boards/catalogue';
import { useBilingual } from '../../i18n/i18n';

// Without details (the CLI failed or the command is not there) the board simply has no option menus.
type DetailsState = { state: 'loading' } | { state: 'ready' | 'unavailable'; options: BoardOption[] };

const k_boards = system_boards();

export function BoardButton({
  fqbn,
  missing,
  onChange,
  options,
  onOptions,
  onResolved,
  cacheActions,
}: {
  fqbn: string;
  missing: boolean;
  onChange: (fqbn: string) => void;
  /** The project's chosen options. */
  options: OptionMap;
  onOptions: (options: OptionMap) => void;
  /** How the options resolve against the board's menus; null while they are unknown. */
  onResolved: (resolved: ResolvedOptions | null) => void;
  /** The build cache actions shown at the panel's foot. */
  cacheActions?: ReactNode;
}) {
  const { pick } = useBilingual();
  const panel = usePopover(300);
  const [details, setDetails] = useState<DetailsState>({ state: 'loading' });
  const schema = details.state === 'loading' ? null : menu_schema(details.options);
  const resolved = schema ? resolve_options(schema, options) : null;
  const resolvedKey = JSON.stringify(resolved);
  useEffect(() => {
    onResolved(resolvedKey === 'null' ? null : (JSON.parse(resolvedKey) as ResolvedOptions));
  }, [resolvedKey, onResolved]);

  useEffect(() => {
    let alive = true;
    setDetails({ state: 'loading' });
    invoke<string>('get_board_details', { fqbn: base_fqbn(fqbn) }).then(
      (text) => {
        if (!alive) return;
        const options = read_board_options(typeof text === 'string' ? text : '');
        setDetails({ state: 'ready', options });
      },
      (error: unknown) => {
        if (!is_not_available(error, 'get_board_details')) console.warn('[Board] No board details:', error);
        if (alive) setDetails({ state: 'unavailable', options: [] });
      },
    );
    return () => {
      alive = false;
    };
  }, [fqbn]);
  const dropped = Object.entries(resolved?.dropped ?? {});

  const status = missing
    ? pick('开发板包未安装', 'Board package not installed')
    : details.state === 'loading'
      ? pick('正在读取开发板…', 'Reading board…')
      : details.state === 'unavailable'
        ? pick('无法读取开发板详情', 'Board details unavailable')
        : pick('开发板已就绪', 'Board ready');

  return (
    <>
      <PopoverButton
        popover={panel}
        haspopup="dialog"
        className={`button board-button ${missing ? 'warning' : ''}`}
        role="board-button"
        title={`${fqbn} · ${status}`}
      >
        <span className="board-name" title={board_name(base_fqbn(fqbn))}>{base_fqbn(fqbn)}</span>
        <span className={`status-dot ${missing ? 'missing' : details.state}`} aria-label={status} />
      </PopoverButton>
      <PopoverPanel popover={panel} role="dialog" className="board-panel" label={pick('开发板配置', 'Board configuration')}>
        <label className="field">
          <span>{pick('开发板', 'Board')}</span>
          <select data-zarn-role="board-select" value={base_fqbn(fqbn)} onChange={(event) => onChange(event.target.value)}>
            {!k_boards.some((board) => board.fqbn === base_fqbn(fqbn)) && <option value={base_fqbn(fqbn)}>{base_fqbn(fqbn)}</option>}
            {k_boards.map((board) => (
              <option key={board.id} value={board.fqbn}>
                {board.name}
              </option>
            ))}
          </select>
        </label>
        <span className="muted">{status}</span>
        {dropped.length > 0 && (
          <div className="notice error" role="alert">
            {pick(
              `已阻止构建：当前板卡不支持旧配置：${dropped.map(([key, value]) => `${key}=${value}`).join('、')}。Zarn 不会静默改用默认值。`,
              `Build blocked: the board does not support ${dropped.map(([key, value]) => `${key}=${value}`).join(', ')}. Zarn does not silently fall back to defaults.`,
            )}
            <button
              type="button"
              className="button"
              onClick={() => onOptions(Object.fromEntries(Object.entries(options).filter(([key]) => !(key in (resolved?.dropped ?? {})))))}
            >
              {pick('移除不兼容旧配置', 'Remove incompatible options')}
            </button>
          </div>
        )}
        {details.state !== 'loading' && details.options.length === 0 && (
          <span className="muted">{pick('这块开发板没有可选配置。', 'This board has no options.')}</span>
        )}
        {details.state !== 'loading' &&
          details.options.map((option) => (
            <label key={option.option} className="field">
              <span>{option.label}</span>
              <select
                value={resolved?.display[option.option]}
                onChange={(event) => schema && onOptions(set_board_option(schema, options, option.option, event.target.value))}
              >
                {option.values.map((value) => (
                  <option key={value.value} value={value.value}>
                    {value.label}
                  </option>
                ))}
              </select>
            </label>
          ))}
        {cacheActions}
      </PopoverPanel>
    </>
  );
}
