/*
 * Answers two questions about libraries by looking at the disk: which headers a source tree
 * includes, and which platform library supplies a given header. The first walks a folder and adds
 * what the shared preprocessor probe finds to a set owned by the caller. The second asks the
 * sketch's libraries and turns to the platform's only when none of them has the header. The scan
 * passes over what it cannot read, while the provider search fails as soon as one level offers two
 * candidates.
 */
#include "engine/fast_relink/header_scan.hpp"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/library_root_probes.hpp"
#include "engine/build_services/sketch_scan.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;

namespace {

// A source larger than this contributes nothing.
constexpr std::size_t k_scanned_file_max_bytes = 16 * 1024 * 1024;

// Matches the whole name without regard to ASCII case: "Examples" is skipped, "example" is not.
bool is_skipped_folder(const fs::path& name) {
    const std::string lowered = text::to_ascii_lowercase(name.string());
    return lowered == "test" || lowered == "tests" || lowered == "extras" || lowered == "examples";
}

// Only the extension counts, in any case, so "b.HPP" is read and "c.txt" is not. Other source
// extensions, such as ".cc" or ".ino", are not read either.
bool is_scanned_file(const fs::path& name) {
    const std::string lowered = text::to_ascii_lowercase(path_text::path_to_text(name.extension()));
    return lowered == ".h" || lowered == ".c" || lowered == ".hh" || lowered == ".hpp" || lowered == ".hxx" ||
           lowered == ".cpp";
}

// The folders directly inside the platform library folders that stay inside them.
std::vector<fs::path> platform_candidates(const std::vector<fs::path>& platform_folders) {
    std::vector<fs::path> candidates;
    for (const fs::path& folder : platform_folders) {
        std::error_code error;
        const fs::path canonical = fs::canonical(folder, error);
        // A platform folder that cannot be resolved or listed adds no candidates; it does not fail
        // the search.
        if (error) {
            continue;
        }
        const auto listed = platform::fs::folder_entries(canonical);
        if (!listed) {
            continue;
        }
        for (const platform::fs::FolderEntry& listed_entry : *listed) {
            // Resolved before the containment test, so a link inside the platform folder that
            // leads out of it is judged by its target and dropped.
            const fs::path entry = fs::canonical(listed_entry.path, error);
            if (error) {
                error.clear();
                continue;
            }
            if (entry != canonical && platform::fs::disk::is_folder(entry) &&
                path_text::path_below(entry, canonical)) {
                candidates.push_back(entry);
            }
            error.clear();
        }
    }
    return candidates;
}

std::string ambiguity(std::string_view where, std::string_view header,
                      const std::vector<std::string>& providers) {
    // Names the level, the header, the number of providers and their roots, for example "Wire.h
    // has 2 canonical providers [/p/Q, /p/R]".
    return fmt::format("Fast Relink header provider is ambiguous in {}: {} has {} canonical providers [{}]",
                       where, header, providers.size(), fmt::join(providers, ", "));
}

}  // namespace

void collect_tree_header_includes(const fs::path& folder, std::size_t depth,
                                  std::set<std::string>& includes) {
    // Also keeps the unsigned subtraction below from wrapping: depth 9 would compute 8 - 9. At
    // depth 0 the walk gets 8 - 0 + 1 = 9 levels, which is eight nested folders and the files in
    // the eighth.
    if (depth > k_header_scan_depth_limit) {
        return;
    }
    // Links are followed so that a folder reached through one is scanned; no link below it is.
    const platform::fs::WalkRules rules{.depth = k_header_scan_depth_limit - depth + 1,
                                        .links = platform::fs::WalkLinks::follow};
    platform::fs::walk_tree(folder, rules, [&](const platform::fs::EntryIdentity& entry) {
        const fs::path path(entry.path);
        if (entry.link || entry.kind == platform::fs::WalkKind::missing) {
            return platform::fs::WalkStep::stay_out;
        }
        if (entry.kind == platform::fs::WalkKind::folder) {
            return is_skipped_folder(path.filename()) ? platform::fs::WalkStep::stay_out
                                                      : platform::fs::WalkStep::enter;
        }
        if (!is_scanned_file(path.filename())) {
            return platform::fs::WalkStep::stay_out;
        }
        // Anything but an ordinary file is refused at once, never waited on.
        const auto text = platform::fs::read_regular_file_bounded(path, k_scanned_file_max_bytes);
        // Files that are unreadable, too large or not valid UTF-8 are passed over silently, as
        // this function has no way to report an error.
        if (text && text::is_valid_utf8(*text)) {
            for (const std::string& header : build_services::preprocessor_dependency_probe(*text).headers) {
                includes.insert(header);
            }
        }
        return platform::fs::WalkStep::stay_out;
    });
}

Result<std::optional<std::string>> resolve_core_header_provider(const std::vector<fs::path>& sketch_roots,
                                                                const std::vector<fs::path>& platform_folders,
                                                                std::string_view header) {
    const std::vector<std::string> declared = build_services::library_root_walk(sketch_roots, header);
    // Decided before the platform is looked at, so two sketch libraries with the header fail even
    // if exactly one platform library has it.
    if (declared.size() >= 2) {
        return fail(ambiguity("explicit/declared libraries", header, declared));
    }
    // Empty here means the sketch already supplies the header and no platform library has to be
    // added. The same empty result further down means that nobody supplies it, and a caller cannot
    // tell the two apart.
    if (declared.size() == 1) {
        return std::nullopt;
    }
    const std::vector<std::string> platform =
        build_services::library_root_walk(platform_candidates(platform_folders), header);
    if (platform.size() >= 2) {
        return fail(ambiguity("the current Core platform", header, platform));
    }
    if (platform.empty()) {
        return std::nullopt;
    }
    return platform.front();
}

}  // namespace zarn::engine::fast_relink
