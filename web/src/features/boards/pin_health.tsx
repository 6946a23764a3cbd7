// The pin health panel: the live pin preflight of the workspace, its issues with a way to the block,
// and the board's pins marked used, at risk or unused.
import { useTranslation } from 'react-i18next';
import { useState } from 'react';
import type { PinEntry } from '../../core/boards/catalogue';
import { capability_text, filter_pin_cards, pin_card_counts, pin_cards, pin_label_text, type PinFilter } from '../../core/boards/pin_cards';
import type { PreflightIssue, PreflightReport } from '../../core/boards/pin_preflight';
import type { ViewMode } from '../../core/layout/docks';
import { is_english } from '../../i18n/i18n';

const k_english_titles: Record<string, string> = {
  'unsupported-board': 'Pin health is not available for this board',
  'undeclared-pin-sentinel': 'A block still uses an undeclared pin',
  'missing-trusted-pin-catalog': 'Trusted pin catalog is missing',
  'library-hardware-uncovered': 'Library hardware coverage is incomplete',
  'missing-pin-input': 'Block is missing a pin input',
  'invalid-pin-literal': 'Invalid pin value',
  'dynamic-pin-expression': 'Pin will be resolved at runtime',
  'pin-not-on-board': 'Pin is not in the board catalog',
  'pin-capability-mismatch': 'Pin capability mismatch',
  'pin-capability-unknown': 'Pin capability evidence is incomplete',
  'pin-reserved': 'Pin is reserved',
  'pin-risk': 'Board pin risk matched',
  'same-block-pin-collision': 'Duplicate pin inside one block',
  'exclusive-pin-reused': 'Exclusive pin is reused',
};

export function issue_title(issue: PreflightIssue, english: boolean): string {
  return english ? (k_english_titles[issue.code] ?? issue.title) : issue.title;
}

const k_filter_labels: Record<PinFilter, string> = {
  attention: 'build:pinHealth.attention',
  used: 'build:pinHealth.inUse',
  risk: 'build:pinHealth.atRisk',
  all: 'build:pinHealth.viewAll',
  unused: 'build:pinHealth.unused',
};
const k_evidence_labels: Record<PreflightReport['pinEvidenceLevel'], string> = {
  verified: 'build:pinHealth.zarnVerified',
  publisher: 'build:pinHealth.publisherDeclared',
  basic: 'build:pinHealth.basicCatalog',
};

const k_filters: Record<ViewMode, PinFilter[]> = { simple: ['attention', 'used', 'risk', 'all'], engineering: ['all', 'used', 'risk', 'unused'] };

export function PinHealthPanel({
  report,
  pins,
  options,
  viewMode,
  onLocate,
}: {
  report: PreflightReport | null;
  pins: readonly PinEntry[];
  options: Record<string, string>;
  viewMode: ViewMode;
  onLocate: (blockId: string) => void;
}) {
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
  const [chosen, setFilter] = useState<PinFilter | null>(null);
  const [query, setQuery] = useState('');
  if (!report) return null;
  const engineering = viewMode === 'engineering';
  const filters = k_filters[viewMode];
  const filter = chosen && filters.includes(chosen) ? chosen : filters[0];
  const cards = report.status === 'ready' ? pin_cards(report, pins, options) : [];
  const counts = pin_card_counts(cards);
  const label = (filter: PinFilter) => (engineering && filter === 'all' ? t('build:pinHealth.all') : t(k_filter_labels[filter]));
  return (
    <div className="pin-health" data-zarn-role="pin-health">
      <p className={report.canCompile ? 'muted' : 'notice error'}>
        {report.canCompile
          ? t('build:pinHealth.pinHealthTheBuildCan')
          : t('build:pinHealth.pinPreflightFoundBlockingErrors')}
      </p>
      {engineering && report.status === 'ready' && (
        <span className={`evidence-badge ${report.pinEvidenceLevel}`} data-zarn-role="pin-evidence" data-zarn-evidence={report.pinEvidenceLevel}>
          {t(k_evidence_labels[report.pinEvidenceLevel])}
        </span>
      )}
      <ul className="pin-issues">
        {report.issues.map((issue) => (
          <li key={issue.id} className={`pin-issue ${issue.severity}`} data-zarn-issue={issue.code}>
            <strong>{issue_title(issue, isEnglish)}</strong>
            {issue.downgraded && <span className="muted"> · {t('build:pinHealth.warningOnlyNotZarnVerified')}</span>}
            {(!isEnglish || engineering) && <span className="muted">{issue.detail}</span>}
            {issue.blockId && (
              <button type="button" className="button" onClick={() => onLocate(issue.blockId!)}>
                {t('build:pinHealth.locateBlock')}
              </button>
            )}
          </li>
        ))}
      </ul>
      {cards.length > 0 && (
        <>
          <div className="pin-filters" role="group" aria-label={t('build:pinHealth.pinFilter')}>
            {filters.map((item) => (
              <button key={item} type="button" className={`button${item === filter ? ' primary' : ''}`} aria-pressed={item === filter} data-zarn-pin-filter={item} onClick={() => setFilter(item)}>
                {label(item)} {counts[item]}
              </button>
            ))}
          </div>
          <input type="search" className="pin-search" value={query} placeholder={t('build:pinHealth.searchPins')} aria-label={t('build:pinHealth.searchPins')} onChange={(event) => setQuery(event.target.value)} />
          <ul className="pin-cards">
            {filter_pin_cards(cards, filter, query).map((card) => (
              <li key={card.pin.value} data-zarn-pin-value={card.pin.value} data-zarn-pin-state={card.state}>
                <span>{pin_label_text(card.pin.label, t)}</span>
                {card.boardNoticeOnly && <span className="muted"> · {t('build:pinHealth.boardNoticeOnly')}</span>}
                {engineering && (
                  <span className="muted">
                    {[card.pin.aliases?.join(', '), card.pin.capabilities && capability_text(card.pin.capabilities, t), card.pin.connector?.id, card.pin.source].filter(Boolean).map((part) => ` · ${part}`)}
                  </span>
                )}
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
