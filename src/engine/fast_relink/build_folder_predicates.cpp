/*
 * Answers questions about a build folder for a fast relink: which compile rows survive a prune,
 * how new an object's inputs are, which library root the platform supplies, and which libraries
 * declare special link needs. The functions share no state here, though newest_dependency_mtime
 * looks times and folders up through the InputFacts its caller passes in. Doubtful input yields a
 * plain result instead of an error: an unknown time, or an empty list.
 */
#include "engine/fast_relink/build_folder_predicates.hpp"

#include <algorithm>
#include <system_error>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/file_identity.hpp"
#include "engine/build_services/library_root_probes.hpp"
#include "engine/build_services/make_depfile.hpp"
#include "engine/build_services/relink_evidence.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;
using path_text::to_forward_slash_path;

namespace {

// 16 × 2^20 = 16777216 bytes.
constexpr std::size_t k_max_depfile_bytes = std::size_t{16} << 20;

// Compares text, not path components: the prefix "/a/lib" also matches "/a/library/x.cpp", so a
// prefix meant as a folder needs its trailing slash. An empty prefix matches everything, and an
// empty list matches nothing.
bool starts_with_any(const std::string& text, const std::vector<std::string>& prefixes) {
    return std::ranges::any_of(prefixes, [&](const std::string& prefix) { return text.starts_with(prefix); });
}

}  // namespace

bool is_build_core_dir(const fs::path& build_folder, const fs::path& path) {
    return pipeline::path_is_same_or_under(path, build_folder / "core");
}

// A row is kept as soon as one test holds: it is a sketch unit, its object lies under the build
// folder's core, its source lies under build.core.path, or its source starts with a root prefix.
bool keep_ccdb_row_on_prune(const fs::path& build_folder,
                            const platform_config::PlatformPropertyMap& properties,
                            const std::vector<std::string>& root_prefixes, const CompileCommandEntry& row) {
    if (build_services::is_sketch_unit_entry(row)) {
        return true;
    }
    if (const auto object = build_services::ccdb_entry_output_path(row);
        object && is_build_core_dir(build_folder, *object)) {
        return true;
    }
    const fs::path file = build_services::resolve_entry_path(row);
    if (const auto core = properties.find("build.core.path");
        core != properties.end() && pipeline::path_is_same_or_under(file, fs::path(core->second))) {
        return true;
    }
    if (starts_with_any(to_forward_slash_path(file), root_prefixes)) {
        return true;
    }
    // Second try with the canonical path, for a source that is named through a link but lies below
    // a root. Without a canonical path the row is dropped.
    const std::optional<fs::path> resolved = build_services::canonical_path(file);
    return resolved && starts_with_any(to_forward_slash_path(*resolved), root_prefixes);
}

// Takes the maximum over the source and every dependency the depfile lists. One input without a
// time makes the whole result k_unknown_input_time, since a maximum that passed over it could make
// the object look up to date.
platform::fs::uint128 newest_dependency_mtime(const CompileCommandEntry& row, const fs::path& object,
                                              const fs::path& source, InputFacts& facts) {
    const fs::path depfile = build_services::dependency_file_of(object);
    // Without a depfile the exact headers are unknown, so the newest header of the source's folder
    // stands in for them.
    if (!platform::fs::disk::is_file(depfile)) {
        const platform::fs::uint128 modified = platform::fs::file_modified_millis(source);
        return source.has_parent_path()
                   ? std::max(modified, pipeline::newest_header_mtime(source.parent_path()))
                   : modified;
    }
    const std::optional<platform::fs::uint128> source_time = facts.regular_file_time(source);
    if (!source_time) {
        return k_unknown_input_time;
    }
    platform::fs::uint128 newest = *source_time;
    const std::optional<std::string> text = build_services::read_text_file(depfile, k_max_depfile_bytes);
    const std::vector<std::string> dependencies =
        text ? build_services::parse_make_depfile(*text) : std::vector<std::string>{};
    // Relative names in the depfile are resolved against the row's working folder, so without that
    // folder they cannot be looked up. An unreadable depfile arrives here as an empty list and
    // ends the same way.
    const std::optional<fs::path> base = facts.working_folder(row.directory);
    if (dependencies.empty() || !base) {
        return k_unknown_input_time;
    }
    for (const std::string& dependency : dependencies) {
        const std::optional<platform::fs::uint128> time =
            facts.regular_file_time(InputFacts::input_path(*base, dependency));
        if (!time) {
            return k_unknown_input_time;
        }
        newest = std::max(newest, *time);
    }
    return newest;
}

// Returns one folder or none: the platform's "libraries" folder, provided it exists and lies
// inside the toolchain's "packages". Both paths are made canonical before the comparison, so a
// link leading out of packages does not count as inside.
std::vector<fs::path> platform_library_roots(const platform_config::PlatformPropertyMap& properties,
                                             const fs::path& toolchain_root) {
    const std::optional<fs::path> packages = build_services::canonical_path(toolchain_root / "packages");
    const auto platform = properties.find("runtime.platform.path");
    if (!packages || platform == properties.end()) {
        return {};
    }
    // White space goes first so that the quotes are at the ends when they are trimmed.
    const std::string_view value = text::trim_byte(text::trim_white_space(platform->second), '"');
    // An empty value would otherwise turn into the relative path "libraries", looked up in the
    // current folder.
    if (value.empty()) {
        return {};
    }
    const std::optional<fs::path> libraries =
        build_services::canonical_path(fs::path(std::string(value)) / "libraries");
    if (!libraries || !platform::fs::disk::is_folder(*libraries) ||
        !path_text::is_same_or_below(*libraries, *packages)) {
        return {};
    }
    return {*libraries};
}

std::vector<std::string> library_link_semantics_reasons(const std::vector<fs::path>& folders) {
    std::vector<std::string> reasons;
    for (const fs::path& folder : folders) {
        if (std::optional<std::string> reason = build_services::library_link_declaration(folder)) {
            reasons.push_back(std::move(*reason));
        }
    }
    // std::unique drops only neighbouring duplicates, so sorting must come first: b, a, b becomes
    // a, b, b and then a, b. It also makes the result independent of the folder order.
    std::ranges::sort(reasons);
    reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
    return reasons;
}

}  // namespace zarn::engine::fast_relink
