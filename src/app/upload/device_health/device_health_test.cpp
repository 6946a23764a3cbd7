/*
 * Pins down how board properties are parsed, how reports are cleaned and written as JSON, and how
 * probe results are judged against a configuration. No device is needed: recorded tool output goes
 * through `parse_esp32_probe_report`, the outcome and a hand-made board go to
 * `check_esp32_device_health`, and `summary` flattens the report into one line to compare. The
 * tests share only small helpers and no state, so they can run in any order. The user-visible
 * messages are compared word for word, so a change of wording must be made here too.
 */
#include <gtest/gtest.h>

#include "app/upload/device_health/device_health_evaluation.hpp"
#include "app/upload/device_health/device_health_report.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "engine/fqbn/target_platform.hpp"

namespace zarn::app::upload {
namespace {

// The board a test names, decoded as the command edge does.
engine::fqbn::BoardTarget target(std::string_view text) {
    return engine::fqbn::BoardTarget::decode(text).value();
}

using engine::uploader::Esp32ProbeCanceled;
using engine::uploader::Esp32ProbeFailed;
using engine::uploader::Esp32ProbeOutcome;
using engine::uploader::Esp32ProbeTimedOut;
using engine::uploader::parse_esp32_probe_report;
// 2^20 bytes, the multiplier the size parser uses for M, MB and MiB.
constexpr std::uint64_t k_mib = 1'048'576;

// Covers the configuration side alone: size spellings, which source decides the PSRAM intent, and
// which targets count as ESP32.
TEST(DeviceBoardProperties, FlashSizesPsramIntentAndEsp32Targets) {
    // All spell 4194304 bytes. The last one combines outer white space, a leading plus and an
    // inner space.
    for (const std::string_view text : {"4MB", "4 MB", "4_MB", "4mb", "4M", "4MiB", "0x400000", " +4 MB "}) {
        EXPECT_EQ(parse_board_flash_size(text), 4 * k_mib) << text;
    }
    // Without a unit the number is bytes, not megabytes.
    EXPECT_EQ(parse_board_flash_size("4"), 4u);
    // Each entry fails for its own reason: zero size, no digits before the unit, no digits after
    // the prefix, nothing at all, a number beyond 64 bits, a product of exactly 2^64 (2^34 times
    // 2^30), and an unknown unit whose letters stay in the number.
    for (const std::string_view text :
         {"0MB", "MB", "0x", "", "99999999999999999999", "17179869184G", "4XB"}) {
        EXPECT_EQ(parse_board_flash_size(text), std::nullopt) << text;
    }

    struct Row {
        std::string_view fqbn;
        std::string_view defines;
        PsramIntent intent;
    };
    // The rows set the FQBN option against build.defines. A filled option wins in both directions,
    // an empty "PSRAM=" falls back to the define, and key and value ignore case. The define itself
    // does not, so its lower-case form leaves the intent undetermined.
    const Row rows[] = {
        {"esp32:esp32:esp32s3:PSRAM=opi,FlashSize=16M", "", PsramIntent::enabled},
        {"esp32:esp32:esp32s3:PSRAM=disabled", "-DBOARD_HAS_PSRAM", PsramIntent::disabled},
        {"esp32:esp32:esp32s3:psram=Off", "", PsramIntent::disabled},
        {"esp32:esp32:esp32s3:PSRAM=,FlashSize=4M", "-DBOARD_HAS_PSRAM", PsramIntent::enabled},
        {"esp32:esp32:esp32s3", "-DBOARD_HAS_PSRAM", PsramIntent::enabled},
        {"esp32:esp32:esp32s3", "-Dboard_has_psram", PsramIntent::undetermined},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fqbn);
        // The properties other than the defines stay the same for all rows, so differences in the
        // result come from the FQBN and the defines. The tab after the MCU name checks that values
        // are sanitized.
        const DeviceBoardProperties board =
            read_device_board_properties(target(row.fqbn), {{"build.defines", std::string(row.defines)},
                                                            {"build.psram_type", "opi"},
                                                            {"build.mcu", "esp32s3\t"},
                                                            {"build.flash_size", "8MB"}});
        EXPECT_EQ(board.psram_intent, row.intent);
        // The configured type "opi" is hidden only when PSRAM is disabled; it still shows when the
        // intent is undetermined.
        EXPECT_EQ(board.psram_mode, row.intent == PsramIntent::disabled ? "disabled" : "opi");
        EXPECT_EQ(board.build_mcu, "esp32s3");
        // Stays at 8 MB even in the row with FlashSize=16M, because the size is read from the
        // properties and not from the FQBN options.
        EXPECT_EQ(board.configured_flash_bytes, 8 * k_mib);
    }

