#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "cli/compile/content_digest.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/owned_folder.hpp"

namespace zarn::cli::compile {

// The build_cache settings: where compiled cores and default build folders live and how long they stay.
struct BuildCacheSettings {
    std::filesystem::path folder;
    // Read-only caches of the same layout, searched in order for a core the folder does not hold.
    std::vector<std::filesystem::path> extra_folders;
    unsigned compilations_before_purge = 10;  // 0: never purged
    std::chrono::nanoseconds ttl = std::chrono::hours(720);
    // Our own bound beside the purge, which the product's settings turn off: each folder of kept entries
    // ("cores", "discovery", "units", "searches", "libraries", "partitions") holds at most this many bytes.
    std::uint64_t entry_folder_bytes = std::uint64_t{128} << 20;
};

// A duration as the CLI's settings write it ("87600h", "1h30m", "1.5s", "300ms"); a bare number
// counts nanoseconds. None for anything else.
std::optional<std::chrono::nanoseconds> parse_duration(std::string_view text);

// What a compiled core archive depends on. Build folders share an archive when these are equal.
struct CoreCacheInputs {
    std::string fqbn;
    // Replaced by a placeholder inside the commands, so that every build folder gets the same key.
    std::string build_path;
    std::vector<std::vector<std::string>> commands;  // every command that makes the archive, in order
    // Core and variant files (relative name, content digest) and programs (path, identity).
    std::vector<std::pair<std::string, std::string>> files;
};

// The entry name of a core archive: 64 hexadecimal digits.
std::string core_cache_key(const CoreCacheInputs& inputs);

// The cache folder shared by every build. Entries are published whole (built in a temporary folder,
// then renamed), verified by their digest when read, and removed when found damaged.
class BuildCache {
public:
    // Creates the folder (0700) when missing. Refused unless it is a real folder (no link) owned by
    // this user that no one else can write: a planted archive would end up in the firmware.
    static Result<BuildCache> open(const BuildCacheSettings& settings);

    // A core archive, with the objects it was made of, copied out of the cache.
    struct RestoredCore {
        KeptDigest archive;           // of the copy, from the bytes written to it
        std::filesystem::path entry;  // where it came from
    };
    // Copies the archive of an intact core entry to `destination`: the folder's entry, renewing its
    // lifetime, else the first of the extra folders that holds one. A damaged entry of the folder is
    // removed; the extra folders are only read, and only where no one but their owner (this user or
    // root) can write.
    std::optional<RestoredCore> restore_core(std::string_view key,
                                             const std::filesystem::path& destination) const;
    // Copies the objects of the entry an archive was restored from to their places in `folder`, each
    // verified; false when one is missing or damaged (a damaged entry of the folder is removed).
    bool restore_core_objects(const RestoredCore& restored, const std::filesystem::path& folder) const;
    // Publishes a copy of an archive and of the objects it was made of (below the archive's folder); an
    // entry that appeared meanwhile is kept. What the publications of killed builds left is removed
    // first. The path names the entry.
    Result<std::filesystem::path> publish_core(std::string_view key, const std::filesystem::path& archive,
                                               const std::vector<std::filesystem::path>& objects) const;
    std::filesystem::path core_entry(std::string_view key) const;
    // Where the library discovery of `key` (a `discovery_key`) is kept for every build folder.
    std::filesystem::path discovery_entry(std::string_view key) const;
    // Where the last translation unit made of a merged sketch of `key` is kept for every build folder.
    std::filesystem::path sketch_unit_entry(std::string_view key) const;
    // Where the compiler's search list of the probe of `key` is kept for every build folder.
    std::filesystem::path compiler_search_entry(std::string_view key) const;
    // Where the libraries of a folder of libraries of `key` are kept for the next compile.
    std::filesystem::path library_index_entry(std::string_view key) const;
    // Where a toolchain's answer of `key` to whether its link runs its partitions side by side alike is kept.
    std::filesystem::path link_partitions_entry(std::string_view key) const;
    // A new folder beside those answers for the outputs of a link that checks one, held by this process
    // and removed with it; what the checks of killed processes left goes first. None when it cannot be made.
    std::unique_ptr<platform::fs::OwnedFolder> partition_check_folder() const;

    // Counts `entry`, just written to one of the folders of kept entries, against the folder's byte
    // budget (`platform::fs::count_kept`): past it, what killed writes left and the least recently used
    // entries of the folder go (a use renews an entry's time, `mark_used`), `entry` last, until a quarter
    // of the budget is free again.
    void count_kept(const std::filesystem::path& entry) const;
    // Writes `text` to `entry` of a folder of kept entries and counts it; a failed write only costs the
    // next build folder a run. An entry that holds `text` already is only marked used.
    void keep(const std::filesystem::path& entry, std::string_view text) const;

    // Counts a compilation; every `compilations_before_purge`-th one removes the cores and build folders
    // of the cache not used for `ttl`. `in_use` is kept whatever its age.
    void count_compilation(const std::filesystem::path& in_use) const;

private:
    explicit BuildCache(BuildCacheSettings settings) : m_settings(std::move(settings)) {}

    BuildCacheSettings m_settings;
};

// The default build folder of a sketch below the cache folder: "sketches/" + a digest of its path.
std::filesystem::path default_build_folder(const std::filesystem::path& cache_folder,
                                           const std::filesystem::path& sketch_folder);

// Renews the lifetime of an entry of the cache.
using platform::fs::mark_used;

// Removes what the cache holds (the parts of every board, and "cores", "sketches", "discovery", "units",
// "searches", "libraries", "partitions" and its counters, the layout of a cache without parts); other
// files in the folder stay.
Result<void> clean_build_cache(const std::filesystem::path& folder);

}  // namespace zarn::cli::compile
