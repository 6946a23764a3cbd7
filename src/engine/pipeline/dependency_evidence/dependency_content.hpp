#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/libraries/path_keys.hpp"
#include "platform/fs/content_digest_store.hpp"
#include "platform/fs/kept_records.hpp"
#include "platform/fs/tree_identity.hpp"

// What a build really read, proven from its compile_commands.json and the compiler's ".d" files: a
// digest over those files' contents and the folders the commands ran in. A cached build is reused
// only while its stored signature equals a fresh one.
namespace zarn::engine::pipeline {

inline constexpr std::string_view k_build_dependency_contract =
    "zarn-build-dependency-content-v3-ccdb-working-directory";
inline constexpr std::string_view k_native_dependency_contract =
    "zarn-native-relink-dependency-content-v1-actual-ccdb-only";

// build: every build's metadata; native: committed NativeRelink states without libraries, which
// refuses any source or dependency that belongs to a library.
enum class DependencyContentContract { build, native };

// 64 lower-case hexadecimal digits, or none when any row, ".d" file or listed file is missing or
// unreadable, or (native) a library takes part.
// The files' content digests come from `kept_digests` (the toolchain root's store, `Sysroot`; none: every
// file is read), under the rule of the process's memo, and what this process keeps goes there; its
// owner writes it (after a compile answered: the next process is what it serves).
// Library files that `seen` names take the identity the compile's walk found. With `built_since` (when
// the compile that made the folder began), also none when any file it stands for outside the build
// folder changed since then: the objects may hold what the file held meanwhile.
// With `kept` (the toolchain root's kept signatures, `Sysroot`), a signature kept there for the folder is
// the answer while every entry it was made from (rows, ".d" files, every file and listing the stream
// named, the metadata looked for above each file) keeps its version; one made here is kept there when
// those outside the build folder had settled.
std::optional<std::string> compute_ccdb_dependency_content(
    const std::filesystem::path& build_folder, const std::filesystem::path& toolchain_root,
    platform::fs::ContentDigestStore* kept_digests, DependencyContentContract contract,
    std::shared_ptr<const platform::fs::SeenIdentities> seen = nullptr,
    const std::optional<std::timespec>& built_since = std::nullopt, platform::fs::KeptRecords* kept = nullptr);

// The signature under the build contract.
std::optional<std::string> build_dependency_content_signature(
    const std::filesystem::path& build_folder, const std::filesystem::path& toolchain_root,
    platform::fs::ContentDigestStore* kept_digests,
    std::shared_ptr<const platform::fs::SeenIdentities> seen = nullptr,
    const std::optional<std::timespec>& built_since = std::nullopt, platform::fs::KeptRecords* kept = nullptr);

// The evidence of a committed NativeRelink state, as the compile that committed it saw it.
struct NativeRelinkDependencyEvidence {
    std::string dependency_content_signature;
    std::filesystem::path build_dir;
    std::filesystem::path state_path;
    std::string state_sha256;
    std::string ccdb_sha256;
    std::string preprocessor_digest;
    DependencyContentContract contract = DependencyContentContract::native;

    friend bool operator==(const NativeRelinkDependencyEvidence&,
                           const NativeRelinkDependencyEvidence&) = default;
};

// The signature of the build under the contract its state calls for (build when the state names
// library roots), bound to the state file and the database it was computed from; none when either
// changes meanwhile or anything is missing.
std::optional<NativeRelinkDependencyEvidence> capture_native_relink_dependency_evidence(
    const std::filesystem::path& build_folder, const std::filesystem::path& toolchain_root,
    platform::fs::ContentDigestStore* kept_digests, const std::filesystem::path& state_path,
    std::string_view preprocessor_digest);

// True when the build's compile_commands.json must not be trusted: unsafe, oversized, unreadable,
// empty, or with a row whose working folder is not `working_folder`. A missing database is not stale.
bool ccdb_directory_is_stale(const std::filesystem::path& build_folder,
                             const std::filesystem::path& working_folder,
                             libraries::NameCase name_case = libraries::NameCase::kept);

// The comparison key of a Windows folder text: backslashes, no verbatim prefix ("\\?\UNC\" becomes
// "\\"), no trailing backslashes, ASCII letters lower-cased where names fold case. None unless UTF-8.
std::optional<std::string> windows_path_key(std::string_view text,
                                            libraries::NameCase name_case = libraries::NameCase::folded);

// True when `library_folder` is a real folder reached from the toolchain root's sketchbook libraries
// folder without passing a link, so the sketchbook already provides it.
bool sketchbook_exposes_library(const std::filesystem::path& toolchain_root,
                                const std::filesystem::path& library_folder);

}  // namespace zarn::engine::pipeline
