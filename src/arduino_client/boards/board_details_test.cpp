/*
 * Checks which of the two streams counts for a given exit code, and that error texts reach the
 * caller in the promised form.
 */
#include "arduino_client/boards/board_details.hpp"

#include <gtest/gtest.h>

#include "base/json/writer.hpp"

namespace zarn::arduino_client::boards {
namespace {

TEST(BoardDetails, FailedRunsGiveTheirStandardErrorUnchanged) {
    // The standard output "{}" would parse, but exit code 1 makes the error text win, with its
    // line feed kept.
    EXPECT_EQ(
        board_details_from_output(1, "{}", "Error getting board details: Unknown FQBN\n").error().message,
        "Error getting board details: Unknown FQBN\n");
    EXPECT_EQ(board_details_from_output(2, "", "").error().message, "");
    // The lone byte FF is not valid UTF-8 and comes back as EF BF BD, the encoding of U+FFFD.
    EXPECT_EQ(board_details_from_output(1, "", "bad \xFF byte").error().message, "bad \xEF\xBF\xBD byte");
}

TEST(BoardDetails, OutputMustBeJson) {
    auto details = board_details_from_output(0, "{\"fqbn\": \"arduino:avr:uno\"}\n", "warning");
    ASSERT_TRUE(details.has_value()) << details.error().message;
    EXPECT_EQ(json::write(*details), R"({"fqbn":"arduino:avr:uno"})");

    const std::string prefix = "Arduino CLI returned invalid board details JSON: ";
    // The last text starts with a complete JSON object, but what follows it makes the output
    // invalid, so a truncated run is not taken for a good one.
    for (std::string_view output : {"", "Board details: uno", "{\"a\":1}\n[ZARN PROCESS OUTPUT TRUNCATED]"}) {
        SCOPED_TRACE(output);
        auto failed = board_details_from_output(0, output, "");
        ASSERT_FALSE(failed.has_value());
        EXPECT_TRUE(failed.error().message.starts_with(prefix)) << failed.error().message;
        EXPECT_GT(failed.error().message.size(), prefix.size());
    }
}

}  // namespace
}  // namespace zarn::arduino_client::boards
