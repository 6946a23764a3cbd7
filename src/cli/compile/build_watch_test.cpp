/*
 * Checks is_special_input and reads_sources, the two predicates that decide which processes and
 * which open files the watch looks at, without starting a build or a watch. The first gets real
 * stat results paired with the link text /proc would show, the second bare executable names.
 */
#include "cli/compile/build_watch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

struct stat status_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

// What a compiler's descriptors open, as /proc shows them: only sources, headers, its outputs and the
// pipes between tools pass.
TEST(SpecialInput, TellsDevicesNamedPipesAndSystemFilesFromSources) {
    testing::TempDir temp;
    testing::write_file(temp / "a.h", "int a;\n");
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    struct stat pipe_status {};
    // An unnamed pipe has the same FIFO mode as the file made by mkfifo, so only the target text,
    // "pipe:[4242]" against a path starting with '/', tells the two rows apart.
    ASSERT_EQ(::fstat(ends[0], &pipe_status), 0);
    ::close(ends[0]);
    ::close(ends[1]);
    // /dev/null is a character device like /dev/zero and passes by its device number alone.
    // /proc/self/status has the mode of an ordinary file, so its path prefix is what marks it.
    const struct {
        std::string target;
        struct stat status;
        bool special;
    } rows[] = {
        {"/dev/zero", status_of("/dev/zero"), true},
        {"/dev/urandom", status_of("/dev/urandom"), true},
        {"/dev/null", status_of("/dev/null"), false},
        {(temp / "fifo").string(), status_of((temp / "fifo").string()), true},
        {"pipe:[4242]", pipe_status, false},
        {"/proc/self/status", status_of("/proc/self/status"), true},
        {(temp / "a.h").string(), status_of((temp / "a.h").string()), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        EXPECT_EQ(is_special_input(row.target, row.status), row.special);
    }
}

TEST(SpecialInput, WatchesTheCompilersProperAndAssemblersOnly) {
    for (const std::string_view name : {"cc1plus", "cc1", "as", "avr-as", "xtensa-esp32-elf-as"}) {
        EXPECT_TRUE(reads_sources(name)) << name;
    }
    // None of these equals a listed name or ends with "-as"; "ctags" and "ccache" would slip in if
    // the match were looser.
    for (const std::string_view name : {"avr-g++", "ccache", "sh", "python3", "avr-size", "ctags"}) {
        EXPECT_FALSE(reads_sources(name)) << name;
    }
}

}  // namespace
}  // namespace zarn::cli::compile
