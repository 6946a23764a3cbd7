// The workspace header's port chooser: the connected device, the ports of the last scan with a
// refresh, the choice of port, and a port named by its path (what the system does not list: a
// simulator's or a network bridge's pseudo-terminal). Opening it scans again.
import { useTranslation } from 'react-i18next';
import { useState } from 'react';
import { invoke } from '../../bridge/ipc';
import { PopoverButton, PopoverPanel, usePopover } from '../../components/popover';
import { TailKeptName } from '../../components/tail_kept_name';
import { refusal_text } from '../../core/commands/refusals';

import { useHardware } from '../boards/hardware_context';
import { useSerialMonitor } from './serial_session';

export function PortMenu() {
  const { t } = useTranslation();
  const { ports, activePort, isScanning, connectDevice, disconnectDevice, scanPorts } = useHardware();
  // While the monitor retries a port that vanished, the header names that port.
  const { retryPort } = useSerialMonitor();
  const shown = activePort ?? retryPort;
  const menu = usePopover(280);
  const active = ports.find((port) => port.port_name === activePort);
  const [typed, setTyped] = useState('');
  const [typedError, setTypedError] = useState('');
  // The core checks the path by its port rules without opening it, and lists it from then on.
  const nameTyped = async () => {
    const port = typed.trim();
    if (port === '') return;
    try {
      await invoke('add_serial_port', { port });
      await scanPorts();
      connectDevice(port);
      setTyped('');
      setTypedError('');
      menu.setOpen(false);
    } catch (error) {
      setTypedError(refusal_text(error, t));
    }
  };

  return (
    <>
      <PopoverButton
        popover={menu}
        className="button port-button"
        role="port-button"
        title={
          active
            ? `${active.port_name} · ${refusal_text(active.description, t)}`
            : shown
              ? `${shown} · ${t('serial:portMenu.reconnecting')}`
              : t('serial:portMenu.chooseASerialPort')
        }
        onOpen={() => void scanPorts()}
      >
        <span className={`status-dot ${activePort ? 'ready' : 'idle'}`} aria-hidden="true" />
        <TailKeptName name={shown ?? t('serial:portMenu.noPort')} className="port-name" />
      </PopoverButton>
      <PopoverPanel popover={menu} className="menu" label={t('serial:portMenu.serialPort')}>
        <span className="muted menu-note">{t('serial:portMenu.connectedDevice')}</span>
        {activePort ? (
          <button type="button" role="menuitem" onClick={disconnectDevice}>
            {activePort} · {t('serial:portMenu.disconnect')}
          </button>
        ) : (
          <span className="muted menu-note">{t('serial:portMenu.noDeviceConnected')}</span>
        )}
        <span className="muted menu-note">{t('serial:portMenu.availablePorts', { length: ports.length })}</span>
        {ports.length === 0 && (
          <span className="muted menu-note">
            {isScanning ? t('serial:portMenu.scanningPorts') : t('serial:portMenu.noDeviceDetected')}
            {!isScanning && <br />}
            {!isScanning && t('serial:portMenu.plugInTheUsbCable')}
          </span>
        )}
        {ports.map((port) => (
          <button
            key={port.port_name}
            type="button"
            role="menuitemradio"
            aria-checked={port.port_name === activePort}
            onClick={() => {
              connectDevice(port.port_name);
              menu.setOpen(false);
            }}
          >
            {port.port_name}
            {port.description && <span className="muted"> · {refusal_text(port.description, t)}</span>}
          </button>
        ))}
        <button type="button" role="menuitem" disabled={isScanning} onClick={() => void scanPorts()}>
          {t('serial:portMenu.refresh')}
        </button>
        <form
          className="menu-form"
          data-zarn-role="port-path-form"
          onSubmit={(event) => {
            event.preventDefault();
            void nameTyped();
          }}
        >
          <label className="muted menu-note">
            {t('serial:portMenu.portByItsPath')}
            <input
              data-zarn-role="port-path"
              value={typed}
              placeholder="/dev/pts/3"
              spellCheck={false}
              onChange={(event) => {
                setTyped(event.target.value);
                setTypedError('');
              }}
            />
          </label>
          <button type="submit" className="button" disabled={typed.trim() === ''}>
            {t('serial:portMenu.useThisPort')}
          </button>
          {typedError && (
            <span className="menu-note error-text" role="alert" data-zarn-role="port-path-error">
              {typedError}
            </span>
          )}
        </form>
      </PopoverPanel>
    </>
  );
}
