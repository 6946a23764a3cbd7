/*
 * Runs the library search against one small in-memory index, from the words a user types to the
 * text or JSON that is printed. The first test covers splitting words into terms, the second
 * matching those terms against libraries, and the last two rendering results that are looked up
 * directly by name. The expected values are literal, so a change in ranking, field names or output
 * layout shows up here.
 */
#include "cli/lib_commands/library_search.hpp"

#include <gtest/gtest.h>

#include "base/json/writer.hpp"

namespace zarn::cli::lib_commands {
namespace {

// The two Servo entries are releases of one library, and just the newer one carries includes,
// category and architectures. ServoEasing, Servo and PCA9685 hold "servo" in the name, the name
// and the paragraph respectively. Changing an entry can shift expectations in several tests.
LibraryIndex sample_index() {
    return LibraryIndex::parse(R"({"libraries": [
      {"name": "ServoEasing", "version": "3.0.0", "author": "Armin", "sentence": "Smooth servo moves"},
      {"name": "Servo", "version": "1.1.0", "author": "Arduino"},
      {"name": "Servo", "version": "1.2.1", "author": "Arduino", "providesIncludes": ["Servo.h"],
       "category": "Device Control", "architectures": ["avr", "sam"]},
      {"name": "PCA9685", "version": "1.0.0", "author": "NXP fan", "paragraph": "Drives 16 servos"},
      {"name": "DHT sensor library", "version": "1.4.4", "author": "Adafruit",
       "dependencies": [{"name": "Adafruit Unified Sensor"}]}
    ]})")
        .value();
}

// Keeps the order of the results, so comparing the names also checks the ranking.
std::vector<std::string> names_of(const std::vector<const IndexedLibrary*>& results) {
    std::vector<std::string> names;
    for (const IndexedLibrary* library : results) {
        names.push_back(library->name);
    }
    return names;
}

TEST(LibrarySearch, SplitsQueriesIntoTerms) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<SearchTerm> terms;
    };
    // A colon after a known field asks for a substring and an equals sign for the whole value;
    // field and value are both lowercased, so Author=Arduino becomes author equals arduino. An
    // unknown field such as colour leaves the word whole, without a field. Quotes hold blanks
    // together, and an escaped quote stays as a character.
    const std::vector<Case> cases{
        {{"Servo", "easing"},
         {{std::nullopt, TermMatch::contains, "servo"}, {std::nullopt, TermMatch::contains, "easing"}}},
        {{"\"dht 22\"", "grove"},
         {{std::nullopt, TermMatch::contains, "dht 22"}, {std::nullopt, TermMatch::contains, "grove"}}},
        {{"name:Servo"}, {{"name", TermMatch::contains, "servo"}}},
        {{"Author=Arduino"}, {{"author", TermMatch::equals, "arduino"}}},
        {{"category=\"Device Control\""}, {{"category", TermMatch::equals, "device control"}}},
        {{"colour:red"}, {{std::nullopt, TermMatch::contains, "colour:red"}}},
        {{"a\\\"b"}, {{std::nullopt, TermMatch::contains, "a\"b"}}},
        {{}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.arguments));
        EXPECT_EQ(parse_search_terms(test.arguments), test.terms);
    }
}

TEST(LibrarySearch, MatchesEveryTermAgainstTheNewestRelease) {
    const LibraryIndex index = sample_index();
    struct Case {
        std::vector<std::string> query;
        std::vector<std::string> names;
    };
    // The order matters: for "servo" the library with exactly that name comes first, ahead of
    // PCA9685, which matches through its paragraph alone. With "servo" and "smooth" both terms
    // must match, which leaves ServoEasing.
    const std::vector<Case> cases{
        {{"servo"}, {"Servo", "PCA9685", "ServoEasing"}},
        {{"servo", "smooth"}, {"ServoEasing"}},
        {{"name:servo"}, {"Servo", "ServoEasing"}},
        {{"name=SERVO"}, {"Servo"}},
        {{"provides:servo.h"}, {"Servo"}},
        {{"architectures=sam"}, {"Servo"}},
        {{"dependencies:unified"}, {"DHT sensor library"}},
        {{"category=\"device control\""}, {"Servo"}},
        {{"nothing-like-this"}, {}},
        {{"DHT", "sensor", "library"}, {"DHT sensor library"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.query));
        EXPECT_EQ(names_of(search_libraries(index, test.query)), test.names);
    }
    // A query without terms excludes nothing, so the whole index comes back.
    EXPECT_EQ(search_libraries(index, {}).size(), index.libraries().size());
}

TEST(LibrarySearch, DocumentListsLatestAndVersionsWithOptionalReleaseDetails) {
    const LibraryIndex index = sample_index();
    const std::vector<const IndexedLibrary*> results{index.find("Servo")};
    const json::Value omitted = search_document(results, ReleaseDetails::omit);
    const json::Object& entry = omitted.as_object().find("libraries")->as_array().front().as_object();
    EXPECT_EQ(entry.find("name")->as_string(), "Servo");
    EXPECT_EQ(entry.find("releases"), nullptr);
    EXPECT_EQ(entry.find("latest")->as_object().find("version")->as_string(), "1.2.1");
    // Comparing the written JSON checks the order of the versions too, oldest first.
    EXPECT_EQ(json::write(*entry.find("available_versions")), R"(["1.1.0","1.2.1"])");
    EXPECT_EQ(omitted.as_object().find("status")->as_string(), "success");

    const json::Value detailed = search_document(results, ReleaseDetails::all);
    const json::Value* releases =
        detailed.as_object().find("libraries")->as_array().front().as_object().find("releases");
    // Stops the test here on null, since the next line dereferences the pointer.
    ASSERT_NE(releases, nullptr);
    EXPECT_NE(releases->as_object().find("1.1.0"), nullptr);
}

TEST(LibrarySearch, TextListsEachLibraryOrSaysNothingMatched) {
    const LibraryIndex index = sample_index();
    const std::vector<const IndexedLibrary*> results{index.find("Servo")};
    const std::string text = search_text(results, SearchListing::full);
    EXPECT_TRUE(text.starts_with("Name: \"Servo\"\n  Author: Arduino\n")) << text;
    EXPECT_NE(text.find("  Versions: [1.1.0, 1.2.1]\n"), std::string::npos) << text;
    EXPECT_EQ(search_text(results, SearchListing::names_only), "Name: \"Servo\"\n");
    // An empty result still gives a line of text, even in the full listing.
    EXPECT_EQ(search_text({}, SearchListing::full), "No libraries matching your search.\n");
}

}  // namespace
}  // namespace zarn::cli::lib_commands
