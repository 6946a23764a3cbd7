/*
 * Tests the file reader, the hash, the guard text check and the relative path check, using real
 * entries in a temporary folder where the disk matters.
 */
#include "engine/prebuild_restore/guard_support/guard_files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::prebuild_restore {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(GuardFiles, ReadsOnlyOrdinaryFilesThatAreNoLinks) {
    TempDir temp;
    write_file(temp / "file", "x");
    fs::create_directory(temp / "folder");
    fs::create_symlink(temp / "file", temp / "link");
    // Opening a FIFO for reading normally blocks until a writer appears, so this entry also shows
    // that the reader returns at all.
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_bounded_regular_file(temp / "file", 10), "x");
    // The link points to a readable file, so its refusal is due to the link itself. A missing
    // entry gets the same message as a wrong kind.
    for (const char* name : {"folder", "link", "fifo", "missing"}) {
        SCOPED_TRACE(name);
        const auto read = read_bounded_regular_file(temp / name, 10);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, "not a regular non-reparse file: " + (temp / name).string());
    }
}

TEST(GuardFiles, ReadsUpToTheLimitAndNoFurther) {
    TempDir temp;
    write_file(temp / "file", std::string(10, 'a'));
    EXPECT_EQ(read_bounded_regular_file(temp / "file", 10), std::string(10, 'a'));
    // The file is one byte over this limit, while the limit of exactly 10 above still passes.
    const auto over = read_bounded_regular_file(temp / "file", 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "file exceeds 9 byte limit");
    EXPECT_EQ(bounded_file_sha256_hex(temp / "file"),
              "bf2cb58a68f684d95a3b78ef8f661c9a4e5b09e82cc8f9cc88cce90528caeb27");
}

TEST(GuardFiles, GuardTextsAreTrimmedSingleLinesOfBoundedLength) {
    // U+3000 is the ideographic space, so trimming must go beyond ASCII.
    EXPECT_EQ(validate_guard_text(" \t arduino:avr:uno\u3000", "FQBN"), "arduino:avr:uno");
    EXPECT_EQ(validate_guard_text(std::string(4096, 's'), "build signature"), std::string(4096, 's'));
    // The length 3 keeps the NUL and the "b" behind it in the last string.
    for (const std::string& bad : {std::string("   "), std::string(), std::string(4097, 's'),
                                   std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        const auto checked = validate_guard_text(bad, "FQBN");
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, "invalid FQBN");
    }
}

TEST(GuardFiles, OrdinaryNamesExcludeSeparatorsDotsDrivesAndControls) {
    // "1:/a" passes since a digit names no drive, and "sub/x:y" since its colon is not the second
    // character.
    for (const char* good : {"a.rsp", "sub/x:y", "1:/a", ".hidden/名字"}) {
        EXPECT_TRUE(is_ordinary_relative_path(good)) << good;
    }
    for (const char* bad :
         {"", ".", "a/../b", "./a", "/a", "a/", "a//b", "a\\b", "C:", "c:flags", "C:/a", "a\tb", "a\x7f"}) {
        EXPECT_FALSE(is_ordinary_relative_path(bad)) << bad;
    }
}

}  // namespace
}  // namespace zarn::engine::prebuild_restore
