/*
 * Checks the link record's JSON form, the reuse of kept digests and the decisions built on them.
 * The digest test works on real files in a temporary folder together with a fake disk that tells
 * when files have settled. The test of a current link takes one record and then changes the folder
 * step by step, so each step relies on the state the one before left.
 */
#include "cli/compile/link_reuse.hpp"

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "platform/fs/fake_disk.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

namespace fs = std::filesystem;

TEST(LinkRecord, RoundTripsAndRefusesDamagedDocuments) {
    // The numbers all differ, so a field lost or swapped on the way through the text shows up. One
    // entry has a version and the other has none, as both have to survive.
    platform::fs::FileVersion kept_version;
    kept_version.own = {1, 2, 3, {4, 5}, {6, 7}};
    kept_version.target = platform::fs::FileIdentity{8, 9, 10, {11, 12}, {13, 14}};
    const LinkRecord record{
        "abc", {{"/b/x.o", {kept_version, "11"}}}, {{"x.ino.hex", {std::nullopt, "22"}}}, "size x", "out"};
    EXPECT_EQ(parse_link_record(link_record_json(record)), record);
    // In order: no JSON, not an object, members absent, a number for a string, an entry without a
    // digest, a version that does not parse, and an entry with "stamp" in place of "version".
    for (const std::string_view damaged :
         {"", "[]", R"({"commands":"abc"})",
          R"({"commands":1,"inputs":{},"outputs":{},"sizeCommand":"","sizeOutput":""})",
          R"({"commands":"a","inputs":{"x":{"version":""}},"outputs":{},"sizeCommand":"","sizeOutput":""})",
          R"({"commands":"a","inputs":{"x":{"version":"1 2","digest":"d"}},"outputs":{},"sizeCommand":"","sizeOutput":""})",
          R"({"commands":"a","inputs":{"x":{"stamp":"1 2.3","digest":"d"}},"outputs":{},"sizeCommand":"","sizeOutput":""})"}) {
        SCOPED_TRACE(damaged);
        EXPECT_FALSE(parse_link_record(damaged));
    }
}

