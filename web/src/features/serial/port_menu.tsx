// The workspace header's serial port menu: the ports of the last scan, a rescan, and the choice of port.
import { PopoverButton, PopoverPanel, usePopover } from '../../components/popover';
import { useBilingual } from '../../i18n/i18n';
import { useHardware } from '../boards/hardware_context';

export function PortMenu() {
  const { pick } = useBilingual();
  const { ports, activePort, isScanning, selectPort, scanPorts } = useHardware();
  const menu = usePopover(280);
  const active = ports.find((port) => port.port_name === activePort);

  return (
    <>
      <PopoverButton
        popover={menu}
        className="button port-button"
        role="port-button"
        title={active ? `${active.port_name} · ${active.description}` : pick('选择串口', 'Choose a serial port')}
        onOpen={() => void scanPorts()}
      >
        <span className={`status-dot ${activePort ? 'ready' : 'idle'}`} aria-hidden="true" />
        {activePort ?? pick('未选择串口', 'No port')}
      </PopoverButton>
      <PopoverPanel popover={menu} className="menu" label={pick('串口', 'Serial port')}>
        {ports.length === 0 && (
          <span className="muted menu-note">
            {isScanning ? pick('正在扫描串口…', 'Scanning ports…') : pick('没有找到串口', 'No serial port found')}
          </span>
        )}
        {ports.map((port) => (
          <button
            key={port.port_name}
            type="button"
            role="menuitemradio"
            aria-checked={port.port_name === activePort}
            onClick={() => {
              selectPort(port.port_name);
              menu.setOpen(false);
            }}
          >
            {port.port_name}
            {port.description && <span className="muted"> · {port.description}</span>}
          </button>
        ))}
        <button type="button" role="menuitem" onClick={() => void scanPorts()}>
          {pick('重新扫描', 'Scan again')}
        </button>
      </PopoverPanel>
    </>
  );
}
