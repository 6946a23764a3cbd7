/*
 * Pins down the candidate compile's decisions that need no real build: which boards count as
 * simulated, which artifact becomes the firmware, how a long log is cut, and which input error is
 * reported first. The first three groups call the helpers directly, with CandidateHex writing real
 * files into a temporary folder because the picker reads them from disk. The last group drives the
 * whole command with one default argument set and overrides single values, so each expected text
 * shows how far a call got. Its toolchain callback fails the test when called, which proves that a
 * refused call stops before build preparation.
 */
#include "app/compile/compile_command/candidate_compile.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ai/library_candidates/candidate_registry.hpp"
#include "app/dispatch/test_context.hpp"
#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::compile {
namespace {

namespace fs = std::filesystem;

// Each row holds a board text and one of three results: simulated, decoded but not simulated, or
// not decodable. The trailing colon in "arduino:avr:uno:" makes decoding fail, while "arduino:avr:
// uno" decodes to a board that still counts as the plain Uno. A capital "Arduino" decodes but is
// not simulated.
TEST(CandidateFirmwareBoards, OnlyThePlainUnoAndTheNanoWithItsCpuOptionsAreSimulated) {
    // None: the request's board is refused before anything compiles.
    const std::vector<std::pair<std::string, std::optional<bool>>> rows = {
        {"arduino:avr:uno", true},
        {"arduino:avr:uno:", std::nullopt},
        {"arduino:avr:uno:cpu=atmega328", false},
        {"arduino:avr:nano", true},
        {"arduino:avr:nano:cpu=atmega328", true},
        {"arduino:avr:nano:cpu=atmega328old", true},
        {"arduino:avr:nano:cpu=atmega168", false},
        {"arduino:avr:mega", false},
        {"Arduino:avr:uno", false},
        {"arduino:avr: uno", true},
        {"arduino:avr", std::nullopt},
        {"arduino:avr:nano:cpu=atmega328:x", std::nullopt},
    };
    for (const auto& [fqbn, expected] : rows) {
        SCOPED_TRACE(fqbn);
        const Result<engine::fqbn::BoardTarget> board = engine::fqbn::BoardTarget::decode(fqbn);
        // Folds both steps into one optional, so a decoding failure and a plain false stay
        // distinct in the comparison.
        EXPECT_EQ(board ? std::optional(is_uno_or_nano_fqbn(*board)) : std::nullopt, expected);
    }
}

class CandidateHex : public ::testing::Test {
protected:
    // Writes the content under the fixture's temporary folder and returns the full path as text,
    // the form in which artifacts reach the picker.
    std::string file(const std::string& name, const std::string& content) {
        zarn::testing::write_tree_file(temp.path() / name, content);
        return (temp.path() / name).string();
    }
    static json::Array list(const std::vector<std::string>& paths) {
        json::Array array;
        for (const std::string& path : paths) {
            array.emplace_back(path);
        }
        return array;
    }
    zarn::testing::TempDir temp;
};

TEST_F(CandidateHex, PicksTheSketchHexBesideItsBootLoaderVariantAndTheElf) {
    const std::string hex = file("b/sketch.ino.hex", ":00000001FF\n");
    // The boot loader variant comes first and also ends in ".hex", so picking the first match
    // would choose the wrong file.
    json::Array artifacts =
        list({file("b/sketch.ino.with_bootloader.hex", "x"), hex, file("b/sketch.ino.elf", "e")});
    artifacts.emplace_back(std::uint64_t{7});  // not a text: ignored
    const auto firmware = pick_candidate_hex(artifacts, "arduino:avr:uno", "abc");
    ASSERT_TRUE(firmware) << firmware.error().message;
    EXPECT_EQ(json::write(*firmware, json::Layout::compact_sorted),
              R"({"content":":00000001FF\n","format":"ihex","fqbn":"arduino:avr:uno","sha256":")" +
                  hash::sha256_hex(":00000001FF\n") + R"(","sourceSha256":"abc"})");
}

