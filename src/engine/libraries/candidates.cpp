/*
 * Finds the library folders a board may compile against and remembers the last list found. A
 * request is first reduced to a key made of names, paths and modification times; if the remembered
 * slot has that key and the tree signatures of its libraries still hold, its shared list is
 * returned. Otherwise the search roots are read, folders and the libraries nested in them are
 * offered with a priority, and duplicates of one path key are merged. The slot is read and
 * replaced under candidate_mutex, while the disk work runs outside it.
 */
#include "engine/libraries/candidates.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <tuple>

#include "base/text/utf8.hpp"
#include "engine/libraries/block_packages.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/shims.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::libraries {

namespace stdfs = std::filesystem;

namespace {

// Compared with the lower-cased folder name, so new entries have to be written in lower case.
constexpr std::array k_never_library_names = {"fl",      "fx",      "docs",     "extras",   "sensors",
                                              "utility", "drivers", "lib8tion", "examples", "platforms"};

// The 128-bit time is fed as its low half and then its high half.
void feed_time(KeyHasher& hasher, const stdfs::path& path) {
    const platform::fs::uint128 millis = platform::fs::file_modified_millis(path);
    hasher.u128(static_cast<std::uint64_t>(millis), static_cast<std::uint64_t>(millis >> 64));
}

std::string lower_lossy_name(const stdfs::path& entry) {
    return text::to_ascii_lowercase(lossy_file_name(entry));
}

struct Root {
    stdfs::path folder;
    std::uint8_t priority;
    std::vector<std::string> excluded_names;  // entries skipped by exact name; only folders are offered then
};

std::vector<Root> candidate_roots(const LibraryContext& context, std::string_view base_key,
                                  std::string_view architecture, std::string_view board_key) {
    const stdfs::path& data_root = context.data_root;
    std::vector<Root> roots;
    if (context.desktop_data_root) {
        roots.push_back(
            {*context.desktop_data_root / "Zarn" / "boards" / board_key / "libraries", k_board_priority, {}});
    }
    // The general root skips entries named exactly like the base key, the board key or the
    // architecture. With "avr", libraries/avr is therefore not searched at general priority, and
    // its libraries come from the architecture root below with priority 1.
    roots.push_back({data_root / "libraries",
                     k_general_priority,
                     {std::string(base_key), std::string(board_key), std::string(architecture)}});
    if (architecture != "unknown") {
        roots.push_back({data_root / "libraries" / architecture, k_architecture_priority, {}});
    }
    return roots;
}

// Candidates pass through a scratch list into a map by path key, so a folder reached from several
// roots ends up in the result once, with the highest priority it was offered at.
std::vector<LibraryCandidate> collect_candidates(LibraryContext& context, std::string_view base_key,
                                                 std::string_view architecture, std::string_view board_key) {
    std::vector<LibraryCandidate> scratch;
    std::map<std::string, LibraryCandidate> by_key;
    const auto take = [&] {
        for (LibraryCandidate& candidate : scratch) {
            const std::string key = path_key(candidate.folder);
            const auto found = by_key.find(key);
            if (found == by_key.end()) {
                by_key.emplace(key, std::move(candidate));
            } else if (candidate.priority > found->second.priority) {
                // A strictly higher priority is needed to replace an entry: a folder found at 0
                // and again at 1 ends as 1, while a second find at the same priority leaves the
                // first in place.
                found->second = std::move(candidate);
            }
        }
        // The candidates were moved from or lost to a better one, so the list must be emptied
        // before the next entry is offered.
        scratch.clear();
    };
    const auto offer_root_entries = [&](const stdfs::path& root, std::uint8_t priority,
                                        const std::vector<std::string>& excluded) {
        for (const stdfs::path& entry : list_directory(root)) {
            const std::string name = entry.filename().native();
            // With an empty exclusion list plain files get past this test too; the two calls below
            // reject them by their own folder checks.
            if (!excluded.empty() && (!platform::fs::disk::is_folder(entry) ||
                                      std::find(excluded.begin(), excluded.end(), name) != excluded.end())) {
                continue;
            }
            // An entry can give candidates in both ways. A folder with headers but no source is
            // offered itself, yet does not count as a library folder, so the levels below it are
            // searched as well.
            push_library_candidate(context, scratch, entry, priority);
            add_nested_library_candidates(context, scratch, entry, priority);
            take();
        }
    };
    for (const Root& root : candidate_roots(context, base_key, architecture, board_key)) {
        offer_root_entries(root.folder, root.priority, root.excluded_names);
    }
    for (const stdfs::path& entry : list_directory(context.data_root)) {
        // Here the lib folder itself is the candidate, as in Tool/lib, and nothing nested in it is
        // searched. "libraries" is left out because it was read as a root above.
        if (entry.filename() != "libraries" && platform::fs::disk::is_folder(entry / "lib")) {
            push_library_candidate(context, scratch, entry / "lib", k_general_priority);
            take();
        }
    }
    offer_root_entries(context.data_root / "board-package-libraries" / board_key, k_board_priority, {});
    offer_root_entries(context.data_root / "libraries" / board_key, k_board_priority, {});
    std::vector<LibraryCandidate> candidates;
    candidates.reserve(by_key.size());
    for (auto& [key, candidate] : by_key) {
        candidates.push_back(std::move(candidate));
    }
    // The map is ordered by path key, which can differ from the folder as found, so the list is
    // sorted again by the folder callers see.
    std::sort(candidates.begin(), candidates.end(),
              [](const LibraryCandidate& a, const LibraryCandidate& b) { return a.folder < b.folder; });
    return candidates;
}

// Reduces the request and the state of the roots to one number without listing any headers. A
// change deep inside a library can leave it the same; cached_list_still_valid covers that for the
// libraries already listed.
std::uint64_t candidate_cache_key(const LibraryContext& context, const fqbn::BoardTarget& board,
                                  std::string_view base_key, std::string_view architecture,
                                  std::string_view board_key) {
    KeyHasher hasher;
    hasher.text(text::to_ascii_lowercase(board.text()));
    for (const std::string_view part : {architecture, base_key, board_key}) {
        hasher.text(text::to_ascii_lowercase(text::trim_white_space(part)));
    }
    if (context.desktop_data_root) {
        hash_library_root_fingerprint(
            hasher, *context.desktop_data_root / "Zarn" / "boards" / board_key / "libraries");
    }
    const stdfs::path& data_root = context.data_root;
    hasher.text(path_key(data_root));
    feed_time(hasher, data_root);
    if (platform::fs::disk::is_folder(data_root)) {
        struct Listed {
            std::string name;
            bool has_lib;
            stdfs::path entry;
        };
        std::vector<Listed> listed;
        for (const stdfs::path& entry : list_directory(data_root)) {
            if (!platform::fs::disk::is_folder(entry)) {
                continue;
            }
            std::string name = lower_lossy_name(entry);
            const bool has_lib = platform::fs::disk::is_folder(entry / "lib");
            // Other folders of the data root cannot give a candidate, so their own times stay out
            // of the key.
            if (name == "libraries" || name == "board-package-libraries" || has_lib) {
                listed.push_back({std::move(name), has_lib, entry});
            }
        }
        // Sorting by name keeps the key independent of the order the directory was listed in;
        // names that differ only in case keep their listed order.
        std::stable_sort(listed.begin(), listed.end(),
                         [](const Listed& a, const Listed& b) { return a.name < b.name; });
        for (const Listed& item : listed) {
            hasher.text(item.name);
            hasher.byte(item.has_lib ? 1 : 0);
            feed_time(hasher, item.entry);
            if (item.has_lib) {
                feed_time(hasher, item.entry / "lib");
            } else {
                // Zero takes the place of the lib folder's time, so an entry feeds the same number
                // of fields with or without one.
                hasher.u128(0);
            }
        }
    }
    hash_library_root_fingerprint(hasher, data_root / "libraries");
    hash_library_root_fingerprint(hasher, data_root / "libraries" / architecture);
    hash_library_root_fingerprint(hasher, data_root / "libraries" / base_key);
    hash_library_root_fingerprint(hasher, data_root / "board-package-libraries" / board_key);
    return hasher.finish();
}

// Computes the tree signature of the listed folders again and stops at the first that is gone or
// differs. An empty list passes, which leaves the decision to the key alone.
bool cached_list_still_valid(const LibraryContext::CandidateSlot& slot) {
    return std::all_of(slot.validation.begin(), slot.validation.end(), [](const auto& pair) {
        const stdfs::path folder(pair.first);
        // The link test lets a link with a missing target through to the signature comparison
        // instead of treating it as gone.
        return (platform::fs::disk::exists(folder) || platform::fs::disk::is_link(folder)) &&
               library_tree_signature(folder) == pair.second;
    });
}

}  // namespace

