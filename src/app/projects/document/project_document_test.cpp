/*
 * Pins down how a project document is checked, given its identity, saved, verified and salvaged,
 * and how the build target inside it is matched with the board fields. Most tests turn JSON text
 * into a value through a helper and compare exact messages or exact output, so a change of
 * wording, member order or spacing shows up here. The table tests run many inputs through one call
 * and name the failing row with SCOPED_TRACE. One Uno target text is shared by the canonical form
 * test and the save test, and the file tests write into a temporary folder.
 */
#include "app/projects/document/project_document.hpp"

#include <gtest/gtest.h>

#include "app/projects/document/build_target_check.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

// A literal that does not parse is reported with its text, and the test then goes on with a
// default value. EXPECT is needed here because gtest's ASSERT macros return without a value, which
// a function returning json::Value cannot do.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value();
}

// Success is turned into the text "(passed)", so accepted and refused documents can share one
// message column.
std::string check_failure(std::string_view text) {
    auto checked = check_project_document(parsed(text));
    return checked ? std::string("(passed)") : checked.error().message;
}

// The members are deliberately not in sorted order: schemaVersion comes first here and last in the
// canonical text, so the sorting is really put to the test.
constexpr std::string_view k_uno_target =
    R"({"schemaVersion":1,"board":"arduino:avr:uno","boardPackageId":"arduino:avr","coreId":"arduino:avr",)"
    R"("coreVersion":null,"fqbn":"arduino:avr:uno","options":{},"optionsComplete":true})";

// The rows fix the order of the checks as well as the wording. "{}" lacks several fields but the
// message names 'name', and a document with schema_version 2 and no name is refused for its
// version, so identity comes before required fields. Versions are judged by how the number is
// written: 1.0 and 1e0 equal 1 yet are refused as not being integers, -1 gets the same message,
// while 0 is reported as unsupported. A null build_target passes, but null options do not.
TEST(ProjectDocument, CheckRefusesWithTheFirstProblem) {
    const struct {
        std::string_view document;
        std::string_view message;
    } cases[] = {
        {"{}", "Zarn project is missing required field 'name'"},
        {"[]", "Zarn project root must be a JSON object"},
        {R"({"format":"zarn-project","schema_version":1,"name":"a","board":"b","xml":""})",
         "Incomplete Zarn Project Format identity; format, schema_version and migration_version must appear "
         "together"},
        {R"({"format":"zarn-project","schema_version":2,"migration_version":1})",
         "Unsupported Zarn Project Format schema_version 2; this Zarn build supports exactly 1"},
        {R"({"format":"zarn-project","schema_version":0,"migration_version":1})",
         "Unsupported Zarn Project Format schema_version 0; this Zarn build supports exactly 1"},
        {R"({"format":"zarn-project","schema_version":1.0,"migration_version":1})",
         "Zarn project schema_version must be a positive integer"},
        {R"({"format":"zarn-project","schema_version":-1,"migration_version":1})",
         "Zarn project schema_version must be a positive integer"},
        {R"({"format":"zarn-project","schema_version":1,"migration_version":1e0})",
         "Zarn project migration_version must be a positive integer"},
        {R"({"format":"zarn-project","schema_version":1,"migration_version":3})",
         "Unsupported Zarn Project Format migration_version 3; this Zarn build supports exactly 1"},
        {R"({"format":5,"schema_version":1,"migration_version":1})",
         "Unsupported project format (non-string); expected zarn-project"},
        {R"({"name":"   ","board":"b","xml":""})", "Zarn project field 'name' must not be empty"},
        {R"({"name":"a","board":"b","xml":7})", "Zarn project field 'xml' must be a string"},
        {R"({"name":"a","board":"b","xml":"","options":null})",
         "Zarn project field 'options' must be a string"},
        {R"({"name":"a","board":"b","xml":"","zarn_block_packages":[]})",
         "Zarn project field 'zarn_block_packages' must be an object"},
        {R"({"name":"a","board":"b","xml":"","build_target":null})", "(passed)"},
        {R"({"name":"a","board":"b","xml":"","build_target":"{}"})",
         "Invalid project build target: invalid type: string \"{}\", expected struct ProjectBuildTarget at "
         "line 1 column 4"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.document);
        EXPECT_EQ(check_failure(row.document), row.message);
    }
}

