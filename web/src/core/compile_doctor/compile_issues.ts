// Compile issues: compiler, linker and uploader failures of a build log turned into cards with a
// certain cause, a place and one action. Only lines that prove a cause become issues.

import type { ShownColumn } from '../build_run/compile_context';
import type { BoundarySection } from '../codegen/markers';
import { bilingual, log_lines } from './log_text';
import { refusal_of, refusal_text } from '../commands/refusals';
import { board_platform, type BoardText } from '../board_text/board_text';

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
  /** The build's board, to tell ESP8266 from ESP32 uploads. */
  board?: BoardText | null;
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
        title: bilingual(english, 'build:compileIssues.missingHeader', { header }),
        summary: bilingual(english, 'build:compileIssues.theBuildNeedsButNeither', { header }),
        suggestion: bilingual(english, 'build:compileIssues.searchTheLibraryManagerFor', { header }),
        explanationCode: 'compile.missing_header',
        explanationParams: { header },
        rawDiagnostic: raw.trim(),
        sourceLine: at?.line ?? null,
        sourceFile: at?.file ?? '',
        details: [header],
        action: { kind: 'library_search', label: bilingual(english, 'build:compileIssues.search', { header }), query: header },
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

function capacity_class(line: string, english: boolean): [string, string] {
  // Only the linker's words count: a folder named "data" in a path says nothing about the region.
  const text = line.replace(/\S*[\\/]\S*/g, ' ').toLowerCase();
  if (text.includes('iram')) return ['compile.capacity.iram', bilingual(english, 'build:compileIssues.theProgramExceedsTheIram')];
  if (text.includes('dram')) return ['compile.capacity.dram', bilingual(english, 'build:compileIssues.theProgramExceedsTheDram')];
  if (/\b(?:data|bss)\b/.test(text)) return ['compile.capacity.ram', bilingual(english, 'build:compileIssues.theProgramExceedsTheRam')];
  if (['sketch too big', 'text section exceeds', 'program storage space', '.text', 'flash', 'irom'].some((word) => text.includes(word))) {
    return ['compile.capacity.flash', bilingual(english, 'build:compileIssues.theProgramExceedsTheFlash')];
  }
  return ['compile.capacity.target_region', bilingual(english, 'build:compileIssues.theBuildOutputExceedsIts')];
}

function firmware_too_large_issue(lines: string[], english: boolean): CompileIssue | null {
  const raw = lines.find((line) => k_too_large.some((pattern) => pattern.test(line)));
  if (raw === undefined) return null;
  const [code, title] = capacity_class(raw, english);
  return issue({
    id: 'firmware-too-large',
    severity: 'error',
    title,
    summary: bilingual(english, 'build:compileIssues.theFirmwareDoesNotFit'),
    suggestion: bilingual(english, 'build:compileIssues.useFewerLargeArraysStrings'),
    explanationCode: code,
    explanationParams: {},
    rawDiagnostic: raw.trim(),
    sourceLine: null,
    sourceFile: '',
    details: [],
    action: { kind: 'show_resources', label: bilingual(english, 'build:compileIssues.showResources') },
  });
}

