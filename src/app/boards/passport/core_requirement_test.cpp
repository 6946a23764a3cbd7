/*
 * Checks the requirement parser and the compatibility verdicts built on its output. Two tests are
 * tables: one compares each parsed record or error as text, the other builds a small toolchain
 * folder per row and compares the full report. The last test asks for the reason a single version
 * is refused, with no folders involved. The compatibility tests get their requirements from the
 * real parser, so a parser regression can show up in them as well.
 */
#include "app/boards/passport/core_requirement.hpp"

#include <gtest/gtest.h>

#include "app/boards/passport/core_compatibility.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards::passport {
namespace {

using records::ArduinoCoreRequirement;

// Unwraps without a check of its own, so the inputs in the tables have to be well-formed JSON; the
// error rows are about valid JSON with unsuitable content.
json::Value parse(std::string_view text) {
    return json::parse(text).value();
}

// The rows pair each lenient rule with its strict neighbour. A blank recommended_version gives way
// to version, yet "v3.0.7" against "3.0.7" is a conflict. A number in tested_versions is skipped,
// yet a number in known_incompatible is an error.
TEST(ArduinoCoreRequirement, FoldsLegacyNamesAndTrimsTexts) {
    const struct {
        const char* input;
        const char* expected;  // the compact record, or the error text
    } cases[] = {
        {R"({"package":" esp32:esp32 "})",
         R"({"package":"esp32:esp32","tested_versions":[],"known_incompatible":[]})"},
        {R"({"package":"p:a","version":"3.0.7","recommended_version":" 3.0.7 "})",
         R"({"package":"p:a","recommended_version":"3.0.7","tested_versions":[],"known_incompatible":[]})"},
        {R"({"package":"p:a","version":"3.0.7","recommended_version":"v3.0.7"})",
         "arduino_core.version and recommended_version must match when both are present"},
        {R"({"package":"p:a","version":"3.0.7","recommended_version":"  "})",
         R"({"package":"p:a","recommended_version":"3.0.7","tested_versions":[],"known_incompatible":[]})"},
        {R"({"package":"p:a","min_version":"2.0.0","version_range":{"minimum":"3.0.0","maximum_exclusive":"3.1.0","x":1}})",
         R"({"package":"p:a","min_version":"2.0.0","maximum_exclusive":"3.1.0","tested_versions":[],"known_incompatible":[]})"},
        {R"({"package":"p:a","version_range":" >=3.0.0, <3.1.0 ","tested_versions":["3.0.7",5," ","3.0.7"]})",
         R"({"package":"p:a","version_range":" >=3.0.0, <3.1.0 ","tested_versions":["3.0.7","3.0.7"],"known_incompatible":[]})"},
        {R"({"package":"p:a","known_incompatible":"3.0.2","platform_index_url":" https://x/i.json "})",
         R"({"package":"p:a","tested_versions":[],"known_incompatible":[],"index_url":"https://x/i.json"})"},
        {R"({"package":"p:a","known_incompatible":["3.0.2",{"version_range":">=3.0.0, <3.0.5","reason":" r "}]})",
         R"({"package":"p:a","tested_versions":[],"known_incompatible":[{"version":"3.0.2","reason":"Legacy board package incompatibility declaration."},{"version_range":">=3.0.0, <3.0.5","reason":"r"}]})"},
        {R"([])", "arduino_core must be a JSON object"},
        {R"({"package":" "})", "arduino_core.package is required"},
        {R"({"package":"p:a","known_incompatible":[" "]})", "known_incompatible contains an empty selector"},
        {R"({"package":"p:a","known_incompatible":[{"version":"3.0.1"}]})",
         "known_incompatible object entries require a concrete reason"},
        {R"({"package":"p:a","known_incompatible":[{"version":"3.0","reason":"r"}]})",
         "known_incompatible contains an invalid SemVer selector"},
        {R"({"package":"p:a","known_incompatible":[{"version_range":{"minimum":"3.0.0","max":"4"},"reason":"r"}]})",
         "known_incompatible.version_range only supports minimum/maximum_exclusive"},
        {R"({"package":"p:a","known_incompatible":[{"version_range":{},"reason":"r"}]})",
         "known_incompatible object has no version selector"},
        {R"({"package":"p:a","known_incompatible":["3.0.1",7]})",
         "known_incompatible entries must be strings or objects"},
    };
    for (const auto& c : cases) {
        // Adds the row's input to a failure message, as all rows share the same expectation line.
        SCOPED_TRACE(c.input);
        const Result<ArduinoCoreRequirement> requirement = parse_arduino_core_requirement(parse(c.input));
        // One text covers both outcomes: the serialized record on success, the message on error.
        // The match is exact, so member order counts. Unset optional members do not appear in the
        // expected records, while the two lists appear even when empty.
        EXPECT_EQ(requirement ? json::serialize(*requirement) : requirement.error().message, c.expected);
    }
}

// Several rows fix the precedence between rules. Version 3.0.2 is both tested and listed as
// incompatible, and the incompatibility wins. Version 3.0.5 is tested but not recommended, so it
// still needs revalidation. With 2.0.17, 3.0.7 and 3.0.10 installed, 3.0.10 must be chosen,
// although plain text order would put it below 3.0.7.
TEST(CoreCompatibility, JudgesTheHighestInstalledVersion) {
    const struct {
        // Names of the version folders to create. The highest must come last, because the loop
        // expects the reported version to equal the last element.
        std::vector<const char*> installed;
        const char* requirement;
        const char* status;
        // True does not mean certified: even "latest", which cannot be parsed, is usable and
        // merely asks for revalidation. The refused rows are those with a missing core, a version
        // below the minimum or a known incompatibility.
        bool usable;
        // The table never sets this without usable: a refused core has nothing to revalidate.
        bool revalidate;
        // The full wording is compared, so changing a message means changing its row. Adjacent
        // literals join into one string.
        const char* message;
    } cases[] = {
        {{},
         R"({"package":"esp32:esp32"})",
         "missing",
         false,
         false,
         "Arduino core 'esp32:esp32' is not installed."},
        {{"2.0.17", "3.0.7", "3.0.10"},
         R"({"package":"esp32:esp32","tested_versions":["3.0.10"]})",
         "tested_compatible",
         true,
         false,
         "Installed core esp32:esp32@3.0.10 is in the board package tested set."},
        {{"latest"},
         R"({"package":"esp32:esp32"})",
         "unparseable_installed_version",
         true,
         true,
         "Installed core version 'latest' is not valid SemVer and cannot be certified."},
        {{"3.0.7"},
         R"({"package":"esp32"})",
         "missing",
         false,
         false,
         "Arduino core 'esp32' is not installed."},
        {{"3.0.7"},
         R"({"package":"esp32:esp32"})",
         "unverified_compatibility",
         true,
         true,
         "Arduino core esp32:esp32@3.0.7 is installed, but the board package declares no compatibility "
         "policy; "
         "automatic revalidation is required."},
        {{"3.0.5"},
         R"({"package":"esp32:esp32","recommended_version":"3.0.7","tested_versions":["3.0.5","3.0.7"]})",
         "tested_non_recommended",
         true,
         true,
         "Installed core esp32:esp32@3.0.5 is publisher-tested but differs from recommended 3.0.7; automatic "
         "local "
         "revalidation is required."},
        {{"3.2.0"},
         R"({"package":"esp32:esp32","tested_versions":["3.0"]})",
         "tested_compatible",
         true,
         false,
         "Installed core esp32:esp32@3.2.0 is in the board package tested set."},
        {{"v3.0.7"},
         R"({"package":"esp32:esp32","tested_versions":["V3.0.7"]})",
         "tested_compatible",
         true,
         false,
         "Installed core esp32:esp32@v3.0.7 is in the board package tested set."},
        {{"2.0.17"},
         R"({"package":"esp32:esp32","min_version":"3.0.0"})",
         "below_minimum",
         false,
         false,
         "Installed core esp32:esp32@2.0.17 is below the supported minimum 3.0.0."},
        {{"2.0.17"},
         R"({"package":"esp32:esp32","min_version":"3.0"})",
         "invalid_requirement",
         true,
         true,
         "Invalid min_version '3.0'."},
        {{"3.0.8"},
         R"({"package":"esp32:esp32","max_version":"3.0.7"})",
         "above_maximum",
         true,
         true,
         "Installed core esp32:esp32@3.0.8 is above the package's tested maximum 3.0.7; automatic "
         "revalidation is "
         "required."},
        {{"3.1.0"},
         R"({"package":"esp32:esp32","maximum_exclusive":"3.1.0"})",
         "above_tested_range",
         true,
         true,
         "Installed core esp32:esp32@3.1.0 is outside the package's tested upper range (< 3.1.0); automatic "
         "revalidation is required."},
        {{"3.1.0-rc1"},
         R"({"package":"esp32:esp32","version_range":">=3.0.0, <3.1.0"})",
         "outside_compatible_range",
         true,
         true,
         "Installed core esp32:esp32@3.1.0-rc1 is outside declared tested range >=3.0.0, <3.1.0; automatic "
         "revalidation is required."},
        {{"3.0.2"},
         R"({"package":"esp32:esp32","tested_versions":["3.0.2"],"known_incompatible":["3.0.2"]})",
         "known_incompatible",
         false,
         false,
         "Installed core esp32:esp32@3.0.2 is explicitly marked incompatible: Legacy board package "
         "incompatibility "
         "declaration."},
        {{"3.1.0"},
         R"({"package":"esp32:esp32","recommended_version":"3.0.7"})",
         "newer_untested",
         true,
         true,
         "Installed core esp32:esp32@3.1.0 is allowed, but this exact version needs automatic revalidation."},
        {{"3.1.0"},
         R"({"package":"esp32:esp32","recommended_version":"3.0.7","max_version":"4.0.0"})",
         "compatible_untested",
         true,
         true,
         "Installed core esp32:esp32@3.1.0 is allowed, but this exact version needs automatic revalidation."},
        {{"1.8.7"},
         R"({"package":"arduino:avr","recommended_version":"1.8.7"})",
         "recommended",
         true,
         false,
         "Installed core arduino:avr@1.8.7 is the recommended version."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requirement);
        // Declared inside the loop so that each row has its own root. With a shared one, the 3.2.0
        // folder of one row would outrank the 3.0.7 of the next.
        zarn::testing::TempDir root;
        const std::string package = parse_arduino_core_requirement(parse(c.requirement)).value().package;
        // Splits vendor from architecture. For "esp32" there is no colon: find returns npos, and
        // npos + 1 wraps to 0, so both substr calls give the whole text. The folder becomes
        // packages/esp32/hardware/esp32/3.0.7, and the row still expects "missing".
        const auto colon = package.find(':');
        for (const char* version : c.installed) {
            std::filesystem::create_directories(root.path() / "packages" / package.substr(0, colon) /
                                                "hardware" / package.substr(colon + 1) / version);
        }
        // The name 9.9.9 is higher than every version in the table, so counting the file would
        // change the verdicts. In the row with nothing installed it is the sole entry in the
        // folder, which must still read as missing.
        if (colon != std::string::npos) {
            // A file beside the version folders is no installed version.
            zarn::testing::write_tree_file(root.path() / "packages" / package.substr(0, colon) / "hardware" /
                                               package.substr(colon + 1) / "9.9.9",
                                           "");
        }
        const auto report =
            check_core_requirement(root.path(), parse_arduino_core_requirement(parse(c.requirement)).value());
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.usable, c.usable);
        EXPECT_EQ(report.requires_revalidation, c.revalidate);
        EXPECT_EQ(report.message, c.message);
        // Exactly one warning goes with a core that is usable but needs revalidation. Refused
        // cores and those accepted outright have none.
        EXPECT_EQ(report.warnings.size(), c.usable && c.revalidate ? 1u : 0u);
        // Guards back(), which is undefined on an empty vector, and leaves out the package without
        // a colon, whose folder is not expected to be found.
        if (!c.installed.empty() && colon != std::string::npos) {
            // The folder name is reported unchanged: "v3.0.7" keeps its prefix.
            EXPECT_EQ(report.installed_version, c.installed.back());
        }
    }
}

TEST(CoreCompatibility, DescribesWhyAVersionCannotBeUsed) {
    const ArduinoCoreRequirement requirement =
        parse_arduino_core_requirement(
            parse(
                R"({"package":"p:a","min_version":"3.0.0","known_incompatible":[{"version_range":{"minimum":"3.2.0"},"reason":"r"}]})"))
            .value();
    // Here the text is composed from the two versions, whereas the range match below returns the
    // declared reason word for word.
    EXPECT_EQ(describe_known_incompatible(requirement, "2.0.17"), "version 2.0.17 is below minimum 3.0.0");
    EXPECT_EQ(describe_known_incompatible(requirement, "3.4.0"), "r");
    // Lies between the two limits: at least 3.0.0 and still under 3.2.0.
    EXPECT_EQ(describe_known_incompatible(requirement, "3.1.0"), std::nullopt);
    EXPECT_EQ(describe_known_incompatible(requirement, "latest"), std::nullopt);
}

}  // namespace
}  // namespace zarn::app::boards::passport
