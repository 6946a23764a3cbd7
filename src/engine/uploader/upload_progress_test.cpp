/*
 * Checks how lines of esptool and avrdude output become progress steps, from whole lines down to
 * the tracker's state. The tests feed a tracker line by line, so each expectation depends on the
 * lines before it. The expected figures show the scale: a plan's bytes fill the 94 points between
 * 5 % and 99 %.
 */
#include "engine/uploader/upload_progress.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::uploader {
namespace {

// Listed out of address order on purpose, so that sorting shows. The sizes add up to exactly
// 1,000,000, which makes byte shares easy to read as percentages.
std::vector<UploadFlashSegment> esp32_plan() {
    return {
        {"a.ino.bin", "应用", 0x10000, 966'928, true},
        {"a.ino.bootloader.bin", "引导", 0x1000, 30'000, true},
        {"a.ino.partitions.bin", "分区", 0x8000, 3'072, true},
    };
}

TEST(UploadProgress, StepsWithoutAPlan) {
    const struct {
        std::string line;
        std::optional<UploadProgressStep> step;
    } cases[] = {
        {"Writing | ##### | 100% 0.20s", UploadProgressStep{100.0F, "Uploading (100.0%)..."}},
        {"Reading | (12.5 %)", UploadProgressStep{12.5F, "Uploading (12.5%)..."}},
        {"overflow 150 %", std::nullopt},
        {"avrdude: writing flash (924 bytes):", UploadProgressStep{20.0F, "Writing firmware..."}},
        {"Connecting....", UploadProgressStep{5.0F, "Connecting to board..."}},
        {"avrdude stk500_getsync() warning: attempt 3 of 10: not in sync: resp=0x00",
         UploadProgressStep{5.0F, "Connecting to board: attempt 3 of 10: not in sync"}},
        {"avrdude: not in sync", std::nullopt},
        {"Hard resetting via RTS pin...", UploadProgressStep{100.0F, "Resetting board..."}},
        {"avrdude: 924 bytes of flash written", std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.line);
        EXPECT_EQ(upload_progress_step(nullptr, item.line), item.step);
    }
}

TEST(UploadProgress, ATrackerMovesThroughTheSegmentsAndNeverBack) {
    UploadProgressTracker tracker = new_upload_progress_tracker(esp32_plan());
    ASSERT_EQ(tracker.total, 1'000'000u);
    ASSERT_EQ(tracker.segments.front().address, 0x1000u);

    const auto first = upload_progress_step(&tracker, "Writing at 0x00001000... (5 %)");
    ASSERT_TRUE(first);
    // 5 % of the 30,000-byte image is 1,500 bytes, 0.0015 of the plan: 5 + 0.0015 * 94 = 5.141.
    EXPECT_NEAR(first->percent, 5.141F, 1e-4);
    EXPECT_EQ(first->message, "Uploading · 引导（0x1000）· 总体 5.1%");
    // The same line again in the same segment moves nothing.
    EXPECT_FALSE(upload_progress_step(&tracker, "Writing at 0x00001000... (5 %)"));

    const auto app = upload_progress_step(&tracker, "Writing at 0x00010000... (50 %)");
    ASSERT_TRUE(app);
    // The two images before it count in full: 33,072 + 483,464 = 516,536 bytes, and 5 + 0.516536 *
    // 94 = 53.55.
    EXPECT_EQ(app->message, "Uploading · 应用（0x10000）· 总体 53.6%");
    const auto back = upload_progress_step(&tracker, "Writing at 0x00001000... (60 %)");
    EXPECT_TRUE(!back || back->percent >= app->percent);
    // The line for the lower address must not pull the tracker back from the third segment.
    EXPECT_EQ(tracker.current_segment, 2u);
    EXPECT_EQ(upload_progress_step(&tracker, "writing flash")->percent, tracker.last_percent);

    const auto verified = upload_progress_step(&tracker, "Hash of data verified.");
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->percent, 99.0F);
}

TEST(UploadProgress, AnEmptyPlanFollowsThePercentagesWithTheLastAddress) {
    UploadProgressTracker tracker = new_upload_progress_tracker({});
    const auto step = parse_upload_progress(tracker, "Writing at 0x0000e000... (50 %)");
    ASSERT_TRUE(step);
    EXPECT_EQ(step->segment_name, "地址");
    EXPECT_EQ(step->address, 0xe000u);
    // Without segments the tool's own percentage is scaled: 5 + 0.5 * 94 = 52.
    EXPECT_FLOAT_EQ(step->overall_percent, 52.0F);
    EXPECT_FALSE(parse_upload_progress(tracker, "Writing at 0x0000f000... (10 %)"));
    EXPECT_FLOAT_EQ(parse_upload_progress(tracker, "(100 %)")->overall_percent, 99.0F);
}

TEST(UploadProgress, DuplicateAddressesKeepTheirFirstEntry) {
    auto plan = esp32_plan();
    // Appended last, so the stable sort leaves it behind the 966,928-byte entry of the same
    // address.
    plan.push_back({"other.bin", "应用", 0x10000, 5, true});
    const UploadProgressTracker tracker = new_upload_progress_tracker(plan);
    ASSERT_EQ(tracker.segments.size(), 3u);
    EXPECT_EQ(tracker.segments.back().file_name, "a.ino.bin");
}

}  // namespace
}  // namespace zarn::engine::uploader
