/*
 * Exercises summarize_acceptance_report by editing a fresh valid_report() one or two members at a
 * time through `with`, which takes a dotted path and JSON text. The first case reads the derived
 * summary, the table pins the exact message of each broken rule, and the last covers the length
 * limit of the checks and the pairing of the hardware state with its observation time.
 */
#include "app/export/acceptance_report.hpp"

#include <gtest/gtest.h>

#include "app/export/acceptance_fixture.hpp"
#include "base/json/codec.hpp"

namespace zarn::app::exports {
namespace {

using namespace testing;

TEST(AcceptanceReport, SummarizesAValidReport) {
    const auto summary = summarize_acceptance_report(valid_report());
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->project_name, "闪灯");
    EXPECT_EQ(summary->core_id, "arduino:avr");
    EXPECT_EQ(summary->flash_used_bytes, 924u);
    EXPECT_EQ(summary->dependency_count, 1u);
    EXPECT_TRUE(summary->dependencies_all_versioned);
    EXPECT_EQ(summary->health_warning_count, 1u);
    EXPECT_EQ(summary->checkpoint_count, 1u);
}

TEST(AcceptanceReport, RefusesEachBrokenRuleWithItsText) {
    struct Case {
        // `value` is JSON source, so a string member brings its own quotes: R"("false")" is text,
        // while false is a boolean. It stays empty when `remove` drops the member instead.
        std::string path, value;
        std::string expected;
        bool remove = false;
    };
    // project.pathIncluded has two rows because a forbidden value (true) and a wrong type ("false"
    // in quotes) are answered with different messages.
    const std::vector<Case> cases = {
        {"extra", "1", "项目验收报告字段 report.extra 未在固定 schema 中声明"},
        {"notes", "", "项目验收报告缺少字段 report.notes", true},
        {"schemaVersion", "1.0", "不支持的项目验收报告 schemaVersion"},
        {"kind", R"("Zarn-project-acceptance-report")", "项目验收报告 kind 无效"},
        {"project.pathIncluded", "true", "项目验收报告不得包含本机工程路径"},
        {"project.pathIncluded", R"("false")", "项目提交包字段 project.pathIncluded 必须是布尔值"},
        {"hardware.identityIncluded", "true", "项目验收报告不得包含完整设备身份标识"},
        {"project.workspaceSha256", R"(")" + std::string(64, 'A') + R"(")",
         "项目验收报告的工程或源码 SHA-256 无效"},
        {"history.modificationCount", "0", "项目验收报告 modificationCount 必须保持未知 null"},
        {"history.latestCheckpointAt", "null", "项目验收报告 checkpointCount 与 latestCheckpointAt 不一致"},
        {"target.fqbn", R"("arduino: :uno")", "项目验收报告 target.fqbn 不是完整 FQBN"},
        {"target.coreId", R"("arduino:avr:uno")", "项目验收报告 target.coreId 与完整 FQBN 不一致"},
        {"build.recordedAt", "null", "项目验收报告 build.state 与 recordedAt 证据状态不一致"},
        {"build.flashTotalBytes", "null", "项目验收报告资源已用量与总量必须同时存在或同时为空"},
        {"build.flashUsedBytes", "40000", "项目验收报告资源使用量不能超过对应总量"},
        {"health.summary", R"("No errors")", "项目验收报告 health.summary 与检查项状态不一致"},
        {"health.counts.info", "1", "项目验收报告 health.counts 与检查项数量不一致"},
        {"dependencies.allVersioned", "false", "项目验收报告 dependencies.allVersioned 与锁和依赖条目不一致"},
        {"dependencies.lockSha256", "null", "验收报告声明依赖锁可用，但 lockSha256 无效"},
        {"project.name", R"("   ")", "项目提交包缺少有效字段 project.name"},
        {"project.name", R"(")" + std::string(16385, 'x') + R"(")",
         "项目提交包字段 project.name 超过长度上限"},
        {"project.blockCount", "-1", "项目提交包字段 project.blockCount 必须是非负整数"},
    };
    for (const auto& row : cases) {
        // The value is cut to 40 bytes so the name of 16385 characters does not flood the trace.
        SCOPED_TRACE(row.path + " " + row.value.substr(0, 40));
        const auto summary =
            summarize_acceptance_report(with(valid_report(), row.path, row.value, row.remove));
        // error() may be read only from a failed result, so a report that passes ends the test
        // here.
        ASSERT_FALSE(summary);
        EXPECT_EQ(summary.error().message, row.expected);
    }
}

TEST(AcceptanceReport, BoundsItsListsAtTheirLimits) {
    // 257 entries, alike down to their id, are refused for their number.
    std::string checks = "[";
    for (int i = 0; i < 257; ++i) {
        checks += std::string(i ? "," : "") +
                  R"({"id":"x","state":"pass","title":"t","detail":"d","evidence":null})";
    }
    checks += "]";
    EXPECT_EQ(summarize_acceptance_report(with(valid_report(), "health.checks", checks)).error().message,
              "项目验收报告健康检查项超过安全上限");
    // State and time change together; the last check changes the state alone and is refused.
    const auto hardware = with(with(valid_report(), "hardware.state", R"("partial")"), "hardware.observedAt",
                               R"("2026-12-18T12:00:00Z")");
    EXPECT_TRUE(summarize_acceptance_report(hardware));
    EXPECT_EQ(
        summarize_acceptance_report(with(valid_report(), "hardware.state", R"("verified")")).error().message,
        "项目验收报告 hardware.state 与 observedAt 不一致");
}

}  // namespace
}  // namespace zarn::app::exports
