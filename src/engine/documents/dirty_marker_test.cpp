/*
 * Checks that both dirty markers accept the same documents and refuse the same ones, with exact
 * error texts. Most failing rows start from one good marker and change a single piece of it, so
 * the error can come only from that change. The rows go through the shared table checker in one
 * test.
 */
#include "engine/documents/dirty_marker.hpp"

#include <string>

#include <gtest/gtest.h>

#include "engine/documents/document_catalog.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::engine::documents {
namespace {

using zarn::testing::DocumentCase;
using zarn::testing::edited;

// The list an unknown-key error prints, in table order. It is kept as a std::string so that the
// rows can join it with literals. It and the marker below must stay above k_cases, since objects
// in one file are initialised from top to bottom.
const std::string k_keys =
    "`schemaVersion`, `engineContract`, `runId`, `previousManifestSha256`, `stage`, `startedUnixMs`";

// Compact and in table order, so it serves as both input and expected output. The expected columns
// depend on its length: the startedUnixMs value begins at column 162, and a longer text before it
// moves the columns of the rows that edit it.
const std::string k_marker =
    R"j({"schemaVersion":3,"engineContract":"zarn-native-relink-avr-release-compile-only-v2","runId":"r","previousManifestSha256":"m","stage":"prepared","startedUnixMs":0})j";

// startedUnixMs is 128 bits wide: 340282366920938463463374607431768211455 is the largest value and
// reads, and one more is out of range. Its errors also differ from those of the smaller integers.
// For `5.0` the number ends after the 5, so the complaint at column 163 is about the point, where
// a comma or brace was due. An unknown key fails at once, at column 36, before the missing members
// are noticed. In `[]]` the empty array is reported first, not the extra bracket.
const DocumentCase k_cases[] = {
    {"NativeRelinkDirtyMarker", k_marker, k_marker},
    {"NativeRelinkDirtyMarker",
     R"j({"startedUnixMs":340282366920938463463374607431768211455,"stage":"any","previousManifestSha256":"m","runId":"r","engineContract":"c","schemaVersion":4294967295})j",
     R"j({"schemaVersion":4294967295,"engineContract":"c","runId":"r","previousManifestSha256":"m","stage":"any","startedUnixMs":340282366920938463463374607431768211455})j"},
    {"NativeRelinkDirtyMarker", R"j([3,"c","r","m","link",18446744073709551616])j",
     R"j({"schemaVersion":3,"engineContract":"c","runId":"r","previousManifestSha256":"m","stage":"link","startedUnixMs":18446744073709551616})j"},
    {"NativeRelinkDirtyMarker", R"j({"schemaVersion":3,"capabilityClass":null})j",
     "unknown field `capabilityClass`, expected one of " + k_keys + " at line 1 column 36"},
    {"SamdDirtyMarker", R"j({"schemaVersion":3,"capabilityClass":null})j",
     "unknown field `capabilityClass`, expected one of " + k_keys + " at line 1 column 36"},
    {"NativeRelinkDirtyMarker", "{}", "missing field `schemaVersion` at line 1 column 2"},
    {"NativeRelinkDirtyMarker", edited(k_marker, R"(,"startedUnixMs":0)", ""),
     "missing field `startedUnixMs` at line 1 column 145"},
    {"NativeRelinkDirtyMarker", edited(k_marker, R"("schemaVersion":3)", R"("schemaVersion":4294967296)"),
     "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
    {"NativeRelinkDirtyMarker",
     edited(k_marker, R"("previousManifestSha256":"m")", R"("previousManifestSha256":null)"),
     "invalid type: null, expected a string at line 1 column 126"},
    {"NativeRelinkDirtyMarker",
     edited(k_marker, R"("startedUnixMs":0)", R"("startedUnixMs":340282366920938463463374607431768211456)"),
     "number out of range at line 1 column 200"},
    {"NativeRelinkDirtyMarker", edited(k_marker, R"("startedUnixMs":0)", R"("startedUnixMs":-1)"),
     "number out of range at line 1 column 162"},
    {"NativeRelinkDirtyMarker", edited(k_marker, R"("startedUnixMs":0)", R"("startedUnixMs":"5")"),
     "invalid number at line 1 column 162"},
    {"NativeRelinkDirtyMarker", edited(k_marker, R"("startedUnixMs":0)", R"("startedUnixMs":05)"),
     "invalid number at line 1 column 163"},
    {"NativeRelinkDirtyMarker", edited(k_marker, R"("startedUnixMs":0)", R"("startedUnixMs":5.0)"),
     "expected `,` or `}` at line 1 column 163"},
    {"NativeRelinkDirtyMarker", edited(k_marker, R"("startedUnixMs":0)", R"("startedUnixMs":)"),
     "invalid number at line 1 column 162"},
    {"NativeRelinkDirtyMarker", R"j([3,"c","r","m","s"])j",
     "invalid length 5, expected struct NativeRelinkDirtyMarker with 6 elements at line 1 column 19"},
    {"SamdDirtyMarker", R"j([3,"c","r","m","s"])j",
     "invalid length 5, expected struct SamdDirtyMarker with 6 elements at line 1 column 19"},
    {"SamdDirtyMarker", "[]]",
     "invalid length 0, expected struct SamdDirtyMarker with 6 elements at line 1 column 2"},
    {"SamdDirtyMarker", k_marker + "\n{}", "trailing characters at line 2 column 1"},
    {"SamdDirtyMarker", "true",
     "invalid type: boolean `true`, expected struct SamdDirtyMarker at line 1 column 4"},
};

// Passes both marker types through the catalog, so their registration there is tested along with
// their tables.
TEST(DirtyMarker, TableOfDocuments) {
    zarn::testing::check_document_table(catalog_entries(), k_cases);
}

}  // namespace
}  // namespace zarn::engine::documents
