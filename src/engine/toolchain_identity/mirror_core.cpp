#include "engine/toolchain_identity/mirror_core.hpp"

#include <optional>
#include <string>

#include "base/json/reader.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

const MirrorCoreArchive k_esp32_cn_core_archive{
    "6a5cc43a1d3bc1c5a19e1b1c38e3b0e8e4d5d8b4f0b8b6a0b9d1ce4d2a0e7f31", 24'739'470};

namespace {

constexpr std::size_t k_max_package_file_bytes = 16 * 1024 * 1024;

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

const json::Value* member_of(const json::Value& value, std::string_view key) {
    return value.kind() == json::Kind::object ? value.as_object().find(key) : nullptr;
}

const std::string* string_member(const json::Value& value, std::string_view key) {
    const json::Value* member = member_of(value, key);
    return member != nullptr && member->kind() == json::Kind::string ? &member->as_string() : nullptr;
}

std::optional<std::uint64_t> size_of(const json::Value& value) {
    if (value.kind() == json::Kind::u64) {
        return value.as_u64();
    }
    if (value.kind() != json::Kind::string) {
        return std::nullopt;
    }
    std::string_view digits = value.as_string();
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t result = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9' || __builtin_mul_overflow(result, 10u, &result) ||
            __builtin_add_overflow(result, static_cast<std::uint64_t>(digit - '0'), &result)) {
            return std::nullopt;
        }
    }
    return result;
}

const json::Value* mirror_platform_entry(const json::Value& installed) {
    const json::Value* packages = member_of(installed, "packages");
    if (packages == nullptr || packages->kind() != json::Kind::array) {
        return nullptr;
    }
    for (const json::Value& package : packages->as_array()) {
        const json::Value* platforms = member_of(package, "platforms");
        if (platforms == nullptr || platforms->kind() != json::Kind::array) {
            continue;
        }
        for (const json::Value& platform : platforms->as_array()) {
            const std::string* name = string_member(platform, "name");
            const std::string* architecture = string_member(platform, "architecture");
            const std::string* version = string_member(platform, "version");
            if (name != nullptr && *name == "esp32" && architecture != nullptr &&
                text::to_ascii_lowercase(*architecture) == "esp32" && version != nullptr &&
                *version == "3.3.6-cn") {
                return &platform;
            }
        }
    }
    return nullptr;
}

}  // namespace

bool verify_esp32_cn_core_archive(const fs::path& platform_folder, const MirrorCoreArchive& expected) {
    const auto package = read_json(platform_folder / "package.json");
    const std::string* package_version = package ? string_member(*package, "version") : nullptr;
    if (package_version == nullptr || *package_version != "3.3.6") {
        return false;
    }
    const auto installed = read_json(platform_folder / "installed.json");
    const json::Value* platform = installed ? mirror_platform_entry(*installed) : nullptr;
    if (platform == nullptr) {
        return false;
    }
    const std::string* checksum = string_member(*platform, "checksum");
    if (checksum == nullptr) {
        return false;
    }
    std::string_view digest = *checksum;
    const std::string_view trimmed = text::trim_white_space(digest);
    if (trimmed.size() > 7 && trimmed.starts_with("SHA-256:")) {
        digest = trimmed.substr(8);
    }
    const json::Value* size = member_of(*platform, "size");
    const auto archive_size = size != nullptr ? size_of(*size) : std::nullopt;
    return digest.size() == 64 && text::to_ascii_lowercase(digest) == expected.sha256 &&
           archive_size == expected.size;
}

}  // namespace zarn::engine::toolchain_identity
