// Compile issues: compiler, linker and uploader failures of a build log turned into cards with a
// certain cause, a place and one action. Only lines that prove a cause become issues.

import type { ShownColumn } from '../build_run/compile_context';
import type { BoundarySection } from '../codegen/markers';
import { bilingual, log_lines } from './log_text';

export type IssueActionKind = 'library_search' | 'show_resources' | 'rescan_ports' | 'show_boot_help' | 'open_board_config';

export interface IssueAction {
  readonly kind: IssueActionKind;
  readonly label: string;
  readonly query?: string;
  readonly port?: string;
  readonly boardFamily?: string;
}

/** The block a compile issue points at, as the issue views show it. */
export interface IssueBlockContext {
  readonly blockId: string;
  readonly blockType: string;
  readonly label: string;
  readonly section: BoundarySection;
  readonly sourceLine: number;
  readonly flowLocation: string;
  readonly confidence: string;
}

export interface CompileIssue {
  readonly id: string;
  readonly severity: 'error' | 'notice';
  readonly certainty: 'certain';
  readonly title: string;
  readonly summary: string;
  readonly suggestion?: string;
  readonly explanationCode: string;
  readonly explanationParams: Readonly<Record<string, string | number>>;
  readonly rawDiagnostic: string;
  readonly evidence: string;
  readonly sourceLine: number | null;
  readonly sourceFile: string;
  readonly sourceColumn?: number;
  readonly details: readonly string[];
  readonly action?: IssueAction;
  readonly blockContext?: IssueBlockContext;
}

export type IssueOperation = 'compile' | 'upload';

export interface IssueInput {
  operation: IssueOperation;
  /** The whole text read: the build log, a line break and the error or answer text. */
  log: string;
  environmentChanges?: readonly string[];
  /** The build's FQBN, to tell ESP8266 from ESP32 uploads. */
  fqbn?: string;
  /** The port the upload used, for port failures that name none. */
  activePort?: string;
  english?: boolean;
  /** Places the compiler's columns of sketch lines in the shown code. */
  shownColumn?: ShownColumn;
}

const k_source_extension = '(?:ino\\.cpp|ino|c|cc|cpp|cxx|h|hpp)';
const k_compiler_line = new RegExp(`^\\s*(.+?\\.${k_source_extension}):(\\d+)(?::(\\d+))?:\\s*(fatal error|error):\\s*(.*)$`, 'i');
const k_source_location = new RegExp(`([^\\s:"'<>]+\\.${k_source_extension}):(\\d+):`, 'i');
const k_missing_header = [
  /fatal error\s*:\s*["'<]?([^"'<>\r\n]*?\.h)["'>]?\s*:\s*(?:no such file or directory|file not found)/i,
  /fatal error\s*:\s*["'<]([^"'<>\r\n]*?\.h)["'>]\s*file not found/i,
];
const k_max_compiler_issues = 6;
const k_max_message = 320;

function issue(fields: Omit<CompileIssue, 'certainty' | 'evidence'>): CompileIssue {
  return Object.freeze({ ...fields, certainty: 'certain' as const, evidence: fields.rawDiagnostic });
}

function location_of(line: string): { file: string; line: number } | null {
  const match = k_source_location.exec(line);
  if (match && Number(match[2]) >= 1) return { file: match[1], line: Number(match[2]) };
  const word = /\bline\s+(\d+)/i.exec(line);
  return word && Number(word[1]) >= 1 ? { file: '', line: Number(word[1]) } : null;
}

function missing_header_issues(lines: string[], english: boolean): CompileIssue[] {
  const found: CompileIssue[] = [];
  for (const raw of lines) {
    const match = k_missing_header.map((pattern) => pattern.exec(raw)).find((m) => m);
    if (!match) continue;
    const header = match[1].replace(/\\/g, '/').split('/').pop()!.trim();
    if (header === '') continue;
    const at = location_of(raw);
    found.push(
      issue({
        id: 'missing-header',
        severity: 'error',
        title: bilingual(english, `缺少头文件 ${header}`, `Missing header ${header}`),
        summary: bilingual(english, `编译需要 ${header}，但当前板卡环境和已安装的库里都找不到它。`, `The build needs ${header}, but neither the board environment nor the installed libraries provide it.`),
        suggestion: bilingual(english, `在库管理中搜索并安装提供 ${header} 的库，或删除引用它的积木。`, `Search the library manager for a library that provides ${header} and install it, or remove the blocks that include it.`),
        explanationCode: 'compile.missing_header',
        explanationParams: { header },
        rawDiagnostic: raw.trim(),
        sourceLine: at?.line ?? null,
        sourceFile: at?.file ?? '',
        details: [header],
        action: { kind: 'library_search', label: bilingual(english, `搜索 ${header}`, `Search ${header}`), query: header },
      }),
    );
  }
  return found;
}