// The input has no format, schema_version or migration_version, and the output has all three.
// Sorting reaches into nested objects, also those inside arrays ("b" before "y"), and the unknown
// member "extra" is kept.
TEST(ProjectDocument, LegacyDocumentGainsIdentityAndIsWrittenSorted) {
    auto text = inspect_project_document(parsed(
        R"({"xml":"","name":"Lamp","board":"arduino:avr:uno","extra":{"z":1,"a":[{"y":0,"b":true}]}})"));
    ASSERT_TRUE(text) << text.error().message;
    // The whole text is compared, so the indent of two spaces and the absence of a final line feed
    // are part of the contract.
    EXPECT_EQ(*text, R"({
  "board": "arduino:avr:uno",
  "extra": {
    "a": [
      {
        "b": true,
        "y": 0
      }
    ],
    "z": 1
  },
  "format": "zarn-project",
  "migration_version": 1,
  "name": "Lamp",
  "schema_version": 1,
  "xml": ""
})");
}

TEST(BuildTarget, CanonicalTextIsSortedAndCheckedAgainstTheBoardFields) {
    // An object left open after a comma: each use appends a build_target member and the closing
    // brace.
    const std::string document_head =
        R"({"name":"a","board":"arduino:avr:uno","board_package_id":"arduino:avr","options":"{}","xml":"",)";
    // The parsed temporary lives until the end of this full expression, which covers the call.
    // Keeping a reference to its object for a later statement would leave that reference dangling.
    auto target = parse_project_build_target(
        parsed(document_head + R"("build_target":)" + std::string(k_uno_target) + "}").as_object());
    ASSERT_TRUE(target) << target.error().message;
    // Where one name is the start of another, the shorter sorts first: board before
    // boardPackageId, options before optionsComplete.
    EXPECT_EQ(
        *target,
        R"({"board":"arduino:avr:uno","boardPackageId":"arduino:avr","coreId":"arduino:avr","coreVersion":null,)"
        R"("fqbn":"arduino:avr:uno","options":{},"optionsComplete":true,"schemaVersion":1})");
    // Member order and white space do not change the canonical text.
    auto reordered = parse_project_build_target(
        parsed(document_head + R"("build_target": {"optionsComplete" : true, "options":{},
          "fqbn":"arduino:avr:uno","coreId":"arduino:avr","boardPackageId":"arduino:avr",
          "board":"arduino:avr:uno","coreVersion":null,"schemaVersion":1}})")
            .as_object());
    ASSERT_TRUE(reordered) << reordered.error().message;
    EXPECT_EQ(*reordered, *target);
    // A null target is a success that holds nothing, not an error. The two levels are checked one
    // after the other: the result first, then the optional inside it.
    auto absent = parse_project_build_target(parsed(R"({"board":"x","build_target":null})").as_object());
    ASSERT_TRUE(absent);
    EXPECT_EQ(*absent, std::nullopt);
}

