/*
 * Pins down how the two Core cache documents read, how they are written back, and the exact error
 * text with its line and column when they do not read. The cases are plain data; one test hands
 * them all to the shared table checker together with the document catalog, which is looked up by
 * record name. A new case therefore needs only a new row.
 */
#include "engine/documents/core_cache.hpp"

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// Each row holds a record name, an input, and either the document written back or the expected
// error. Columns count from 1 and show where reading stopped: a repeated `fqbn` is reported at
// column 18, the end of the second key, before its null is looked at. A missing field shows only
// at the closing brace, column 47 in the row without `profile`. The timestamp rows mark the upper
// limit: 18446744073709551615 is the largest u64 and reads, while one more is taken as a floating
// point number and fails by type, not by range.
const DocumentCase k_cases[] = {
    {"CoreCacheIdentity",
     R"j({"schema_version":1,"fqbn":"a:b:c","profile":"rel","signature":"s","future":[1]})j",
     R"j({"schema_version":1,"fqbn":"a:b:c","profile":"rel","signature":"s","managed_cli_identity_available":false,"core_archive_sha256":""})j"},
    {"CoreCacheIdentity", R"j([1,"a:b:c","rel","s"])j",
     R"j({"schema_version":1,"fqbn":"a:b:c","profile":"rel","signature":"s","managed_cli_identity_available":false,"core_archive_sha256":""})j"},
    {"CoreCacheIdentity", R"j([1,"a:b:c","rel","s",true,"h"])j",
     R"j({"schema_version":1,"fqbn":"a:b:c","profile":"rel","signature":"s","managed_cli_identity_available":true,"core_archive_sha256":"h"})j"},
    {"CoreCacheIdentity", R"j([1,"a:b:c","rel"])j",
     "invalid length 3, expected struct CoreCacheIdentity with 6 elements at line 1 column 17"},
    {"CoreCacheIdentity", R"j([1,"a:b:c","rel","s",true,"h",0])j", "trailing characters at line 1 column 31"},
    {"CoreCacheIdentity",
     R"j({"schema_version":1,"fqbn":"f","profile":"p","signature":"s","managed_cli_identity_available":null})j",
     "invalid type: null, expected a boolean at line 1 column 98"},
    {"CoreCacheIdentity", R"j({"schema_version":1,"fqbn":"f","signature":"s"})j",
     "missing field `profile` at line 1 column 47"},
    {"CoreCacheIdentity", R"j({"schema_version":-1})j",
     "invalid value: integer `-1`, expected u32 at line 1 column 20"},
    {"CoreCacheIdentity", R"j({"fqbn":"f","fqbn":null})j", "duplicate field `fqbn` at line 1 column 18"},
    {"CoreCacheIdentity", "[]",
     "invalid length 0, expected struct CoreCacheIdentity with 6 elements at line 1 column 2"},
    {"WarmupCacheMeta",
     R"j({"schema_version":1,"fqbn":"f","profile":"turbo","timestamp":0,"source_code_hash":null})j",
     R"j({"schema_version":1,"fqbn":"f","profile":"turbo","timestamp":0,"source_code_hash":null,"dependency_content_signature":null})j"},
    {"WarmupCacheMeta", R"j([1,"f","qfast2",18446744073709551615,"h","d"])j",
     R"j({"schema_version":1,"fqbn":"f","profile":"qfast2","timestamp":18446744073709551615,"source_code_hash":"h","dependency_content_signature":"d"})j"},
    {"WarmupCacheMeta", R"j([1,"f","rel",5])j",
     R"j({"schema_version":1,"fqbn":"f","profile":"rel","timestamp":5,"source_code_hash":null,"dependency_content_signature":null})j"},
    {"WarmupCacheMeta", R"j({"source_code_hash":null,"source_code_hash":"h"})j",
     "duplicate field `source_code_hash` at line 1 column 43"},
    {"WarmupCacheMeta", R"j({"schema_version":1,"fqbn":"f","profile":"p"})j",
     "missing field `timestamp` at line 1 column 45"},
    {"WarmupCacheMeta", R"j({"timestamp":1.0})j",
     "invalid type: floating point `1.0`, expected u64 at line 1 column 16"},
    {"WarmupCacheMeta", R"j({"timestamp":18446744073709551616})j",
     "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 33"},
    {"WarmupCacheMeta", R"j({"profile":5})j",
     "invalid type: integer `5`, expected a string at line 1 column 12"},
    {"WarmupCacheMeta", "\"meta\"",
     "invalid type: string \"meta\", expected struct WarmupCacheMeta at line 1 column 6"},
};

// The names in the rows must match entries of the catalog. Both record types share this test, so a
// failure has to be traced to its row by the name and input.
TEST(CoreCache, TableOfDocuments) {
    zarn::testing::check_document_table(catalog_entries(), k_cases);
}

}  // namespace
}  // namespace zarn::engine::documents
