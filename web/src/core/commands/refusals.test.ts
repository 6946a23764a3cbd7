import { describe, expect, it } from 'vitest';
import { translator } from '../../i18n/i18n';
import { refusal_text } from './refusals';

// Each refusal as the core words it, said on a Chinese and on an English page; what the core says in no
// known form stays as it came.
describe('core refusals', () => {
  it.each([
    ['/tmp/notes.txt is not a serial port', '/tmp/notes.txt 不是串口', '/tmp/notes.txt is not a serial port'],
    [
      '/dev/pts/3 is a terminal in use by a program',
      '/dev/pts/3 是一个程序正在使用的终端，不是串口：请选择开发板自己的端口',
      "/dev/pts/3 is a terminal a program runs in, not a serial port: choose the board's own port",
    ],
    [
      '/dev/pts/4 is a pseudo-terminal not yet added in the port menu',
      '/dev/pts/4 是尚未添加的伪终端：请先在串口菜单中按路径添加它',
      '/dev/pts/4 is a pseudo-terminal that was not added yet: add it by its path in the port menu first',
    ],
    ['No serial port at /dev/ttyUSB7', '/dev/ttyUSB7 处没有串口', 'No serial port at /dev/ttyUSB7'],
    [
      '断开的是一个伪终端：它不会再回来，它的编号可能已交给另一个程序；未重新打开，也未向它发送任何数据，并已从串口菜单移除：/dev/pts/5',
      '断开的是一个伪终端，它不会再回来：它的编号可能已交给另一个程序，因此未重新打开它，也未向它发送任何数据，并已将它从串口菜单中移除。如需再次使用，请在串口菜单中重新添加它：/dev/pts/5',
      'The lost port was a pseudo-terminal, which never comes back: its number may go to another program, so it was not reopened, nothing was sent to it, and it was removed from the port menu. To use it again, add it in the port menu: /dev/pts/5',
    ],
    [
      '上传未开始：串口监视器、真机体检或另一项上传正在使用串口，请稍后重试',
      '上传未开始：串口监视器、真机体检或另一项上传正在使用串口，请稍后重试',
      'The upload did not start: the serial monitor, a device check or another upload is using the port; try again later',
    ],
    [
      '[ERROR] Upload process failed (direct-avrdude, status Some(1)).',
      '[错误] 上传程序 direct-avrdude 以退出码 1 结束',
      '[ERROR] The uploader direct-avrdude ended with exit code 1',
    ],
    [
      'Platform acme:avr@1.0.0 is refused: the declared size "-1" is not a positive whole number',
      '未下载任何内容：软件包索引为 Platform acme:avr@1.0.0 声明的大小 "-1" 不是正整数',
      'Nothing was downloaded: the package index declares the size "-1" for Platform acme:avr@1.0.0, which is not a positive whole number',
    ],
    ['no such folder: /home/user/gone', '文件夹不存在：/home/user/gone', 'No such folder: /home/user/gone'],
    ['Failed to open serial port /dev/ttyACM0', '无法打开串口 /dev/ttyACM0', 'Failed to open serial port /dev/ttyACM0'],
    // The states the core words: a port lost while read, the serial lock, and what a listed port is.
    ['device disconnected', '设备已断开', 'the device was disconnected'],
    ['另一项串口操作正在进行，请等待其结束后重试', '另一项串口操作正在进行，请等待其结束后重试', 'Another serial port operation is running; wait for it to end and try again'],
    [
      '恢复固件未开始：另一项串口操作正在进行，请等待其结束后重试',
      '恢复固件未开始：另一项串口操作正在进行，请等待其结束后重试',
      'The firmware restore did not start: another serial port operation is running; wait for it to end and try again',
    ],
    ['USB Serial (VID:1a86 PID:7523)', 'USB 串口（VID:1a86 PID:7523）', 'USB serial (VID:1a86 PID:7523)'],
    ['PCI Serial', 'PCI 串口', 'PCI serial'],
    ['Bluetooth Serial', '蓝牙串口', 'Bluetooth serial'],
    ['Unknown Serial', '未知类型的串口', 'Serial port of unknown kind'],
    // A text the core words otherwise stays as it came.
    ['Failed to open serial port /dev/ttyACM0: port is busy', 'Failed to open serial port /dev/ttyACM0: port is busy', 'Failed to open serial port /dev/ttyACM0: port is busy'],
    // Only the whole text is a refusal: a line that quotes one is not.
    ['失败: /dev/null is not a serial port', '失败: /dev/null is not a serial port', '失败: /dev/null is not a serial port'],
  ])('%s', (core, chinese, english) => {
    expect(refusal_text(core, translator('zh-CN'))).toBe(chinese);
    expect(refusal_text(new Error(core), translator('en-US'))).toBe(english);
  });
});