    // Vendor and architecture decide, whatever their case; the board name and its options play no
    // part.
    for (const std::string_view fqbn : {"ESP32:Esp32:esp32", "esp32:esp32:esp32c3:FlashSize=4M"}) {
        EXPECT_TRUE(engine::fqbn::is_esp32_ignoring_case(target(fqbn))) << fqbn;
    }
    // Both parts must match in full: "esp32x" only starts like the architecture, and "espressif"
    // is a different vendor.
    for (const std::string_view fqbn : {"arduino:avr:uno", "esp32:esp32x:esp32", "espressif:esp32:esp32"}) {
        EXPECT_FALSE(engine::fqbn::is_esp32_ignoring_case(target(fqbn))) << fqbn;
    }
}

// Checks the cleaning of text first, then the exact JSON of a report with a single failed check.
TEST(DeviceHealthReport, SanitizedTextsAndTheWrittenForm) {
    // The tab is removed without a space in its place, so the two halves of the name join up.
    EXPECT_EQ(sanitize_device_text(" ESP32\t-S3\n ", 120), "ESP32-S3");
    // U+0085 takes two bytes in UTF-8, so this also shows that control characters are recognised
    // after decoding.
    EXPECT_EQ(sanitize_device_text(" \x01\u0085 ", 120), std::nullopt);
    const std::string chinese = [] {
        std::string text;
        for (int i = 0; i < 130; ++i) {
            text += "芯";
        }
        return text;
    }();
    // The character takes three bytes, so 360 bytes prove that the limit counts characters and
    // that none is cut in half.
    EXPECT_EQ(sanitize_device_text(chinese, 120)->size(), 120u * 3);

    // The padded FQBN and port must come out trimmed in the expected JSON below, since the report
    // functions quote the request as they get it.
    const InspectDeviceRequest request = trim_inspect_request({7, " esp32:esp32:esp32 ", " /dev/ttyUSB0 "});
    const DeviceHealthReport long_evidence =
        device_error_report(request, std::nullopt, InspectionClock::now(), "environment", "t",
                            std::string(400, 'e'), std::nullopt);
    EXPECT_EQ(long_evidence.checks.front().evidence, std::string(300, 'e'));
    // No resolved FQBN was passed, so the requested one is repeated.
    EXPECT_EQ(long_evidence.target.resolved_fqbn, "esp32:esp32:esp32");
    // The evidence is only white space and must vanish. The expected JSON then has no evidence or
    // action key at all, whereas empty target, device and memory fields are written as null.
    const DeviceHealthReport blank =
        device_error_report(request, std::nullopt, InspectionClock::now(), "environment",
                            "真机体检环境尚未就绪", " \n ", std::nullopt);
    const std::string text = json::serialize(blank);
    // The text is checked in two parts because the observation time between them changes with each
    // run. The duration varies as well, so it is taken from the report itself.
    const std::string expected_tail =
        R"(,"durationMs":)" + std::to_string(blank.duration_ms) +
        R"(,"target":{"requestedFqbn":"esp32:esp32:esp32","resolvedFqbn":"esp32:esp32:esp32","buildMcu":null,)"
        R"("configuredFlashBytes":null,"partitionScheme":null,"psramMode":null},"device":{"deviceId":null,)"
        R"("identitySource":"session-port","chip":null,"revision":null,"mac":null,"macSuffix":null,)"
        R"("portBefore":"/dev/ttyUSB0","portAfter":"/dev/ttyUSB0","usb":null},"memory":{"flashBytes":null,)"
        R"("psramBytes":null},"checks":[{"id":"environment","state":"error","certainty":"certain",)"
        R"("title":"真机体检环境尚未就绪"}]})";
    EXPECT_TRUE(text.starts_with(R"({"schemaVersion":1,"requestId":7,"outcome":"failed","observedAt":")"))
        << text;
    EXPECT_TRUE(text.ends_with(expected_tail)) << text;
    // Ten characters of date, the "T", twelve of time with milliseconds and the "Z" make 24.
    EXPECT_EQ(blank.observed_at.size(), 24u);
    EXPECT_TRUE(blank.observed_at.ends_with("Z"));
}

TEST(DeviceHealthRules, ChipFamiliesSizesAndFailureTexts) {
    // A variant letter counts only with its number: "esp32s" and "ESP32-PICO-D4" stay plain esp32,
    // although an s or p follows. "ESP32-D0WD-V3" has no variant letter after the name. A chip
    // without "esp32" has no family.
    const std::pair<std::string_view, std::optional<std::string>> families[] = {
        {"ESP32-S3 (QFN56)", "esp32s3"}, {"ESP32-C3", "esp32c3"}, {"esp32c6", "esp32c6"},
        {"ESP32-H2", "esp32h2"},         {"ESP32-P4", "esp32p4"}, {"ESP32-D0WD-V3", "esp32"},
        {"ESP32-PICO-D4", "esp32"},      {"esp32s", "esp32"},     {"RP2040", std::nullopt},
    };
    for (const auto& [chip, family] : families) {
        EXPECT_EQ(esp32_chip_family(chip), family) << chip;
    }
    // The largest unit that divides the size evenly is used, so nothing is rounded: 1536 is not a
    // multiple of 1024, and 1048576 + 1024 is 1025 times 1024 but not a whole MiB.
    EXPECT_EQ(format_byte_size(1536), "1536 B");
    EXPECT_EQ(format_byte_size(2048), "2 KB");
    EXPECT_EQ(format_byte_size(3 * k_mib), "3 MB");
    EXPECT_EQ(format_byte_size(k_mib + 1024), "1025 KB");
    // This text matches two rules, and the access message must win over the missing port. The
    // capitals show that case does not matter.
    EXPECT_EQ(classify_serial_error("ACCESS IS DENIED; could not open port"),
              "串口被占用或当前进程没有访问权限");
    EXPECT_EQ(classify_serial_error("could not open port /dev/ttyUSB9"), "未找到或无法打开所选串口");
    EXPECT_EQ(classify_serial_error("Failed to connect to ESP32: No serial data received"),
              "未进入可握手状态；请检查 BOOT 操作、数据线与供电");
    // No keyword matches and the text contains a MAC address, so the general message must appear
    // without any of the original text.
    EXPECT_EQ(classify_serial_error("A fatal error occurred: 24:6f:28:aa:bb:cc"),
              "底层探测未成功；为保护设备隐私，原始串口输出未返回");
}

// An ESP32-S3 configuration in which only the Flash size and the PSRAM intent vary. Without a size
// it carries the raw text "huge", as if build.flash_size had been unreadable. The PSRAM mode is
// set only for disabled, so enabled rows expect the generic wording for the mode.
DeviceBoardProperties s3_board(std::optional<std::uint64_t> flash, PsramIntent intent) {
    DeviceBoardProperties board;
    board.build_mcu = "esp32s3";
    board.configured_flash_bytes = flash;
    board.raw_flash_size = flash ? std::nullopt : std::optional<std::string>("huge");
    board.psram_intent = intent;
    board.psram_mode =
        intent == PsramIntent::disabled ? std::optional<std::string>("disabled") : std::nullopt;
    return board;
}

// Puts the outcome and each check's id, state, title and evidence into one line, so a failing row
// shows the whole verdict at once. Certainty and action are not included.
std::string summary(const DeviceHealthReport& report) {
    // The outcome serializes as a quoted JSON string; the opening quote is skipped here and the
    // closing one popped next.
    std::string text = std::string(json::serialize(report.outcome).substr(1));
    text.pop_back();
    for (const DeviceHealthCheck& check : report.checks) {
        // Here `substr` removes both quotes at once; "-" stands for absent evidence, which keeps
        // it distinct from an empty text.
        const std::string state = json::serialize(check.state);
        text += " | " + check.id + " " + state.substr(1, state.size() - 2) + " " + check.title + " / " +
                check.evidence.value_or("-");
    }
    return text;
}

// Probe reports as esptool printed them, judged against the board configuration.
TEST(Esp32DeviceHealth, RecordedProbeReports) {
    // The two samples word the same facts differently: "Chip is" and "Detected flash size" here,
    // "Chip type:" and "Flash size:" in the C3 sample. Only this one mentions PSRAM, in its
    // features line.
    const std::string s3_report =
        "esptool.py v4.7.0\nSerial port /dev/ttyUSB0\nConnecting....\nChip is ESP32-S3 (QFN56) (revision "
        "v0.2)\n"
        "Features: WiFi, BLE, Embedded PSRAM 8MB (AP_3v3)\nMAC: 24:ec:4a:00:11:22\nDetected flash size: "
        "16MB\n";
    const std::string c3_report =
        "Chip type: ESP32-C3 (QFN32) (revision v0.4)\nMAC: 24:6F:28:AA:BB:CC\nFlash size: 4MB\n";
    struct Row {
        std::string name;
        Esp32ProbeOutcome outcome;
        DeviceBoardProperties board;
        std::string expected;
    };
    // A check in error makes the outcome failed, a warning or unknown makes it partial, and
    // complete needs four passes. Configuring 4 MB on a 16 MB chip only wastes space and warns,
    // while 16 MB on a 4 MB chip is an error. A reported "0MB" counts as no measurement. PSRAM
    // that goes unreported stays unknown unless the configuration disables it, which passes. The
    // last three rows have no probe report, so the handshake fails and the rest is unconfirmed.
    const Row rows[] = {
        {"matching S3", parse_esp32_probe_report(s3_report), s3_board(16 * k_mib, PsramIntent::enabled),
         "complete | device-handshake pass ESP32 真机握手成功 / 芯片报告：ESP32-S3 · v0.2"
         " | chip-match pass 芯片型号与编译目标匹配 / 编译目标 esp32s3 · 真机 esp32s3"
         " | flash-capacity pass 实体 Flash 与板卡配置匹配 / 配置与实测均为 16 MB"
         " | psram pass 已启用的 PSRAM 获得真机报告 / 模式 已启用 · 实测 8 MB"},
        {"S3 configured small, PSRAM off", parse_esp32_probe_report(s3_report),
         s3_board(4 * k_mib, PsramIntent::disabled),
         "partial | device-handshake pass ESP32 真机握手成功 / 芯片报告：ESP32-S3 · v0.2"
         " | chip-match pass 芯片型号与编译目标匹配 / 编译目标 esp32s3 · 真机 esp32s3"
         " | flash-capacity warning 当前配置只使用了部分实体 Flash / 配置 4 MB · 实测 16 MB"
         " | psram warning 真机报告了 PSRAM，但当前配置未启用 / 实测 8 MB · 配置 disabled"},
        {"C3 on an S3 configuration", parse_esp32_probe_report(c3_report),
         s3_board(16 * k_mib, PsramIntent::undetermined),
         "failed | device-handshake pass ESP32 真机握手成功 / 芯片报告：ESP32-C3 · v0.4"
         " | chip-match error 芯片型号与编译目标不匹配 / 编译目标 esp32s3 · 真机 esp32c3"
         " | flash-capacity error 板卡配置的 Flash 大于实体容量 / 配置 16 MB · 实测 4 MB；继续烧录可能越界"
         " | psram unknown PSRAM 未被明确报告，保持未知 / -"},
        {"a bare answer", parse_esp32_probe_report("Detected flash size: 0MB\n"),
         s3_board(std::nullopt, PsramIntent::enabled),
         "partial | device-handshake pass ESP32 真机握手成功 / esptool 已响应，但没有明确报告芯片型号"
         " | chip-match unknown 芯片型号匹配关系尚不明确 / -"
         " | flash-capacity unknown Flash 容量关系尚不明确 / -"
         " | psram unknown 已配置 PSRAM，但真机未明确报告容量 / 模式 已启用；未报告不等于不存在"},
        {"an unreadable configured size", parse_esp32_probe_report(c3_report),
         s3_board(std::nullopt, PsramIntent::disabled),
         "failed | device-handshake pass ESP32 真机握手成功 / 芯片报告：ESP32-C3 · v0.4"
         " | chip-match error 芯片型号与编译目标不匹配 / 编译目标 esp32s3 · 真机 esp32c3"
         " | flash-capacity unknown 已读取实体 Flash，但配置容量不明确 / 实测 4 MB · build.flash_size=huge "
         "无法可靠解析"
         " | psram pass 当前板卡配置明确未启用 PSRAM / 未把“未报告容量”推断为硬件不存在"},
        {"a busy port", Esp32ProbeFailed{"could not open port: [Errno 16] Device or resource busy"},
         s3_board(16 * k_mib, PsramIntent::enabled),
         "failed | device-handshake error 未能与 ESP32 建立可靠握手 / 串口被占用或当前进程没有访问权限"
         " | chip-match unknown 未能确认芯片型号与编译目标 / -"
         " | flash-capacity unknown 未能确认实体 Flash 容量 / - | psram unknown 未能确认 PSRAM 状态 / -"},
        {"a silent board", Esp32ProbeTimedOut{}, s3_board(16 * k_mib, PsramIntent::enabled),
         "failed | device-handshake error ESP32 真机握手超时 / "
         "在安全时限内未收到芯片响应；请检查端口、数据线与 BOOT 操作"
         " | chip-match unknown 未能确认芯片型号与编译目标 / -"
         " | flash-capacity unknown 未能确认实体 Flash 容量 / - | psram unknown 未能确认 PSRAM 状态 / -"},
        {"a cancelled probe", Esp32ProbeCanceled{}, s3_board(16 * k_mib, PsramIntent::enabled),
         "failed | device-handshake error ESP32 真机体检已取消 / 探测在完成握手前被取消，未写入 Flash"
         " | chip-match unknown 未能确认芯片型号与编译目标 / -"
         " | flash-capacity unknown 未能确认实体 Flash 容量 / - | psram unknown 未能确认 PSRAM 状态 / -"},
    };
    const InspectDeviceRequest request{3, "esp32:esp32:esp32s3", "/dev/ttyUSB0"};
    for (const Row& row : rows) {
        // Names the row in a failure message, since all rows run through the same assertion.
        SCOPED_TRACE(row.name);
        const DeviceHealthReport report = check_esp32_device_health(
            row.outcome, request, "esp32:esp32:esp32s3", InspectionClock::now(), row.board);
        EXPECT_EQ(summary(report), row.expected);
    }

    // Runs the matching S3 case again to check the fields that `summary` leaves out.
    const DeviceHealthReport s3 =
        check_esp32_device_health(parse_esp32_probe_report(s3_report), request, "esp32:esp32:esp32s3",
                                  InspectionClock::now(), s3_board(16 * k_mib, PsramIntent::enabled));
    EXPECT_EQ(s3.device.mac, "24:ec:4a:00:11:22");
    // The suffix is the last three bytes without colons.
    EXPECT_EQ(s3.device.mac_suffix, "001122");
    // The id is a hash over a fixed prefix, the chip name without package or revision, and the
    // MAC. A change to any part or its order gives the same device a different id.
    EXPECT_EQ(s3.device.device_id, hash::sha256_hex("zarn-device-v1|ESP32-S3|24:ec:4a:00:11:22"));
    EXPECT_EQ(s3.device.identity_source, records::DeviceIdentitySource::chip_mac);
    EXPECT_EQ(s3.memory.flash_bytes, 16 * k_mib);
    EXPECT_EQ(s3.memory.psram_bytes, 8 * k_mib);
    EXPECT_EQ(s3.target.build_mcu, "esp32s3");

    // A MAC without a chip name is still shown, but it is not enough for a device id, so the
    // identity falls back to the port of the session.
    engine::uploader::Esp32ProbeReport mac_only;
    mac_only.mac = "aa:bb:cc:dd:ee:ff";
    const DeviceHealthReport anonymous =
        check_esp32_device_health(mac_only, request, "esp32:esp32:esp32s3", InspectionClock::now(),
                                  s3_board(16 * k_mib, PsramIntent::enabled));
    EXPECT_EQ(anonymous.device.mac, "aa:bb:cc:dd:ee:ff");
    // The suffix is upper case although the MAC itself keeps its lower-case form.
    EXPECT_EQ(anonymous.device.mac_suffix, "DDEEFF");
    EXPECT_EQ(anonymous.device.device_id, std::nullopt);
    EXPECT_EQ(anonymous.device.identity_source, records::DeviceIdentitySource::session_port);
    // One digit short: a malformed address is left out entirely and not shown in part.
    mac_only.mac = "aa:bb:cc:dd:ee:f";
    EXPECT_EQ(check_esp32_device_health(mac_only, request, "x", InspectionClock::now(), {}).device.mac,
              std::nullopt);
}

}  // namespace
}  // namespace zarn::app::upload
