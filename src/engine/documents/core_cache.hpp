#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/codec.hpp"

// The Core cache identity beside a cached Core archive, and the metadata of a warmed board.
// Unknown keys are skipped.
namespace zarn::engine::documents {

inline constexpr std::string_view k_core_cache_identity_file_name = ".zarn-core-cache.json";

// The last two members default when absent (files written before they existed).
struct CoreCacheIdentity {
    std::uint32_t schema_version = 0;
    std::string fqbn;
    std::string profile;
    std::string signature;
    bool managed_cli_identity_available = false;
    std::string core_archive_sha256;  // of "core.a", lower-case hexadecimal
    friend bool operator==(const CoreCacheIdentity&, const CoreCacheIdentity&) = default;
};

// The last two members are none when absent or null.
struct WarmupCacheMeta {
    std::uint32_t schema_version = 0;
    std::string fqbn;
    std::string profile;          // written as "qfast2", "sfast2", "pfast3" or "rel"; any text reads
    std::uint64_t timestamp = 0;  // whole seconds since the Unix epoch
    std::optional<std::string> source_code_hash;
    std::optional<std::string> dependency_content_signature;
    friend bool operator==(const WarmupCacheMeta&, const WarmupCacheMeta&) = default;
};

const json::Record<CoreCacheIdentity>& json_record(json::Tag<CoreCacheIdentity>);
const json::Record<WarmupCacheMeta>& json_record(json::Tag<WarmupCacheMeta>);

Result<CoreCacheIdentity> deserialize_core_cache_identity(std::string_view text);
Result<WarmupCacheMeta> deserialize_warmup_cache_meta(std::string_view text);

}  // namespace zarn::engine::documents
