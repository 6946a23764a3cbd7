/*
 * Runs the board lookups against a temporary folder tree instead of a real installation. The tests
 * write package manifests below the desktop data root and read them back by name, as a compile
 * preproof and as a target to resolve. The last test also puts a shell script in the place of the
 * Arduino CLI, so the menus it prints decide which options resolution accepts.
 */
#include "app/boards/board_lookups.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards {
namespace {
namespace fs = std::filesystem;
using zarn::testing::write_file;

class BoardLookups : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    // Takes the manifest as raw text, so that a test can also store broken JSON or a value of the
    // wrong type.
    void add_custom_board(const std::string& folder, const std::string& manifest) {
        fs::create_directories(temp / "desktop/Zarn/boards" / folder);
        write_file(temp / "desktop/Zarn/boards" / folder / "board.json", manifest);
    }
};

TEST_F(BoardLookups, CustomBoardManifestsGiveTheirFqbn) {
    add_custom_board("newer", R"({"fqbn": "a:b:c:x=1", "fqbn_base": "a:b:c"})");
    add_custom_board("older", R"({"fqbn_base": "a:b:d"})");
    add_custom_board("broken", R"({"fqbn": )");
    add_custom_board("numbers", R"({"fqbn": 1})");
    add_custom_board("..hidden", R"({"fqbn": "a:b:e"})");
    EXPECT_EQ(read_custom_board_fqbn(context, "newer"), "a:b:c:x=1");
    EXPECT_EQ(read_custom_board_fqbn(context, "older"), "a:b:d");
    // "..hidden" and "../boards/older" both lead to a readable manifest, so their refusal shows
    // that the name itself is checked before a path is built from it.
    for (std::string_view name : {"broken", "numbers", "missing", "..hidden", "../boards/older", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_custom_board_fqbn(context, name), std::nullopt);
    }
}

TEST_F(BoardLookups, PreproofMapsOnlyCustomBoardIdentities) {
    add_custom_board("my-board", R"({"fqbn_base": "a:b:c"})");
    EXPECT_EQ(check_preproof_custom_board(
                  context, engine::fqbn::split_fqbn_board_options("arduino:avr:uno:cpu=atmega328"))
                  .value(),
              std::nullopt);
    EXPECT_EQ(
        check_preproof_custom_board(context, engine::fqbn::split_fqbn_board_options("my-board")).value(),
        "a:b:c");
    // A well-formed name without a package gives none, while a name with a path in it, as below,
    // is an error.
    EXPECT_EQ(
        check_preproof_custom_board(context, engine::fqbn::split_fqbn_board_options("other-board")).value(),
        std::nullopt);
    EXPECT_EQ(
        check_preproof_custom_board(context, engine::fqbn::split_fqbn_board_options("../x")).error().message,
        "Compile target preproof skipped: unsafe custom board identity");
}

TEST_F(BoardLookups, ResolutionFallsBackToTheCliBoardDetailsOfACustomBoard) {
    add_custom_board("lookupboard", R"({"fqbn": "vendor:arch:lookup:opt=a"})");
    fs::create_directories(temp / "sysroot/bin");
    write_file(temp / "sysroot/arduino-cli.yaml", "");
    // The script ignores its arguments and prints two menus: opt with the value a, and extra with
    // the value x.
    write_file(
        temp / "sysroot/bin/arduino-cli",
        "#!/bin/sh\necho '{\"config_options\": [{\"option\": \"opt\", \"values\": [{\"value\": \"a\"}]},"
        " {\"option\": \"extra\", \"values\": [{\"value\": \"x\"}]}]}'\n");
    fs::permissions(temp / "sysroot/bin/arduino-cli", fs::perms::owner_all);

    // The requested extra=x joins the recorded opt=a, though the manifest never mentions extra;
    // only the script's menus know it.
    EXPECT_EQ(resolve_target_board(context, "lookupboard:extra=x"), "vendor:arch:lookup:extra=x,opt=a");
    // The menu extra offers x alone, so y is refused instead of being dropped from the result.
    EXPECT_EQ(
        resolve_target_board(context, "lookupboard:extra=y"),
        fail("Board configuration rejected for vendor:arch:lookup: extra=y. The installed core does not "
             "advertise these key/value selections; refusing to fall back to board defaults."));
}

}  // namespace
}  // namespace zarn::app::boards
