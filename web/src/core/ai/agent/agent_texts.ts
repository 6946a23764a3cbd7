// The agent's records, steps and outcomes are written once, in Chinese: that form goes back to the model
// and is stored with the chat. The panel decodes each line of that form into its kind and fields and
// shows it in the page's language. A field marked `~` holds outside text (the model's reason, a compiler
// message, a port) that is shown as it came; a field marked `*` holds a reason or a result that may be
// one of these texts or phrases (read in the page's language when it is) or outside text (shown as it came).
import { document_text, type Translate } from '../../../i18n/i18n';
import { k_calls_exhausted, k_history_too_large, k_incomplete_reply, k_no_answer, k_three_cutoffs, k_too_many_calls } from './task_loop';
import { k_identity_changed, k_resume_checked } from './task_draft';
import {
  k_compacting_step,
  k_compaction_rounds,
  k_context_full,
  k_message_too_long,
  k_still_over_budget,
  k_summary_incomplete,
  k_summary_invalid,
  k_summary_not_smaller,
} from '../context_budget';
import { k_over_context_budget } from '../model_request';
import { k_grant_stale, k_not_verified, k_upload_unfinished } from './repair_upload';
import { k_sources_changed } from './proposal_apply';
import { k_installing, k_loading, k_not_loaded, k_not_unloaded, k_validating } from '../library/library_host';
import { k_attempts_exhausted, k_library_loaded_step, k_no_content_proof, k_not_catalogued, k_others_changed, k_schemas_changed } from '../library/library_tools';
import { k_catalogue_changed, k_compile_timed_out, k_declarations_changed, k_project_changed, k_task_timed_out } from './task_host';
import { k_inconsistent_answer, k_target_not_ready } from './candidate_compile';
import { k_unchecked_reasons } from '../behavior/behavior_client';
import { k_unmodelled_reasons } from '../behavior/simulation';
import { escape_regexp } from '../../text/regexp';

export type TextPart = string | { external: string };

interface Template {
  id: string;
  zh: string;
  en: string;
}

