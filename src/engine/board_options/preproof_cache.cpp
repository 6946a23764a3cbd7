#include "engine/board_options/preproof_cache.hpp"

#include <algorithm>
#include <iterator>

namespace zarn::engine::board_options {

std::optional<CompileTargetProof> CompileTargetPreproofCache::lookup_compile_target_preproof(
    std::string_view fqbn, std::uint64_t package_generation, std::chrono::steady_clock::time_point now) {
    std::lock_guard guard(m_lock);
    std::erase_if(m_entries, [&](const auto& entry) {
        return entry.second.package_generation != package_generation ||
               now - entry.second.stored_at > k_max_age;
    });
    const auto found = m_entries.find(fqbn);
    return found == m_entries.end() ? std::nullopt : std::optional(found->second);
}

void CompileTargetPreproofCache::cache_compile_target_preproof(std::string fqbn, CompileTargetProof proof) {
    std::lock_guard guard(m_lock);
    if (m_entries.size() >= k_max_entries && !m_entries.contains(fqbn)) {
        const auto oldest = std::ranges::min_element(
            m_entries, [](const auto& a, const auto& b) { return a.second.stored_at < b.second.stored_at; });
        m_entries.erase(oldest);
    }
    m_entries.insert_or_assign(std::move(fqbn), std::move(proof));
}

std::size_t CompileTargetPreproofCache::size() const {
    std::lock_guard guard(m_lock);
    return m_entries.size();
}

}  // namespace zarn::engine::board_options
