/*
 * Checks how the property cache and the object proof are read, from both keyed and positional
 * texts. Each row pairs an input with either the document as written back or the full error
 * message, and one test passes all rows to the shared checker with the catalog. The rows
 * concentrate on defaults, null, repeated keys, number ranges and array lengths.
 */
#include "engine/documents/fast_relink_documents.hpp"

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// Repeated keys depend on the level: a property given twice inside props keeps the later value, so
// z ends as 2, while a repeated record member is an error. That error is raised at the key itself,
// which is why the proof row with the malformed value "[}" still reports the duplicate. In a short
// array, defaulted members at the end are filled in until a required one is reached: after three
// elements the signature and contract take defaults and props, at index 5, fails with length 5;
// after two elements profile fails at once with length 2. Surplus elements count as trailing
// characters at the first extra one.
const DocumentCase k_cases[] = {
    {"FastRelinkPropsCache", R"j({"profile":"rel","props":{},"comment":"kept out"})j",
     R"j({"schema_version":0,"fqbn":"","profile":"rel","build_signature":"","property_contract":"","props":{}})j"},
    {"FastRelinkPropsCache",
     R"j({"schema_version":5,"fqbn":"a:b:c","profile":"qfast2","build_signature":"s","property_contract":"p","props":{"z":"1","":"e","z":"2","a":"x"}})j",
     R"j({"schema_version":5,"fqbn":"a:b:c","profile":"qfast2","build_signature":"s","property_contract":"p","props":{"":"e","a":"x","z":"2"}})j"},
    {"FastRelinkPropsCache", R"j({"profile":"rel","props":{"a":1}})j",
     R"j(invalid type: integer `1`, expected a string at line 1 column 31)j"},
    {"FastRelinkPropsCache", R"j({"profile":"rel","props":null})j",
     R"j(invalid type: null, expected a map at line 1 column 29)j"},
    {"FastRelinkPropsCache", R"j({"profile":"a","props":{},"profile":"a"})j",
     R"j(duplicate field `profile` at line 1 column 35)j"},
    {"FastRelinkPropsCache", R"j({"fqbn":null,"profile":"a","props":{}})j",
     R"j(invalid type: null, expected a string at line 1 column 12)j"},
    {"FastRelinkPropsCache", R"j({"props":{}})j", R"j(missing field `profile` at line 1 column 12)j"},
    {"FastRelinkPropsCache", R"j({"profile":"a"})j", R"j(missing field `props` at line 1 column 15)j"},
    {"FastRelinkPropsCache", R"j({"schema_version":4294967296,"profile":"a","props":{}})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 28)j"},
    {"FastRelinkPropsCache", R"j([5,"a:b:c","rel"])j",
     R"j(invalid length 5, expected struct FastRelinkPropsCache with 6 elements at line 1 column 17)j"},
    {"FastRelinkPropsCache", R"j([5,"a:b:c"])j",
     R"j(invalid length 2, expected struct FastRelinkPropsCache with 6 elements at line 1 column 11)j"},
    {"FastRelinkPropsCache", R"j([5,"a:b:c","rel","s","p",{"k":"v"}])j",
     R"j({"schema_version":5,"fqbn":"a:b:c","profile":"rel","build_signature":"s","property_contract":"p","props":{"k":"v"}})j"},
    {"FastRelinkPropsCache", R"j([5,"a:b:c","rel","s","p",{},1])j",
     R"j(trailing characters at line 1 column 29)j"},

    {"DependencyObjectProof",
     R"j({"depfile_sha256":"d","object_sha256":"","x":{"y":[1,{}]},"input_content_signature":"i","dependency_base":"b","cache_identity":"c","schema_version":3})j",
     R"j({"schema_version":3,"cache_identity":"c","dependency_base":"b","input_content_signature":"i","object_sha256":"","depfile_sha256":"d"})j"},
    {"DependencyObjectProof", R"j([3,"c","b","i","o","d"])j",
     R"j({"schema_version":3,"cache_identity":"c","dependency_base":"b","input_content_signature":"i","object_sha256":"o","depfile_sha256":"d"})j"},
    {"DependencyObjectProof",
     R"j({"schema_version":3,"cache_identity":"c","dependency_base":"b","input_content_signature":"i","object_sha256":"o"})j",
     R"j(missing field `depfile_sha256` at line 1 column 113)j"},
    {"DependencyObjectProof", R"j({"schema_version":3,"dependency_base":"b"})j",
     R"j(missing field `cache_identity` at line 1 column 42)j"},
    {"DependencyObjectProof", R"j({"schema_version":"3"})j",
     R"j(invalid type: string "3", expected u32 at line 1 column 21)j"},
    {"DependencyObjectProof", R"j({"schema_version":3.0})j",
     R"j(invalid type: floating point `3.0`, expected u32 at line 1 column 21)j"},
    {"DependencyObjectProof", R"j({"schema_version":-1})j",
     R"j(invalid value: integer `-1`, expected u32 at line 1 column 20)j"},
    {"DependencyObjectProof", R"j({"schema_version":4294967296})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 28)j"},
    {"DependencyObjectProof", R"j({"schema_version":null})j",
     R"j(invalid type: null, expected u32 at line 1 column 22)j"},
    {"DependencyObjectProof", R"j([3,"c","b","i",null,"d"])j",
     R"j(invalid type: null, expected a string at line 1 column 19)j"},
    {"DependencyObjectProof", R"j({"schema_version":3,"schema_version":[}])j",
     R"j(duplicate field `schema_version` at line 1 column 36)j"},
    {"DependencyObjectProof", R"j([3,"c","b","i","o"])j",
     R"j(invalid length 5, expected struct DependencyObjectProof with 6 elements at line 1 column 19)j"},
    {"DependencyObjectProof", R"j([3,"c","b","i","o","d","e"])j",
     R"j(trailing characters at line 1 column 24)j"},
};

// Property names come back sorted, with the empty name first, because props is an ordered map;
// expected texts have to list them in that order and not in input order. Columns can be checked by
// hand: in the row with schema_version 4294967296 the opening brace, key and colon take 18
// characters and the number 10, giving column 28.
TEST(FastRelinkDocuments, TableOfDocuments) {
    zarn::testing::check_document_table(catalog_entries(), k_cases);
}

}  // namespace
}  // namespace zarn::engine::documents
