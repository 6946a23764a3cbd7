/*
 * Runs a table of hotset documents through the document catalog, where a row gives a type name, an
 * input text and the text expected back. On success that last text is the document written out
 * again with its keys in record order, and on failure it is the exact error with line and column.
 * A change to a member's order, default or type in the hotset records therefore shows up here as a
 * changed string.
 */
#include "engine/documents/prewarm_hotset.hpp"

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// The array form is stricter than the keyed form: an event may leave out the compile_ms and
// cache_hit keys, but [1,"f",null] fails at length 3, because only the trailing source may be left
// off there. A default stands in for an absent key, not for null, so "events":null is an error.
// The largest 128-bit value, 340282366920938463463374607431768211455, is read exactly, and one
// more is out of range at column 48: 9 characters of prefix plus 39 digits. A repeated key fails
// even when its first value was null.
const DocumentCase k_cases[] = {
    {"HotsetState", "{}", R"j({"version":0,"events":[]})j"},
    {"HotsetState", "[]", R"j({"version":0,"events":[]})j"},
    {"HotsetState", "[2]", R"j({"version":2,"events":[]})j"},
    {"HotsetState", R"j({"version":2})j", R"j({"version":2,"events":[]})j"},
    {"HotsetState", R"j([2,[],1])j", R"j(trailing characters at line 1 column 7)j"},
    {"HotsetState", R"j({"version":2,"events":null})j",
     R"j(invalid type: null, expected a sequence at line 1 column 26)j"},
    {"HotsetState", R"j({"version":null})j", R"j(invalid type: null, expected u32 at line 1 column 15)j"},
    {"HotsetState",
     R"j({"version":2,"events":[{"ts_ms":18446744073709551616,"fqbn":"a:b:c","x":[{}]},{"fqbn":"f","ts_ms":0,"compile_ms":null,"cache_hit":false,"source":"upload"},[1,"g",340282366920938463463374607431768211455,true]]})j",
     R"j({"version":2,"events":[{"ts_ms":18446744073709551616,"fqbn":"a:b:c","compile_ms":null,"cache_hit":null,"source":""},{"ts_ms":0,"fqbn":"f","compile_ms":null,"cache_hit":false,"source":"upload"},{"ts_ms":1,"fqbn":"g","compile_ms":340282366920938463463374607431768211455,"cache_hit":true,"source":""}]})j"},
    {"HotsetState", R"j({"events":[{"ts_ms":1,"fqbn":"f"},{"ts_ms":1}]})j",
     R"j(missing field `fqbn` at line 1 column 45)j"},
    {"HotsetEvent", R"j({"compile_ms":1})j", R"j(missing field `ts_ms` at line 1 column 16)j"},
    {"HotsetEvent", R"j({"ts_ms":1,"fqbn":"f","source":null})j",
     R"j(invalid type: null, expected a string at line 1 column 35)j"},
    {"HotsetEvent", R"j({"ts_ms":1,"fqbn":"f","compile_ms":null,"compile_ms":5})j",
     R"j(duplicate field `compile_ms` at line 1 column 52)j"},
    {"HotsetEvent", R"j([1,"f",null])j",
     R"j(invalid length 3, expected struct HotsetEvent with 5 elements at line 1 column 12)j"},
    {"HotsetEvent", R"j([1,"f",null,null])j",
     R"j({"ts_ms":1,"fqbn":"f","compile_ms":null,"cache_hit":null,"source":""})j"},
    {"HotsetEvent", R"j({"ts_ms":"1","fqbn":"f"})j", R"j(invalid number at line 1 column 10)j"},
    {"HotsetEvent", R"j({"ts_ms":null,"fqbn":"f"})j", R"j(invalid number at line 1 column 10)j"},
    {"HotsetEvent", R"j({"ts_ms":-1,"fqbn":"f"})j", R"j(number out of range at line 1 column 10)j"},
    {"HotsetEvent", R"j({"ts_ms":01,"fqbn":"f"})j", R"j(invalid number at line 1 column 11)j"},
    {"HotsetEvent", R"j({"ts_ms":1.5,"fqbn":"f"})j", R"j(expected `,` or `}` at line 1 column 11)j"},
    {"HotsetEvent", R"j({"ts_ms":340282366920938463463374607431768211456,"fqbn":"f"})j",
     R"j(number out of range at line 1 column 48)j"},
    {"HotsetEvent", R"j({"ts_ms":1,"fqbn":"f","cache_hit":1})j",
     R"j(invalid type: integer `1`, expected a boolean at line 1 column 35)j"},
};

TEST(PrewarmHotset, TableOfDocuments) {
    zarn::testing::check_document_table(catalog_entries(), k_cases);
}

}  // namespace
}  // namespace zarn::engine::documents
