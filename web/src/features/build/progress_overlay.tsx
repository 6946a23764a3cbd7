// The overlay of the running build: heading, step text, bar, the four compile steps and the
// explanation while the compiler is quiet. It carries the run's evidence as data attributes.
import { useTranslation } from 'react-i18next';
import { compile_step, elapsed_text } from '../../core/build_run/progress';
import type { BuildUiState } from '../../core/build_run/build_run';
import { useBilingual } from '../../i18n/i18n';

const k_quiet_ms = 20_000;

export function ProgressOverlay({ state }: { state: BuildUiState }) {
  const { t, i18n } = useTranslation('build');
  const { pick } = useBilingual();
  const { progress, evidence } = state;
  if (!state.compiling || !evidence) return null;
  const upload = progress.mode === 'upload';
  const heading = upload
    ? pick('正在上传固件', 'Uploading firmware')
    : progress.indeterminate && progress.fullBuildKind
      ? progress.fullBuildKind === 'rebuild'
        ? pick('正在重建当前配置', 'Rebuilding the current configuration')
        : pick('正在执行首次完整构建', 'Running the first full build')
      : pick('正在编译工程', 'Compiling the project');
  const coded = progress.messageCode && i18n.exists(`build:${progress.messageCode}`) ? t(progress.messageCode, progress.messageParams) : '';
  const step = coded || progress.message || pick('编译器正在工作', 'The compiler is working');
  const quiet = progress.quietMs >= k_quiet_ms;
  const quietSeconds = Math.floor(progress.quietMs / 1000);
  const explanation =
    progress.stage === 'waiting'
      ? quiet
        ? pick(`后台预热已安静 ${quietSeconds} 秒，仍在等待可复用缓存移交。`, `The warm-up has been quiet for ${quietSeconds} s; still waiting for its cache.`)
        : pick('正在等待后台预热移交可复用缓存。', 'Waiting for the background warm-up to hand over its cache.')
      : quiet
        ? pick(`编译器已 ${quietSeconds} 秒没有新输出，大型核心或依赖可能仍在编译。`, `No output for ${quietSeconds} s; a large core or library may still be compiling.`)
        : progress.stage === 'full-build'
          ? pick('首次或重建时会编译核心与依赖，之后的编译会快很多。', 'The first build compiles the core and libraries; later builds are much faster.')
          : pick('正在检查可复用的编译路径。', 'Checking for a reusable build path.');
  const current = compile_step(progress.stage);
  const steps = [pick('准备', 'Prepare'), pick('编译', 'Compile'), pick('链接', 'Link'), pick('产物', 'Artifacts')];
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