const k_too_large = [
  /sketch too big/i,
  /text section exceeds available space/i,
  /\bsection\s*[`'"‘’]?\.(?:text|iram|dram|data|bss).*(?:will not fit|overflowed)/i,
  /\bregion\s*[`'"‘’][^`'"‘’]+[`'"‘’].*overflowed by/i,
  /program storage space.*(?:exceed|overflow|too large|too big)/i,
  // How older GNU linkers (Debian's avr-gcc among them) report a RAM overflow.
  /\bsection\s*[`'"‘’]?\.(?:data|bss|noinit)\b.*is not within region/i,
];

function capacity_class(line: string): [string, string, string] {
  // Only the linker's words count: a folder named "data" in a path says nothing about the region.
  const text = line.replace(/\S*[\\/]\S*/g, ' ').toLowerCase();
  if (text.includes('iram')) return ['compile.capacity.iram', '程序超过当前 IRAM 容量', 'The program exceeds the IRAM capacity'];
  if (text.includes('dram')) return ['compile.capacity.dram', '程序超过当前 DRAM 容量', 'The program exceeds the DRAM capacity'];
  if (/\b(?:data|bss)\b/.test(text)) return ['compile.capacity.ram', '程序超过当前 RAM 容量', 'The program exceeds the RAM capacity'];
  if (['sketch too big', 'text section exceeds', 'program storage space', '.text', 'flash', 'irom'].some((word) => text.includes(word))) {
    return ['compile.capacity.flash', '程序超过当前 Flash 分区容量', 'The program exceeds the flash partition'];
  }
  return ['compile.capacity.target_region', '构建产物超过目标区域容量', 'The build output exceeds its target region'];
}

function firmware_too_large_issue(lines: string[], english: boolean): CompileIssue | null {
  const raw = lines.find((line) => k_too_large.some((pattern) => pattern.test(line)));
  if (raw === undefined) return null;
  const [code, zh, en] = capacity_class(raw);
  return issue({
    id: 'firmware-too-large',
    severity: 'error',
    title: bilingual(english, zh, en),
    summary: bilingual(english, '固件超出了开发板的存储空间，链接器无法放下全部代码或变量。', 'The firmware does not fit the board: the linker cannot place all code or variables.'),
    suggestion: bilingual(english, '减少大数组、字符串或库的使用，或在板卡设置中选择更大的分区方案。', 'Use fewer large arrays, strings or libraries, or choose a larger partition scheme in the board settings.'),
    explanationCode: code,
    explanationParams: {},
    rawDiagnostic: raw.trim(),
    sourceLine: null,
    sourceFile: '',
    details: [],
    action: { kind: 'show_resources', label: bilingual(english, '查看资源占用', 'Show resources') },
  });
}

const q = '[\'‘’`]';
const k_diagnostic_classes: {
  pattern: RegExp;
  code: string;
  params: (m: RegExpExecArray) => Record<string, string>;
  title: (m: RegExpExecArray) => [string, string];
}[] = [
  { pattern: new RegExp(`${q}([^'‘’\`]+)${q}\\s+was not declared in this scope`, 'i'), code: 'undeclared_symbol', params: (m) => ({ symbol: m[1] }), title: (m) => [`名称 ${m[1]} 尚未声明`, `Name ${m[1]} is not declared`] },
  { pattern: new RegExp(`${q}([^'‘’\`]+)${q}\\s+does not name a type`, 'i'), code: 'unknown_type', params: (m) => ({ typeName: m[1] }), title: (m) => [`类型 ${m[1]} 无法识别`, `Type ${m[1]} is unknown`] },
  {
    pattern: new RegExp(`${q}(?:class |struct )?([^'‘’\`]+)${q}\\s+has no member named\\s+${q}([^'‘’\`]+)${q}`, 'i'),
    code: 'missing_member',
    params: (m) => ({ typeName: m[1], member: m[2] }),
    title: (m) => [`当前库没有 ${m[2]} 功能`, `The library has no ${m[2]}`],
  },
  { pattern: new RegExp(`redefinition of\\s+${q}?([^'‘’\`]+?)${q}?\\s*$`, 'i'), code: 'redefinition', params: (m) => ({ symbol: m[1] }), title: (m) => [`重复定义 ${m[1]}`, `${m[1]} is defined twice`] },
  { pattern: /conflicting declaration/i, code: 'conflicting_declaration', params: () => ({}), title: () => ['同名声明互相冲突', 'Declarations of one name conflict'] },
  { pattern: /no matching function for call to/i, code: 'no_matching_function', params: () => ({}), title: () => ['函数参数与库接口不匹配', 'The call does not match the library function'] },
  { pattern: /too (?:few|many)\b.*arguments to function/i, code: 'argument_count', params: () => ({}), title: () => ['函数参数数量不正确', 'Wrong number of function arguments'] },
  { pattern: /invalid conversion from|cannot convert/i, code: 'invalid_conversion', params: () => ({}), title: () => ['数据类型不匹配', 'Data types do not match'] },
  { pattern: new RegExp(`expected\\s+${q}?;${q}?\\s+before`, 'i'), code: 'expected_semicolon', params: () => ({}), title: () => ['前一段生成代码不完整', 'The preceding code is incomplete'] },
  { pattern: /expected.*before/i, code: 'incomplete_syntax', params: () => ({}), title: () => ['表达式或语句结构不完整', 'An expression or statement is incomplete'] },
  { pattern: /stray.*in program/i, code: 'stray_character', params: () => ({}), title: () => ['代码中出现无法识别的字符', 'The code has a character the compiler cannot read'] },
];

const k_diagnostic_explanations: Record<string, [string, string, string, string]> = {
  undeclared_symbol: ['代码用到了一个此处还不存在的变量、函数或常量。', '先创建或声明它，或检查名称拼写与所需的库是否已加入。', 'The code uses a variable, function or constant that does not exist here.', 'Create or declare it first, or check its spelling and that the library it needs is included.'],
  unknown_type: ['代码用到的类型在当前环境里没有定义，通常是缺少库或头文件。', '安装并引用提供该类型的库，或检查类型名称。', 'A type the code uses is not defined here, usually because a library or header is missing.', 'Install and include the library that provides the type, or check its name.'],
  missing_member: ['当前安装的库版本没有代码调用的这个功能。', '换用提供该功能的库版本，或改用库里已有的功能。', 'The installed library version lacks the function the code calls.', 'Use a library version that provides it, or use what the library offers.'],
  redefinition: ['同一个名称被定义了两次。', '删除重复的定义或积木，或给其中一个换名。', 'One name is defined twice.', 'Remove the duplicate definition or block, or rename one of them.'],
  conflicting_declaration: ['同一个名称以不同的类型声明了多次。', '统一变量的类型，或给其中一个换名。', 'One name is declared several times with different types.', 'Give the variable one type, or rename one of them.'],
  no_matching_function: ['调用的参数类型或个数与库提供的函数都不匹配。', '检查积木参数的类型与个数是否符合库的要求。', 'No library function matches the types or number of the arguments.', 'Check that the block arguments have the types and count the library expects.'],
  argument_count: ['函数调用给出的参数个数与定义不一致。', '补齐或删去多余的参数。', 'The call passes a different number of arguments than the function takes.', 'Add the missing arguments or remove the extra ones.'],
  invalid_conversion: ['一个值被用在了类型不兼容的位置。', '检查插入的积木是否输出了需要的数据类型。', 'A value is used where an incompatible type is needed.', 'Check that the inserted block produces the type needed there.'],
  expected_semicolon: ['出错位置之前的语句没有正常结束。', '检查前一个积木或手写代码是否完整。', 'The statement before the error does not end properly.', 'Check that the previous block or hand-written code is complete.'],
  incomplete_syntax: ['表达式或语句缺少部分内容，编译器无法理解。', '检查空的输入槽或未完成的手写代码。', 'An expression or statement is missing parts the compiler needs.', 'Check for empty inputs or unfinished hand-written code.'],
  stray_character: ['代码中有编译器无法识别的字符，常见于全角符号或复制来的不可见字符。', '把中文标点改为英文标点，并删除不可见字符。', 'The code holds a character the compiler cannot read, often a full-width sign or an invisible copied character.', 'Replace full-width punctuation with ASCII and remove invisible characters.'],
  generic: ['编译器报告了源码错误。', '查看下方原始日志中的错误位置并修正。', 'The compiler reported a source error.', 'See the error location in the raw log below and fix it.'],
};

const k_sketch_file = /\.ino(?:\.cpp)?$/i;

function compiler_issues(lines: string[], english: boolean, shownColumn: ShownColumn | undefined): CompileIssue[] {
  const found: CompileIssue[] = [];
  const seen = new Set<string>();
  for (const raw of lines) {
    const match = k_compiler_line.exec(raw);
    if (!match) continue;
    const line = Number(match[2]);
    const compiledColumn = match[3] === undefined ? undefined : Number(match[3]);
    if (line < 1 || (compiledColumn !== undefined && compiledColumn < 1)) continue;
    const file = match[1].trim();
    const column = compiledColumn !== undefined && shownColumn && k_sketch_file.test(file) ? shownColumn(line, compiledColumn) : compiledColumn;
    let message = match[5].replace(/\s+/g, ' ').trim();
    if (message.length > k_max_message) message = `${message.slice(0, k_max_message)}...`;
    const key = JSON.stringify([file, line, column ?? null, message]);
    if (seen.has(key)) continue;
    seen.add(key);
    let code = 'generic';
    let params: Record<string, string> = {};
    let title: [string, string] = ['源码编译错误', 'Source compile error'];
    for (const kind of k_diagnostic_classes) {
      const m = kind.pattern.exec(message);
      if (!m) continue;
      code = kind.code;
      params = kind.params(m);
      title = kind.title(m);
      break;
    }
    const [summaryZh, suggestionZh, summaryEn, suggestionEn] = k_diagnostic_explanations[code];
    const place = column === undefined ? bilingual(english, `第 ${line} 行`, `line ${line}`) : bilingual(english, `第 ${line} 行，第 ${column} 列`, `line ${line}, column ${column}`);
    found.push(
      issue({
        id: 'compiler-diagnostic',
        severity: 'error',
        title: bilingual(english, ...title),
        summary: bilingual(english, summaryZh, summaryEn),
        suggestion: bilingual(english, suggestionZh, suggestionEn),
        explanationCode: `compile.diagnostic.${code}`,
        explanationParams: params,
        rawDiagnostic: raw.trim(),
        sourceLine: line,
        sourceFile: file,
        ...(column === undefined ? {} : { sourceColumn: column }),
        details: [file, place],
      }),
    );
    if (found.length === k_max_compiler_issues) break;
  }
  return found;
}

const k_flash_mismatch = /Physical Flash mismatch: configured\/resolved (\S+) \((.+?)\) exceeds detected (.+?); upload blocked before writing Flash/i;

function flash_mismatch_issue(lines: string[], english: boolean): CompileIssue | null {
  for (const raw of lines) {
    const match = k_flash_mismatch.exec(raw);
    if (!match) continue;
    return issue({
      id: 'physical-flash-mismatch',
      severity: 'error',
      title: bilingual(english, 'Flash 配置大于开发板实测容量', 'Configured flash is larger than the board has'),
      summary: bilingual(english, `板卡配置的 Flash 为 ${match[2]}，但开发板实测只有 ${match[3]}，为保护设备已停止写入。`, `The board settings say ${match[2]} of flash, but the board reports ${match[3]}; writing was stopped to protect it.`),
      suggestion: bilingual(english, '在板卡设置中选择与实物一致的 Flash 大小后重新上传。', 'Choose the flash size the board really has in its settings, then upload again.'),
      explanationCode: 'upload.physical_flash_mismatch',
      explanationParams: { configured: match[2], detected: match[3] },
      rawDiagnostic: raw.trim(),
      sourceLine: null,
      sourceFile: '',
      details: [match[2], match[3]],
      action: { kind: 'open_board_config', label: bilingual(english, '打开板卡配置', 'Open board settings') },
    });
  }
  return null;
}

const k_port_name = /(?:\\\\\.\\)?\b(COM\d+)\b|(\/dev\/(?:tty|cu\.)[^\s'"`:,;)\]]*)/i;
const k_port_failure = [
  /could not open port/i,
  /can't open device/i,
  /cannot open (?:serial )?port/i,
  /no device found on/i,
  /\bport\b.*not found/i,
  /monitor not open/i,
  /未选择串口/,
  /串口不存在/,
];
const k_port_denied = [/access is denied/i, /permission denied/i, /resource busy/i, /device or resource busy/i, /系统找不到指定的文件/, /拒绝访问/, /资源正忙/];

function names_port(line: string, activePort: string): boolean {
  return k_port_name.test(line) || /串口|serial|port|ser_open|avrdude|esptool/i.test(line) || (activePort !== '' && line.includes(activePort));
}

// An upload failure with no place in the sketch: the line that proves it and one way forward.
function upload_cause_issue(
  fields: Pick<CompileIssue, 'id' | 'title' | 'summary' | 'suggestion' | 'explanationCode'> & { raw: string; port: string; action?: IssueAction },
): CompileIssue {
  return issue({
    id: fields.id,
    severity: 'error',
    title: fields.title,
    summary: fields.summary,
    suggestion: fields.suggestion,
    explanationCode: fields.explanationCode,
    explanationParams: fields.port ? { port: fields.port } : {},
    rawDiagnostic: fields.raw.trim(),
    sourceLine: null,
    sourceFile: '',
    details: fields.port ? [fields.port] : [],
    ...(fields.action ? { action: fields.action } : {}),
  });
}

function rescan_action(port: string, english: boolean): IssueAction {
  return { kind: 'rescan_ports', label: bilingual(english, '重新扫描串口', 'Rescan ports'), ...(port ? { port } : {}) };
}

// The system's word for a port whose device node is not there (unplugged, renamed, a dangling link).
const k_port_missing = /no such file or directory|系统找不到指定的文件/i;

function port_issue(lines: string[], activePort: string, english: boolean): CompileIssue | null {
  const raw = lines.find(
    (line) => k_port_failure.some((p) => p.test(line)) || (k_port_denied.some((p) => p.test(line)) && names_port(line, activePort)),
  );
  if (raw === undefined) return null;
  const named = k_port_name.exec(raw);
  const port = (named ? (named[1] ?? named[2]) : '') || activePort;
  const missing = k_port_missing.test(raw);
  return upload_cause_issue({
    id: 'serial-port-unavailable',
    title: port ? bilingual(english, `无法使用串口 ${port}`, `Cannot use serial port ${port}`) : bilingual(english, '无法使用当前串口', 'Cannot use the serial port'),
    summary: missing
      ? bilingual(english, '这个串口不存在：开发板没有连接，或插拔后换了端口名。', 'The port does not exist: the board is not connected, or it came back under another name.')
      : bilingual(english, '上传程序打不开串口：设备未连接、端口已变化，或被其他软件占用。', 'The uploader cannot open the port: the device is unplugged, the port changed, or another program holds it.'),
    suggestion: missing
      ? bilingual(english, '连接开发板，重新扫描串口并重新选择它的端口后再上传。', 'Connect the board, rescan the ports, choose its port again and upload again.')
      : bilingual(english, '关闭占用串口的软件，重新插拔设备后重新扫描串口。', 'Close programs that hold the port, replug the device and rescan the ports.'),
    explanationCode: 'upload.serial_port_unavailable',
    raw,
    port,
    action: rescan_action(port, english),
  });
}

// The core's answers to a port that is no serial port or not there, a board that went away during the
// upload, a write that stood still, a tool that fell silent, a bootloader that never answered and one that
// answered for another chip; each is the first line of the failure.
const k_port_not_serial = /^(\S+) is not a serial port$/;
const k_no_port = /^No serial port at (.+)$/;
const k_board_disconnected = /the board was disconnected during the upload/i;
const k_board_stopped_answering = /the board stopped answering during the write/i;
const k_tool_silent = /the upload tool stopped responding while the board's port was still present/i;
const k_board_not_answering = /^Upload failed: the board does not answer\./;
// avrdude's own words for the missing answer, the evidence the card shows.
const k_no_answer_evidence = /programmer is not responding|not in sync/i;
const k_board_other_chip = /^Upload failed: the board has another chip than the chosen board type\./;
const k_other_chip_evidence = /device signature = |expected signature for /i;

function port_not_serial_issue(lines: string[], english: boolean): CompileIssue | null {
  const raw = lines.find((line) => k_port_not_serial.test(line.trim()));
  if (raw === undefined) return null;
  const port = k_port_not_serial.exec(raw.trim())![1];
  return upload_cause_issue({
    id: 'upload-port-not-serial',
    title: bilingual(english, `${port} 不是串口`, `${port} is not a serial port`),
    summary: bilingual(
      english,
      '选中的端口是普通文件、文件夹、其他设备，或未在串口菜单中添加的伪终端，不能用来上传。',
      'The chosen port is a file, a folder, another device or a pseudo-terminal not added in the port menu; nothing can be uploaded through it.',
    ),
    suggestion: bilingual(english, '重新扫描串口，在串口菜单中重新选择开发板的端口。', "Rescan the ports and choose the board's port again in the port menu."),
    explanationCode: 'upload.port_not_serial',
    raw,
    port,
    action: rescan_action(port, english),
  });
}

function no_port_issue(lines: string[], english: boolean): CompileIssue | null {
  const raw = lines.find((line) => k_no_port.test(line.trim()));
  if (raw === undefined) return null;
  const port = k_no_port.exec(raw.trim())![1];
  return upload_cause_issue({
    id: 'serial-port-unavailable',
    title: bilingual(english, `无法使用串口 ${port}`, `Cannot use serial port ${port}`),
    summary: bilingual(english, '这个串口不存在：开发板没有连接，或插拔后换了端口名。', 'The port does not exist: the board is not connected, or it came back under another name.'),
    suggestion: bilingual(english, '连接开发板，重新扫描串口并重新选择它的端口后再上传。', 'Connect the board, rescan the ports, choose its port again and upload again.'),
    explanationCode: 'upload.serial_port_unavailable',
    raw,
    port,
    action: rescan_action(port, english),
  });
}

// The ends of an upload the core names in its answer, each a card; those of the board's port offer the
// port list again.
const k_board_ends: {
  id: string;
  pattern: RegExp;
  title: [string, string];
  summary: [string, string];
  suggestion: [string, string];
  explanationCode: string;
  rescan: boolean;
}[] = [
  {
    id: 'upload-board-disconnected',
    pattern: k_board_disconnected,
    title: ['上传过程中开发板断开了连接', 'The board was disconnected during the upload'],
    summary: ['上传开始后开发板的串口消失了（编译时或写入固件时），本次上传没有完成。', "The board's port went away after the upload started (while it compiled or while it was written); the upload did not finish."],
    suggestion: ['重新连接开发板，重新扫描串口后再上传一次。', 'Reconnect the board, rescan the ports and upload again.'],
    explanationCode: 'upload.board_disconnected',
    rescan: true,
  },
  {
    id: 'upload-board-stopped-answering',
    pattern: k_board_stopped_answering,
    title: ['写入固件时开发板停止了应答', 'The board stopped answering during the write'],
    summary: [
      '开始写入后开发板不再回应，而它的串口仍在：可能是供电不足、接线松动，或板上程序占用了串口。',
      'The board stopped answering once the write had begun while its port stayed: a weak power supply, a loose wire, or a sketch holding the port.',
    ],
    suggestion: ['拔下开发板再插上，然后重新上传；如果再次停止，检查数据线和供电。', 'Unplug the board, plug it back in and upload again; if it stops again, check its cable and power supply.'],
    explanationCode: 'upload.board_stopped_answering',
    rescan: true,
  },
  {
    id: 'upload-tool-silent',
    pattern: k_tool_silent,
    title: ['上传工具停止了响应', 'The upload tool stopped responding'],
    summary: [
      '上传工具很久没有任何输出，或在写入时被系统暂停，而开发板的串口仍在。',
      "The upload tool printed nothing for a long time, or was stopped by the system in its write, while the board's port was still there.",
    ],
    suggestion: ['拔下开发板再插上，然后重新上传。', 'Unplug the board, plug it back in and upload again.'],
    explanationCode: 'upload.tool_silent',
    rescan: true,
  },
  {
    id: 'upload-no-port-chosen',
    pattern: /^Upload failed: no port is chosen\./,
    title: ['没有选择串口', 'No port is chosen'],
    summary: ['上传需要开发板的串口，但没有选择任何串口。', "An upload needs the board's port, and none is chosen."],
    suggestion: ['在串口菜单中选择开发板的串口，然后重新上传。', "Choose the board's port in the port menu and upload again."],
    explanationCode: 'upload.no_port_chosen',
    rescan: true,
  },
  {
    id: 'upload-port-busy',
    pattern: /^上传未开始：串口监视器、真机体检或另一项上传正在使用串口，请稍后重试$/,
    title: ['串口正被占用', 'The port is in use'],
    summary: ['串口监视器、真机体检或另一项上传正在使用串口，上传没有开始。', 'The serial monitor, a device check or another upload is using the port; the upload did not start.'],
    suggestion: ['等它结束，或关闭串口监视器，然后重新上传。', 'Wait for it to end, or close the serial monitor, then upload again.'],
    explanationCode: 'upload.port_busy',
    rescan: false,
  },
];

function board_end_issue(lines: string[], activePort: string, english: boolean): CompileIssue | null {
  for (const end of k_board_ends) {
    const raw = lines.find((line) => end.pattern.test(line));
    if (raw === undefined) continue;
    return upload_cause_issue({
      id: end.id,
      title: bilingual(english, ...end.title),
      summary: bilingual(english, ...end.summary),
      suggestion: bilingual(english, ...end.suggestion),
      explanationCode: end.explanationCode,
      raw,
      port: activePort,
      ...(end.rescan ? { action: rescan_action(activePort, english) } : {}),
    });
  }
  return null;
}

// The board's answers the core heads with its cause, the tool's lines after it: the card shows the line
// that proves the cause.
const k_board_answers: {
  id: string;
  headline: RegExp;
  evidence: RegExp;
  title: [string, string];
  summary: [string, string];
  suggestion: [string, string];
  explanationCode: string;
}[] = [
  {
    id: 'upload-board-not-answering',
    headline: k_board_not_answering,
    evidence: k_no_answer_evidence,
    title: ['开发板没有应答', 'The board does not answer'],
    summary: ['串口能打开，但开发板的引导程序没有回应，或回应的内容不对。', "The port opens, but the board's bootloader does not answer, or answers nonsense."],
    suggestion: [
      '确认板卡类型与实物一致、所选串口就是这块开发板；按一下开发板的复位键后立即重新上传。',
      "Check that the board type matches the board and the port is this board's; press the board's reset button and upload again at once.",
    ],
    explanationCode: 'upload.board_not_answering',
  },
  {
    id: 'upload-board-other-chip',
    headline: k_board_other_chip,
    evidence: k_other_chip_evidence,
    title: ['开发板的芯片与所选板卡类型不同', "The board's chip is not the chosen board type's"],
    summary: [
      '开发板的引导程序回应了另一种芯片的签名：连接的开发板不是所选的板卡类型，换一种方式上传也不会成功。',
      "The board's bootloader answered with another chip's signature: the connected board is not of the chosen type, and no other way of uploading changes that.",
    ],
    suggestion: ['在板卡选择中选择与连接的开发板一致的类型，然后重新上传。', 'Choose the type of the board that is connected in the board selector and upload again.'],
    explanationCode: 'upload.board_other_chip',
  },
];

function board_answer_issue(lines: string[], activePort: string, english: boolean): CompileIssue | null {
  for (const answer of k_board_answers) {
    const headline = lines.findIndex((line) => answer.headline.test(line.trim()));
    if (headline < 0) continue;
    const raw = lines.slice(headline + 1).find((line) => answer.evidence.test(line)) ?? lines[headline];
    return upload_cause_issue({
      id: answer.id,
      title: bilingual(english, ...answer.title),
      summary: bilingual(english, ...answer.summary),
      suggestion: bilingual(english, ...answer.suggestion),
      explanationCode: answer.explanationCode,
      raw,
      port: activePort,
      action: { kind: 'open_board_config', label: bilingual(english, '检查板卡类型', 'Check the board type') },
    });
  }
  return null;
}

const k_upload_causes = new Set([
  'upload-board-disconnected',
  'upload-board-stopped-answering',
  'upload-tool-silent',
  'upload-port-not-serial',
  'upload-board-not-answering',
  'upload-board-other-chip',
  'upload-no-port-chosen',
  'upload-port-busy',
  'serial-port-unavailable',
]);

/** The cause of a failed upload that names no sketch line: the card the failure notice speaks for. */
export function upload_cause(issues: readonly CompileIssue[]): CompileIssue | undefined {
  return issues.find((candidate) => k_upload_causes.has(candidate.id));
}

const k_handshake = [
  /failed to connect to esp(?:32|8266)/i,
  /a fatal error occurred: failed to connect/i,
  /no serial data received/i,
  /wrong boot mode detected/i,
  /timed out waiting for packet header/i,
];

function esp_family(fqbn: string, text: string): 'esp8266' | 'esp32' {
  if (fqbn.startsWith('esp8266:esp8266:')) return 'esp8266';
  if (fqbn.startsWith('esp32:esp32:')) return 'esp32';
  if (/esp8266/i.test(text)) return 'esp8266';
  return 'esp32';
}

function handshake_issue(lines: string[], fqbn: string, english: boolean): CompileIssue | null {
  const raw = lines.find((line) => k_handshake.some((p) => p.test(line)));
  if (raw === undefined) return null;
  const family = esp_family(fqbn, lines.join('\n'));
  const name = family.toUpperCase();
  return issue({
    id: 'esp-upload-connect-failed',
    severity: 'error',
    title: bilingual(english, `${name} 未进入可上传状态`, `${name} did not enter upload mode`),
    summary: bilingual(english, '上传工具连接不上开发板的下载模式。', 'The uploader could not reach the board in download mode.'),
    suggestion: bilingual(english, '按住 BOOT 键再上传，出现 Connecting 后松开。', 'Hold BOOT while uploading and release it once Connecting appears.'),
    explanationCode: 'upload.esp_handshake_failed',
    explanationParams: { boardFamily: family },
    rawDiagnostic: raw.trim(),
    sourceLine: null,
    sourceFile: '',
    details: [],
    action: { kind: 'show_boot_help', label: bilingual(english, '查看上传握手帮助', 'Upload handshake help'), boardFamily: family },
  });
}

function environment_issue(changes: readonly string[], english: boolean): CompileIssue {
  return issue({
    id: 'board-config-changed',
    severity: 'notice',
    title: bilingual(english, '板卡或编译配置与上次成功构建不同', 'Board or build configuration differs from the last successful build'),
    summary: bilingual(english, '环境变化会让旧缓存失效，也可能是本次失败的原因。', 'Environment changes invalidate old caches and may explain this failure.'),
    suggestion: bilingual(english, '确认板卡、Core 版本与引用的库符合预期。', 'Check that the board, core version and included libraries are as intended.'),
    explanationCode: 'build.environment_changed',
    explanationParams: { changeCount: changes.length },
    rawDiagnostic: '',
    sourceLine: null,
    sourceFile: '',
    details: [...changes],
    action: { kind: 'open_board_config', label: bilingual(english, '打开板卡配置', 'Open board settings') },
  });
}

function identity(issue: CompileIssue): string {
  return JSON.stringify([issue.id, issue.sourceFile, issue.sourceLine, issue.sourceColumn ?? null, issue.explanationCode, issue.explanationParams, issue.rawDiagnostic]);
}

/** The issues a failed compile or upload log proves, in the order cards show them. */
export function collect_compile_issues(input: IssueInput): CompileIssue[] {
  const english = input.english ?? false;
  const lines = log_lines(input.log);
  const collected: CompileIssue[] = [...missing_header_issues(lines, english)];
  const tooLarge = firmware_too_large_issue(lines, english);
  if (tooLarge) collected.push(tooLarge);
  if (collected.length === 0) collected.push(...compiler_issues(lines, english, input.shownColumn));
  if (input.operation === 'upload') {
    const mismatch = flash_mismatch_issue(lines, english);
    if (mismatch) collected.push(mismatch);
    const activePort = input.activePort ?? '';
    const port =
      board_end_issue(lines, activePort, english) ??
      port_not_serial_issue(lines, english) ??
      no_port_issue(lines, english) ??
      board_answer_issue(lines, activePort, english) ??
      port_issue(lines, activePort, english) ??
      handshake_issue(lines, input.fqbn ?? '', english);
    if (port) collected.push(port);
  }
  if (input.environmentChanges && input.environmentChanges.length > 0) collected.push(environment_issue(input.environmentChanges, english));
  const seen = new Set<string>();
  return collected.filter((candidate) => {
    const key = identity(candidate);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}
