/*
 * Follows a report through its life: creation, finalizing, storing and reading back, then
 * verification against the package's files. The first tests work on reports in memory or on the
 * report file alone. The `InstalledVerification` tests certify a small package, change either its
 * files or its stored report, and check which finding appears. Expected texts are spelled out in
 * full where other programs or users would see a change.
 */
#include "app/quality/report/quality_report.hpp"

#include <gtest/gtest.h>

#include "app/quality/content/package_content.hpp"
#include "app/quality/report/installed_verification.hpp"
#include "app/quality/report/report_file.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/version/version.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::quality {
namespace {

namespace stdfs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_tree_file;

TEST(QualityReport, NewReportCarriesTheValidatorAndTheConsumersOfItsKind) {
    const PackageQualityReport report = new_package_quality_report("block-library");
    EXPECT_EQ(report.schema_version, 2u);
    EXPECT_EQ(report.status, "pending");
    EXPECT_EQ(report.validator_version, version::k_application_version);
    // Written out instead of taken from the code, so a renamed, moved or dropped rule shows up
    // here. The final line break belongs to the hashed text.
    EXPECT_EQ(report.contract_sha256,
              hash::sha256_hex(
                  "zarn-package-quality-v2\narchive-path-safety\nlocal-tree-safety\nmanifest-structure\n"
                  "cross-file-block-contract\nv2-machine-metadata\nlicense-and-dependency-declarations\n"
                  "content-integrity-recheck\nexact-package-id-runtime-binding\n"
                  "recommended-core-required\nexplained-known-incompatibilities\n"
                  "offline-package-assets\nnative-arduino-library-kind\n"));
    ASSERT_TRUE(report.generated_at);
    // Ten characters of date, the "T", twelve of time with milliseconds and the "Z" make 24, as in
    // "2025-01-31T08:09:10.123Z".
    EXPECT_EQ(report.generated_at->size(), 24u);
    EXPECT_TRUE(report.generated_at->ends_with("Z"));
    // The id and the content hash belong to one package, so a new report has neither.
    EXPECT_FALSE(report.package_id);
    EXPECT_FALSE(report.source_content_sha256);

    // The "Board" row shows that kinds are case-sensitive: it is kept as given but gets only the
    // default consumer.
    const struct {
        std::string kind;
        std::vector<std::string> consumers;
    } rows[] = {
        {"board", {"import-gate", "runtime-loader", "pin-preflight"}},
        {"block-library",
         {"import-gate", "runtime-loader", "block-catalog", "pin-preflight", "compile-resolver"}},
        {"arduino-library", {"import-gate", "compile-resolver"}},
        {"Board", {"import-gate"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        const PackageQualityReport made = new_package_quality_report(row.kind);
        EXPECT_EQ(made.package_kind, row.kind);
        EXPECT_EQ(made.validated_consumers, row.consumers);
    }
}

TEST(QualityReport, FinalizingCountsExactStatusesAndRejectionListsTheErrors) {
    PackageQualityReport report = new_package_quality_report("board");
    // With no checks both counts are 0, which gives "passed"; before this call the status is
    // "pending".
    finalize_quality_status(report);
    EXPECT_EQ(report.status, "passed");
    EXPECT_FALSE(format_quality_rejection(report));

    push_quality_check(report, "w", "warning", "odd");
    // Differs from "error" only in its first letter and so counts as nothing.
    push_quality_check(report, "x", "Error", "case differs");
    push_quality_check(report, "i", "info", "fyi");
    finalize_quality_status(report);
    // Of the three checks one is a warning and none an error, so the report passes and has no
    // rejection text.
    EXPECT_EQ(report.status, "passed_with_warnings");
    EXPECT_EQ(report.warning_count, 1u);
    EXPECT_FALSE(format_quality_rejection(report));

    push_quality_check(report, "a", "error", "first");
    finalize_quality_status(report);
    // One error takes the singular, and the warning and the other checks are not listed.
    EXPECT_EQ(format_quality_rejection(report),
              "Package quality gate rejected the import (1 error):\n[a] first");
    push_quality_check_owned(report, "b", "error", "second");
    finalize_quality_status(report);
    // Finalizing twice must not double the count: it stays 2 and does not become 4.
    finalize_quality_status(report);
    EXPECT_EQ(report.status, "failed");
    EXPECT_EQ(report.error_count, 2u);
    EXPECT_EQ(format_quality_rejection(report),
              "Package quality gate rejected the import (2 errors):\n[a] first\n[b] second");

    // The stored verdict is trusted as it stands: "failed" with a zero count is still rejected.
    PackageQualityReport stored = new_package_quality_report("board");
    stored.status = "failed";
    EXPECT_EQ(format_quality_rejection(stored), "Package quality gate rejected the import (0 errors):\n");
}

// Fixes the stored form byte for byte, then shows what the reader forgives and what makes it give
// no report.
TEST(QualityReportFile, WritesPrettyInMemberOrderAndReadsBackWithItsLenientRules) {
    TempDir temp;
    PackageQualityReport report = new_package_quality_report("other");
    // With a fixed time and no contract digest, the application version is the only part of the
    // file that has to be filled in below.
    report.generated_at = "2025-01-31T08:09:10.123Z";
    report.contract_sha256 = std::nullopt;
    finalize_quality_status(report);
    ASSERT_TRUE(write_quality_report(temp.path(), report));
    // Unset members are written as null and not left out, the indentation is two spaces, and no
    // line break follows the closing brace.
    EXPECT_EQ(
        read_file(temp / ".zarn-quality-report.json"),
        "{\n  \"schema_version\": 2,\n  \"package_kind\": \"other\",\n  \"package_id\": null,\n"
        "  \"status\": \"passed\",\n  \"source_content_sha256\": null,\n  \"error_count\": 0,\n"
        "  \"warning_count\": 0,\n  \"checks\": [],\n  \"validator_id\": \"zarn.local-package-quality\",\n"
        "  \"validator_version\": \"" +
            std::string(version::k_application_version) +
            "\",\n  \"ruleset_version\": \"zarn-package-quality-v2\",\n"
            "  \"generated_at\": \"2025-01-31T08:09:10.123Z\",\n  \"contract_sha256\": null,\n"
            "  \"certification_level\": \"local-static\",\n  \"validated_consumers\": [\n    "
            "\"import-gate\"\n"
            "  ]\n}");
    // Compares the whole report, so a member lost in writing or reading would show.
    EXPECT_EQ(read_quality_report(temp.path()), report);

    // Leaves out the optional members and adds unknown ones, both at the top and inside a check.
    const std::string minimal =
        R"({"schema_version":2,"package_kind":"board","status":"passed","error_count":0,"warning_count":0,)"
        R"("checks":[{"code":"c","status":"passed","message":"m","extra":1}],"unknown":true})";
    write_file(temp / ".zarn-quality-report.json", minimal);
    const auto lenient = read_quality_report(temp.path());
    ASSERT_TRUE(lenient);
    // An absent list reads as empty, so such a report never satisfies a runtime loader although it
    // says "passed".
    EXPECT_TRUE(lenient->validated_consumers.empty());
    EXPECT_FALSE(lenient->validator_id);
    EXPECT_EQ(lenient->checks.size(), 1u);

    // In order: a byte order mark, a missing status, a status given twice, a null where a list
    // belongs, text after the end, a file cut in half, and an array at the top. A consumer list
    // may be absent but not null.
    const std::string not_reports[] = {
        "\xEF\xBB\xBF" + minimal,
        R"({"schema_version":2,"package_kind":"board","error_count":0,"warning_count":0,"checks":[]})",
        R"({"schema_version":2,"package_kind":"board","status":"passed","status":"x","error_count":0,)"
        R"("warning_count":0,"checks":[]})",
        R"({"schema_version":2,"package_kind":"board","status":"passed","error_count":0,"warning_count":0,)"
        R"("checks":[],"validated_consumers":null})",
        minimal + " x",
        minimal.substr(0, minimal.size() / 2),
        "[]",
    };
    for (const std::string& text : not_reports) {
        SCOPED_TRACE(text);
        write_file(temp / ".zarn-quality-report.json", text);
        EXPECT_FALSE(read_quality_report(temp.path()));
    }

    // The writer does not create the package folder; the system's reason ends up in the message.
    const Result<void> missing_folder = write_quality_report(temp / "absent", report);
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().message, "Failed to write quality report: No such file or directory");
}

// A certified block library folder: its files, then a passing report that names their identity.
class InstalledVerification : public ::testing::Test {
protected:
    // Must stay above `package`, whose initial value uses it: members are initialised in the order
    // of their declaration.
    TempDir temp;
    stdfs::path package = temp / "pkg.lamp";

    void SetUp() override {
        write_tree_file(package / "library.json", R"({"id":"pkg.lamp","version":"1.0.0"})");
        write_tree_file(package / "blocks/blocks.json", "[]");
    }
    // Stores a passing report for the files as they are at this moment and returns it, so that a
    // test can alter a copy and store that instead. A second call replaces the stored report.
    PackageQualityReport certify(std::string_view kind = "block-library") {
        PackageQualityReport report = new_package_quality_report(kind);
        report.package_id = "pkg.lamp";
        // Computed before the report file exists. The intact case below passes only because adding
        // that file leaves the identity unchanged.
        report.source_content_sha256 = compute_package_content_sha256(package).value();
        // A check that is no error, so the code lists below show that an added finding comes after
        // the stored ones.
        push_quality_check(report, "manifest-structure", "passed", "ok");
        finalize_quality_status(report);
        EXPECT_TRUE(write_quality_report(package, report));
        return report;
    }
    std::vector<std::string> codes_of(const PackageQualityReport& report) {
        std::vector<std::string> codes;
        for (const QualityCheck& check : report.checks) {
            codes.push_back(check.code);
        }
        return codes;
    }
};

TEST_F(InstalledVerification, AnUntouchedPackageStaysCertifiedAndAOneByteChangeIsCaught) {
    // The files are there but no report yet, which gives none and not a failed report.
    EXPECT_FALSE(verify_installed_package_quality(package));
    certify();
    const auto intact = verify_installed_package_quality(package);
    ASSERT_TRUE(intact);
    EXPECT_EQ(intact->status, "passed");
    EXPECT_TRUE(is_quality_content_certified(intact, "block-library", "pkg.lamp"));
    // One capital letter is enough to make it another package.
    EXPECT_FALSE(is_quality_content_certified(intact, "block-library", "pkg.Lamp"));
    EXPECT_TRUE(is_runtime_loader_validated(intact, "block-library"));
    // The report itself passes; only the requested kind differs.
    EXPECT_FALSE(is_runtime_loader_validated(intact, "board"));
    EXPECT_FALSE(is_runtime_loader_validated(std::nullopt, "block-library"));

    // Replaces "[]" by two other bytes, so the file size stays the same and only its content gives
    // the change away.
    write_file(package / "blocks/blocks.json", "[ ");
    const auto changed = verify_installed_package_quality(package);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, "failed");
    // The stored check is kept and the new finding is appended to it.
    EXPECT_EQ(codes_of(*changed),
              (std::vector<std::string>{"manifest-structure", "installed-content-changed"}));
    // Stops before the two hashes, which depend on the files' content.
    EXPECT_TRUE(changed->checks.back().message.starts_with(
        "Installed package contents changed after quality certification (expected "));
    EXPECT_FALSE(is_runtime_loader_validated(changed, "block-library"));
    // Verification only reads: the stored report still says passed.
    EXPECT_EQ(read_quality_report(package)->status, "passed");
}

// Each step stores another altered report over the last one, while the package files stay the same
// apart from the link.
TEST_F(InstalledVerification, ReportsWithoutAnIntactCertificationFail) {
    PackageQualityReport report = certify();

    // Upper-case digits never match the computed identity.
    PackageQualityReport upper = report;
    // Hashes are compared as text, so the same value in other letters counts as a change.
    std::transform(upper.source_content_sha256->begin(), upper.source_content_sha256->end(),
                   upper.source_content_sha256->begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    ASSERT_TRUE(write_quality_report(package, upper));
    EXPECT_EQ(codes_of(*verify_installed_package_quality(package)).back(), "installed-content-changed");

    PackageQualityReport unhashed = report;
    unhashed.source_content_sha256 = std::nullopt;
    ASSERT_TRUE(write_quality_report(package, unhashed));
    const auto missing = verify_installed_package_quality(package);
    EXPECT_EQ(missing->checks.back().message,
              "The saved quality report has no certified content hash. Re-import the package.");
    // Only the missing hash is reported: there is nothing to compare the computed identity with.
    EXPECT_EQ(missing->error_count, 1u);

    // A link makes the identity unverifiable, which wins over the missing hash.
    stdfs::create_symlink("/etc/hostname", package / "blocks/host");
    const auto unverifiable = verify_installed_package_quality(package);
    EXPECT_EQ(codes_of(*unverifiable).back(), "installed-content-unverifiable");
    // One error and not two, since the later tests are skipped once the identity fails.
    EXPECT_EQ(unverifiable->error_count, 1u);
    // Taken away again, as the link would make the following verifications fail as well.
    stdfs::remove(package / "blocks/host");

    // Failed as stored, but its error checks are gone: the recount decides.
    PackageQualityReport cleared = report;
    cleared.status = "failed";
    cleared.error_count = 3;
    ASSERT_TRUE(write_quality_report(package, cleared));
    // The stored count of 3 has no error check behind it, so the recount gives 0 and the status
    // follows.
    EXPECT_EQ(verify_installed_package_quality(package)->status, "passed");

    // An Arduino library report never serves a runtime loader, whatever its status.
    certify("arduino-library");
    // The kind matches and the status is "passed"; the refusal comes from the consumer list, which
    // holds only the import gate and the compile resolver.
    EXPECT_FALSE(is_runtime_loader_validated(verify_installed_package_quality(package), "arduino-library"));

    write_file(package / ".zarn-quality-report.json", "not a report");
    // Text that cannot be read as a report is treated like a missing file.
    EXPECT_FALSE(verify_installed_package_quality(package));
}

}  // namespace
}  // namespace zarn::app::quality
