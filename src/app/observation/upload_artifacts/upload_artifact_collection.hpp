#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/observation/upload_artifacts/upload_artifact_files.hpp"
#include "base/json/value.hpp"

namespace zarn::app::observation {

// The artifact set an upload of the selected target writes from a finished build folder, derived from
// the build's own description files: the one application HEX of an AVR build; the images that an ESP32
// build's flash_args names with their burn addresses, flash_args itself and partitions.csv. Reads only.
// The board the build.options.json names must be `board` in its canonical form.
Result<CollectedUploadArtifacts> collect_upload_artifacts(const std::filesystem::path& build_folder,
                                                          const engine::fqbn::BoardTarget& board);

// build.options.json of the build folder, parsed.
Result<json::Value> read_arduino_build_options(const std::filesystem::path& build_folder);

// The one boot_app0.bin below the hardware folders the build was made with.
Result<std::filesystem::path> locate_selected_boot_app0(const std::filesystem::path& build_folder);

// One burn address of flash_args (normalised "0x" + lower-case hex) and the token naming its image.
struct UploadFlashPair {
    std::string address;
    std::string image;

    friend bool operator==(const UploadFlashPair&, const UploadFlashPair&) = default;
};

// flash_args split at white space; quotes (single or double) group and are dropped; no escapes.
std::vector<std::string> split_flash_args_tokens(std::string_view text);

// A burn address: "0x1000", "0X01000" or "0x+1000" (hex digits that fit 64 bits); else nothing.
std::optional<std::uint64_t> flash_address_value(std::string_view token);

// flash_args as its option words and its address/image pairs (addresses normalised to "0x" and
// lower-case hex), in their order. An address followed by no .bin, or a .bin named by no address, fails.
struct FlashArgs {
    std::vector<std::string> options;
    std::vector<UploadFlashPair> pairs;
};
Result<FlashArgs> parse_flash_args(std::string_view text);

}  // namespace zarn::app::observation
