#include "app/export/lock_evidence.hpp"

#include <gtest/gtest.h>

#include "app/export/acceptance_fixture.hpp"
#include "app/export/acceptance_report.hpp"
#include "base/hash/sha256.hpp"

namespace zarn::app::exports {
namespace {

using namespace testing;

const std::string k_lock =
    R"({"schemaVersion": 2, "createdAt": "2026-12-18T12:00:00Z", "fqbn": "x:y:z",
  "dependencies": [{"name": " Servo ", "version": "1.2.1", "contentSha256": ")" +
    k_hash_b + R"(", "fileCount": 12, "totalBytes": "9", "sourcePath": "/home/u/Arduino/libraries/Servo"}]})";

// The valid report bound to `lock` by its digest.
json::Value report_for(const std::string& lock) {
    return with(valid_report(), "dependencies.lockSha256", "\"" + hash::sha256_hex(lock) + "\"");
}

TEST(LockEvidence, EmbedsARedactedLockThatTheRecheckAccepts) {
    const auto report = report_for(k_lock);
    const auto summary = summarize_acceptance_report(report).value();
    auto embedded = embed_redacted_lock(k_lock, summary, report);
    ASSERT_TRUE(embedded) << embedded.error().message;
    EXPECT_EQ(*embedded, R"({
  "boardPackageId": "arduino-avr",
  "core": {
    "id": "arduino:avr",
    "version": "1.8.6"
  },
  "createdAt": "2026-12-18T12:00:00Z",
  "dependencies": [
    {
      "contentSha256": ")" + k_hash_b +
                             R"(",
      "fileCount": 12,
      "name": "Servo",
      "totalBytes": null,
      "version": "1.2.1"
    }
  ],
  "fqbn": "arduino:avr:uno",
  "privacy": {
    "omittedFields": [
      "sourcePath",
      "snapshotPath",
      "local paths"
    ],
    "redacted": true
  },
  "schemaVersion": 2
})");
    EXPECT_TRUE(recheck_package_lock(*embedded, summary, report));

    const std::string reformatted = k_lock + " ";
    EXPECT_EQ(embed_redacted_lock(reformatted, summary, report).error().message,
              "zarn.lock 原始 SHA-256 与本次验收报告不一致，请重新生成报告");
    EXPECT_EQ(embed_redacted_lock("", summary, report).error().message, "zarn.lock 大小无效");
    std::string upper = k_lock;
    upper.replace(upper.find(k_hash_b), 64, std::string(64, 'B'));
    const auto upper_report = report_for(upper);
    EXPECT_EQ(embed_redacted_lock(upper, summarize_acceptance_report(upper_report).value(), upper_report)
                  .error()
                  .message,
              "zarn.lock 依赖内容 SHA-256 无效");
}

TEST(LockEvidence, RecheckRefusesPathsAndForeignCores) {
    const auto report = report_for(k_lock);
    const auto summary = summarize_acceptance_report(report).value();
    const std::string good = embed_redacted_lock(k_lock, summary, report).value();
    struct Case {
        std::string from, to, expected;
    };
    const std::vector<Case> cases = {
        {R"("schemaVersion": 2)", R"("schemaVersion": 2, "projectPath": "/home/u/p")",
         "project.zarnpkg 的脱敏 zarn.lock 含未允许字段"},
        {R"("version": "1.8.6")", R"("version": "1.8.6", "path": "x")",
         "project.zarnpkg 的 zarn.lock 与 Core 证据不一致"},
        {R"("totalBytes": null,)", R"("totalBytes": null, "sourcePath": "/x",)",
         "zarn.lock.dependencies[0] 含未允许字段"},
        {R"("redacted": true)", R"("redacted": false)", "project.zarnpkg 的 zarn.lock 未声明路径脱敏"},
        {R"("name": "Servo")", R"("name": "Other")", "project.zarnpkg 的 zarn.lock 依赖条目与验收报告不一致"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.expected);
        std::string edited = good;
        ASSERT_NE(edited.find(row.from), std::string::npos);
        edited.replace(edited.find(row.from), row.from.size(), row.to);
        EXPECT_EQ(recheck_package_lock(edited, summary, report).error().message, row.expected);
    }
}

TEST(LockEvidence, EvidenceSummaryIsDeterministicAndCopiesWholeSections) {
    const auto report = valid_report();
    const auto summary = summarize_acceptance_report(report).value();
    const auto first = summarize_build_evidence(report, summary).value();
    EXPECT_EQ(first, summarize_build_evidence(report, summary).value());
    EXPECT_TRUE(first.starts_with("{\n  \"build\": {\n    \"durationMs\": 900,"));
    EXPECT_NE(first.find("\"kind\": \"zarn-build-evidence-summary\""), std::string::npos);
    EXPECT_NE(first, summarize_build_evidence(with(report, "history.note", R"("另一个")"), summary).value());
}

}  // namespace
}  // namespace zarn::app::exports
