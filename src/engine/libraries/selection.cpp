/*
 * Decides which library folder serves each header a sketch includes. Candidates are indexed by the
 * match keys of their files, each header takes the best ranked provider, and the chosen folders,
 * or shims of them, are gathered with a report line each and a list of headers nobody provides.
 * The latest selection is kept in the context under a key made from its inputs and guarded by a
 * mutex, so an unchanged request is answered without ranking again. A separate step drops
 * libraries whose requested headers a core platform library of the same identity also provides.
 */
#include "engine/libraries/selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/block_packages.hpp"
#include "engine/libraries/include_directives.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/shims.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

using Rank = std::tuple<std::uint8_t, bool, int, int, int, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, std::size_t>;

// Upper bound that turns a component count into a score where larger is better.
constexpr std::size_t k_max_components = 65535;

std::size_t component_count(const stdfs::path& folder) {
    return static_cast<std::size_t>(std::distance(folder.begin(), folder.end()));
}

// The shorter path gets the larger value: "/a/b/C" has 4 components and gives 65531, "/a/b/c/D"
// has 5 and gives 65530. Without the `min` a longer path than the bound would wrap round to a huge
// score.
std::size_t shortness(const stdfs::path& folder) {
    return k_max_components - std::min(component_count(folder), k_max_components);
}

// Tuples compare from left to right, so a later field counts only when all earlier ones are equal:
// a higher priority beats any version, and path length is the last resort. Moving a field changes
// which library wins.
Rank rank_of(const LibraryCandidate& candidate, std::string_view header, std::string_view architecture) {
    const VersionNumbers version = version_or_zero(candidate.metadata);
    return {candidate.priority,
            supports_architecture(candidate.metadata, architecture),
            include_match_score(candidate, header),
            name_affinity_score(candidate, header),
            provided_header_score(candidate, header),
            version[0],
            version[1],
            version[2],
            version[3],
            shortness(candidate.folder)};
}

bool has_src_layout(const stdfs::path& folder) {
    return file_name_is(folder, "src") || platform::fs::disk::is_folder(folder / "src");
}

// Everything `compute_selection` decides by must go into this key, or an outdated selection would
// be handed out again. Order counts as well: headers in another order give another key, as do
// candidates, whose order settles ties.
std::uint64_t selection_key(const std::vector<std::string>& headers,
                            const std::vector<LibraryCandidate>& candidates, std::string_view architecture) {
    KeyHasher hasher;
    hasher.text(text::to_ascii_lowercase(text::trim_white_space(architecture)));
    for (const std::string& header : headers) {
        hasher.text(text::trim_white_space(header));
    }
    for (const LibraryCandidate& candidate : candidates) {
        hasher.text(path_key(candidate.folder));
        hasher.u64(library_tree_signature(candidate.folder));
        hasher.byte(candidate.priority);
    }
    return hasher.finish();
}

void push_unique_path(std::vector<stdfs::path>& list, const stdfs::path& path) {
    if (std::find(list.begin(), list.end(), path) == list.end()) {
        list.push_back(path);
    }
}

LibrarySelection compute_selection(LibraryContext& context, const std::vector<std::string>& headers,
                                   const std::vector<LibraryCandidate>& candidates,
                                   std::string_view architecture) {
    // Maps a match key to the positions of the candidates with such a file, in ascending order. A
    // position may appear twice under one key when two of its files share it; that is harmless,
    // because equal ranks never replace the best.
    std::map<std::string, std::vector<std::size_t>> providers;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        for (const std::string& file : candidates[i].source_files) {
            for (const std::string& key : path_text::path_match_keys(file)) {
                providers[key].push_back(i);
            }
        }
    }
    LibrarySelection selection;
    std::map<std::size_t, std::string> first_header;  // chosen position -> the first header it provided
    for (const std::string& header : headers) {
        const std::vector<std::size_t>* competing = nullptr;
        // Keys are tried in the order `path_match_keys` gives them, and the first one with a
        // provider settles who competes; providers under later keys are not added.
        for (const std::string& key : path_text::path_match_keys(header)) {
            if (const auto found = providers.find(key); found != providers.end()) {
                competing = &found->second;
                break;
            }
        }
        if (competing == nullptr) {
            selection.unresolved.push_back(header);
            continue;
        }
        const std::size_t best = pick_best_library_candidate(*competing, candidates, header, architecture);
        // `emplace` leaves an existing entry alone, so a library that serves several headers stays
        // tied to the first of them.
        first_header.emplace(best, header);
        const stdfs::path folder = prepare_library_shim(context.shims, candidates[best].folder, header);
        push_unique_path(selection.libraries, folder);
        selection.report.push_back(fmt::format("{} -> {}", header, display_text(folder)));
    }
    for (const auto& [position, header] : first_header) {
        const stdfs::path folder = prepare_library_shim(context.shims, candidates[position].folder, header);
        if (std::find(selection.libraries.begin(), selection.libraries.end(), folder) ==
            selection.libraries.end()) {
            selection.libraries.push_back(folder);
            selection.report.push_back(fmt::format("(dep) {} -> {}", header, display_text(folder)));
        }
    }
    // A block package's other libraries come along; the package is known by its own folder, since
    // the folder built may be a shim of it.
    for (const auto& [position, header] : first_header) {
        if (const std::optional<stdfs::path> package =
                resolve_block_library_root(candidates[position].folder)) {
            // A package whose scan fails adds no siblings; the libraries already chosen stay in
            // the selection.
            if (const auto siblings = scan_package_arduino_libraries(*package)) {
                for (const stdfs::path& sibling : *siblings) {
                    push_unique_path(selection.libraries, sibling);
                }
            }
        }
    }
    // From here on the folders no longer follow the order of the headers; the report still does.
    selection.libraries = canonicalize_and_sort_paths(selection.libraries);
    return selection;
}

}  // namespace

