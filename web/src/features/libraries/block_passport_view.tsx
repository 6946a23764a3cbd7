// The block package passport: a badge with its summary on the package's entry and the staged evidence
// beside its quality report; and the badge of its runtime decision.
import type { BlockPassport } from '../../core/libraries/block_passport';
import { passport_badge, runtime_label, stage_line } from '../../core/libraries/block_passport';
import { useBilingual } from '../../i18n/i18n';

export function BlockPassportBadge({ passport }: { passport: BlockPassport }) {
  const { pick } = useBilingual();
  return (
    <span className={`badge block-passport-${passport.summary}`} data-zarn-block-passport-summary={passport.summary}>
      {passport_badge(passport, pick)}
    </span>
  );
}

/** Whether the package's block runtime may load, and why not. */
export function RuntimeBadge({ state, reason }: { state: string; reason: string }) {
  const { pick } = useBilingual();
  const { label, tone } = runtime_label(state, pick);
  return (
    <span className={`badge runtime-${tone}`} data-zarn-runtime-state={state} title={reason}>
      {label}
    </span>
  );
}

export function BlockPassportView({ passport }: { passport: BlockPassport }) {
  const { pick } = useBilingual();
  return (
    <section data-zarn-role="block-package-passport">
      <h4>
        {pick('积木包护照', 'Block package passport')} <BlockPassportBadge passport={passport} />
      </h4>
      <ul>
        {passport.stages.map((stage) => {
          const line = stage_line(stage, pick);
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
