#include "arduino_client/boards/target_board.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::arduino_client::boards {
namespace {
namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// Ends the refusals that were judged against a matrix. Refusals for lack of a matrix, or for
// option text without any selection, have their own wording.
const std::string k_refusal_tail =
    ". The installed core does not advertise these key/value selections; refusing to fall back to board "
    "defaults.";

// A toolchain root with an AVR boards file, and fakes for the other lookups that count their calls.
class Lookups {
public:
    // Two boards cover the two situations: uno has no menu and so offers no options, while nano
    // has a cpu menu with three values.
    Lookups() {
        fs::create_directories(m_root / "packages/arduino/hardware/avr/1.8.7");
        write_file(
            m_root / "packages/arduino/hardware/avr/1.8.7/boards.txt",
            "uno.name=Arduino Uno\nnano.name=Arduino Nano\nnano.menu.cpu.atmega328=ATmega328P\n"
            "nano.menu.cpu.atmega328old=ATmega328P (Old Bootloader)\nnano.menu.cpu.atmega168=ATmega168\n");
    }

    // The lambdas capture this and read the members when called. The object must therefore outlive
    // the returned services, and later changes to the members take effect at once.
    TargetBoardServices services() {
        return TargetBoardServices{
            .toolchain_root = [this]() -> Result<fs::path> {
                ++root_calls;
                return m_root.path();
            },
            .custom_board_fqbn = [this](std::string_view name) -> std::optional<std::string> {
                ++custom_calls;
                const auto found = custom_boards.find(std::string(name));
                return found == custom_boards.end() ? std::nullopt : std::optional(found->second);
            },
            .prewarm_boards = [this](const fs::path&) { return prewarm; },
            .board_details_json = [this](std::string_view fqbn) -> Result<std::string> {
                ++details_calls;
                const auto found = details.find(std::string(fqbn));
                if (found == details.end()) {
                    // The text of this error reaches no expectation, because the query turns a
                    // failed lookup into none.
                    return fail("Error getting board details: Unknown FQBN");
                }
                return found->second;
            },
        };
    }

