// The whole relink on a real Uno build folder of our arduino-cli: a sketch-only change compiled and linked
// without the CLI, its firmware run in simavr; lost objects restored or packed again; a compile error.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/text/utf8.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/fast_relink/relink_pipeline.hpp"
#include "engine/fqbn/cache_key.hpp"
#include "tests/integration/fast_relink/uno_root_test.hpp"
#include "tests/support/simavr_sketch.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;
using testing::write_tree_file;

constexpr std::string_view k_fqbn = "arduino:avr:uno";

// Compares only the beginning, because many lines end in a duration, a path or another value that
// differs between runs. With no lines the answer is false.
bool has_line(const std::vector<std::string>& lines, std::string_view prefix) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(prefix); });
}

// Each test calls relink() with skip_ccdb false first, which fills the empty build folder, and
// then again with skip_ccdb true to exercise the short path. Both calls share the build folder and
// the properties cache on disk, while m_lines describes the latest call only.
class RelinkPipeline : public UnoRootTest {
protected:
    void SetUp() override {
        UnoRootTest::SetUp();
        // The properties cache file named in relink() lies in this folder. The test that deletes
        // the folder creates it again before the next run.
        fs::create_directories(m_temp / "ZARN_Builds/metadata");
        fs::create_directories(m_build);
    }

    // Writes the root sketch and relinks it; the lines the run sent.
    Result<FastRelinkOutput> relink(std::string_view source, bool skip_ccdb,
                                    const build_services::BuildContext& context = nullptr) {
        // The sketch goes to disk and into the request as the same text, so the two cannot
        // disagree.
        write_tree_file(m_sketch / "Hello.ino", source);
        FastRelinkRequest request;
        request.arduino_cli = testing::program_path("arduino-cli");
        request.sketch_source = std::string(source);
        request.board = fqbn::BoardTarget::decode(k_fqbn).value();
        request.build_path = m_build;
        request.sketch_dir = m_sketch;
        // The name depends on the board only, so a second relink in the same test finds the
        // properties the first one stored.
        request.props_cache_path = m_temp / "ZARN_Builds/metadata" /
                                   fmt::format("relink_props_{}_qfast2.json", fqbn::fqbn_cache_key(k_fqbn));
        request.build_signature = "sig";
        request.toolchain_root = m_root;
        request.build_cache_root = m_temp / "ZARN_Builds";
        request.jobs = 2;
        request.profile = CompileProfileKind::quick_fast;
        request.skip_ccdb = skip_ccdb;
        // Lines of an earlier run are dropped, so checks on them have to be made before the next
        // call.
        m_lines.clear();
        // The line is stored before the hook sees it, and the hook runs inside the callback. A
        // cancel requested there is therefore in place before the relink goes on to its next step.
        const RelinkEvents events{[this](std::string_view line) {
                                      m_lines.emplace_back(line);
                                      if (m_on_line) {
                                          m_on_line(line);
                                      }
                                  },
                                  [](float, std::string_view) {}};
        RefreshLockRegistry locks;
        return run_fast_relink(request, events, locks, context);
    }

    std::string lines() const { return fmt::format("{}", fmt::join(m_lines, "")); }

    fs::path m_sketch = m_temp / "sketches/Hello";
    fs::path m_build = m_temp / "ZARN_Builds/build/sketch_qfast2";
    std::vector<std::string> m_lines;
    // Empty unless a test sets it, and calling an empty std::function throws, hence the check in
    // relink(). The cancel tests set it after their first relink, so that run completes
    // undisturbed.
    std::function<void(std::string_view)> m_on_line;
};

