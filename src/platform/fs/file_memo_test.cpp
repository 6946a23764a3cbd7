#include "platform/fs/file_memo.hpp"

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::rewrite_keeping_times;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// A read start far after every file the test writes: those files count as settled.
std::timespec settled_start() {
    std::timespec start = file_clock_now();
    start.tv_sec += 3600;
    return start;
}

MemoInput input_of(const stdfs::path& file, FinalLink final_link = FinalLink::refuse) {
    return {file.native(), final_link, file_version(file, final_link)};
}

TEST(FileMemo, AValueStandsOnlyWhileEveryFileItWasMadeFromHolds) {
    const std::vector<std::pair<std::string, std::function<void(const stdfs::path&)>>> changes = {
        {"content rewritten and its times put back",
         [](const stdfs::path& file) { rewrite_keeping_times(file, "int y;\n"); }},
        {"removed", [](const stdfs::path& file) { stdfs::remove(file); }},
        {"replaced by a link to a copy",
         [](const stdfs::path& file) {
             stdfs::copy_file(file, file.string() + ".copy");
             stdfs::remove(file);
             stdfs::create_symlink(file.string() + ".copy", file);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        TempDir dir;
        FileMemo memo;
        const stdfs::path file = dir.path() / "lib.h";
        write_file(file, "int x;\n");
        ASSERT_TRUE(memo.keep<std::string>("digest:lib.h", {input_of(file)}, settled_start(), "kept"));
        ASSERT_NE(memo.find<std::string>("digest:lib.h"), nullptr);
        EXPECT_EQ(*memo.find<std::string>("digest:lib.h"), "kept");
        change(file);
        EXPECT_EQ(memo.find<std::string>("digest:lib.h"), nullptr);
    }
}

// Hundreds of inputs are looked at in runs side by side, which end early once one found a move: a move in
// any run, the first, a middle or the last entry, still counts.
TEST(FileMemo, InputsHoldUntilAnyOneOfManyMoves) {
    TempDir dir;
    std::vector<MemoInput> inputs;
    for (int index = 0; index < 600; ++index) {
        const stdfs::path file = dir.path() / ("h" + std::to_string(index) + ".h");
        write_file(file, "int x;\n");
        inputs.push_back(input_of(file));
    }
    EXPECT_TRUE(inputs_hold(inputs));
    for (const std::size_t moved : {std::size_t{0}, std::size_t{300}, inputs.size() - 1}) {
        SCOPED_TRACE(moved);
        rewrite_keeping_times(inputs[moved].path, "int y;\n");
        EXPECT_FALSE(inputs_hold(inputs));
        inputs[moved] = input_of(inputs[moved].path);
        EXPECT_TRUE(inputs_hold(inputs));
    }
}

TEST(FileMemo, NothingIsKeptThatHadNotSettledOrMovedWhileItWasMade) {
    TempDir dir;
    FileMemo memo;
    const stdfs::path file = dir.path() / "lib.h";
    write_file(file, "int x;\n");
    EXPECT_FALSE(memo.keep<int>("fresh", {input_of(file)}, file_clock_now(), 1));
    EXPECT_EQ(memo.find<int>("fresh"), nullptr);

    const MemoInput before = input_of(file);
    write_file(file, "int y;\n");  // an edit while the value was being made
    EXPECT_FALSE(memo.keep<int>("moved", {before}, settled_start(), 1));
    EXPECT_EQ(memo.find<int>("moved"), nullptr);

    // A caller that looked again after making the value gives its look: the memo takes that one, so an
    // edit the look saw keeps nothing, and one it did not see (it came later) is found by the next find.
    EXPECT_FALSE(memo.keep<int>("seen moving", {before}, {input_of(file).version}, settled_start(), 1));
    EXPECT_EQ(memo.find<int>("seen moving"), nullptr);
    const MemoInput now = input_of(file);
    ASSERT_TRUE(memo.keep<int>("looked again", {now}, {now.version}, settled_start(), 2));
    write_file(file, "int z;\n");
    EXPECT_EQ(memo.find<int>("looked again"), nullptr);
}

TEST(FileMemo, ALookUpWithTheCallersVersionsTheTypeAndTheReset) {
    TempDir dir;
    FileMemo memo;
    const stdfs::path file = dir.path() / "lib.h";
    write_file(file, "int x;\n");
    const MemoInput input = input_of(file);
    ASSERT_TRUE(memo.keep<int>("key", {input}, settled_start(), 7));
    EXPECT_EQ(*memo.find<int>("key", {input}), 7);
    EXPECT_EQ(memo.find<std::string>("key"), nullptr);  // kept as another type

    EXPECT_FALSE(memo.keep<int>("huge", {input}, settled_start(), 1, 17 * 1024 * 1024));
    EXPECT_TRUE(memo.keep<int>("none", {}, settled_start(), 2));  // made from no file
    EXPECT_EQ(*memo.find<int>("none"), 2);

    memo.reset();
    EXPECT_EQ(memo.find<int>("key"), nullptr);
    EXPECT_EQ(memo.find<int>("none"), nullptr);
}

// The caller's look stands for the kept files by their paths, in any order, and only for exactly them.
TEST(FileMemo, ACallersLookIsMatchedByPath) {
    TempDir dir;
    const stdfs::path a = dir.path() / "a.h";
    const stdfs::path b = dir.path() / "b.h";
    const stdfs::path c = dir.path() / "c.h";
    write_file(a, "a");
    write_file(b, "bb");
    write_file(c, "ccc");
    const MemoInput missing{(dir.path() / "gone.h").native(), FinalLink::refuse, std::nullopt};
    const std::vector<std::pair<std::string, std::vector<MemoInput>>> looks = {
        {"the same files, in another order", {input_of(b), input_of(a), missing}},
        {"one of them left out", {input_of(a), missing}},
        {"one more", {input_of(a), input_of(b), missing, input_of(c)}},
        {"another in place of one", {input_of(a), input_of(c), missing}},
        {"one with another version", {input_of(a), {b.native(), FinalLink::refuse, input_of(c).version}, missing}},
        {"one repeated in place of another", {input_of(a), input_of(a), missing}},
    };
    for (std::size_t row = 0; row < looks.size(); ++row) {
        SCOPED_TRACE(looks[row].first);
        FileMemo memo;
        ASSERT_TRUE(memo.keep<int>("key", {input_of(a), input_of(b), missing}, settled_start(), 1));
        EXPECT_EQ(memo.find<int>("key", looks[row].second) != nullptr, row == 0);
    }
}

// Kept values of a megabyte each: the memo's 16 MiB hold fifteen of them with their entries.
constexpr std::size_t k_megabyte = 1024 * 1024;

// A value made from a file below a folder that went can never stand again, so it goes with the folder;
// one that only saw a file missing there, or was made from a folder whose name only begins alike, stays.
TEST(FileMemo, ValuesMadeBelowAGoneFolderGoWithIt) {
    const TempDir dir;
    const stdfs::path gone = dir.path() / "Lib";
    for (const stdfs::path& file : {gone / "src/Lib.h", dir.path() / "Lib2/Lib2.h"}) {
        stdfs::create_directories(file.parent_path());
        write_file(file, "");
    }
    const MemoInput missing{(gone / "Absent.h").native(), FinalLink::refuse, std::nullopt};
    const std::vector<std::pair<std::string, std::vector<MemoInput>>> values = {
        {"the folder itself", {input_of(gone)}},
        {"a file deep below", {input_of(dir.path() / "Lib2/Lib2.h"), input_of(gone / "src/Lib.h")}},
        {"a file seen missing below", {missing}},
        {"a folder named alike", {input_of(dir.path() / "Lib2")}},
        {"made from no file", {}}};
    FileMemo memo;
    for (const auto& [key, inputs] : values) {
        ASSERT_TRUE(memo.keep<int>(key, inputs, settled_start(), 1)) << key;
    }
    memo.forget_below({});
    EXPECT_EQ(memo.size(), values.size());
    memo.forget_below({(dir.path() / "Elsewhere").native(), gone.native()});
    for (const auto& [key, inputs] : values) {
        SCOPED_TRACE(key);
        const bool made_below = key == "the folder itself" || key == "a file deep below";
        EXPECT_EQ(memo.find<int>(key, inputs) == nullptr, made_below);
    }
}

TEST(FileMemo, PastItsBytesTheLeastRecentlyUsedGoesAndTheNewestIsKept) {
    FileMemo memo;
    for (int index = 0; index < 40; ++index) {
        ASSERT_TRUE(memo.keep<int>("value " + std::to_string(index), {}, settled_start(), index, k_megabyte))
            << index;
        // The first one is used all along: it stays while the others come and go.
        ASSERT_NE(memo.find<int>("value 0"), nullptr) << index;
    }
    EXPECT_NE(memo.find<int>("value 39"), nullptr);
    EXPECT_NE(memo.find<int>("value 26"), nullptr);
    EXPECT_EQ(memo.find<int>("value 24"), nullptr);
    EXPECT_EQ(memo.find<int>("value 1"), nullptr);
}

TEST(FileMemo, PastItsEntriesTheLeastRecentlyUsedGoes) {
    FileMemo memo(FileMemo::Bounds{.entries = 3});
    for (const char* key : {"a", "b", "c"}) {
        ASSERT_TRUE(memo.keep<int>(key, {}, settled_start(), 1));
    }
    ASSERT_NE(memo.find<int>("a"), nullptr);
    ASSERT_TRUE(memo.keep<int>("d", {}, settled_start(), 1));
    EXPECT_EQ(memo.find<int>("b"), nullptr);
    for (const char* key : {"a", "c", "d"}) {
        EXPECT_NE(memo.find<int>(key), nullptr) << key;
    }
}

// An entry whose file changed gives its bytes back on the look that finds it so: an older entry that
// fits beside the next one then stays.
TEST(FileMemo, ALookThatFindsAnInputChangedDropsTheEntry) {
    for (const bool callers_look : {false, true}) {
        SCOPED_TRACE(callers_look ? "the caller's look" : "the memo's look");
        TempDir dir;
        FileMemo memo;
        const stdfs::path file = dir.path() / "lib.h";
        write_file(file, "int x;\n");
        ASSERT_TRUE(memo.keep<int>("older", {}, settled_start(), 1, 6 * k_megabyte));
        ASSERT_TRUE(memo.keep<int>("of the file", {input_of(file)}, settled_start(), 2, 6 * k_megabyte));
        rewrite_keeping_times(file, "int y;\n");
        EXPECT_EQ(callers_look ? memo.find<int>("of the file", {input_of(file)}) : memo.find<int>("of the file"),
                  nullptr);
        ASSERT_TRUE(memo.keep<int>("newer", {}, settled_start(), 3, 6 * k_megabyte));
        EXPECT_NE(memo.find<int>("older"), nullptr);
        EXPECT_NE(memo.find<int>("newer"), nullptr);
    }
}

// A file's digest is read once while the file keeps its version: what the memo holds for that version is
// what every later look gets, and a file rewritten with its times put back, or that is a link now, is read
// again or refused.
TEST(FileMemo, AFilesDigestIsTakenFromTheMemoOnlyForTheVersionItHasNow) {
    TempDir dir;
    const stdfs::path file = dir.path() / "core.a";
    write_file(file, "archive");
    const std::optional<hash::Sha256Digest> read = sha256_of_file_kept(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(hash::to_hex(*read), hash::sha256_hex("archive"));
    // A digest the memo holds for the version stands for the file: it is not read again.
    const hash::Sha256Digest kept = *hash::digest_from_hex(hash::sha256_hex("kept"));
    keep_file_digest(file, *file_version(file, FinalLink::refuse), settled_start(), kept);
    EXPECT_EQ(sha256_of_file_kept(file), kept);
    rewrite_keeping_times(file, "changed");
    ASSERT_TRUE(sha256_of_file_kept(file));
    EXPECT_EQ(hash::to_hex(*sha256_of_file_kept(file)), hash::sha256_hex("changed"));
    stdfs::rename(file, dir.path() / "target.a");
    stdfs::create_symlink(dir.path() / "target.a", file);
    EXPECT_FALSE(sha256_of_file_kept(file));
    reset_file_memos();
}

}  // namespace
}  // namespace zarn::platform::fs
