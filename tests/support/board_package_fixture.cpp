/*
 * Builds an installed board package on disk by running the application's own quality and passport
 * code over files written here. The steps depend on each other: the package files come first, the
 * quality report stores a hash of them, and the passport is generated from the manifest read back
 * from disk and a check of the installed core. A change to the package files after that would
 * leave the stored hashes behind.
 */
#include "tests/support/board_package_fixture.hpp"

#include <gtest/gtest.h>

#include "app/boards/passport/core_compatibility.hpp"
#include "app/boards/passport/core_requirement.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/boards/passport/passport_generation.hpp"
#include "app/quality/content/package_content.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {

namespace fs = std::filesystem;
namespace passport = app::boards::passport;
namespace quality = app::quality;

void install_board_package(const fs::path& desktop, const fs::path& data_root, const std::string& id,
                           const std::string& members, const PackageFiles& files,
                           const std::string& core_package, const std::string& fqbn_base) {
    const fs::path board = desktop / "Zarn/boards" / id;
    // Takes the first folder found as the core's version, so exactly one version should be
    // installed; with none, the iterator must not be dereferenced.
    const std::string core =
        fs::directory_iterator(data_root / "packages/arduino/hardware/avr")->path().filename();
    // The text is joined without escaping, and a comma precedes members, so that argument must
    // hold at least one JSON member and no comma at its start.
    write_tree_file(board / "board.json",
                    R"({"id":")" + id + R"(","name":"Lab","version":"1.0.0","fqbn_base":")" + fqbn_base +
                        R"(",)"
                        R"("arduino_core":{"package":")" +
                        core_package + R"(","tested_versions":[")" + core + R"("]},)" + members + "}");
    for (const auto& [path, text] : files) {
        write_tree_file(board / path, text);
    }
    auto report = quality::new_package_quality_report("board");
    report.package_id = id;
    report.source_content_sha256 = quality::compute_package_content_sha256(board).value();
    quality::finalize_quality_status(report);
    // A failed ASSERT returns from this function only; the calling test runs on.
    ASSERT_TRUE(quality::write_quality_report(board, report).has_value());
    const json::Value manifest = passport::read_installed_board_manifest(board).value();
    const auto requirement =
        passport::parse_arduino_core_requirement(*manifest.as_object().find("arduino_core")).value();
    // Has the 64 characters of a SHA-256 in hex and fills both hash arguments below.
    const std::string sha(64, 'a');
    const auto generated = passport::generate_board_passport(
        manifest, sha, sha,
        passport::hash_board_package_content(board, data_root / "board-package-libraries" / id).value(),
        passport::check_core_requirement(data_root, requirement));
    ASSERT_TRUE(passport::write_board_passport(board, generated.value()).has_value());
}

}  // namespace zarn::testing
