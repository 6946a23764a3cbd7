/*
 * Drives table tests of JSON documents: each row's text goes through the catalog entry it names,
 * and the outcome is compared with the row's expectation. Accepted text is then written in both
 * layouts, read again and saved under a temporary folder. The saved paths gather in one string, so
 * a single python3 run checks the whole batch after the last row.
 */
#include "tests/support/document_table.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {

namespace {

using engine::documents::CatalogEntry;

// The result points into `catalog`, so it lasts only while that vector is unchanged; the first of
// two equal names wins.
const CatalogEntry* find_entry(const std::vector<CatalogEntry>& catalog, const std::string& name) {
    for (const CatalogEntry& entry : catalog) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::string edited(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

void check_document_table(const std::vector<CatalogEntry>& catalog, std::span<const DocumentCase> rows) {
    TempDir folder;
    std::string files;
    int count = 0;
    for (const DocumentCase& row : rows) {
        SCOPED_TRACE(row.record + " " + row.text);
        const CatalogEntry* entry = find_entry(catalog, row.record);
        ASSERT_NE(entry, nullptr);
        Result<json::Value> read = entry->read(row.text);
        EXPECT_EQ(read ? json::write(*read) : read.error().message, row.expected);
        if (!read) {
            continue;
        }
        for (json::Layout layout : {json::Layout::compact, json::Layout::pretty}) {
            std::string written = json::write(*read, layout);
            Result<json::Value> again = entry->read(written);
            // A fatal assertion leaves the whole function, so later rows and the python3 check are
            // skipped.
            ASSERT_TRUE(again.has_value()) << again.error().message;
            EXPECT_EQ(json::write(*again), json::write(*read));
            // The counter runs across rows and layouts, so no file overwrites another: the first
            // accepted row makes doc0.json and doc1.json.
            std::filesystem::path file = folder / ("doc" + std::to_string(count++) + ".json");
            write_file(file, written);
            files += " '" + file.string() + "'";
        }
    }
    ZARN_REQUIRE_TOOL("python3");
    CommandResult checked = run_command(
        "python3 -c 'import json,sys\nfor name in sys.argv[1:]: json.load(open(name, encoding=\"utf-8\"))'" +
        files + " 2>&1");
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
}

}  // namespace zarn::testing
