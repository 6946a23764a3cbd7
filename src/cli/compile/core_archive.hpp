#pragma once

// The core archive: core/core.a kept from the last build, taken from the build cache or archived from
// the core's objects.

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli/compile/build_steps.hpp"
#include "cli/compile/content_digest.hpp"

namespace zarn::cli::compile::steps {

enum class CoreSource { previous_build, build_cache, compile };

struct CoreRecord {
    std::string key;
    KeptDigest archive;
};

// Files by name below the core's or the variant's folder ("core/..." or "variant/..."), each with its stamp.
using CoreFiles = std::vector<std::pair<std::string, std::string>>;

// A folder of the core as one walk of it sees it, for its compiles and its key: every file below it
// (links to files followed, links to folders not entered, dot folders entered: any file may reach the
// archive), and the sources among them (`is_tree_source`).
struct CoreTree {
    std::vector<stdfs::path> sources;  // sorted
    CoreFiles files;                   // sorted
};
CoreTree walk_core_tree(const stdfs::path& folder, std::string_view label);

stdfs::path core_archive(const Build& build);
std::optional<CoreRecord> read_core_record(const Build& build);
// The key of the core archive: its compile and archive commands, the hooks around them, the core and
// variant files and the programs that run. `core_files`: the core folder's files as its walk found them.
Result<std::string> core_key(const Build& build, const std::vector<SourceUnit>& core, const CoreFiles& core_files,
                             const Commands& compiles);
// The core the build takes; an archive from the build cache comes with the entry its objects are in.
struct ReusedCore {
    CoreSource source = CoreSource::compile;
    std::optional<BuildCache::RestoredCore> restored;
};
Result<ReusedCore> reuse_core(Build& build, const std::string& key);
// Copies the objects of the restored archive's entry beside it and then records the archive, on the
// thread answered: until it is recorded the next build takes nothing of this folder's copy.
std::jthread restore_core_objects(Build& build, const std::string& key, BuildCache::RestoredCore restored);
// core/core.a from the core's objects, recorded.
Result<void> archive_core(Build& build, const std::vector<SourceUnit>& core, const std::string& key);
// Offers the archive archive_core made to the build cache with its objects, once the build is sure to
// link it (a build that fails before keeps its core out of the cache). The copy goes on beside the rest of
// the build, in the thread answered: dropping it waits for the copy.
std::jthread offer_core_to_cache(Build& build, const std::vector<SourceUnit>& core, const std::string& key);

}  // namespace zarn::cli::compile::steps
