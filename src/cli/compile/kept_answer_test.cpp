#include "cli/compile/kept_answer.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "tests/support/counting_disk.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

// Two steps of one build check kept answers read from the core's header: the build looks at the header
// once and judges both by that look; a later build sees the header changed.
TEST(KeptAnswer, TheChecksOfOneBuildJudgeAFileByItsFirstLook) {
    zarn::testing::TempDir dir;
    const AnswerPlaces places{(dir.path() / "build").string(), (dir.path() / "sketch").string()};
    const auto header = dir.path() / "core" / "Arduino.h";
    zarn::testing::write_tree_file(header, "int core();\n");
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(header, now - std::chrono::seconds(10));
    const std::vector<std::string> words{"avr-g++", "-E"};
    // Kept as by a tool run that began once the header had settled.
    std::timespec read_started = platform::fs::file_clock_now();
    read_started.tv_sec += 3;
    const auto text = proven_answer_text(places, words, {header.string()}, "answer", read_started);
    ASSERT_TRUE(text);
    const auto kept = read_kept_answer(places, *text);
    ASSERT_TRUE(kept);

    zarn::testing::CountingDisk disk;
    const platform::fs::DiskInPlace in_place(disk);
    platform::fs::FirstLooks build({dir.path() / "build"});
    EXPECT_TRUE(answer_proven(places, words, *kept, build));
    std::filesystem::last_write_time(header, now - std::chrono::seconds(5));
    EXPECT_TRUE(answer_proven(places, words, *kept, build)) << "the build judges its inputs as at its start";
    EXPECT_EQ(disk.looks_at(header), 1);
    platform::fs::FirstLooks next_build({dir.path() / "build"});
    EXPECT_FALSE(answer_proven(places, words, *kept, next_build));
}

}  // namespace
}  // namespace zarn::cli::compile
