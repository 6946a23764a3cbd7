/*
 * Builds source maps as raw JSON text around one small sketch, breaks a single rule at a time and
 * compares the error text that comes back. The helpers mapping and document supply a valid map, so
 * that each case spells out only its deviation. The last test leaves JSON aside and checks what
 * saving does to a real folder.
 */
#include "app/compile/source_map/source_map.hpp"

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::compile {
namespace {

namespace stdfs = std::filesystem;

// Four line feeds, and the empty rest after the last one counts too, which is why document states
// a lineCount of 5.
constexpr std::string_view k_code = "void setup() {\n  pinMode(13, OUTPUT);\n}\nvoid loop() {}\n";  // 5 lines

// `members` is pasted behind the defaults and must start with a comma. A case overrides a default
// by repeating its key, which relies on the parser letting the later of two equal keys win.
std::string mapping(std::string_view members) {
    return R"({"file": "sketch.ino", "lineStart": 2, "lineEnd": 2, "blockId": "b1", "blockType": "io_pin_mode",
               "section": "setup", "confidence": "exact")" +
           std::string(members) + "}";
}

// `mappings` goes between the brackets unchecked, so a case can also put in elements that are not
// objects. The digest is that of k_code, so the result is valid only for that code.
std::string document(std::string_view members, std::string_view mappings) {
    return R"({"schema": "zarn-sourcemap", "version": 1, "codeSha256": ")" + hash::sha256_hex(k_code) +
           R"(", "file": "sketch.ino", "lineCount": 5)" + std::string(members) + R"(, "mappings": [)" +
           std::string(mappings) + "]}";
}

// An empty string means the map was accepted, which lets one table hold both accepted and rejected
// cases.
std::string error_of(const std::string& map, std::string_view code = k_code) {
    const auto result = normalize_compile_sourcemap(code, map);
    return result ? "" : result.error().message;
}

// value() throws on an error, so these lines show that no map is a success holding nothing.
TEST(SourceMap, AbsentOrBlankMapIsNoMap) {
    EXPECT_EQ(normalize_compile_sourcemap(k_code, std::nullopt).value(), std::nullopt);
    EXPECT_EQ(normalize_compile_sourcemap(k_code, " \n\t ").value(), std::nullopt);
}

TEST(SourceMap, NormalisedTextSortsMembersAndKeepsUnknownOnes) {
    // Upper case on purpose: the comparison must ignore letter case, and the output must still
    // show the digest as it was given.
    const std::string upper_digest = [] {
        std::string digest = hash::sha256_hex(k_code);
        for (char& c : digest) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return digest;
    }();
    std::string map = document(R"(, "generator": {"z": 1, "a": [true]})", mapping(R"(, "extra": "kept")"));
    // A SHA-256 digest in hex has 64 digits, so exactly the old digest is replaced.
    map.replace(map.find(hash::sha256_hex(k_code)), 64, upper_digest);
    const auto normalised = normalize_compile_sourcemap(k_code, "  " + map + "\n");
    ASSERT_TRUE(normalised.has_value()) << normalised.error().message;
    // The members come out in key order at each level, "a" before "z" inside "generator" too,
    // while the unknown "generator" and "extra" are kept. The white space put around the input is
    // gone.
    EXPECT_EQ(**normalised,
              "{\n  \"codeSha256\": \"" + upper_digest +
                  "\",\n"
                  "  \"file\": \"sketch.ino\",\n"
                  "  \"generator\": {\n    \"a\": [\n      true\n    ],\n    \"z\": 1\n  },\n"
                  "  \"lineCount\": 5,\n"
                  "  \"mappings\": [\n    {\n"
                  "      \"blockId\": \"b1\",\n      \"blockType\": \"io_pin_mode\",\n"
                  "      \"confidence\": \"exact\",\n      \"extra\": \"kept\",\n"
                  "      \"file\": \"sketch.ino\",\n      \"lineEnd\": 2,\n      \"lineStart\": 2,\n"
                  "      \"section\": \"setup\"\n    }\n  ],\n"
                  "  \"schema\": \"zarn-sourcemap\",\n  \"version\": 1\n}");
}

