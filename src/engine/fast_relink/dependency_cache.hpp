#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/fast_relink/input_facts.hpp"
#include "engine/fqbn/board_target.hpp"

// The dependency object cache: copies of compiled Core and library objects with their depfiles, kept
// outside the build folder and put back only when a proof shows that the command, the toolchain root,
// the board profile and the bytes of every input are what they were when the copy was stored.
namespace zarn::engine::fast_relink {

using documents::CompileCommandEntry;

inline constexpr std::string_view k_dependency_cache_folder_name = "dep_obj_cache";
inline constexpr std::size_t k_dependency_prime_parallelism = 8;
// What the cache holds at most: past it, the least recently used board keys' folders go (a restore or a
// store renews one).
inline constexpr std::uint64_t k_dependency_cache_bytes = std::uint64_t{512} << 20;

// What every entry of one build is filed under.
struct DependencyCacheScope {
    std::filesystem::path build_cache_root;  // the "ZARN_Builds" folder below the private temp root
    std::string cache_identity;              // the fast-build override signature of the board
    fqbn::BoardTarget board;
    std::filesystem::path toolchain_root;
};

// The canonical folder's forward-slash text; none unless the path is a folder that is itself no link.
std::optional<std::string> canonical_directory_text(const std::filesystem::path& path);

// The name a row's source has inside a key: "library/<name>/<rest>" below a shim or "libraries" folder
// (a shim folder's 16-digit suffix cut), otherwise the forward-slash path.
std::string dependency_source_identity(std::string_view source_text);

// The object file of the row's entry: root/dep_obj_cache/<board key>/strict_<32 hex>.o. Computed
// only; none when the toolchain root, the command or the source cannot be read.
std::optional<std::filesystem::path> dependency_object_cache_key(const DependencyCacheScope& scope,
                                                                 const CompileCommandEntry& row,
                                                                 const std::filesystem::path& source);

// Whether the object holds LTO sections exactly when the row's last LTO option asks for them.
bool object_lto_state_matches(const std::filesystem::path& object, const CompileCommandEntry& row);

// Puts the row's cached object and depfile back at `object`: true when restored, false when there is no
// valid entry (an invalid one is evicted). The bytes written are the ones whose digests the proof names,
// and each file appears under its name only whole.
Result<bool> restore_dependency_object(const DependencyCacheScope& scope, const CompileCommandEntry& row,
                                       const std::filesystem::path& source,
                                       const std::filesystem::path& object);

// Removes the entry's object, depfile and proof; a file that cannot be removed is passed over.
void evict_dependency_cache_entry(const std::filesystem::path& entry);

// Copies a freshly compiled object and its depfile into the cache, proof last. An object without a
// usable depfile, inputs or key writes nothing and is no error.
Result<void> store_dependency_object(const DependencyCacheScope& scope, const std::filesystem::path& source,
                                     const std::filesystem::path& object, const CompileCommandEntry& row);

// Stages every up-to-date Core and library object of the build folder's compile_commands.json into the
// cache, at most eight stores at once; the number of rows staged. 0 without a database. A row whose entry
// already holds its object and depfile under their proof is counted and left as it is.
Result<std::size_t> prime_dependency_cache(const DependencyCacheScope& scope,
                                           const std::filesystem::path& build_folder);
// The same for the rows of the build folder's database, already read, with the facts about their inputs
// that the caller's pass has gathered so far (their toolchain root is the scope's).
Result<std::size_t> prime_dependency_cache(const DependencyCacheScope& scope,
                                           const std::vector<CompileCommandEntry>& rows, InputFacts& facts);

}  // namespace zarn::engine::fast_relink
