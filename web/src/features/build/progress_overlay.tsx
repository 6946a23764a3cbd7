// The overlay of the running build: heading, step text, bar, the four compile steps and the
// explanation while the compiler is quiet. It carries the run's evidence as data attributes.
import { useTranslation } from 'react-i18next';
import { compile_step, elapsed_text } from '../../core/build_run/progress';
import type { BuildRunner } from '../../core/build_run/build_run';
import { useBuildProgress } from './use_build_run';


const k_quiet_ms = 20_000;

export function ProgressOverlay({ runner }: { runner: BuildRunner }) {
  const state = useBuildProgress(runner);
  const { t, i18n } = useTranslation('build');
  
  const { progress, evidence } = state;
  if (!state.compiling || !evidence) return null;
  const upload = progress.mode === 'upload';
  const heading = upload
    ? t('build:progressOverlay.uploadingFirmware')
    : progress.indeterminate && progress.fullBuildKind
      ? progress.fullBuildKind === 'rebuild'
        ? t('build:progressOverlay.rebuildingTheCurrentConfiguration')
        : t('build:progressOverlay.runningTheFirstFullBuild')
      : t('build:progressOverlay.compilingTheProject');
  const coded = progress.messageCode && i18n.exists(`build:${progress.messageCode}`) ? t(progress.messageCode, progress.messageParams) : '';
  const step = coded || progress.message || t('build:progressOverlay.theCompilerIsWorking');
  const quiet = progress.quietMs >= k_quiet_ms;
  const quietSeconds = Math.floor(progress.quietMs / 1000);
  const explanation =
    progress.stage === 'waiting'
      ? quiet
        ? t('build:progressOverlay.theWarmUpHasBeen', { quietSeconds })
        : t('build:progressOverlay.waitingForTheBackgroundWarm')
      : quiet
        ? t('build:progressOverlay.noOutputForSA', { quietSeconds })
        : progress.stage === 'full-build'
          ? t('build:progressOverlay.theFirstBuildCompilesThe')
          : t('build:progressOverlay.checkingForAReusableBuild');
  const current = compile_step(progress.stage);
  const steps = [t('build:progressOverlay.prepare'), t('build:progressOverlay.compile'), t('build:progressOverlay.link'), t('build:progressOverlay.artifacts')];
  return (
    <div
      className="progress-overlay"
      role="status"
      data-zarn-role="compile-progress-overlay"
      data-zarn-progress-mode={progress.mode}
      data-zarn-progress-stage={progress.stage}
      data-zarn-progress-indeterminate={String(progress.indeterminate)}
      data-zarn-progress-percentage={Math.round(progress.percentage)}
      data-zarn-build-evidence-schema={evidence.schemaVersion}
      data-zarn-build-evidence-run-id={evidence.runId}
      data-zarn-build-evidence-kind={evidence.kind}
      data-zarn-build-evidence-fqbn={evidence.fqbn}
      data-zarn-build-evidence-port={evidence.port}
      data-zarn-build-evidence-workspace-fingerprint={evidence.workspaceFingerprint}
    >
      <div className="progress-heading">
        <strong>{heading}</strong>
        <span className="muted">{elapsed_text(progress.elapsedMs)}</span>
      </div>
      <div className="progress-step" title={progress.rawMessage}>
        {step}
      </div>
      <div className={`progress-bar${progress.indeterminate ? ' indeterminate' : ''}`}>
        <span style={progress.indeterminate ? undefined : { width: `${Math.max(2, progress.percentage)}%` }} />
      </div>
      {!progress.indeterminate && <span className="progress-percent">{Math.round(progress.percentage)}%</span>}
      {!upload && (
        <ol className="progress-steps">
          {steps.map((label, index) => (
            <li key={label} className={index < current ? 'done' : index === current ? 'current' : ''}>
              {label}
            </li>
          ))}
        </ol>
      )}
      {progress.indeterminate && !upload && <p className={`progress-explanation${quiet ? ' quiet' : ''}`}>{explanation}</p>}
    </div>
  );
}
