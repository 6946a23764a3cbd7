#include "app/shell/messages.hpp"

#include <gtest/gtest.h>

#include "base/json/reader.hpp"

namespace zarn::app::shell {
namespace {

TEST(IncomingMessage, ReadsCommands) {
    const IncomingMessage message = parse_incoming(R"({"id":7,"cmd":"list_ports","args":{"all":true}})");
    const auto* command = std::get_if<CommandMessage>(&message);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->id, json::Value(7));
    EXPECT_EQ(command->cmd, "list_ports");
    EXPECT_EQ(command->args.as_object().find("all")->as_bool(), true);
}

TEST(IncomingMessage, MissingArgsBecomeAnEmptyObject) {
    const IncomingMessage message = parse_incoming(R"({"id":1,"facility":"path","op":"join"})");
    const auto* facility = std::get_if<FacilityMessage>(&message);
    ASSERT_NE(facility, nullptr);
    EXPECT_EQ(facility->facility, "path");
    EXPECT_EQ(facility->op, "join");
    EXPECT_TRUE(facility->args.as_object().empty());
}

std::string nested(int levels, std::string_view inner = "1") {
    return std::string(static_cast<size_t>(levels), '[') + std::string(inner) +
           std::string(static_cast<size_t>(levels), ']');
}

TEST(IncomingMessage, BadMessagesKeepTheirIdWhenTheyHaveOne) {
    struct Case {
        std::string text;
        json::Value id;
    };
    const Case cases[] = {
        {"not json", nullptr},
        {"[1]", nullptr},
        {R"({"cmd":"x"})", nullptr},
        {R"({"id":"1","cmd":"x"})", nullptr},
        {R"({"id":-1,"cmd":"x"})", nullptr},
        {R"({"id":3,"cmd":"x","args":[1]})", 3},
        {R"({"id":4})", 4},
        {R"({"id":5,"facility":"fs"})", 5},
        // Beyond the reader's nesting limit, or with invalid UTF-8: answered when the id is readable.
        {R"({"cmd":"x","args":{"deep":)" + nested(200) + R"(},"id":6})", 6},
        {R"({"id":7,"cmd":"x","args":{"bad":")" + std::string("\xff") + R"("}})", 7},
        {R"({"cmd":"x","args":)" + nested(200) + "}", nullptr},
        {R"({"id":)" + nested(200) + "}", nullptr},
        {R"({"id":8,"args":)" + nested(200), nullptr},
        {R"({"id":9,"args":)" + nested(200) + "} trailing", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const IncomingMessage message = parse_incoming(c.text);
        const auto* bad = std::get_if<BadMessage>(&message);
        ASSERT_NE(bad, nullptr);
        EXPECT_EQ(bad->id, c.id);
    }
}

TEST(IncomingMessage, ManySmallValuesAreRefusedWithinTheBudgetWhileTheSameBytesAsTextAreRead) {
    std::string zeros = "[0";
    for (int i = 1; i < 150000; ++i) {
        zeros += ",0";
    }
    zeros += "]";
    const IncomingMessage refused = parse_incoming(R"({"id":1,"cmd":"greet","args":{"name":)" + zeros + "}}");
    const auto* bad = std::get_if<BadMessage>(&refused);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->id, json::Value(1));
    EXPECT_EQ(bad->reason, "The message holds more values than any command takes");

    const IncomingMessage read =
        parse_incoming(R"({"id":2,"cmd":"greet","args":{"name":")" + std::string(zeros.size(), 'a') + "\"}}");
    const auto* command = std::get_if<CommandMessage>(&read);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->args.as_object().find("name")->as_string().size(), zeros.size());
    EXPECT_EQ(message_value_budget(100), (16u << 20) + 100);
    EXPECT_EQ(message_value_budget(60u << 20), 76u << 20);
}

TEST(IncomingMessage, TheLeadingIdIsReadFromTheStartOfAMessage) {
    struct Case {
        std::string_view start;
        json::Value id;
    };
    const Case cases[] = {
        {R"({"id":12,"cmd":"greet","args":{"name":[0,0,0)", 12},
        {R"( { "cmd" : "greet", "id" : 3 , "args)", 3},
        {R"({"id":12)", nullptr},
        {R"({"cmd":"greet","args":{"name":[0,0)", nullptr},
        {R"({"id":"12","cmd")", nullptr},
        {R"([{"id":1},)", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(leading_id(c.start), c.id);
    }
}

TEST(OutgoingMessage, AnswersAndEventsHaveTheProtocolsShape) {
    json::Object result;
    result.set("port", "/dev/ttyACM0");
    EXPECT_EQ(answer_text(json::Value(3), json::Value(result)),
              R"({"id":3,"ok":true,"result":{"port":"/dev/ttyACM0"}})");
    EXPECT_EQ(answer_text(json::Value(4), std::unexpected(json::Value("no board"))),
              R"({"id":4,"ok":false,"error":"no board"})");
    EXPECT_EQ(event_text("serial-data", json::Value("hi")), R"({"event":"serial-data","payload":"hi"})");
}

}  // namespace
}  // namespace zarn::app::shell
