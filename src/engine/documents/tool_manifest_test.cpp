/*
 * Checks the tool manifest and its single entries against a table of documents, each paired with
 * the JSON it must produce or the exact error message. Valid cases cover keyed and positional
 * spellings, and failing ones fix which field is named and at which column.
 */
#include "engine/documents/tool_manifest.hpp"

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// Map keys and record fields treat repetition differently: tool "t" given twice keeps the second
// entry, while a second "tools" key fails. That error is at column 19, since `{"tools":{},` takes
// 12 characters and the repeated key 7. Tools come out sorted by name, so avrdude precedes ccache
// although it was read later. An array that is too short reports its length, but a fifth value in
// a ToolInfo array is reported as trailing characters where it begins, at column 18.
const DocumentCase k_cases[] = {
    {"tool_manifest::Manifest",
     R"j({"tools":{"ccache":{"sha256":"h","x":{"y":[1]},"filename":"f","download_url":"","version":"4.7"},"avrdude":["6.3","u","a.tgz","s"]},"note":[]})j",
     R"j({"tools":{"avrdude":{"version":"6.3","download_url":"u","filename":"a.tgz","sha256":"s"},"ccache":{"version":"4.7","download_url":"","filename":"f","sha256":"h"}}})j"},
    {"tool_manifest::Manifest", R"j({"tools":{"t":["1","u","f","a"],"t":["2","u","f","b"]}})j",
     R"j({"tools":{"t":{"version":"2","download_url":"u","filename":"f","sha256":"b"}}})j"},
    {"tool_manifest::Manifest", R"j({"tools":{}})j", R"j({"tools":{}})j"},
    {"tool_manifest::Manifest", R"j([{}])j", R"j({"tools":{}})j"},
    {"tool_manifest::Manifest", R"j([])j",
     R"j(invalid length 0, expected struct Manifest with 1 element at line 1 column 2)j"},
    {"tool_manifest::Manifest", R"j({})j", R"j(missing field `tools` at line 1 column 2)j"},
    {"tool_manifest::Manifest", R"j({"tools":{},"tools":{}})j",
     R"j(duplicate field `tools` at line 1 column 19)j"},
    {"tool_manifest::Manifest", R"j({"tools":[]})j",
     R"j(invalid type: sequence, expected a map at line 1 column 9)j"},
    {"tool_manifest::Manifest", R"j({"tools":{"a":["1","u","f","s"],"b":{"version":"1"}}})j",
     R"j(missing field `download_url` at line 1 column 51)j"},
    {"ToolInfo", R"j({"version":"1","download_url":"u","filename":"f"})j",
     R"j(missing field `sha256` at line 1 column 49)j"},
    {"ToolInfo", R"j({"sha256":"s"})j", R"j(missing field `version` at line 1 column 14)j"},
    {"ToolInfo", R"j({"download_url":null})j",
     R"j(invalid type: null, expected a string at line 1 column 20)j"},
    {"ToolInfo", R"j({"filename":"a","filename":"a"})j",
     R"j(duplicate field `filename` at line 1 column 26)j"},
    {"ToolInfo", R"j(["1","u","f"])j",
     R"j(invalid length 3, expected struct ToolInfo with 4 elements at line 1 column 13)j"},
    {"ToolInfo", R"j(["1","u","f","s","x"])j", R"j(trailing characters at line 1 column 18)j"},
    {"ToolInfo", R"j("1")j", R"j(invalid type: string "1", expected struct ToolInfo at line 1 column 3)j"},
};

TEST(ToolManifest, TableOfDocuments) {
    zarn::testing::check_document_table(catalog_entries(), k_cases);
}

}  // namespace
}  // namespace zarn::engine::documents
