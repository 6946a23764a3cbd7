/*
 * Runs a table of probe outcomes through `judge_restore_probe` and compares the full text of each
 * answer, be it the pass line or the refusal. A row pairs an outcome with a baseline of chip
 * family and flash size. `board` builds the rows that carry a report, while the failed, timed-out
 * and cancelled outcomes are written in place. The rows depend on nothing but the two baselines,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include "app/upload/firmware_restore/restore_device_gate.hpp"

namespace zarn::app::upload {
namespace {

using engine::uploader::Esp32ProbeCanceled;
using engine::uploader::Esp32ProbeFailed;
using engine::uploader::Esp32ProbeOutcome;
using engine::uploader::Esp32ProbeReport;
using engine::uploader::Esp32ProbeTimedOut;
constexpr std::uint64_t k_mib = 1'048'576;

// An empty optional stands for a value the probe did not report, which the gate has to tell apart
// from a reported one; PSRAM is left out unless a row gives it.
Esp32ProbeReport board(std::optional<std::string> chip, std::optional<std::uint64_t> flash,
                       std::optional<std::uint64_t> psram = std::nullopt) {
    Esp32ProbeReport report;
    report.chip = std::move(chip);
    report.flash_bytes = flash;
    report.psram_bytes = psram;
    // Set in every report though no expected text contains it, so an answer that echoed it would
    // fail the exact comparison.
    report.mac = "24:ec:4a:00:11:22";
    return report;
}

TEST(RestoreDeviceGate, TheBoardMustBeOfTheBaselinesFamilyWithAtLeastItsFlash) {
    // Same family, two sizes: a board of 4 MiB equals the first baseline and passes, but falls
    // short of the second and is refused.
    const RestoreBoardBaseline esp32_4mb{"esp32", 4 * k_mib};
    const RestoreBoardBaseline esp32_16mb{"esp32", 16 * k_mib};
    const struct {
        std::string_view name;
        Esp32ProbeOutcome outcome;
        RestoreBoardBaseline baseline;
        std::string expected;  // the pass line, or the refusal
        bool passes;
    } cases[] = {
        {"larger flash passes, PSRAM shown", board("ESP32-D0WD-V3 (revision v3.0)", 16 * k_mib, 8 * k_mib),
         esp32_4mb,
         "[INFO] 恢复真机门禁通过：芯片 ESP32-D0WD-V3 (revision v3.0)，实体 Flash 16 MiB，PSRAM 8 MiB。\n",
         true},
        {"equal flash passes, no PSRAM data", board(" ESP32\t", 4 * k_mib), esp32_4mb,
         "[INFO] 恢复真机门禁通过：芯片 ESP32，实体 Flash 4 MiB，PSRAM 未明确报告。\n", true},
        {"smaller flash", board("ESP32", 4 * k_mib), esp32_16mb,
         "恢复固件已阻止：基线配置需要 16 MB，真机只报告 4 MB", false},
        {"another family", board("ESP32-S3 (QFN56)", 16 * k_mib), esp32_4mb,
         "恢复固件已阻止：基线目标为 esp32，当前真机为 esp32s3", false},
        {"flash of zero", board("ESP32", 0), esp32_4mb, "恢复固件已阻止：真机未明确报告实体 Flash 容量",
         false},
        {"no flash", board("ESP32", std::nullopt), esp32_4mb, "恢复固件已阻止：真机未明确报告实体 Flash 容量",
         false},
        {"blank chip", board(" \x01 ", 4 * k_mib), esp32_4mb, "恢复固件已阻止：真机未明确报告芯片型号",
         false},
        {"no chip", board(std::nullopt, 4 * k_mib), esp32_4mb, "恢复固件已阻止：真机未明确报告芯片型号",
         false},
        {"not an ESP32", board("RP2040", 4 * k_mib), esp32_4mb, "恢复固件已阻止：无法识别真机芯片族", false},
        {"failure, classified and never echoed",
         Esp32ProbeFailed{"could not open port /dev/ttyUSB0: 24:ec:4a:00:11:22"}, esp32_4mb,
         "恢复固件已阻止：真机握手失败（未找到或无法打开所选串口）", false},
        {"time-out", Esp32ProbeTimedOut{}, esp32_4mb, "恢复固件已阻止：真机握手超时，未确认芯片与 Flash",
         false},
        {"cancelled", Esp32ProbeCanceled{}, esp32_4mb, "恢复固件已取消：真机门禁尚未完成", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const Result<std::string> judged = judge_restore_probe(row.outcome, row.baseline);
        // Must stop the test on a mismatch: the next line reads `*judged` for a pass and `error()`
        // for a refusal, and each exists only on its own side.
        ASSERT_EQ(judged.has_value(), row.passes);
        EXPECT_EQ(row.passes ? *judged : judged.error().message, row.expected);
    }
}

}  // namespace
}  // namespace zarn::app::upload
