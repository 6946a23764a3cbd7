/*
 * Runs the ccache forwarder code against throwaway toolchain roots and checks the reports, folder
 * contents and error texts it gives back. The Forwarders fixture lays out a ccache program and AVR
 * tool packages below a temporary root, and the tests then call ensure_ccache_shims again after
 * each change to that tree. File contents name their origin, so reading a forwarder shows which
 * source it came from. Reports are compared as whole values, with the fields in the order in which
 * CcacheShimReport declares them.
 */
#include "engine/sysroot/ccache_forwarders.hpp"

#include <sys/stat.h>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/fs/fake_disk.hpp"
#include "platform/fs/file_memo.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::sysroot {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

void write_program(const fs::path& path, std::string_view content) {
    write_tree_file(path, content);
    fs::permissions(path, fs::perms::owner_all);
}

// Identifies a file's state closely enough to notice a rewrite that gives equal bytes. Replacing a
// hard link with another to the same source keeps the inode, but changing the link count moves the
// change time, so both are needed.
struct Change {
    ino_t inode;
    std::int64_t changed;
};

// Uses lstat so that a symbolic link would be described itself and not its target. The time is
// joined into nanoseconds, as whole seconds would hide a rewrite within the same second.
Change change_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {status.st_ino, status.st_ctim.tv_sec * 1'000'000'000 + status.st_ctim.tv_nsec};
}