void push_library_candidate(LibraryContext& context, std::vector<LibraryCandidate>& list,
                            const stdfs::path& folder, std::uint8_t priority) {
    if (!platform::fs::disk::is_folder(folder)) {
        return;
    }
    std::set<std::string> headers = context.library_header_files_cached(folder);
    // Headers decide, not metadata: a folder holding nothing but library.properties is not added.
    // Testing this first also saves reading its metadata.
    if (headers.empty()) {
        return;
    }
    LibraryMetadata metadata = read_library_metadata(folder);
    metadata.dependencies.clear();
    list.push_back({folder, std::move(headers), std::move(metadata), priority});
}

void add_nested_library_candidates(LibraryContext& context, std::vector<LibraryCandidate>& list,
                                   const stdfs::path& folder, std::uint8_t priority) {
    if (!platform::fs::disk::is_folder(folder)) {
        return;
    }
    // Has to come before the library test: a block package may hold a library.json, which would
    // make it count as a plain library and end the search before its bundled libraries are
    // offered.
    if (is_block_library_root(folder)) {
        // When the scan fails nothing is added and the folder is not searched in any other way.
        if (const auto libraries = scan_package_arduino_libraries(folder)) {
            for (const stdfs::path& library : *libraries) {
                push_library_candidate(context, list, library, priority);
            }
        }
        return;
    }
    // A folder that is a library itself is offered by the caller, and its subfolders belong to it.
    if (is_library_folder(context, folder)) {
        return;
    }
    platform::fs::walk_tree(folder, library_walk_rules(2, DotFolders::walk),
                            [&](const platform::fs::EntryIdentity& entry) {
                                // The test for a real folder comes first, so the library test,
                                // which may list headers, is not run on other entries. A match
                                // does not alter the step returned below.
                                if (is_real_folder_entry(entry) && is_library_folder(context, entry.path)) {
                                    push_library_candidate(context, list, entry.path, priority);
                                }
                                return library_walk_step(entry);
                            });
}

