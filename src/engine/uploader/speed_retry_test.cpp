/*
 * Checks the retry decision with a table of boards and failure texts, and the rewriting of the
 * speed option with direct calls. Both work on board names decoded from text, with no process or
 * port involved.
 */
#include "engine/uploader/speed_retry.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::uploader {
namespace {

// The board a test names, decoded as the command edge does.
fqbn::BoardTarget target(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

TEST(SpeedRetry, RetriesOneStepBelowTheFastestSpeedAWriteTimeoutNamed) {
    using Retry = std::optional<std::pair<std::string, std::uint32_t>>;
    // The rows without a retry each break one condition: the speed is too low or absent, the
    // failure is another one, or the board does not qualify. In the second row both 460800 and
    // 921600 are named; the larger counts and, being above 512000, gives 512000.
    const struct {
        std::string fqbn;
        std::string text;
        Retry retry;
    } cases[] = {
        {"esp32:esp32:esp32s3", "Write timeout\nesptool --baud 921600",
         Retry{{"esp32:esp32:esp32s3:UploadSpeed=512000", 512000}}},
        {"esp32:esp32:esp32", "write timeout --baud 460800 Changing baud rate to 921600",
         Retry{{"esp32:esp32:esp32:UploadSpeed=512000", 512000}}},
        {"esp32:esp32:esp32c3", "write timeout --baud '230400'",
         Retry{{"esp32:esp32:esp32c3:UploadSpeed=115200", 115200}}},
        {"esp32:esp32:esp32", "write timeout --baud \"256000\"",
         Retry{{"esp32:esp32:esp32:UploadSpeed=115200", 115200}}},
        {"esp32:esp32:esp32", "write timeout --baud 300000",
         Retry{{"esp32:esp32:esp32:UploadSpeed=256000", 256000}}},
        {"esp32:esp32:esp32", "write timeout --baud 115200", std::nullopt},
        {"esp32:esp32:esp32", "write timeout without a speed", std::nullopt},
        {"esp32:esp32:esp32", "--baud 921600 but another failure", std::nullopt},
        {"esp32:esp32:esp32h2", "write timeout --baud 921600", std::nullopt},
        {"ESP32:esp32:esp32", "write timeout --baud 921600", std::nullopt},
        // A number too large for 32 bits is skipped, not clamped.
        {"esp32:esp32:esp32", "write timeout --baud 99999999999 --baud 460800",
         Retry{{"esp32:esp32:esp32:UploadSpeed=256000", 256000}}},
        {"esp32:esp32:esp32:uploadspeed=921600,CDCOnBoot=cdc", "write timeout --baud 921600",
         Retry{{"esp32:esp32:esp32:UploadSpeed=512000,CDCOnBoot=cdc", 512000}}},
    };
    for (const auto& item : cases) {
        // Names the failing row in the output, as the rows share one expectation and the loop goes
        // on after a failure.
        SCOPED_TRACE(item.fqbn + " / " + item.text);
        EXPECT_EQ(parse_baud_retry_speed(target(item.fqbn), item.text), item.retry);
    }
}

TEST(SpeedRetry, SetsTheUploadSpeedOption) {
    // The two empty items before the first real option vanish, so no stray commas remain, and the
    // missing speed goes last.
    EXPECT_EQ(fqbn_with_upload_speed(target("esp32:esp32:esp32s3:,,CDCOnBoot=cdc"), "512000"),
              "esp32:esp32:esp32s3:CDCOnBoot=cdc,UploadSpeed=512000");
    // Both keys match when letter case is ignored, but only the first is rewritten; the second
    // keeps its value and spelling.
    EXPECT_EQ(fqbn_with_upload_speed(target("esp32:esp32:esp32s3:UploadSpeed=1,uploadspeed=2"), "9"),
              "esp32:esp32:esp32s3:UploadSpeed=9,uploadspeed=2");
    // A board without options gains the option section along with its colon.
    EXPECT_EQ(fqbn_with_upload_speed(target("esp32:esp32:esp32s3"), "9"),
              "esp32:esp32:esp32s3:UploadSpeed=9");
}

}  // namespace
}  // namespace zarn::engine::uploader
