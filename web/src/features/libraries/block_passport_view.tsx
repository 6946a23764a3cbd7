// The block package passport: a badge with its summary on the package's entry and the staged evidence
// beside its quality report; and the badge of its runtime decision.
import { useTranslation } from 'react-i18next';
import type { BlockPassport } from '../../core/libraries/block_passport';
import { passport_badge, runtime_label, stage_line } from '../../core/libraries/block_passport';


export function BlockPassportBadge({ passport }: { passport: BlockPassport }) {
  const { t } = useTranslation();
  return (
    <span className={`badge block-passport-${passport.summary}`} data-zarn-block-passport-summary={passport.summary}>
      {passport_badge(passport, t)}
    </span>
  );
}

/** Whether the package's block runtime may load, and why not. */
export function RuntimeBadge({ state, reason }: { state: string; reason: string }) {
  const { t } = useTranslation();
  const { label, tone } = runtime_label(state, t);
  return (
    <span className={`badge runtime-${tone}`} data-zarn-runtime-state={state} title={reason}>
      {label}
    </span>
  );
}

export function BlockPassportView({ passport }: { passport: BlockPassport }) {
  const { t } = useTranslation();
  return (
    <section data-zarn-role="block-package-passport">
      <h4>
        {t('libraries:blockPassportView.blockPackagePassport')} <BlockPassportBadge passport={passport} />
      </h4>
      <ul>
        {passport.stages.map((stage) => {
          const line = stage_line(stage, t);
          return (
            <li key={stage.id} data-zarn-passport-stage={stage.id} data-zarn-passport-status={stage.status}>
              <strong>{line.name}</strong> {line.status}: {line.detail}
            </li>
          );
        })}
      </ul>
      <p className="muted">{passport.boundary}</p>
    </section>
  );
}