TEST(SourceMap, DocumentRulesRejectWithTheirTexts) {
    const std::string digest = hash::sha256_hex(k_code);
    // Swaps the first occurrence of `from` in a valid document. `from` must occur, as replace
    // throws when find returns npos.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string map = document("", mapping(""));
        map.replace(map.find(from), from.size(), to);
        return map;
    };
    struct Case {
        std::string map;
        std::string error;
    };
    // The needles for "file" include "lineCount", so they hit the document's own member and not
    // the one in the mapping. The digest case hashes code that uses pin 12 where k_code has 13. In
    // the last case the added "}" closes the object that replaces the array, which keeps the JSON
    // well formed.
    const std::vector<Case> cases = {
        {"{\"a\": ", "Invalid zarn-sourcemap.json: "},
        {"[1]", "zarn-sourcemap.json must be an object"},
        {with(R"("version": 1)", R"("version": 1.0)"), "Unsupported zarn-sourcemap schema or version"},
        {with(R"("schema": "zarn-sourcemap")", R"("schema": "other")"),
         "Unsupported zarn-sourcemap schema or version"},
        {with(digest, hash::sha256_hex("void setup() {\n  pinMode(12, OUTPUT);\n}\nvoid loop() {}\n")),
         "zarn-sourcemap code SHA-256 does not match the exact compile source"},
        {with(R"("file": "sketch.ino", "lineCount")", R"("file": "../sketch.ino", "lineCount")"),
         "zarn-sourcemap file must identify one safe Arduino .ino sketch"},
        {with(R"("file": "sketch.ino", "lineCount")", R"("file": "sketch.cpp", "lineCount")"),
         "zarn-sourcemap file must identify one safe Arduino .ino sketch"},
        {with(R"("file": "sketch.ino", "lineCount")", R"("file": "  ", "lineCount")"),
         "zarn-sourcemap file must identify one safe Arduino .ino sketch"},
        {with(R"("lineCount": 5)", R"("lineCount": 4)"),
         "zarn-sourcemap lineCount does not match the exact compile source"},
        {with(R"("mappings": [)", R"("mappings": {"x": [)") + "}",
         "zarn-sourcemap mappings must be an array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        // Only the start is compared, because a syntax error goes on with the parser's own
        // message.
        EXPECT_TRUE(error_of(c.map).starts_with(c.error)) << error_of(c.map);
        // Any text starts with an empty string, so an empty expectation would make the check above
        // meaningless.
        EXPECT_FALSE(c.error.empty());
    }
    // The count is checked before any element is looked at.
    std::string many(2 * (k_source_map_max_mappings + 1) - 1, ',');
    // With a limit of 200000 the string has 400001 characters; a "1" at each even position gives
    // 200001 elements, one too many.
    for (std::size_t at = 0; at < many.size(); at += 2) {
        many[at] = '1';
    }
    // The elements are numbers, so looking at the first one would have given "must be an object"
    // instead.
    EXPECT_EQ(error_of(document("", many)), "zarn-sourcemap contains too many mappings");
}

