/*
 * Runs the journal against real files in a temporary folder. One test follows the list through
 * begin and end; the other writes a list by hand, as a killed build would leave it, and checks
 * which files recovery deletes.
 */
#include "cli/compile/compile_journal.hpp"

#include <gtest/gtest.h>

#include "cli/compile/object_reuse.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

namespace fs = std::filesystem;

TEST(CompileJournal, ListsRunningCompilesUntilTheyEnd) {
    zarn::testing::TempDir dir;
    const fs::path build = dir.path() / "build";
    fs::create_directories(build / "core");
    const fs::path journal_file = build / "compiles.running";
    auto journal = CompileJournal::recover(build);
    ASSERT_TRUE(journal) << journal.error().message;
    EXPECT_FALSE(fs::exists(journal_file));

    const fs::path a = build / "core" / "a.cpp.o";
    const fs::path b = build / "core" / "b.cpp.o";
    ASSERT_TRUE(journal->begin({a, b}));
    // The journal keeps its paths in a sorted set, so a comes before b whatever order begin got
    // them in.
    EXPECT_EQ(zarn::testing::read_file(journal_file), a.string() + "\n" + b.string() + "\n");
    ASSERT_TRUE(journal->end({a}));
    EXPECT_EQ(zarn::testing::read_file(journal_file), b.string() + "\n");
    // a has already ended, so only b is erased here. That empties the set, and the file is removed
    // instead of written empty.
    ASSERT_TRUE(journal->end({a, b}));
    EXPECT_FALSE(fs::exists(journal_file));
}

TEST(CompileJournal, ABuildAfterAnInterruptedOneRemovesWhatWasStillCompilingInsideItsFolder) {
    zarn::testing::TempDir dir;
    const fs::path build = dir.path() / "build";
    const fs::path half = build / "core" / "HardwareSerial.cpp.o";
    const fs::path whole = build / "core" / "wiring.c.o";
    const fs::path outside = dir.path() / "elsewhere.o";
    fs::create_directories(build / "core");
    // Recovery goes by the listed paths and doesn't read these files, so their content doesn't
    // matter.
    for (const fs::path& file : {half, dependency_file_of(half), whole, dependency_file_of(whole), outside}) {
        zarn::testing::write_file(file, "x");
    }
    // Paths that leave the folder, relative ones and the folder itself are never touched.
    zarn::testing::write_file(build / "compiles.running", half.string() + "\n" + outside.string() + "\n" +
                                                              (build / ".." / "elsewhere.o").string() +
                                                              "\ncore/wiring.c.o\n" + build.string() +
                                                              "\n\n");
    // Of the six lines only the first passes: both spellings of elsewhere.o come out as
    // ../elsewhere.o, core/wiring.c.o isn't absolute, the folder relative to itself is a lone dot,
    // and the last line is empty.
    auto journal = CompileJournal::recover(build);
    ASSERT_TRUE(journal) << journal.error().message;
    EXPECT_FALSE(fs::exists(half));
    EXPECT_FALSE(fs::exists(dependency_file_of(half)));
    for (const fs::path& kept : {whole, dependency_file_of(whole), outside, build}) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
    EXPECT_FALSE(fs::exists(build / "compiles.running"));
}

}  // namespace
}  // namespace zarn::cli::compile