class Forwarders : public ::testing::Test {
protected:
    fs::path root() const { return m_temp / "root"; }
    fs::path forwarders() const { return root() / "bin" / "ccache"; }
    fs::path tool_bin(std::string_view package, std::string_view version) const {
        return root() / "packages" / package / "tools" / "avr-gcc" / version / "bin";
    }
    void install_ccache(std::string_view content) {
        write_program(root() / "tools" / "zarn-ccache", content);
    }
    // Writes the two compilers and one objcopy that should be planned, next to near misses:
    // avr-gcc-ar and avr-size are other binutils, and objdump lacks a target prefix. The package
    // name in each content makes equally named tools of two packages differ.
    void install_avr_tools(std::string_view package, std::string_view version) {
        const fs::path bin = tool_bin(package, version);
        for (const char* name : {"avr-gcc", "avr-g++", "avr-gcc-ar", "avr-objcopy", "avr-size", "objdump"}) {
            write_program(bin / name, fmt::format("{} of {}", name, package));
        }
        // Holds a tool name followed by a letter instead of a version digit, and is written
        // without write_program's owner permissions.
        write_tree_file(bin / "avr-objdump-notes", "not a program");
        // Folder times are as coarse as the kernel's tick: an old write time makes the next change visible.
        fs::last_write_time(bin, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    // Returns a sorted set because directory order is unspecified. The iterator throws if the
    // folder is missing, which fails the calling test.
    std::set<std::string> forwarder_names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(forwarders())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    TempDir m_temp;
};

// The pairs probe the edges of name matching: a path and upper case are accepted, and "-8.4.0"
// after gcc is a version, while "-ar" or "-x" after it makes another tool and "gccx" is a
// different word.
TEST(CcacheToolClassification, CompilersGetForwardersAndBinutilsDoNot) {
    for (const auto& [name, compiler] :
         std::initializer_list<std::pair<std::string_view, bool>>{{"avr-gcc", true},
                                                                  {"avr-g++", true},
                                                                  {"avr-c++", true},
                                                                  {"xtensa-esp32-elf-gcc-8.4.0", true},
                                                                  {"clang++", true},
                                                                  {"/x/bin/AVR-GCC", true},
                                                                  {"avr-gcc-ar", false},
                                                                  {"gcc-ar", false},
                                                                  {"gcc-nm", false},
                                                                  {"avr-cpp", false},
                                                                  {"avr-objcopy", false},
                                                                  {"gcc-x", false},
                                                                  {"avr-gccx", false}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(classify_ccache_tool(name), compiler);
    }
}

TEST_F(Forwarders, PlannedFromThePackagedToolsAndWrittenOnlyWhenSomethingChanged) {
    install_ccache("ccache v1");
    install_avr_tools("arduino", "7.3.0");
    const auto report = ensure_ccache_shims(root());
    ASSERT_TRUE(report) << report.error().message;
    // Two compilers and one direct tool are planned and in place, which takes 2 + 1 = 3 hard links
    // and no copies.
    EXPECT_EQ(*report, (CcacheShimReport{2, 2, 1, 1, 3, 0, true}));
    EXPECT_EQ(forwarder_names(), (std::set<std::string>{"avr-g++", "avr-gcc", "avr-objcopy"}));
    EXPECT_EQ(read_file(root() / "bin" / "zarn-ccache"), "ccache v1");
    EXPECT_EQ(read_file(forwarders() / "avr-gcc"), "ccache v1");
    EXPECT_EQ(read_file(forwarders() / "avr-objcopy"), "avr-objcopy of arduino");

    const Change before = change_of(forwarders() / "avr-gcc");
    // With nothing changed, the second run still counts the forwarders as in place but creates
    // none. The inode and change time below prove that the file was not quietly linked again.
    EXPECT_EQ(*ensure_ccache_shims(root()), (CcacheShimReport{2, 2, 1, 1, 0, 0, true}));
    EXPECT_EQ(change_of(forwarders() / "avr-gcc").inode, before.inode);
    EXPECT_EQ(change_of(forwarders() / "avr-gcc").changed, before.changed);

    // A stray file goes; a new tool version is discovered; a new ccache replaces every forwarder.
    write_tree_file(forwarders() / "stray.txt", "x");
    // The new compiler goes into the bin folder whose write time was set an hour back, so its
    // arrival visibly changes that folder's stamp.
    write_program(tool_bin("arduino", "7.3.0") / "avr-clang", "clang");
    install_ccache("ccache v2");
    // Three compiler forwarders need the new ccache, avr-clang among them. The unchanged
    // avr-objcopy stays, so 3 links are made and not 4.
    EXPECT_EQ(*ensure_ccache_shims(root()), (CcacheShimReport{3, 3, 1, 1, 3, 0, true}));
    EXPECT_EQ(forwarder_names(), (std::set<std::string>{"avr-clang", "avr-g++", "avr-gcc", "avr-objcopy"}));
    EXPECT_EQ(read_file(forwarders() / "avr-g++"), "ccache v2");
    EXPECT_FALSE(fs::exists(root() / "bin" / "zarn-ccache.installing"));

    // Unlike the stray file above, a folder is never removed: the whole call fails and names it.
    fs::create_directories(forwarders() / "stray-folder");
    const auto refused = ensure_ccache_shims(root());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "ccache shim target is not a file: " + (forwarders() / "stray-folder").string());
}

TEST_F(Forwarders, AToolAddedAfterASettledPlanWasKeptIsDiscovered) {
    install_ccache("ccache");
    install_avr_tools("arduino", "7.3.0");
    // Only folders that settled before the discovery began keep its plan.
    platform::fs::testing::FakeDisk disk;
    disk.settle();
    // The reset stands between settling and the first call, so that call plans without file memos
    // from earlier work in this process.
    platform::fs::reset_file_memos();
    ASSERT_EQ(*ensure_ccache_shims(root()), (CcacheShimReport{2, 2, 1, 1, 3, 0, true}));
    // The first path adds a file to a known bin folder, the second a whole new version folder
    // beside it. Each must be noticed through a different folder, and the second starts from the
    // plan renewed by the first.
    for (const fs::path& added : {tool_bin("arduino", "7.3.0") / "avr-clang",
                                  tool_bin("arduino", "7.4.0") / "avr-c++"}) {
        SCOPED_TRACE(added.string());
        write_program(added, "compiler");
        ASSERT_TRUE(ensure_ccache_shims(root()));
        EXPECT_TRUE(forwarder_names().contains(added.filename().string()));
    }
}

TEST_F(Forwarders, ConflictingDirectToolsAreSkippedWithAWarning) {
    install_ccache("ccache");
    install_avr_tools("arduino", "7.3.0");
    // Both packages now hold an avr-objcopy with different bytes, so no single copy could stand
    // for both.
    install_avr_tools("other", "7.3.0");
    (void)testing::LogCapture::installed().take();
    const auto report = ensure_ccache_shims(root());
    ASSERT_TRUE(report) << report.error().message;
    // Compiler forwarders hold ccache, so differing compilers still give one forwarder each.
    EXPECT_EQ(*report, (CcacheShimReport{2, 2, 0, 0, 2, 0, true}));
    EXPECT_EQ(forwarder_names(), (std::set<std::string>{"avr-g++", "avr-gcc"}));
    const auto records = testing::LogCapture::installed().take();
    // Asserted, not expected, because the next check indexes the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(testing::level_and_message(records[0]),
              fmt::format("[WARN] Skipping ambiguous ccache direct-tool forwarder avr-objcopy: conflicting "
                          "sources {}, {}",
                          (tool_bin("arduino", "7.3.0") / "avr-objcopy").string(),
                          (tool_bin("other", "7.3.0") / "avr-objcopy").string()));
}

TEST_F(Forwarders, NothingWithoutCcacheOrCompilers) {
    install_avr_tools("arduino", "7.3.0");
    // Tools alone are not enough: without a ccache program the result is an all-zero report, not
    // an error, and only "bin" is created.
    EXPECT_EQ(*ensure_ccache_shims(root()), CcacheShimReport{});
    EXPECT_TRUE(fs::is_directory(root() / "bin"));
    EXPECT_FALSE(fs::exists(forwarders()));

    // Only objcopy and objdump tools: the folder is emptied.
    install_ccache("ccache");
    ASSERT_TRUE(ensure_ccache_shims(root())->ready);
    // avr-objcopy remains installed, but direct tools get no forwarders unless a compiler does.
    // The folder itself survives, empty.
    fs::remove(tool_bin("arduino", "7.3.0") / "avr-gcc");
    fs::remove(tool_bin("arduino", "7.3.0") / "avr-g++");
    EXPECT_EQ(*ensure_ccache_shims(root()), CcacheShimReport{});
    EXPECT_TRUE(fs::is_empty(forwarders()));

    ::setenv("ZARN_PROBE_DISABLE_CCACHE_SETUP", "", 1);
    // An empty value still counts as set. The variable is cleared before the checks, so later
    // tests in this process do not inherit it.
    const auto disabled = ensure_ccache_shims(m_temp / "untouched");
    ::unsetenv("ZARN_PROBE_DISABLE_CCACHE_SETUP");
    EXPECT_EQ(*disabled, CcacheShimReport{});
    EXPECT_FALSE(fs::exists(m_temp / "untouched"));
}

}  // namespace
}  // namespace zarn::engine::sysroot
