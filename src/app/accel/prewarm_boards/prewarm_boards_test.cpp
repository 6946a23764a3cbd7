#include "app/accel/prewarm_boards/prewarm_boards.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/accel/compile_state/compile_accel_settings.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::accel {
namespace {

TEST(PrewarmBoards, BoardListKeepsTheBaseOfEachListedBoard) {
    const std::string listing =
        "Board Name                FQBN\r\n"
        "Arduino Uno               arduino:avr:uno\r\n"
        "Arduino Mega or Mega 2560 arduino:avr:mega\n"
        "Arduino Uno again         arduino:avr:uno\n"
        "With options              arduino:avr:nano:cpu=atmega328\n"
        "Odd\u00a0spaced\u00a0board\u00a0esp32:esp32:dev\n"
        "\n"
        "trailing words            not-a-board";
    EXPECT_EQ(parse_board_listall_fqbns(listing),
              (std::vector<std::string>{"arduino:avr:mega", "arduino:avr:uno", "esp32:esp32:dev"}));
    EXPECT_TRUE(parse_board_listall_fqbns("Only  arduino:avr:nano:cpu=atmega328\n").empty());
}

TEST(PrewarmBoards, LearningPutsTheBoardFirstAndLogsOnlyNewOnes) {
    const testing::TempDir root;
    testing::LogCapture& log = testing::LogCapture::installed();
    log.take();
    ASSERT_TRUE(save_compile_accel_settings(
        root.path(), CompileAccelSettings{.prewarm_boards = {"a:b:one", "a:b:two", "arduino:avr:uno"}}));
    EXPECT_EQ(remember_active_board_for_prewarm(root.path(), " arduino:avr:uno "), false);
    EXPECT_EQ(remember_active_board_for_prewarm(root.path(), "arduino:avr:nano"), true);
    EXPECT_EQ(remember_active_board_for_prewarm(root.path(), "no board"), false);
    EXPECT_EQ(read_compile_accel_settings(root.path()).prewarm_boards,
              (std::vector<std::string>{"arduino:avr:nano", "arduino:avr:uno", "a:b:one", "a:b:two"}));
    std::vector<std::string> lines;
    for (const log::LogEventRecord& record : log.take()) {
        lines.push_back(testing::level_target_and_message(record));
    }
    EXPECT_EQ(lines,
              std::vector<std::string>{"[INFO] corvane_lib: [AUTO PREWARM] Learned active board and added "
                                       "to bounded prewarm list: arduino:avr:nano"});
}

}  // namespace
}  // namespace zarn::app::accel