// Two messages divide the refusals of well-formed JSON. The mismatch text covers a target that
// disagrees with the saved fields or has an unacceptable value, such as a blank core version. The
// FQBN text covers an fqbn that does not follow from board and options: nano with empty options
// still needs ":cpu=atmega328", and "a=b,a=b" is refused although the pair itself is right.
TEST(BuildTarget, ValidationAgainstSavedFields) {
    const std::string mismatch = "Project build target does not match the saved board/options";
    const std::string fqbn = "Project build target FQBN does not match its options";
    // options and core_version are pasted in as raw JSON, so a string value must bring its own
    // quotes, as the blank core version row does. coreId is fixed to arduino:avr, which is what
    // makes the samd board a mismatch.
    const auto target = [](std::string board, std::string fqbn_text, std::string options,
                           std::string core_version = "null", std::string package = "arduino:avr") {
        return R"({"schemaVersion":1,"board":")" + board + R"(","boardPackageId":")" + package +
               R"(","coreId":"arduino:avr","coreVersion":)" + core_version + R"(,"fqbn":")" + fqbn_text +
               R"(","options":)" + options + R"(,"optionsComplete":false})";
    };
    const struct {
        std::string label;
        std::string target;
        // An options part after the third colon is ignored here: "arduino:avr:uno:x=y" matches the
        // target board "arduino:avr:uno". The target's own board may not carry such a part.
        std::string saved_board;
        // Empty stands for the board's own text, so it matches the package "arduino:avr:uno" and
        // refuses "arduino:avr".
        std::string saved_package;
        // JSON text that must parse to an object and agree with the target's options; {"a":"c"}
        // against {"a":"b"} is a mismatch.
        std::string saved_options;
        std::string message;  // empty: accepted
    } cases[] = {
        {"plain uno", target("arduino:avr:uno", "arduino:avr:uno", "{}"), "arduino:avr:uno", "arduino:avr",
         "{}", ""},
        {"blank core version", target("arduino:avr:uno", "arduino:avr:uno", "{}", "\"  \""),
         "arduino:avr:uno", "arduino:avr", "{}", mismatch},
        {"saved board with options part", target("arduino:avr:uno", "arduino:avr:uno", "{}"),
         "arduino:avr:uno:x=y", "arduino:avr", "{}", ""},
        {"empty saved package means the board",
         target("arduino:avr:uno", "arduino:avr:uno", "{}", "null", "arduino:avr:uno"), "arduino:avr:uno", "",
         "{}", ""},
        {"package differs", target("arduino:avr:uno", "arduino:avr:uno", "{}"), "arduino:avr:uno", "", "{}",
         mismatch},
        {"nano without cpu in fqbn", target("arduino:avr:nano", "arduino:avr:nano", "{}"), "arduino:avr:nano",
         "arduino:avr", "{}", fqbn},
        {"nano with implied cpu", target("arduino:avr:nano", "arduino:avr:nano:cpu=atmega328", "{}"),
         "arduino:avr:nano", "arduino:avr", "{}", ""},
        {"pair given twice", target("arduino:avr:uno", "arduino:avr:uno:a=b,a=b", R"({"a":"b"})"),
         "arduino:avr:uno", "arduino:avr", R"({"a":"b"})", fqbn},
        {"options differ from saved", target("arduino:avr:uno", "arduino:avr:uno:a=b", R"({"a":"b"})"),
         "arduino:avr:uno", "arduino:avr", R"({"a":"c"})", mismatch},
        {"unsafe option value", target("arduino:avr:uno", "arduino:avr:uno:a=b c", R"({"a":"b c"})"),
         "arduino:avr:uno", "arduino:avr", R"({"a":"b c"})", mismatch},
        {"board with an options part", target("arduino:avr:uno:x=y", "arduino:avr:uno:x=y", "{}"),
         "arduino:avr:uno:x=y", "arduino:avr", "{}", mismatch},
        {"core of another architecture", target("arduino:samd:zero", "arduino:samd:zero", "{}"),
         "arduino:samd:zero", "arduino:avr", "{}", mismatch},
        {"saved board cut short", target("arduino:avr:uno", "arduino:avr:uno", "{}"), "arduino:avr",
         "arduino:avr", "{}", mismatch},
        {"fqbn option without a value", target("arduino:avr:uno", "arduino:avr:uno:a", "{}"),
         "arduino:avr:uno", "arduino:avr", "{}", fqbn},
        {"fqbn with a fifth part", target("arduino:avr:uno", "arduino:avr:uno:a=b:c", R"({"a":"b"})"),
         "arduino:avr:uno", "arduino:avr", R"({"a":"b"})", fqbn},
        {"saved options not an object", target("arduino:avr:uno", "arduino:avr:uno", "{}"), "arduino:avr:uno",
         "arduino:avr", "[]",
         "Invalid project board options: invalid type: sequence, expected a map at line 1 column 0"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        auto result =
            validate_project_build_target(row.target, row.saved_board, row.saved_package, row.saved_options);
        EXPECT_EQ(result ? std::string() : result.error().message, row.message);
    }
    // The target also lacks its other fields, yet the unknown one is reported. Just the start is
    // compared, because a list of the expected names follows.
    auto extra = validate_project_build_target(R"({"schemaVersion":1,"extra":2})", "", "", "{}");
    ASSERT_FALSE(extra);
    EXPECT_TRUE(extra.error().message.starts_with(
        "Invalid project build target: unknown field `extra`, expected one of "))
        << extra.error().message;
}