TEST(SourceMap, MappingRulesNameTheFirstBrokenElement) {
    const std::string ok = mapping("");
    struct Case {
        std::string mappings;
        std::string error;  // empty when accepted
    };
    // The first two cases put a valid mapping in front, so the error must name index 1. A lone
    // "lineStart": 3 fails because the default lineEnd stays 2. Block text of 512 bytes is
    // accepted and 513 is not, and the escaped NUL is refused after the parser has decoded it.
    const std::vector<Case> cases = {
        {ok + ", " + mapping(R"(, "lineStart": 5, "lineEnd": 5)"), ""},
        {ok + ", " + mapping(R"(, "lineEnd": 6)"), "zarn-sourcemap mapping 1 has an invalid line span"},
        {mapping(R"(, "lineStart": 0)"), "zarn-sourcemap mapping 0 has an invalid line span"},
        {mapping(R"(, "lineStart": 3)"), "zarn-sourcemap mapping 0 has an invalid line span"},
        {"7", "zarn-sourcemap mapping 0 must be an object"},
        {mapping(R"(, "file": "SRC/../x\\SKETCH.INO")"), "zarn-sourcemap mapping 0 targets another file"},
        {mapping(R"(, "file": "Sketch.INO")"), ""},
        {mapping(R"(, "blockId": "")"), "zarn-sourcemap mapping 0 has invalid blockId"},
        {mapping(R"(, "blockType": ")" + std::string(512, 't') + "\""), ""},
        {mapping(R"(, "blockType": ")" + std::string(513, 't') + "\""),
         "zarn-sourcemap mapping 0 has invalid blockType"},
        {mapping(R"(, "blockType": "a\u0000b")"), "zarn-sourcemap mapping 0 has invalid blockType"},
        {mapping(R"(, "section": "Setup")"), "zarn-sourcemap mapping 0 has invalid section"},
        {mapping(R"(, "confidence": 1)"), "zarn-sourcemap mapping 0 has invalid confidence"},
    };
    for (const Case& c : cases) {
        // Cut to 200 characters, since some cases carry more than 500 filler letters.
        SCOPED_TRACE(c.mappings.substr(0, 200));
        EXPECT_EQ(error_of(document("", c.mappings)), c.error);
    }
}

TEST(SourceMap, FileFormsAndLineCount) {
    struct Case {
        std::string_view code;
        std::string_view file;
        std::uint64_t line_count;
        bool accepted;
    };
    // The doubled backslashes pass through two decoders: C++ leaves two, JSON leaves one, so the
    // name read is src\sketch.ino. A full path with a drive letter is accepted as well, and the
    // ending may be upper case.
    const std::vector<Case> cases = {
        {"a\n", "sketch.ino", 2, true},
        {"a", "src\\\\sketch.ino", 1, true},
        {"a", "C:/projects/blink/sketch.INO", 1, true},
        {"a\n", "sketch.ino", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string map = R"({"schema": "zarn-sourcemap", "version": 1, "codeSha256": ")" +
                                hash::sha256_hex(c.code) + R"(", "file": ")" + std::string(c.file) +
                                R"(", "lineCount": )" + std::to_string(c.line_count) + R"(, "mappings": []})";
        EXPECT_EQ(error_of(map, c.code).empty(), c.accepted) << error_of(map, c.code);
    }
}

// Saving does not parse its text, so plain words will do as content here.
TEST(SourceMap, SaveReplacesTheFileAndLeavesNoTemporaries) {
    testing::TempDir temp;
    EXPECT_EQ(save_compile_sourcemap(temp.path(), std::nullopt).value(), std::nullopt);
    EXPECT_FALSE(stdfs::exists(temp / "zarn-sourcemap.json"));

    ASSERT_TRUE(save_compile_sourcemap(temp.path(), "first").has_value());
    const auto saved = save_compile_sourcemap(temp.path(), "second");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(**saved, temp / "zarn-sourcemap.json");
    EXPECT_EQ(testing::read_file(temp / "zarn-sourcemap.json"), "second");
    // Exactly one entry is left after two saves, so neither of them leaves its temporary file
    // behind.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(temp.path()), stdfs::directory_iterator()), 1);

    // A missing build folder is an error and is not created on the way.
    const auto missing = save_compile_sourcemap(temp / "gone", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(
        missing.error().message,
        "Cannot save zarn-sourcemap.json because build directory is missing: " + (temp / "gone").string());
}

}  // namespace
}  // namespace zarn::app::compile
