/*
 * Runs JSON texts through decode_record_argument by record name and compares the outcome, "ok" or
 * the reader's message, with an exact text. One table drives the single test, so a rule about
 * members, lengths or types is covered by adding a row. The wording of the messages is part of
 * what is held fixed.
 */
#include "app/dispatch/ipc_records.hpp"

#include <gtest/gtest.h>

#include "base/json/reader.hpp"

namespace zarn::app::dispatch {
namespace {

// The text must itself be valid JSON, because the parse result is unwrapped without a test; only a
// decoding failure comes back as a message.
std::string check(std::string_view record, std::string_view text, bool list = false) {
    json::Value value = json::parse(text).value();
    auto decoded = decode_record_argument(record, value, list);
    return decoded ? "ok" : decoded.error().text();
}

TEST(IpcRecordsTest, ReadingRulesOfTheArgumentRecords) {
    struct Row {
        std::string_view record;
        std::string_view value;
        bool list;
        std::string_view expected;
    };
    const std::string_view commit = "CommitPreparedBlockLibraryMigrationInput";
    // An unknown member of the project record is ignored.
    const std::string_view with_project =
        R"({"token":"t","project":{"workspaceBeforeJson":"a","workspaceAfterJson":"b","workspaceBeforeSha256":"c",)"
        R"("workspaceAfterSha256":"d","checkpointId":"e","stepIds":[],"note":1}})";
    // A record may also come as an array of its members in declared order: ["t"] fills `token` and
    // leaves `project` out, while three elements exceed the two members. The project record has no
    // optional member, so five elements fall short of its six. Member names match by case, so
    // "PackageId" leaves `packageId` missing. An extra key is ignored in the project record but
    // refused in NewSource.
    const std::vector<Row> rows = {
        {commit, R"({"token":"t"})", false, "ok"},
        {commit, R"({"token":"t","project":null})", false, "ok"},
        {commit, R"(["t"])", false, "ok"},
        {commit, R"(["t",null,0])", false, "invalid length 3, expected fewer elements in array"},
        {commit, R"({})", false, "missing field `token`"},
        {commit, with_project, false, "ok"},
        {commit, R"("t")", false,
         "invalid type: string \"t\", expected struct CommitPreparedBlockLibraryMigrationInput"},
        {commit,
         R"({"token":"t","project":{"workspaceBeforeJson":"a","workspaceAfterJson":"b","workspaceBeforeSha256":"c","workspaceAfterSha256":"d"}})",
         false, "missing field `checkpointId`"},
        {commit, R"({"token":"t","project":["a","b","c","d","e"]})", false,
         "invalid length 5, expected struct CommitProjectPackageMigrationInput with 6 elements"},
        {commit, R"({"token":"t","project":["a","b","c","d","e",null]})", false,
         "invalid type: null, expected a sequence"},
        {commit, R"({"token":"t","project":["a","b","c","d","e",[1]]})", false,
         "invalid type: integer `1`, expected a string"},
        {"BlockPackageInventoryInput", R"([])", true, "ok"},
        {"BlockPackageInventoryInput",
         R"([{"PackageId":"p","version":"1","contentSha256":"s","packagePath":"/p"}])", true,
         "missing field `packageId`"},
        {"BlockPackageInventoryInput", R"([["p","1","s","/p"]])", true, "ok"},
        {"NewSource", R"([{"path":"a.h","code":""}])", true, "ok"},
        {"NewSource", R"([{"path":"a.h","code":"","mode":"x"}])", true,
         "unknown field `mode`, expected `path` or `code`"},
        {"NewSource", R"({})", true, "invalid type: map, expected a sequence"},
        {"GlmChatRequest", R"({"anything":1})", false, "missing field `userMessage`"},
        {"GlmChatRequest", R"({"userMessage":"hi"})", false, "ok"},
        {"GlmChatRequest", R"(7)", false, "invalid type: integer `7`, expected struct GlmChatRequest"},
    };
    for (const Row& row : rows) {
        // Several rows share a record name, so the JSON text is what tells a failing row apart.
        SCOPED_TRACE(row.value);
        EXPECT_EQ(check(row.record, row.value, row.list), row.expected);
    }
}

}  // namespace
}  // namespace zarn::app::dispatch