TEST_F(CandidateHex, RefusesNoneSeveralOversizedAndInvalidText) {
    // Exactly the permitted size: 200,000 bytes pass, and the "over" row adds one byte to be
    // refused.
    const std::string limit(200'000, 'a');
    struct Row {
        std::vector<std::string> artifacts;
        std::string error;  // empty: accepted
    };
    // "s.HEX" fails because the extension match is case-sensitive, whereas "WITH_BOOTLOADER/s.hex"
    // is excluded although the marker is in capitals and in the folder name. None and several
    // candidates share one error text. The last two rows pass selection and fail on reading, so
    // they carry the reader's own message.
    const std::vector<Row> rows = {
        {{file("upper/s.HEX", "x")}, std::string(k_candidate_hex_not_unique)},
        {{file("two/a.hex", "x"), file("two/b.hex", "y")}, std::string(k_candidate_hex_not_unique)},
        {{file("WITH_BOOTLOADER/s.hex", "x")}, std::string(k_candidate_hex_not_unique)},
        {{file("limit/s.hex", limit)}, ""},
        {{file("over/s.hex", limit + "a")}, std::string(k_candidate_hex_too_large)},
        {{file("utf8/s.hex", "\xff")}, "stream did not contain valid UTF-8"},
        {{(temp.path() / "gone.hex").string()}, "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.artifacts.front());
        const auto firmware = pick_candidate_hex(list(row.artifacts), "arduino:avr:uno", "s");
        EXPECT_EQ(firmware ? std::string() : firmware.error().message, row.error);
    }
}

TEST(CandidateLog, KeepsHeadAndTailCharactersAroundTheGapBeyondTheLimit) {
    // Two-byte characters: the limit counts characters, not bytes.
    std::string whole;
    for (int i = 0; i < 120'000; ++i) {
        whole += "\xc3\xa9";
    }
    EXPECT_EQ(shorten_candidate_log(whole), whole);
    // One character over the limit, 120,001 in all. The head keeps "h" and 59,999 two-byte
    // characters, the tail keeps 60,000, and so exactly one character gives way to the marker.
    const std::string longer = "h" + whole;
    const std::string shortened = shorten_candidate_log(longer);
    EXPECT_EQ(shortened, "h" + whole.substr(0, 2 * 59'999) + std::string(k_candidate_log_gap) +
                             whole.substr(whole.size() - 2 * 60'000));
}

// The checks that end a call before any build starts.
class CandidateRejections : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    // Starts from arguments that pass the identity checks, including an upper-case candidate id
    // and a run id in braces, then applies the overrides. An empty return means that the compile
    // succeeded, which no row expects.
    std::string error_of(const std::vector<std::pair<std::string, json::Value>>& values) {
        dispatch::Arguments arguments;
        arguments.set("candidateId", json::Value{"6F9619FF-8B86-D011-B42D-00C04FC964FF"});
        arguments.set("runId", json::Value{"{0f8fad5b-d9cb-469f-a165-70867728950e}"});
        arguments.set("code", json::Value{"void setup() {}\nvoid loop() {}\n"});
        arguments.set("fqbn", json::Value{"arduino:avr:uno"});
        arguments.set("boardPackageId", json::Value{"arduino:avr"});
        arguments.set("coreVersion", json::Value{"1.8.6"});
        arguments.set("sourceMapJson", json::Value{"{}"});
        for (const auto& [key, value] : values) {
            arguments.set(key, value);
        }
        const auto result = compile_ai_candidate(context, services, sources, arguments);
        return result ? std::string() : result.error().message;
    }

    CompileServices services{[]() -> Result<engine::sysroot::Sysroot> {
        ADD_FAILURE() << "a rejected call prepared the toolchain root";
        return fail("unreachable");
    }};
    projects::ProjectSourceLock sources;
};

TEST_F(CandidateRejections, AnswerWithTheFirstFailingChecksText) {
    // Makes the project entry a folder instead of a file, so the path exists and the projectPath
    // row still has to be refused.
    fs::create_directories(temp.path() / "blink" / "blink.zarn");
    const std::string invalid(k_invalid_candidate_input);
    // Rows with two bad values fix the order of the checks: a bad run id wins over oversized code,
    // and an empty Core version wins over an unknown library token. The oversized code is
    // 8,388,609 bytes, one above the limit. A bad candidate id gives the same text as a bad run
    // id.
    const std::vector<std::pair<std::vector<std::pair<std::string, json::Value>>, std::string>> rows = {
        {{{"candidateId", json::Value{"candidate"}}}, "Build runId must be a UUID"},
        {{{"runId", json::Value{"run"}}, {"code", json::Value{std::string(8'388'609, 'x')}}},
         "Build runId must be a UUID"},
        {{{"code", json::Value{std::string(8'388'609, 'x')}}}, invalid},
        {{{"coreVersion", json::Value{""}}}, invalid},
        {{{"coreVersion", json::Value{""}}, {"libraryToken", json::Value{"t"}}}, invalid},
        {{{"libraryToken", json::Value{"t"}}}, std::string(ai::library_candidates::k_candidate_expired)},
        {{{"projectPath", json::Value{(temp.path() / "blink" / "blink.zarn").string()}}}, "工程入口不存在"},
    };
    for (const auto& [values, error] : rows) {
        SCOPED_TRACE(error);
        EXPECT_EQ(error_of(values), error);
    }
}

}  // namespace
}  // namespace zarn::app::compile
