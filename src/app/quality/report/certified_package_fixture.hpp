#pragma once

// Test fixture: a declarative block package on disk with a passing quality report that certifies
// its files, as an import leaves it.

#include <filesystem>
#include <string>

#include "app/quality/content/package_content.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::quality::testing {

// Writes the package files into `folder` and certifies them; answers the certified content hash.
inline std::string make_certified_block_package(const std::filesystem::path& folder, const std::string& id,
                                                const std::string& version) {
    zarn::testing::write_tree_file(folder / "library.json",
                                   R"({"id":")" + id + R"(","version":")" + version + R"("})");
    zarn::testing::write_tree_file(
        folder / "zarn-blocks.json",
        R"({"schema_version":1,"id":")" + id +
            R"(","entrypoints":{"blocks":"blocks/blocks.json","generator":"blocks/zarn-generator.json",)"
            R"("toolbox":"toolbox.xml"}})");
    zarn::testing::write_tree_file(folder / "blocks/blocks.json", "[]");
    zarn::testing::write_tree_file(folder / "blocks/zarn-generator.json", "{}");
    zarn::testing::write_tree_file(folder / "toolbox.xml", "<xml/>");
    PackageQualityReport report = new_package_quality_report("block-library");
    report.package_id = id;
    report.source_content_sha256 = compute_package_content_sha256(folder).value();
    finalize_quality_status(report);
    (void)write_quality_report(folder, report);
    return *report.source_content_sha256;
}

}  // namespace zarn::app::quality::testing