std::set<std::string> collect_sketch_include_headers(std::string_view sketch_code,
                                                     const SourceFiles* scope_sources) {
    std::set<std::string> headers = scan_include_directives(sketch_code);
    if (scope_sources == nullptr) {
        return headers;
    }
    for (const auto& [name, content] : *scope_sources) {
        headers.merge(scan_include_directives(text::to_valid_utf8(content)));
    }
    // Needs its own pass after all sources were scanned. If each name were erased while merging, a
    // later file that includes "a.h" would put it back after "a.h" itself had been handled. Only
    // an exact name is erased, so an include of "sub/a.h" stays when the source is named "a.h".
    for (const auto& [name, content] : *scope_sources) {
        headers.erase(name);
    }
    return headers;
}

LibrarySelection resolve_zarn_library_candidates(LibraryContext& context,
                                                 const std::vector<std::string>& headers,
                                                 const std::vector<LibraryCandidate>& candidates,
                                                 std::string_view architecture) {
    // Computed before the lock is taken, since it reads a signature for each candidate's folder
    // and would hold up other callers.
    const std::uint64_t key = selection_key(headers, candidates, architecture);
    {
        std::lock_guard lock(context.selection_mutex);
        const auto& slot = context.selection_slot;
        // The key covers the candidates' folders but not the shim folders a selection may name, so
        // each selected folder must still exist before the kept result is used again.
        if (slot && slot->first == key &&
            std::all_of(slot->second->libraries.begin(), slot->second->libraries.end(),
                        [](const stdfs::path& folder) { return platform::fs::disk::exists(folder); })) {
            return *slot->second;
        }
    }
    // Runs without the lock, so two callers with the same key may both compute. The slot holds one
    // selection, and whoever finishes last fills it.
    LibrarySelection selection = compute_selection(context, headers, candidates, architecture);
    {
        std::lock_guard lock(context.selection_mutex);
        context.selection_slot.emplace(key, std::make_shared<const LibrarySelection>(selection));
    }
    return selection;
}

// `positions` must not be empty, since the first one is taken as the starting best. Only a
// strictly greater rank replaces it, so of equal candidates the one listed first wins.
std::size_t pick_best_library_candidate(const std::vector<std::size_t>& positions,
                                        const std::vector<LibraryCandidate>& candidates,
                                        std::string_view header, std::string_view architecture) {
    std::size_t best = positions.front();
    Rank best_rank = rank_of(candidates[best], header, architecture);
    for (std::size_t i = 1; i < positions.size(); ++i) {
        const Rank rank = rank_of(candidates[positions[i]], header, architecture);
        if (rank > best_rank) {
            best = positions[i];
            best_rank = rank;
        }
    }
    return best;
}

// Scores what the metadata declares, not what files exist: 3 when the declared include matches
// under a key with a folder part, 2 for a bare name, 0 for none. The first matching key decides.
int include_match_score(const LibraryCandidate& candidate, std::string_view header) {
    for (const std::string& key : path_text::path_match_keys(header)) {
        if (candidate.metadata.includes.contains(key)) {
            return key.find('/') != std::string::npos ? 3 : 2;
        }
    }
    return 0;
}

// Scores 3 when a library name equals the header's stem, 2 when one contains the other, 1 when the
// name contains a longer letter run of the stem. For the key "ds18b20sensor" the runs are "ds",
// "b" and "sensor", and only "sensor" is long enough: a library named "ds18b20" scores 2 and
// "sensorkit" scores 1.
int name_affinity_score(const LibraryCandidate& candidate, std::string_view header) {
    const stdfs::path header_path{std::string(header)};
    const std::string stem = header_path.stem().native();
    // A stem that is empty or not valid UTF-8 is replaced by the whole header text.
    const std::string key =
        lowercase_path_key(!stem.empty() && text::is_valid_utf8(stem) ? stem : std::string(header));
    if (key.empty()) {
        return 0;
    }
    std::vector<std::string> runs;
    std::string run;
    // The added "0" acts as an end mark: runs are stored only when a digit is met, so without it
    // the last run would be lost.
    for (const char c : key + "0") {
        if (c >= '0' && c <= '9') {
            if (run.size() > 3) {
                runs.push_back(run);
            }
            run.clear();
        } else {
            run += c;
        }
    }
    int score = 0;
    for (const std::string& name : library_name_candidates(candidate.folder, candidate.metadata)) {
        if (name == key) {
            return 3;
        }
        if (name.find(key) != std::string::npos || key.find(name) != std::string::npos) {
            score = std::max(score, 2);
        }
        for (const std::string& segment : runs) {
            if (name.find(segment) != std::string::npos) {
                score = std::max(score, 1);
            }
        }
    }
    return score;
}

