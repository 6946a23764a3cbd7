import type { Proposal } from '../../blocks/agent/staging';
import type { NewSource } from '../../core/ai/agent/device_tools';
import { useBilingual } from '../../i18n/i18n';

/** The model's block changes waiting for the user: summary, counts, the changes and the ways to take them. */
export function ProposalCard({ proposal, stale, onApply, onDiscard }: { proposal: Proposal; stale: boolean; onApply: (compile: boolean) => void; onDiscard: () => void }) {
  const { pick } = useBilingual();
  return (
        <section className="ai-proposal" data-zarn-role="ai-proposal">
      <h3>{pick('待确认的积木修改', 'Block changes to confirm')}</h3>
      <p data-zarn-external="">{proposal.proposal.summary}</p>
      <p>
        {pick('新增', 'Added')} {proposal.added} · {pick('修改', 'Changed')} {proposal.changed} · {pick('删除', 'Removed')} {proposal.removed}
      </p>
      {proposal.pendingReason && (
        <p>
          {pick('待确认：', 'To confirm: ')}
          <span data-zarn-external="">{proposal.pendingReason}</span>
        </p>
      )}
      {stale && (
        <p className="ai-status" data-zarn-role="ai-proposal-stale">
          {pick('工程已有变化，请重新生成方案。', 'The project changed; generate the proposal again.')}
        </p>
      )}
      <details>
        <summary>{pick('查看具体变化', 'Show the changes')}</summary>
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
        {pick('应用修改', 'Apply')}
      </button>
      <button
        type="button"
        className="button"
        data-zarn-role="ai-apply-compile"
        disabled={stale}
        onClick={() => onApply(true)}
      >
        {pick('应用并编译', 'Apply and compile')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-discard" onClick={onDiscard}>
        {pick('放弃', 'Discard')}
      </button>
    </section>
  );
}

/** Project files the agent wants to create, waiting for the user's yes or no. */
export function PendingSources({ files, answer }: { files: NewSource[]; answer: (yes: boolean) => void }) {
  const { pick } = useBilingual();
  return (
    <section className="ai-proposal" data-zarn-role="ai-pending-sources">
      <p>{pick('待创建的工程文件', 'Project files to create')}</p>
      <ul>
        {files.map((file) => (
          <li key={file.path}>{file.path}</li>
        ))}
      </ul>
      <button type="button" className="button primary" data-zarn-role="ai-sources-confirm" onClick={() => answer(true)}>
        {pick('确认创建', 'Create')}
      </button>
      <button type="button" className="button" data-zarn-role="ai-sources-cancel" onClick={() => answer(false)}>
        {pick('取消', 'Cancel')}
      </button>
    </section>
  );
}
