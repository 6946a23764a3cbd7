#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace {

using zarn::testing::read_file;
using zarn::testing::run_command;
using zarn::testing::TempDir;
using zarn::testing::write_file;

const std::string k_zarn_doc = ZARN_BINARY_DIR "/bin/zarn-doc";

TEST(ZarnDoc, ReadPrintsCompactRecord) {
    TempDir folder;
    write_file(folder / "settings.json", "{ \"max_jobs\": 4 }\n");
    auto result =
        run_command(k_zarn_doc + " read CompileAccelSettings '" + (folder / "settings.json").string() + "'");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output,
              "{\"max_jobs\":4,\"cache_limit_mb\":2048,\"prewarm_boards\":[],\"prewarm_on_startup\":true,"
              "\"prewarm_debounce_ms\":800,\"prewarm_concurrency\":1}\n");
}

TEST(ZarnDoc, ReadFailurePrintsTheExactErrorOnStandardError) {
    TempDir folder;
    write_file(folder / "compile_commands.json", "[{\"directory\":\"d\"}]");
    auto result = run_command(k_zarn_doc + " read 'CompileCommandEntry[]' '" +
                              (folder / "compile_commands.json").string() + "' 2>&1 >/dev/null");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, "missing field `file` at line 1 column 18\n");
}

TEST(ZarnDoc, WritePrettyRoundTripsTheDocument) {
    TempDir folder;
    std::string file = (folder / "header_index_v1.json").string();
    write_file(file, "[1,{\"lib\":[18446744073709551616,[\"a.h\"]]}]");
    ASSERT_EQ(run_command(k_zarn_doc + " write-pretty HeaderIndexFile '" + file + "'").exit_code, 0);
    EXPECT_EQ(
        read_file(file),
        "{\n  \"version\": 1,\n  \"entries\": {\n    \"lib\": {\n      \"mtime_ms\": 18446744073709551616,\n"
        "      \"headers\": [\n        \"a.h\"\n      ]\n    }\n  }\n}");
    auto again = run_command(k_zarn_doc + " read HeaderIndexFile '" + file + "'");
    EXPECT_EQ(
        again.output,
        "{\"version\":1,\"entries\":{\"lib\":{\"mtime_ms\":18446744073709551616,\"headers\":[\"a.h\"]}}}\n");
}

TEST(ZarnDoc, UnknownRecordIsAUsageError) {
    auto result = run_command(k_zarn_doc + " read NoSuchRecord /dev/null 2>&1");
    EXPECT_EQ(result.exit_code, 2);
}

}  // namespace