const k_templates: Template[] = [
  { id: 'validation', zh: '验证记录：{scope} 第 {attempt} 次 {result} · {seconds} 秒', en: 'Check record: {scope} attempt {attempt} {result} · {seconds} s' },
  { id: 'validation_issue', zh: '{~message}（积木：{~block}）', en: '{~message} (block: {~block})' },
  { id: 'validation_scope', zh: '编译结果仅对应这份候选方案；功能行为及真机效果仍需验证。', en: 'The compile result holds for this candidate only; its behaviour and its effect on the board remain to be verified.' },
  { id: 'behavior', zh: '行为验证记录：{status} · {~engine} · {seconds} 秒', en: 'Behaviour check record: {status} · {~engine} · {seconds} s' },
  { id: 'behavior_check', zh: '{check} {~id} 期望：{expected} 实际：{*actual}', en: '{check} {~id} expected: {expected} actual: {*actual}' },
  { id: 'behavior_scope', zh: '模拟只覆盖所列场景；真机仍待验证。', en: 'The simulation covers the listed scenarios only; the board remains to be verified.' },
  { id: 'apply', zh: '操作记录：{who}本次修改。新增 {added} · 修改 {changed} · 删除 {removed}', en: 'Action record: {who} this change. Added {added} · Changed {changed} · Removed {removed}' },
  { id: 'apply_end', zh: '可撤销；尚未验证真机。', en: 'It can be undone; the board is not verified yet.' },
  { id: 'compiled', zh: '操作记录：本地编译通过，尚未验证实体硬件。', en: 'Action record: the local compile passed; the hardware is not verified yet.' },
  { id: 'compile_failed', zh: '操作记录：本地编译失败或取消，需要读取最新诊断。', en: 'Action record: the local compile failed or was cancelled; read the latest diagnostics.' },
  { id: 'uploaded', zh: '修复固件已上传到 {~port}。尚未验证 LED、接线或其他实体行为。', en: 'The repaired firmware was uploaded to {~port}. The LED, the wiring and other physical behaviour are not verified yet.' },
  { id: 'not_verified', zh: k_not_verified, en: 'The candidate has no check record of its main program or its extra files; nothing was uploaded' },
  { id: 'grant_stale', zh: k_grant_stale, en: 'The one-upload grant is no longer valid; no new flash was started' },
  { id: 'upload_unfinished', zh: k_upload_unfinished, en: 'The upload did not finish; read the compile output, clear the errors, then grant it again' },
  { id: 'unfinished', zh: '本次工程任务尚未完成：{~reason}', en: 'This project task is not finished: {~reason}' },
  {
    id: 'compiles_exhausted',
    zh: '候选方案经过{limit}次编译/行为验证仍有失败，已停止自动修复，工程积木未修改。请查看验证记录。',
    en: 'The candidate still failed after {limit} compiles or behaviour checks; automatic repair stopped and the project blocks were not changed. See the check records.',
  },
  {
    id: 'attempts_exhausted',
    zh: '本次尝试已达到上限，工程积木未修改。最后的问题：{~problem}。请补充具体目标后重试',
    en: 'This attempt reached its limit; the project blocks were not changed. The last problem: {~problem}. Give a more specific goal and try again',
  },
  { id: 'attempts_exhausted_bare', zh: '本次尝试已达到上限，工程积木未修改。请补充具体目标后重试', en: 'This attempt reached its limit; the project blocks were not changed. Give a more specific goal and try again' },
  {
    id: 'over_context',
    zh: '当前任务超出上下文预算（估算 {estimate}，输入额度 {allowance}），方案尚未应用。请提高预算或拆分需求；完整聊天保留',
    en: 'The task exceeds the context budget (estimated {estimate}, input allowance {allowance}); the proposal was not applied. Raise the budget or split the request; the whole chat is kept',
  },
  { id: 'calls_exhausted', zh: k_calls_exhausted, en: 'This task reached its tool call limit; the staged proposal was not applied' },
  { id: 'too_many_calls', zh: k_too_many_calls, en: 'The reply held more tool calls than the safe limit; none of this round was run' },
  { id: 'incomplete_reply', zh: k_incomplete_reply, en: 'The model reply did not end completely; nothing was changed. Narrow the request or try again' },
  {
    id: 'three_cutoffs',
    zh: k_three_cutoffs,
    en: 'The model ran past its reply length three times in a row and was stopped to save cost. The blocks were not applied; split the request, or raise the reply reserve where the model allows it, and try again.',
  },
  { id: 'no_answer', zh: k_no_answer, en: 'No usable proposal arrived; add to the request and try again.' },
  { id: 'history_too_large', zh: k_history_too_large, en: "This task's tool material is too large; the staged proposal was not applied. Split the request and try again" },
  {
    id: 'identity_changed',
    zh: k_identity_changed,
    en: 'The project, the board configuration or the libraries changed; the old task cannot continue by itself. The draft is kept; send a new request for the current project.',
  },
  { id: 'resume_checked', zh: k_resume_checked, en: "The task draft's identity was checked; it will be compiled and verified again" },
  { id: 'sources_changed', zh: k_sources_changed, en: "The project's source files changed; save and verify again" },
  { id: 'compacting', zh: k_compacting_step, en: 'Compacting the context; the whole chat stays on this computer' },
  { id: 'summary_incomplete', zh: k_summary_incomplete, en: 'The context compaction did not finish; the chat is kept as it was. Try again' },
  { id: 'context_full', zh: k_context_full, en: 'The context is full; the chat is kept. Turn on automatic compaction, raise the budget or start a new chat' },
  { id: 'compaction_rounds', zh: k_compaction_rounds, en: 'The history is long; the compaction progress is saved. Send again to go on; the whole chat is kept' },
  { id: 'message_too_long', zh: k_message_too_long, en: 'One message of the history is too long to compact completely. Raise the context budget or start a new chat; nothing was discarded' },
  { id: 'summary_invalid', zh: k_summary_invalid, en: 'The compaction result is invalid; the chat is kept. Try again' },
  { id: 'summary_not_smaller', zh: k_summary_not_smaller, en: 'The compaction did not shrink the context; the chat is kept. Raise the budget or start a new chat' },
  { id: 'still_over_budget', zh: k_still_over_budget, en: 'The compacted context still exceeds the budget. Raise the budget or split the request; the chat is kept' },
  { id: 'request_over_budget', zh: k_over_context_budget, en: 'The request exceeds the set context budget and was not sent. Raise the budget or split the request' },
  { id: 'task_timed_out', zh: k_task_timed_out, en: 'This AI task reached its time limit; the staged proposal was not applied. Narrow the request and try again' },
  { id: 'declarations_changed', zh: k_declarations_changed, en: "The board package's declared capabilities changed and this AI request stopped; send it again on the current material" },
  { id: 'project_changed', zh: k_project_changed, en: 'The project or the board changed and this AI request stopped; send it again on the current content' },
  { id: 'catalogue_changed', zh: k_catalogue_changed, en: 'The board or the available blocks changed; this AI request stopped' },
  { id: 'compile_timed_out', zh: k_compile_timed_out, en: 'The candidate compile timed out; its process tree was asked to stop' },
  { id: 'target_not_ready', zh: k_target_not_ready, en: 'The board and its core version are not ready; no candidate compile was started' },
  { id: 'inconsistent_answer', zh: k_inconsistent_answer, en: 'The candidate compile result does not match this request' },
  { id: 'library_attempts_exhausted', zh: k_attempts_exhausted, en: 'This library reached its limit of three compiles' },
  { id: 'library_others_changed', zh: k_others_changed, en: 'Other libraries changed during the install; the task stopped changing anything' },
  { id: 'library_no_content_proof', zh: k_no_content_proof, en: "The install result lacks a proof of the library's whole content; the task stopped changing anything" },
  { id: 'library_loaded_step', zh: k_library_loaded_step, en: 'The new library is loaded; going on with the project' },
  { id: 'library_schemas_changed', zh: k_schemas_changed, en: "Existing blocks' structure changed while the library loaded; the task stopped changing anything" },
  { id: 'library_not_catalogued', zh: k_not_catalogued, en: 'The new library did not fully enter the block catalogue' },
  {
    id: 'library_checked',
    zh: '{~name} v{~version}：{count}个新积木通过结构检查和本地试编译。尚未验证真机。',
    en: '{~name} v{~version}: {count} new block(s) passed the structure check and the local test compile. Not verified on the board yet.',
  },
  { id: 'library_exported', zh: '已导出：{~path}', en: 'Exported: {~path}' },
  { id: 'library_not_loaded', zh: k_not_loaded, en: 'The new library did not load completely; rolling the install back' },
  { id: 'library_not_unloaded', zh: k_not_unloaded, en: 'The library was withdrawn, but the block catalogue has not refreshed yet; open the project again' },
  { id: 'library_validating', zh: k_validating, en: "Checking the library's structure, declared capabilities and generator rules" },
  { id: 'library_installing', zh: k_installing, en: 'Installing the verified library' },
  { id: 'library_loading', zh: k_loading, en: 'Loading the new blocks and checking that they are usable' },
  { id: 'understanding', zh: '正在理解需求', en: 'Understanding the request' },
  { id: 'arranging', zh: '正在整理方案', en: 'Arranging the proposal' },
  { id: 'candidate_progress', zh: '候选编译：{~message}', en: 'Candidate compile: {~message}' },
  { id: 'listening', zh: '正在监听所选串口', en: 'Listening on the chosen serial port' },
  { id: 'serial_exchange', zh: '正在发送串口文本并等待回包', en: 'Sending serial text and waiting for the answer' },
  { id: 'repair_scope', zh: '修复范围已固定：仅 {fields} 个既有字段', en: 'The repair scope is fixed: only {fields} existing field(s)' },
  { id: 'compiling_candidate', zh: '正在隔离编译候选方案（{attempt}/{limit}）', en: 'Compiling the candidate in isolation ({attempt}/{limit})' },
  { id: 'repairing_behavior', zh: '行为断言未通过，正在根据真实结果修复；验收标准保持固定', en: 'A behaviour assertion failed; repairing from the real result while the acceptance stays fixed' },
  { id: 'checking_behavior', zh: '正在验证行为：{~scenario}', en: 'Checking the behaviour: {~scenario}' },
  { id: 'compiling_library', zh: '正在隔离试编译 {count} 个新积木', en: 'Test-compiling {count} new block(s) in isolation' },
  { id: 'repairing_compile', zh: '候选编译未通过，正在根据真实报错修复', en: 'The candidate did not compile; repairing from the real errors' },
  { id: 'proposal_compiled', zh: '候选方案本地编译通过，{status}；{checked}', en: 'The candidate compiled locally; {status}. {checked}' },
  // Why a behaviour check could not run or finish.
  { id: 'sim_serial_budget', zh: k_unmodelled_reasons.serialBudget, en: "The serial output exceeded what the simulation records" },
  { id: 'sim_undriven_input', zh: k_unmodelled_reasons.undrivenInput, en: 'An analog input or the reference voltage is not defined by the test' },
  { id: 'sim_edge_budget', zh: k_unmodelled_reasons.edgeBudget, en: 'The pin changes exceeded what the simulation records' },
  { id: 'sim_mode_budget', zh: k_unmodelled_reasons.modeBudget, en: 'The pin mode changes exceeded what the simulation records' },
  { id: 'sim_out_of_memory', zh: k_unmodelled_reasons.outOfMemory, en: "The program counter or the stack left the ATmega328P's memory" },
  { id: 'sim_time_budget', zh: k_unmodelled_reasons.timeBudget, en: 'The instruction simulation reached its time budget' },
  { id: 'sim_target', zh: k_unmodelled_reasons.target, en: 'Instruction simulation is offered for the 16 MHz ATmega328P Uno and Nano only' },
  { id: 'sim_no_assertions', zh: k_unmodelled_reasons.noAssertions, en: 'This plan has no simulation assertion to run' },
  { id: 'sim_peripheral', zh: '程序启用了尚未模拟的{peripheral}', en: 'The program turns on the {peripheral}, which the simulation does not model yet' },
  { id: 'unchecked_no_simulator', zh: k_unchecked_reasons.noSimulator, en: 'This board has no instruction simulation yet; the compile check and the list of what to verify are kept' },
  { id: 'unchecked_no_firmware', zh: k_unchecked_reasons.noFirmware, en: "This compile returned no HEX bound to the candidate's identity; the behaviour was not checked" },
  { id: 'unchecked_timed_out', zh: k_unchecked_reasons.timedOut, en: 'The behaviour check timed out; the simulator was stopped' },
  // The core's own refusals that reach the panel's status line, in the form the core writes them.
  { id: 'core_library_id_exists', zh: '库标识已经存在，未覆盖；请新建制作任务，已有库升级请使用库管理器', en: 'The library identity already exists and was not overwritten; start a new library task, and upgrade an existing library in the library manager' },
  { id: 'core_too_many_candidates', zh: '待处理库过多，请关闭旧候选或重启后重试', en: 'Too many libraries are pending; close old candidates or restart, then try again' },
  { id: 'core_not_installable', zh: '库尚未通过编译或正在安装', en: 'The library has not passed its compile yet or is being installed' },
  { id: 'core_same_library_exists', zh: '同名库已经存在，未覆盖', en: 'A library of the same name already exists and was not overwritten' },
  { id: 'core_export_destination_taken', zh: '请选择尚不存在的 ZIP 文件名', en: 'Choose a ZIP file name that does not exist yet' },
  { id: 'core_installed_library_modified', zh: '待回滚库已被外部修改，保留内容供恢复，未删除', en: 'The library to roll back was changed outside Zarn; its content is kept for recovery and was not deleted' },
  { id: 'core_candidate_expired', zh: '库候选授权已失效，请重新生成', en: "The library candidate's grant has expired; generate it again" },
  { id: 'core_candidate_identity_mismatch', zh: '库候选编译身份不匹配或正在使用', en: "The library candidate's compile identity does not match, or the candidate is in use" },
  { id: 'core_candidate_changed', zh: '库候选内容已经变化，请重新校验编译', en: "The library candidate's content changed; check and compile it again" },
  { id: 'core_address_invalid', zh: 'API 地址无效', en: 'The API address is invalid' },
  { id: 'core_https_needed', zh: '请使用 HTTPS API 地址，本机服务可用 HTTP', en: 'Use an HTTPS API address; a service on this computer may use HTTP' },
  { id: 'core_key_needed', zh: '请先填写 API 密钥', en: 'Enter the API key first' },
  { id: 'core_connection_failed', zh: '无法初始化模型连接', en: 'The model connection could not be set up' },
  { id: 'core_models_unreachable', zh: '无法获取模型列表，请检查地址、网络和密钥；也可手动填写模型', en: 'The model list could not be fetched; check the address, the network and the key, or enter the model by hand' },
  { id: 'core_models_http', zh: '模型列表请求失败（HTTP {status}）；可手动填写模型名称', en: 'The model list request failed (HTTP {status}); you can enter the model name by hand' },
  { id: 'core_models_invalid', zh: '服务商没有返回有效的模型列表', en: 'The provider returned no valid model list' },
  { id: 'core_models_empty', zh: '模型列表为空；请手动填写模型名称', en: 'The model list is empty; enter the model name by hand' },
  { id: 'core_models_unsupported', zh: '模型列表格式不支持；请手动填写模型', en: 'The model list format is not supported; enter the model by hand' },
  { id: 'core_models_unreadable', zh: '模型列表读取失败', en: 'The model list could not be read' },
  { id: 'core_models_too_large', zh: '模型列表过大', en: 'The model list is too large' },
  { id: 'core_reply_too_large', zh: '模型响应超出本次接收上限（{~limit}），未执行修改。请缩小单段方案或重试', en: 'The model reply exceeded the receive limit ({~limit}); nothing was changed. Narrow the proposal or try again' },
  { id: 'core_stream_broken', zh: 'Responses 连接中断：{~reason}', en: 'The Responses connection broke: {~reason}' },
  { id: 'core_stream_unconfirmed', zh: 'Responses 连接在确认完成前中断，工具未执行', en: 'The Responses connection broke before the reply was confirmed complete; no tool was run' },
  { id: 'core_stream_unfinished', zh: 'Responses 未确认完成，工具未执行', en: 'Responses did not confirm the reply complete; no tool was run' },
  { id: 'core_stream_malformed', zh: 'Responses 事件格式无效', en: 'A Responses event is malformed' },
  { id: 'core_input_unsupported', zh: '不支持的 Responses 输入类型', en: 'A Responses input kind is not supported' },
  { id: 'core_thinking_invalid', zh: '思考强度无效', en: 'The thinking level is invalid' },
  { id: 'core_tool_call_unfinished', zh: '模型工具调用尚未完成', en: "The model's tool call is not finished" },
  { id: 'core_tool_call_id', zh: '工具调用编号缺失或重复', en: 'A tool call id is missing or repeated' },
  { id: 'core_tool_name', zh: '工具名称缺失', en: 'A tool name is missing' },
  { id: 'core_tool_arguments', zh: '工具参数缺失', en: 'Tool arguments are missing' },
  { id: 'core_tool_arguments_json', zh: '工具参数不是完整 JSON 对象', en: 'The tool arguments are no complete JSON object' },
  { id: 'core_function_tools', zh: '仅支持 Zarn 函数工具', en: 'Only Zarn function tools are supported' },
  { id: 'core_no_result', zh: '未收到完整结果', en: 'No complete result arrived' },
  { id: 'core_no_output', zh: 'Responses 缺少输出', en: 'The Responses reply has no output' },
  { id: 'core_reasoning_malformed', zh: 'Responses 思考记录格式无效', en: 'A Responses reasoning item is malformed' },
  { id: 'core_message_empty', zh: 'Responses 消息缺少内容', en: 'A Responses message has no content' },
  { id: 'core_nothing_returned', zh: 'Responses 没有返回文字或工具调用', en: 'Responses returned neither text nor a tool call' },
  { id: 'core_image_unsupported', zh: '仅支持有大小限制的 PNG/JPEG/WebP 图片', en: 'Only PNG, JPEG or WebP images within the size limit are supported' },
  { id: 'core_images_over_limit', zh: '图片数量或总大小超出限制', en: 'Too many images, or their total size is over the limit' },
  { id: 'core_deepseek_levels', zh: 'DeepSeek 此接口使用关闭/低/高/最高强度；请更换档位或选择模型默认', en: "This DeepSeek interface takes the levels off, low, high or max; choose another level or the model's default" },
  { id: 'core_chat_stale', zh: '聊天已在另一个窗口更新，请重新打开聊天后继续；未覆盖原记录', en: 'The chat was updated in another window; open it again to go on. The record was not overwritten' },
  { id: 'core_attachments_full', zh: '当前聊天附件已达到 8 MB，请新建聊天；已有附件保留', en: "This chat's attachments reached 8 MB; start a new chat. The attachments so far are kept" },
  { id: 'core_chat_full', zh: '聊天记录已达到 24 MB，请新建聊天；已有记录保留', en: 'The chat record reached 24 MB; start a new chat. The record so far is kept' },
  { id: 'core_record_not_saved', zh: 'AI 记录保存失败，原文件保留：{~reason}', en: 'The AI record was not saved; the original file is kept: {~reason}' },
  { id: 'core_record_unreadable', zh: '无法读取 AI 记录：{~reason}', en: 'The AI record cannot be read: {~reason}' },
  { id: 'core_record_damaged', zh: 'AI 记录损坏，原文件已保留', en: 'The AI record is damaged; the original file is kept' },
  { id: 'core_record_too_large', zh: 'AI 记录超过大小限制，原文件已保留', en: 'The AI record is over its size limit; the original file is kept' },
  { id: 'core_chat_version', zh: '聊天记录版本不支持，原记录保留', en: "The chat record's version is not supported; the record is kept" },
  { id: 'core_settings_invalid', zh: '保存的 AI 设置无效，请重新填写；原文件保留', en: 'The saved AI settings are invalid; fill them in again. The original file is kept' },
  { id: 'core_context_budget', zh: '上下文预算应为 16384–262144', en: 'The context budget must be 16384–262144' },
  { id: 'core_reply_budget', zh: '回复预算超出范围', en: 'The reply budget is out of range' },
  { id: 'core_chat_gone', zh: '聊天记录已不存在', en: 'The chat record no longer exists' },
  { id: 'core_chat_changed', zh: '聊天已变化，请重新打开后删除', en: 'The chat changed; open it again, then delete it' },
  { id: 'core_draft_unrecoverable', zh: '任务草稿无法恢复，聊天仍可读取；原文件保留：{*reason}', en: 'The task draft cannot be recovered; the chat can still be read. The original file is kept: {*reason}' },
  // What the chat store names as damaged in a saved record; a record's field name stays as written.
  { id: 'store_field_missing', zh: 'AI 记录缺少 {~field}', en: 'The AI record lacks {~field}' },
  { id: 'store_field_too_long', zh: 'AI 记录 {~field} 过长', en: "The AI record's {~field} is too long" },
  { id: 'store_protocol', zh: 'API 协议无效', en: 'The API protocol is invalid' },
  { id: 'store_mode_or_model', zh: 'AI 应用模式或模型设置无效', en: "The AI's apply mode or model setting is invalid" },
  { id: 'store_repair_scope', zh: '任务修复范围无效', en: "The task's repair scope is invalid" },
  { id: 'store_repair_fields', zh: '修复字段无效', en: 'The repair fields are invalid' },
  { id: 'store_repair_field_count', zh: '修复字段数量无效', en: 'The number of repair fields is invalid' },
  { id: 'store_repair_field_unknown', zh: '修复字段含未知数据', en: 'A repair field holds unknown data' },
  { id: 'store_repair_field_repeated', zh: '修复字段重复', en: 'A repair field is repeated' },
  { id: 'store_failure_invalid', zh: '任务失败资料无效', en: "The task's failure material is invalid" },
  { id: 'store_failure_grant', zh: '失败资料不能包含可执行授权', en: 'The failure material must not hold an executable grant' },
  { id: 'store_task_sealed', zh: '任务加密数据格式无效', en: "The task's encrypted data is malformed" },
  { id: 'store_task_bytes', zh: '任务字节无效', en: "The task's bytes are invalid" },
  { id: 'store_task_undecodable', zh: '任务数据无法解码', en: "The task's data cannot be decoded" },
  { id: 'store_messages', zh: '聊天消息无效', en: "The chat's messages are invalid" },
  { id: 'store_attachment_record', zh: '附件记录无效', en: 'An attachment record is invalid' },
  { id: 'store_attachment_count', zh: '附件数量或消息角色无效', en: 'The number of attachments or the message role is invalid' },
  { id: 'store_attachment_metadata', zh: '附件元数据无效', en: "An attachment's metadata is invalid" },
  { id: 'store_attachment_content', zh: '附件内容不支持', en: "An attachment's content is not supported" },
  { id: 'store_message_attachments', zh: '单条消息附件过大', en: "One message's attachments are too large" },
  { id: 'store_attachments_sealed', zh: '附件加密数据无效', en: "The attachments' encrypted data is invalid" },
  { id: 'store_attachments_lost', zh: '附件记录无法恢复', en: 'The attachment records cannot be recovered' },
  { id: 'store_folder', zh: 'AI 存储目录无效', en: 'The AI storage folder is invalid' },
  { id: 'store_chat_id', zh: '聊天编号无效', en: 'The chat id is invalid' },
  { id: 'store_key_record', zh: '密钥记录无效', en: 'The key record is invalid' },
  { id: 'store_key_unreadable', zh: '无法读取保存的密钥', en: 'The saved key cannot be read' },
  { id: 'store_settings', zh: 'AI 设置无效', en: 'The AI settings are invalid' },
  { id: 'store_context_settings', zh: '保存的上下文设置无效', en: 'The saved context settings are invalid' },
  { id: 'store_remember_key', zh: '密钥保存选项无效', en: 'The key saving option is invalid' },
  { id: 'store_auto_compact', zh: '自动压缩选项无效', en: 'The automatic compaction option is invalid' },
  { id: 'store_draft_size_or_version', zh: '任务草稿大小或版本无效', en: "The task draft's size or version is invalid" },
  { id: 'store_draft_unknown_field', zh: '任务草稿含未知字段', en: 'The task draft holds an unknown field' },
  { id: 'store_draft_list', zh: '任务草稿列表无效', en: 'A list in the task draft is invalid' },
  { id: 'store_draft_attempts', zh: '任务尝试预算无效', en: "The task's attempt budget is invalid" },
  { id: 'store_chat_version', zh: '聊天版本无效', en: "The chat's version is invalid" },
  { id: 'store_chat_time', zh: '聊天时间无效', en: "The chat's time is invalid" },
  { id: 'store_chat_messages', zh: '聊天消息格式无效或数量过多', en: "The chat's messages are malformed or too many" },
  { id: 'store_message_id_or_role', zh: '聊天消息编号或角色无效', en: "A chat message's id or role is invalid" },
  { id: 'store_chat_memory', zh: '聊天摘要记录无效', en: "The chat's summary record is invalid" },
  { id: 'store_chat_elsewhere', zh: '聊天不属于当前工程', en: 'The chat does not belong to this project' },
  { id: 'store_chat_project', zh: '聊天工程不匹配', en: "The chat's project does not match" },
];

