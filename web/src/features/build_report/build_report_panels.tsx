// The build's reports in the engineering health panel: issues first, then the doctor and the resources.
import { useTranslation } from 'react-i18next';
import { useCallback, useRef, useState } from 'react';
import { invoke } from '../../bridge/ipc';
import type { ViewMode } from '../../core/layout/docks';

import { useHardware } from '../boards/hardware_context';
import { useBuildReports } from './build_reports';
import { CompileDoctorPanel } from './doctor_panel';
import type { IssueActionHandlers } from './issue_cards';
import { CompileIssueCards } from './issue_cards';
import { ResourceBudgetPanel } from './resource_panel';
import './build_report.css';
import type { BoardText } from '../../core/board_text/board_text';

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
  configurationBoard,
  handlers,
}: {
  compiling: boolean;
  viewMode: ViewMode;
  /** The board's configured FQBN, for the flash check when a report names no options. */
  configurationBoard?: BoardText | null;
  /** The cards' actions that need the page (library manager, board settings, blocks, ports). */
  handlers: IssueActionHandlers;
}) {
  const { t } = useTranslation();
  const { doctor, issues, resources } = useBuildReports();
  const [note, setNote] = useState('');
  const resourcePanel = useRef<HTMLDivElement>(null);
  const showResources = () => {
    handlers.showResources?.();
    setNote(
      resources
        ? t('build:buildReportPanels.theResourcePanelShowsThe')
        : t('build:buildReportPanels.noSuccessfulBuildHasFigures'),
    );
    resourcePanel.current?.scrollIntoView({ block: 'nearest' });
  };
  return (
    <div className="build-report-panels" data-zarn-role="build-reports">
      <CompileIssueCards issues={issues} handlers={{ ...handlers, showResources }} />
      <CompileDoctorPanel report={doctor} compiling={compiling} viewMode={viewMode} />
      <div ref={resourcePanel}>
        <ResourceBudgetPanel report={resources} note={note} configurationBoard={configurationBoard} />
      </div>
    </div>
  );
}
