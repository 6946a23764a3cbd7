/*
 * Reads built archives back with both Python's zipfile and ZipMemoryReader, so a mistake the
 * builder and the reader have in common would still show. The other tests cover times the DOS form
 * cannot hold and input that is no ZIP.
 */
#include "platform/archive/zip_memory.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::archive {
namespace {

using namespace std::chrono;

TEST(ZipMemory, BuiltEntriesReadBackWithFixedModeTimeAndDeflate) {
    // An odd second on a leap day: 31 is stored as 15 half steps, which Python reports as 30.
    const DosStamp stamp = dos_stamp_utc(sys_days{2024y / 2 / 29} + 13h + 7min + 31s);
    EXPECT_EQ(stamp.date, ((2024 - 1980) << 9) | (2 << 5) | 29);
    EXPECT_EQ(stamp.time, (13 << 11) | (7 << 5) | 15);
    auto builder = ZipBuilder::create(stamp);
    ASSERT_TRUE(builder) << builder.error().message;
    ASSERT_TRUE(builder->add("files/a.txt", std::string(5000, 'a')));
    ASSERT_TRUE(builder->add("files/[MAC已隐藏]/empty", ""));
    auto bytes = builder->finish();
    ASSERT_TRUE(bytes) << bytes.error().message;

    testing::TempDir temp;
    testing::write_file(temp / "out.zip", *bytes);
    const auto result = testing::run_command(
        "python3 -c \"import zipfile,sys\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
        "print(i.filename, oct(i.external_attr >> 16), i.compress_type, i.date_time, i.file_size)\" " +
        (temp / "out.zip").string());
    // 0o100600 is the regular-file type with the default 0600 permissions, and 8 is Deflate, kept
    // even for the empty entry.
    EXPECT_EQ(result.output,
              "files/a.txt 0o100600 8 (2024, 2, 29, 13, 7, 30) 5000\n"
              "files/[MAC已隐藏]/empty 0o100600 8 (2024, 2, 29, 13, 7, 30) 0\n");

    auto reader = ZipMemoryReader::open(*bytes);
    ASSERT_TRUE(reader) << reader.error().message;
    ASSERT_EQ(reader->entry_count(), 2u);
    EXPECT_EQ(reader->read(0, 5000).value(), std::string(5000, 'a'));
    EXPECT_EQ(reader->read(1, 0).value(), "");
    // The limit is one byte under the entry's size. A result longer than the limit, not an error,
    // tells the caller that the entry is too large.
    EXPECT_EQ(reader->read(0, 4999).value().size(), 5000u);
}

TEST(ZipMemory, DatesOutsideTheDosRangeFallBackTo1980) {
    // One hour before 1980 and the first moment of 2108, just outside each end of the range.
    for (const auto when : {sys_days{1979y / 12 / 31} + 23h, sys_days{2108y / 1 / 1} + 0h}) {
        const DosStamp stamp = dos_stamp_utc(when);
        EXPECT_EQ(stamp.date, DosStamp{}.date);
        EXPECT_EQ(stamp.time, 0);
    }
}

TEST(ZipMemory, ReaderRefusesBytesThatAreNoZip) {
    EXPECT_FALSE(ZipMemoryReader::open("not a zip archive at all"));
}

}  // namespace
}  // namespace zarn::platform::archive
