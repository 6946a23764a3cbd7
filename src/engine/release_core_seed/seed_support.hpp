#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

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

// Managed root sets resolved once and each file guarded once against them; safe to share between the
// threads of one check.
class GuardedFiles {
public:
    Result<std::filesystem::path> within(const std::filesystem::path& path, const Paths& roots);
    void clear();

private:
    std::mutex m_lock;
    std::map<std::string, native_relink::avr::ManagedRoots> m_roots;
    std::map<std::pair<std::string, std::string>, std::filesystem::path> m_files;
};

// What the seed's checks around one restore share: the digests, by canonical path and file version
// (device, index, size, write and change time), so that a file is hashed again only when it changed;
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
    std::mutex m_lock;  // of the digests
    std::map<std::string, Hashed> m_digests;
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

private:
    SeedMemo& m_memo;
    std::mutex m_lock;
    std::map<std::string, std::filesystem::path> m_directories;
    std::map<std::string, SeedMemo::Hashed> m_read;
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
Result<CoreTreeIdentity> capture_core_tree_identity(const std::filesystem::path& canonical_build,
                                                    SeedCheck& check);
Result<LoadedReleaseCoreSeed> verify_release_core_seed(const ReleaseCoreSeedManifest& manifest,
                                                       const ReleaseCoreSeedCertificate& certificate,
                                                       const ReleaseCoreSeedRequest& request,
                                                       std::shared_ptr<SeedMemo> memo);

}  // namespace zarn::engine::release_core_seed