// A digest stands for a file only while the file layer's version holds and had settled before the read:
// new bytes behind the same size and write time are read again.
TEST(KeptDigest, AKnownDigestServesOnlyASettledFileThatKeptItsVersion) {
    struct Row {
        const char* name;
        bool settle;
        bool rewrite_keeping_times;
        bool known_served;
    };
    const Row rows[] = {
        {"just written", false, false, false},
        {"settled and untouched", true, false, true},
        {"settled, then rewritten keeping its size and write time", true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zarn::testing::TempDir temp;
        platform::fs::testing::FakeDisk disk;
        const fs::path file = temp / "core.a";
        zarn::testing::write_file(file, "archive one");
        // Has to come before the first digest: a version is kept only if the file had settled by
        // the time it was read, as the check of `has_value()` shows.
        if (row.settle) {
            disk.settle();
        }
        KeptDigest known = kept_digest(file);
        EXPECT_EQ(known.digest, hash::sha256_hex("archive one"));
        EXPECT_EQ(known.version.has_value(), row.settle);
        // A digest no content could give, so the second call reveals whether it served the known
        // one or read the file.
        known.digest = "known";
        if (row.rewrite_keeping_times) {
            // "archive two" is as long as "archive one", so neither size nor write time gives the
            // change away.
            zarn::testing::rewrite_keeping_times(file, "archive two");
        }
        const KeptDigest now = kept_digest(file, &known);
        EXPECT_EQ(now.digest, row.known_served ? "known"
                                               : hash::sha256_hex(row.rewrite_keeping_times ? "archive two"
                                                                                           : "archive one"));
    }
}

TEST(LinkRecord, ALinkIsCurrentWhileItsContentsStayTheSame) {
    zarn::testing::TempDir build;
    const std::string object = (build / "sketch" / "x.ino.cpp.o").string();
    fs::create_directory(build / "sketch");
    zarn::testing::write_file(object, "object");
    zarn::testing::write_file(build / "x.ino.elf", "elf");
    zarn::testing::write_file(build / "x.ino.hex", "hex");
    // This file lacks the project's name and the folder below is no ordinary file, so only the ELF
    // and hex files count as outputs.
    zarn::testing::write_file(build / "build.options.json", "{}");
    fs::create_directory(build / "x.ino.folder");
    const LinkRecord record{"commands", kept_digests({object}, {}), link_outputs(build.path(), "x.ino", {}),
                            "", ""};
    ASSERT_EQ(record.outputs.size(), 2U);
    // Takes the input's digest anew at each call, with the record's own as the known ones, while
    // the record itself stays as it was.
    const auto current = [&](std::string_view commands = "commands") {
        return link_is_current(record, commands, kept_digests({object}, record.inputs), build.path(),
                               "x.ino");
    };
    EXPECT_TRUE(current());
    EXPECT_FALSE(current("other commands"));

    // The same content written again (a new stamp) is still the same input.
    zarn::testing::write_file(object, "object");
    fs::last_write_time(object, fs::last_write_time(object) + std::chrono::seconds(5));
    EXPECT_TRUE(current());
    zarn::testing::write_file(object, "objecT");
    EXPECT_FALSE(current()) << "a changed input";
    // Puts the input back, so that the checks below can fail through the outputs alone.
    zarn::testing::write_file(object, "object");

    zarn::testing::write_file(build / "x.ino.eep", "new");
    EXPECT_FALSE(current()) << "an output the record does not know";
    // Removed again for the same reason: the next check should fail through the hex file's
    // content.
    fs::remove(build / "x.ino.eep");
    zarn::testing::write_file(build / "x.ino.hex", "heX");
    EXPECT_FALSE(current()) << "a changed output";
    fs::remove(build / "x.ino.hex");
    EXPECT_FALSE(current()) << "a missing output";
}

TEST(LinkSteps, ConversionsRunSideBySideOnlyWhenNoneReadsAnothersOutput) {
    const std::string elf = "/b/x.ino.elf";
    const std::vector<std::string> eep{"/t/avr-objcopy", "-O", "ihex", "-j", ".eeprom", elf, "/b/x.ino.eep"};
    const std::vector<std::string> hex{"/t/avr-objcopy", "-O", "ihex", "-R", ".eeprom", elf, "/b/x.ino.hex"};
    // Each row breaks a rule. The package maker is no objcopy; the ihex reader and the in-place
    // run lack the ELF file as their last word but one; the added section names "x.ino.eep"
    // without its folder; the two equal commands share an output; and a single conversion has
    // nothing to run beside.
    const std::vector<std::pair<std::string_view, std::vector<std::vector<std::string>>>> cases{
        {"a package made of the hex file",
         {hex, {"/t/nrfutil", "genpkg", "--application", "/b/x.ino.hex", "/b/x.zip"}}},
        {"an objcopy that reads another's output",
         {hex, {"/t/arm-objcopy", "-I", "ihex", "/b/x.ino.hex", "/b/x.bin"}}},
        {"an objcopy that adds another's output",
         {eep, {"/t/avr-objcopy", "--add-section", ".e=x.ino.eep", elf, "/b/x.ino.hex"}}},
        {"an objcopy that changes the ELF file in place", {eep, {"/t/avr-objcopy", "-R", ".x", elf}}},
        {"two writing the same file", {hex, hex}},
        {"one conversion", {hex}},
    };
    // Both read the ELF file and write a file of their own. The section name ".eeprom" in the hex
    // command does not contain "x.ino.eep", so it is not taken for the other's output.
    EXPECT_TRUE(conversions_are_independent({eep, hex}, elf));
    for (const auto& [name, commands] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(conversions_are_independent(commands, elf));
    }
}

}  // namespace
}  // namespace zarn::cli::compile
