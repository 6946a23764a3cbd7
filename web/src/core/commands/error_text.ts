import type { Translate } from '../../i18n/i18n';
// How a failed command or operation reads to the user.

/** An error's message, or the rejection value itself as text (commands reject with plain strings). */
export function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A core text's start and what it reads as in Chinese and in English. */
export type FailureWording = [RegExp, string, string];

/** A core's failure text with its known start said in the interface language; other texts stay as they are. */
export function failure_in_language(error: unknown, english: boolean, wordings: readonly FailureWording[]): string {
  const text = error_text(error);
  const found = wordings.find(([start]) => start.test(text));
  return found ? text.replace(found[0], english ? found[2] : found[1]) : text;
}

// The file manager commands answer in Chinese around their reason; the English interface says it in English.
const k_open_failures: FailureWording[] = [
  [/^无法打开资源管理器：/, '无法打开资源管理器：', 'Cannot open the file manager: '],
  [/^路径不存在：/, '路径不存在：', 'The path does not exist: '],
];

// The reasons the file manager commands give (in English), as the Chinese interface says them.
const k_open_reasons: FailureWording[] = [
  [/^the folder does not exist$/, '文件夹不存在', 'the folder does not exist'],
  [
    /^no program that can show folders is installed \(xdg-open found none\); install a file manager$/,
    '没有可以显示文件夹的程序（xdg-open 未找到）；请安装文件管理器',
    'no program that can show folders is installed (xdg-open found none); install a file manager',
  ],
  [
    /^the file manager could not show the folder \(xdg-open exit code (\d+)\)$/,
    '文件管理器无法显示该文件夹（xdg-open 退出码 $1）',
    'the file manager could not show the folder (xdg-open exit code $1)',
  ],
];

/** Why a folder could not be shown, in the interface language: the command's own start and its reason. */
export function open_failure_text(error: unknown, english: boolean): string {
  const text = failure_in_language(error, english, k_open_failures);
  const start = k_open_failures.map((wording) => (english ? wording[2] : wording[1])).find((said) => text.startsWith(said)) ?? '';
  return start + failure_in_language(text.slice(start.length), english, k_open_reasons);
}

// How the core or the shell starts a refusal of a path the page named: "<start><path>: <reason>".
const k_path_refusal_starts: ReadonlyArray<[string, string, string]> = [
  ['forbidden path: ', '路径被拒绝：', 'Path refused: '],
  ['cannot read as text: ', '无法作为文本读取：', 'Cannot read as text: '],
];

// Why the core or the shell refused a path the page named, after the start and the path.
const k_path_refusal_reasons: ReadonlyArray<[string, string, string]> = [
  ['not an absolute path', '不是绝对路径', 'not an absolute path'],
  ['in the system\'s own folders', '位于系统自身的文件夹中', 'in the system\'s own folders'],
  [
    'outside the app\'s folders, the project folders and what was picked in a dialog',
    '不在应用自身的文件夹、工程文件夹和本次在对话框中选择的位置之内',
    'outside the app\'s folders, the project folders and what was picked in a dialog',
  ],
  [
    'outside the project folders and what was picked in a dialog, where the page may write',
    '不在可以写入的工程文件夹和本次在对话框中选择的位置之内',
    'outside the project folders and what was picked in a dialog, where the page may write',
  ],
  [
    'in the app\'s installed tools, packages or settings, which change only through the app\'s own commands',
    '位于应用已安装的工具、软件包或设置中，这些只能通过应用自己的命令更改',
    'in the app\'s installed tools, packages or settings, which change only through the app\'s own commands',
  ],
  [
    'in the app\'s private folders, which only the app itself opens',
    '位于应用的私有文件夹中，只有应用自己可以打开',
    'in the app\'s private folders, which only the app itself opens',
  ],
  ['the file is not UTF-8', '文件不是 UTF-8 编码', 'the file is not UTF-8'],
];

/** A refusal of a path the page named, said in the interface language; any other value as it is. */
export function path_refusal_in_language(error: unknown, t: Translate): unknown {
  if (typeof error !== 'string') return error;
  const start = k_path_refusal_starts.find(([text]) => error.startsWith(text));
  if (!start) return error;
  const rest = error.slice(start[0].length);
  const reason = k_path_refusal_reasons.find(([text]) => rest.endsWith(`: ${text}`));
  const path = reason ? rest.slice(0, rest.length - reason[0].length - 2) : rest;
  const refused = t('common:errorText.text', { value: start[1], path, value2: start[2] });
  return reason ? refused + t('common:errorText.text2', { value: reason[1], value2: reason[2] }) : refused;
}
