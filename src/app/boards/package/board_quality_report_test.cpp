/*
 * Tests the board package quality report by building small package folders or manifest strings,
 * running the checks and comparing the findings that come back. Each finding is flattened to a
 * "code/status" string, so a case is a manifest plus the string it must produce. Folder tests
 * write into a temporary directory and call the full report; the pin tests skip the disk and hand
 * a parsed manifest to the pin catalogue check. A full dump of the report goes into most failure
 * messages, because a wrong result is hard to explain from one missing string.
 */
#include "app/boards/package/board_quality_report.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/boards/package/board_package_fixture.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards::package {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// Keeps the order in which the checks were appended, so a test that compares the whole list also
// pins down the order of the findings.
std::vector<std::string> findings(const records::PackageQualityReport& report) {
    std::vector<std::string> lines;
    for (const auto& check : report.checks) {
        lines.push_back(check.code + "/" + check.status);
    }
    return lines;
}

// Ignores position and other findings; a test using it tolerates extra findings beside the one it
// names.
bool has(const records::PackageQualityReport& report, const std::string& finding) {
    const auto lines = findings(report);
    return std::ranges::find(lines, finding) != lines.end();
}

// Adds the message to each code and status. It serves as failure output and as the text in which
// the pin tests search for an exact message.
std::string listed(const records::PackageQualityReport& report) {
    std::string text;
    for (const auto& check : report.checks) {
        text += check.code + "/" + check.status + ": " + check.message + "\n";
    }
    return text;
}

TEST(BoardQualityReport, TheFixturePackagePassesWithItsIdentityAndLibrary) {
    TempDir temp;
    testing::write_board_package(temp.path());
    const auto report = build_board_quality_report(temp.path());
    // Rules out the "failed" verdict without demanding a particular other one; the loop below then
    // names the checks that must have passed.
    EXPECT_NE(report.status, "failed") << listed(report);
    EXPECT_EQ(report.package_kind, "board");
    EXPECT_EQ(report.package_id, testing::k_board_id);
    EXPECT_TRUE(report.source_content_sha256);
    for (const std::string expected : {"board-manifest/passed", "fqbn/passed", "core-package/passed",
                                       "core-index-url/passed", "board-icon/passed", "pin-catalog/passed",
                                       "bundled-libraries/passed", "license/passed", "content-hash/passed"}) {
        EXPECT_TRUE(has(report, expected)) << expected << "\n" << listed(report);
    }
}

