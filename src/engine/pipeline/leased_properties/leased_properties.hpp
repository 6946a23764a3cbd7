#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "engine/toolchain_identity/lease.hpp"

// The board's expanded property map under a toolchain identity lease, kept for a few minutes so that
// repeated NativeRelink builds of one board skip the resolution.
namespace zarn::engine::pipeline {

using SharedPropertyMap = std::shared_ptr<const platform_config::PlatformPropertyMap>;

// Everything a resolution depends on; paths compare component-wise, texts byte-wise.
struct LeasedPropertiesKey {
    std::filesystem::path root;
    std::filesystem::path lease_sysroot;
    std::string fqbn;
    std::filesystem::path build_folder;
    std::filesystem::path resolved_build_folder;
    std::filesystem::path sketch_folder;
    std::filesystem::path resolved_sketch_folder;
    std::string project_name;
    std::vector<std::pair<std::string, std::string>> overrides;
    std::string toolchain_identity;
    std::uint64_t package_generation = 0;

    friend bool operator==(const LeasedPropertiesKey&, const LeasedPropertiesKey&) = default;
};

// A small table of resolved maps; an entry goes stale after five minutes or once the managed-package
// generation moved on from the one it was stored under.
class LeasedPropertiesCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds k_lifetime{300};
    static constexpr std::size_t k_capacity = 16;

    explicit LeasedPropertiesCache(std::function<Clock::time_point()> now = Clock::now)
        : m_now(std::move(now)) {}

    // The fresh map stored under `key`; none on a miss or a damaged lock.
    SharedPropertyMap lookup(const LeasedPropertiesKey& key, std::uint64_t generation);
    // Replaces an equal key's entry; the earliest stored go first beyond the capacity.
    void store(LeasedPropertiesKey key, SharedPropertyMap properties, std::uint64_t generation);
    // Drops every entry.
    void clear();

private:
    struct Entry {
        LeasedPropertiesKey key;
        SharedPropertyMap properties;
        std::uint64_t generation = 0;
        Clock::time_point stored;
    };

    void drop_stale(std::vector<Entry>& entries, std::uint64_t generation) const;

    std::function<Clock::time_point()> m_now;
    runtime::PoisonMutex<std::vector<Entry>> m_entries;
};

// The one table the process shares.
LeasedPropertiesCache& leased_properties_cache();

struct LeasedProperties {
    SharedPropertyMap properties;
    bool from_cache = false;
};

// The board's property map for `request` (its "build.fqbn" the board's text), valid for exactly the lease's
// root and FQBN: the lease is checked before, after a fresh resolution and on every cache hit, and its
// failure is the result. Only AVR, SAMD and ESP32 boards with both folders inside the builds root and a plain
// project file name are cached, and only after a passing board runtime preflight.
Result<LeasedProperties> resolve_leased_platform_properties(
    const platform_config::PropertyResolutionRequest& request, const fqbn::BoardTarget& board,
    const std::filesystem::path& builds_root, const toolchain_identity::ToolchainIdentityLease& lease,
    LeasedPropertiesCache& cache = leased_properties_cache());

}  // namespace zarn::engine::pipeline
