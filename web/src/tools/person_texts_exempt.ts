// The texts of the page that are no interface text of the dictionaries, each with its reason: the files
// that read or write texts in a fixed form (a folder ends with '/'), and single texts of a file.

export interface Exemption {
  /** A file within web/src, or a folder ending with '/'. */
  path: string;
  reason: string;
  /** Only these texts of the file (a template's values read `${}`); the whole file without them. */
  texts?: readonly string[];
}

const k_model = 'goes to the model in the form its tool contract fixes, and is stored with the chat; the panel shows a person its view of it';
const k_core_form = "reads the core's or the toolchain's output, which the core writes in its fixed Chinese form";

const k_dictionaries: Exemption[] = [
  { path: 'i18n/zh_cn/', reason: 'the Chinese dictionary, a file per namespace' },
  { path: 'i18n/agent_written.ts', reason: "the agent's records in the one form they are written in, which the Chinese dictionary holds" },
  { path: 'tools/person_texts_exempt.ts', reason: "this list, which names the texts it lets pass" },
  { path: 'blocks/language/', reason: 'the block translation dictionary and its reader' },
  { path: 'blocks/catalogue/', reason: 'the blocks are written in the block language, translated by the block dictionary where they are drawn' },
];

const k_model_facing: Exemption[] = [
  { path: 'core/ai/agent/', reason: `the agent's tools, records and checks: their text ${k_model}` },
  { path: 'blocks/agent/', reason: `the agent's block tools: their text ${k_model}` },
  { path: 'core/ai/library/', reason: `the library tools' refusals are tool results that ${k_model}` },
  { path: 'core/ai/behavior/', reason: `the behaviour check's reasons are written into the verification record that ${k_model}` },
  { path: 'core/ai/context_budget.ts', reason: `the history to compact ${k_model}` },
  { path: 'core/ai/attachments.ts', reason: `the request that goes with attachments alone ${k_model}` },
  { path: 'core/ai/redaction.ts', reason: `restores the model's tool arguments; its placeholders and refusal ${k_model}` },
  {
    path: 'features/ai/task_tools.ts',
    reason: `refusals of the device, source and candidate tools: each ${k_model}`,
    texts: ['设备已切换或正在使用，未执行串口操作', '工程忙碌、受保护或有未保存的源码，请处理后重试', '工程附带文件有未保存的修改，请先保存后再验证'],
  },
  {
    path: 'features/ai/use_agent_run.ts',
    reason: `the attachment list and the pending reason: each ${k_model}`,
    texts: ['${}\n本次附件清单（文本用 read_attachment 读取）：${}', '上一轮的问题尚未得到新信息，请确认这次改动适用于当前工程。'],
  },
  { path: 'features/ai/use_chat_store.ts', reason: `the hidden key's mark in the stored draft ${k_model}`, texts: ['[已隐藏 API 密钥]'] },
];

