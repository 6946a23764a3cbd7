// The resource inspector under the resource preflight: pins, buses, serial ports and timing resources
// as the analysis sees them, the traces of conflicts, and what the compiler observation saw each
// implementation use with the files it rests on. Read-only.
import { useTranslation } from 'react-i18next';
import type { ImplementationUsage } from '../../core/boards/resources/resource_preflight';
import type { ResourceInspector } from '../../core/boards/resources/resource_inspector';


const list = (values: readonly string[]) => (values.length > 0 ? values.join(', ') : '—');

function UsageRows({ rows }: { rows: readonly ImplementationUsage[] }) {
  const { t } = useTranslation();
  return (
    <section data-zarn-role="implementation-usage">
      <h4>{t('build:resourceInspector.implementationUsage')}</h4>
      <ul>
        {rows.map((row) => (
          <li key={row.implementation} data-zarn-implementation={row.implementation} data-zarn-status={row.status}>
            <code>{row.implementation}</code>
            {row.version && <span className="muted"> {row.version}</span>}
            <span> · {list(row.kinds)} · {list(row.resources)}</span>
            {row.unresolved.length > 0 && <span className="muted"> · {t('build:resourceInspector.unresolved')}{list(row.unresolved)}</span>}
            <ul className="muted">
              {row.evidence.map((item) => (
                <li key={`${item.path}:${item.sha256}`} data-zarn-role="usage-evidence" data-zarn-sha256={item.sha256}>
                  {item.path} <code>sha256:{item.sha256.slice(0, 16)}</code>
                </li>
              ))}
            </ul>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function ResourceInspectorView({ inspector, usage }: { inspector: ResourceInspector; usage: readonly ImplementationUsage[] | undefined }) {
  const { t } = useTranslation();
  const { counts, coverage } = inspector;
  return (
    <details className="resource-inspector" data-zarn-role="resource-inspector">
      <summary>
        {t('build:resourceInspector.resourceInspector')}
        <span className="muted">
          {' '}
          · {t('build:resourceInspector.resources')} {counts.resources} · {t('build:resourceInspector.routes')} {counts.routes} · {t('build:resourceInspector.claims')} {counts.claims} · {t('build:resourceInspector.bindings')}{' '}
          {counts.bindings} · {t('build:resourceInspector.conflicts')} {counts.conflicts}
        </span>
      </summary>
      <p className="muted" data-zarn-role="inspector-coverage">
        {t('build:resourceInspector.coverage')}
        {t('build:resourceInspector.graph')} {coverage.graph} · {t('build:resourceInspector.analysis')} {coverage.analysis} · {t('build:resourceInspector.declaration')} {coverage.declaration} · {t('build:resourceInspector.project')}{' '}
        {coverage.project} · {t('build:resourceInspector.evidence')} {coverage.evidence.status} ({coverage.evidence.verified}/{coverage.evidence.declared}/{coverage.evidence.unknown}) ·{' '}
        {t('build:resourceInspector.hardwareValidation')} {coverage.hardwareValidation}
      </p>
      <table className="resource-pins">
        <thead>
          <tr>
            <th>{t('build:resourceInspector.pin')}</th>
            <th>{t('build:resourceInspector.aliases')}</th>
            <th>{t('build:resourceInspector.usage')}</th>
            <th>{t('build:resourceInspector.status')}</th>
          </tr>
        </thead>
        <tbody>
          {inspector.pins.map((pin) => (
            <tr key={pin.id} data-zarn-resource={pin.id} data-zarn-status={pin.status}>
              <td>{pin.id}</td>
              <td>{list(pin.aliases)}</td>
              <td>{list(pin.usage)}</td>
              <td>{pin.status}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {inspector.buses.length > 0 && (
        <ul data-zarn-role="inspector-buses">
          {inspector.buses.map((bus) => (
            <li key={bus.id} data-zarn-resource={bus.id} data-zarn-status={bus.status}>
              {bus.id} ({bus.kind}) · {list(bus.signals)} · {t('build:resourceInspector.devices')}: {list(bus.devices.map((device) => (device.address ? `${device.reference}@${device.address}` : device.reference)))} · {bus.status}
            </li>
          ))}
        </ul>
      )}
      {inspector.uarts.length > 0 && (
        <ul data-zarn-role="inspector-uarts">
          {inspector.uarts.map((uart) => (
            <li key={uart.id} data-zarn-resource={uart.id}>
              {uart.id} ({list(uart.aliases)}) · RX {list(uart.rx)} · TX {list(uart.tx)} · {t('build:resourceInspector.users')}: {list(uart.users)}
            </li>
          ))}
        </ul>
      )}
      <ul data-zarn-role="inspector-timing">
        {inspector.timing
          .filter((item) => item.consumers.length > 0)
          .map((item) => (
            <li key={item.id} data-zarn-resource={item.id} data-zarn-allocation={item.allocation}>
              {item.id} · {list(item.consumers.map((consumer) => consumer.assignedChannel ?? consumer.resource))} · {item.allocation}
            </li>
          ))}
      </ul>
      {inspector.conflictTraces.length > 0 && (
        <ul data-zarn-role="inspector-conflicts">
          {inspector.conflictTraces.map((trace) => (
            <li key={`${trace.code}:${trace.resource}:${trace.claims.join(',')}`} data-zarn-conflict={trace.code} data-zarn-resource={trace.resource}>
              {trace.code} · {trace.resource} · {list(trace.blockReferences)}
            </li>
          ))}
        </ul>
      )}
      {usage && usage.length > 0 && <UsageRows rows={usage} />}
    </details>
  );
}
