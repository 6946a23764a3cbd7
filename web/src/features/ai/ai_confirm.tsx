import { useTranslation } from 'react-i18next';
import type { Proposal } from '../../blocks/agent/staging';
import type { NewSource } from '../../core/ai/agent/device_tools';


/** The model's block changes waiting for the user: summary, counts, the changes and the ways to take them. */
export function ProposalCard({ proposal, stale, onApply, onDiscard }: { proposal: Proposal; stale: boolean; onApply: (compile: boolean) => void; onDiscard: () => void }) {
  const { t } = useTranslation();
  return (
        <section className="ai-proposal" data-zarn-role="ai-proposal">
      <h3>{t('editor:aiConfirm.blockChangesToConfirm')}</h3>
      <p data-zarn-external="">{proposal.proposal.summary}</p>
      <p>
        {t('editor:aiConfirm.added')} {proposal.added} · {t('editor:aiConfirm.changed')} {proposal.changed} · {t('editor:aiConfirm.removed')} {proposal.removed}
      </p>
      {proposal.pendingReason && (
        <p>
          {t('editor:aiConfirm.toConfirm')}
          <span data-zarn-external="">{proposal.pendingReason}</span>
        </p>
      )}
      {stale && (
        <p className="ai-status" data-zarn-role="ai-proposal-stale">
          {t('editor:aiConfirm.theProjectChangedGenerateThe')}
        </p>
      )}
      <details>
        <summary>{t('editor:aiConfirm.showTheChanges')}</summary>
        <ul>
          {proposal.changes.slice(0, 40).map((change) => (
            <li key={`${change.kind}:${change.id}`} data-kind={change.kind}>
              {change.kind === 'added' ? '+ ' : change.kind === 'removed' ? '− ' : '~ '}
              {change.kind === 'removed' ? change.before : change.after}
            </li>
          ))}
        </ul>
      </details>
      <button
        type="button"
        className="button primary"
        data-zarn-role="ai-apply"
        disabled={stale}
        onClick={() => onApply(false)}
      >
        {t('editor:aiConfirm.apply')}
      </button>
      <button
        type="button"
        className="button"
        data-zarn-role="ai-apply-compile"
        disabled={stale}
        onClick={() => onApply(true)}
      >
        {t('editor:aiConfirm.applyAndCompile')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-discard" onClick={onDiscard}>
        {t('editor:aiConfirm.discard')}
      </button>
    </section>
  );
}

/** Project files the agent wants to create, waiting for the user's yes or no. */
export function PendingSources({ files, answer }: { files: NewSource[]; answer: (yes: boolean) => void }) {
  const { t } = useTranslation();
  return (
    <section className="ai-proposal" data-zarn-role="ai-pending-sources">
      <p>{t('editor:aiConfirm.projectFilesToCreate')}</p>
      <ul>
        {files.map((file) => (
          <li key={file.path}>{file.path}</li>
        ))}
      </ul>
      <button type="button" className="button primary" data-zarn-role="ai-sources-confirm" onClick={() => answer(true)}>
        {t('editor:aiConfirm.create')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-sources-cancel" onClick={() => answer(false)}>
        {t('editor:aiConfirm.cancel')}
      </button>
    </section>
  );
}
