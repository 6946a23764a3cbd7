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
  { path: 'i18n/zh_cn.ts', reason: 'the Chinese dictionary' },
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
    path: 'features/ai/ai_panel.tsx',
    reason: `refusals of the device, source and candidate tools, the attachment list, the pending reason and the hidden key's mark: each ${k_model}`,
    texts: [
      '设备已切换或正在使用，未执行串口操作',
      '工程忙碌、受保护或有未保存的源码，请处理后重试',
      '工程附带文件有未保存的修改，请先保存后再验证',
      '[已隐藏 API 密钥]',
      '${}\n本次附件清单（文本用 read_attachment 读取）：${}',
      '上一轮的问题尚未得到新信息，请确认这次改动适用于当前工程。',
    ],
  },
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
];

// Being moved into the dictionaries on another branch; the lead drops this heading once both are merged.
const k_being_moved: Exemption[] = [
  'core/device_health/check_texts.ts',
  'core/libraries/block_passport.ts',
  'core/build_run/answers.ts',
  'core/export/acceptance_html.ts',
  'core/export/bundle_view.ts',
  'core/serial_session/serial_session.ts',
  'features/export/acceptance_dialog.tsx',
].map((path) => ({ path, reason: 'being moved' }));

// Not sorted yet: Chinese literals the move did not reach (inline `english ? en : zh` choices, texts a
// reader compares), each an interface text to move or a fixed form to name above.
const k_not_sorted: Exemption[] = [
  'blocks/families/pins_io.ts',
  'blocks/packages/image_preview_field.ts',
  'blocks/packages/package_runtime.ts',
  'core/ai/stream_transport.ts',
  'core/block_debug/instrument.ts',
  'core/block_debug/serial_check.ts',
  'core/block_packages/image_preview.ts',
  'core/boards/availability.ts',
  'core/boards/board_manager.ts',
  'core/boards/package_manager.ts',
  'core/boards/pin_registry.ts',
  'core/boards/repository_failure.ts',
  'core/build_run/build_log.ts',
  'core/device_health/device_health.ts',
  'core/export/acceptance_report.ts',
  'core/export/export_names.ts',
  'core/libraries/error_summary.ts',
  'core/recovery/recovery_state.ts',
  'core/serial_plot/records.ts',
  'core/settings/data_storage.ts',
  'core/source_mode/imported_sketch.ts',
  'features/libraries/import_tab.tsx',
  'features/workspace/package_preload.ts',
].map((path) => ({ path, reason: 'not sorted yet' }));

export const k_exemptions: readonly Exemption[] = [...k_dictionaries, ...k_model_facing, ...k_fixed_forms, ...k_being_moved, ...k_not_sorted];
