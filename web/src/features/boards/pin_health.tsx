// The pin health panel: the live pin preflight of the workspace, its issues with a way to the block,
// and the board's pins marked used, at risk or unused.
import type { PreflightIssue, PreflightReport } from '../../core/boards/pin_preflight';
import { useBilingual } from '../../i18n/i18n';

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

export function PinHealthPanel({ report, onLocate }: { report: PreflightReport | null; onLocate: (blockId: string) => void }) {
  const { pick, isEnglish } = useBilingual();
  if (!report) return null;
  const used = new Set(report.usages.filter((usage) => usage.resolution === 'known').map((usage) => usage.value));
  return (
    <div className="pin-health" data-zarn-role="pin-health">
      <p className={report.canCompile ? 'muted' : 'notice error'}>
        {report.canCompile
          ? pick('引脚体检未发现阻止构建的问题', 'Pin health: the build can continue')
          : pick('引脚体检发现确定错误，请先修正', 'Pin preflight found blocking errors; fix them first')}
      </p>
      <ul className="pin-issues">
        {report.issues.map((issue) => (
          <li key={issue.id} className={`pin-issue ${issue.severity}`} data-zarn-issue={issue.code}>
            <strong>{issue_title(issue, isEnglish)}</strong>
            {!isEnglish && <span className="muted">{issue.detail}</span>}
            {issue.blockId && (
              <button type="button" className="button" onClick={() => onLocate(issue.blockId!)}>
                {pick('定位积木', 'Locate block')}
              </button>
            )}
          </li>
        ))}
      </ul>
      <ul className="pin-cards">
        {report.status === 'ready' &&
          report.usages.length > 0 &&
          [...used].map((value) => (
            <li key={value} data-zarn-pin-value={value} data-zarn-pin-state={report.issues.some((issue) => issue.code === 'pin-risk' && issue.usageIds.some((id) => report.usages.find((usage) => usage.id === id)?.value === value)) ? 'risk' : 'used'}>
              {report.usages.find((usage) => usage.value === value)?.boardLabel ?? value}
            </li>
          ))}
      </ul>
    </div>
  );
}
