#include "app/export/report_html.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "app/export/acceptance_report.hpp"
#include "app/export/lock_evidence.hpp"
#include "base/regex/regex.hpp"

namespace zarn::app::exports {

namespace {

using json::Kind;
using json::Object;
using json::Value;
using projects::state_documents::ProjectSubmissionSummary;

constexpr std::string_view k_active_content = "project.zarnpkg 可打印 HTML 含脚本、事件、外链或主动内容";

// The words of one language's page; both languages share its markup.
struct ReportWords {
    std::string_view lang;
    std::string_view title;
    std::string_view generated;
    std::string_view no_script;
    std::string_view target_heading;
    std::string_view project;
    std::string_view blocks;  // {} is the count
    std::string_view board;
    std::string_view build;
    std::string_view unknown;
    std::string_view no_matching_evidence;
    std::string_view resources_heading;
    std::string_view dependencies;
    std::string_view lock_line;   // the lock's state, the count
    std::string_view all_pinned;  // yes or no
    std::string_view verified_record;
    std::string_view unavailable;
    std::string_view yes;
    std::string_view no_or_unknown;
    std::string_view device;
    std::string_view no_chip;
    std::string_view history_heading;
    std::string_view checks;
    std::string_view counts;  // pass, warning, error, info
    std::string_view checkpoints;
    std::string_view closing;
    std::string_view passport;
    std::string_view no_version;
    std::string_view structure_heading;
    std::string_view structure_unreadable;
    std::string_view flows;  // {} is the count
    std::string_view not_reported;
    std::string_view no_block_types;
    std::string_view not_filled_in;
    std::string_view notes_heading;
    std::string_view circuit;
    std::string_view test_records;
    std::string_view health_heading;
    std::string_view state_column;
    std::string_view check_column;
    std::string_view evidence_column;
    std::string_view no_checks;
    std::string_view lock_heading;
    std::string_view lock_recorded;
    std::string_view lock_missing;
    std::string_view no_dependencies;
    std::string_view saved_heading;
    std::string_view not_recorded;
    std::string_view saved_note;
    std::string_view options_complete;
    std::string_view options_incomplete;
    std::string_view limits_heading;
};

constexpr ReportWords k_chinese{
    .lang = "zh-CN",
    .title = "Zarn 项目验收报告",
    .generated = "提交包生成时间：",
    .no_script = " · 本文件不含脚本",
    .target_heading = "工程与目标",
    .project = "工程",
    .blocks = "{} 个积木",
    .board = "板卡",
    .build = "编译",
    .unknown = "未识别",
    .no_matching_evidence = "无匹配证据",
    .resources_heading = "资源、依赖与真机",
    .dependencies = "依赖",
    .lock_line = "锁：{}；{} 项",
    .all_pinned = "全部固定版本：{}",
    .verified_record = "已验证记录",
    .unavailable = "不可用",
    .yes = "是",
    .no_or_unknown = "否/未知",
    .device = "真机",
    .no_chip = "未报告芯片",
    .history_heading = "工程健康与历史",
    .checks = "检查项",
    .counts = "通过 {} · 警告 {} · 问题 {} · 提示 {}",
    .checkpoints = "检查点",
    .closing =
        "完整性校验只能证明容器在本次打开时自洽，不等同于发布者身份签名。编译通过也不等同于物理外设已"
        "验证。可编辑工程和生成源码仅在提交者明确选择后才会进入容器；本报告不自动生成积木截图。",
    .passport = "板卡护照：",
    .no_version = "未标版本",
    .structure_heading = "软件结构",
    .structure_unreadable = "工作区结构不可解析；未生成积木截图。",
    .flows = "{} 条顶层流程",
    .not_reported = "未报告",
    .no_block_types = "未识别积木类型",
    .not_filled_in = "未填写",
    .notes_heading = "电路说明与测试记录",
    .circuit = "电路说明",
    .test_records = "测试记录",
    .health_heading = "工程健康检查",
    .state_column = "状态",
    .check_column = "检查项",
    .evidence_column = "证据",
    .no_checks = "没有检查项",
    .lock_heading = "依赖锁",
    .lock_recorded = "已记录与当前工程匹配的 zarn.lock",
    .lock_missing = "尚无与当前工程匹配的可信 zarn.lock",
    .no_dependencies = "无已记录的第三方依赖",
    .saved_heading = "工程保存的配置",
    .not_recorded = "未记录",
    .saved_note = "环境记录不等于依赖锁；导入不会自动安装 Core 或工具链。",
    .options_complete = "已记录全部有效选项（含默认值）",
    .options_incomplete = "选项目录尚未完整记录",
    .limits_heading = "证据边界",
};

constexpr ReportWords k_english{
    .lang = "en-US",
    .title = "Zarn project acceptance report",
    .generated = "Package made: ",
    .no_script = " · This file holds no script",
    .target_heading = "Project and target",
    .project = "Project",
    .blocks = "{} blocks",
    .board = "Board",
    .build = "Build",
    .unknown = "unknown",
    .no_matching_evidence = "no matching evidence",
    .resources_heading = "Resources, dependencies and device",
    .dependencies = "Dependencies",
    .lock_line = "Lock: {}; {} entries",
    .all_pinned = "Every version pinned: {}",
    .verified_record = "verified record",
    .unavailable = "unavailable",
    .yes = "yes",
    .no_or_unknown = "no/unknown",
    .device = "Device",
    .no_chip = "chip not reported",
    .history_heading = "Project health and history",
    .checks = "Checks",
    .counts = "Pass {} · warnings {} · problems {} · notes {}",
    .checkpoints = "Checkpoints",
    .closing =
        "An integrity check only shows that the container agreed with itself when it was opened; it is not "
        "a publisher's signature. A passing build does not verify the physical peripherals either. The "
        "editable project and the generated source enter the container only when the submitter chooses "
        "so; this report makes no picture of the blocks.",
    .passport = "Board passport: ",
    .no_version = "no version",
    .structure_heading = "Software structure",
    .structure_unreadable = "The workspace structure cannot be read; no picture of the blocks was made.",
    .flows = "{} top-level flows",
    .not_reported = "not reported",
    .no_block_types = "No block types recognised",
    .not_filled_in = "not filled in",
    .notes_heading = "Circuit description and test records",
    .circuit = "Circuit description",
    .test_records = "Test records",
    .health_heading = "Project health checks",
    .state_column = "State",
    .check_column = "Check",
    .evidence_column = "Evidence",
    .no_checks = "No checks",
    .lock_heading = "Dependency lock",
    .lock_recorded = "A zarn.lock matching the project is recorded",
    .lock_missing = "No trusted zarn.lock matching the project yet",
    .no_dependencies = "No third-party dependencies recorded",
    .saved_heading = "Configuration saved with the project",
    .not_recorded = "not recorded",
    .saved_note = "An environment record is not a dependency lock; an import installs no Core or toolchain.",
    .options_complete = "Every effective option is recorded (defaults included)",
    .options_incomplete = "The option list is not completely recorded yet",
    .limits_heading = "Limits of the evidence",
};

const ReportWords& report_words(InterfaceLanguage language) {
    return language == InterfaceLanguage::en_us ? k_english : k_chinese;
}

std::string words_format(std::string_view form, auto&&... arguments) {
    return fmt::format(fmt::runtime(form), std::forward<decltype(arguments)>(arguments)...);
}

Result<const Object*> require_report_object(const Value& value, std::string_view path) {
    if (value.kind() != Kind::object) {
        return fail("项目提交包字段 {} 必须是对象", path);
    }
    return &value.as_object();
}

Result<const Object*> required_object(const Object& parent, std::string_view key, std::string_view path) {
    const Value* value = parent.find(key);
    if (!value) {
        return fail("项目验收报告缺少 {}", path);
    }
    return require_report_object(*value, path);
}

Result<std::string> escaped_text(const Value* value, std::string_view path) {
    return escape_html(ZARN_TRY(read_required_text_field(value, path)));
}

Result<std::string> state_text(const Object& object, const std::string& path) {
    const auto state = ZARN_TRY(read_required_text_field(object.find("state"), path + ".state"));
    if (state != "pass" && state != "info" && state != "error" && state != "warning") {
        return fail("{}.state 无效", path);
    }
    return escape_html(state);
}

// Renders each element in order, stopping at the first that fails.
template <class Render>
Result<std::string> collect_report_fragments(const json::Array& elements, Render render) {
    std::string joined;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        joined += ZARN_TRY(render(i, elements[i]));
    }
    return joined;
}

Result<std::string> render_passport_stage_item(std::size_t i, std::size_t j, const Value& value) {
    const std::string path = fmt::format("health.checks[{}].stages[{}]", i, j);
    const Object* stage = ZARN_TRY(require_report_object(value, path));
    ZARN_TRY(check_report_members(*stage, path, {"id", "state", "title", "detail", "checkedAt"}));
    const auto state = ZARN_TRY(state_text(*stage, path));
    const auto title = ZARN_TRY(escaped_text(stage->find("title"), path + ".title"));
    const auto detail = ZARN_TRY(escaped_text(stage->find("detail"), path + ".detail"));
    return fmt::format("<li><strong>{}</strong> [{}] — {}</li>", title, state, detail);
}

Result<std::string> render_health_check_row(std::size_t i, const Value& value, const ReportWords& words) {
    const std::string path = fmt::format("health.checks[{}]", i);
    const Object* check = ZARN_TRY(require_report_object(value, path));
    ZARN_TRY(check_report_members(*check, path, {"id", "state", "title", "detail", "evidence"}, {"stages"}));
    const auto state = ZARN_TRY(state_text(*check, path));
    const auto title = ZARN_TRY(escaped_text(check->find("title"), path + ".title"));
    const auto detail = ZARN_TRY(escaped_text(check->find("detail"), path + ".detail"));
    std::string evidence = "—";
    if (const Value* given = check->find("evidence"); !given->is_null()) {
        evidence = ZARN_TRY(escaped_text(given, path + ".evidence"));
    }
    std::string card;
    if (const Value* stages = check->find("stages"); stages && !stages->is_null()) {
        if (stages->kind() != Kind::array) {
            return fail("{}.stages 必须是数组", path);
        }
        if (stages->as_array().size() > 4) {
            return fail("{}.stages 超过四级护照上限", path);
        }
        const auto items =
            ZARN_TRY(collect_report_fragments(stages->as_array(), [i](std::size_t j, const Value& stage) {
                return render_passport_stage_item(i, j, stage);
            }));
        card = fmt::format("<div class=\"passport\"><strong>{}</strong><ul>{}</ul></div>", words.passport,
                           items);
    }
    return fmt::format("<tr><td>{}</td><td><strong>{}</strong><br>{}{}</td><td><code>{}</code></td></tr>",
                       state, title, detail, card, evidence);
}

Result<std::string> render_block_type_item(std::size_t i, const Value& value) {
    const std::string path = fmt::format("project.structure.blockTypes[{}]", i);
    const Object* item = ZARN_TRY(require_report_object(value, path));
    ZARN_TRY(check_report_members(*item, path, {"type", "count"}));
    const auto type = ZARN_TRY(escaped_text(item->find("type"), path + ".type"));
    const auto count = ZARN_TRY(read_required_count_field(item->find("count"), path + ".count"));
    return fmt::format("<li><code>{}</code> × {}</li>", type, count);
}

Result<std::string> render_limitation_item(std::size_t i, const Value& value) {
    return "<li>" + ZARN_TRY(escaped_text(&value, fmt::format("limitations[{}]", i))) + "</li>";
}

std::string render_dependency_items_html(const std::vector<LockDependencyIdentity>& identities,
                                         const ReportWords& words) {
    std::string items;
    for (const auto& identity : identities) {
        items +=
            fmt::format("<li>{} @ {} <code>{}…</code></li>", escape_html(identity.name),
                        identity.version ? escape_html(*identity.version) : std::string(words.no_version),
                        escape_html(identity.content_sha256.substr(0, 12)));
    }
    return items;
}

Result<const json::Array*> bounded_list(const Value* value, std::size_t limit, std::string_view invalid,
                                        std::string_view too_many) {
    if (!value || value->kind() != Kind::array) {
        return fail(std::string(invalid));
    }
    if (value->as_array().size() > limit) {
        return fail(std::string(too_many));
    }
    return &value->as_array();
}

Result<std::string> structure_section(const Object& report, const ReportWords& words) {
    const Object* project = ZARN_TRY(required_object(report, "project", "project"));
    const Object* structure = ZARN_TRY(required_object(*project, "structure", "project.structure"));
    ZARN_TRY(check_report_members(*structure, "project.structure",
                                  {"available", "topLevelFlowCount", "blockTypes"}));
    const Value* available = structure->find("available");
    if (available->kind() != Kind::boolean) {
        return fail("项目提交包字段 {} 必须是布尔值", "project.structure.available");
    }
    const auto flows = ZARN_TRY(read_optional_count_field(structure->find("topLevelFlowCount"),
                                                          "project.structure.topLevelFlowCount"));
    const json::Array* types = ZARN_TRY(bounded_list(structure->find("blockTypes"), 4096,
                                                     "项目验收报告 project.structure.blockTypes 无效",
                                                     "项目验收报告积木类型数量超过安全上限"));
    const auto items = ZARN_TRY(collect_report_fragments(*types, render_block_type_item));
    if (!available->as_bool()) {
        return fmt::format("<h2>{}</h2><div class=\"card\">{}</div>", words.structure_heading,
                           words.structure_unreadable);
    }
    return fmt::format(
        "<h2>{}</h2><div class=\"card\"><div class=\"value\">{}</div><ul>{}</ul></div>",
        words.structure_heading,
        words_format(words.flows, flows ? std::to_string(*flows) : std::string(words.not_reported)),
        items.empty() ? fmt::format("<li>{}</li>", words.no_block_types) : items);
}

Result<std::string> note_text(const Object& notes, std::string_view key, const ReportWords& words) {
    const Value* value = notes.find(key);
    if (value->is_null()) {
        return std::string(words.not_filled_in);
    }
    return escape_html_with_line_breaks(
        ZARN_TRY(read_required_text_field(value, fmt::format("notes.{}", key))));
}

Result<std::string> notes_section(const Object& report, const ReportWords& words) {
    const Object* notes = ZARN_TRY(required_object(report, "notes", "notes"));
    ZARN_TRY(check_report_members(*notes, "notes", {"circuitDescription", "testRecords"}));
    const auto circuit = ZARN_TRY(note_text(*notes, "circuitDescription", words));
    const auto records = ZARN_TRY(note_text(*notes, "testRecords", words));
    return fmt::format(
        "<h2>{}</h2><div class=\"grid\"><div class=\"card\"><div "
        "class=\"label\">{}</div><div>{}</div></div><div class=\"card\"><div "
        "class=\"label\">{}</div><div>{}</div></div></div>",
        words.notes_heading, words.circuit, circuit, words.test_records, records);
}

Result<std::string> health_section(const Object& report, const ReportWords& words) {
    const Object* health = ZARN_TRY(required_object(report, "health", "health"));
    const json::Array* checks =
        ZARN_TRY(bounded_list(health->find("checks"), 256, "项目验收报告 health.checks 无效",
                              "项目验收报告健康检查项超过安全上限"));
    const auto rows = ZARN_TRY(collect_report_fragments(*checks, [&words](std::size_t i, const Value& check) {
        return render_health_check_row(i, check, words);
    }));
    return fmt::format(
        "<h2>{}</h2><table><thead><tr><th>{}</th><th>{}</th><th>{}</th></tr></thead><tbody>{}</tbody></"
        "table>",
        words.health_heading, words.state_column, words.check_column, words.evidence_column,
        rows.empty() ? fmt::format("<tr><td colspan=\"3\">{}</td></tr>", words.no_checks) : rows);
}

Result<std::string> dependency_section(const Value& document, const Object& report,
                                       const ReportWords& words) {
    const Object* dependencies = ZARN_TRY(required_object(report, "dependencies", "dependencies"));
    const auto items = render_dependency_items_html(ZARN_TRY(read_report_lock_dependencies(document)), words);
    const Value* available = dependencies->find("lockAvailable");
    return fmt::format("<h2>{}</h2><p>{}</p><ul>{}</ul>", words.lock_heading,
                       available && *available == Value(true) ? words.lock_recorded : words.lock_missing,
                       items.empty() ? fmt::format("<li>{}</li>", words.no_dependencies) : items);
}

std::string saved_configuration_section(const Object& report, const ReportWords& words) {
    const Value* target = report.find("target");
    const Value* saved =
        target && target->kind() == Kind::object ? target->as_object().find("savedConfiguration") : nullptr;
    if (!saved || saved->is_null()) {
        return {};
    }
    const auto text_or = [&](std::string_view key, std::string_view fallback) {
        const Value* value = saved->kind() == Kind::object ? saved->as_object().find(key) : nullptr;
        return value && value->kind() == Kind::string ? escape_html(value->as_string())
                                                      : std::string(fallback);
    };
    const Value* complete =
        saved->kind() == Kind::object ? saved->as_object().find("optionsComplete") : nullptr;
    return fmt::format(
        "<h2>{}</h2><p>{} @ {}</p><code>{}</code><p>{}</p><p>{}</p>", words.saved_heading,
        text_or("coreId", ""), text_or("coreVersion", words.not_recorded), text_or("fqbn", ""),
        complete && *complete == Value(true) ? words.options_complete : words.options_incomplete,
        words.saved_note);
}

Result<std::string> sections(const Value& document, const ReportWords& words) {
    const Object* report = ZARN_TRY(require_report_object(document, "report"));
    std::string joined = ZARN_TRY(structure_section(*report, words));
    joined += ZARN_TRY(notes_section(*report, words));
    joined += ZARN_TRY(health_section(*report, words));
    joined += ZARN_TRY(dependency_section(document, *report, words));
    const json::Array* limitations =
        ZARN_TRY(bounded_list(report->find("limitations"), 128, "项目验收报告 limitations 无效",
                              "项目验收报告限制说明超过安全上限"));
    joined += fmt::format("<h2>{}</h2><ul>{}</ul>", words.limits_heading,
                          ZARN_TRY(collect_report_fragments(*limitations, render_limitation_item)));
    return joined + saved_configuration_section(*report, words);
}

std::string or_text(const std::optional<std::string>& value, std::string_view fallback) {
    return value ? escape_html(*value) : std::string(fallback);
}

constexpr std::string_view k_style =
    "<style>body{font:14px/1.65 system-ui,-apple-system,\"Segoe "
    "UI\",sans-serif;color:#172033;max-width:920px;margin:32px auto;padding:0 "
    "24px}h1{margin-bottom:4px}h2{margin-top:26px;border-bottom:1px solid "
    "#dbe3ec;padding-bottom:5px}.meta{color:#"
    "64748b}.grid{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:10px}.card{border:1px solid "
    "#dbe3ec;border-radius:10px;padding:12px;overflow-wrap:anywhere}.label{font-size:11px;color:#64748b}."
    "value{font-"
    "weight:700;margin-top:3px}code{font:12px "
    "ui-monospace,monospace;overflow-wrap:anywhere}table{width:100%;border-"
    "collapse:collapse}th,td{text-align:left;vertical-align:top;border-bottom:1px solid "
    "#e5eaf0;padding:8px}.passport{margin-top:6px}@media(max-width:640px){.grid{grid-template-columns:1fr}}@"
    "media "
    "print{body{margin:0;max-width:none}.card,tr{break-inside:avoid}h2{break-after:avoid}}</style>";

}  // namespace