/** What a behaviour check expected and saw, as the simulation words them. */
const k_phrases: Template[] = [
  { id: 'output_at', zh: '{~pin}在{at}ms输出{value}', en: '{~pin} outputs {value} at {at} ms' },
  { id: 'changes_within', zh: '{~pin}在{from}–{to}ms变化{min}–{max}次', en: '{~pin} changes {min}–{max} time(s) within {from}–{to} ms' },
  { id: 'serial_contains', zh: '串口在{from}–{to}ms包含{~text}', en: 'the serial output holds {~text} within {from}–{to} ms' },
  { id: 'times', zh: '{count}次', en: '{count} time(s)' },
  { id: 'not_output_throughout', zh: '窗口内未始终设置为输出', en: 'not an output throughout the window' },
  { id: 'not_output', zh: '未设置为输出', en: 'not set as an output' },
  { id: 'no_output', zh: '(无输出)', en: '(no output)' },
  { id: 'applying', zh: '正在自动应用', en: 'applying it automatically' },
  { id: 'not_applied', zh: '尚未应用', en: 'not applied yet' },
  { id: 'partial', zh: '部分方案，尚未应用。待确认：{~reason}', en: 'a partial proposal, not applied yet. To confirm: {~reason}' },
  { id: 'unverified', zh: '功能行为和真机效果仍待验证。', en: 'Its behaviour and its effect on the real board are still to be verified.' },
  { id: 'simulated', zh: '固定场景的固件指令模拟通过；其他验收项与真机仍待验证。', en: 'The firmware passed the instruction simulation of the fixed scenarios; the other acceptance items and the real board are still to be verified.' },
  { id: 'behavior_unverified', zh: '行为未验证：{*reason}；真机仍待验证。', en: 'The behaviour was not verified: {*reason}; the real board is still to be verified.' },
];

