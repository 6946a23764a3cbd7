#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/json/codec.hpp"

// The documents of Fast Relink: the property cache of one board and profile, and the proof kept
// beside each cached dependency object. Keys that name no member are skipped.
namespace zarn::engine::documents {

// The property cache file names begin with this text and hold the profile.
inline constexpr std::string_view k_fast_relink_props_cache_prefix = "relink_props_";
inline constexpr std::uint32_t k_fast_relink_props_cache_schema_version = 5;
inline constexpr std::uint32_t k_dependency_object_proof_schema_version = 3;

// Resolved build properties. Every member but `profile` and `props` defaults when absent; null
// is refused everywhere. A property named twice keeps the later value.
struct FastRelinkPropsCache {
    std::uint32_t schema_version = 0;
    std::string fqbn;
    std::string profile;
    std::string build_signature;
    std::string property_contract;
    std::map<std::string, std::string> props;
    friend bool operator==(const FastRelinkPropsCache&, const FastRelinkPropsCache&) = default;
};

// What a cached object was built from, and the digests of the object and its depfile.
struct DependencyObjectProof {
    std::uint32_t schema_version = 0;
    std::string cache_identity;
    std::string dependency_base;
    std::string input_content_signature;
    std::string object_sha256;
    std::string depfile_sha256;
    friend bool operator==(const DependencyObjectProof&, const DependencyObjectProof&) = default;
};

const json::Record<FastRelinkPropsCache>& json_record(json::Tag<FastRelinkPropsCache>);
const json::Record<DependencyObjectProof>& json_record(json::Tag<DependencyObjectProof>);

Result<FastRelinkPropsCache> deserialize_fast_relink_props_cache(std::string_view text);
Result<DependencyObjectProof> deserialize_dependency_object_proof(std::string_view text);

}  // namespace zarn::engine::documents
