/*
 * Answers property requests from a small in-process table when it can, and otherwise resolves them
 * afresh and may store the result. A request first becomes a key, which for a served board also
 * checks the lease; a hit is returned after one more check, while a miss is resolved, checked
 * again and keyed a second time before it is stored. One lock guards the table's entries, and both
 * lookup and store drop stale entries before they use the rest.
 */
#include "engine/pipeline/leased_properties/leased_properties.hpp"

#include <algorithm>
#include <optional>

#include "engine/pipeline/board_preflight/board_preflight.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/platform_config/runtime_preflight.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "engine/toolchain_identity/persistent.hpp"

namespace zarn::engine::pipeline {

namespace fs = std::filesystem;

// Takes no lock itself: the callers pass in the entries they have already locked. The age limit is
// exclusive, so an entry 299 seconds old stays and one of exactly 300 seconds goes.
void LeasedPropertiesCache::drop_stale(std::vector<Entry>& entries, std::uint64_t generation) const {
    const Clock::time_point now = m_now();
    std::erase_if(entries, [&](const Entry& entry) {
        return entry.generation != generation || now - entry.stored >= k_lifetime;
    });
}

// The result shares ownership of the map, so it stays usable after its entry is replaced or
// dropped.
SharedPropertyMap LeasedPropertiesCache::lookup(const LeasedPropertiesKey& key, std::uint64_t generation) {
    auto entries = m_entries.lock();
    if (entries.damaged()) {
        return nullptr;
    }
    drop_stale(*entries, generation);
    const auto found = std::ranges::find(*entries, key, &Entry::key);
    return found == entries->end() ? nullptr : found->properties;
}

void LeasedPropertiesCache::store(LeasedPropertiesKey key, SharedPropertyMap properties,
                                  std::uint64_t generation) {
    auto entries = m_entries.lock();
    if (entries.damaged()) {
        return;
    }
    drop_stale(*entries, generation);
    // An equal key goes before the capacity is checked, so replacing an entry in a full table
    // leaves 15 and pushes out no other.
    std::erase_if(*entries, [&](const Entry& entry) { return entry.key == key; });
    // Entries are appended in store order, so the earliest stored is the first.
    while (entries->size() >= k_capacity) {
        entries->erase(entries->begin());
    }
    entries->push_back({std::move(key), std::move(properties), generation, m_now()});
}

void LeasedPropertiesCache::clear() {
    auto entries = m_entries.lock();
    entries->clear();
}

LeasedPropertiesCache& leased_properties_cache() {
    static LeasedPropertiesCache cache;
    return cache;
}

namespace {

bool cacheable_board(const fqbn::BoardTarget& board) {
    return board.is_avr() || board.is_samd() || is_esp32_native_target(board);
}

// None for a request the cache does not serve; the lease's failure for one it does not hold.
Result<std::optional<LeasedPropertiesKey>> leased_properties_cache_key(
    const platform_config::PropertyResolutionRequest& request, const fqbn::BoardTarget& board,
    const fs::path& builds_root, const toolchain_identity::ToolchainIdentityLease& lease) {
    // This return comes before the lease check, so no key does not mean that the lease was found
    // good; the caller has to check it then.
    if (!cacheable_board(board)) {
        return std::nullopt;
    }
    ZARN_TRY(check_toolchain_identity_lease(lease, request.root, board));
    if (!toolchain_identity::is_single_path_component(request.project_name)) {
        return std::nullopt;
    }
    // The key takes each folder both as requested and as resolved here, so the same request misses
    // once a folder resolves elsewhere.
    auto build = resolve_in_builds_root(request.build_path, builds_root);
    auto sketch = resolve_in_builds_root(request.source_path, builds_root);
    if (!build || !sketch) {
        return std::nullopt;
    }
    return LeasedPropertiesKey{request.root,
                               lease.sysroot,
                               board.text(),
                               request.build_path,
                               *std::move(build),
                               request.source_path,
                               *std::move(sketch),
                               request.project_name,
                               request.extra_properties,
                               lease.toolchain_identity,
                               lease.package_generation};
}

}  // namespace

Result<LeasedProperties> resolve_leased_platform_properties(
    const platform_config::PropertyResolutionRequest& request, const fqbn::BoardTarget& board,
    const fs::path& builds_root, const toolchain_identity::ToolchainIdentityLease& lease,
    LeasedPropertiesCache& cache) {
    const auto check = [&] { return check_toolchain_identity_lease(lease, request.root, board); };
    const std::optional<LeasedPropertiesKey> key =
        ZARN_TRY(leased_properties_cache_key(request, board, builds_root, lease));
    if (key) {
        // The generation is read now rather than taken from the lease, so entries stored before a
        // package change are dropped even while an older lease is in use.
        if (SharedPropertyMap cached = cache.lookup(*key, toolchain_identity::managed_package_generation())) {
            // The lease was checked while the key was made, but it may have ended since then; a
            // hit must not outlive it.
            ZARN_TRY(check());
            return LeasedProperties{std::move(cached), true};
        }
    }
    // The lease is checked around the resolution, so a map of a Core installed meanwhile is never used.
    if (!key) {
        ZARN_TRY(check());
    }
    auto properties = std::make_shared<const platform_config::PlatformPropertyMap>(
        ZARN_TRY(platform_config::resolve_platform_properties(request, board)));
    ZARN_TRY(check());
    // The key is made again because folders may have moved during the resolution. A different key
    // means the map may not belong to either state, so it is returned but not stored. A request
    // that had no key before and has one now may be stored.
    const std::optional<LeasedPropertiesKey> again =
        ZARN_TRY(leased_properties_cache_key(request, board, builds_root, lease));
    if (again && (!key || *again == *key) &&
        !platform_config::preflight_board_runtime(*properties).blocked()) {
        // The pointer is copied here and moved only in the return, so the table and the caller
        // share one map.
        cache.store(*again, properties, toolchain_identity::managed_package_generation());
    }
    return LeasedProperties{std::move(properties), false};
}

}  // namespace zarn::engine::pipeline
