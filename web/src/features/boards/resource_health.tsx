// The resource preflight in the health view: whether parts of the program ask for the same hardware
// resource, its issues with a way to the blocks, and where the compiler-observed implementation check
// stands. Read-only.
import { useTranslation } from 'react-i18next';
import { implementation_check_label, type PreflightIssue, type ResourcePreflightReport } from '../../core/boards/resources/resource_preflight';
import { ResourceInspectorView } from './resource_inspector';

const k_titles: Record<string, string> = {
  'exclusive-conflict': 'build:resourceHealth.titles.exclusiveConflict',
  'reserved-resource': 'build:resourceHealth.titles.reservedResource',
  'route-conflict': 'build:resourceHealth.titles.routeConflict',
  'discriminator-conflict': 'build:resourceHealth.titles.discriminatorConflict',
  'configuration-conflict': 'build:resourceHealth.titles.configurationConflict',
  'dynamic-ledc-channel-unresolved': 'build:resourceHealth.titles.dynamicLedcChannelUnresolved',
  'dynamic-pwm-duty': 'build:resourceHealth.titles.dynamicPwmDuty',
  'dynamic-uart-baud': 'build:resourceHealth.titles.dynamicUartBaud',
  'unresolved-gpio': 'build:resourceHealth.titles.unresolvedGpio',
  'input-only-gpio': 'build:resourceHealth.titles.inputOnlyGpio',
  'unsupported-analog-pin': 'build:resourceHealth.titles.unsupportedAnalogPin',
  'unresolved-pwm-pin': 'build:resourceHealth.titles.unresolvedPwmPin',
  'input-only-pwm-pin': 'build:resourceHealth.titles.inputOnlyPwmPin',
  'unavailable-uart-port': 'build:resourceHealth.titles.unavailableUartPort',
  'serial-transport-does-not-accept-pins': 'build:resourceHealth.titles.serialTransportDoesNotAcceptPins',
  'builtin-claim-not-covered': 'build:resourceHealth.titles.builtinClaimNotCovered',
  'unresolved-builtin-claim': 'build:resourceHealth.titles.unresolvedBuiltinClaim',
  'unknown-configuration': 'build:resourceHealth.titles.unknownConfiguration',
  'missing-discriminator-or-segment': 'build:resourceHealth.titles.missingDiscriminatorOrSegment',
  'missing-configuration-policy': 'build:resourceHealth.titles.missingConfigurationPolicy',
  'coverage-partial': 'build:resourceHealth.titles.coveragePartial',
  'compiler-observation-stale': 'build:resourceHealth.titles.compilerObservationStale',
  'interrupt-latency-risk': 'build:resourceHealth.titles.interruptLatencyRisk',
  'shared-bus-addresses': 'build:resourceHealth.titles.sharedBusAddresses',
  'shared-bus': 'build:resourceHealth.titles.sharedBus',
  'resource-analysis-complete': 'build:resourceHealth.titles.resourceAnalysisComplete',
};

const k_status: Record<ResourcePreflightReport['status'], string> = {
  pass: 'build:resourceHealth.pass',
  warning: 'build:resourceHealth.warning',
  conflict: 'build:resourceHealth.conflict',
  unavailable: 'build:resourceHealth.resourceAnalysisUnavailable',
};

function IssueRow({ issue, onLocate }: { issue: PreflightIssue; onLocate: (blockId: string) => void }) {
  const { t } = useTranslation();
  return (
    <li className={`resource-issue ${issue.severity}`} data-zarn-code={issue.code} data-zarn-severity={issue.severity}>
      <strong>{t(k_titles[issue.code] ?? 'build:resourceHealth.generalTitle')}</strong>
      {issue.resource && <span className="muted"> · {issue.resource}</span>}
      {issue.canLocate && (
        <button type="button" className="link" onClick={() => onLocate(issue.blockReferences[0])}>
          {t('build:resourceHealth.showBlock')}
        </button>
      )}
    </li>
  );
}

export function ResourceHealthPanel({ report, onLocate }: { report: ResourcePreflightReport | null; onLocate: (blockId: string) => void }) {
  const { t } = useTranslation();
  if (!report) return null;
  const check = report.implementationCheck;
  return (
    <section className="build-report resource-preflight" data-zarn-role="resource-preflight" data-zarn-status={report.status} data-zarn-phase={report.phase}>
      <header>
        <h3>{t('build:resourceHealth.resourcePreflight')}</h3>
        <span className="muted">{t(k_status[report.status])}</span>
      </header>
      {check && (
        <p className="muted" data-zarn-role="implementation-check" data-zarn-state={check}>
          {implementation_check_label(check, t)}
        </p>
      )}
      {report.issues.length > 0 && (
        <ul className="resource-issues">
          {report.issues.map((issue) => (
            <IssueRow key={issue.id} issue={issue} onLocate={onLocate} />
          ))}
        </ul>
      )}
      {check && check !== 'needs-compile' && <p className="muted">{t('build:admittedFiles.recognitionScope')}</p>}
      {report.inspector && <ResourceInspectorView inspector={report.inspector} usage={report.implementationUsage} />}
    </section>
  );
}
