/*
 * Checks the text and number handling behind the ESP32 flash code, with no board and no esptool
 * run. The parser tests pass literal report lines and compare the decoded fields. The FlashArgs
 * tests write small files below a temporary folder and read the same flash_args twice, once for
 * its image segments and once for the configured size. The last test compares such a size with a
 * detected one.
 */
#include "engine/uploader/esp32_flash.hpp"

#include <gtest/gtest.h>

#include "engine/uploader/error_context.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::uploader {
namespace {

// The board a test names, decoded as the command edge does.
fqbn::BoardTarget target(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

namespace fs = std::filesystem;
// Capacities count in binary units: "4MB" in a report stands for 4 * 1,048,576 = 4,194,304 bytes.
constexpr std::uint64_t k_mib = 1'048'576;

TEST(Esp32Report, ReadsEsptool4And5Reports) {
    const Esp32ProbeReport four = parse_esp32_probe_report(
        "esptool.py v4.5\r\nChip is ESP32-D0WD-V3 (revision v3.1)\r\nMAC: 24:6F:28:AA:BB:CC\r\n"
        "Detected flash size: 4MB\r\n");
    EXPECT_EQ(four.chip, "ESP32-D0WD-V3");
    EXPECT_EQ(four.revision, "v3.1");
    EXPECT_EQ(four.mac, "24:6f:28:aa:bb:cc");
    EXPECT_EQ(four.flash_bytes, 4 * k_mib);
    EXPECT_EQ(four.psram_bytes, std::nullopt);
    // The report above ends its lines with CR LF; the evidence keeps the line without either
    // character.
    EXPECT_EQ(four.evidence, std::vector<std::string>{"Detected flash size: 4MB"});

    const Esp32ProbeReport five = parse_esp32_probe_report(
        "Chip type: ESP32-S3 (QFN56) (revision v0.2)\n"
        "Features: Wi-Fi, BT 5 (LE), Dual Core, 240MHz, Embedded PSRAM 8MB (AP_3v3)\n"
        "MAC: not-a-mac\nBASE MAC: 24-EC-4A-00-11-22\nFlash size: 8MB\n");
    EXPECT_EQ(five.chip, "ESP32-S3");
    EXPECT_EQ(five.revision, "v0.2");
    EXPECT_EQ(five.psram_bytes, 8 * k_mib);
    // The "MAC:" line holds no valid address, so the base MAC line is used, its dashes turned into
    // colons and its letters into lower case.
    EXPECT_EQ(five.mac, "24:ec:4a:00:11:22");
    EXPECT_EQ(five.flash_bytes, 8 * k_mib);
    EXPECT_EQ(five.evidence.size(), 2u);

    // A "mac" line wins over a "base mac" line whatever their order.
    EXPECT_EQ(parse_esp32_probe_report("MAC: 11:22:33:44:55:66\nBase  MAC: 24:6f:28:aa:bb:cc").mac,
              "11:22:33:44:55:66");
    // Unknown text is no error: it gives a report with empty fields, so a caller has to look at
    // the fields it needs.
    EXPECT_EQ(parse_esp32_probe_report("nothing known here"), Esp32ProbeReport{});
}

TEST(Esp32Report, ReadsCapacities) {
    // A unit is required and zero counts as no capacity. Fractions work: "1.5g" is 1.5 *
    // 1,073,741,824 = 1,610,612,736 bytes. A leading colon and space are skipped.
    const struct {
        std::string text;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"16 MB", 16 * k_mib},   {"4M", 4 * k_mib},   {"4MiB", 4 * k_mib},   {": 512k", 512 * 1024},
        {"1.5g", 1'610'612'736}, {"4", std::nullopt}, {"4TB", std::nullopt}, {"0MB", std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(parse_capacity_prefix(item.text), item.bytes);
    }
}

TEST(Esp32Report, TokensAndMacs) {
    EXPECT_EQ(clean_probe_token("(v3.1),"), "v3.1");
    EXPECT_EQ(clean_probe_token("ESP32 S3"), "ESP32");
    EXPECT_EQ(clean_probe_token("bad/char"), std::nullopt);
    EXPECT_EQ(clean_probe_token(std::string(65, 'a')), std::nullopt);
    EXPECT_EQ(normalize_probe_mac("24:6F:28:AA:BB:CC"), "24:6f:28:aa:bb:cc");
    // One separator has to run through the whole address, and all six pairs must be there.
    EXPECT_EQ(normalize_probe_mac("24:6F-28:AA:BB:CC"), std::nullopt);
    EXPECT_EQ(normalize_probe_mac("24:6F:28:AA:BB"), std::nullopt);
    EXPECT_FALSE(is_not_mac_line("Base  MAC: 24:6f:28:aa:bb:cc"));
    EXPECT_TRUE(is_not_mac_line("MAC Address: 24:6f:28:aa:bb:cc"));
    EXPECT_TRUE(is_not_mac_line("no colon here"));
}

// Both paths are built from m_temp, so it must stay declared before them. Neither folder exists
// until a test creates it.
class FlashArgs : public ::testing::Test {
protected:
    testing::TempDir m_temp;
    fs::path m_build = m_temp / "build";
    fs::path m_root = m_temp / "root";
};

TEST_F(FlashArgs, ReadsTheSegmentsAndTheConfiguredSize) {
    fs::create_directories(m_build);
    fs::create_directories(m_root / "packages/esp32/hardware/esp32/3.0.7/tools/partitions");
    // The partitions image is listed but not written, and boot_app0.bin exists only below the
    // toolchain root, so the test covers an absent image and the fallback folder. The quoted name
    // holds a space, and 0x20000 is followed by an option instead of an image.
    testing::write_file(m_build / "flash_args",
                        "--flash_mode dio --flash_freq 80m --flash_size 4MB\n0x1000 a.bootloader.bin 0x8000 "
                        "a.partitions.bin 0xe000 boot_app0.bin 0x10000 'my app.bin' 0x20000 --erase-all\n");
    testing::write_file(m_build / "a.bootloader.bin", std::string(30, 'b'));
    testing::write_file(m_build / "my app.bin", std::string(100, 'a'));
    testing::write_file(m_root / "packages/esp32/hardware/esp32/3.0.7/tools/partitions/boot_app0.bin",
                        "12345678");

    const auto segments = read_flash_args(m_root, m_build, target("esp32:esp32:esp32"));

    ASSERT_TRUE(segments) << segments.error().message;
    // Present images carry their file length, here 30, 8 and 100. The absent one gets length 1 and
    // false, and 0x20000 yields no segment.
    const std::vector<UploadFlashSegment> expected{
        {"a.bootloader.bin", "引导", 0x1000, 30, true},
        {"a.partitions.bin", "分区", 0x8000, 1, false},
        {"boot_app0.bin", "引导", 0xe000, 8, true},
        {"my app.bin", "应用", 0x10000, 100, true},
    };
    EXPECT_EQ(*segments, expected);
    EXPECT_EQ(read_resolved_flash_size(m_build).value(),
              (std::optional<ResolvedFlashSize>{{"4MB", 4 * k_mib}}));
}

TEST_F(FlashArgs, ReportsWhatIsMissing) {
    fs::create_directories(m_build);
    const auto missing = read_flash_args(m_root, m_build, target("esp32:esp32:esp32"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Cannot read " + (m_build / "flash_args").string());
    // The same absent file is an error for the segments but only an empty answer for the size.
    EXPECT_EQ(read_resolved_flash_size(m_build).value(), std::optional<ResolvedFlashSize>{});

    testing::write_file(m_build / "flash_args", "--flash-size=detect 0x10000 --erase-all");
    const auto no_pairs = read_flash_args(m_root, m_build, target("esp32:esp32:esp32"));
    ASSERT_FALSE(no_pairs);
    EXPECT_EQ(no_pairs.error().message, "flash_args contains no address/image pairs");
    // "detect" names no capacity, so the size stays empty without an error.
    EXPECT_EQ(read_resolved_flash_size(m_build).value(), std::optional<ResolvedFlashSize>{});
}

TEST(PhysicalFlash, BlocksABuildLargerThanTheChip) {
    const auto larger = physical_flash_mismatch("16MB", 16 * k_mib, 4 * k_mib);
    ASSERT_FALSE(larger);
    EXPECT_EQ(larger.error().message,
              "Physical Flash mismatch: configured/resolved 16MB (16MB) exceeds detected 4MB; upload blocked "
              "before "
              "writing Flash");
    // Both calls allow the upload; the value only tells whether the chip is larger than the build
    // expects.
    EXPECT_EQ(physical_flash_mismatch("4MB", 4 * k_mib, 8 * k_mib).value(), true);
    EXPECT_EQ(physical_flash_mismatch("4MB", 4 * k_mib, 4 * k_mib).value(), false);
    // 3,000,000 is no whole number of MiB, so the message gives bytes. It exceeds 2 * 1,048,576 =
    // 2,097,152 and is blocked.
    const auto odd = physical_flash_mismatch("3000000", 3'000'000, 2 * k_mib);
    ASSERT_FALSE(odd);
    EXPECT_NE(odd.error().message.find("(3000000 bytes) exceeds detected 2MB"), std::string::npos);
    EXPECT_EQ(format_flash_size(4'194'305), "4194305 bytes");
    EXPECT_EQ(format_flash_size(0), "0MB");
}

}  // namespace
}  // namespace zarn::engine::uploader