std::string escape_html_with_line_breaks(std::string_view text) {
    const std::string escaped = escape_html(text);
    std::string result;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\r' || escaped[i] == '\n') {
            result += "<br>";
            if (escaped[i] == '\r' && i + 1 < escaped.size() && escaped[i + 1] == '\n') {
                ++i;
            }
        } else {
            result += escaped[i];
        }
    }
    return result;
}

std::string format_byte_count(std::optional<std::uint64_t> bytes, std::string_view not_reported) {
    if (!bytes) {
        return std::string(not_reported);
    }
    if (*bytes < 1024) {
        return fmt::format("{} B", *bytes);
    }
    if (*bytes < 1048576) {
        return fmt::format("{:.1f} KiB", static_cast<double>(*bytes) / 1024.0);
    }
    return fmt::format("{:.2f} MiB", static_cast<double>(*bytes) / 1048576.0);
}

Result<std::string> render_acceptance_report_html(const Value& report, const ProjectSubmissionSummary& s,
                                                  std::string_view generated_at, InterfaceLanguage language) {
    const ReportWords& words = report_words(language);
    const std::string body = ZARN_TRY(sections(report, words));
    const std::string name = escape_html(s.project_name);
    const auto bytes = [&words](std::optional<std::uint64_t> count) {
        return format_byte_count(count, words.not_reported);
    };
    std::string page = fmt::format(
        "<!doctype html><html lang=\"{}\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>{} - {}</title>{}</head><body><h1>{}</h1><div "
        "class=\"meta\">{}{}{}</div>",
        words.lang, name, words.title, k_style, words.title, words.generated, escape_html(generated_at),
        words.no_script);
    page += fmt::format(
        "<h2>{}</h2><div class=\"grid\"><div class=\"card\"><div "
        "class=\"label\">{}</div><div class=\"value\">{}</div><div>{}</div></div><div "
        "class=\"card\"><div "
        "class=\"label\">{}</div><div class=\"value\">{}</div><code>{}</code></div><div "
        "class=\"card\"><div "
        "class=\"label\">Core</div><div class=\"value\">{}@{}</div></div><div class=\"card\"><div "
        "class=\"label\">{}</div><div class=\"value\">{}</div><div>{}</div></div></div>",
        words.target_heading, words.project, name, words_format(words.blocks, s.block_count), words.board,
        escape_html(s.board_name), escape_html(s.fqbn), escape_html(s.core_id),
        or_text(s.core_version, words.unknown), words.build, escape_html(s.compile_state),
        or_text(s.compile_recorded_at, words.no_matching_evidence));
    page += fmt::format(
        "<h2>{}</h2><div class=\"grid\"><div class=\"card\"><div "
        "class=\"label\">Flash</div><div "
        "class=\"value\">{} / {}</div></div><div class=\"card\"><div class=\"label\">RAM</div><div "
        "class=\"value\">{} / {}</div></div><div class=\"card\"><div class=\"label\">{}</div><div "
        "class=\"value\">{}</div><div>{}</div></div><div class=\"card\"><div "
        "class=\"label\">{}</div><div class=\"value\">{}</div><div>{}</div></div></div>",
        words.resources_heading, bytes(s.flash_used_bytes), bytes(s.flash_total_bytes),
        bytes(s.ram_used_bytes), bytes(s.ram_total_bytes), words.dependencies,
        words_format(words.lock_line, s.dependency_lock_available ? words.verified_record : words.unavailable,
                     s.dependency_count),
        words_format(words.all_pinned, s.dependencies_all_versioned ? words.yes : words.no_or_unknown),
        words.device, escape_html(s.hardware_state), or_text(s.hardware_chip, words.no_chip));
    page += fmt::format(
        "<h2>{}</h2><div class=\"grid\"><div class=\"card\"><div "
        "class=\"label\">{}</div><div "
        "class=\"value\">{}</div><div>{}</div></div><div "
        "class=\"card\"><div "
        "class=\"label\">{}</div><div class=\"value\">{}</div></div></div>",
        words.history_heading, words.checks, escape_html(s.health_summary),
        words_format(words.counts, s.health_pass_count, s.health_warning_count, s.health_error_count,
                     s.health_info_count),
        words.checkpoints, s.checkpoint_count);
    page += body;
    page += fmt::format("<p class=\"meta\">{}</p></body></html>", words.closing);
    ZARN_TRY(sanitize_report_html(page));
    return page;
}