/** A field's own words, where the field is one of a few fixed terms; any other field is a number. */
const k_terms: Record<string, string> = {
  库: 'library',
  工程: 'project',
  编译通过: 'compiled',
  编译未通过: 'did not compile',
  场景通过: 'scenario passed',
  未通过: 'failed',
  待验证: 'to be verified',
  通过: 'Passed',
  失败: 'Failed',
  'AI 已自动应用': 'the AI applied',
  用户已确认应用: 'the user confirmed and applied',
  // The peripherals the simulation does not model.
  SPI: 'SPI',
  'I²C': 'I²C',
  EEPROM: 'EEPROM',
  看门狗: 'watchdog',
  模拟比较器: 'analog comparator',
  变频时钟: 'clock prescaler',
  外部中断: 'external interrupt',
  引脚变化中断: 'pin change interrupt',
};

interface Decoded {
  template: Template;
  fields: Map<string, string>;
}

const k_fields = /\{([~*]?\w+)\}/g;
/** A field of outside text, or of a reason that may be; any other field is fixed. */
const free = (name: string) => name.startsWith('~') || name.startsWith('*');
const source_of = (template: Template, field: (name: string) => string) =>
  template.zh
    .split(k_fields)
    .map((piece, index) => (index % 2 === 0 ? escape_regexp(piece) : field(piece)))
    .join('');
