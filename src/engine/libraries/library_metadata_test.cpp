/*
 * Checks the metadata readers and the text helpers beneath them, mostly as tables of inputs with
 * expected results. The reading test writes both declaration files into a temporary folder and
 * follows single values through the merge, where properties win over JSON for names and versions
 * and sets are joined. The remaining tests call the helpers directly, so a failure there narrows
 * down a failure in the merge.
 */
#include "engine/libraries/library_metadata.hpp"

#include <gtest/gtest.h>

#include "engine/libraries/test_trees.hpp"

namespace zarn::engine::libraries {
namespace {

namespace stdfs = std::filesystem;
using test_trees::put;
using testing::TempDir;

TEST(LibraryMetadata, VersionNumbers) {
    struct Case {
        std::string text;
        std::optional<VersionNumbers> expected;
    };
    // The long number does not fit 32 bits and leaves a 0 in its place. All zeros count as no
    // version, just like a text without digits.
    const std::vector<Case> cases = {
        {"1.2.3", VersionNumbers{1, 2, 3, 0}},
        {"ver 2.10", VersionNumbers{2, 10, 0, 0}},
        {"1.0.0-rc.7", VersionNumbers{1, 0, 0, 7}},
        {"3.1.2.9.5", VersionNumbers{3, 1, 2, 9}},
        {"99999999999.2", VersionNumbers{0, 2, 0, 0}},
        {"0.0.0", std::nullopt},
        {"", std::nullopt},
        {"beta", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_version_numbers(c.text), c.expected);
    }
}

TEST(LibraryMetadata, DependencyListsAndKeys) {
    EXPECT_EQ(parse_dependency_list("Adafruit GFX Library (>=1.1.4), Adafruit BusIO"),
              (std::vector<std::string>{"Adafruit GFX Library", "Adafruit BusIO"}));
    // The comma inside the parentheses belongs to the version constraint and must not start a new
    // name.
    EXPECT_EQ(parse_dependency_list("A (>=1.0, <2.0), B"), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(lowercase_path_key("Adafruit_BusIO"), "adafruitbusio");
    EXPECT_EQ(lowercase_path_key("Adafruit BusIO"), "adafruitbusio");
    // Include keys keep their letter case, unlike name keys.
    EXPECT_EQ(normalize_include_key(" Utility\\Foo.H "), "Utility/Foo.H");
    EXPECT_EQ(normalize_include_key("  "), std::nullopt);
    std::set<std::string> tokens;
    add_architecture_tokens(tokens, "avr; samd , ,ESP32");
    EXPECT_EQ(tokens, (std::set<std::string>{"avr", "esp32", "samd"}));
}

TEST(LibraryMetadata, ReadsBothFilesWithTheirPrecedence) {
    TempDir dir;
    // Mixes accepted and ignored shapes: one architecture string with two tokens, a dependency
    // known only by its "id", and the number 3, which is skipped.
    put(dir / "a/library.json",
        R"({"name": "Adafruit_BusIO", "id": "Bus-IO", "version": "1.2.0", "includes": "a.h, b.h",
                   "platforms": ["avr, samd"], "dependencies": [{"name": "Wire"}, {"id": "SPI"}, 3]})");
    // `Name` with a capital checks that keys ignore case, the carriage return that either line
    // ending works, and the empty version that it clears the 1.2.0 from JSON.
    put(dir / "a/library.properties",
        "# comment\nName = Adafruit BusIO Fork\r\nversion=\nincludes=c.h;D.h\n"
        "depends=Adafruit GFX Library (>=1.1.4), Adafruit BusIO, adafruit busio\narchitectures=esp32\n");
    const LibraryMetadata metadata = read_library_metadata(dir / "a");
    EXPECT_EQ(metadata.name, "adafruitbusiofork");
    EXPECT_EQ(metadata.id, "busio");
    EXPECT_EQ(metadata.version, std::nullopt);
    // The JSON string stays one key with its comma, while the properties value is split at the
    // semicolon. The capital `D` sorts last because the expected set is compared by content, not
    // by the order written here.
    EXPECT_EQ(metadata.includes, (std::set<std::string>{"a.h, b.h", "c.h", "D.h"}));
    EXPECT_EQ(metadata.architectures, (std::set<std::string>{"avr", "esp32", "samd"}));
    // Five names, one of them spelled twice, come down to four keys in sorted order.
    EXPECT_EQ(metadata.dependencies,
              (std::vector<std::string>{"adafruitbusio", "adafruitgfxlibrary", "spi", "wire"}));

    put(dir / "b/library.properties", "name=___\n");
    put(dir / "b/library.json", R"({"name": "___"})");
    // The two readers differ on a name without letters or digits: the properties line stores the
    // empty key, the JSON reader alone reports no name.
    EXPECT_EQ(read_library_metadata(dir / "b").name, "");
    EXPECT_EQ(read_library_json_metadata(dir / "b").name, std::nullopt);

    // The three bytes of a byte order mark stay in front of `name`, so the key is not recognised
    // and the line is ignored.
    put(dir / "c/library.properties", "\xEF\xBB\xBFname=Foo\n");
    EXPECT_EQ(read_library_metadata(dir / "c").name, std::nullopt);
    EXPECT_EQ(read_library_metadata(dir / "missing"), LibraryMetadata{});
}

TEST(LibraryMetadata, NamesAndArchitectures) {
    EXPECT_EQ(library_name_from_folder("/x/ArduinoJson/lib"), "ArduinoJson");
    EXPECT_EQ(library_name_from_folder("lib"), std::nullopt);
    LibraryMetadata metadata;
    metadata.id = "servo";
    metadata.name = "servo";
    // id and name share one key, which is listed once, ahead of the key taken from the folder.
    EXPECT_EQ(library_name_candidates("/libs/Servo_Fork", metadata),
              (std::vector<std::string>{"servo", "servofork"}));
    EXPECT_TRUE(supports_architecture(metadata, "anything"));
    metadata.architectures = {"avr"};
    EXPECT_TRUE(supports_architecture(metadata, " AVR "));
    EXPECT_FALSE(supports_architecture(metadata, "esp32"));
    // A blank architecture fits no named token; further down the wildcard accepts it.
    EXPECT_FALSE(supports_architecture(metadata, ""));
    metadata.architectures = {"*"};
    EXPECT_TRUE(supports_architecture(metadata, ""));
}

TEST(LibraryMetadata, RelativeFolderTextsKeepTheirBlanksAndABlankOneIsRefused) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // Blanks at the ends survive because they can be part of a folder name. `..b` and `c..` merely
    // contain dots and are not parent components.
    const std::vector<Case> cases = {
        {"src\\util\\", "src/util/"},
        {" docs/My Library ", " docs/My Library "},
        {"./examples/Blink", "./examples/Blink"},
        {"a/..b/c..", "a/..b/c.."},
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
        {"/etc", std::nullopt},
        {"\\server\\share", std::nullopt},
        {"c:\\x", std::nullopt},
        {"a/../../b", std::nullopt},
        {"..", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalize_slashes(c.text), c.expected);
    }
}

TEST(LibraryMetadata, RepositorySubdirectories) {
    using Answer = std::expected<std::optional<std::string>, std::string>;
    struct Case {
        std::string text;
        Answer expected;
    };
    // An empty optional means the repository root was meant, which is no error. The error texts
    // repeat the input with its blanks, as the last case shows.
    const std::vector<Case> cases = {
        {"  /boards/uno/  ", std::optional<std::string>("boards/uno")},
        {"a\\.\\b", std::optional<std::string>("a/./b")},
        {"", std::optional<std::string>()},
        {"///", std::optional<std::string>()},
        {"../x", std::unexpected(std::string("Unsafe cloud repository subdirectory: ../x"))},
        {"C:/x", std::unexpected(std::string("Unsafe cloud repository subdirectory: C:/x"))},
        {" ./. ", std::unexpected(std::string("Unsafe cloud repository subdirectory:  ./. "))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalize_repository_subdirectory(c.text), c.expected);
    }
}

TEST(GeneratedLibraryProperties, PropertyValuesAreSingleLinesWithoutEquals) {
    // The line break at the end turns into blanks and is trimmed off, while the one inside a value
    // remains as a blank.
    EXPECT_EQ(sanitize_property_value(" My=Lib\r\n"), "My-Lib");
    EXPECT_EQ(sanitize_property_value("   "), "Zarn");
    EXPECT_EQ(sanitize_property_value("a\nb"), "a b");
}

}  // namespace
}  // namespace zarn::engine::libraries