    std::map<std::string, std::string> custom_boards;
    std::vector<std::string> prewarm;
    std::map<std::string, std::string> details;
    int root_calls = 0;
    int custom_calls = 0;
    int details_calls = 0;

private:
    TempDir m_root;
};

// Builds new services on each call, so whatever is remembered between two calls sits in the caches
// or in the Lookups members.
Result<std::string> resolve(Lookups& lookups, TargetBoardCaches& caches, std::string_view board) {
    return resolve_target_board(lookups.services(), caches, board);
}

TEST(TargetBoard, ChecksOptionsAgainstTheInstalledBoardsFiles) {
    struct Case {
        std::string board;
        Result<std::string> expected;
    };
    // The rows show how option text is read: blanks around parts are trimmed, empty parts between
    // commas are skipped, and the last value of a repeated key wins. A refusal lists just the
    // offending parts in the order given, so the valid cpu=atmega328 is absent from the long list.
    // A lone ':' as option text counts as no options, but a lone ',' is refused.
    const std::vector<Case> cases = {
        {"arduino:avr:nano:cpu=atmega328old", "arduino:avr:nano:cpu=atmega328old"},
        {" arduino:avr:nano : cpu = atmega168 ", "arduino:avr:nano:cpu=atmega168"},
        {"arduino:avr:nano:cpu=atmega328,cpu=atmega168", "arduino:avr:nano:cpu=atmega168"},
        {"arduino:avr:nano:cpu=atmega328,,", "arduino:avr:nano:cpu=atmega328"},
        {"arduino:avr:nano::", "arduino:avr:nano"},
        {"arduino:avr:nano:cpu=atmega2560",
         fail("Board configuration rejected for arduino:avr:nano: cpu=atmega2560" + k_refusal_tail)},
        {"arduino:avr:nano:cpu, =x ,cpu=,,cpu=atmega328,mem=1",
         fail("Board configuration rejected for arduino:avr:nano: cpu, =x, cpu=, mem=1" + k_refusal_tail)},
        {"arduino:avr:nano: , ", fail("Board configuration rejected for arduino:avr:nano:  ,. Refusing to "
                                      "fall back to board defaults.")},
        {"arduino:avr:uno:cpu=atmega328",
         fail("Board configuration rejected for arduino:avr:uno: cpu=atmega328" + k_refusal_tail)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.board);
        // Fresh caches for each row, so that no row can pass on a matrix loaded by an earlier one.
        Lookups lookups;
        TargetBoardCaches caches;
        EXPECT_EQ(resolve(lookups, caches, row.board), row.expected);
        // Zero calls show that the boards file was enough, even for uno: its empty matrix is an
        // answer and does not send the query on to the CLI.
        EXPECT_EQ(lookups.details_calls, 0);
    }
}

TEST(TargetBoard, BoardsWithoutOptionsReturnWithoutAnyLookup) {
    Lookups lookups;
    TargetBoardCaches caches;
    EXPECT_EQ(resolve(lookups, caches, "arduino:avr:uno"), "arduino:avr:uno");
    EXPECT_EQ(resolve(lookups, caches, " arduino : avr : uno "), "arduino:avr:uno");
    // The boards file does contain uno, but without options there is nothing to compare with it,
    // so even the root is not requested.
    EXPECT_EQ(lookups.root_calls, 0);
    EXPECT_EQ(lookups.details_calls, 0);
}

TEST(TargetBoard, ShortNamesResolveThroughCustomBoardsAndThePrewarmList) {
    Lookups lookups;
    lookups.prewarm = {"esp32:esp32:esp32s3", "arduino:avr:nano:cpu=atmega328old"};
    lookups.custom_boards["myboard"] = "esp32:esp32:esp32s3:PSRAM=opi";
    // The root has no boards file for this board, so its matrix has to come from these details.
    lookups.details["esp32:esp32:esp32s3"] = R"({"config_options": [
        {"option": "PSRAM", "values": [{"value": "opi"}, {"value": "disabled"}]},
        {"option": "FlashSize", "values": [{"value": "4M"}, {"value": "8M"}]}]})";
    TargetBoardCaches caches;

    // Stays "uno" although the boards file has a board of that id: installed files are not
    // searched for short names.
    EXPECT_EQ(resolve(lookups, caches, "uno"), "uno");
    EXPECT_EQ(resolve(lookups, caches, "uno:cpu=x"),
              fail("Board configuration validation unavailable for uno. Rejected explicit options: cpu=x. "
                   "Refusing to fall back to board defaults."));
    // The first prewarm entry starts with "esp32", so the search moves on to the second, whose
    // stored option is kept and checked.
    EXPECT_EQ(resolve(lookups, caches, "arduino"), "arduino:avr:nano:cpu=atmega328old");
    EXPECT_EQ(resolve(lookups, caches, "arduino:cpu=atmega168"),
              "arduino:avr:nano:cpu=atmega168");  // the caller's options come last and win
    // The joined text is "PSRAM=opi,FlashSize=8M"; the result lists the options sorted by key, so
    // FlashSize comes first.
    EXPECT_EQ(resolve(lookups, caches, "myboard:FlashSize=8M"), "esp32:esp32:esp32s3:FlashSize=8M,PSRAM=opi");
    // The caller's invalid value is refused and does not fall back to the valid "opi" that the
    // custom board declares.
    EXPECT_EQ(resolve(lookups, caches, "myboard:PSRAM=qspi"),
              fail("Board configuration rejected for esp32:esp32:esp32s3: PSRAM=qspi" + k_refusal_tail));

    // A name that resolved to something else keeps that resolution; one that resolved to itself is asked
    // again.
    lookups.prewarm.clear();
    lookups.custom_calls = 0;
    EXPECT_EQ(resolve(lookups, caches, "arduino"), "arduino:avr:nano:cpu=atmega328old");
    // The alias cache is asked before the custom boards, so a real hit leaves their counter at
    // zero.
    EXPECT_EQ(lookups.custom_calls, 0);
    lookups.custom_boards["uno"] = "arduino:avr:uno";
    EXPECT_EQ(resolve(lookups, caches, "uno"), "arduino:avr:uno");
}

