// How the build log panel colours each line: the first matching rule wins.
import { failure_in_language, type FailureWording } from '../commands/error_text';
export type LogLineTone = 'faint' | 'success' | 'error' | 'warning' | 'size' | 'timing' | 'diag' | 'artifact' | 'libraries' | 'libraries-none' | 'info' | 'plain';

const k_artifact_words = ['artifact', '.hex', '.bin', '.elf', '.eep'];
const k_library_words = ['using libraries', 'installed library paths', 'resolved custom libraries'];
// The program-space and RAM lines of a build: a view keeps them apart to bring them into sight.
const k_size_line = /^\s*(?:Sketch uses|Global variables use) /;

export function log_line_tone(line: string, successTagged = false): LogLineTone {
  if (line.trim() === '') return 'faint';
  if (successTagged) return 'success';
  const lower = line.toLowerCase();
  if (lower.includes('[error]') || lower.includes(' error:') || lower.includes('fatal') || lower.includes('failed')) return 'error';
  if (lower.includes('[warn]') || lower.includes('warning')) return 'warning';
  if (k_size_line.test(line)) return 'size';
  if (line.includes('[Timing]')) return 'timing';
  if (line.includes('[DIAG]')) return 'diag';
  if (line.includes('[INFO]')) {
    if (k_artifact_words.some((word) => lower.includes(word))) return 'artifact';
    if (k_library_words.some((word) => lower.includes(word))) return line.includes('(none)') ? 'libraries-none' : 'libraries';
    return 'info';
  }
  if (lower.startsWith('artifacts') || lower.startsWith('artifact:')) return 'artifact';
  return 'plain';
}

// The lines the core writes for its own diagnosis of a build (timings, cache and route decisions): the
// log keeps them, and a view folds them away from the lines a user reads.
const k_diagnostic_line = /^\[(?:Timing DIAG|Timing|DIAG|ZARN_DIAG)\] |^\[INFO\] (?:Zarn Forge |Build Engine: )/;

/** A stretch of the log's lines: the core's diagnostics, or the rest. */
export interface LogSection {
  diagnostic: boolean;
  /** The index of its first line in the log. */
  first: number;
  text: string;
}

/** The log cut into stretches of diagnostic and other lines; a blank line stays with the stretch before it. */
export function log_sections(text: string): LogSection[] {
  const sections: LogSection[] = [];
  const lines = text.split('\n');
  if (lines.at(-1) === '') lines.pop();
  lines.forEach((line, index) => {
    const last = sections.at(-1);
    const diagnostic = line.trim() === '' && last ? last.diagnostic : k_diagnostic_line.test(line);
    if (last && last.diagnostic === diagnostic) last.text += `${line}\n`;
    else sections.push({ diagnostic, first: index, text: `${line}\n` });
  });
  return sections;
}

export interface ToneRun {
  tone: LogLineTone;
  text: string;
  /** Set on a red line of its own that a block wrote: the view offers to select that block. */
  blockId?: string;
}

/**
 * The log as runs of consecutive lines of one tone, so that a view draws few elements. Only red lines are
 * asked for their block, so a long log of other lines costs no mapping.
 */
export function tone_runs(text: string, tag_of: (line: number) => unknown, block_of: (line: string) => string | null = () => null): ToneRun[] {
  const runs: ToneRun[] = [];
  const lines = text.split('\n');
  if (lines.at(-1) === '') lines.pop();
  lines.forEach((line, index) => {
    const tone = log_line_tone(line, tag_of(index) !== undefined);
    const blockId = tone === 'error' ? block_of(line) : null;
    const last = runs.at(-1);
    if (blockId !== null) runs.push({ tone, text: `${line}\n`, blockId });
    else if (last && last.tone === tone && last.blockId === undefined) last.text += `${line}\n`;
    else runs.push({ tone, text: `${line}\n` });
  });
  return runs;
}

