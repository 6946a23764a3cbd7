#include "engine/board_options/option_matrix.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::board_options {
namespace {

namespace fs = std::filesystem;

class BoardsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "packages/acme/hardware/avr/1.8.6");
        fs::create_directories(platform());
        testing::write_file(root / "packages/acme/hardware/avr/1.8.6/boards.txt", "old.name=Old\n");
        testing::write_file(platform() / "boards.txt",
                            "menu.cpu=Processor\n"
                            "uno.name=Uno\n"
                            "nano.name=Nano\r\n"
                            "nano.menu.cpu.atmega328=ATmega328P\n"
                            "nano.menu.cpu.atmega328.build.mcu=atmega328p\n"
                            "nano.menu.cpu.atmega328old.upload.speed=57600\n"
                            "nano.menu.cpu.bad+value=skipped\n"
                            "nano.menu.cpu=no value id\n"
                            "# nano.menu.clock.8=commented out\n");
        testing::write_file(platform() / "boards.local.txt",
                            "nano.menu.clock.8=8 MHz\n"
                            "nano.menu.cpu.atmega168=ATmega168\n"
                            "local.name=Only local\n"
                            "board.name=Vendor board\n"
                            "board.menu.clock.8=8\n"
                            "board.menu.cpu.fast=Fast\n");
    }

    fs::path platform() const { return root / "packages/acme/hardware/avr/1.8.10"; }

    testing::TempDir root;
};

TEST_F(BoardsFixture, LoadsTheNewestPlatformsMenus) {
    const auto nano = load_board_option_matrix(root.path(), "acme:avr:nano");
    ASSERT_TRUE(nano);
    EXPECT_EQ(*nano,
              (BoardOptionMatrix{{"cpu", {"atmega168", "atmega328", "atmega328old"}}, {"clock", {"8"}}}));
    EXPECT_EQ(load_board_option_matrix(root.path(), "acme:avr:uno"), BoardOptionMatrix{});
    EXPECT_EQ(load_board_option_matrix(root.path(), "acme:avr:local"), BoardOptionMatrix{});
    for (const char* base : {"acme:avr:old", "acme:avr:missing", "acme:..:nano", "..:avr:nano", "acme:avr",
                             "acme:arm:nano", "acme:avr:nano:cpu=atmega328"}) {
        SCOPED_TRACE(base);
        EXPECT_FALSE(load_board_option_matrix(root.path(), base));
    }
}

TEST_F(BoardsFixture, ValidatesConfigurationsWithoutDefaults) {
    const auto matrix = load_board_option_matrix(root.path(), "acme:avr:nano");
    const struct {
        std::optional<std::string> options;
        std::string expected;
    } cases[] = {
        {std::nullopt, "acme:avr:nano"},
        {" ::: ", "acme:avr:nano"},
        {":cpu=atmega328", "acme:avr:nano:cpu=atmega328"},
        {" clock = 8 , cpu=atmega168,,cpu=atmega328old", "acme:avr:nano:clock=8,cpu=atmega328old"},
        {"cpu=atmega328,psram=on",
         "Board configuration rejected for acme:avr:nano: psram=on. The installed core does "
         "not advertise these key/value selections; refusing to fall back to board defaults."},
        {"cpu=nope, junk ,clock=8",
         "Board configuration rejected for acme:avr:nano: cpu=nope, junk. The installed "
         "core does not advertise these key/value selections; refusing to fall back to "
         "board defaults."},
        {":,, ,",
         "Board configuration rejected for acme:avr:nano: :,, ,. Refusing to fall back to board defaults."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.value_or("(none)"));
        const auto result = validate_board_configuration("acme:avr:nano", c.options, matrix);
        EXPECT_EQ(result ? *result : result.error().message, c.expected);
    }
    EXPECT_EQ(
        validate_board_configuration("acme:avr:nano", "cpu=x", std::nullopt).error().message,
        "Board configuration validation unavailable for acme:avr:nano. Rejected explicit options: cpu=x. "
        "Refusing to fall back to board defaults.");
}

TEST(ValidateForgeBoardConfiguration, RequiresExactlyTheInstalledMenus) {
    const BoardOptionMatrix matrix = {{"cpu", {"a"}}, {"clock", {"8"}}};
    EXPECT_TRUE(validate_forge_board_configuration("p", {{"cpu", "unadvertised"}, {"clock", "8"}}, matrix));
    EXPECT_EQ(
        validate_forge_board_configuration("p1", {{"cpu", "a"}, {"psram", "on"}, {"flash", "4"}}, matrix)
            .error()
            .message,
        "Validation profile 'p1' is not a complete installed menu suffix (missing: clock; unknown: flash, "
        "psram).");
    EXPECT_EQ(validate_forge_board_configuration("p2", {}, {}), Result<void>{});
    EXPECT_EQ(validate_forge_board_configuration("p3", {}, matrix).error().message,
              "Validation profile 'p3' is not a complete installed menu suffix (missing: clock, cpu; "
              "unknown: none).");
}

TEST_F(BoardsFixture, ProvesCompileTargetsFromLocalDataOnly) {
    const struct {
        std::string requested;
        std::optional<std::string> declared;
        std::string expected;
    } cases[] = {
        {" acme:avr:nano:cpu=atmega328 ", std::nullopt, "acme:avr:nano:cpu=atmega328"},
        {"my_board:cpu=fast", "acme:avr:board:clock=8", "acme:avr:board:clock=8,cpu=fast"},
        {"my_board", " ", "Compile target preproof skipped: no strictly local mapping for my_board"},
        {"acme:avr:ghost", std::nullopt,
         "Compile target preproof skipped: acme:avr:ghost is not declared by local installed boards.txt "
         "metadata"},
        {"acme:avr:nano:cpu=nope", std::nullopt,
         "Board configuration rejected for acme:avr:nano: cpu=nope. The installed core does not advertise "
         "these "
         "key/value selections; refusing to fall back to board defaults."},
        {"my_board", "acme:a/b:board",
         "Compile target FQBN contains an unsafe package, architecture, or board token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        const auto result = preproof_compile_target_locally(
            root.path(), fqbn::split_fqbn_board_options(c.requested), c.declared);
        EXPECT_EQ(result ? result->text() : result.error().message, c.expected);
    }
}

}  // namespace
}  // namespace zarn::engine::board_options
