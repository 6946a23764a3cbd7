/*
 * Checks written archives from outside the writer: the system's GNU tar lists and extracts one,
 * and the bytes of another are compared on disk. The member names sit at the edges of the format:
 * a short one, one past the 100-byte field and one that fills it exactly.
 */
#include "platform/archive/tar_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::archive {
namespace {

using zarn::testing::read_file;
using zarn::testing::TempDir;

TEST(TarWriter, GnuTarReadsBackEveryMemberWithItsFixedMetadata) {
    TempDir temp;
    // The length is 12 + 120 + 8 = 140 bytes, so the name gets its own record of 141 bytes with
    // the NUL, padded by 371.
    const std::string long_name = "libraries/0/" + std::string(120, 'n') + "/src/x.h";
    const std::string exact_name(100, 'e');
    {
        auto writer = TarWriter::create(temp / "inputs.tar");
        ASSERT_TRUE(writer) << writer.error().message;
        ASSERT_TRUE(writer->append_file("source/sketch/sketch.ino", "void setup() {}\n"));
        // One byte over a block, so the content takes two blocks, the second with 511 bytes of
        // padding. Without that padding tar would look for the next header in the wrong place.
        ASSERT_TRUE(writer->append_file(long_name, std::string(513, 'L')));
        ASSERT_TRUE(writer->append_file(exact_name, ""));
        ASSERT_TRUE(writer->finish());
    }
    EXPECT_EQ(std::filesystem::file_size(temp / "inputs.tar") % 512, 0u);
    const auto listing = zarn::testing::run_to_end(
        "/usr/bin/tar",
        {"--list", "--verbose", "--numeric-owner", "--full-time", "-f", (temp / "inputs.tar").string()}, {});
    ASSERT_EQ(listing.exit_code, 0) << listing.standard_error;
    EXPECT_EQ(listing.standard_output,
              "-rw-r--r-- 0/0              16 1970-01-01 00:00:00 source/sketch/sketch.ino\n"
              "-rw-r--r-- 0/0             513 1970-01-01 00:00:00 " +
                  long_name +
                  "\n"
                  "-rw-r--r-- 0/0               0 1970-01-01 00:00:00 " +
                  exact_name + "\n");
    std::filesystem::create_directory(temp / "out");
    const auto extracted = zarn::testing::run_to_end(
        "/usr/bin/tar", {"-xf", (temp / "inputs.tar").string(), "-C", (temp / "out").string()}, {});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.standard_error;
    EXPECT_EQ(read_file(temp / "out/source/sketch/sketch.ino"), "void setup() {}\n");
    EXPECT_EQ(read_file(temp / "out" / long_name), std::string(513, 'L'));
}

TEST(TarWriter, ReplacesAnExistingArchiveButNotThroughALink) {
    TempDir temp;
    zarn::testing::write_file(temp / "old.tar", std::string(4096, 'x'));
    auto writer = TarWriter::create(temp / "old.tar");
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE(writer->finish());
    // Just the two end blocks are left of the former 4096 bytes, which shows that create
    // truncates.
    EXPECT_EQ(read_file(temp / "old.tar"), std::string(1024, '\0'));
    std::filesystem::create_symlink(temp / "old.tar", temp / "link.tar");
    // The link leads to a file that was writable a moment ago, so the refusal comes from the link
    // itself.
    EXPECT_FALSE(TarWriter::create(temp / "link.tar"));
}

}  // namespace
}  // namespace zarn::platform::archive
