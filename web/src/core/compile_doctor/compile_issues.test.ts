import { describe, expect, it } from 'vitest';
import type { CompileIssue } from './compile_issues';
import { collect_compile_issues, upload_cause } from './compile_issues';
import { failed_log, fixture } from './fixtures/fixtures';
import { parse_board_text } from '../board_text/board_text';

function brief(issue: CompileIssue) {
  return [issue.id, issue.explanationCode, issue.title, issue.sourceLine, issue.sourceColumn ?? null, issue.action?.kind ?? null];
}

describe('compile issues of real AVR builds', () => {
  it.each([
    [
      'uno_compile_error',
      'compile',
      // Log order: the core streams long lines shortened, so only the last error came whole before the answer.
      [
        ['compiler-diagnostic', 'compile.diagnostic.undeclared_symbol', '名称 foo 尚未声明', 7, 11, null],
        ['compiler-diagnostic', 'compile.diagnostic.undeclared_symbol', '名称 undefinedThing 尚未声明', 2, 11, null],
        ['compiler-diagnostic', 'compile.diagnostic.missing_member', '当前库没有 printt 功能', 6, 10, null],
      ],
    ],
    ['uno_missing_header', 'compile', [['missing-header', 'compile.missing_header', '缺少头文件 NoSuchSensor.h', 1, null, 'library_search']]],
    // The first overflow line is the linker's "region `text' overflowed", which names no flash word.
    ['uno_flash_too_large', 'compile', [['firmware-too-large', 'compile.capacity.target_region', '构建产物超过目标区域容量', null, null, 'show_resources']]],
    ['uno_ram_too_large', 'compile', [['firmware-too-large', 'compile.capacity.ram', '程序超过当前 RAM 容量', null, null, 'show_resources']]],
    // An undefined function is not one of the causes the cards prove; the log shows it.
    ['uno_link_error', 'compile', []],
    ['uno_upload_missing_port', 'upload', [['serial-port-unavailable', 'upload.serial_port_unavailable', '无法使用串口 /dev/ttyZARNMISSING0', null, null, 'rescan_ports']]],
    // The board went away while avrdude wrote to it: the core's answer names the disconnect, no tool line.
    ['uno_upload_unplugged', 'upload', [['upload-board-disconnected', 'upload.board_disconnected', '上传过程中开发板断开了连接', null, null, 'rescan_ports']]],
  ] as const)('%s', (name, operation, expected) => {
    const issues = collect_compile_issues({ operation, log: failed_log(name), board: parse_board_text('arduino:avr:uno') });
    expect(issues.map(brief)).toEqual(expected);
  });

  it('says in English too that the board went away and offers the port list again', () => {
    const [unplugged] = collect_compile_issues({ operation: 'upload', log: failed_log('uno_upload_unplugged'), activePort: '/dev/ttyACM0', english: true });
    expect([unplugged.title, unplugged.suggestion, unplugged.action]).toEqual([
      'The board was disconnected during the upload',
      'Reconnect the board, rescan the ports and upload again.',
      { kind: 'rescan_ports', label: 'Rescan ports', port: '/dev/ttyACM0' },
    ]);
  });

  // Each failure as the core answered an upload to that port: what happened and the way forward in the
  // page's language, and the line of the answer that proves it.
  const k_tmp = String.raw`/tmp/zarn-rec-\w+`;
  describe.each([
    ['uno_upload_missing_port', '/dev/ttyZARNMISSING0', 'serial-port-unavailable', 'rescan_ports',
      ['无法使用串口 /dev/ttyZARNMISSING0', '连接开发板，重新扫描串口并重新选择它的端口后再上传。'],
      ['Cannot use serial port /dev/ttyZARNMISSING0', 'Connect the board, rescan the ports, choose its port again and upload again.'],
      /^avrdude ser_open\(\) OS error: cannot open port \/dev\/ttyZARNMISSING0: No such file or directory$/],
    ['uno_upload_dev_null', '/dev/null', 'upload-port-not-serial', 'rescan_ports',
      ['/dev/null 不是串口', '重新扫描串口，在串口菜单中重新选择开发板的端口。'],
      ['/dev/null is not a serial port', "Rescan the ports and choose the board's port again in the port menu."],
      [/^\/dev\/null 不是串口$/, /^\/dev\/null is not a serial port$/]],
    ['uno_upload_regular_file', 'regular', 'upload-port-not-serial', 'rescan_ports',
      [new RegExp(`^${k_tmp}/regular 不是串口$`), '重新扫描串口，在串口菜单中重新选择开发板的端口。'],
      [new RegExp(`^${k_tmp}/regular is not a serial port$`), "Rescan the ports and choose the board's port again in the port menu."],
      [new RegExp(`^${k_tmp}/regular 不是串口$`), new RegExp(`^${k_tmp}/regular is not a serial port$`)]],
    ['uno_upload_folder', 'folder', 'upload-port-not-serial', 'rescan_ports',
      [new RegExp(`^${k_tmp}/folder 不是串口$`), '重新扫描串口，在串口菜单中重新选择开发板的端口。'],
      [new RegExp(`^${k_tmp}/folder is not a serial port$`), "Rescan the ports and choose the board's port again in the port menu."],
      [new RegExp(`^${k_tmp}/folder 不是串口$`), new RegExp(`^${k_tmp}/folder is not a serial port$`)]],
    ['uno_upload_silent', '/dev/pts/0', 'upload-board-not-answering', 'open_board_config',
      ['开发板没有应答', '确认板卡类型与实物一致、所选串口就是这块开发板；按一下开发板的复位键后立即重新上传。'],
      ['The board does not answer', "Check that the board type matches the board and the port is this board's; press the board's reset button and upload again at once."],
      /^avrdude stk500_recv\(\) error: programmer is not responding$/],
    ['uno_upload_garbage', '/dev/pts/1', 'upload-board-not-answering', 'open_board_config',
      ['开发板没有应答', '确认板卡类型与实物一致、所选串口就是这块开发板；按一下开发板的复位键后立即重新上传。'],
      ['The board does not answer', "Check that the board type matches the board and the port is this board's; press the board's reset button and upload again at once."],
      /^avrdude stk500_getsync\(\) warning: attempt 1 of 10: not in sync: resp=0x55$/],
    ['uno_upload_other_chip', '/dev/ttyACM0', 'upload-board-other-chip', 'open_board_config',
      ['开发板的芯片与所选板卡类型不同', '在板卡选择中选择与连接的开发板一致的类型，然后重新上传。'],
      ["The board's chip is not the chosen board type's", 'Choose the type of the board that is connected in the board selector and upload again.'],
      /^avrdude: device signature = 0x1e950e \(probably m3250p\)$/],
    ['uno_upload_no_port_chosen', '', 'upload-no-port-chosen', 'rescan_ports',
      ['没有选择串口', '在串口菜单中选择开发板的串口，然后重新上传。'],
      ['No port is chosen', "Choose the board's port in the port menu and upload again."],
      /^Upload failed: no port is chosen\./],
    ['uno_upload_port_busy', '/dev/ttyACM0', 'upload-port-busy', undefined,
      ['串口正被占用', '等它结束，或关闭串口监视器，然后重新上传。'],
      ['The port is in use', 'Wait for it to end, or close the serial monitor, then upload again.'],
      [/^上传未开始：串口监视器、真机体检或另一项上传正在使用串口，请稍后重试$/, /^The upload did not start: the serial monitor, a device check or another upload is using the port; try again later$/]],
    ['uno_upload_no_port', '/dev/ttyUSB7', 'serial-port-unavailable', 'rescan_ports',
      ['无法使用串口 /dev/ttyUSB7', '连接开发板，重新扫描串口并重新选择它的端口后再上传。'],
      ['Cannot use serial port /dev/ttyUSB7', 'Connect the board, rescan the ports, choose its port again and upload again.'],
      [/^\/dev\/ttyUSB7 处没有串口$/, /^No serial port at \/dev\/ttyUSB7$/]],
    ['uno_upload_stopped_answering', '/dev/ttyACM0', 'upload-board-stopped-answering', 'rescan_ports',
      ['写入固件时开发板停止了应答', '拔下开发板再插上，然后重新上传；如果再次停止，检查数据线和供电。'],
      ['The board stopped answering during the write', 'Unplug the board, plug it back in and upload again; if it stops again, check its cable and power supply.'],
      /^Upload failed: the board stopped answering during the write\./],
    ['uno_upload_tool_silent', '/dev/ttyACM0', 'upload-tool-silent', 'rescan_ports',
      ['上传工具停止了响应', '拔下开发板再插上，然后重新上传。'],
      ['The upload tool stopped responding', 'Unplug the board, plug it back in and upload again.'],
      /^Upload failed: the upload tool stopped responding while the board's port was still present\./],
    ['uno_upload_unplugged', '/dev/ttyACM0', 'upload-board-disconnected', 'rescan_ports',
      ['上传过程中开发板断开了连接', '重新连接开发板，重新扫描串口后再上传一次。'],
      ['The board was disconnected during the upload', 'Reconnect the board, rescan the ports and upload again.'],
      /^Upload failed: the board was disconnected during the upload\. Reconnect the board and upload again\.$/],
  ] as const)('the upload to %s', (name, activePort, id, action, zh, en, evidence) => {
    const answer = fixture(`${name}.error.log`);
    it.each([
      ['zh', false, zh],
      ['en', true, en],
    ] as const)('names its cause in %s', (_language, english, [title, suggestion]) => {
      const cause = upload_cause(collect_compile_issues({ operation: 'upload', log: answer, activePort, english }));
      expect(cause).toBeDefined();
      expect([cause!.id, cause!.action?.kind]).toEqual([id, action]);
      if (typeof title === 'string') expect(cause!.title).toBe(title);
      else expect(cause!.title).toMatch(title);
      expect(cause!.suggestion).toBe(suggestion);
      // The card shows the tool's line that proves it, however deep in the answer it was; a refusal of the
      // core's own in the page's language.
      expect(cause!.rawDiagnostic).toMatch(Array.isArray(evidence) ? evidence[english ? 1 : 0] : evidence);
    });
  });

  // What the port is instead of a port, and a blank signature (a wiring fault, not another chip): each its
  // own card in the page's language, with the line that proves it and the port list again.
  it.each([
    [
      '/dev/pts/3 is a terminal in use by a program',
      'upload-port-terminal-in-use',
      ['/dev/pts/3 是程序正在使用的终端', '/dev/pts/3 is a terminal in use by a program'],
      /^\/dev\/pts\/3 (?:是一个程序正在使用的终端|is a terminal a program runs in)/,
    ],
    [
      '/dev/pts/4 is a pseudo-terminal not yet added in the port menu',
      'upload-port-not-added',
      ['/dev/pts/4 是尚未添加的伪终端', '/dev/pts/4 is a pseudo-terminal not added yet'],
      /^\/dev\/pts\/4 (?:是尚未添加的伪终端|is a pseudo-terminal that was not added yet)/,
    ],
    [
      [
        'Upload failed: the board answered with a blank device signature, which points to a wiring or power fault. Check the board\'s cable, connections and power, and upload again.',
        '[ZARN] Upload transport: direct-avrdude',
        'avrdude: device signature = 0x000000 (retrying)',
        'avrdude: device signature = 0x000000',
        'avrdude error: Yikes!  Invalid device signature.',
        'avrdude error: expected signature for ATmega328P is 1E 95 0F',
      ].join('\n'),
      'upload-board-wiring-fault',
      ['开发板的应答没有完整到达', "The board's answers do not arrive whole"],
      /^avrdude: device signature = 0x000000$/,
    ],
  ])('%s', (log, id, [zh, en], evidence) => {
    for (const [english, title] of [[false, zh], [true, en]] as const) {
      const cause = upload_cause(collect_compile_issues({ operation: 'upload', log, activePort: '/dev/pts/3', english }));
      expect([cause?.id, cause?.title, cause?.action?.kind]).toEqual([id, title, 'rescan_ports']);
      expect(cause!.rawDiagnostic).toMatch(evidence);
    }
  });

  it('keeps the whole diagnostic as evidence and names the sketch file', () => {
    const first = collect_compile_issues({ operation: 'compile', log: failed_log('uno_compile_error') }).find((i) => i.sourceLine === 2)!;
    expect(first.rawDiagnostic).toMatch(/_rel\.ino:2:11: error: ‘undefinedThing’ was not declared in this scope$/);
    expect(first.evidence).toBe(first.rawDiagnostic);
    expect(first.sourceFile).toMatch(/\/sketch_arduino_avr_uno_[0-9a-f]+_rel\.ino$/);
    expect(first.details[1]).toBe('第 2 行，第 11 列');
  });

  it('reads the port of an upload failure, else names the active one', () => {
    const [port] = collect_compile_issues({ operation: 'upload', log: failed_log('uno_upload_missing_port') });
    expect(port.action).toMatchObject({ kind: 'rescan_ports', port: '/dev/ttyZARNMISSING0' });
    const [active] = collect_compile_issues({ operation: 'upload', log: 'avrdude: ser_open(): permission denied', activePort: '/dev/ttyACM0' });
    expect(active.title).toBe('无法使用串口 /dev/ttyACM0');
    // Port words mean nothing in a compile.
    expect(collect_compile_issues({ operation: 'compile', log: failed_log('uno_upload_missing_port') })).toEqual([]);
  });
});

describe('compile issue rules', () => {
  const error = (n: number, message = `‘v${n}’ was not declared in this scope`) => `/p/sketch/sketch.ino:${n}:3: error: ${message}`;

  it('lets a missing header stand alone, and bounds and merges compiler errors', () => {
    const header = 'sketch.ino:1:10: fatal error: Servo.h: No such file or directory';
    const many = Array.from({ length: 10 }, (_, i) => error(i + 2)).join('\n');
    expect(collect_compile_issues({ operation: 'compile', log: `${header}\n${many}` }).map((i) => i.id)).toEqual(['missing-header']);
    expect(collect_compile_issues({ operation: 'compile', log: Array(8).fill(error(4)).join('\n') })).toHaveLength(1);
    expect(collect_compile_issues({ operation: 'compile', log: Array.from({ length: 9 }, (_, i) => error(i + 1)).join('\n') })).toHaveLength(6);
  });

  it.each([
    ["'Foo' does not name a type", 'unknown_type', { typeName: 'Foo' }],
    ['redefinition of ‘int x’', 'redefinition', { symbol: 'int x' }],
    ['conflicting declaration ‘float x’', 'conflicting_declaration', {}],
    ['no matching function for call to ‘Servo::write(const char [2])’', 'no_matching_function', {}],
    ['too few arguments to function ‘void f(int)’', 'argument_count', {}],
    ["invalid conversion from 'const char*' to 'int' [-fpermissive]", 'invalid_conversion', {}],
    ["expected ';' before '}' token", 'expected_semicolon', {}],
    ['expected primary-expression before ‘)’ token', 'incomplete_syntax', {}],
    ["stray '\\357' in program", 'stray_character', {}],
    ['lvalue required as left operand of assignment', 'generic', {}],
  ])('classifies "%s"', (message, code, params) => {
    const [issue] = collect_compile_issues({ operation: 'compile', log: error(3, message) });
    expect([issue.explanationCode, issue.explanationParams]).toEqual([`compile.diagnostic.${code}`, params]);
  });

  it('ignores places before line 1', () => {
    expect(collect_compile_issues({ operation: 'compile', log: 'sketch.ino:0:1: error: nothing' })).toEqual([]);
  });

  it.each([
    ['sketch too big; see https://support.arduino.cc/ for tips on reducing it.', 'compile.capacity.flash'],
    ["region `dram0_0_seg' overflowed by 1520 bytes", 'compile.capacity.dram'],
    ["/home/u/data/fw.elf section `.iram0.text' will not fit in region `iram0_0_seg'", 'compile.capacity.iram'],
    ["/home/u/data/fw.elf section `.text' will not fit in region `text'", 'compile.capacity.flash'],
    ["region `misc' overflowed by 4 bytes", 'compile.capacity.target_region'],
  ])('classifies the overflow "%s"', (line, code) => {
    expect(collect_compile_issues({ operation: 'compile', log: line }).map((i) => i.explanationCode)).toEqual([code]);
  });

  it('reports uploads that cannot reach an ESP board or would overrun its flash', () => {
    const esp = collect_compile_issues({
      operation: 'upload',
      log: 'Connecting......\nA fatal error occurred: Failed to connect to ESP8266: Timed out waiting for packet header',
      board: parse_board_text('esp8266:esp8266:nodemcuv2'),
    });
    expect(esp.map((i) => [i.id, i.title, i.action?.boardFamily])).toEqual([['esp-upload-connect-failed', 'ESP8266 未进入可上传状态', 'esp8266']]);
    const flash = collect_compile_issues({
      operation: 'upload',
      log: '[ERROR] Physical Flash mismatch: configured/resolved FlashSize=16M (16 MB) exceeds detected 4 MB; upload blocked before writing Flash',
    });
    expect(flash.map((i) => [i.id, i.details])).toEqual([['physical-flash-mismatch', ['16 MB', '4 MB']]]);
  });

  it('adds the environment change notice last', () => {
    const issues = collect_compile_issues({ operation: 'compile', log: failed_log('uno_missing_header'), environmentChanges: ['板卡或编译选项已变化'] });
    expect(issues.map((i) => [i.id, i.severity, i.explanationParams])).toEqual([
      ['missing-header', 'error', { header: 'NoSuchSensor.h' }],
      ['board-config-changed', 'notice', { changeCount: 1 }],
    ]);
  });
});
