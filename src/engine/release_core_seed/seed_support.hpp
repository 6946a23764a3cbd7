#pragma once

#include <array>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/avr/state_files.hpp"
#include "engine/native_relink/gate_error.hpp"
#include "engine/release_core_seed/release_core_seed.hpp"
#include "platform/fs/file_access.hpp"

// Shared by the seed's own sources only.
namespace zarn::engine::release_core_seed {

using text::is_valid_utf8;

// A NativeRelink guard's refusal as the plain "<code>: <detail>" error the seed passes on.
template <class T>
Result<T> plain(native_relink::avr::GateResult<T> result) {
    if (!result) {
        return std::unexpected(native_relink::gate_error_to_error(std::move(result).error()));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Values by text key, split over separately locked shards: the threads of one check look up hundreds of
// files each, and one lock for all of them keeps them waiting on each other.
template <class Value>
class ShardedTable {
public:
    std::optional<Value> find(const std::string& key) {
        Shard& shard = shard_of(key);
        const std::scoped_lock lock(shard.lock);
        const auto known = shard.entries.find(key);
        return known == shard.entries.end() ? std::nullopt : std::optional<Value>(known->second);
    }
    // The value kept for `key`: an earlier one wins.
    Value emplace(const std::string& key, Value value) {
        Shard& shard = shard_of(key);
        const std::scoped_lock lock(shard.lock);
        return shard.entries.try_emplace(key, std::move(value)).first->second;
    }
    void assign(const std::string& key, Value value) {
        Shard& shard = shard_of(key);
        const std::scoped_lock lock(shard.lock);
        shard.entries.insert_or_assign(key, std::move(value));
    }
    void erase(const std::string& key) {
        Shard& shard = shard_of(key);
        const std::scoped_lock lock(shard.lock);
        shard.entries.erase(key);
    }
    void clear() {
        for (Shard& shard : m_shards) {
            const std::scoped_lock lock(shard.lock);
            shard.entries.clear();
        }
    }

private:
    struct Shard {
        std::mutex lock;
        std::unordered_map<std::string, Value> entries;
    };
    Shard& shard_of(const std::string& key) {
        return m_shards[std::hash<std::string>{}(key) % m_shards.size()];
    }
    std::array<Shard, 16> m_shards;
};

// Managed root sets resolved once and each file guarded once against them; safe to share between the
// threads of one check.
class GuardedFiles {
public:
    Result<std::filesystem::path> within(const std::filesystem::path& path, const Paths& roots);
    void clear();

private:
    std::mutex m_lock;  // of the root sets
    std::map<std::string, native_relink::avr::ManagedRoots> m_roots;
    ShardedTable<std::filesystem::path> m_files;  // by root set and path
};

// What the seed's checks around one restore share: the digests, by canonical path and file version
// (device, index, size, write and change time), so that a file is hashed again only when it changed
// and, when two threads want the same file, only by one of them;
// the guarded paths of the files outside the build folder, which the restore does not move; and those
// of the build files until the restore moves them. Safe to share between the threads of one check.
class SeedMemo {
public:
    struct Hashed {
        platform::fs::FileIdentity version;
        std::string sha256;
    };
    Result<Hashed> read(const std::filesystem::path& canonical);
    Result<std::filesystem::path> outside_build(const std::filesystem::path& path, const Paths& roots) {
        return m_outside.within(path, roots);
    }
    Result<std::filesystem::path> within_build(const std::filesystem::path& path,
                                               const std::filesystem::path& canonical_build) {
        return m_build.within(path, {canonical_build});
    }
    void build_moved() { m_build.clear(); }

private:
    // Marks `key` as being hashed by this thread, after any other thread hashing it has finished.
    class Hashing;

    ShardedTable<Hashed> m_digests;
    std::mutex m_hashing_lock;
    std::condition_variable m_hashing_done;
    std::set<std::string> m_hashing;  // the files threads hash now
    GuardedFiles m_outside;
    GuardedFiles m_build;
};

// One check of the seed: every folder it names guarded once and every file's version read once, however
// many Core objects name the same header, compiler or folder. Safe to share between its threads.
class SeedCheck {
public:
    explicit SeedCheck(SeedMemo& memo) : m_memo(memo) {}

    Result<std::filesystem::path> directory(const std::filesystem::path& path);
    Result<SeedMemo::Hashed> read(const std::filesystem::path& canonical);
    SeedMemo& memo() { return m_memo; }
    // The identities this check found, by root set and path: every Core object names its compiler,
    // source, object and depfile twice, and the tree names the objects and depfiles again.
    ShardedTable<ExternalFileIdentity>& external_identities() { return m_external; }
    ShardedTable<FileIdentity>& build_identities() { return m_build; }

private:
    SeedMemo& m_memo;
    ShardedTable<std::filesystem::path> m_directories;
    ShardedTable<SeedMemo::Hashed> m_read;
    ShardedTable<ExternalFileIdentity> m_external;
    ShardedTable<FileIdentity> m_build;
};

Result<FileIdentity> build_file_identity(const std::filesystem::path& path,
                                         const std::filesystem::path& canonical_build, SeedCheck& check);
Result<void> verify_build_file_identity(const FileIdentity& recorded,
                                        const std::filesystem::path& canonical_build, SeedCheck& check);
Result<Paths> admitted_process_roots(const Paths& paths, SeedCheck& check);
Result<std::filesystem::path> compiler_installation_root(const std::filesystem::path& compiler,
                                                         SeedCheck& check);
Result<ExternalFileIdentity> external_file_identity(const std::filesystem::path& path, const Paths& roots,
                                                    SeedCheck& check);
Result<ExternalFileIdentity> executable_identity(const std::filesystem::path& path, SeedCheck& check);
Result<CoreObjectIdentity> bind_core_object(const CoreCompileCommand& command,
                                            const std::filesystem::path& canonical_build,
                                            const std::filesystem::path& canonical_platform_root,
                                            const Paths& process_roots, SeedCheck& check);
// The `core` tree walked as the tree identity walks it, in its order, up to the first refusal (kept
// as the outcome): so that the files' identities, the slower half, can follow later in the same order.
struct CoreTreeListing {
    std::vector<std::filesystem::path> files;
    std::uint64_t total = 0;
    Result<void> outcome;
};
CoreTreeListing list_core_tree(const std::filesystem::path& canonical_build);
Result<CoreTreeIdentity> identify_core_tree(CoreTreeListing listing,
                                            const std::filesystem::path& canonical_build, SeedCheck& check);
Result<CoreTreeIdentity> capture_core_tree_identity(const std::filesystem::path& canonical_build,
                                                    SeedCheck& check);
// `verify_release_core_seed` without the copies of its arguments: the verified tree's file count and
// byte total.
struct VerifiedTree {
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
};
Result<VerifiedTree> verify_seed_files(const ReleaseCoreSeedManifest& manifest,
                                       const ReleaseCoreSeedCertificate& certificate,
                                       const ReleaseCoreSeedRequest& request, SeedMemo& memo);

}  // namespace zarn::engine::release_core_seed
