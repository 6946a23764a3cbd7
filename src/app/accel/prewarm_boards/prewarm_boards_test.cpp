#include "app/accel/prewarm_boards/prewarm_boards.hpp"

#include <set>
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
    EXPECT_EQ(remember_active_board_for_prewarm(
                  root.path(), engine::fqbn::BoardTarget::decode(" arduino:avr:uno ").value()),
              false);
    EXPECT_EQ(remember_active_board_for_prewarm(
                  root.path(), engine::fqbn::BoardTarget::decode("arduino:avr:nano").value()),
              true);
    EXPECT_EQ(remember_active_board_for_prewarm(
                  root.path(), engine::fqbn::BoardTarget::decode("a:b:c:cpu=1,CPU=2").value()),
              false);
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

// A removed board package leaves no warm-up behind: not in the list, not queued, not running.
// Without a managed CLI here the resynchronisation fails first, which is logged and changes nothing.
TEST(PrewarmBoards, ARemovedBoardPackageStopsBeingAWarmUpTarget) {
    const testing::TempDir root;
    testing::LogCapture::installed().take();
    ASSERT_TRUE(save_compile_accel_settings(
        root.path(),
        CompileAccelSettings{.prewarm_boards = {"vendor:arch:one", "arduino:avr:uno", "vendor:archer:two"}}));
    CompileAccelState state;
    {
        auto queue = state.warmup_queue.lock();
        queue->queued_boards = {"vendor:arch:one", "arduino:avr:uno"};
        queue->pending["vendor:arch:one"] = PendingWarmup{.board = engine::fqbn::BoardTarget::decode("vendor:arch:one:opt=1").value()};
        queue->pending["arduino:avr:uno"] = PendingWarmup{.board = engine::fqbn::BoardTarget::decode("arduino:avr:uno").value()};
    }
    (*state.active_warmups.lock())["vendor:arch:one"] = ActiveWarmup{.fqbn = "vendor:arch:one"};
    (*state.active_warmups.lock())["arduino:avr:uno"] = ActiveWarmup{.fqbn = "arduino:avr:uno"};

    const auto left = withdraw_board_package_warmups(state, nullptr, root.path(), "vendor:arch");
    ASSERT_TRUE(left) << left.error().message;
    EXPECT_EQ(*left, (std::vector<std::string>{"arduino:avr:uno", "vendor:archer:two"}));
    EXPECT_EQ(read_compile_accel_settings(root.path()).prewarm_boards, *left);
    auto queue = state.warmup_queue.lock();
    EXPECT_EQ(queue->queued_boards, std::set<std::string>{"arduino:avr:uno"});
    EXPECT_EQ(queue->pending.size(), 1U);
    auto running = state.active_warmups.lock();
    EXPECT_TRUE(running->at("vendor:arch:one").cancel.is_cancelled());
    EXPECT_FALSE(running->at("arduino:avr:uno").cancel.is_cancelled());
    EXPECT_FALSE(testing::LogCapture::installed().take().empty()) << "the failed sync is logged";
}

}  // namespace
}  // namespace zarn::app::accel