const q = '[\'‘’`]';
const k_diagnostic_classes: {
  pattern: RegExp;
  code: string;
  params: (m: RegExpExecArray) => Record<string, string>;
  title: (m: RegExpExecArray, english: boolean) => string;
}[] = [
  { pattern: new RegExp(`${q}([^'‘’\`]+)${q}\\s+was not declared in this scope`, 'i'), code: 'undeclared_symbol', params: (m) => ({ symbol: m[1] }), title: (m, english) => bilingual(english, 'build:compileIssues.nameIsNotDeclared', { value: m[1] }) },
  { pattern: new RegExp(`${q}([^'‘’\`]+)${q}\\s+does not name a type`, 'i'), code: 'unknown_type', params: (m) => ({ typeName: m[1] }), title: (m, english) => bilingual(english, 'build:compileIssues.typeIsUnknown', { value: m[1] }) },
  {
    pattern: new RegExp(`${q}(?:class |struct )?([^'‘’\`]+)${q}\\s+has no member named\\s+${q}([^'‘’\`]+)${q}`, 'i'),
    code: 'missing_member',
    params: (m) => ({ typeName: m[1], member: m[2] }),
    title: (m, english) => bilingual(english, 'build:compileIssues.theLibraryHasNo', { value: m[2] }),
  },
  { pattern: new RegExp(`redefinition of\\s+${q}?([^'‘’\`]+?)${q}?\\s*$`, 'i'), code: 'redefinition', params: (m) => ({ symbol: m[1] }), title: (m, english) => bilingual(english, 'build:compileIssues.isDefinedTwice', { value: m[1] }) },
  { pattern: /conflicting declaration/i, code: 'conflicting_declaration', params: () => ({}), title: (_, english) => bilingual(english, 'build:compileIssues.declarationsOfOneNameConflict') },
  { pattern: /no matching function for call to/i, code: 'no_matching_function', params: () => ({}), title: (_, english) => bilingual(english, 'build:compileIssues.theCallDoesNotMatch') },
  { pattern: /too (?:few|many)\b.*arguments to function/i, code: 'argument_count', params: () => ({}), title: (_, english) => bilingual(english, 'build:compileIssues.wrongNumberOfFunctionArguments') },
  { pattern: /invalid conversion from|cannot convert/i, code: 'invalid_conversion', params: () => ({}), title: (_, english) => bilingual(english, 'build:compileIssues.dataTypesDoNotMatch') },
  { pattern: new RegExp(`expected\\s+${q}?;${q}?\\s+before`, 'i'), code: 'expected_semicolon', params: () => ({}), title: (_, english) => bilingual(english, 'build:compileIssues.thePrecedingCodeIsIncomplete') },
  { pattern: /expected.*before/i, code: 'incomplete_syntax', params: () => ({}), title: (_, english) => bilingual(english, 'build:compileIssues.anExpressionOrStatementIs') },
  { pattern: /stray.*in program/i, code: 'stray_character', params: () => ({}), title: (_, english) => bilingual(english, 'build:compileIssues.theCodeHasACharacter') },
];