TEST(TargetBoard, CliBoardDetailsServeBoardsWithoutBoardsFilesAndAreCached) {
    Lookups lookups;
    // The value of "c" contains a space, so that the check of "c=not" below shows that a value
    // must match whole and not just by its first word.
    lookups.details["vendor:arch:board"] = R"({"config_options": [
        {"option": "a", "values": [{"value": "1"}]}, {"option": "b", "values": [{"value": "2"}]},
        {"option": "c", "values": [{"value": "not valid"}]}]})";
    TargetBoardCaches caches;

    // Given as b, a and returned as a, b: two texts with the same selections resolve to the same
    // FQBN.
    EXPECT_EQ(resolve(lookups, caches, "vendor:arch:board:b=2,a=1"), "vendor:arch:board:a=1,b=2");
    EXPECT_EQ(resolve(lookups, caches, "vendor:arch:board:a=1"), "vendor:arch:board:a=1");
    EXPECT_EQ(resolve(lookups, caches, "vendor:arch:board:c=not"),
              fail("Board configuration rejected for vendor:arch:board: c=not" + k_refusal_tail));
    // Three resolutions with different options, one of them refused, needed a single CLI call
    // because the matrix is stored per base FQBN.
    EXPECT_EQ(lookups.details_calls, 1);
    // Emptied caches ask again: a core that came or went may have changed the answer.
    caches.clear();
    EXPECT_EQ(resolve(lookups, caches, "vendor:arch:board:a=1"), "vendor:arch:board:a=1");
    EXPECT_EQ(lookups.details_calls, 2);

    // Failed details are not cached; the options are refused, never dropped.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(resolve(lookups, caches, "vendor:arch:other:a=1"),
                  fail("Board configuration validation unavailable for vendor:arch:other. Rejected explicit "
                       "options: a=1. Refusing to fall back to board defaults."));
    }
    // Two calls had been made before the loop, and each of the two failed attempts adds one.
    EXPECT_EQ(lookups.details_calls, 4);

    lookups.details["vendor:arch:empty"] = R"({"name": "no menus"})";
    lookups.details["vendor:arch:text"] = "Board: text";
    // Valid JSON without "config_options" gives an empty matrix, text that is not JSON gives none,
    // and a name without ':' gives none before the details are requested.
    EXPECT_EQ(query_board_details(lookups.services(), caches, "vendor:arch:empty"), BoardOptionMatrix{});
    EXPECT_EQ(query_board_details(lookups.services(), caches, "vendor:arch:text"), std::nullopt);
    EXPECT_EQ(query_board_details(lookups.services(), caches, "noseparator"), std::nullopt);
}

TEST(TargetBoard, PrewarmBoardsComeFromTheStoredSettings) {
    TempDir root;
    // At this point not even the "state" directory exists, and the result is still an empty list.
    EXPECT_TRUE(read_prewarm_boards(root.path()).empty());
    fs::create_directories(root / "state");
    write_file(root / "state/compile_accel.json",
               R"({"prewarm_boards": ["arduino:avr:uno", "esp32:esp32:s3"]})");
    EXPECT_EQ(read_prewarm_boards(root.path()),
              (std::vector<std::string>{"arduino:avr:uno", "esp32:esp32:s3"}));
    // Cut-off JSON in place of the valid file: the list read a moment ago must not come back,
    // since the file is read anew on each call.
    write_file(root / "state/compile_accel.json", "{");
    EXPECT_TRUE(read_prewarm_boards(root.path()).empty());
}

}  // namespace
}  // namespace zarn::arduino_client::boards
