#include "app/export/diagnostic_summary.hpp"

#include <fmt/format.h>

#include "base/text/utf8.hpp"

namespace zarn::app::exports {

namespace {

using records::DiagnosticContentLevel;
using records::DiagnosticContext;

std::string level_text(DiagnosticContentLevel level) {
    switch (level) {
        case DiagnosticContentLevel::full_project:
            return "完整工程";
        case DiagnosticContentLevel::generated_source_only:
            return "仅生成源码";
        case DiagnosticContentLevel::no_source:
            break;
    }
    return "不含源码";
}

std::string flash_text(const DiagnosticContext& context) {
    const auto& used = context.flash_used_bytes;
    const auto& total = context.flash_total_bytes;
    if (used && total && *total != 0) {
        const double percent = static_cast<double>(*used) * 100.0 / static_cast<double>(*total);
        return fmt::format("{} / {} 字节（{:.1f}%）", *used, *total, percent);
    }
    if (used) {
        return fmt::format("已用 {} 字节", *used);
    }
    if (total) {
        return fmt::format("容量 {} 字节", *total);
    }
    return context.flash_configuration.value_or("未提供");
}

std::string stage_text(const std::optional<std::string>& stage) {
    std::string key(text::trim_white_space(stage.value_or("")));
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (key.empty() || key == "none") {
        return "未记录失败";
    }
    if (key == "environment" || key == "core") {
        return "环境或核心检查";
    }
    if (key == "build" || key == "compile") {
        return "编译";
    }
    if (key == "link") {
        return "链接";
    }
    if (key == "upload" || key == "flash") {
        return "上传/烧录";
    }
    if (key == "serial" || key == "runtime") {
        return "串口/运行时";
    }
    return "其他阶段：" + key;
}

}  // namespace

records::DiagnosticSummaryZh build_diagnostic_summary_text(DiagnosticContentLevel level,
                                                           const DiagnosticContext& context,
                                                           bool source_included) {
    records::DiagnosticSummaryZh summary;
    summary.title = "Zarn 本地诊断包";
    summary.content_level = level_text(level);
    summary.board = context.board_name ? *context.board_name : context.board_id.value_or("未提供");
    summary.missing_core = context.core_missing || !context.core_version;
    if (summary.missing_core) {
        summary.core = context.core_package ? "缺失（" + *context.core_package + "）" : "缺失或未提供";
    } else {
        summary.core = context.core_package ? *context.core_package + "@" + *context.core_version
                                            : *context.core_version;
    }
    summary.fqbn = context.fqbn.value_or("未提供");
    summary.flash = flash_text(context);
    summary.failure_stage = stage_text(context.failure_stage);
    summary.source_included = source_included;
    return summary;
}

bool is_source_role(records::DiagnosticBundleItemKind role) {
    using Kind = records::DiagnosticBundleItemKind;
    return role == Kind::project || role == Kind::generated_source || role == Kind::source_map;
}

}  // namespace zarn::app::exports