const k_fixed_forms: Exemption[] = [
  { path: 'core/commands/error_text.ts', reason: "the core's refusals, matched to say them in the page's language" },
  { path: 'core/build_run/progress.ts', reason: k_core_form },
  { path: 'core/build_run/log_lines.ts', reason: k_core_form },
  { path: 'core/compile_doctor/log_text.ts', reason: "the Chinese target line the build log may hold, matched to read the log's FQBN" },
  { path: 'core/resource_figures/linker_map.ts', reason: "a contribution's label in the form its record fixes; the resource panel names it in the interface language" },
  { path: 'core/serial_plot/csv_headers.ts', reason: 'the legacy CSV header form, written in Chinese when the user chooses it' },
  { path: 'core/export/note_privacy.ts', reason: "the marks that hide private values in the notes an acceptance record stores, in the record's fixed form" },
  { path: 'core/search/block_search.ts', reason: 'words matched against what a person types into the search, never shown' },
  { path: 'core/export/diagnostic_request.ts', reason: "a context field of the diagnostic bundle in the form its Chinese summary fixes; the dialog names the stage itself" },
  { path: 'core/boards/catalogue.ts', reason: "the built-in boards' descriptions, a field of their records that no screen shows" },
  { path: 'core/boards/pin_preflight.ts', reason: "the block and role names the preflight's records and search carry; the pin panel names each issue by its code" },
  { path: 'features/dashboard/resource_links.ts', reason: 'the makers name themselves so, in either interface' },
  { path: 'core/codegen/markers.ts', reason: 'guards the markers the generator writes itself; the source map reader drops a bad one', texts: ['源码映射边界缺少 boundaryId', '源码映射边界缺少 blockId'] },
  { path: 'features/settings/settings_dialog.tsx', reason: 'a language is named in its own language in either interface', texts: ['简体中文'] },
  { path: 'blocks/families/pins_io.ts', reason: "the generator's refusal is written in the block language, translated by the block dictionary where it is shown" },
  { path: 'core/device_health/check_texts.ts', reason: "the device check's titles and evidence the core writes in its fixed Chinese form, matched to say them in the page's language" },
  { path: 'core/device_health/device_health.ts', reason: "the mark of a hidden MAC address in the check's fixed form; the panel says it in the page's language", texts: ['[已隐藏完整 MAC]'] },
  { path: 'core/export/bundle_view.ts', reason: "the diagnostic bundle's summary and packaging notes in the Chinese form the bundle stores, matched to say them in the page's language" },
  { path: 'core/ai/request_failure.ts', reason: "the core's refusal to send a request it could not redact, matched to say it in the page's language" },
  { path: 'core/boards/repository_failure.ts', reason: "the core's refusals of a repository listing, matched to say them in the page's language" },
  { path: 'core/settings/data_storage.ts', reason: "the core's labels of its paths and its storage refusals, written in its fixed Chinese form and matched to say them in the page's language" },
  {
    path: 'core/source_mode/imported_sketch.ts',
    reason: "the core's refusals of a source file, matched to say them in the page's language",
    texts: [
      '源码必须使用 UTF-8 编码',
      '不是普通文件（可能是文件夹、设备、FIFO 或套接字）',
      '文件超过 8 MiB 上限',
      '源码超过 1 MiB 上限',
      '源码不能包含空字符',
      '仅支持 .ino 源码和 .zarnsrc 源码工程',
      '源码中的 Zarn 板卡配置注释损坏',
      '源码板卡配置格式错误',
      '源码板卡配置损坏：',
    ],
  },
  { path: 'core/build_run/answers.ts', reason: `the upload's warning line of a failed baseline save: ${k_core_form}`, texts: ['[WARN] 本次上传成功，但‘上一个可用版本’保存失败：'] },
  { path: 'core/export/acceptance_report.ts', reason: `the upload's warning line of a failed baseline save: ${k_core_form}`, texts: ['[WARN] 本次上传成功，但‘上一个可用版本’保存失败：'] },
  { path: 'core/build_run/build_log.ts', reason: 'a line of the build log, which the acceptance record stores with the log in its fixed form', texts: ['[Zarn] 较早的构建日志已从界面内存中截断；当前保留最新日志。'] },
  { path: 'features/export/acceptance_dialog.tsx', reason: "the core's fixed word on an unsigned package, matched to say it in the page's language", texts: ['完整性已校验，但该本地容器未包含发布者身份签名。'] },
  { path: 'core/serial_plot/records.ts', reason: "a generated plot field's Chinese label, the form a CSV holds and is read back from", texts: ['数据'] },
  { path: 'core/recovery/recovery_state.ts', reason: "the name a recovered draft's project file is first offered under, one stored-file form in either interface", texts: ['${}-恢复.zarn'] },
  { path: 'features/workspace/package_preload.ts', reason: "a line for the developer's console, never shown on the page", texts: ['积木包语言文件 ${}.json 无效，已回退到可用展示文本。'] },
  { path: 'core/boards/availability.ts', reason: "a block's availability reason, a field of its record that no screen shows; the toolbox reads only whether the block is available" },
  {
    path: 'blocks/packages/package_runtime.ts',
    reason: "the fallback block's tooltip is a block text in the block language, translated by the block dictionary where it is drawn: the module also serves the code preview's worker, which carries no dictionary",
    texts: ['兼容回退积木 (${}): ${}'],
  },
  { path: 'core/boards/pin_registry.ts', reason: "the pin dropdown's labels are block texts in the block language: the code preview's worker builds the same dropdowns and carries no dictionary", texts: ['未声明引脚', '（能力未声明）'] },
];

export const k_exemptions: readonly Exemption[] = [...k_dictionaries, ...k_model_facing, ...k_fixed_forms];
