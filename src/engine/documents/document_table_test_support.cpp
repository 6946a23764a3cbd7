/*
 * Runs tables of documents through the catalog for tests that bring their own rows. One check
 * compares each reading, or its error message, with the expected text; the other writes whatever
 * reads in three layouts, reads it back and hands the files to python3. Both look the record up by
 * name, so a row needs no C++ type.
 */
#include "engine/documents/document_table_test_support.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "engine/documents/document_catalog.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::documents {

std::string edited(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a string. The unchanged text lets the caller go on.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

void expect_document_table(std::span<const DocumentCase> cases) {
    for (const DocumentCase& row : cases) {
        SCOPED_TRACE(row.record + " " + row.text);
        const CatalogEntry* entry = find_catalog_entry(row.record);
        // ASSERT leaves this function only: later rows are skipped, but the calling test goes on.
        ASSERT_NE(entry, nullptr);
        Result<json::Value> read = entry->read(row.text);
        std::string got = read ? json::write(*read) : read.error().message;
        EXPECT_EQ(got, row.expected);
    }
}

void expect_written_documents_read_back(std::span<const DocumentCase> cases) {
    ZARN_REQUIRE_TOOL("python3");
    zarn::testing::TempDir folder;
    std::string files;
    int count = 0;
    for (const DocumentCase& row : cases) {
        const CatalogEntry* entry = find_catalog_entry(row.record);
        ASSERT_NE(entry, nullptr) << row.record;
        Result<json::Value> read = entry->read(row.text);
        if (!read) {
            continue;
        }
        for (json::Layout layout :
             {json::Layout::compact, json::Layout::pretty, json::Layout::pretty_sorted}) {
            SCOPED_TRACE(row.record + " " + row.text);
            std::string written = json::write(*read, layout);
            Result<json::Value> again = entry->read(written);
            ASSERT_TRUE(again.has_value()) << again.error().message;
            // Compared in one common layout, since `written` itself differs between layouts.
            EXPECT_EQ(json::write(*again), json::write(*read));
            std::filesystem::path file = folder / ("doc" + std::to_string(count++) + ".json");
            zarn::testing::write_file(file, written);
            files += " '" + file.string() + "'";
        }
    }
    zarn::testing::CommandResult checked = zarn::testing::run_command(
        "python3 -c 'import json,sys\nfor name in sys.argv[1:]: json.load(open(name, encoding=\"utf-8\"))'" +
        files + " 2>&1");
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
}

}  // namespace zarn::engine::documents
