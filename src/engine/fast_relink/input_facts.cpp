/*
 * Remembers file system answers in two maps, one for working folders and one for file times,
 * behind a single mutex. Each lookup checks its map under the lock, asks the disk without it, then
 * stores the answer under the lock again.
 */
#include "engine/fast_relink/input_facts.hpp"

#include "engine/build_services/real_paths.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;

InputFacts::InputFacts(const fs::path& toolchain_root)
    : m_root(toolchain_root), m_base(build_services::canonical_real_directory(toolchain_root)) {}

std::optional<fs::path> InputFacts::working_folder(std::string_view directory) {
    {
        const std::scoped_lock lock(m_mutex);
        // A stored "none" is an answer too: a folder that did not resolve is not looked up again.
        if (const auto known = m_folders.find(directory); known != m_folders.end()) {
            return known->second;
        }
    }
    // Looked up outside the lock; of two threads asking at once, the first answer stored is the one
    // both keep.
    std::optional<fs::path> folder = build_services::resolve_relative_to_base(directory, m_root);
    const std::scoped_lock lock(m_mutex);
    return m_folders.try_emplace(std::string(directory), std::move(folder)).first->second;
}

std::optional<platform::fs::uint128> InputFacts::regular_file_time(const std::string& path) {
    {
        const std::scoped_lock lock(m_mutex);
        if (const auto known = m_times.find(path); known != m_times.end()) {
            return known->second;
        }
    }
    // The disk is asked without the lock, so a slow file does not hold up other threads.
    const std::optional<platform::fs::uint128> time = platform::fs::regular_file_modified_millis(path);
    const std::scoped_lock lock(m_mutex);
    return m_times.try_emplace(path, time).first->second;
}

// "/b" and "x.h" give "/b/x.h", and "/b/" gives the same without a second separator. A name that
// starts with the separator is returned as it is, and an empty folder adds nothing in front.
std::string InputFacts::input_path(const fs::path& folder, std::string_view named) {
    if (named.starts_with(fs::path::preferred_separator)) {
        return std::string(named);
    }
    std::string joined = folder.native();
    if (!joined.empty() && !joined.ends_with(fs::path::preferred_separator)) {
        joined += fs::path::preferred_separator;
    }
    return joined += named;
}

}  // namespace zarn::engine::fast_relink