// With a "src" layout the whole normalized path must be equal; otherwise one shared match key is
// enough. Both ways give 3 for a key with a folder part and 2 for a bare name.
int provided_header_score(const LibraryCandidate& candidate, std::string_view header) {
    if (has_src_layout(candidate.folder)) {
        const std::optional<std::string> key = normalize_include_key(header);
        if (!key) {
            return 0;
        }
        for (const std::string& file : candidate.source_files) {
            // `key` holds a value here, so a file whose name cannot be normalized never compares
            // equal.
            if (normalize_include_key(file) == key) {
                return key->find('/') != std::string::npos ? 3 : 2;
            }
        }
        return 0;
    }
    std::set<std::string> provided;
    for (const std::string& file : candidate.source_files) {
        for (std::string& key : path_text::path_match_keys(file)) {
            provided.insert(std::move(key));
        }
    }
    for (const std::string& key : path_text::path_match_keys(header)) {
        if (provided.contains(key)) {
            return key.find('/') != std::string::npos ? 3 : 2;
        }
    }
    return 0;
}

// Gives up to three keys: the folder's name, the declared name and the declared id. Two libraries
// count as the same one when any key is shared, so a renamed folder is still recognized by its
// metadata.
std::set<std::string> library_identity_keys(const stdfs::path& folder) {
    std::set<std::string> keys;
    if (const std::optional<std::string> name = library_name_from_folder(folder)) {
        if (std::string key = lowercase_path_key(*name); !key.empty()) {
            keys.insert(std::move(key));
        }
    }
    const LibraryMetadata metadata = read_library_metadata(folder);
    for (const std::optional<std::string>& declared : {metadata.name, metadata.id}) {
        if (declared && !declared->empty()) {
            keys.insert(*declared);
        }
    }
    return keys;
}

// A library is skipped only if it shares an identity key with a core library and both provide the
// same requested header. If both are "Servo" and hold "Servo.h", a request for "Servo.h" skips it;
// a request for just "Extra.h", which the core one lacks, keeps it.
std::pair<std::vector<stdfs::path>, std::vector<std::string>> index_libraries_by_header(
    LibraryContext& context, const std::vector<stdfs::path>& libraries,
    const std::vector<stdfs::path>& core_platform_libraries, const std::vector<std::string>& headers) {
    // With any of the three lists empty nothing can be shadowed, so all libraries are returned
    // without reading their metadata.
    if (headers.empty() || core_platform_libraries.empty() || libraries.empty()) {
        return {libraries, {}};
    }
    std::map<std::string, std::vector<stdfs::path>> core_by_key;
    for (const stdfs::path& core : core_platform_libraries) {
        for (const std::string& key : library_identity_keys(core)) {
            core_by_key[key].push_back(core);
        }
    }
    std::set<std::string> requested;
    for (const std::string& header : headers) {
        for (std::string& key : path_text::path_match_keys(header)) {
            requested.insert(std::move(key));
        }
    }
    std::vector<stdfs::path> kept;
    std::vector<std::string> skipped;
    for (const stdfs::path& library : libraries) {
        std::set<std::string> rival_folders;
        std::set<std::string> rival_keys;
        for (const std::string& key : library_identity_keys(library)) {
            const auto found = core_by_key.find(key);
            if (found == core_by_key.end()) {
                continue;
            }
            for (const stdfs::path& rival : found->second) {
                // One core library can be found through its name and its id; its headers are
                // gathered once.
                if (!rival_folders.insert(path_key(rival)).second) {
                    continue;
                }
                for (const std::string& file : context.library_header_files_cached(rival)) {
                    for (std::string& match : path_text::path_match_keys(file)) {
                        rival_keys.insert(std::move(match));
                    }
                }
            }
        }
        bool shadowed = false;
        if (!rival_folders.empty()) {
            for (const std::string& file : context.library_header_files_cached(library)) {
                for (const std::string& match : path_text::path_match_keys(file)) {
                    // The same match key must be requested and provided by the rival. Two
                    // different headers that each meet one condition do not shadow the library.
                    shadowed = shadowed || (requested.contains(match) && rival_keys.contains(match));
                }
            }
        }
        if (shadowed) {
            skipped.push_back(display_text(library));
        } else {
            kept.push_back(library);
        }
    }
    return {std::move(kept), std::move(skipped)};
}

}  // namespace zarn::engine::libraries
