// The build's reports in the engineering health panel: issues first, then the doctor and the resources.
import { useCallback, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import type { ViewMode } from '../../core/layout/docks';
import { useBilingual } from '../../i18n/i18n';
import { useHardware } from '../boards/hardware_context';
import { useBuildReports } from './build_reports';
import { CompileDoctorPanel } from './doctor_panel';
import type { IssueActionHandlers } from './issue_cards';
import { CompileIssueCards } from './issue_cards';
import { ResourceBudgetPanel } from './resource_panel';
import './build_report.css';

/** A port rescan for the issue cards: the page's port list follows, and a failed scan is reported. */
export function usePortRescan(): () => Promise<void> {
  const { scanPorts } = useHardware();
  return useCallback(async () => {
    await invoke('list_serial_ports');
    await scanPorts(true);
  }, [scanPorts]);
}

export function BuildReportPanels({
  compiling,
  viewMode,
  configurationFqbn,
  handlers,
}: {
  compiling: boolean;
  viewMode: ViewMode;
  /** The board's configured FQBN, for the flash check when a report names no options. */
  configurationFqbn?: string;
  /** The cards' actions that need the page (library manager, board settings, blocks, ports). */
  handlers: IssueActionHandlers;
}) {
  const { pick } = useBilingual();
  const { doctor, issues, resources } = useBuildReports();
  const [note, setNote] = useState('');
  const resourcePanel = useRef<HTMLDivElement>(null);
  const showResources = () => {
    handlers.showResources?.();
    setNote(
      resources
        ? pick('资源面板显示最近一次成功结果；本次失败请结合溢出日志判断', 'The resource panel shows the last successful build; judge this failure by the overflow lines of the log')
        : pick('暂无成功构建的资源结果；请结合溢出日志判断', 'No successful build has figures yet; judge this failure by the overflow lines of the log'),
    );
    resourcePanel.current?.scrollIntoView({ block: 'nearest' });
  };
  return (
    <div className="build-report-panels" data-zarn-role="build-reports">
      <CompileIssueCards issues={issues} handlers={{ ...handlers, showResources }} />
      <CompileDoctorPanel report={doctor} compiling={compiling} viewMode={viewMode} />
      <div ref={resourcePanel}>
        <ResourceBudgetPanel report={resources} note={note} configurationFqbn={configurationFqbn} />
      </div>
    </div>
  );
}
