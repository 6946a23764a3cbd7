#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/uploader/upload_progress.hpp"

namespace zarn::engine::uploader {

// What esptool's flash-id answer says about the connected board.
struct Esp32ProbeReport {
    std::optional<std::uint64_t> flash_bytes;
    std::optional<std::uint64_t> psram_bytes;
    std::vector<std::string> evidence;  // the trimmed lines the capacities were read from
    std::optional<std::string> chip;
    std::optional<std::string> revision;
    std::optional<std::string> mac;  // six lower-case hex pairs joined by ":"

    friend bool operator==(const Esp32ProbeReport&, const Esp32ProbeReport&) = default;
};

// Reads esptool 4 and 5 style reports; never fails, unknown lines leave fields empty.
Esp32ProbeReport parse_esp32_probe_report(std::string_view text);

// Blank runs joined by single spaces, ASCII lower case: "Base  MAC" gives "base mac".
std::string normalize_report_key(std::string_view text);
// The first token of a value ("(revision v3.1)" gives "v3.1"): 1 to 64 letters, digits, "-", "." or "_".
std::optional<std::string> clean_probe_token(std::string_view text);
// "24-EC-4A-00-11-22" gives "24:ec:4a:00:11:22"; one separator kind, six pairs.
std::optional<std::string> normalize_probe_mac(std::string_view text);
// A capacity at the start of a text ("8MB (AP_3v3)", ": 16 MB"), binary units.
std::optional<std::uint64_t> parse_capacity_prefix(std::string_view text);
// "4MB", "4 MiB", "512k", "1.5g": binary units; nothing without a unit.
std::optional<std::uint64_t> parse_capacity_amount(std::string_view text);

// The address/image pairs of the build's "flash_args", by address, with each image's size and name.
Result<std::vector<UploadFlashSegment>> read_flash_args(const std::filesystem::path& toolchain_root,
                                                        const std::filesystem::path& build_folder,
                                                        const fqbn::BoardTarget& board);

// The Flash size a build was made for (the "--flash-size" of its flash_args): its text and bytes.
struct ResolvedFlashSize {
    std::string text;
    std::uint64_t bytes = 0;

    friend bool operator==(const ResolvedFlashSize&, const ResolvedFlashSize&) = default;
};
// Nothing when there is no flash_args or no size in it (or "keep", "detect").
Result<std::optional<ResolvedFlashSize>> read_resolved_flash_size(const std::filesystem::path& build_folder);

// Whether the chip's Flash is larger than the build's; an error when it is smaller.
Result<bool> physical_flash_mismatch(std::string_view configured_text, std::uint64_t configured,
                                     std::uint64_t physical);

// "4MB" for whole MiB, else "4194305 bytes".
std::string format_flash_size(std::uint64_t bytes);

// The progress name of a flash image by its file name: "引导", "分区", "文件系统", "应用" or "地址".
std::string flash_segment_name(std::string_view file_name);

// The size of an image flash_args names: at its path (relative to the build folder), else in the
// partitions folder of the installed core of the FQBN's vendor and architecture.
std::optional<std::uint64_t> flash_image_size(const std::filesystem::path& toolchain_root,
                                              const std::filesystem::path& build_folder,
                                              const fqbn::BoardTarget& board,
                                              const std::filesystem::path& image);

}  // namespace zarn::engine::uploader
