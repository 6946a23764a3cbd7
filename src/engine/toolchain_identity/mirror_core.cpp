/*
 * Looks up the ESP32 core entry in package metadata and checks whether an installed mirror core is
 * the expected archive. JSON files are read with a size bound, the entry is searched by name,
 * architecture and version, and its recorded checksum and size are normalised and compared. Only
 * those records are examined; the archive itself is not hashed. Missing or malformed data ends as
 * a null pointer, an empty optional or false.
 */
#include "engine/toolchain_identity/mirror_core.hpp"

#include <optional>
#include <string>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "engine/sysroot/archive_size.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

// The digest has to be lower case and without a prefix, because read_installed_core_archive
// delivers that form and the comparison is exact.
const MirrorCoreArchive k_esp32_cn_core_archive{
    "6a5cc43a1d3bc1c5a19e1b1c38e3b0e8e4d5d8b4f0b8b6a0b9d1ce4d2a0e7f31", 24'739'470};

namespace {

constexpr std::size_t k_max_package_file_bytes = 16 * 1024 * 1024;

// Unreadable and unparsable files give the same empty result, so callers cannot tell them apart.
std::optional<json::Value> read_json(const fs::path& path) {
    auto text = platform::fs::read_regular_file_bounded(path, k_max_package_file_bytes);
    if (!text) {
        return std::nullopt;
    }
    auto value = json::parse(*text, json::Utf8Check::none);
    if (!value) {
        return std::nullopt;
    }
    return std::move(*value);
}


}  // namespace

const json::Value* is_esp32_platform_at_version(std::string_view wanted_version,
                                                const json::Value& platform) {
    const std::string* name = json::find_string(platform, "name");
    const std::string* architecture = json::find_string(platform, "architecture");
    const std::string* version = json::find_string(platform, "version");
    // Only the wanted version is trimmed: a recorded version with a leading space does not match.
    // Each null test has to come before its dereference.
    const bool matches = name != nullptr && *name == "esp32" && architecture != nullptr &&
                         text::to_ascii_lowercase(*architecture) == "esp32" && version != nullptr &&
                         *version == text::trim_white_space(wanted_version);
    return matches ? &platform : nullptr;
}

// The result points into document, so it is valid only while that value is alive and unchanged.
const json::Value* find_platform_entry(const json::Value& document, std::string_view wanted_version) {
    const json::Value* packages = json::find_member(document, "packages");
    if (packages == nullptr || packages->kind() != json::Kind::array) {
        return nullptr;
    }
    for (const json::Value& package : packages->as_array()) {
        const json::Value* platforms = json::find_member(package, "platforms");
        // A package without a platforms array is skipped so that a later one can still match.
        if (platforms == nullptr || platforms->kind() != json::Kind::array) {
            continue;
        }
        for (const json::Value& platform : platforms->as_array()) {
            if (const json::Value* found = is_esp32_platform_at_version(wanted_version, platform)) {
                return found;
            }
        }
    }
    return nullptr;
}

std::optional<InstalledCoreArchive> read_installed_core_archive(const fs::path& platform_folder,
                                                                std::string_view version) {
    const auto installed = read_json(platform_folder / "installed.json");
    // installed owns the parsed tree that platform and checksum point into, so it has to live
    // until the result is built. When the lookup fails, checksum stays null and none is returned.
    const json::Value* platform = installed ? find_platform_entry(*installed, version) : nullptr;
    const std::string* checksum = platform != nullptr ? json::find_string(*platform, "checksum") : nullptr;
    const auto archive_size =
        engine::sysroot::declared_archive_size(platform != nullptr ? json::find_member(*platform, "size") : nullptr);
    if (checksum == nullptr || !archive_size) {
        return std::nullopt;
    }
    std::string_view digest = text::trim_white_space(*checksum);
    // The prefix is 8 bytes long and matched in this case only; SHA-256:AB12 ends up as ab12.
    if (digest.starts_with("SHA-256:")) {
        digest.remove_prefix(8);
    }
    return InstalledCoreArchive{text::to_ascii_lowercase(digest), *archive_size};
}

bool verify_esp32_cn_core_archive(const fs::path& platform_folder, const MirrorCoreArchive& expected) {
    const auto package = read_json(platform_folder / "package.json");
    const std::string* package_version = package ? json::find_string(*package, "version") : nullptr;
    if (package_version == nullptr || *package_version != "3.3.6") {
        return false;
    }
    // The two files must carry different versions for the same installation: 3.3.6 in
    // package.json, but 3.3.6-cn in installed.json.
    const std::optional<InstalledCoreArchive> archive =
        read_installed_core_archive(platform_folder, "3.3.6-cn");
    return archive && archive->sha256 == expected.sha256 && archive->size == expected.size;
}

}  // namespace zarn::engine::toolchain_identity
