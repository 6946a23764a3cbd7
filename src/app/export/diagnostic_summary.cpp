#include "app/export/diagnostic_summary.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/text/utf8.hpp"

namespace zarn::app::exports {

namespace {

using records::DiagnosticContentLevel;
using records::DiagnosticContext;

// The words of one language's summary; both languages share the rules that choose among them.
struct SummaryWords {
    std::string_view title;
    std::string_view full_project;
    std::string_view generated_source_only;
    std::string_view no_source;
    std::string_view not_given;
    std::string_view core_missing_named;  // {} is the package
    std::string_view core_missing;
    std::string_view flash_share;  // used, total, percentage
    std::string_view flash_used;
    std::string_view flash_total;
    std::string_view no_failure;
    std::string_view other_stage;  // {} is the key
    // Stage keys, each with its words.
    std::array<std::pair<std::string_view, std::string_view>, 10> stages;
};

constexpr SummaryWords k_chinese{
    .title = "Zarn 本地诊断包",
    .full_project = "完整工程",
    .generated_source_only = "仅生成源码",
    .no_source = "不含源码",
    .not_given = "未提供",
    .core_missing_named = "缺失（{}）",
    .core_missing = "缺失或未提供",
    .flash_share = "{} / {} 字节（{:.1f}%）",
    .flash_used = "已用 {} 字节",
    .flash_total = "容量 {} 字节",
    .no_failure = "未记录失败",
    .other_stage = "其他阶段：{}",
    .stages = {{{"environment", "环境或核心检查"},
                {"core", "环境或核心检查"},
                {"build", "编译"},
                {"compile", "编译"},
                {"link", "链接"},
                {"upload", "上传/烧录"},
                {"flash", "上传/烧录"},
                {"serial", "串口/运行时"},
                {"runtime", "串口/运行时"},
                {"none", "未记录失败"}}},
};

constexpr SummaryWords k_english{
    .title = "Zarn local diagnostic bundle",
    .full_project = "Complete project",
    .generated_source_only = "Generated source only",
    .no_source = "No source",
    .not_given = "Not provided",
    .core_missing_named = "Missing ({})",
    .core_missing = "Missing or not provided",
    .flash_share = "{} / {} bytes ({:.1f}%)",
    .flash_used = "{} bytes used",
    .flash_total = "{} bytes capacity",
    .no_failure = "No failure recorded",
    .other_stage = "Other stage: {}",
    .stages = {{{"environment", "Environment or core check"},
                {"core", "Environment or core check"},
                {"build", "Compile"},
                {"compile", "Compile"},
                {"link", "Link"},
                {"upload", "Upload/flash"},
                {"flash", "Upload/flash"},
                {"serial", "Serial/runtime"},
                {"runtime", "Serial/runtime"},
                {"none", "No failure recorded"}}},
};

std::string_view level_text(DiagnosticContentLevel level, const SummaryWords& words) {
    switch (level) {
        case DiagnosticContentLevel::full_project:
            return words.full_project;
        case DiagnosticContentLevel::generated_source_only:
            return words.generated_source_only;
        case DiagnosticContentLevel::no_source:
            break;
    }
    return words.no_source;
}

std::string flash_text(const DiagnosticContext& context, const SummaryWords& words) {
    const auto& used = context.flash_used_bytes;
    const auto& total = context.flash_total_bytes;
    if (used && total && *total != 0) {
        const double percent = static_cast<double>(*used) * 100.0 / static_cast<double>(*total);
        return fmt::format(fmt::runtime(words.flash_share), *used, *total, percent);
    }
    if (used) {
        return fmt::format(fmt::runtime(words.flash_used), *used);
    }
    if (total) {
        return fmt::format(fmt::runtime(words.flash_total), *total);
    }
    return context.flash_configuration.value_or(std::string(words.not_given));
}

std::string stage_text(const std::optional<std::string>& stage, const SummaryWords& words) {
    std::string key(text::trim_white_space(stage.value_or("")));
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (key.empty()) {
        return std::string(words.no_failure);
    }
    for (const auto& [name, text] : words.stages) {
        if (key == name) {
            return std::string(text);
        }
    }
    return fmt::format(fmt::runtime(words.other_stage), key);
}

records::DiagnosticSummaryZh build_summary(DiagnosticContentLevel level, const DiagnosticContext& context,
                                           bool source_included, const SummaryWords& words) {
    const std::string not_given(words.not_given);
    records::DiagnosticSummaryZh summary;
    summary.title = words.title;
    summary.content_level = level_text(level, words);
    summary.board = context.board_name ? *context.board_name : context.board_id.value_or(not_given);
    summary.missing_core = context.core_missing || !context.core_version;
    if (summary.missing_core) {
        summary.core = context.core_package
                           ? fmt::format(fmt::runtime(words.core_missing_named), *context.core_package)
                           : std::string(words.core_missing);
    } else {
        summary.core = context.core_package ? *context.core_package + "@" + *context.core_version
                                            : *context.core_version;
    }
    summary.fqbn = context.fqbn.value_or(not_given);
    summary.flash = flash_text(context, words);
    summary.failure_stage = stage_text(context.failure_stage, words);
    summary.source_included = source_included;
    return summary;
}

}  // namespace

records::DiagnosticSummaryZh build_diagnostic_summary_text(DiagnosticContentLevel level,
                                                           const DiagnosticContext& context,
                                                           bool source_included) {
    return build_summary(level, context, source_included, k_chinese);
}

records::DiagnosticSummaryZh build_diagnostic_summary_english(DiagnosticContentLevel level,
                                                              const DiagnosticContext& context,
                                                              bool source_included) {
    records::DiagnosticSummaryZh summary = build_diagnostic_summary_text(level, context, source_included);
    for (std::string* text : {&summary.title, &summary.content_level, &summary.board, &summary.core,
                              &summary.fqbn, &summary.flash, &summary.failure_stage}) {
        *text = english_text(*text);
    }
    return summary;
}

std::vector<BundleText> summary_readings() {
    std::vector<BundleText> readings{
        {k_chinese.title, k_english.title},
        {k_chinese.full_project, k_english.full_project},
        {k_chinese.generated_source_only, k_english.generated_source_only},
        {k_chinese.no_source, k_english.no_source},
        {k_chinese.not_given, k_english.not_given},
        {k_chinese.core_missing_named, k_english.core_missing_named},
        {k_chinese.core_missing, k_english.core_missing},
        {k_chinese.flash_share, k_english.flash_share},
        {k_chinese.flash_used, k_english.flash_used},
        {k_chinese.flash_total, k_english.flash_total},
        {k_chinese.no_failure, k_english.no_failure},
        {k_chinese.other_stage, k_english.other_stage},
    };
    for (std::size_t at = 0; at < k_chinese.stages.size(); ++at) {
        readings.push_back({k_chinese.stages[at].second, k_english.stages[at].second});
    }
    return readings;
}

bool is_source_role(records::DiagnosticBundleItemKind role) {
    using Kind = records::DiagnosticBundleItemKind;
    return role == Kind::project || role == Kind::generated_source || role == Kind::source_map;
}

}  // namespace zarn::app::exports
