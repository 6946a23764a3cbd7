// The resource preflight in the health view: whether parts of the program ask for the same hardware
// resource, its issues with a way to the blocks, and where the compiler-observed implementation check
// stands. Read-only.
import { useTranslation } from 'react-i18next';
import { implementation_check_label, type PreflightIssue, type ResourcePreflightReport } from '../../core/boards/resources/resource_preflight';
import { is_english } from '../../i18n/i18n';
import { ResourceInspectorView } from './resource_inspector';

const k_titles: Record<string, [string, string]> = {
  'exclusive-conflict': ['独占资源冲突', 'Exclusive resource conflict'],
  'reserved-resource': ['系统保留资源冲突', 'System-reserved resource conflict'],
  'route-conflict': ['信号路由冲突', 'Route conflict'],
  'discriminator-conflict': ['地址或选择信号冲突', 'Address or selector conflict'],
  'configuration-conflict': ['配置冲突', 'Configuration conflict'],
  'dynamic-ledc-channel-unresolved': ['LEDC 通道在运行时分配', 'Dynamic LEDC channel is unresolved'],
  'dynamic-pwm-duty': ['PWM 占空比在运行时决定', 'PWM duty is resolved at runtime'],
  'dynamic-uart-baud': ['串口波特率在运行时决定', 'UART baud rate is resolved at runtime'],
  'unresolved-gpio': ['GPIO 无法确定', 'GPIO is unresolved'],
  'input-only-gpio': ['该 GPIO 仅支持输入', 'This GPIO supports input only'],
  'unsupported-analog-pin': ['未确认模拟输入能力', 'Analog input capability is not confirmed'],
  'unresolved-pwm-pin': ['PWM 管脚无法确定', 'PWM pin is unresolved'],
  'input-only-pwm-pin': ['仅输入管脚不能输出 PWM', 'An input-only pin cannot provide PWM output'],
  'unavailable-uart-port': ['串口不可用', 'UART is unavailable'],
  'serial-transport-does-not-accept-pins': ['该串口传输方式不接受管脚设置', 'This serial transport does not accept pin assignments'],
  'builtin-claim-not-covered': ['积木资源覆盖不完整', 'Block resource coverage is incomplete'],
  'unresolved-builtin-claim': ['积木资源声明无法确定', 'Block resource claim is unresolved'],
  'unknown-configuration': ['资源配置未知', 'Resource configuration is unknown'],
  'missing-discriminator-or-segment': ['缺少地址或总线段', 'Address or bus segment is missing'],
  'missing-configuration-policy': ['资源共享策略不完整', 'Resource sharing policy is incomplete'],
  'coverage-partial': ['资源覆盖不完整', 'Resource coverage is incomplete'],
  'compiler-observation-stale': ['实现检查需要更新', 'Implementation check needs updating'],
  'interrupt-latency-risk': ['中断延迟风险', 'Interrupt latency risk'],
  'shared-bus-addresses': ['设备以不同地址共享总线', 'Devices share the bus with distinct addresses'],
  'shared-bus': ['设备共享总线', 'Devices share the bus'],
  'resource-analysis-complete': ['未发现资源冲突', 'No resource conflict found'],
};
const k_general: [string, string] = ['资源分析报告了此请求的问题。', 'The resource analysis reported an issue for this request.'];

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
      <strong>{t((k_titles[issue.code] ?? k_general))}</strong>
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
  const { t, i18n } = useTranslation();
  const isEnglish = is_english(i18n.language);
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
          {implementation_check_label(check, isEnglish)}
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