TEST_F(RelinkPipeline, ASketchOnlyChangeRelinksIntoFirmwareThatPrintsTheNewText) {
    ZARN_REQUIRE_TOOL("simavr");
    // The build folder is still empty, so the database cannot be skipped and has to be refreshed
    // first.
    const auto first = relink(testing::printing_uno_sketch("first text"), false);
    ASSERT_TRUE(first) << first.error().message << "\n" << lines();
    EXPECT_TRUE(has_line(m_lines, "[INFO] Fast Relink: refreshed compile_commands")) << lines();
    EXPECT_NE(testing::simavr_output(m_build / "Hello.ino.elf").find("first text"), std::string::npos);

    // Only the printed text differs from the first run, so the existing database, cached
    // properties and dependency objects can all be used again.
    const auto second = relink(testing::printing_uno_sketch("second text"), true);
    ASSERT_TRUE(second) << second.error().message << "\n" << lines();
    for (const std::string_view expected :
         {"[Timing DIAG] relink props loaded from cache: ",
          "[INFO] Fast Relink: directly updated .ino.cpp bypassing CLI preprocessor.",
          "[Timing DIAG] fast_relink_dependency_objects duration_ms=",
          "[INFO] Fast Relink path: sketch-only compile + "
          "direct link"}) {
        EXPECT_TRUE(has_line(m_lines, expected)) << expected << "\n" << lines();
    }
    EXPECT_FALSE(has_line(m_lines, "[INFO] Fast Relink: compiled "))
        << "no dependency object is compiled again";
    // One line for the program size and one for the data size.
    EXPECT_EQ(second->summary_lines.size(), 2u);
    EXPECT_TRUE(second->log.find("[DIAG] Fast Relink completed in ") != std::string::npos) << second->log;
    EXPECT_NE(testing::simavr_output(m_build / "Hello.ino.elf").find("second text"), std::string::npos);
    // The upload images belong to the new firmware; none of the platform's hooks left a placeholder file.
    for (const std::string name : {"Hello.ino.hex", "Hello.ino.eep"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(m_build / name));
        // Equal times are accepted, because files written in quick succession can get the same
        // time stamp.
        EXPECT_GE(fs::last_write_time(m_build / name), fs::last_write_time(m_build / "Hello.ino.elf"));
    }
    // A property left unexpanded in a hook, such as {build.path}, would become part of a file
    // name. Both folders are searched for names that start with a brace.
    for (const fs::path& folder : {m_build, m_sketch}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with("{")) << entry.path();
        }
    }
}

TEST_F(RelinkPipeline, LostObjectsComeBackFromTheCacheAndTheCoreArchiveIsPackedAgain) {
    const auto first = relink(testing::printing_uno_sketch("one"), false);
    ASSERT_TRUE(first) << first.error().message << "\n" << lines();
    const fs::path core_object = m_build / "core/wiring.c.o";
    ASSERT_TRUE(fs::exists(core_object));
    // Keeps a copy of the object before it is deleted, to compare with what the relink puts back.
    const fs::path wiring = m_temp / "wiring.c.o";
    fs::copy_file(core_object, wiring);
    fs::remove(core_object);
    // With the archive gone as well, the relink has to restore the object first and then pack the
    // archive, since packing needs the complete set of Core objects.
    fs::remove(m_build / "core/core.a");

    const auto second = relink(testing::printing_uno_sketch("two"), true);
    ASSERT_TRUE(second) << second.error().message << "\n" << lines();
    // One object was deleted, so the count is 1. The archive is reported by its own line and does
    // not add to it.
    EXPECT_TRUE(has_line(m_lines, "[INFO] Fast Relink: restored 1 dependency object(s) from cache."))
        << lines();
    EXPECT_TRUE(has_line(m_lines, "[INFO] Fast Relink: recovered missing core archive at ")) << lines();
    // The same bytes, not just a file of that name, must come back.
    EXPECT_EQ(testing::read_file(core_object), testing::read_file(wiring));
}

TEST_F(RelinkPipeline, ACancelStopsTheRelinkBeforeItsNextChildAndNothingIsLinked) {
    ASSERT_TRUE(relink(testing::printing_uno_sketch("one"), false));
    // The firmware of the first run. The second sketch prints a different text, so a link would
    // change this file, and finding it unchanged shows that none took place.
    const std::string firmware = testing::read_file(m_build / "Hello.ino.elf");
    const build_services::BuildContext context = build_services::new_build_cancel_handle();
    // This line is sent just before the sketch compile, so the cancel arrives between two child
    // processes and not while one is running.
    m_on_line = [&](std::string_view line) {
        if (line.starts_with("[Timing DIAG] relink pre-sketch-compile: ")) {
            build_services::request_build_cancel(*context);
        }
    };
    const auto cancelled = relink(testing::printing_uno_sketch("two"), true, context);
    ASSERT_FALSE(cancelled);
    // The cancel marker may be in the message or in one of its causes, so both are joined before
    // the search.
    const std::string text =
        fmt::format("{} {}", cancelled.error().message, fmt::join(cancelled.error().causes, " "));
    EXPECT_NE(text.find("ZARN_BUILD_CANCELED"), std::string::npos) << text;
    EXPECT_EQ(testing::read_file(m_build / "Hello.ino.elf"), firmware);
    // The line that reports a finished relink must not appear after a cancel.
    EXPECT_FALSE(has_line(m_lines, "[INFO] Fast Relink path: "));
}