// The core writes the lines of its own into a build's log in English after a tag, and the log keeps them
// so (what reads the log matches them). A Chinese page shows each line of a build's report in Chinese
// with the values it holds, and the tag of any other; the compiler's and the tools' lines stay as they
// came. The core's diagnosis of a build (timings, cache and route decisions) stays as written too.
const k_core_lines: FailureWording[] = [
    [
        /^\[INFO\] Compile parallel jobs: (\d+)$/, '[信息] 并行编译任务：$1',
        '[INFO] Compile parallel jobs: $1'
    ],
    [/^\[INFO\] Target Board: (.+)$/, '[信息] 目标板：$1', '[INFO] Target Board: $1'],
    [/^\[INFO\] Using Libraries: \(none\)$/, '[信息] 使用的库：无', '[INFO] Using Libraries: (none)'],
    [
        /^\[INFO\] Using Libraries: (\d+) path\(s\)$/, '[信息] 使用的库：$1 个路径',
        '[INFO] Using Libraries: $1 path(s)'
    ],
    [/^\[INFO\] Compile Profile: (\S+)(.*)$/, '[信息] 编译配置：$1$2', '[INFO] Compile Profile: $1$2'],
    [
        /^\[INFO\] Full Build: First-time compilation, building all dependencies(\.\.\.)?$/,
        '[信息] 完整构建：首次编译，正在构建全部依赖…',
        '[INFO] Full Build: First-time compilation, building all dependencies$1'
    ],
    [
        /^\[INFO\] Build cache directory detected; arduino-cli may still rebuild based on inputs\.$/,
        '[信息] 已有构建缓存目录；arduino-cli 仍可能按输入重新构建。',
        '[INFO] Build cache directory detected; arduino-cli may still rebuild based on inputs.'
    ],
    [
        /^\[INFO\] ccache compile acceleration enabled$/, '[信息] 已启用 ccache 编译加速',
        '[INFO] ccache compile acceleration enabled'
    ],
    [
        /^\[INFO\] Forced rebuild: bypassing existing ccache hits for this compile\.$/,
        '[信息] 强制重新构建：本次编译不使用已有的 ccache 命中。',
        '[INFO] Forced rebuild: bypassing existing ccache hits for this compile.'
    ],
    [
        /^\[INFO\] Cached build \(Exact Match\)$/, '[信息] 使用缓存的构建（完全一致）',
        '[INFO] Cached build (Exact Match)'
    ],
    [
        /^\[INFO\] Native Release: Arduino CLI owns the configured sketchbook library root\.$/,
        '[信息] 原生发布构建：所配置的项目库根目录由 Arduino CLI 管理。',
        '[INFO] Native Release: Arduino CLI owns the configured sketchbook library root.'
    ],
    [
        /^\[INFO\] Non-verbose CLI output mode; per-file compile counts unavailable\.$/,
        '[信息] Arduino CLI 未输出详细信息，无法统计逐个文件的编译次数。',
        '[INFO] Non-verbose CLI output mode; per-file compile counts unavailable.'
    ],
    [
        /^\[INFO\] Upload artifact manifest: sealed upload-ready artifacts\.$/,
        '[信息] 上传产物清单：已封存可上传的产物。',
        '[INFO] Upload artifact manifest: sealed upload-ready artifacts.'
    ],
    [
        /^\[INFO\] Upload artifact manifest revalidated before transport\.$/,
        '[信息] 上传产物清单已在传输前重新校验。',
        '[INFO] Upload artifact manifest revalidated before transport.'
    ],
    [/^\[INFO\] Build Directory: (.+)$/, '[信息] 构建目录：$1', '[INFO] Build Directory: $1'],
    [
        /^\[INFO\] Arduino CLI dependency summary \((\d+) line\(s\)\):$/,
        '[信息] Arduino CLI 依赖摘要（$1 行）：', '[INFO] Arduino CLI dependency summary ($1 line(s)):'
    ],
    [
        /^\[INFO\] Arduino CLI did not emit dependency summary lines in current output mode\.$/,
        '[信息] Arduino CLI 在当前输出模式下未给出依赖摘要。',
        '[INFO] Arduino CLI did not emit dependency summary lines in current output mode.'
    ],
    [
        /^\[INFO\] Zarn resolved custom libraries: \(none\)$/, '[信息] Zarn 解析的自定义库：无',
        '[INFO] Zarn resolved custom libraries: (none)'
    ],
    [
        /^\[INFO\] Zarn resolved custom libraries: (\d+) path\(s\)$/, '[信息] Zarn 解析的自定义库：$1 个路径',
        '[INFO] Zarn resolved custom libraries: $1 path(s)'
    ],
    [/^\[INFO\] Zarn Library Path: (.+)$/, '[信息] Zarn 库路径：$1', '[INFO] Zarn Library Path: $1'],
    [
        /^\[INFO\] Arduino installed library paths used: \(none\)$/, '[信息] 使用的 Arduino 已安装库路径：无',
        '[INFO] Arduino installed library paths used: (none)'
    ],
    [
        /^\[INFO\] Arduino installed library paths used: (\d+)(.*)$/,
        '[信息] 使用的 Arduino 已安装库路径：$1$2', '[INFO] Arduino installed library paths used: $1$2'
    ],
    [/^\[INFO\] Arduino Library Path: (.+)$/, '[信息] Arduino 库路径：$1', '[INFO] Arduino Library Path: $1'],
    [
        /^\[INFO\] Firmware Artifacts \((\d+)\):$/, '[信息] 固件产物（$1）：',
        '[INFO] Firmware Artifacts ($1):'
    ],
    [/^\[INFO\] Artifact: (.+)$/, '[信息] 产物：$1', '[INFO] Artifact: $1'],
    [
        /^\[WARN\] No firmware artifact \(([^)]*)\) found in (.+)$/, '[警告] 在 $2 中没有找到固件产物（$1）',
        '[WARN] No firmware artifact ($1) found in $2'
    ],
    [
        /^\[INFO\] Foreground compile finished; preserved cache state for the next build\.$/,
        '[信息] 前台编译完成，已为下次构建保留缓存状态。',
        '[INFO] Foreground compile finished; preserved cache state for the next build.'
    ],
    [
        /^\[ZARN\] Compile target: (.+?) \| profile: (\S+) \| path: (\S+)$/,
        '[ZARN] 编译目标：$1 | 配置：$2 | 路径：$3', '[ZARN] Compile target: $1 | profile: $2 | path: $3'
    ],
    [
        /^\[ZARN\] Compile target: (.+?) \| profile: (\S+)$/, '[ZARN] 编译目标：$1 | 配置：$2',
        '[ZARN] Compile target: $1 | profile: $2'
    ],
    [
        /^\[WARN\] Build box unavailable: this system gives programs no namespaces of their own, so this build's programs run unboxed and can read your files\.$/,
        '[警告] 构建隔离箱不可用：本系统不给程序独立的命名空间，本次构建的程序在隔离箱外运行，能读取你的文件。',
        '[WARN] Build box unavailable: this system gives programs no namespaces of their own, so this build\'s programs run unboxed and can read your files.'
    ],
    [
        /^\[WARN\] Build box unavailable: bubblewrap \(bwrap\) could not be started, so this build's programs run unboxed and can read your files\.$/,
        '[警告] 构建隔离箱不可用：无法启动 bubblewrap（bwrap），本次构建的程序在隔离箱外运行，能读取你的文件。',
        '[WARN] Build box unavailable: bubblewrap (bwrap) could not be started, so this build\'s programs run unboxed and can read your files.'
    ],
    [
        /^\[WARN\] Build box unavailable: bubblewrap made the box's namespaces but could not mount its folders, so this build's programs run unboxed and can read your files\.$/,
        '[警告] 构建隔离箱不可用：bubblewrap 已建立命名空间，但无法挂载隔离箱的文件夹，本次构建的程序在隔离箱外运行，能读取你的文件。',
        '[WARN] Build box unavailable: bubblewrap made the box\'s namespaces but could not mount its folders, so this build\'s programs run unboxed and can read your files.'
    ],
    [/^\[INFO\] /, '[信息] ', '[INFO] '],
    [/^\[WARN\] /, '[警告] ', '[WARN] '],
    [/^\[ERROR\] /, '[错误] ', '[ERROR] '],
];

/** A line of the log as a page in the given language shows it. */
export function log_line_in_language(line: string, english: boolean): string {
  return english || k_diagnostic_line.test(line) ? line : failure_in_language(line, english, k_core_lines);
}