// A line's fixed field matches only a number, a term or a phrase, so that outside text holding the line's
// own separators (a reason with "；") still leaves the line decodable.
const k_fixed_source = [
  '\\d+(?:\\.\\d+)?',
  ...Object.keys(k_terms).map(escape_regexp),
  ...k_phrases.map((phrase) => source_of(phrase, (name) => (free(name) ? '[\\s\\S]*?' : '.+?'))),
].join('|');
const matchers = (templates: Template[], fixed_source: string) => templates.map((template) => {
  const names = [...template.zh.matchAll(k_fields)].map((match) => match[1]);
  const source = source_of(template, (name) => (free(name) ? '([\\s\\S]*?)' : `(${fixed_source})`));
  return { template, names, pattern: new RegExp(`^${source}$`, 'u') };
});
const k_line_matchers = matchers(k_templates, `(?:${k_fixed_source})`);
const k_phrase_matchers = matchers(k_phrases, '.+?');
const fixed = (value: string) => value in k_terms || /^\d+(?:\.\d+)?$/.test(value) || decode(k_phrase_matchers, value) !== null;

function decode(within: ReturnType<typeof matchers>, text: string): Decoded | null {
  for (const { template, names, pattern } of within) {
    const match = pattern.exec(text);
    if (!match || names.some((name, index) => !free(name) && !fixed(match[index + 1]))) continue;
    return { template, fields: new Map(names.map((name, index) => [name, match[index + 1]])) };
  }
  return null;
}

