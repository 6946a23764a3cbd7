#include "arduino_client/library_commands/library_search.hpp"

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace zarn::arduino_client::library_commands {
namespace {

// The names of a search result, in its order.
std::vector<std::string> ranked_names(std::string_view result) {
    std::vector<std::string> names;
    const json::Value document = json::parse(result).value();
    for (const json::Value& entry : document.as_object().find("libraries")->as_array()) {
        const json::Value* name = entry.as_object().find("name");
        names.push_back(name != nullptr ? name->as_string() : "<none>");
    }
    return names;
}

std::string search_output(const std::vector<std::string>& names) {
    json::Array entries;
    for (const std::string& name : names) {
        json::Object entry;
        if (name != "<none>") {
            entry.set("name", json::Value{name});
        }
        entries.push_back(json::Value{std::move(entry)});
    }
    json::Object document;
    document.set("libraries", json::Value{std::move(entries)});
    return json::write(json::Value{std::move(document)});
}

TEST(LibrarySearch, RanksWholeNamePrefixContainedAllTermsThenTheRest) {
    struct Case {
        const char* query;
        std::vector<std::string> cli_order;
        std::vector<std::string> ranked;
    };
    const std::vector<Case> cases{
        {"dht", {"Grove DHT", "DHT sensor library", "DHT"}, {"DHT", "DHT sensor library", "Grove DHT"}},
        {"dht sensor",
         {"Sensor Kit", "Adafruit DHT Unified Sensor", "DHT sensor library"},
         {"DHT sensor library", "Adafruit DHT Unified Sensor", "Sensor Kit"}},
        {"servo",
         {"ESP32Servo", "ServoEasingLonger", "ServoEasing", "Servo"},
         {"Servo", "ServoEasing", "ServoEasingLonger", "ESP32Servo"}},
        {"dht", {"<none>", "DHT"}, {"DHT", "<none>"}},
        {"", {"b", "<none>"}, {"<none>", "b"}},
        // Equal keys keep the CLI's order.
        {"x", {"ab", "AB", "ba"}, {"ab", "AB", "ba"}},
        // Only ASCII letters are folded.
        {"\xC3\xA9t\xC3\xA9",
         {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
         {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.query);
        const auto result = parse_library_search_json(search_output(row.cli_order), row.query, 200);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(ranked_names(*result), row.ranked);
    }
}

TEST(LibrarySearch, SortKeyLevels) {
    const std::vector<std::string> terms{"dht", "sensor"};
    const auto key = [&](std::string_view name) {
        json::Object entry;
        entry.set("name", json::Value{name});
        return library_search_sort_key(json::Value{std::move(entry)}, "dht sensor", terms);
    };
    EXPECT_EQ(key(" DHT Sensor "), (LibrarySearchSortKey{0, 10, "dht sensor"}));
    EXPECT_EQ(std::get<0>(key("DHT sensor library")), 1);
    EXPECT_EQ(std::get<0>(key("Adafruit DHT Unified Sensor")), 3);
    EXPECT_EQ(std::get<0>(key("Sensor Kit")), 4);
}

TEST(LibrarySearch, CutsToTheLimitCountsAllAndCopiesTheStatus) {
    std::string many = "{\"libraries\":[";
    for (int i = 0; i < 250; ++i) {
        many += (i > 0 ? ",{\"name\":\"n" : "{\"name\":\"n") + std::to_string(i) + "\"}";
    }
    many += "],\"status\":\"success\"}";
    const auto result = parse_library_search_json(many, "n", 200);
    ASSERT_TRUE(result);
    const json::Value document = json::parse(*result).value();
    EXPECT_EQ(document.as_object().find("libraries")->as_array().size(), 200U);
    EXPECT_EQ(document.as_object().find("total")->as_u64(), 250U);
    EXPECT_EQ(document.as_object().find("status")->as_string(), "success");
    EXPECT_TRUE(result->starts_with("{\"libraries\":["));
    EXPECT_TRUE(result->ends_with(",\"status\":\"success\",\"total\":250}"));
}

TEST(LibrarySearch, OutputWithoutLibrariesIsEmptyAndBrokenOutputIsRefused) {
    EXPECT_EQ(parse_library_search_json("{}", "dht", 200).value(), "{\"libraries\":[],\"total\":0}");
    const auto broken = parse_library_search_json("not json", "dht", 200);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("Invalid Arduino library search JSON: "))
        << broken.error().message;
}

TEST(LibrarySearch, QueryTokensKeepQuotedPhrasesWhole) {
    struct Case {
        const char* query;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases{
        {"  dht   sensor ", {"dht", "sensor"}},
        {"\"dht 22\" grove", {"\"dht 22\"", "grove"}},
        {"a\u3000b", {"a", "b"}},
        {"\"open phrase rest", {"\"open phrase rest"}},
        {"", {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.query);
        EXPECT_EQ(tokenize_library_query(row.query), row.tokens);
    }
}

}  // namespace
}  // namespace zarn::arduino_client::library_commands
