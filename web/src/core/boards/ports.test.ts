import { describe, expect, it } from 'vitest';
import { follow_scan, read_port_list } from './ports';

const uno = { port_name: '/dev/ttyACM0', description: 'Arduino Uno' };
const other = { port_name: '/dev/ttyUSB0', description: 'CH340' };

describe('follow_scan', () => {
  it('keeps an active port that is still there', () => {
    expect(follow_scan({ active: uno.port_name, remembered: null }, [other, uno])).toEqual({ active: uno.port_name, remembered: null });
  });

  it('deselects a port that went away, remembers it and selects it again when it returns', () => {
    const gone = follow_scan({ active: uno.port_name, remembered: null }, [other]);
    expect(gone).toEqual({ active: null, remembered: uno.port_name });
    expect(follow_scan(gone, [other])).toEqual(gone);
    expect(follow_scan(gone, [uno])).toEqual({ active: uno.port_name, remembered: null });
  });

  it('does not bring the remembered port back while another one is active', () => {
    const selection = { active: other.port_name, remembered: uno.port_name };
    expect(follow_scan(selection, [uno, other])).toEqual(selection);
  });
});

describe('read_port_list', () => {
  it('reads the entries and drops malformed ones', () => {
    expect(
      read_port_list([uno, { port_name: '/dev/ttyS0' }, { description: 'no name' }, null, 'x', { ...other, hardware_id: 'USB\\VID_1A86' }]),
    ).toEqual([uno, { port_name: '/dev/ttyS0', description: '' }, { ...other, hardware_id: 'USB\\VID_1A86' }]);
  });

  it('reads anything but a list as no ports', () => {
    expect(read_port_list({ ports: [uno] })).toEqual([]);
  });
});