// Passing no target and passing one differ: without one, a stored target that no longer fits is
// dropped and the save goes on, while a sent target that does not fit makes the call fail.
TEST(ProjectDocument, SaveDropsAStaleTargetOrChecksTheSentOne) {
    json::Value document = parsed(R"({"name":"a","board":"arduino:avr:uno","board_package_id":"arduino:avr",)"
                                  R"("xml":"","options":"{}","build_target":)" +
                                  std::string(k_uno_target) + "}");
    // A reference, so the board edits and the changes made by validate_project_object land in the
    // same document.
    json::Object& object = document.as_object();
    // From here the stored Uno target is stale, since its board is still arduino:avr:uno.
    object.set("board", json::Value("arduino:avr:nano"));
    ASSERT_TRUE(validate_project_object(object, std::nullopt));
    EXPECT_EQ(object.find("build_target"), nullptr);

    auto refused = validate_project_object(object, std::string(k_uno_target));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Project build target does not match the saved board/options");
    // 22 is the length of "Invalid build target: "; the parser's own words come after it and are
    // left out of the comparison.
    EXPECT_EQ(validate_project_object(object, std::string("{")).error().message.substr(0, 22),
              "Invalid build target: ");
    object.set("board", json::Value("arduino:avr:uno"));
    EXPECT_TRUE(validate_project_object(object, std::string(k_uno_target)));
    // The member was gone after the first call, so an accepted target must have been put into the
    // object.
    EXPECT_NE(object.find("build_target"), nullptr);
}

// Options are saved as a string that holds JSON, and the comparison is of that text, not of its
// meaning: one more space after the colon is a mismatch although the JSON is equal.
TEST(ProjectDocument, VerifySavedProjectComparesOptionsText) {
    testing::TempDir dir;
    testing::write_file(dir / "a.zarn", R"({"options":"{\"cpu\": \"x\"}"})");
    EXPECT_TRUE(verify_saved_project(dir / "a.zarn", R"({"cpu": "x"})"));
    EXPECT_EQ(verify_saved_project(dir / "a.zarn", R"({"cpu":  "x"})").error().message,
              "Save verification failed: options mismatch in '" + (dir / "a.zarn").string() + "'");
    // A null member is reported as missing, not as differing from "{}".
    testing::write_file(dir / "b.zarn", R"({"options":null})");
    EXPECT_EQ(verify_saved_project(dir / "b.zarn", "{}").error().message,
              "Save verification failed: missing 'options' in '" + (dir / "b.zarn").string() + "'");
    // c.zarn is never written. The reason after the colon comes from the failed read, so it is not
    // compared.
    EXPECT_TRUE(verify_saved_project(dir / "c.zarn", "{}")
                    .error()
                    .message.starts_with("Save verification failed: cannot read '" +
                                         (dir / "c.zarn").string() + "': "));
}