// The size tool is the relink's last child: a cancel before it still ends the relink, which then has
// nothing to report as done.
TEST_F(RelinkPipeline, ACancelBeforeTheSizeStepEndsTheRelinkAsCancelled) {
    ASSERT_TRUE(relink(testing::printing_uno_sketch("one"), false));
    const build_services::BuildContext context = build_services::new_build_cancel_handle();
    // This line comes after the link and the images, so unlike the test above this one does not
    // expect the old firmware to be kept. It checks only that the run ends as cancelled.
    m_on_line = [&](std::string_view line) {
        if (line.starts_with("[Timing DIAG] relink pre-size (after artifacts): ")) {
            build_services::request_build_cancel(*context);
        }
    };
    const auto cancelled = relink(testing::printing_uno_sketch("two"), true, context);
    ASSERT_FALSE(cancelled) << lines();
    const std::string text =
        fmt::format("{} {}", cancelled.error().message, fmt::join(cancelled.error().causes, " "));
    EXPECT_NE(text.find("ZARN_BUILD_CANCELED"), std::string::npos) << text;
    EXPECT_FALSE(has_line(m_lines, "[INFO] Fast Relink path: "));
}

// The size tool runs while the upload images are made; an image recipe that rewrites the ELF (here the
// HEX recipe, once the tool has read it, drops the initialised data) makes it run again on what is left.
TEST_F(RelinkPipeline, TheSizeSummaryDescribesTheElfTheImageRecipesLeave) {
    const auto first = relink(testing::printing_uno_sketch("one"), false);
    ASSERT_TRUE(first) << first.error().message << "\n" << lines();
    ASSERT_EQ(first->summary_lines.size(), 2u);

    // The folder under avr is named after the platform version, so its first entry is taken
    // instead of a fixed name. The folder must not be empty.
    const fs::path platform =
        fs::directory_iterator(m_root / "packages/arduino/hardware/avr")->path() / "platform.txt";
    std::string text = testing::read_file(platform);
    const std::string hex_key = "recipe.objcopy.hex.pattern=";
    // Finds the end of the HEX recipe's line, where the extra commands are added. If the key is
    // missing, the search for the line end starts at npos and returns npos, which the assertion
    // catches.
    const std::size_t line_end = text.find('\n', text.find(hex_key));
    ASSERT_NE(line_end, std::string::npos);
    // The size tool runs beside this recipe, and the 0.3 seconds let it read the complete ELF
    // first. Without the pause it could see the already reduced file, and the second measurement
    // would go untested.
    text.insert(line_end,
                " && sleep 0.3 && \"{compiler.path}{compiler.objcopy.cmd}\" --remove-section=.data "
                "\"{build.path}/{build.project_name}.elf\"");
    write_tree_file(platform, text);
    // The cached properties still hold the old HEX recipe. Deleting them makes the next run read
    // the changed platform.txt.
    fs::remove_all(m_temp / "ZARN_Builds/metadata");
    fs::create_directories(m_temp / "ZARN_Builds/metadata");

    // The same sketch as before, so a difference in the summary can come only from the changed
    // recipe.
    const auto second = relink(testing::printing_uno_sketch("one"), true);
    ASSERT_TRUE(second) << second.error().message << "\n" << lines();
    ASSERT_EQ(second->summary_lines.size(), 2u);
    // Initialised data takes space twice, as start values in flash and as variables in RAM, so
    // removing .data changes both lines.
    EXPECT_NE(second->summary_lines[0], first->summary_lines[0]) << "program size of the linked ELF";
    EXPECT_NE(second->summary_lines[1], first->summary_lines[1]) << "data size of the linked ELF";
}

// A good first run leaves everything ready, so the only thing that can fail in the second is the
// compile of the sketch.
TEST_F(RelinkPipeline, ACompileErrorEndsTheRelinkWithTheCompilersMessage) {
    ASSERT_TRUE(relink(testing::printing_uno_sketch("one"), false));
    const auto broken = relink("void setup() { undeclared(); }\nvoid loop() {}\n", true);
    ASSERT_FALSE(broken);
    // The message starts with the command that was run and then gives the compiler's output, in
    // which the undeclared name must appear.
    EXPECT_TRUE(broken.error().message.starts_with("sketch compile failed:\nCMD:\n"))
        << broken.error().message;
    EXPECT_NE(broken.error().message.find("undeclared"), std::string::npos);
}

}  // namespace
}  // namespace zarn::engine::fast_relink