const k_diagnostic_explanations: Record<string, { summary: string; suggestion: string }> = {
  undeclared_symbol: { summary: 'build:compileIssues.theCodeUsesAVariable', suggestion: 'build:compileIssues.createOrDeclareItFirst' },
  unknown_type: { summary: 'build:compileIssues.aTypeTheCodeUses', suggestion: 'build:compileIssues.installAndIncludeTheLibrary' },
  missing_member: { summary: 'build:compileIssues.theInstalledLibraryVersionLacks', suggestion: 'build:compileIssues.useALibraryVersionThat' },
  redefinition: { summary: 'build:compileIssues.oneNameIsDefinedTwice', suggestion: 'build:compileIssues.removeTheDuplicateDefinitionOr' },
  conflicting_declaration: { summary: 'build:compileIssues.oneNameIsDeclaredSeveral', suggestion: 'build:compileIssues.giveTheVariableOneType' },
  no_matching_function: { summary: 'build:compileIssues.noLibraryFunctionMatchesThe', suggestion: 'build:compileIssues.checkThatTheBlockArguments' },
  argument_count: { summary: 'build:compileIssues.theCallPassesADifferent', suggestion: 'build:compileIssues.addTheMissingArgumentsOr' },
  invalid_conversion: { summary: 'build:compileIssues.aValueIsUsedWhere', suggestion: 'build:compileIssues.checkThatTheInsertedBlock' },
  expected_semicolon: { summary: 'build:compileIssues.theStatementBeforeTheError', suggestion: 'build:compileIssues.checkThatThePreviousBlock' },
  incomplete_syntax: { summary: 'build:compileIssues.anExpressionOrStatementIs2', suggestion: 'build:compileIssues.checkForEmptyInputsOr' },
  stray_character: { summary: 'build:compileIssues.theCodeHoldsACharacter', suggestion: 'build:compileIssues.replaceFullWidthPunctuationWith' },
  generic: { summary: 'build:compileIssues.theCompilerReportedASource', suggestion: 'build:compileIssues.seeTheErrorLocationIn' },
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
    let title = bilingual(english, 'build:compileIssues.sourceCompileError');
    for (const kind of k_diagnostic_classes) {
      const m = kind.pattern.exec(message);
      if (!m) continue;
      code = kind.code;
      params = kind.params(m);
      title = kind.title(m, english);
      break;
    }
    const explanation = k_diagnostic_explanations[code];
    const place = column === undefined ? bilingual(english, 'build:compileIssues.line', { line }) : bilingual(english, 'build:compileIssues.lineColumn', { line, column });
    found.push(
      issue({
        id: 'compiler-diagnostic',
        severity: 'error',
        title,
        summary: bilingual(english, explanation.summary),
        suggestion: bilingual(english, explanation.suggestion),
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
      title: bilingual(english, 'build:compileIssues.configuredFlashIsLargerThan'),
      summary: bilingual(english, 'build:compileIssues.theBoardSettingsSayOf', { value: match[2], value2: match[3] }),
      suggestion: bilingual(english, 'build:compileIssues.chooseTheFlashSizeThe'),
      explanationCode: 'upload.physical_flash_mismatch',
      explanationParams: { configured: match[2], detected: match[3] },
      rawDiagnostic: raw.trim(),
      sourceLine: null,
      sourceFile: '',
      details: [match[2], match[3]],
      action: { kind: 'open_board_config', label: bilingual(english, 'build:compileIssues.openBoardSettings') },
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
  fields: Pick<CompileIssue, 'id' | 'title' | 'summary' | 'suggestion' | 'explanationCode'> & { raw: string; port: string; english: boolean; action?: IssueAction },
): CompileIssue {
  return issue({
    id: fields.id,
    severity: 'error',
    title: fields.title,
    summary: fields.summary,
    suggestion: fields.suggestion,
    explanationCode: fields.explanationCode,
    explanationParams: fields.port ? { port: fields.port } : {},
    // The line that proves the cause: a refusal of the core's own in the card's language, a tool's as it came.
    rawDiagnostic: refusal_text(fields.raw.trim(), (key, vars) => bilingual(fields.english, key, vars)),
    sourceLine: null,
    sourceFile: '',
    details: fields.port ? [fields.port] : [],
    ...(fields.action ? { action: fields.action } : {}),
  });
}

function rescan_action(port: string, english: boolean): IssueAction {
  return { kind: 'rescan_ports', label: bilingual(english, 'build:compileIssues.rescanPorts'), ...(port ? { port } : {}) };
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
    title: port ? bilingual(english, 'build:compileIssues.cannotUseSerialPort', { port }) : bilingual(english, 'build:compileIssues.cannotUseTheSerialPort'),
    summary: missing
      ? bilingual(english, 'build:compileIssues.thePortDoesNotExist')
      : bilingual(english, 'build:compileIssues.theUploaderCannotOpenThe'),
    suggestion: missing
      ? bilingual(english, 'build:compileIssues.connectTheBoardRescanThe')
      : bilingual(english, 'build:compileIssues.closeProgramsThatHoldThe'),
    explanationCode: 'upload.serial_port_unavailable',
    raw,
    port,
    english,
    action: rescan_action(port, english),
  });
}

// The core's answers to a port that is no serial port or not there, a board that went away during the
// upload, a write that stood still, a tool that fell silent, a bootloader that never answered and one that
// answered for another chip; each is the first line of the failure.
const k_no_port = /^No serial port at (.+)$/;
const k_board_disconnected = /the board was disconnected during the upload/i;
const k_board_stopped_answering = /the board stopped answering during the write/i;
const k_tool_silent = /the upload tool stopped responding while the board's port was still present/i;
const k_board_not_answering = /^Upload failed: the board does not answer\./;
// avrdude's own words for the missing answer, the evidence the card shows.
const k_no_answer_evidence = /programmer is not responding|not in sync/i;
const k_board_other_chip = /^Upload failed: the board has another chip than the chosen board type\./;
const k_board_wiring_fault = /^Upload failed: the board answered with a blank device signature\b/;
const k_blank_signature_evidence = /device signature = 0x(?:000000|ffffff)\s*$/i;
const k_other_chip_evidence = /device signature = |expected signature for /i;

// The port rules' refusals of a path that is no port, by what it is instead; each offers the port list again.
const k_port_refusals: Record<string, { id: string; title: string; summary: string; suggestion: string; explanationCode: string }> = {
  portNotSerial: {
    id: 'upload-port-not-serial',
    title: 'build:compileIssues.isNotASerialPort',
    summary: 'build:compileIssues.theChosenPortIsA',
    suggestion: 'build:compileIssues.rescanThePortsAndChoose',
    explanationCode: 'upload.port_not_serial',
  },
  portTerminalInUse: {
    id: 'upload-port-terminal-in-use',
    title: 'build:compileIssues.isATerminalInUse',
    summary: 'build:compileIssues.theChosenPortIsATerminalInUse',
    suggestion: 'build:compileIssues.chooseTheBoardsPortNotATerminal',
    explanationCode: 'upload.port_terminal_in_use',
  },
  portTerminalNotAdded: {
    id: 'upload-port-not-added',
    title: 'build:compileIssues.isAPseudoTerminalNotAdded',
    summary: 'build:compileIssues.theChosenPortIsAPseudoTerminal',
    suggestion: 'build:compileIssues.addThePortInThePortMenu',
    explanationCode: 'upload.port_not_added',
  },
};

function port_not_serial_issue(lines: string[], english: boolean): CompileIssue | null {
  for (const line of lines) {
    const refusal = refusal_of(line);
    const card = refusal ? k_port_refusals[refusal.kind] : undefined;
    if (!refusal || !card) continue;
    const port = refusal.values.port ?? '';
    return upload_cause_issue({
      id: card.id,
      title: bilingual(english, card.title, { port }),
      summary: bilingual(english, card.summary),
      suggestion: bilingual(english, card.suggestion),
      explanationCode: card.explanationCode,
      raw: line,
      port,
      english,
      action: rescan_action(port, english),
    });
  }
  return null;
}

function no_port_issue(lines: string[], english: boolean): CompileIssue | null {
  const raw = lines.find((line) => k_no_port.test(line.trim()));
  if (raw === undefined) return null;
  const port = k_no_port.exec(raw.trim())![1];
  return upload_cause_issue({
    id: 'serial-port-unavailable',
    title: bilingual(english, 'build:compileIssues.cannotUseSerialPort', { port }),
    summary: bilingual(english, 'build:compileIssues.thePortDoesNotExist'),
    suggestion: bilingual(english, 'build:compileIssues.connectTheBoardRescanThe'),
    explanationCode: 'upload.serial_port_unavailable',
    raw,
    port,
    english,
    action: rescan_action(port, english),
  });
}

// The ends of an upload the core names in its answer, each a card; those of the board's port offer the
// port list again.
const k_board_ends: {
  id: string;
  pattern: RegExp;
  title: string;
  summary: string;
  suggestion: string;
  explanationCode: string;
  rescan: boolean;
}[] = [
  {
    id: 'upload-board-disconnected',
    pattern: k_board_disconnected,
    title: 'build:compileIssues.theBoardWasDisconnectedDuring',
    summary: 'build:compileIssues.theBoardSPortWent',
    suggestion: 'build:compileIssues.reconnectTheBoardRescanThe',
    explanationCode: 'upload.board_disconnected',
    rescan: true,
  },
  {
    id: 'upload-board-stopped-answering',
    pattern: k_board_stopped_answering,
    title: 'build:compileIssues.theBoardStoppedAnsweringDuring',
    summary: 'build:compileIssues.theBoardStoppedAnsweringOnce',
    suggestion: 'build:compileIssues.unplugTheBoardPlugIt',
    explanationCode: 'upload.board_stopped_answering',
    rescan: true,
  },
  {
    id: 'upload-tool-silent',
    pattern: k_tool_silent,
    title: 'build:compileIssues.theUploadToolStoppedResponding',
    summary: 'build:compileIssues.theUploadToolPrintedNothing',
    suggestion: 'build:compileIssues.unplugTheBoardPlugIt2',
    explanationCode: 'upload.tool_silent',
    rescan: true,
  },
  {
    id: 'upload-no-port-chosen',
    pattern: /^Upload failed: no port is chosen\./,
    title: 'build:compileIssues.noPortIsChosen',
    summary: 'build:compileIssues.anUploadNeedsTheBoard',
    suggestion: 'build:compileIssues.chooseTheBoardSPort',
    explanationCode: 'upload.no_port_chosen',
    rescan: true,
  },
  {
    id: 'upload-port-busy',
    pattern: /^上传未开始：串口监视器、真机体检或另一项上传正在使用串口，请稍后重试$/,
    title: 'build:compileIssues.thePortIsInUse',
    summary: 'build:compileIssues.theSerialMonitorADevice',
    suggestion: 'build:compileIssues.waitForItToEnd',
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
      title: bilingual(english, end.title),
      summary: bilingual(english, end.summary),
      suggestion: bilingual(english, end.suggestion),
      explanationCode: end.explanationCode,
      raw,
      port: activePort,
      english,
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
  title: string;
  summary: string;
  suggestion: string;
  explanationCode: string;
  /** What the card offers: the board type (a wrong type makes the answer), or the port list again. */
  offers: 'board_config' | 'rescan';
}[] = [
  {
    id: 'upload-board-not-answering',
    headline: k_board_not_answering,
    evidence: k_no_answer_evidence,
    title: 'build:compileIssues.theBoardDoesNotAnswer',
    summary: 'build:compileIssues.thePortOpensButThe',
    suggestion: 'build:compileIssues.checkThatTheBoardType',
    explanationCode: 'upload.board_not_answering',
    offers: 'board_config',
  },
  {
    id: 'upload-board-wiring-fault',
    headline: k_board_wiring_fault,
    evidence: k_blank_signature_evidence,
    title: 'build:compileIssues.theBoardsAnswersDoNotArriveWhole',
    summary: 'build:compileIssues.theBoardAnsweredWithABlankSignature',
    suggestion: 'build:compileIssues.checkTheCableConnectionsAndPower',
    explanationCode: 'upload.board_wiring_fault',
    offers: 'rescan',
  },
  {
    id: 'upload-board-other-chip',
    headline: k_board_other_chip,
    evidence: k_other_chip_evidence,
    title: 'build:compileIssues.theBoardSChipIs',
    summary: 'build:compileIssues.theBoardSBootloaderAnswered',
    suggestion: 'build:compileIssues.chooseTheTypeOfThe',
    explanationCode: 'upload.board_other_chip',
    offers: 'board_config',
  },
];

function board_answer_issue(lines: string[], activePort: string, english: boolean): CompileIssue | null {
  for (const answer of k_board_answers) {
    const headline = lines.findIndex((line) => answer.headline.test(line.trim()));
    if (headline < 0) continue;
    const raw = lines.slice(headline + 1).find((line) => answer.evidence.test(line)) ?? lines[headline];
    return upload_cause_issue({
      id: answer.id,
      title: bilingual(english, answer.title),
      summary: bilingual(english, answer.summary),
      suggestion: bilingual(english, answer.suggestion),
      explanationCode: answer.explanationCode,
      raw,
      port: activePort,
      english,
      action:
        answer.offers === 'rescan'
          ? rescan_action(activePort, english)
          : { kind: 'open_board_config', label: bilingual(english, 'build:compileIssues.checkTheBoardType') },
    });
  }
  return null;
}

const k_upload_causes = new Set([
  'upload-board-disconnected',
  'upload-board-stopped-answering',
  'upload-tool-silent',
  'upload-port-not-serial',
  'upload-port-terminal-in-use',
  'upload-port-not-added',
  'upload-board-wiring-fault',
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

function esp_family(board: BoardText | null, text: string): 'esp8266' | 'esp32' {
  const platform = board === null ? '' : board_platform(board);
  if (platform === 'esp8266:esp8266') return 'esp8266';
  if (platform === 'esp32:esp32') return 'esp32';
  if (/esp8266/i.test(text)) return 'esp8266';
  return 'esp32';
}

function handshake_issue(lines: string[], board: BoardText | null, english: boolean): CompileIssue | null {
  const raw = lines.find((line) => k_handshake.some((p) => p.test(line)));
  if (raw === undefined) return null;
  const family = esp_family(board, lines.join('\n'));
  const name = family.toUpperCase();
  return issue({
    id: 'esp-upload-connect-failed',
    severity: 'error',
    title: bilingual(english, 'build:compileIssues.didNotEnterUploadMode', { name }),
    summary: bilingual(english, 'build:compileIssues.theUploaderCouldNotReach'),
    suggestion: bilingual(english, 'build:compileIssues.holdBootWhileUploadingAnd'),
    explanationCode: 'upload.esp_handshake_failed',
    explanationParams: { boardFamily: family },
    rawDiagnostic: raw.trim(),
    sourceLine: null,
    sourceFile: '',
    details: [],
    action: { kind: 'show_boot_help', label: bilingual(english, 'build:compileIssues.uploadHandshakeHelp'), boardFamily: family },
  });
}

function environment_issue(changes: readonly string[], english: boolean): CompileIssue {
  return issue({
    id: 'board-config-changed',
    severity: 'notice',
    title: bilingual(english, 'build:compileIssues.boardOrBuildConfigurationDiffers'),
    summary: bilingual(english, 'build:compileIssues.environmentChangesInvalidateOldCaches'),
    suggestion: bilingual(english, 'build:compileIssues.checkThatTheBoardCore'),
    explanationCode: 'build.environment_changed',
    explanationParams: { changeCount: changes.length },
    rawDiagnostic: '',
    sourceLine: null,
    sourceFile: '',
    details: [...changes],
    action: { kind: 'open_board_config', label: bilingual(english, 'build:compileIssues.openBoardSettings') },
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
      handshake_issue(lines, input.board ?? null, english);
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
