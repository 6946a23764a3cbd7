#include "platform/fs/disk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/clock_jumps.hpp"
#include "platform/fs/content_stream.hpp"
#include "platform/fs/fake_disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

using testing::ClockJumps;
using testing::FakeDisk;
using testing::k_file_clock_setting;
using zarn::testing::TempDir;
using zarn::testing::write_file;
using namespace std::chrono_literals;

FileVersion version_of(const std::filesystem::path& path) {
    const std::optional<FileVersion> version = file_version(path, FinalLink::refuse);
    EXPECT_TRUE(version) << path;
    return version.value_or(FileVersion{});
}

TEST(ClockJumps, TheTextAProgramIsHandedIsReadBackAndNothingElse) {
    ClockJumps jumps;
    jumps.jump(5'000'000'000);
    jumps.jump(7);
    const std::optional<ClockJumps> read = ClockJumps::parse(jumps.text());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->jumps(), jumps.jumps());
    EXPECT_EQ(read->jumps().back().ahead_ns, 5'000'000'007);
    for (const std::string_view refused : {"1", "1+", "+2", "x+2", "1+2,", "1+2,,3+4", "3+2,1+4", "1+5,3+4", "1+2 "}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(ClockJumps::parse(refused));
    }
    EXPECT_TRUE(ClockJumps::parse("")->jumps().empty());
}

// A stamp is moved by the jumps made before it; one past the years the clock holds is the clock's end, as
// the file layer reads a real file's time, and stays there.
TEST(ClockJumps, AStampIsMovedByTheJumpsBeforeItAndPastTheClocksYearsIsItsEnd) {
    using std::chrono::system_clock;
    const struct {
        const char* name;
        std::string_view jumps;
        std::timespec kernel;
        system_clock::time_point seen;
    } rows[] = {
        {"before the jump", "1000+5", {0, 999}, system_clock::time_point(999ns)},
        {"after the jump", "1000+5", {0, 1001}, system_clock::time_point(1006ns)},
        {"into the next second", "1000+5", {1, 999'999'998}, system_clock::time_point(2'000'000'003ns)},
        {"after two jumps", "1000+5,2000+7", {0, 3000}, system_clock::time_point(3007ns)},
        {"the clock's last second",
         "1000+5",
         {9'223'372'035, 0},
         system_clock::time_point(9'223'372'035'000'000'005ns)},
        {"moved past the clock's end",
         "1000+1000000000000000000",
         {9'000'000'000, 0},
         system_clock::time_point::max()},
        {"year 2400", "1000+5", {13'569'465'600, 0}, system_clock::time_point::max()},
        {"year 1600", "1000+5", {-11'676'096'000, 0}, system_clock::time_point::min()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<ClockJumps> jumps = ClockJumps::parse(row.jumps);
        ASSERT_TRUE(jumps);
        EXPECT_EQ(disk::wall_time(jumps->stamp(row.kernel)), row.seen);
    }
}

TEST(FakeDisk, AChangeBeforeTheClockMovedIsOlderByItAndOneAfterIsNot) {
    TempDir temp;
    FakeDisk disk;
    write_file(temp / "before.h", "before");
    disk.advance(10s);
    write_file(temp / "after.h", "after");
    const std::timespec now = file_clock_now();
    EXPECT_TRUE(settled_for_reuse(version_of(temp / "before.h"), now));
    EXPECT_FALSE(settled_for_reuse(version_of(temp / "after.h"), now));
    EXPECT_TRUE(changed_before(version_of(temp / "before.h"), now));
    // What the programs the test starts read from their environment.
    const char* handed = std::getenv(std::string(k_file_clock_setting).c_str());
    ASSERT_NE(handed, nullptr);
    EXPECT_EQ(ClockJumps::parse(handed)->jumps().back().ahead_ns, 10'000'000'000);
}

// What one stream over a large file reads, once the rows' steps are done.
TEST(FakeDisk, AFileIsTakenByItsKeptDigestOnlyOnceItSettledBeforeTheRead) {
    struct Row {
        const char* name;
        bool settle_first;
        bool edit;  // the same number of other bytes, after a first stream
        bool settle_after_edit;
        bool second_reads;
    };
    const Row rows[] = {
        {"read just after it was written", false, false, false, true},
        {"settled before the first read", true, false, false, false},
        {"edited after a settled read", true, true, false, true},
        {"edited, then settled", true, true, true, true},
    };
    constexpr std::size_t k_size = 1024 * 1024;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir temp;
        FakeDisk disk;
        reset_file_memos();
        const std::filesystem::path file = temp / "large.bin";
        write_file(file, std::string(k_size, 'a'));
        const auto read = [&] {
            const std::uint64_t before = zarn::testing::bytes_read_by_this_process();
            ContentStream stream(file_clock_now());
            stream.sized_file(file);
            EXPECT_TRUE(stream.digest());
            return zarn::testing::bytes_read_by_this_process() - before >= k_size;
        };
        if (row.settle_first) {
            disk.settle();
        }
        EXPECT_TRUE(read());
        if (row.edit) {
            write_file(file, std::string(k_size, 'b'));
        }
        if (row.settle_after_edit) {
            disk.settle();
        }
        EXPECT_EQ(read(), row.second_reads);
        if (row.settle_after_edit) {
            EXPECT_FALSE(read()) << "a settled edit's digest was not kept";
        }
    }
}

// A file put in another's place between the open and the read: what was read is the file that was
// there, which the path no longer holds, so the stream's inputs are not taken as unchanged.
TEST(FakeDisk, AFileReplacedWhileItIsReadIsNotTakenAsUnchanged) {
    TempDir temp;
    FakeDisk disk;
    const std::filesystem::path file = temp / "Alpha.h";
    const std::filesystem::path other = temp / "Alpha.h.new";
    write_file(file, "int one;\n");
    write_file(other, "int two;\n");
    disk.settle();
    reset_file_memos();
    for (const bool sized : {false, true}) {
        SCOPED_TRACE(sized ? "sized" : "stamped");
        disk.at(FakeDisk::Moment::opened, file,
                [&] { std::filesystem::rename(other, file); });
        ContentStream stream(file_clock_now());
        sized ? stream.sized_file(file) : stream.stamped_file(file, 64);
        const ContentStream::Look look = stream.look_again(file_clock_now(), temp / "none");
        EXPECT_FALSE(look.unchanged);
        EXPECT_FALSE(look.settled);
        write_file(other, sized ? "int one;\n" : "int two;\n");
    }
}

// Whole-second times: a change proves itself older than a reader only two seconds ahead of it, and a
// file is kept only once it settled, as on any other file system.
TEST(FakeDisk, OnAFileSystemOfWholeSecondsAChangeSettlesAsOnAnyOther) {
    TempDir temp;
    FakeDisk disk;
    disk.whole_seconds(temp.path());
    const std::filesystem::path file = temp / "sketch.ino";
    write_file(file, "void setup() {}\n");
    const FileVersion written = version_of(file);
    EXPECT_EQ(written.own.changed.tv_nsec, 0);
    EXPECT_EQ(written.own.modified.tv_nsec, 0);
    EXPECT_FALSE(changed_before(written, file_clock_now()));
    EXPECT_FALSE(settled_for_reuse(written, file_clock_now()));
    disk.settle();
    EXPECT_EQ(version_of(file), written);
    EXPECT_TRUE(changed_before(written, file_clock_now()));
    EXPECT_TRUE(settled_for_reuse(written, file_clock_now()));
}

// Each kind of entry as the typed looks tell it, a final link taken for its target or for itself: an
// absent entry is missing with no error, one that cannot be looked at is missing with its error.
TEST(DiskLooks, EachEntryIsTheKindItIsUnderEitherRuleOnLinks) {
    TempDir temp;
    write_file(temp / "file", "four");
    std::filesystem::create_directory(temp / "folder");
    std::filesystem::create_symlink(temp / "file", temp / "to-file");
    std::filesystem::create_directory_symlink(temp / "folder", temp / "to-folder");
    std::filesystem::create_symlink(temp / "none", temp / "to-none");
    std::filesystem::create_symlink(temp / "loop", temp / "loop");
    ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
    using disk::Kind;
    using disk::Links;
    const struct {
        const char* name;
        Kind follow;
        Kind own;
        int follow_error;
    } rows[] = {
        {"file", Kind::file, Kind::file, 0},
        {"folder", Kind::folder, Kind::folder, 0},
        {"to-file", Kind::file, Kind::link, 0},
        {"to-folder", Kind::folder, Kind::link, 0},
        {"to-none", Kind::missing, Kind::link, 0},
        {"loop", Kind::missing, Kind::link, ELOOP},
        {"pipe", Kind::special, Kind::special, 0},
        {"none", Kind::missing, Kind::missing, 0},
        {"file/below", Kind::missing, Kind::missing, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::filesystem::path path = temp / row.name;
        const disk::Entry followed = disk::entry(path, Links::follow);
        EXPECT_EQ(followed.kind, row.follow);
        EXPECT_EQ(followed.error, row.follow_error);
        EXPECT_EQ(disk::entry(path, Links::own).kind, row.own);
        EXPECT_EQ(disk::exists(path), row.follow != Kind::missing);
        EXPECT_EQ(disk::exists(path, Links::own), row.own != Kind::missing);
        EXPECT_EQ(disk::is_file(path), row.follow == Kind::file);
        EXPECT_EQ(disk::is_file(path, Links::own), row.own == Kind::file);
        EXPECT_EQ(disk::is_folder(path, Links::own), row.own == Kind::folder);
        EXPECT_EQ(disk::is_link(path), row.own == Kind::link);
        EXPECT_EQ(disk::is_plain_file(path), row.own == Kind::file || row.own == Kind::special);
    }
    EXPECT_EQ(disk::entry(temp / "to-file", Links::follow).size, 4U);
    EXPECT_EQ(disk::entry(temp / "to-file", Links::own).size, (temp / "file").string().size());

    const auto entries = folder_entries(temp.path());
    ASSERT_TRUE(entries);
    std::vector<std::tuple<std::string, Kind, Kind>> listed;
    for (const FolderEntry& entry : *entries) {
        listed.emplace_back(entry.path.filename().string(), entry.kind, followed_kind(entry));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::tuple<std::string, Kind, Kind>>{{"file", Kind::file, Kind::file},
                                                                        {"folder", Kind::folder, Kind::folder},
                                                                        {"loop", Kind::link, Kind::missing},
                                                                        {"pipe", Kind::special, Kind::special},
                                                                        {"to-file", Kind::link, Kind::file},
                                                                        {"to-folder", Kind::link, Kind::folder},
                                                                        {"to-none", Kind::link, Kind::missing}}));
}

// A listing's error tells a folder that cannot be opened from one whose listing broke off once open.
TEST(DiskLooks, AListingErrorSaysWhetherTheFolderWasOpened) {
    TempDir temp;
    write_file(temp / "file", "four");
    std::filesystem::create_directory(temp / "folder");
    FakeDisk disk;
    disk.fail_listing(temp / "folder", EIO);
    const struct {
        const char* name;
        ListingError error;
    } rows[] = {
        {"none", {{ENOENT}, false}},
        {"file", {{ENOTDIR}, false}},
        {"folder", {{EIO}, true}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto listed = folder_entries(temp / row.name);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error(), row.error);
    }
}

// A test's clock moves the wall clock, and the write times a look shows of the changes made since.
TEST(DiskLooks, AWriteTimeAndTheWallClockMoveWithTheTestsClock) {
    TempDir temp;
    FakeDisk disk;
    write_file(temp / "before", "x");
    const auto wall_before = disk::wall_now();
    disk.advance(1h);
    write_file(temp / "after", "x");
    const auto shown = [&](const char* name) {
        const std::timespec time = disk::entry(temp / name, disk::Links::own).modified;
        return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    };
    const auto kernel = [&](const char* name) {
        struct stat status {};
        EXPECT_EQ(::lstat((temp / name).c_str(), &status), 0);
        return std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    };
    EXPECT_EQ(shown("before"), kernel("before"));
    EXPECT_EQ(shown("after") - kernel("after"), 1h);
    EXPECT_GE(disk::wall_now() - wall_before, 1h);
    EXPECT_LT(std::chrono::system_clock::now() - wall_before, 1h);
    const std::optional<disk::WriteTime> written =
        disk::entry(temp / "before", disk::Links::own).write_time();
    ASSERT_TRUE(written);
    EXPECT_GE(disk::write_time_now() - *written, 1h);
}

// A look's write time is the one std::filesystem's last_write_time gives for the same file, to the
// nanosecond, and none for a time past the years that form holds or a missing entry, where
// last_write_time fails.
TEST(DiskLooks, AWriteTimeIsTheOneStdFilesystemGivesAndNoneBeyondItsYears) {
    TempDir temp;
    const std::filesystem::path path = temp / "file";
    write_file(path, "x");
    const struct {
        const char* name;
        std::timespec modified;
        bool held;
    } rows[] = {
        {"with nanoseconds", {1'700'000'000, 123'456'789}, true},
        {"the epoch", {0, 0}, true},
        {"before 1970", {-400'000'000, 999'999'999}, true},
        {"year 2400", {13'569'465'600, 0}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::timespec times[2] = {{0, UTIME_OMIT}, row.modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        std::error_code error;
        const auto expected = std::filesystem::last_write_time(path, error);
        const std::optional<disk::WriteTime> shown = disk::entry(path, disk::Links::own).write_time();
        EXPECT_EQ(!error, row.held);
        EXPECT_EQ(shown.has_value(), row.held);
        if (shown && !error) {
            EXPECT_EQ(*shown, expected);
        }
    }
    EXPECT_EQ(disk::entry(temp / "none", disk::Links::own).write_time(), std::nullopt);
}

// A file's time on the wall clock, to the nanosecond; one past the years the clock holds is its end, where
// an age or a comparison with now still comes out as the time says.
TEST(DiskLooks, AFilesTimeOnTheWallClockIsItsOwnOrTheClocksEnd) {
    using std::chrono::system_clock;
    const struct {
        const char* name;
        std::timespec time;
        system_clock::time_point wall;
    } rows[] = {
        {"with nanoseconds",
         {1'700'000'000, 123'456'789},
         system_clock::time_point(1'700'000'000'123'456'789ns)},
        {"the epoch", {0, 0}, system_clock::time_point{}},
        {"before 1970", {-1, 999'999'999}, system_clock::time_point(-1ns)},
        {"the clock's last second",
         {9'223'372'035, 999'999'999},
         system_clock::time_point(9'223'372'035'999'999'999ns)},
        {"year 2400", {13'569'465'600, 0}, system_clock::time_point::max()},
        {"year 1600", {-11'676'096'000, 0}, system_clock::time_point::min()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(disk::wall_time(row.time), row.wall);
    }
}

}  // namespace
}  // namespace zarn::platform::fs
