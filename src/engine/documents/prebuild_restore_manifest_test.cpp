#include "engine/documents/prebuild_restore_manifest.hpp"

#include <string>

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

const std::string k_manifest_keys =
    "`schemaVersion`, `canonicalBuildPath`, `fqbn`, `buildSignature`, `createdUnixMs`, `expiresUnixMs`, "
    "`entries`";
const std::string k_entry_keys = "`relativePath`, `length`, `sha256`, `modifiedSecs`, `modifiedNanos`";

const std::string k_record =
    R"j({"schemaVersion":1,"canonicalBuildPath":"/b","fqbn":"a:b:c","buildSignature":"s","createdUnixMs":1700000000000,"expiresUnixMs":1700000600000,"entries":[{"relativePath":"sketch/a.rsp","length":18446744073709551615,"sha256":"h","modifiedSecs":5,"modifiedNanos":4294967295}]})j";

const DocumentCase k_cases[] = {
    {"PrebuildRestoreManifest", k_record, k_record},
    {"PrebuildRestoreManifest",
     R"j([1,"/b","a:b:c","s",1700000000000,1700000600000,[["sketch/a.rsp",18446744073709551615,"h",5,4294967295]]])j",
     k_record},
    {"PrebuildRestoreManifest",
     R"j({"schemaVersion":2,"canonicalBuildPath":"","fqbn":"","buildSignature":"","createdUnixMs":0,"expiresUnixMs":0,"entries":[]})j",
     R"j({"schemaVersion":2,"canonicalBuildPath":"","fqbn":"","buildSignature":"","createdUnixMs":0,"expiresUnixMs":0,"entries":[]})j"},
    {"PrebuildRestoreManifest", R"j({"schemaVersion":1,"comment":"x"})j",
     "unknown field `comment`, expected one of " + k_manifest_keys + " at line 1 column 28"},
    {"PrebuildRestoreManifest", R"j({"entries":[{"relativePath":"a","size":1}]})j",
     "unknown field `size`, expected one of " + k_entry_keys + " at line 1 column 38"},
    {"PrebuildRestoreManifest", R"j({"schemaVersion":4294967296})j",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
    {"PrebuildRestoreManifest", R"j({"createdUnixMs":-1})j",
     "invalid value: integer `-1`, expected u64 at line 1 column 19"},
    {"PrebuildRestoreManifest", R"j({"expiresUnixMs":1.5})j",
     "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
    {"PrebuildRestoreManifest", R"j({"schemaVersion":1,"schemaVersion":1})j",
     "duplicate field `schemaVersion` at line 1 column 34"},
    {"PrebuildRestoreManifest", R"j({"schemaVersion":1})j",
     "missing field `canonicalBuildPath` at line 1 column 19"},
    {"PrebuildRestoreManifest", R"j([1,"/b","f","s",0,0])j",
     "invalid length 6, expected struct PrebuildRestoreManifest with 7 elements at line 1 column 20"},
    {"PrebuildRestoreManifest", k_record + " x", "trailing characters at line 1 column 274"},
    {"PrebuildRestoreManifest", "null",
     "invalid type: null, expected struct PrebuildRestoreManifest at line 1 column 4"},
    {"PrebuildRestoreEntry", R"j(["a",1,"h",2,4294967296])j",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
    {"PrebuildRestoreEntry", R"j(["a",1,"h",2,-1])j",
     "invalid value: integer `-1`, expected u32 at line 1 column 15"},
    {"PrebuildRestoreEntry", R"j(["a",1,"h",2])j",
     "invalid length 4, expected struct PrebuildRestoreEntry with 5 elements at line 1 column 13"},
    {"PrebuildRestoreEntry", R"j(["a",1,"h",2,1000000000])j",
     R"j({"relativePath":"a","length":1,"sha256":"h","modifiedSecs":2,"modifiedNanos":1000000000})j"},
    {"PrebuildRestoreEntry", "5",
     "invalid type: integer `5`, expected struct PrebuildRestoreEntry at line 1 column 1"},
};

TEST(PrebuildRestoreManifest, TableOfDocuments) {
    zarn::testing::check_document_table(catalog_entries(), k_cases);
}

}  // namespace
}  // namespace zarn::engine::documents
