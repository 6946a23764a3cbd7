// The serial port list of the main window and which port is active as the list changes.

export interface SerialPortEntry {
  port_name: string;
  description: string;
  hardware_id?: string;
}

export interface PortSelection {
  active: string | null;
  /** The port that was active when it disappeared; chosen again when it comes back. */
  remembered: string | null;
}

/** The selection after a scan found these ports. */
export function follow_scan(selection: PortSelection, ports: readonly SerialPortEntry[]): PortSelection {
  const present = (name: string | null) => name !== null && ports.some((port) => port.port_name === name);
  if (selection.active !== null) {
    return present(selection.active) ? selection : { active: null, remembered: selection.active };
  }
  if (present(selection.remembered)) return { active: selection.remembered, remembered: null };
  return selection;
}

/** The port list of a `list_serial_ports` answer; entries without a name are dropped. */
export function read_port_list(value: unknown): SerialPortEntry[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry): SerialPortEntry[] => {
    if (typeof entry !== 'object' || entry === null) return [];
    const { port_name, description, hardware_id } = entry as Record<string, unknown>;
    if (typeof port_name !== 'string' || port_name === '') return [];
    return [
      {
        port_name,
        description: typeof description === 'string' ? description : '',
        ...(typeof hardware_id === 'string' ? { hardware_id } : {}),
      },
    ];
  });
}
