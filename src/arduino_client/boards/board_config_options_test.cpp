/*
 * Feeds small JSON documents through the parser and compares the whole matrix, so an extra key or
 * value fails a row just as a lost one does.
 */
#include "arduino_client/boards/board_config_options.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"

namespace zarn::arduino_client::boards {
namespace {

TEST(BoardConfigOptions, KeepsTokenOptionsAndTokenValues) {
    struct Case {
        std::string details;
        engine::board_options::BoardOptionMatrix matrix;
    };
    // The rows go from documents without a usable option list, over trimming, refused keys and
    // refused values, to repeated keys. An empty matrix means that the option itself was dropped,
    // while {"cpu", {}} means that the option was kept but none of its values was valid. In the
    // last row the second "cpu" replaces the first, so the set is {"b"} and not {"a", "b"}.
    const std::vector<Case> cases = {
        {R"({})", {}},
        {R"({"config_options": {}})", {}},
        {R"([1, 2])", {}},
        {R"({"config_options": [{"option": "cpu", "values": [{"value": "atmega328"}, {"value": " atmega328old "}]}]})",
         {{"cpu", {"atmega328", "atmega328old"}}}},
        {R"({"config_options": [{"option": " Flash-Size_1.0 ", "values": [{"value": "8M"}]}]})",
         {{"Flash-Size_1.0", {"8M"}}}},
        {R"({"config_options": [{"option": "a b", "values": [{"value": "x"}]}, {"option": 7}, {"option": ""},
            {"values": [{"value": "x"}]}, "cpu"]})",
         {}},
        {R"({"config_options": [{"option": "cpu", "values": [{"value": "a/b"}, {"value": ""}, {"value": 3},
            {"label": "x"}, "plain"]}]})",
         {{"cpu", {}}}},
        {R"({"config_options": [{"option": "cpu"}, {"option": "mem", "values": {}}]})",
         {{"cpu", {}}, {"mem", {}}}},
        {R"({"config_options": [{"option": "cpu", "values": [{"value": "a"}]},
            {"option": "cpu", "values": [{"value": "b"}]}]})",
         {{"cpu", {"b"}}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.details);
        auto details = json::parse(row.details);
        // A row whose text is no JSON stops the test here, before the empty result is
        // dereferenced.
        ASSERT_TRUE(details.has_value()) << details.error().message;
        EXPECT_EQ(parse_board_config_options(*details), row.matrix);
    }
}

}  // namespace
}  // namespace zarn::arduino_client::boards
