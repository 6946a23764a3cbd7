import { translator } from '../../i18n/i18n';
import { describe, expect, it } from 'vitest';
import { byte_values, hex_input_bytes, read_console_command } from './console_messages';

describe('console messages', () => {
  it('reads the detached window commands and ignores anything else', () => {
    expect(read_console_command({ action: 'open', port: '/dev/ttyACM0', baud: '9600' })).toEqual({ action: 'open', port: '/dev/ttyACM0', baud: 9600 });
    expect(read_console_command({ action: 'set-settings', port: '' })).toEqual({ action: 'set-settings' });
    expect(read_console_command({ action: 'send', data: 'x' })).toEqual({ action: 'send', data: [] });
    expect(read_console_command({ action: 'reboot' })).toBeNull();
    expect(read_console_command('ready')).toBeNull();
  });

  it('sends only integer byte values', () => {
    expect(byte_values([0, 255, 256, -1, 1.5, '7', null, 65])).toEqual([0, 255, 65]);
  });

  it('reads typed hexadecimal, dropping other characters and refusing an odd digit count', () => {
    expect(hex_input_bytes('48 65:6c-6C,6f', translator('zh-CN'))).toEqual([0x48, 0x65, 0x6c, 0x6c, 0x6f]);
    expect(() => hex_input_bytes('ABC', translator('zh-CN'))).toThrow(translator('zh-CN')('serial:consoleMessages.oddHex'));
    expect(() => hex_input_bytes('ABC', translator('en-US'))).toThrow('Hex input needs an even number of digits');
  });
});
