/*
 * Tests the begin and plain marker checks with payloads built from readable text by hex_of. The
 * refused cases cover the JSON rules as well as broken hex and broken UTF-8.
 */
#include "engine/platform_config/source_markers.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include <fmt/format.h>

namespace zarn::engine::platform_config {
namespace {

// Going through unsigned char keeps a byte such as 0xC3 at 195, so it becomes the two digits "c3".
std::string hex_of(std::string_view text) {
    std::string hex;
    for (unsigned char c : text) {
        hex += fmt::format("{:02x}", c);
    }
    return hex;
}

TEST(SourceMarkers, BeginPayloadRules) {
    const std::string valid =
        R"({"boundaryId":"b1","blockId":"x","blockType":"serial_print","section":"setup","confidence":"exact"})";
    EXPECT_TRUE(is_valid_source_begin_payload(hex_of(valid)));
    std::string upper = hex_of(valid);
    // Changes only the hex digits; the decoded JSON stays the same, so the payload must still
    // pass.
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(is_valid_source_begin_payload(upper));

    // The row with "extra" has six members and the one ending at "section" has four. The row with
    // "other" has the right count but an unknown key, so counting alone would let it through.
    const char* invalid[] = {
        R"({"boundaryId":"b1","blockId":"x","blockType":"t","section":"Setup","confidence":"exact"})",
        R"({"boundaryId":"b1","blockId":"x","blockType":"t","section":"loop","confidence":"certain"})",
        R"({"boundaryId":"b1","blockId":"x","blockType":"t","section":"loop","confidence":"low","extra":""})",
        R"({"boundaryId":" b1","blockId":"x","blockType":"t","section":"loop","confidence":"low"})",
        R"({"boundaryId":"b1","blockId":"","blockType":"t","section":"loop","confidence":"low"})",
        R"({"boundaryId":"b1","blockId":"x","blockType":"t","section":"loop"})",
        R"({"boundaryId":"b1","blockId":"x","blockType":"t","section":"loop","confidence":1})",
        R"({"boundaryId":"b1","blockId":"x","blockType":"t","section":"loop","other":"low"})",
        R"(["b1","x","t","loop","low"])",
    };
    for (const char* json : invalid) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(is_valid_source_begin_payload(hex_of(json)));
    }
    EXPECT_FALSE(is_valid_source_begin_payload(""));
    // One more digit makes the count odd, leaving half a byte.
    EXPECT_FALSE(is_valid_source_begin_payload(hex_of(valid) + "7"));
}

TEST(SourceMarkers, PlainPayload) {
    EXPECT_TRUE(is_valid_source_marker_payload(hex_of("block 7")));
    // In turn: empty, an odd digit count, no hex digits, a byte that never occurs in UTF-8, and a
    // lead byte without its continuation.
    for (const char* payload : {"", "abc", "zz", "ff", "c3"}) {
        SCOPED_TRACE(payload);
        EXPECT_FALSE(is_valid_source_marker_payload(payload));
    }
}

}  // namespace
}  // namespace zarn::engine::platform_config
