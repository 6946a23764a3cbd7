#include "app/boards/package/board_quality_report.hpp"

#include <gtest/gtest.h>

#include "app/boards/package/board_package_fixture.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards::package {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

std::vector<std::string> findings(const records::PackageQualityReport& report) {
    std::vector<std::string> lines;
    for (const auto& check : report.checks) {
        lines.push_back(check.code + "/" + check.status);
    }
    return lines;
}

bool has(const records::PackageQualityReport& report, const std::string& finding) {
    const auto lines = findings(report);
    return std::ranges::find(lines, finding) != lines.end();
}

std::string listed(const records::PackageQualityReport& report) {
    std::string text;
    for (const auto& check : report.checks) {
        text += check.code + "/" + check.status + ": " + check.message + "\n";
    }
    return text;
}

TEST(BoardQualityReport, TheFixturePackagePassesWithItsIdentityAndLibrary) {
    TempDir temp;
    testing::write_board_package(temp.path());
    const auto report = build_board_quality_report(temp.path());
    EXPECT_NE(report.status, "failed") << listed(report);
    EXPECT_EQ(report.package_kind, "board");
    EXPECT_EQ(report.package_id, testing::k_board_id);
    EXPECT_TRUE(report.source_content_sha256);
    for (const std::string expected : {"board-manifest/passed", "fqbn/passed", "core-package/passed",
                                       "core-index-url/passed", "board-icon/passed", "pin-catalog/passed",
                                       "bundled-libraries/passed", "license/passed", "content-hash/passed"}) {
        EXPECT_TRUE(has(report, expected)) << expected << "\n" << listed(report);
    }
}

TEST(BoardQualityReport, EachManifestFaultIsItsOwnFinding) {
    const std::string base = testing::board_json();
    const auto with = [&](std::string_view from, std::string_view to) {
        std::string text = base;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const struct {
        std::string manifest;
        std::string finding;
    } cases[] = {
        {"[]", "invalid-board-manifest/error"},
        {"{", "invalid-board-manifest/error"},
        {"\xff", "missing-board-manifest/error"},
        {with(R"("schema_version":1)", R"("schema_version":1.0)"), "invalid-schema-version/error"},
        {with(R"("schema_version":1)", R"("schema_version":"1")"), "invalid-schema-version/error"},
        {with(R"("id":"zarn-uno")", R"("id":"my.board")"), "invalid-package-id/error"},
        {with(R"("version":"1.0.0")", R"("version":" ")"), "invalid-version/error"},
        {with(R"("fqbn_base":"arduino:avr:uno")", R"("fqbn_base":"arduino:avr:uno:cpu=x")"),
         "invalid-fqbn/error"},
        {with(R"("package":"arduino:avr")", R"("package":"acme:avr")"), "core-package-mismatch/error"},
        {with(R"("recommended_version":"1.8.7")", R"("recommended_version":"1.8.7","index_url":"HTTPS://x")"),
         "invalid-core-index-url/error"},
        {with(R"("recommended_version":"1.8.7")", R"("recommended_version":"1.8.7","index_url":"http://x")"),
         "insecure-core-index-url/warning"},
        {with(R"("icon":"icon.png")", R"("icon":"https://x/icon.png")"), "remote-icon/error"},
        {with(R"("icon":"icon.png")", R"("icon":"../icon.png")"), "unsafe-icon-path/error"},
        {with(R"("icon":"icon.png")", R"("icon":"none.png")"), "missing-icon-file/error"},
        {with(R"("value":"13")", R"("value":"013")"), "invalid-pin-catalog/error"},
        {with(R"([{"label":"LED","value":"13"}])",
              R"([{"label":"A","value":"d13"},{"label":"B","value":"D13"}])"),
         "invalid-pin-catalog/error"},
        {with(R"("vendor":"Zarn LAB")", R"("vendor_logo":"logo.png")"), "missing-owner/warning"},
        {base.substr(0, base.size() - 1) + R"(,"validation_matrix":{}})",
         "incomplete-board-validation-contract/error"},
        {base.substr(0, base.size() - 1) +
             R"(,"custom_menus":{"cpu":{"selected":"b","options":[{"value":"a"}]}}})",
         "invalid-custom-menus/error"},
        {base.substr(0, base.size() - 1) + R"(,"extends":"../x"})", "unsafe-extends-path/error"},
    };
    for (const auto& row : cases) {
        TempDir temp;
        testing::write_board_package(temp.path(), row.manifest);
        const auto report = build_board_quality_report(temp.path());
        EXPECT_TRUE(has(report, row.finding)) << row.manifest << "\n" << listed(report);
    }
}

TEST(BoardQualityReport, PackageTreeFindingsRunWithoutAManifest) {
    TempDir temp;
    write_tree_file(temp / "LICENSE", "MIT\n");
    write_tree_file(temp / "libraries/Loose/readme.txt", "");
    const auto report = build_board_quality_report(temp.path());
    const std::vector<std::string> expected{"missing-board-manifest/error", "invalid-bundled-library/error",
                                            "bundled-libraries/passed", "license/passed",
                                            "content-hash/passed"};
    EXPECT_EQ(findings(report), expected);
    EXPECT_EQ(report.status, "failed");
}

TEST(BoardQualityReport, SmokeTestsNeverCarryCommands) {
    EXPECT_EQ(find_command_like_key(json::parse(R"({"a":[{"b":{"Shell":1}}],"Command":2})").value()),
              "Command");
    EXPECT_EQ(find_command_like_key(json::parse(R"({"a":[{"b":{"Shell":1}}]})").value()), "Shell");
    EXPECT_FALSE(find_command_like_key(json::parse(R"({"shell_name":"x","list":["env"]})").value()));
}

}  // namespace
}  // namespace zarn::app::boards::package
