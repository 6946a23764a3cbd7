/*
 * Runs the bootstrap on real temporary folders and checks three things together: the returned
 * report, the diagnostics and the report file on disk. The cases build on each other inside a
 * test, since a report written by one call changes what the next call does. The last test runs two
 * calls at once to check the folder lock.
 */
#include "app/quality/gate/report_bootstrap.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/quality/block_packages/block_library_fixture.hpp"
#include "app/quality/report/installed_verification.hpp"
#include "app/quality/report/report_file.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::quality {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// Reduces findings to their codes in order, so a comparison also catches extra or missing entries.
std::vector<std::string> codes(const BlockFindings& findings) {
    std::vector<std::string> out;
    for (const auto& finding : findings) {
        out.push_back(finding.code);
    }
    return out;
}

TEST(ReportBootstrap, ManagedLibraryGetsOneFirstReportWrittenWhateverItsVerdict) {
    TempDir temp;
    testing::write_block_library(temp.path(), 1);
    BlockFindings diagnostics;
    // A user-installed package, or one without a complete runtime, is only verified.
    EXPECT_FALSE(bootstrap_managed_package_quality_report(temp.path(), "acme.leds", true,
                                                          PackageOrigin::user_installed, diagnostics));
    // The origin is managed here, so the incomplete runtime alone keeps the gate from running.
    EXPECT_FALSE(bootstrap_managed_package_quality_report(temp.path(), "acme.leds", false,
                                                          PackageOrigin::managed, diagnostics));
    EXPECT_TRUE(diagnostics.empty());
    // No file may appear, as a report written here would make the managed call below verify it
    // instead of running the gate.
    EXPECT_FALSE(stdfs::exists(temp / k_quality_report_file_name));

    // A failing package is written too, and stays blocked.
    write_tree_file(temp / "toolbox.xml", R"(<xml><block type="ghost"/></xml>)");
    auto report = bootstrap_managed_package_quality_report(temp.path(), "acme.leds", true,
                                                           PackageOrigin::managed, diagnostics);
    ASSERT_TRUE(report);
    // The gate's error checks are stored with the report, so the recount during read-back arrives
    // at "failed" again.
    EXPECT_EQ(report->status, "failed");
    EXPECT_EQ(codes(diagnostics), std::vector<std::string>{"managed-quality-bootstrapped"});
    // Kind and id both match; the status alone refuses the package.
    EXPECT_FALSE(is_quality_content_certified(report, "block-library", "acme.leds"));

    // Once stored, the report is only verified: no second gate, no diagnostic.
    diagnostics.clear();
    // A failed report still counts as a stored one, so the call returns it and does not try the
    // gate again.
    EXPECT_TRUE(bootstrap_managed_package_quality_report(temp.path(), "acme.leds", true,
                                                         PackageOrigin::managed, diagnostics));
    EXPECT_TRUE(diagnostics.empty());
}

// Covers the two ways the fallback can end without a report: before the write and in the write.
TEST(ReportBootstrap, ForeignIdAndUnwritableReportAreDiagnosedAndNothingIsReturned) {
    TempDir temp;
    testing::write_block_library(temp.path(), 1);
    BlockFindings diagnostics;
    EXPECT_FALSE(bootstrap_managed_package_quality_report(temp.path(), "other.id", true,
                                                          PackageOrigin::managed, diagnostics));
    // The id check comes first, so the refused package has no report file.
    EXPECT_FALSE(stdfs::exists(temp / k_quality_report_file_name));

    // A folder under the report's name cannot be read as a report, so the gate runs, and it cannot
    // be written as a file either.
    stdfs::create_directory(temp / k_quality_report_file_name);
    EXPECT_FALSE(bootstrap_managed_package_quality_report(temp.path(), "acme.leds", true,
                                                          PackageOrigin::managed, diagnostics));
    // The list is not cleared between the two calls, so it holds one code from each, in call
    // order.
    EXPECT_EQ(codes(diagnostics), (std::vector<std::string>{"managed-quality-bootstrap-id-mismatch",
                                                            "managed-quality-bootstrap-failed"}));
    // The outer text comes from the bootstrap and the inner one from the writer. The system's
    // reason after it is left open.
    EXPECT_TRUE(
        diagnostics[1].message.starts_with("The managed declarative package could not persist its first-scan "
                                           "quality report: Failed to write quality "
                                           "report: "));
}

TEST(ReportBootstrap, OverlappingBootstrapsOfOneFolderGateItOnce) {
    TempDir temp;
    testing::write_block_library(temp.path(), 8);
    // Each thread gets its own list, because two threads appending to one vector would be a data
    // race.
    BlockFindings first;
    BlockFindings second;
    std::thread other([&] {
        (void)bootstrap_managed_package_quality_report(temp.path(), "acme.leds", true, PackageOrigin::managed,
                                                       first);
    });
    const auto report = bootstrap_managed_package_quality_report(temp.path(), "acme.leds", true,
                                                                 PackageOrigin::managed, second);
    // `first` may be read only after the join, when the other thread has stopped writing to it.
    other.join();
    EXPECT_TRUE(is_quality_content_certified(report, "block-library", "acme.leds"));
    // Either thread may win the lock, so only the sum is fixed: the winner reports
    // "managed-quality-bootstrapped" and the other adds nothing, giving 1 + 0 or 0 + 1.
    EXPECT_EQ(first.size() + second.size(), 1u);
}

}  // namespace
}  // namespace zarn::app::quality
