// The debug controls and the trace panel of the main window, shown while a run is active.
import type { Translate } from '../../i18n/i18n';
import { useTranslation } from 'react-i18next';
import type { DebugRunState } from '../../core/block_debug/debug_run';
import { format_interval } from '../../core/block_debug/trace_model';

import { block_debug_run } from './block_debug';

const k_shown_transitions = 8;

function phaseText(state: DebugRunState, t: Translate): string {
  if (state.pendingCommand) {
    const command = state.pendingCommand === 'STEP' ? t('editor:debugPanel.step') : t('editor:debugPanel.continue');
    return t('editor:debugPanel.sentWaitingForTheBoard', { command });
  }
  switch (state.phase) {
    case 'compiling':
      return t('editor:debugPanel.compilingAndUploadingTheDebug');
    case 'connecting':
      return t('editor:debugPanel.connectingThePortAndAttaching');
    case 'paused':
      return t('editor:debugPanel.paused', { value: state.pausedBlockLabel ?? '' });
    case 'stopping':
      return t('editor:debugPanel.endingTheSessionWaitingFor');
    case 'unresponsive':
      return t('editor:debugPanel.theBoardDoesNotAnswer');
    default:
      return t('editor:debugPanel.theProgramIsRunning');
  }
}

export function DebugPanel({ state, locate, label }: { state: DebugRunState; locate: (blockId: string) => void; label: (blockId: string) => string }) {
  const { t } = useTranslation();
  if (!state.active) return null;
  const stop = (
    <button type="button" className="button" data-zarn-role="debug-stop" disabled={state.phase === 'stopping'} onClick={() => block_debug_run.stop()}>
      {state.mode === 'trace' ? t('editor:debugPanel.stopTrace') : t('editor:debugPanel.stopDebugging')}
    </button>
  );
  const leave = state.phase === 'unresponsive' && (
    <button type="button" className="button" data-zarn-role="debug-leave" onClick={() => block_debug_run.leave()}>
      {t('editor:debugPanel.leaveDesktopSession')}
    </button>
  );
  if (state.mode === 'trace') {
    const trace = state.trace;
    return (
      <section className="block-debug-panel" data-zarn-role="trace-panel" aria-label={t('editor:debugPanel.executionTrace')}>
        <h3>{t('editor:debugPanel.executionTrace')}</h3>
        <p data-zarn-role="trace-phase">{phaseText(state, t)}</p>
        {trace && (
          <>
            <p data-zarn-role="trace-coverage">
              {t('editor:debugPanel.coverage')} {trace.coverage.toFixed(0)}% · {trace.covered}/{trace.tracked} · {t('editor:debugPanel.sampledHits')} {trace.sampledHits} ·{' '}
              {t('editor:debugPanel.run', { runNumber: trace.runNumber })} · {t('editor:debugPanel.notTracked')} {trace.omitted}
            </p>
            <p className="hint">{t('editor:debugPanel.t100DoesNotMeanEvery')}</p>
            <ol data-zarn-role="trace-transitions">
              {trace.transitions.slice(-k_shown_transitions).map(({ from, to, sinceUs }, index) => (
                // The time between two samples is what the earlier block (and any after it) took: it
                // stays with that block, and the arrow names where the program went on.
                <li key={index} data-zarn-from={from ?? undefined} data-zarn-to={to}>
                  {from === null ? (
                    t('editor:debugPanel.startOfTheRun')
                  ) : (
                    <>
                      <button type="button" className="link" onClick={() => locate(from)}>
                        {label(from)}
                      </button>{' '}
                      <span data-zarn-role="trace-interval">{format_interval(sinceUs, t)}</span>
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
    <section className="block-debug-panel" data-zarn-role="debug-panel" aria-label={t('editor:debugPanel.blockDebug')}>
      <h3>
        {t('editor:debugPanel.blockDebug')} · {t('editor:debugPanel.breakpoints', { breakpointCount: state.breakpointCount })}
      </h3>
      <p data-zarn-role="debug-phase">{phaseText(state, t)}</p>
      <div className="actions">
        <button type="button" className="button" data-zarn-role="debug-continue" disabled={!canCommand} onClick={() => block_debug_run.continue()}>
          {t('editor:debugPanel.continue2')}
        </button>
        <button type="button" className="button" data-zarn-role="debug-step" disabled={!canCommand} onClick={() => block_debug_run.step()}>
          {t('editor:debugPanel.step2')}
        </button>
        {stop}
        {leave}
      </div>
    </section>
  );
}
