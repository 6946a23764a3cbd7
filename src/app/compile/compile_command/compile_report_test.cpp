/*
 * Checks the firmware listing against real files in a temporary folder, and the route summary
 * against an observation fed line by line through `classify_build_log_line`.
 */
#include "app/compile/compile_command/compile_report.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::app::compile {
namespace {

namespace fs = std::filesystem;

TEST(FirmwareArtifacts, AreTheFirmwareFilesAnywhereBelowTheBuildFolderInAnyCase) {
    testing::TempDir temp;
    for (const char* name : {"b.ino.hex", "b.ino.ELF", "sub/deep/app.Bin", "x.uf2", "b.ino.eep",
                             "core/core.a", "sketch/b.ino.cpp.o"}) {
        testing::write_tree_file(temp.path() / name, "x");
    }
    // A folder with a firmware extension must stay out of the list.
    fs::create_directories(temp.path() / "folder.hex");
    EXPECT_EQ(list_firmware_artifacts(temp.path()),
              (std::vector<fs::path>{temp.path() / "b.ino.ELF", temp.path() / "b.ino.hex",
                                     temp.path() / "sub/deep/app.Bin", temp.path() / "x.uf2"}));
    EXPECT_TRUE(list_firmware_artifacts(temp.path() / "missing").empty());
}

TEST(CompileRouteSummary, KeepsNotedFactsWhenTheLogWasCut) {
    BuildLogObservation observation;
    const std::string filler(1024, 'f');
    // Each filler line is 1025 bytes with its newline, so 200 of them put about 205 KB before the
    // two facts and 600 put about 615 KB after.
    const auto fill = [&](int lines) {
        for (int i = 0; i < lines; ++i) {
            classify_build_log_line(observation, filler + "\n");
        }
    };
    // The two lines fall in the middle of a log longer than the kept head and tail together.
    fill(200);
    classify_build_log_line(observation, "Sketch uses 924 bytes (2%) of program storage space.\n");
    classify_build_log_line(observation, "Cached build (Exact Match)\n");
    fill(600);
    const std::string summary = summarize_compile_route(observation);
    const std::size_t marker = summary.find("\n[ZARN STRUCTURED COMPILE EVIDENCE]\n");
    ASSERT_NE(marker, std::string::npos);
    EXPECT_EQ(summary.substr(0, marker).find("Cached build"), std::string::npos);
    // The heading with both its newlines is 36 characters long. The cached-build line is expected
    // first although it was logged second, because flags are written before kept lines.
    EXPECT_EQ(summary.substr(marker + 36),
              "Cached build (Exact Match)\nSketch uses 924 bytes (2%) of program storage space.\n");

    EXPECT_EQ(summarize_compile_route(BuildLogObservation{}), "");
}

}  // namespace
}  // namespace zarn::app::compile