Result<void> sanitize_report_html(std::string_view page) {
    static const std::array<regex::Regex, 5> patterns = [] {
        const auto compile = [](std::string_view pattern) {
            auto compiled = regex::Regex::compile(pattern);
            if (!compiled) {
                std::abort();  // a fixed pattern of the program
            }
            return std::move(*compiled);
        };
        return std::array<regex::Regex, 5>{
            compile(R"((?i)<\s*(script|link|img|svg|iframe|object|embed|form|base|video|audio|canvas)\b)"),
            compile(R"((?i)<[a-z][^>]*\bon[a-z0-9_-]+\s*=)"),
            compile(
                R"re((?i)<[a-z][^>]*\b(href|src|action|poster|formaction)\s*=\s*['"]?\s*(javascript|https?|file|data):)re"),
            compile(R"((?i)<\s*meta\b[^>]*http-equiv\s*=|<\s*meta\b[^>]*url\s*=)"),
            compile(R"((?i)@import|url\s*\()"),
        };
    }();
    std::string prefix(page.substr(0, 15));
    std::ranges::transform(prefix, prefix.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (page.size() < 15 || prefix != "<!doctype html>") {
        return fail(std::string(k_active_content));
    }
    for (const auto& pattern : patterns) {
        const auto found = pattern.search(page);
        // A search beyond the engine's limits counts as a match: the page is refused, never waved through.
        if (!found || *found) {
            return fail(std::string(k_active_content));
        }
    }
    return {};
}

}  // namespace zarn::app::exports
