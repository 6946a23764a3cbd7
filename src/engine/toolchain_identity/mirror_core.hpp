#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace zarn::engine::toolchain_identity {

// The ESP32 core archive of the vendor index mirror whose "3.3.6-cn" installation is taken as the
// upstream 3.3.6 release.
struct MirrorCoreArchive {
    std::string_view sha256;  // lower-case hex
    std::uint64_t size = 0;
};
extern const MirrorCoreArchive k_esp32_cn_core_archive;

// The core archive an ESP32 platform folder's installed.json records for its "esp32" platform of
// `version`: the checksum trimmed, without a leading "SHA-256:" and lower-cased, and the size (a JSON
// number, or a text of digits with an optional "+"). None when anything is missing or malformed.
// The platform entry of a package index or installed.json when it describes the ESP32 core at the
// wanted version: "name" exactly "esp32", "architecture" "esp32" in any ASCII case, "version" equal to
// the trimmed wanted text. Members that are missing or not texts never match.
const json::Value* is_esp32_platform_at_version(std::string_view wanted_version, const json::Value& platform);
// The first such entry among the "platforms" of every "packages" element, in document order.
const json::Value* find_platform_entry(const json::Value& document, std::string_view wanted_version);

struct InstalledCoreArchive {
    std::string sha256;
    std::uint64_t size = 0;
};
std::optional<InstalledCoreArchive> read_installed_core_archive(const std::filesystem::path& platform_folder,
                                                                std::string_view version);

// True when the installed "3.3.6-cn" ESP32 core in `platform_folder` is exactly that archive, as its
// package.json and installed.json record it. Never fails.
bool verify_esp32_cn_core_archive(const std::filesystem::path& platform_folder,
                                  const MirrorCoreArchive& expected = k_esp32_cn_core_archive);

}  // namespace zarn::engine::toolchain_identity
