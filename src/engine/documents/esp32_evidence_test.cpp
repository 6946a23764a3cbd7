/*
 * Table test for reading and rewriting the relink evidence record. A few base texts hold the same
 * values as a sorted object, an object in declared order and an array, and the cases are small
 * edits of them. Accepted input is paired with the record rewritten in declared order, refused
 * input with the full error message and its column. Changing a base text or the member list
 * therefore shifts many expected strings at once.
 */
#include "engine/documents/esp32_evidence.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// As the ESP32 relink writes it: compact, keys in ascending byte order.
const std::string k_sorted =
    R"j({"commandGraphSha256":"g","evidenceContract":"zarn-esp32-library-relink-evidence-v4","libraryFileCount":3,"libraryRootCount":2,"libraryTotalBytes":18446744073709551615,"libraryTreeSha256":"t","manifestSchemaVersion":4,"manifestSha256":"","nativeLinkArgvSha256":"a","nativeLinkExecutableSha256":"E","nativeLinkResponseFileCount":0,"nativeLinkResponseGraphSha256":"r","orderedLinkInputsSha256":"o","propertyContractSha256":"p","schemaVersion":1})j";

// The same values in the order of the record table. It serves as input and also as the expected
// output for the sorted and array forms, which shows that the input's key order is not kept.
const std::string k_record =
    R"j({"schemaVersion":1,"evidenceContract":"zarn-esp32-library-relink-evidence-v4","manifestSchemaVersion":4,"manifestSha256":"","propertyContractSha256":"p","commandGraphSha256":"g","libraryTreeSha256":"t","libraryRootCount":2,"libraryFileCount":3,"libraryTotalBytes":18446744073709551615,"orderedLinkInputsSha256":"o","nativeLinkArgvSha256":"a","nativeLinkExecutableSha256":"E","nativeLinkResponseGraphSha256":"r","nativeLinkResponseFileCount":0})j";

// Values alone, matched by position: the 2 in eighth place is libraryRootCount and the closing 0
// is nativeLinkResponseFileCount. 18446744073709551615 is the largest 64-bit unsigned value, so a
// reader going through a signed or floating type would lose it.
const std::string k_array =
    R"j([1,"zarn-esp32-library-relink-evidence-v4",4,"","p","g","t",2,3,18446744073709551615,"o","a","E","r",0])j";

// Unknown-key messages quote the keys in record-table order, not sorted. A member added to the
// table has to be added here at the same place.
const std::string k_keys =
    "`schemaVersion`, `evidenceContract`, `manifestSchemaVersion`, `manifestSha256`, "
    "`propertyContractSha256`, `commandGraphSha256`, `libraryTreeSha256`, `libraryRootCount`, "
    "`libraryFileCount`, `libraryTotalBytes`, `orderedLinkInputsSha256`, `nativeLinkArgvSha256`, "
    "`nativeLinkExecutableSha256`, `nativeLinkResponseGraphSha256`, `nativeLinkResponseFileCount`";

// Each case holds the type name, the input and the expected result. The type name is the one given
// to the record table, and it also appears in the messages for a wrong top-level type or array
// length.
std::vector<DocumentCase> evidence_cases() {
    const std::string name = "Esp32LibraryNativeRelinkEvidence";
    // Columns count from 1 and follow from the 443 characters of k_sorted. Dropping the
    // 32-character nativeLinkResponseFileCount member puts the closing brace at 411, where the
    // missing key is reported. An unknown key is reported at its closing quote, before its value
    // is read: `{"extra"` ends at 8. With several keys missing, the first in declared order is
    // named, hence schemaVersion. For the 32-bit schemaVersion, 4294967295 passes and 4294967296
    // is refused.
    return {
        {name, k_sorted + " \n", k_record},
        {name, k_record, k_record},
        {name, k_array, k_record},
        {name, edited(k_sorted, R"("schemaVersion":1)", R"("\u0073chema\u0056ersion":7)"),
         edited(k_record, R"("schemaVersion":1)", R"("schemaVersion":7)")},
        {name, edited(k_sorted, ",\"nativeLinkResponseFileCount\":0", ""),
         "missing field `nativeLinkResponseFileCount` at line 1 column 411"},
        {name, R"j({"libraryRootCount":1})j", "missing field `schemaVersion` at line 1 column 22"},
        {name, edited(k_sorted, "{", R"j({"extra":{"a":1},)j"),
         "unknown field `extra`, expected one of " + k_keys + " at line 1 column 8"},
        {name, edited(k_sorted, R"("schemaVersion")", R"("SchemaVersion")"),
         "unknown field `SchemaVersion`, expected one of " + k_keys + " at line 1 column 440"},
        {name, edited(k_sorted, R"("manifestSha256":"",)", R"("manifestSha256":"","manifestSha256":"",)"),
         "duplicate field `manifestSha256` at line 1 column 254"},
        {name, edited(k_sorted, R"("libraryRootCount":2)", R"("libraryRootCount":null)"),
         "invalid type: null, expected usize at line 1 column 129"},
        {name, edited(k_sorted, R"("libraryRootCount":2)", R"("libraryRootCount":"2")"),
         "invalid type: string \"2\", expected usize at line 1 column 128"},
        {name, edited(k_sorted, R"("libraryRootCount":2)", R"("libraryRootCount":-1)"),
         "invalid value: integer `-1`, expected usize at line 1 column 127"},
        {name, edited(k_sorted, R"("libraryRootCount":2)", R"("libraryRootCount":2.0)"),
         "invalid type: floating point `2.0`, expected usize at line 1 column 128"},
        {name, edited(k_sorted, R"("schemaVersion":1)", R"("schemaVersion":4294967295)"),
         edited(k_record, R"("schemaVersion":1)", R"("schemaVersion":4294967295)")},
        {name, edited(k_sorted, R"("schemaVersion":1)", R"("schemaVersion":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 451"},
        {name, k_array.substr(0, k_array.size() - 3) + "]",
         "invalid length 14, expected struct Esp32LibraryNativeRelinkEvidence with 15 elements at line 1 "
         "column 101"},
        {name, k_array.substr(0, k_array.size() - 1) + ",0]", "trailing characters at line 1 column 104"},
        {name, k_sorted + "x", "trailing characters at line 1 column 444"},
        {name, "true",
         "invalid type: boolean `true`, expected struct Esp32LibraryNativeRelinkEvidence at line 1 "
         "column 4"},
    };
}

// Runs through the document catalog instead of calling the deserializer directly, so the type's
// catalog entry is exercised too.
TEST(Esp32Evidence, TableOfDocuments) {
    std::vector<DocumentCase> cases = evidence_cases();
    zarn::testing::check_document_table(catalog_entries(), cases);
}

}  // namespace
}  // namespace zarn::engine::documents
