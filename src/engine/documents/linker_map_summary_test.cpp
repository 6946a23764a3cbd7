/*
 * Exercises the summary and group records through the shared table checker. One complete summary
 * is the base text, and rows are made from it by replacing small parts, so each row differs in the
 * detail it tests. Strict key handling gets the most attention, since an unknown key is an error
 * in both records.
 */
#include "engine/documents/linker_map_summary.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// The map size is 2^32, one more than a u32 holds, so reading it back unchanged shows that the
// member is 64 bits wide. The text has 294 characters.
const std::string k_summary =
    R"j({"schemaVersion":1,"fqbn":"esp32:esp32:esp32","classifierId":"esp32-arduino-size-recipe-v2","recordedAt":"2026-01-02T03:04:05Z","mapFileName":"s.map","mapSha256":"m","mapBytes":4294967296,"programOutputBytes":10,"ramOutputBytes":11,"accountedProgramBytes":12,"accountedRamBytes":13,"groups":[]})j";

// Has to match the member list of the summary record in names and order, because the error message
// prints that list in full.
const std::string k_summary_keys =
    "`schemaVersion`, `fqbn`, `classifierId`, `recordedAt`, `mapFileName`, `mapSha256`, `mapBytes`, "
    "`programOutputBytes`, `ramOutputBytes`, `accountedProgramBytes`, `accountedRamBytes`, `groups`";

std::vector<DocumentCase> linker_map_cases() {
    const std::string summary = "LinkerMapSummary";
    // Two groups in different forms, one keyed and one positional; the expected output writes both
    // with keys. The kind "anything" shows that this text is not checked against a fixed set.
    const std::string with_group = edited(
        k_summary, R"("groups":[])",
        R"("groups":[{"id":"g","label":"Sketch","kind":"anything","programBytes":1,"ramBytes":2},["c","Core","core",3,4]])");
    // Cutting the groups member with its comma removes 12 characters, so the missing field is
    // reported at 294 - 12 = 282; cutting the 27 characters of fqbn as well gives 255, and fqbn is
    // named because it is declared earlier. A misspelt key such as FQBN fails as unknown at the
    // key, before the reader can find that fqbn is missing.
    return {
        {summary, k_summary, k_summary},
        {summary, with_group,
         edited(
             k_summary, R"("groups":[])",
             R"("groups":[{"id":"g","label":"Sketch","kind":"anything","programBytes":1,"ramBytes":2},{"id":"c","label":"Core","kind":"core","programBytes":3,"ramBytes":4}])")},
        {summary, edited(k_summary, R"(,"groups":[])", ""), "missing field `groups` at line 1 column 282"},
        {summary, edited(edited(k_summary, R"(,"groups":[])", ""), R"("fqbn":"esp32:esp32:esp32",)", ""),
         "missing field `fqbn` at line 1 column 255"},
        {summary, edited(k_summary, "{", R"({"note":1,)"),
         "unknown field `note`, expected one of " + k_summary_keys + " at line 1 column 7"},
        {summary, edited(k_summary, R"("fqbn")", R"("FQBN")"),
         "unknown field `FQBN`, expected one of " + k_summary_keys + " at line 1 column 25"},
        {summary, edited(with_group, R"("ramBytes":2})", R"("ramBytes":2,"size":0})"),
         "unknown field `size`, expected one of `id`, `label`, `kind`, `programBytes`, `ramBytes` at line 1 "
         "column 373"},
        {summary, edited(with_group, R"("programBytes":1)", R"("programBytes":-1)"),
         "invalid value: integer `-1`, expected u64 at line 1 column 354"},
        {summary, edited(k_summary, R"("schemaVersion":1)", R"("schemaVersion":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {summary, edited(k_summary, R"("groups":[])", R"("groups":null)"),
         "invalid type: null, expected a sequence at line 1 column 295"},
        {summary, R"j([1,"f","c","r","m","s",1,2,3,4,5])j",
         "invalid length 11, expected struct LinkerMapSummary with 12 elements at line 1 column 33"},
        {summary, R"j([1,"f","c","r","m","s",1,2,3,4,5,[["i","l","k",6,7]]])j",
         R"j({"schemaVersion":1,"fqbn":"f","classifierId":"c","recordedAt":"r","mapFileName":"m","mapSha256":"s","mapBytes":1,"programOutputBytes":2,"ramOutputBytes":3,"accountedProgramBytes":4,"accountedRamBytes":5,"groups":[{"id":"i","label":"l","kind":"k","programBytes":6,"ramBytes":7}]})j"},
        {"LinkerMapGroup", R"j(["i","l","k",6])j",
         "invalid length 4, expected struct LinkerMapGroup with 5 elements at line 1 column 15"},
        {"LinkerMapGroup", R"j({"ramBytes":1})j", "missing field `id` at line 1 column 14"},
    };
}

TEST(LinkerMapSummary, TableOfDocuments) {
    std::vector<DocumentCase> cases = linker_map_cases();
    zarn::testing::check_document_table(catalog_entries(), cases);
}

}  // namespace
}  // namespace zarn::engine::documents
