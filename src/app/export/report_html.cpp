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

Result<std::string> render_health_check_row(std::size_t i, const Value& value) {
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
        card = "<div class=\"passport\"><strong>板卡护照：</strong><ul>" + items + "</ul></div>";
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

std::string render_dependency_items_html(const std::vector<LockDependencyIdentity>& identities) {
    std::string items;
    for (const auto& identity : identities) {
        items += fmt::format("<li>{} @ {} <code>{}…</code></li>", escape_html(identity.name),
                             identity.version ? escape_html(*identity.version) : "未标版本",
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

Result<std::string> structure_section(const Object& report) {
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
        return std::string("<h2>软件结构</h2><div class=\"card\">工作区结构不可解析；未生成积木截图。</div>");
    }
    return fmt::format(
        "<h2>软件结构</h2><div class=\"card\"><div class=\"value\">{} 条顶层流程</div><ul>{}</ul></div>",
        flows ? std::to_string(*flows) : "未报告", items.empty() ? "<li>未识别积木类型</li>" : items);
}

Result<std::string> note_text(const Object& notes, std::string_view key) {
    const Value* value = notes.find(key);
    if (value->is_null()) {
        return std::string("未填写");
    }
    return escape_html_with_line_breaks(
        ZARN_TRY(read_required_text_field(value, fmt::format("notes.{}", key))));
}

Result<std::string> notes_section(const Object& report) {
    const Object* notes = ZARN_TRY(required_object(report, "notes", "notes"));
    ZARN_TRY(check_report_members(*notes, "notes", {"circuitDescription", "testRecords"}));
    const auto circuit = ZARN_TRY(note_text(*notes, "circuitDescription"));
    const auto records = ZARN_TRY(note_text(*notes, "testRecords"));
    return fmt::format(
        "<h2>电路说明与测试记录</h2><div class=\"grid\"><div class=\"card\"><div "
        "class=\"label\">电路说明</div><div>{}</div></div><div class=\"card\"><div "
        "class=\"label\">测试记录</div><div>{}</div></div></div>",
        circuit, records);
}

Result<std::string> health_section(const Object& report) {
    const Object* health = ZARN_TRY(required_object(report, "health", "health"));
    const json::Array* checks =
        ZARN_TRY(bounded_list(health->find("checks"), 256, "项目验收报告 health.checks 无效",
                              "项目验收报告健康检查项超过安全上限"));
    const auto rows = ZARN_TRY(collect_report_fragments(*checks, render_health_check_row));
    return "<h2>工程健康检查</h2><table><thead><tr><th>状态</th><th>检查项</th><th>证据</th></tr></"
           "thead><tbody>" +
           (rows.empty() ? std::string("<tr><td colspan=\"3\">没有检查项</td></tr>") : rows) +
           "</tbody></table>";
}

Result<std::string> dependency_section(const Value& document, const Object& report) {
    const Object* dependencies = ZARN_TRY(required_object(report, "dependencies", "dependencies"));
    const auto items = render_dependency_items_html(ZARN_TRY(read_report_lock_dependencies(document)));
    const Value* available = dependencies->find("lockAvailable");
    return fmt::format("<h2>依赖锁</h2><p>{}</p><ul>{}</ul>",
                       available && *available == Value(true) ? "已记录与当前工程匹配的 zarn.lock"
                                                              : "尚无与当前工程匹配的可信 zarn.lock",
                       items.empty() ? "<li>无已记录的第三方依赖</li>" : items);
}

std::string saved_configuration_section(const Object& report) {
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
        "<h2>工程保存的配置</h2><p>{} @ "
        "{}</p><code>{}</code><p>{}</p><p>环境记录不等于依赖锁；导入不会自动安装 "
        "Core 或工具链。</p>",
        text_or("coreId", ""), text_or("coreVersion", "未记录"), text_or("fqbn", ""),
        complete && *complete == Value(true) ? "已记录全部有效选项（含默认值）" : "选项目录尚未完整记录");
}

Result<std::string> sections(const Value& document) {
    const Object* report = ZARN_TRY(require_report_object(document, "report"));
    std::string joined = ZARN_TRY(structure_section(*report));
    joined += ZARN_TRY(notes_section(*report));
    joined += ZARN_TRY(health_section(*report));
    joined += ZARN_TRY(dependency_section(document, *report));
    const json::Array* limitations =
        ZARN_TRY(bounded_list(report->find("limitations"), 128, "项目验收报告 limitations 无效",
                              "项目验收报告限制说明超过安全上限"));
    joined += "<h2>证据边界</h2><ul>" +
              ZARN_TRY(collect_report_fragments(*limitations, render_limitation_item)) + "</ul>";
    return joined + saved_configuration_section(*report);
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

std::string escape_html(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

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

std::string format_byte_count(std::optional<std::uint64_t> bytes) {
    if (!bytes) {
        return "未报告";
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
                                                  std::string_view generated_at) {
    const std::string body = ZARN_TRY(sections(report));
    const std::string name = escape_html(s.project_name);
    std::string page =
        "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>" +
        name + " - Zarn 项目验收报告</title>" + std::string(k_style) +
        "</head><body><h1>Zarn 项目验收报告</h1><div class=\"meta\">提交包生成时间：" +
        escape_html(generated_at);
    page += fmt::format(
        " · 本文件不含脚本</div><h2>工程与目标</h2><div class=\"grid\"><div class=\"card\"><div "
        "class=\"label\">工程</div><div class=\"value\">{}</div><div>{} 个积木</div></div><div "
        "class=\"card\"><div "
        "class=\"label\">板卡</div><div class=\"value\">{}</div><code>{}</code></div><div "
        "class=\"card\"><div "
        "class=\"label\">Core</div><div class=\"value\">{}@{}</div></div><div class=\"card\"><div "
        "class=\"label\">编译</div><div class=\"value\">{}</div><div>{}</div></div></div>",
        name, s.block_count, escape_html(s.board_name), escape_html(s.fqbn), escape_html(s.core_id),
        or_text(s.core_version, "未识别"), escape_html(s.compile_state),
        or_text(s.compile_recorded_at, "无匹配证据"));
    page += fmt::format(
        "<h2>资源、依赖与真机</h2><div class=\"grid\"><div class=\"card\"><div "
        "class=\"label\">Flash</div><div "
        "class=\"value\">{} / {}</div></div><div class=\"card\"><div class=\"label\">RAM</div><div "
        "class=\"value\">{} / {}</div></div><div class=\"card\"><div class=\"label\">依赖</div><div "
        "class=\"value\">锁：{}；{} 项</div><div>全部固定版本：{}</div></div><div class=\"card\"><div "
        "class=\"label\">真机</div><div class=\"value\">{}</div><div>{}</div></div></div>",
        format_byte_count(s.flash_used_bytes), format_byte_count(s.flash_total_bytes),
        format_byte_count(s.ram_used_bytes), format_byte_count(s.ram_total_bytes),
        s.dependency_lock_available ? "已验证记录" : "不可用", s.dependency_count,
        s.dependencies_all_versioned ? "是" : "否/未知", escape_html(s.hardware_state),
        or_text(s.hardware_chip, "未报告芯片"));
    page += fmt::format(
        "<h2>工程健康与历史</h2><div class=\"grid\"><div class=\"card\"><div "
        "class=\"label\">检查项</div><div "
        "class=\"value\">{}</div><div>通过 {} · 警告 {} · 问题 {} · 提示 {}</div></div><div "
        "class=\"card\"><div "
        "class=\"label\">检查点</div><div class=\"value\">{}</div></div></div>",
        escape_html(s.health_summary), s.health_pass_count, s.health_warning_count, s.health_error_count,
        s.health_info_count, s.checkpoint_count);
    page += body;
    page +=
        "<p "
        "class=\"meta\">"
        "完整性校验只能证明容器在本次打开时自洽，不等同于发布者身份签名。编译通过也不等同于物理外设已"
        "验证。可编辑工程和生成源码仅在提交者明确选择后才会进入容器；本报告不自动生成积木截图。</p></body></"
        "html>";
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
