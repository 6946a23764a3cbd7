/*
 * Runs the board gate against real folders in a temporary directory: the fixture installs one
 * board with a matching report and core, and the tests then alter one part and ask again. The gate
 * rereads the disk on every call, so a file changed between two expectations counts at once. Each
 * block of the second test builds its own fixture, so no damage carries over.
 */
#include "app/quality/gate/certified_board_package.hpp"

#include <gtest/gtest.h>

#include "app/boards/passport/core_compatibility.hpp"
#include "app/boards/passport/core_requirement.hpp"
#include "app/boards/passport/passport_file.hpp"
#include "app/boards/passport/passport_generation.hpp"
#include "app/quality/content/package_content.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::quality {
namespace {

namespace stdfs = std::filesystem;
namespace passport = boards::passport;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

constexpr std::string_view k_board_json =
    R"({"id":"zb","name":"Zarn Board","version":"1.0.0","vendor":"Zarn","fqbn_base":"zarn:avr:zb",)"
    R"("arduino_core":{"package":"arduino:avr","tested_versions":["1.8.7"]}})";

// An installed board package with a passing board report, arduino:avr 1.8.7 installed.
struct InstalledBoard {
    // Must stay the first member: `roots` and `folder` are initialised from it, and members are
    // built in the order of declaration.
    TempDir temp;
    BoardPackageRoots roots{temp / "desktop", temp / "data"};
    stdfs::path folder = temp / "desktop/Zarn/boards/zb";

    // The board files are written before the folder is hashed, so the report matches whatever
    // board_json a test passes in, while report_id changes only the id that the report names.
    // GoogleTest's ASSERT macros cannot be used in a constructor, hence EXPECT_TRUE at the end.
    explicit InstalledBoard(std::string_view board_json = k_board_json, std::string_view report_id = "zb") {
        write_tree_file(folder / "board.json", board_json);
        write_tree_file(folder / "variants/zb/pins_arduino.h", "#define ZB 1\n");
        stdfs::create_directories(roots.data_root / "packages/arduino/hardware/avr/1.8.7");
        records::PackageQualityReport report = new_package_quality_report("board");
        report.package_id = std::string(report_id);
        report.source_content_sha256 = compute_package_content_sha256(folder).value();
        finalize_quality_status(report);
        EXPECT_TRUE(write_quality_report(folder, report).has_value());
    }

    // Hashes the folder as it is now, with the same library path the gate derives for "zb", so the
    // passport evaluates as unchanged until a file is altered. Returns void because ASSERT_TRUE
    // needs that.
    void write_passport() const {
        const json::Value manifest = passport::read_installed_board_manifest(folder).value();
        const auto requirement =
            passport::parse_arduino_core_requirement(*manifest.as_object().find("arduino_core")).value();
        const std::string sha(64, 'a');
        const std::string installed =
            passport::hash_board_package_content(folder, roots.data_root / "board-package-libraries/zb")
                .value();
        const auto generated = passport::generate_board_passport(
            manifest, sha, sha, installed, passport::check_core_requirement(roots.data_root, requirement));
        ASSERT_TRUE(passport::write_board_passport(folder, generated.value()).has_value());
    }

    bool certified(std::string_view id = "zb", std::string_view fqbn = "zarn:avr:zb") const {
        return is_certified_board_package(roots, id, fqbn);
    }
};

TEST(CertifiedBoardPackage, TrustsAMatchingCertifiedPackageWithOrWithoutPassport) {
    InstalledBoard board;
    EXPECT_TRUE(board.certified());
    board.write_passport();
    EXPECT_TRUE(board.certified());
    EXPECT_FALSE(board.certified("zb", "zarn:avr:ZB"));
    EXPECT_FALSE(board.certified("zc"));
    // Joined to the boards folder this leads back to the folder of "zb"; the id check refuses it
    // before a path is built.
    EXPECT_FALSE(board.certified("../boards/zb"));

    // A newer core only asks for revalidation: the package itself is unchanged.
    stdfs::create_directories(board.roots.data_root / "packages/arduino/hardware/avr/1.8.8");
    EXPECT_TRUE(board.certified());

    // An unreadable passport, or one byte changed under the passport, is not trusted.
    write_tree_file(board.folder / "zarn.lock", "{");
    EXPECT_FALSE(board.certified());
    // Replaces the broken lock file, which would otherwise be reason enough for the next refusal.
    board.write_passport();
    write_tree_file(board.folder / "variants/zb/pins_arduino.h", "#define ZB 2\n");
    EXPECT_FALSE(board.certified());
}

TEST(CertifiedBoardPackage, RefusesForeignReportsUnusableCoresAndOddManifests) {
    {
        InstalledBoard board(k_board_json, "other");
        EXPECT_FALSE(board.certified());
    }
    {
        InstalledBoard board;
        stdfs::remove_all(board.roots.data_root / "packages");
        EXPECT_FALSE(board.certified());
    }
    {
        // The three bytes are the UTF-8 byte order mark. They are in place when the folder is
        // hashed, so the report still matches.
        InstalledBoard board(std::string("\xEF\xBB\xBF") + std::string(k_board_json));
        EXPECT_TRUE(board.certified());
    }
    {
        std::string numbered(k_board_json);
        // The first quoted "zb" is the value of the id, so the manifest starts {"id":7 and stays
        // valid JSON, but its id is no longer a string.
        numbered.replace(numbered.find(R"("zb")"), 4, "7");
        InstalledBoard board(numbered);
        EXPECT_FALSE(board.certified());
    }
    {
        InstalledBoard board;
        write_tree_file(board.folder / "board.json", std::string(k_board_json) + " ");
        EXPECT_FALSE(board.certified());  // the report no longer matches the files
    }
}

}  // namespace
}  // namespace zarn::app::quality
