/*
 * Runs the zarn-doc program as a child process and checks its exit codes, its output and the files
 * it rewrites. Most tests put a JSON document into a temporary folder, name its record type on the
 * command line and compare the result byte for byte. The read command prints a compact record,
 * while the write commands replace the file itself, so those tests read the file back afterwards.
 * Together they fix the member order, the defaults, the layout and the exact error texts.
 */
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace {

using zarn::testing::read_file;
using zarn::testing::run_command;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// Commands are put together as shell text, which is why the tests set file paths in single quotes.
const std::string k_zarn_doc = ::zarn::testing::program_path("zarn-doc").string();

TEST(ZarnDoc, ReadPrintsCompactRecord) {
    TempDir folder;
    write_file(folder / "settings.json", "{ \"max_jobs\": 4 }\n");
    auto result =
        run_command(k_zarn_doc + " read CompileAccelSettings '" + (folder / "settings.json").string() + "'");
    EXPECT_EQ(result.exit_code, 0);
    // Only max_jobs was in the file. The other members show that absent settings are filled with
    // their defaults, and the record is printed on one line.
    EXPECT_EQ(result.output,
              "{\"max_jobs\":4,\"cache_limit_mb\":2048,\"prewarm_boards\":[],\"prewarm_on_startup\":true,"
              "\"prewarm_debounce_ms\":800,\"prewarm_concurrency\":1}\n");
}

TEST(ZarnDoc, ReadFailurePrintsTheExactErrorOnStandardError) {
    TempDir folder;
    write_file(folder / "compile_commands.json", "[{\"directory\":\"d\"}]");
    // The order of the redirections matters: standard error first takes over the captured output,
    // and only then is standard output discarded. The other way round both would be lost. The
    // brackets in the record name are quoted to keep the shell from treating them as a pattern.
    auto result = run_command(k_zarn_doc + " read 'CompileCommandEntry[]' '" +
                              (folder / "compile_commands.json").string() + "' 2>&1 >/dev/null");
    EXPECT_EQ(result.exit_code, 1);
    // Column 18 is the closing brace of the entry, the point where it is certain that no file
    // member follows.
    EXPECT_EQ(result.output, "missing field `file` at line 1 column 18\n");
}

TEST(ZarnDoc, WritePrettyRoundTripsTheDocument) {
    TempDir folder;
    std::string file = (folder / "header_index_v1.json").string();
    // The input gives the records as arrays, with values by position, and the output must name the
    // members. The number is 2^64, one more than an unsigned 64-bit integer holds, so it must
    // neither wrap to 0 nor be rounded.
    write_file(file, "[1,{\"lib\":[18446744073709551616,[\"a.h\"]]}]");
    ASSERT_EQ(run_command(k_zarn_doc + " write-pretty HeaderIndexFile '" + file + "'").exit_code, 0);
    // The rewritten file ends without a newline, while the read command below adds one to its
    // printed output.
    EXPECT_EQ(
        read_file(file),
        "{\n  \"version\": 1,\n  \"entries\": {\n    \"lib\": {\n      \"mtime_ms\": 18446744073709551616,\n"
        "      \"headers\": [\n        \"a.h\"\n      ]\n    }\n  }\n}");
    auto again = run_command(k_zarn_doc + " read HeaderIndexFile '" + file + "'");
    EXPECT_EQ(
        again.output,
        "{\"version\":1,\"entries\":{\"lib\":{\"mtime_ms\":18446744073709551616,\"headers\":[\"a.h\"]}}}\n");
}

// Every engine state document, as the seed documents of the JSON fuzz target hold it: read, rewritten
// in the pretty layout, and read again to the same record.
TEST(ZarnDoc, ReadsAndRewritesEveryEngineStateDocument) {
    // Each pair holds the record name passed to the tool and the seed's file name without its
    // extension. One dirty-marker seed serves two records.
    const std::pair<std::string, std::string> documents[] = {
        {"NativeRelinkManifest", "native-relink-manifest"},
        {"FastRelinkPropsCache", "fast-relink-props-cache"},
        {"DependencyObjectProof", "dependency-object-proof"},
        {"Esp32LibraryNativeRelinkEvidence", "esp32-native-relink-evidence"},
        {"LinkerMapSummary", "linker-map-summary"},
        {"tool_manifest::Manifest", "tool-manifest"},
        {"HotsetState", "prewarm-hotset"},
        {"linux_backend::Config", "linux-backend-config"},
        {"native_graph_backend::Config", "v9-host-config"},
        {"SamdNativeRelinkManifest", "samd-native-relink-manifest"},
        {"Esp32LibraryRelinkManifest", "esp32-library-relink-manifest"},
        {"ReleaseCoreSeedManifest", "release-core-seed-manifest"},
        {"ReleaseCoreSeedCertificate", "release-core-seed-certificate"},
        {"PrebuildRestoreManifest", "prebuild-restore-manifest"},
        {"NativeRelinkDirtyMarker", "dirty-marker"},
        {"SamdDirtyMarker", "dirty-marker"},
        {"CoreCacheIdentity", "core-cache-identity"},
        {"WarmupCacheMeta", "warmup-cache-meta"},
    };
    TempDir folder;
    for (const auto& [record, seed] : documents) {
        SCOPED_TRACE(record);
        std::string file = (folder / (seed + ".json")).string();
        // The tool rewrites its file in place, so it works on a copy and the corpus stays as it
        // is.
        write_file(file, read_file(::zarn::testing::source_dir() / "tests/fuzz/json/corpus" / (seed + ".json")));
        auto first = run_command(k_zarn_doc + " read '" + record + "' '" + file + "' 2>&1");
        ASSERT_EQ(first.exit_code, 0) << first.output;
        ASSERT_EQ(run_command(k_zarn_doc + " write-pretty '" + record + "' '" + file + "'").exit_code, 0);
        // A line break, two spaces and a quote occur only in the indented layout, which shows that
        // the file was really rewritten. Without this check a write that did nothing would pass,
        // as the second read would match anyway.
        EXPECT_NE(read_file(file).find("\n  \""), std::string::npos);
        EXPECT_EQ(run_command(k_zarn_doc + " read '" + record + "' '" + file + "' 2>&1").output,
                  first.output);
    }
}

TEST(ZarnDoc, UnknownRecordIsAUsageError) {
    auto result = run_command(k_zarn_doc + " read NoSuchRecord /dev/null 2>&1");
    // Exit code 2 keeps a wrong call apart from a document that can't be read, which gives 1.
    EXPECT_EQ(result.exit_code, 2);
}

// The application's project state documents are reached as well as the engine's.
TEST(ZarnDoc, CheckpointIsRewrittenCompactWithoutSkippedMembers) {
    TempDir folder;
    std::string file = (folder / "1-a.checkpoint.json").string();
    // The members are in another order than the record's, byteSize is unknown to it, and
    // boardPackageId and buildTarget are absent. The result has the record's own order, drops
    // byteSize with its nested value, and writes the absent members as an empty string and null.
    write_file(file,
               "{\n  \"blockCount\": 2,\n  \"options\": \"{}\",\n  \"board\": \"b\",\n  \"code\": \"c\",\n"
               "  \"workspaceJson\": \"{}\",\n  \"createdAt\": \"2026-12-16T19:49:16+00:00\",\n"
               "  \"reason\": \"manual\",\n  \"projectName\": \"p\",\n  \"projectPath\": \"/p.zarn\",\n"
               "  \"id\": \"1-a\",\n  \"schemaVersion\": 1,\n  \"byteSize\": {\"nested\": [1]}\n}\n");
    ASSERT_EQ(run_command(k_zarn_doc + " write-compact ProjectCheckpoint '" + file + "'").exit_code, 0);
    EXPECT_EQ(read_file(file),
              R"({"schemaVersion":1,"id":"1-a","projectPath":"/p.zarn","projectName":"p","reason":"manual",)"
              R"("createdAt":"2026-12-16T19:49:16+00:00","workspaceJson":"{}","code":"c","board":"b",)"
              R"("boardPackageId":"","options":"{}","buildTarget":null,"blockCount":2})");
}

TEST(ZarnDoc, DamagedStateDocumentsGiveOneErrorAndStayUntouched) {
    const struct {
        const char* record;
        const char* text;
        const char* error;
    } cases[] = {
        {"LastWorkingVersion", "{\n  \"schemaVersion\": 1,\n  \"project\": {\n    \"originalPath\": \"/p",
         "EOF while parsing a string at line 4 column 23"},
        {"TransactionMetadata", "{\"schemaVersion\":1,\"operation\":\"migrate\"}",
         "unknown variant `migrate`, expected one of `new-install`, `upgrade`, `install-and-migrate`, "
         "`project-migration-only`, `package-only`, `identical` at line 1 column 40"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.record);
        TempDir folder;
        std::string file = (folder / "document.json").string();
        write_file(file, row.text);
        auto result =
            run_command(k_zarn_doc + " write-pretty " + row.record + " '" + file + "' 2>&1 >/dev/null");
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.output, std::string(row.error) + "\n");
        // The file must still hold its damaged text: a document that can't be read is never
        // replaced by a partial one.
        EXPECT_EQ(read_file(file), row.text);
    }
}

// Application records are found by name next to the stored documents.
TEST(ZarnDoc, ApplicationRecordsAreCheckedByName) {
    TempDir folder;
    std::string file = (folder / "request.json").string();
    // The contentLevel variant is written as an object with a null value here and comes back as a
    // plain string. In privacy only redactPaths is given; it keeps its false while the other
    // switches become true, and the absent context and items are filled in.
    write_file(
        file,
        R"({"outputPath":"/t/b.zip","contentLevel":{"no_source":null},"privacy":{"redactPaths":false}})");
    auto result = run_command(k_zarn_doc + " read DiagnosticBundleExportRequest '" + file + "'");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(
        result.output,
        R"({"outputPath":"/t/b.zip","contentLevel":"no_source","privacy":{"redactWifi":true,)"
        R"("redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":null,)"
        R"("boardId":null,"corePackage":null,"coreVersion":null,"fqbn":null,"flashUsedBytes":null,)"
        R"("flashTotalBytes":null,"flashConfiguration":null,"coreMissing":false,"failureStage":null},)"
        R"("items":[]})"
        "\n");
}

}  // namespace
