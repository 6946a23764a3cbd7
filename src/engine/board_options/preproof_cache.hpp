#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/toolchain_identity/lease.hpp"

namespace zarn::engine::board_options {

// The cached proof of one compile target.
struct CompileTargetProof {
    std::string core_version;
    std::string toolchain_key;
    std::string source;
    // The toolchain identity lease of a compile or upload that stored this proof, kept as given.
    std::optional<toolchain_identity::ToolchainIdentityLease> toolchain_lease;
    std::chrono::steady_clock::time_point stored_at;
    std::uint64_t package_generation = 0;
};

// Proofs of compile targets by full FQBN: at most 64, each valid for 8 hours and only while the managed
// Core packages stay the same generation. Shared by every thread of the process.
class CompileTargetPreproofCache {
public:
    static constexpr std::size_t k_max_entries = 64;
    static constexpr std::chrono::seconds k_max_age{28800};

    // Drops stale entries, then returns a copy of the entry for the FQBN, if any.
    std::optional<CompileTargetProof> lookup_compile_target_preproof(
        std::string_view fqbn, std::uint64_t package_generation,
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // Stores a proof, evicting the oldest entry when a new key would exceed the bound.
    void cache_compile_target_preproof(std::string fqbn, CompileTargetProof proof);

    std::size_t size() const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, CompileTargetProof, std::less<>> m_entries;
};

}  // namespace zarn::engine::board_options