TEST(BoardQualityReport, EachManifestFaultIsItsOwnFinding) {
    const std::string base = testing::board_json();
    // Replaces the first occurrence of a fragment in a copy of the fixture manifest. The fragment
    // must occur there exactly as written: otherwise find gives npos and replace throws
    // std::out_of_range, so a reformatted fixture breaks these rows at once.
    const auto with = [&](std::string_view from, std::string_view to) {
        std::string text = base;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // A row asks for one finding and allows others. The byte 0xFF is not valid UTF-8 and is
    // reported as a missing manifest, while "{" is text that does not parse and is reported as
    // invalid. A schema version of 1.0 is refused although it equals 1 as a number. Rows built
    // with base.substr drop the closing brace, append one more member and close the object again,
    // which relies on the fixture text ending in that brace.
    const struct {
        std::string manifest;
        std::string finding;
    } cases[] = {
        {"[]", "invalid-board-manifest/error"},
        {"{", "invalid-board-manifest/error"},
        {"\xff", "missing-board-manifest/error"},
        {with(R"("schema_version":1)", R"("schema_version":1.0)"), "invalid-schema-version/error"},
        {with(R"("schema_version":1)", R"("schema_version":"1")"), "invalid-schema-version/error"},
        {with(R"("id":"zarn-uno")", R"("id":"my.board")"), "invalid-package-id/error"},
        {with(R"("version":"1.0.0")", R"("version":" ")"), "invalid-version/error"},
        {with(R"("fqbn_base":"arduino:avr:uno")", R"("fqbn_base":"arduino:avr:uno:cpu=x")"),
         "invalid-fqbn/error"},
        {with(R"("package":"arduino:avr")", R"("package":"acme:avr")"), "core-package-mismatch/error"},
        {with(R"("recommended_version":"1.8.7")", R"("recommended_version":"1.8.7","index_url":"HTTPS://x")"),
         "invalid-core-index-url/error"},
        {with(R"("recommended_version":"1.8.7")", R"("recommended_version":"1.8.7","index_url":"http://x")"),
         "insecure-core-index-url/warning"},
        {with(R"("icon":"icon.png")", R"("icon":"https://x/icon.png")"), "remote-icon/error"},
        {with(R"("icon":"icon.png")", R"("icon":"../icon.png")"), "unsafe-icon-path/error"},
        {with(R"("icon":"icon.png")", R"("icon":"none.png")"), "missing-icon-file/error"},
        {with(R"("value":"13")", R"("value":"013")"), "invalid-pin-catalog/error"},
        {with(R"([{"label":"LED","value":"13"}])",
              R"([{"label":"A","value":"d13"},{"label":"B","value":"D13"}])"),
         "invalid-pin-catalog/error"},
        {with(R"("vendor":"Zarn LAB")", R"("vendor_logo":"logo.png")"), "missing-owner/warning"},
        {base.substr(0, base.size() - 1) + R"(,"validation_matrix":{}})",
         "incomplete-board-validation-contract/error"},
        {base.substr(0, base.size() - 1) +
             R"(,"custom_menus":{"cpu":{"selected":"b","options":[{"value":"a"}]}}})",
         "invalid-custom-menus/error"},
        {base.substr(0, base.size() - 1) + R"(,"extends":"../x"})", "unsafe-extends-path/error"},
    };
    // A fresh folder for each row keeps files written for one manifest from affecting the next.
    for (const auto& row : cases) {
        TempDir temp;
        testing::write_board_package(temp.path(), row.manifest);
        const auto report = build_board_quality_report(temp.path());
        EXPECT_TRUE(has(report, row.finding)) << row.manifest << "\n" << listed(report);
    }
}

// The pin findings of a manifest whose `pins` (and `custom_menus`) are given.
records::PackageQualityReport pin_report(std::string_view pins, std::string_view menus = "{}") {
    records::PackageQualityReport report;
    // The doubled braces are literal braces to fmt. Both arguments are pasted in as raw JSON and
    // the parse result is taken without a check, so they must be well formed. The parsed value is
    // a temporary that lives until the call ends, long enough for the object reference passed in.
    check_board_pin_catalog(
        json::parse(fmt::format(R"({{"pins":{},"custom_menus":{}}})", pins, menus)).value().as_object(),
        report);
    return report;
}

TEST(BoardPinCatalog, DetailedMetadataIsCountedAndEachMalformedPartNamed) {
    // The risk applies when cpu=a, so the menu passed as second argument has to offer the value
    // "a" for that condition to resolve.
    const auto complete = pin_report(
        R"([{"label":"LED","value":"13","aliases":["LED_BUILTIN"],"capabilities":["gpio","pwm"],"source":"datasheet",)"
        R"("connector":{"id":"j1","side":"left","position":12},"reserved_by":"led",)"
        R"("risks":[{"code":"led-load","severity":"notice","title":"Drives the LED","when":{"options":{"cpu":"a"}}}]}])",
        R"({"cpu":{"options":[{"value":"a"}]}})");
    // The whole list is compared, so a fully described pin must not cause a summary warning
    // either.
    const std::vector<std::string> expected{"pin-catalog/passed", "detailed-pin-metadata/passed"};
    EXPECT_EQ(findings(complete), expected) << listed(complete);

    // In the first row alias "b" of pin 0 clashes with value "B" of pin 1, which comes later, and
    // the finding still lands on the pin that has the alias. When two aliases clash, the later pin
    // is named. Connector positions compare as numbers, so 1 and 1.0 collide, and evidence
    // references compare without surrounding spaces, so "r" and " r " are duplicates.
    const struct {
        std::string pins;
        std::string message;
    } cases[] = {
        {R"([{"label":"A","value":"1","aliases":["b"]},{"label":"B","value":"B"}])",
         "pins[0] alias 'b' conflicts with pin 1 value or alias."},
        {R"([{"label":"A","value":"1","aliases":["X"]},{"label":"B","value":"2","aliases":["x"]}])",
         "pins[1] alias 'x' conflicts with pin 0 value or alias."},
        // Case is ignored beyond ASCII too.
        {R"([{"label":"A","value":"1","aliases":["Ä"]},{"label":"B","value":"2","aliases":["ä"]}])",
         "pins[1] alias 'ä' conflicts with pin 0 value or alias."},
        {R"([{"label":"A","value":"1","aliases":["Ω","ω"]}])",
         "pins[0].aliases contains duplicate entry 'ω'."},
        {R"([{"label":"A","value":"1","connector":{"id":"Ä1","side":"left","position":1}},)"
         R"({"label":"B","value":"2","connector":{"id":"ä1","side":"left","position":1}}])",
         "pins[1].connector duplicates another connector id/side/position."},
        {R"([{"label":"A","value":"1","capabilities":["GPIO"]}])",
         "pins[0].capabilities contains invalid identifier 'GPIO'."},
        {R"([{"label":"A","value":"1","sharing":"mine"}])",
         "pins[0].sharing must be exclusive, shared or board-defined."},
        {R"([{"label":"A","value":"1","connector":{"id":"j1","side":"left","position":1}},)"
         R"({"label":"B","value":"2","connector":{"id":"J1","side":"left","position":1.0}}])",
         "pins[1].connector duplicates another connector id/side/position."},
        {R"([{"label":"A","value":"1","evidence":[{"kind":"other","reference":"r"},{"kind":"other","reference":" r "}]}])",
         "pins[0].evidence contains a duplicate entry at index 1."},
        {R"([{"label":"A","value":"1","evidence":[{"kind":"other","reference":"r","sha256":"xyz"}]}])",
         "pins[0].evidence[0].sha256 must contain 64 hexadecimal characters."},
        {R"([{"label":"A","value":"1","risks":[{"code":"a","severity":"fatal","title":"t"}]}])",
         "pins[0].risks[0].severity must be blocker, warning or notice."},
        {R"([{"label":"A","value":"1","risks":[{"code":"a","severity":"notice","title":"t","when":{"options":{"cpu":"b"}}}]}])",
         "pins[0].risks[0].when option 'cpu=b' is duplicate, unsafe or absent from custom_menus."},
        {R"([{"label":"A","value":"1","risks":[{"code":"a","severity":"notice","title":"t","when":{"features":["wifi","wifi"]}}]}])",
         "pins[0].risks[0].when.features entry 'wifi' is duplicate, unsafe or unsupported."},
    };
    for (const auto& row : cases) {
        // The menu offers cpu=a and nothing else, which is what makes the row asking for cpu=b
        // fail.
        const auto report = pin_report(row.pins, R"({"cpu":{"options":[{"value":"a"}]}})");
        EXPECT_NE(listed(report).find(row.message), std::string::npos) << row.pins << "\n" << listed(report);
    }
}

TEST(BoardPinCatalog, SummaryWarningsCountPinsWithoutCapabilitiesProvenanceOrRisks) {
    // Pin A has capabilities and is reserved, but has neither evidence nor a risk; pin B has
    // evidence but no capabilities. Each of the three warnings therefore has one pin to blame, and
    // the capabilities count comes to 1 of 2.
    const auto report =
        pin_report(R"([{"label":"A","value":"1","reserved_by":["boot"],"capabilities":["gpio"]},)"
                   R"({"label":"B","value":"2","evidence":[{"kind":"schematic","reference":"s"}]}])");
    EXPECT_EQ(findings(report),
              (std::vector<std::string>{
                  "pin-catalog/passed", "detailed-pin-metadata/passed", "incomplete-pin-capabilities/warning",
                  "incomplete-pin-provenance/warning", "reserved-pin-without-risk/warning"}));
    EXPECT_NE(listed(report).find("Only 1/2 pins declare a non-empty capabilities list"), std::string::npos);
}

TEST(BoardQualityReport, PackageTreeFindingsRunWithoutAManifest) {
    TempDir temp;
    write_tree_file(temp / "LICENSE", "MIT\n");
    // A library folder holding just a readme is an invalid library. The expected list below has
    // that error and also a passed entry for the bundled libraries, so the two are separate
    // findings.
    write_tree_file(temp / "libraries/Loose/readme.txt", "");
    const auto report = build_board_quality_report(temp.path());
    const std::vector<std::string> expected{"missing-board-manifest/error", "invalid-bundled-library/error",
                                            "bundled-libraries/passed", "license/passed",
                                            "content-hash/passed"};
    // The exact list shows that a missing manifest gives one error and no follow-up findings about
    // its fields, while the library, licence and content hash checks still run.
    EXPECT_EQ(findings(report), expected);
    EXPECT_EQ(report.status, "failed");
}

TEST(BoardQualityReport, SmokeTestsNeverCarryCommands) {
    // "Command" wins although "a" is written first and leads to "Shell": members are visited in
    // name order, and an upper-case "C" sorts before a lower-case "a". The name comes back in the
    // spelling used in the document.
    EXPECT_EQ(find_command_like_key(json::parse(R"({"a":[{"b":{"Shell":1}}],"Command":2})").value()),
              "Command");
    EXPECT_EQ(find_command_like_key(json::parse(R"({"a":[{"b":{"Shell":1}}]})").value()), "Shell");
    // Whole member names are matched, so "shell_name" does not count, and "env" is a string value
    // here, not a name.
    EXPECT_FALSE(find_command_like_key(json::parse(R"({"shell_name":"x","list":["env"]})").value()));
}

}  // namespace
}  // namespace zarn::app::boards::package
