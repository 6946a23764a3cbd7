#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zarn::engine::toolchain_identity {

// The ESP32 core archive of the vendor index mirror whose "3.3.6-cn" installation is taken as the
// upstream 3.3.6 release.
struct MirrorCoreArchive {
    std::string_view sha256;  // lower-case hex
    std::uint64_t size = 0;
};
extern const MirrorCoreArchive k_esp32_cn_core_archive;

// True when the installed "3.3.6-cn" ESP32 core in `platform_folder` is exactly that archive, as its
// package.json and installed.json record it. Never fails.
bool verify_esp32_cn_core_archive(const std::filesystem::path& platform_folder,
                                  const MirrorCoreArchive& expected = k_esp32_cn_core_archive);

}  // namespace zarn::engine::toolchain_identity
