import type { ComponentProps } from 'react';
import { useTranslation } from 'react-i18next';
import { ResizeHandle } from '../../components/resize_handle';
import { k_health_dock, k_health_dock_key, type ViewMode } from '../../core/layout/docks';
import { write_setting } from '../../storage';
import { PinHealthPanel } from '../boards/pin_health';
import { ResourceHealthPanel } from '../boards/resource_health';
import { BuildReportPanels } from '../build_report/build_report_panels';
import { DeviceHealthPanel } from '../device_health/device_health_panel';
import type { BoardText } from '../../core/board_text/board_text';

type Handlers = ComponentProps<typeof BuildReportPanels>['handlers'];

/** The health dock: the device check, the resource and pin reports and the last build's reports. */
export function HealthDock({
  healthDrawn,
  healthWidth,
  setHealthWidth,
  deviceReport,
  resourceReport,
  locateBlock,
  pinReport,
  pins,
  displayOptions,
  viewMode,
  compiling,
  fullBoard,
  rescanPorts,
  showResources,
  askAi,
}: {
  healthDrawn: number;
  healthWidth: number;
  setHealthWidth: (width: number) => void;
  deviceReport: ComponentProps<typeof DeviceHealthPanel>['report'];
  resourceReport: ComponentProps<typeof ResourceHealthPanel>['report'];
  locateBlock: (id: string) => void;
  pinReport: ComponentProps<typeof PinHealthPanel>['report'];
  pins: ComponentProps<typeof PinHealthPanel>['pins'];
  displayOptions: ComponentProps<typeof PinHealthPanel>['options'];
  viewMode: ViewMode;
  compiling: boolean;
  fullBoard: BoardText | null;
  rescanPorts: Handlers['rescanPorts'];
  showResources: Handlers['showResources'];
  askAi: Handlers['askAi'];
}) {
  const { t } = useTranslation();
  return (
    <aside className="dock health-dock" style={{ width: healthDrawn }} aria-label={t('health:dock.label')}>
      <ResizeHandle
        label={t('health:dock.label')}
        grows="left"
        size={healthWidth}
        range={k_health_dock}
        defaultSize={k_health_dock.fallback}
        onResize={setHealthWidth}
        onCommit={(width) => write_setting(k_health_dock_key, String(Math.round(width)))}
      />
      <h2>{t('health:title')}</h2>
      <DeviceHealthPanel report={deviceReport} />
      <ResourceHealthPanel report={resourceReport} onLocate={locateBlock} />
      <PinHealthPanel
        report={pinReport}
        pins={pins}
        options={displayOptions}
        viewMode={viewMode}
        onLocate={locateBlock}
      />
      <BuildReportPanels
        compiling={compiling}
        viewMode={viewMode}
        configurationBoard={fullBoard}
        handlers={{
          locateBlock,
          rescanPorts,
          showResources,
          askAi,
        }}
      />
    </aside>
  );
}
