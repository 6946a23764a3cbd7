// The debug controls and the trace panel of the main window, shown while a run is active.
import type { DebugRunState } from '../../core/block_debug/debug_run';
import { format_interval } from '../../core/block_debug/trace_model';
import { useBilingual } from '../../i18n/i18n';
import { block_debug_run } from './block_debug';

const k_shown_transitions = 8;

function phaseText(state: DebugRunState, pick: (zh: string, en: string) => string): string {
  if (state.pendingCommand) {
    const command = state.pendingCommand === 'STEP' ? pick('单步', 'step') : pick('继续', 'continue');
    return pick(`已发送${command}，等待开发板确认`, `Sent ${command}; waiting for the board`);
  }
  switch (state.phase) {
    case 'compiling':
      return pick('正在编译并上传带断点的调试固件', 'Compiling and uploading the debug firmware');
    case 'connecting':
      return pick('正在连接串口并附加开发板调试会话', 'Connecting the port and attaching the board');
    case 'paused':
      return pick(`已暂停：${state.pausedBlockLabel ?? ''}`, `Paused: ${state.pausedBlockLabel ?? ''}`);
    case 'stopping':
      return pick('正在结束调试，等待开发板确认', 'Ending the session; waiting for the board');
    case 'unresponsive':
      return pick('开发板没有应答', 'The board does not answer');
    default:
      return pick('程序正在运行', 'The program is running');
  }
}

export function DebugPanel({ state, locate, label }: { state: DebugRunState; locate: (blockId: string) => void; label: (blockId: string) => string }) {
  const { pick } = useBilingual();
  if (!state.active) return null;
  const stop = (
    <button type="button" className="button" data-zarn-role="debug-stop" disabled={state.phase === 'stopping'} onClick={() => block_debug_run.stop()}>
      {state.mode === 'trace' ? pick('结束轨迹', 'Stop trace') : pick('结束调试', 'Stop debugging')}
    </button>
  );
  const leave = state.phase === 'unresponsive' && (
    <button type="button" className="button" data-zarn-role="debug-leave" onClick={() => block_debug_run.leave()}>
      {pick('退出桌面会话', 'Leave desktop session')}
    </button>
  );
  if (state.mode === 'trace') {
    const trace = state.trace;
    return (
      <section className="block-debug-panel" data-zarn-role="trace-panel" aria-label={pick('运行轨迹', 'Execution trace')}>
        <h3>{pick('运行轨迹', 'Execution trace')}</h3>
        <p data-zarn-role="trace-phase">{phaseText(state, pick)}</p>
        {trace && (
          <>
            <p data-zarn-role="trace-coverage">
              {pick('覆盖率', 'Coverage')} {trace.coverage.toFixed(0)}% · {trace.covered}/{trace.tracked} · {pick('采样命中', 'sampled hits')} {trace.sampledHits} ·{' '}
              {pick('第', 'run ')}
              {trace.runNumber}
              {pick(' 轮', '')} · {pick('未跟踪', 'not tracked')} {trace.omitted}
            </p>
            <p className="hint">{pick('覆盖率 100% 不代表每个积木都执行过：只统计被跟踪的积木。', '100 % does not mean every block ran: only tracked blocks count.')}</p>
            <ol data-zarn-role="trace-transitions">
              {trace.transitions.slice(-k_shown_transitions).map(({ from, to, sinceUs }, index) => (
                // The time between two samples is what the earlier block (and any after it) took: it
                // stays with that block, and the arrow names where the program went on.
                <li key={index} data-zarn-from={from ?? undefined} data-zarn-to={to}>
                  {from === null ? (
                    pick('本段起点', 'Start of the run')
                  ) : (
                    <>
                      <button type="button" className="link" onClick={() => locate(from)}>
                        {label(from)}
                      </button>{' '}
                      <span data-zarn-role="trace-interval">{format_interval(sinceUs, pick)}</span>
                    </>
                  )}
                  {' → '}
                  <button type="button" className="link" onClick={() => locate(to)}>
                    {label(to)}
                  </button>
                </li>
              ))}
            </ol>
          </>
        )}
        <div className="actions">
          {stop}
          {leave}
        </div>
      </section>
    );
  }
  const canCommand = state.phase === 'paused' && state.pendingCommand === null;
  return (
    <section className="block-debug-panel" data-zarn-role="debug-panel" aria-label={pick('积木调试', 'Block debug')}>
      <h3>
        {pick('积木调试', 'Block debug')} · {pick(`${state.breakpointCount} 个断点`, `${state.breakpointCount} breakpoints`)}
      </h3>
      <p data-zarn-role="debug-phase">{phaseText(state, pick)}</p>
      <div className="actions">
        <button type="button" className="button" data-zarn-role="debug-continue" disabled={!canCommand} onClick={() => block_debug_run.continue()}>
          {pick('继续', 'Continue')}
        </button>
        <button type="button" className="button" data-zarn-role="debug-step" disabled={!canCommand} onClick={() => block_debug_run.step()}>
          {pick('单步', 'Step')}
        </button>
        {stop}
        {leave}
      </div>
    </section>
  );
}