TEST(ProjectDocument, CountsWorkspaceBlocks) {
    // The workspace is stored in the xml member as text, even when that text is JSON, so it is set
    // as a string and not as a nested object.
    const auto count = [](std::string_view xml) {
        json::Object document;
        document.set("xml", json::Value(xml));
        return count_workspace_blocks(document);
    };
    // Blank text is an empty workspace and counts as 0. A document without the member, or with XML
    // text in it, gives nullopt, which means that the number is not known.
    EXPECT_EQ(count("  "), 0u);
    EXPECT_EQ(count_workspace_blocks(json::Object()), std::nullopt);
    EXPECT_EQ(count(R"(<xml xmlns="https://developers.google.com/blockly/xml"></xml>)"), std::nullopt);
    // A shadow is an input's default value, not a placed block.
    EXPECT_EQ(count(R"({"blocks":{"blocks":[{"type":"a","inputs":{"X":{"shadow":{"type":"n"}}}}]}})"), 1u);
    // A real block that covers a shadow counts once; `next` chains are followed.
    EXPECT_EQ(
        count(
            R"({"blocks":{"blocks":[{"type":"a","inputs":{"X":{"shadow":{"type":"n"},"block":{"type":"v"}}},)"
            R"("next":{"block":{"type":"b","next":{"block":{"type":"c"}}}}}]}})"),
        4u);
    // The second block has no type, and that voids the whole count instead of giving 1.
    EXPECT_EQ(count(R"({"blocks":{"blocks":[{"type":"a","next":{"block":{"id":"x"}}}]}})"), std::nullopt);
}

// The lookup works on raw text, so it needs no valid JSON around the member. The first match in
// the text wins even if nested: {"x": {"name": "x"}, "name": "y"} gives "x". A form feed is passed
// over as white space although JSON does not allow it there, and escapes are decoded, so \"hi\"
// comes back with plain quotes.
TEST(ProjectDocument, SalvagesStringMembersFromDamagedText) {
    const struct {
        std::string_view text;
        // Empty when no usable string is found. A value whose closing quote is missing counts as
        // not found; the part before the cut is not returned.
        std::optional<std::string> name;
    } cases[] = {
        {"{\"x\": {\"name\" :\r\n \"x\"}, \"name\": \"y\"", "x"},
        // An occurrence without ":" and a string behind it is passed over for the next one.
        {R"({"tags": ["name"], "name": "y"})", "y"},
        {R"({"name": 5, "name": "x"})", "x"},
        {"{\"name\"\f:\f\"feed\"}", "feed"},
        {R"({"tags": ["name"], "name": "Lamp", "xml": "<xml)", "Lamp"},
        {R"({"name":"say \"hi\"", "board":)", "say \"hi\""},
        {R"({"name":"cut off)", std::nullopt},
        {R"({"board":"b"})", std::nullopt},
        {R"({"tags": ["name"]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_json_member_text(c.text, "name"), c.name);
    }
}

// Unlike the inspected document, this one is neither sorted nor indented: xml comes first and
// build_target last.
TEST(ProjectDocument, LoadedProjectIsCompactInItsOwnOrder) {
    // The fields are filled by position, and several are strings, so swapping two of them would
    // still compile and be noticed just by this comparison. A target that is not there is written
    // as null, not left out.
    EXPECT_EQ(
        serialize_loaded_project({"x", "arduino:avr:uno", "Lamp", "{}", "", std::nullopt}),
        R"({"xml":"x","board":"arduino:avr:uno","name":"Lamp","options":"{}","board_package_id":"","build_target":null})");
    // The target goes out as a JSON string with its quotes escaped, not as a nested object.
    EXPECT_EQ(
        serialize_loaded_project({"", "b", "n", "{}", "p", std::string(R"({"a":1})")}),
        R"({"xml":"","board":"b","name":"n","options":"{}","board_package_id":"p","build_target":"{\"a\":1}"})");
}

TEST(ProjectDocument, ReadingIsBounded) {
    testing::TempDir dir;
    const auto big = dir / "big.zarn";
    {
        std::FILE* file = std::fopen(big.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // Seeking to the limit and writing one byte there gives a file of limit + 1 bytes, the
        // smallest that is too large, without writing all the bytes before it.
        ASSERT_EQ(std::fseek(file, static_cast<long>(k_max_project_document_bytes), SEEK_SET), 0);
        std::fputc('}', file);
        std::fclose(file);
    }
    auto text = read_project_text(big);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message.find("larger than"), std::string::npos) << text.error().message;
    // Both marks go, not just the first.
    EXPECT_EQ(without_byte_order_marks("\xEF\xBB\xBF\xEF\xBB\xBF{}"), "{}");
}

}  // namespace
}  // namespace zarn::app::projects