bool is_library_folder(LibraryContext& context, const stdfs::path& folder) {
    if (!platform::fs::disk::is_folder(folder)) {
        return false;
    }
    const std::string name = folder.filename().native();
    // The name rule beats the markers: "utility" with a library.properties is still no library. A
    // name that is not valid UTF-8 is not compared and goes on to the tests below.
    if (text::is_valid_utf8(name) &&
        std::find(k_never_library_names.begin(), k_never_library_names.end(),
                  text::to_ascii_lowercase(name)) != k_never_library_names.end()) {
        return false;
    }
    for (const char* marker : {"library.properties", "library.json"}) {
        // The marker's presence is enough, even as a link whose target is missing; its content is
        // not read.
        if (platform::fs::disk::exists(folder / marker) || platform::fs::disk::is_link(folder / marker)) {
            return true;
        }
    }
    // The header listing comes from the cache and goes first, so a folder without headers never
    // costs a search for sources.
    return !context.library_header_files_cached(folder).empty() && dir_has_source_within_depth(folder, 4);
}

void hash_library_root_fingerprint(KeyHasher& hasher, const stdfs::path& root) {
    hasher.text(path_key(root));
    // Path and time are fed even for a missing root, before the early return, so several roots can
    // be hashed in a row with each one named.
    feed_time(hasher, root);
    if (!platform::fs::disk::is_folder(root)) {
        return;
    }
    struct Noted {
        std::string name;
        bool directory;
        platform::fs::uint128 time;
    };
    std::vector<Noted> noted;
    for (const stdfs::path& entry : list_directory(root)) {
        // The libraries of a block package lie deeper than the entries noted below, whose times
        // need not change with them, so their paths and tree signatures are fed as well.
        if (is_block_library_root(entry)) {
            const auto libraries = scan_package_arduino_libraries(entry);
            if (!libraries) {
                // The error text goes into the key, so a scan that later succeeds or fails
                // differently can give another key.
                hasher.text(libraries.error());
            } else {
                for (const stdfs::path& library : *libraries) {
                    hasher.text(path_key(library));
                    hasher.u128(library_tree_signature(library));
                }
            }
        }
        noted.push_back({lower_lossy_name(entry), platform::fs::disk::is_folder(entry),
                         platform::fs::file_modified_millis(entry)});
    }
    std::stable_sort(noted.begin(), noted.end(),
                     [](const Noted& a, const Noted& b) { return a.name < b.name; });
    for (const Noted& item : noted) {
        hasher.text(item.name);
        hasher.byte(item.directory ? 1 : 0);
        hasher.u128(static_cast<std::uint64_t>(item.time), static_cast<std::uint64_t>(item.time >> 64));
    }
}

CandidateList collect_library_candidates_cached(LibraryContext& context, const fqbn::BoardTarget& board,
                                                std::string_view architecture, std::string_view board_key) {
    const std::string base_key = base_fqbn_key(board);
    const std::uint64_t key = candidate_cache_key(context, board, base_key, architecture, board_key);
    // The slot is copied under the lock and checked after it is released, because the check reads
    // whole library trees. The copy shares ownership of the list, so another thread may replace
    // the slot meanwhile.
    std::optional<LibraryContext::CandidateSlot> cached;
    {
        std::lock_guard lock(context.candidate_mutex);
        if (context.candidate_slot && context.candidate_slot->key == key) {
            cached = context.candidate_slot;
        }
    }
    if (cached && cached_list_still_valid(*cached)) {
        return cached->candidates;
    }
    // Two threads may get here together; both collect, and the later one to store fills the slot.
    // Each still returns its own complete list.
    std::vector<LibraryCandidate> candidates = collect_candidates(context, base_key, architecture, board_key);
    LibraryContext::CandidateSlot slot{key, {}, nullptr};
    for (const LibraryCandidate& candidate : candidates) {
        slot.validation.emplace_back(path_key(candidate.folder), library_tree_signature(candidate.folder));
    }
    std::sort(slot.validation.begin(), slot.validation.end());
    // The list is constant from here on, so callers can share it without a lock and keep it after
    // the slot has moved on to another board.
    slot.candidates = std::make_shared<const std::vector<LibraryCandidate>>(std::move(candidates));
    {
        std::lock_guard lock(context.candidate_mutex);
        context.candidate_slot = slot;
    }
    return slot.candidates;
}

}  // namespace zarn::engine::libraries