/** The kind and fields of one line of the stored form, or null when it is no line the agent writes. */
const decode_line = (line: string) => decode(k_line_matchers, line);

/** Which of the agent's texts a stored text is, by its first line; null for the model's own words. */
export function agent_text_kind(text: string): string | null {
  return decode_line(text.split('\n')[0])?.template.id ?? null;
}

function render(decoded: Decoded, t: Translate): TextPart[] {
  const parts: TextPart[] = [];
  document_text(decoded.template.zh, decoded.template.en, t)
    .split(k_fields)
    .forEach((piece, index) => {
      if (index % 2 === 0) {
        if (piece) parts.push(piece);
        return;
      }
      const value = decoded.fields.get(piece) ?? '';
      if (piece.startsWith('*')) {
        const known = decode_line(value) ?? decode(k_phrase_matchers, value);
        parts.push(...(known ? render(known, t) : [{ external: value }]));
        return;
      }
      const phrase = piece.startsWith('~') ? null : decode(k_phrase_matchers, value);
      if (phrase) parts.push(...render(phrase, t));
      else parts.push(piece.startsWith('~') ? { external: value } : document_text(value, k_terms[value] ?? value, t));
    });
  return parts;
}

/**
 * The lines of an agent text in the page's language, or null when neither its first line is one the agent
 * writes nor its last line the verdict under the model's summary (the model's own answer). Lines the agent
 * did not write (the summary, diagnostics, logs, the changed blocks' labels) are outside text.
 */
export function agent_text_lines(text: string, t: Translate): TextPart[][] | null {
  const lines = text.split('\n');
  if (!decode_line(lines[0]) && (lines.length < 2 || decode_line(lines[lines.length - 1])?.template.id !== 'proposal_compiled')) return null;
  return lines.map((line) => {
    const decoded = decode_line(line);
    return decoded ? render(decoded, t) : line === '' ? [] : [{ external: line }];
  });
}

/** A one-line agent text (a step, a status) in the page's language; any other text as it is. */
export function agent_text_parts(text: string, t: Translate): TextPart[] {
  const decoded = decode_line(text);
  return decoded ? render(decoded, t) : [text];
}

/** The plain text of parts, for places that take a string (a title, a status line). */
export function parts_text(parts: readonly TextPart[]): string {
  return parts.map((part) => (typeof part === 'string' ? part : part.external)).join('');
}
