#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
