/*
 * Tests the advice on library.properties, the hardware validation records and the package file
 * helpers against small trees in temporary folders. Two helpers flatten the results into strings,
 * so the expectations compare whole messages and, for the advice, their order as well. The first
 * test keeps adding to and rewriting one tree, so its steps depend on the ones before.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/quality/gate/discovery_advice.hpp"
#include "app/quality/gate/hardware_validation.hpp"
#include "app/quality/gate/package_files.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::quality {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// Lists the checks as "code: message" in the order they were added; the status is left out. An
// empty manifest text stands for no manifest and passes null, any other text has to be a JSON
// object.
std::vector<std::string> advice(const stdfs::path& root, std::string_view manifest) {
    records::PackageQualityReport report;
    const std::optional<json::Value> value =
        manifest.empty() ? std::nullopt : std::optional(json::parse(manifest).value());
    // The pointer leads into `value`, which therefore has to live until the call returns.
    advise_library_properties(root, value ? &value->as_object() : nullptr, report);
    std::vector<std::string> out;
    for (const auto& check : report.checks) {
        out.push_back(check.code + ": " + check.message);
    }
    return out;
}

TEST(DiscoveryAdvice, PropertiesHeadersAndVersions) {
    TempDir temp;
    // A src folder alone is not enough: readme.md has no source extension, so discovery is not
    // required.
    write_tree_file(temp / "src/readme.md", "");
    EXPECT_EQ(advice(temp.path(), "{}"),
              std::vector<std::string>{"arduino-discovery-not-required: Package has no Arduino C/C++ sources "
                                       "requiring library.properties discovery."});
    // Lies one folder down and has a capital extension, so it covers both the search in depth and
    // the comparison in lower case.
    write_tree_file(temp / "src/util/Motor.CPP", "");
    write_tree_file(temp / "src/Foo.h", "");
    write_tree_file(temp / "src/drivers/Sensor.h", "");
    // The manifest exists and the properties file is absent, so this is the milder of the two
    // messages under this code. The adapter check follows it at index 1.
    EXPECT_EQ(advice(temp.path(), "{}").at(0),
              "missing-arduino-library-properties: The package has recursive "
              "Arduino sources under src/ but no library.properties. Zarn can "
              "build it through the library.json compatibility adapter; standard "
              "Arduino tools may not discover it until library.properties is added.");
    // The same tree without a manifest takes the other branch. Its message ends with the text of
    // the read error, so only the beginning is compared.
    EXPECT_TRUE(advice(temp.path(), "")
                    .at(0)
                    .starts_with("missing-arduino-library-properties: Packages with Arduino C/C++ sources "
                                 "need readable library.properties "
                                 "or a valid library.json compatibility contract: "));

    // Capital letters and spaces around the keys must not matter. The manifest below names the
    // same two headers in the opposite order, which must not matter either, as sets are compared.
    write_tree_file(temp / "library.properties",
                    "Name=Foo\nVERSION = 1.0.0\narchitectures=*\nincludes=Foo.h,drivers/Sensor.h\n");
    EXPECT_EQ(advice(temp.path(), R"({"version":"1.0.0","includes":["drivers/Sensor.h","Foo.h"]})"),
              std::vector<std::string>{
                  "arduino-library-discovery: library.properties matches the Zarn manifest; src/ "
                  "remains the only include root and its source subdirectories are compiled "
                  "recursively."});
    // The leading space in the version is enough for a mismatch, and the single string counts as a
    // list of one header. With two errors in the report the closing passed check is missing.
    EXPECT_EQ(
        advice(temp.path(), R"({"version":" 1.0.0","includes":"Foo.h"})"),
        (std::vector<std::string>{
            "arduino-library-version-mismatch: library.properties version '1.0.0' does not match "
            "library.json "
            "version ' 1.0.0'.",
            R"(arduino-public-header-mismatch: library.json includes {"Foo.h"} do not match library.properties )"
            R"(includes {"Foo.h", "drivers/Sensor.h"}.)"}));

    // One file with four findings. The empty version counts twice, as an empty key and as invalid
    // SemVer. "./Foo.h" is cleaned to "Foo.h", which makes the second entry a duplicate, and
    // "Foo.c" is a source but not a header.
    write_tree_file(temp / "library.properties",
                    "name=Foo\nversion=\narchitectures=avr\nincludes=./Foo.h,Foo.h,Foo.c\n");
    EXPECT_EQ(advice(temp.path(), ""),
              (std::vector<std::string>{
                  "invalid-arduino-library-properties: library.properties requires a non-empty 'version'.",
                  "invalid-arduino-library-version: library.properties version '' is not valid SemVer.",
                  "invalid-arduino-public-header: library.properties includes 'Foo.h' more than once.",
                  "invalid-arduino-public-header: library.properties includes 'Foo.c' is not a safe relative "
                  "header "
                  "path under src/."}));
    // The three required keys are in order here, so the complaint about the includes comes first.
    // Splitting ",," gives three blank pieces and no header.
    write_tree_file(temp / "library.properties", "name=Foo\nversion=1.0.0\narchitectures=avr\nincludes=,,\n");
    EXPECT_EQ(advice(temp.path(), "").at(0),
              "invalid-arduino-public-header: library.properties includes must contain "
              "at least one safe relative header path.");
}

// Wraps the targets in the object that the validator expects and returns either the number of
// records or the error text, so that one string can describe both outcomes. The doubled braces are
// fmt's way of writing a single one.
std::string validation(const stdfs::path& root, std::string_view targets) {
    const auto result = validate_hardware_validation(
        root, json::parse(fmt::format(R"({{"tested_targets":{}}})", targets)).value());
    return result ? fmt::format("{} record(s)", result->size()) : result.error();
}

TEST(HardwareValidation, RecordsAreWellFormedOrNamed) {
    TempDir temp;
    write_tree_file(temp / "examples/Blink/Blink.ino", "");
    // Builds a valid target and appends `members` before the closing brace, so a non-empty text
    // has to begin with a comma.
    const auto target = [](std::string_view members) {
        return fmt::format(R"({{"fqbn":"arduino:avr:uno","levels":["compile"],"tested_at":"2025-01-31"{}}})",
                           members);
    };
    // Most rows alter one detail of a valid target, so the expected text shows which rule refused
    // it. The backslash example is accepted because its path is normalised before the lookup. A
    // board_name of 161 bytes is one over its limit. The last two rows differ in the core version
    // alone: left out twice it is a duplicate, while 2.0.0 and 2.0.1 make two records.
    const struct {
        std::string targets;
        std::string outcome;
    } rows[] = {
        {"[" + target("") + "]", "1 record(s)"},
        {"[]", "hardware_validation.tested_targets must contain between 1 and 64 records"},
        {"[" + target(R"(,"example":"examples\\Blink\\Blink.ino","core_version":"1.8.6")") + "]",
         "1 record(s)"},
        {R"([{"fqbn":"esp32:esp32:esp32s3:PSRAM=opi,FlashSize=16M","levels":["compile","upload","runtime"],)"
         R"("tested_at":"2025-01-31T08:09:10Z"}])",
         "1 record(s)"},
        {R"([{"fqbn":"arduino:avr","levels":["compile"],"tested_at":"2025-01-31"}])",
         "hardware_validation.tested_targets[0].fqbn is not a complete safe FQBN"},
        {R"([{"fqbn":"arduino:avr:uno","levels":["upload"],"tested_at":"2025-01-31"}])",
         "hardware_validation.tested_targets[0] must include compile before upload"},
        {R"([{"fqbn":"arduino:avr:uno","levels":["runtime"],"tested_at":"2025-01-31"}])",
         "hardware_validation.tested_targets[0] must include upload before runtime"},
        {R"([{"fqbn":"arduino:avr:uno","levels":["compile","compile"],"tested_at":"2025-01-31"}])",
         "hardware_validation.tested_targets[0].levels contains duplicates"},
        {R"([{"fqbn":"arduino:avr:uno","levels":["compile"],"tested_at":"2025-02-30"}])",
         "hardware_validation.tested_targets[0].tested_at must be YYYY-MM-DD or a UTC RFC 3339 timestamp"},
        {R"([{"fqbn":"arduino:avr:uno","levels":["compile"],"tested_at":"2025-01-31T08:09:10+08:00"}])",
         "hardware_validation.tested_targets[0].tested_at must be YYYY-MM-DD or a UTC RFC 3339 timestamp"},
        {"[" + target(R"(,"board_name":")" + std::string(161, 'b') + R"(")") + "]",
         "hardware_validation board_name must be non-empty and no longer than 160 bytes"},
        {"[" + target(R"(,"example":"../Blink.ino")") + "]",
         "hardware_validation.tested_targets[0].example must be a safe package-relative path"},
        {"[" + target(R"(,"example":"examples/Blink")") + "]",
         "hardware_validation.tested_targets[0].example does not exist in the package"},
        {"[" + target("") + "," + target("") + "]",
         "hardware_validation.tested_targets[1] duplicates an FQBN/Core record"},
        {"[" + target(R"(,"core_version":"2.0.0")") + "," + target(R"(,"core_version":"2.0.1")") + "]",
         "2 record(s)"},
    };
    for (const auto& row : rows) {
        // Adds the JSON of the row to a failure message, as the loop gives each row the same
        // source line.
        SCOPED_TRACE(row.targets);
        EXPECT_EQ(validation(temp.path(), row.targets), row.outcome);
    }
    // An unknown member is already refused when the JSON is decoded. The rest of that message
    // comes from the codec, so only the prefix is compared.
    EXPECT_TRUE(validation(temp.path(), "[" + target(R"(,"tester":"me")") + "]")
                    .starts_with("hardware_validation is invalid: "));
}

TEST(PackageFiles, ImagesNamesPropertiesAndBundledLibraries) {
    TempDir temp;
    write_tree_file(temp / "img/logo.PNG", "png");
    write_tree_file(temp / "img/empty.png", "");
    // 262145 bytes is 256 KiB plus one.
    write_tree_file(temp / "img/big.svg", std::string(262145, 's'));
    // Points to an image that is accepted under its own name, so the refusal below is due to the
    // link.
    stdfs::create_symlink(temp / "img/logo.PNG", temp / "img/link.png");
    // The spaces around the path are trimmed and the capital extension is accepted; the result is
    // the full path below the root.
    EXPECT_EQ(resolve_package_file(temp.path(), " img/logo.PNG "), temp / "img/logo.PNG");
    // Several of these would lead to the accepted logo if they were simply joined to the root,
    // such as "img/../img/logo.PNG" and "img//logo.PNG". They are refused for the way they are
    // written, not for a missing file.
    for (const std::string_view refused :
         {"img/empty.png", "img/big.svg", "img/link.png", "img/../img/logo.PNG", "img\\logo.PNG",
          "img/logo.gif", "img//logo.PNG", "img/logo.PNG?x", "/img/logo.PNG"}) {
        EXPECT_FALSE(resolve_package_file(temp.path(), refused)) << refused;
    }

    const auto names = [](std::string_view value) {
        const json::Value parsed = json::parse(value).value();
        return join_with_commas(&parsed);
    };
    // Names come from objects, plain strings and nested arrays alike. " Ann " is trimmed, the
    // second "Ann" is dropped as a duplicate, and the name 7 is ignored because it is not a
    // string.
    EXPECT_EQ(names(R"([{"name":" Ann "},["Bob","Ann"],{"name":7}])"), "Ann, Bob");
    // When only blank names are left the result is no value, not an empty string.
    EXPECT_EQ(names(R"([{"name":"  "}])"), std::nullopt);

    std::map<std::string, std::string> values;
    // The comment and the line without an equals sign are skipped. " Name = Foo " is stored under
    // "name" first and then replaced by the last line, which leaves one entry.
    collect_text_lines("# c\r\n Name = Foo \r\nno equals\nname=Bar\n", values);
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"name", "Bar"}}));

    TempDir package;
    write_tree_file(package / "library.json", "{}");
    write_tree_file(package / "zarn-blocks.json", "{}");
    // A package without a libraries folder is a success with an empty list, not a failure.
    EXPECT_TRUE(scan_bundled_arduino_libraries(package.path()).value().empty());
    // B is created before A, while the expected list has A first, so the result must not depend on
    // the order of creation.
    write_tree_file(package / "libraries/B/library.properties", "");
    write_tree_file(package / "libraries/A/library.properties", "");
    EXPECT_EQ(scan_bundled_arduino_libraries(package.path()).value(),
              (std::vector<stdfs::path>{package / "libraries/A", package / "libraries/B"}));
    // A folder in libraries/ without library.properties makes the whole scan fail, even though A
    // and B are still in order.
    write_tree_file(package / "libraries/C/readme", "");
    EXPECT_FALSE(scan_bundled_arduino_libraries(package.path()));
}

}  // namespace
}  // namespace zarn::app::quality
