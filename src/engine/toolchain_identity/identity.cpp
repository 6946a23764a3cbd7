#include "engine/toolchain_identity/identity.hpp"
#include "engine/toolchain_identity/lease.hpp"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/log/app_logger.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/sysroot/version_folders.hpp"
#include "engine/toolchain_identity/cache_key.hpp"
#include "engine/toolchain_identity/mirror_core.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "engine/toolchain_identity/process_plan.hpp"
#include "engine/toolchain_identity/snapshot.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct ProcessToolchainIdentityEntry {
    std::string content;
    std::shared_ptr<const ToolchainGuardSnapshot> guard;  // shared, so a reuse copies no entries
    Clock::time_point created;
    std::uint64_t generation = 0;
};

using KeyLockRegistry =
    runtime::PoisonMutex<std::map<ProcessToolchainIdentityKey, std::weak_ptr<std::mutex>>>;

KeyLockRegistry& key_lock_registry() {
    static KeyLockRegistry registry;
    return registry;
}

// The key's text in the memo's space for process identities.
std::string memo_key(const ProcessToolchainIdentityKey& key) {
    std::string text = "toolchain-identity:";
    for (const std::string_view part :
         {std::string_view(key.root.native()), std::string_view(key.cli.native()),
          std::string_view(key.package), std::string_view(key.architecture), std::string_view(key.version),
          std::string_view(key.label), std::string_view(key.tools)}) {
        text += part;
        text.push_back('\0');
    }
    return text;
}

// The entry kept for `key` in the current generation.
std::shared_ptr<const ProcessToolchainIdentityEntry> kept_entry(const ProcessToolchainIdentityKey& key) {
    auto entry = platform::fs::file_memo().find<ProcessToolchainIdentityEntry>(memo_key(key));
    return entry && entry->generation == managed_package_generation() ? entry : nullptr;
}

// An entry stands while its guard agrees with the disk, which each reuse looks at: it is made from no
// file the memo looks at.
void keep_entry(const ProcessToolchainIdentityKey& key, ProcessToolchainIdentityEntry entry) {
    platform::fs::file_memo().keep(memo_key(key), {}, platform::fs::file_clock_now(), std::move(entry));
}

// Same path, kind, size, attributes and file identity; files with a digest compare by digest, every
// other entry in all observed fields.
bool entries_agree(const GuardSnapshotEntry& cached, const GuardSnapshotEntry& fresh) {
    if (cached.path != fresh.path || cached.kind != fresh.kind || cached.size != fresh.size ||
        cached.attributes != fresh.attributes || cached.file_identity != fresh.file_identity) {
        return false;
    }
    if (fresh.kind == build_services::IdentityKind::file && fresh.content_digest) {
        return cached.content_digest == fresh.content_digest;
    }
    return cached == fresh;
}

std::shared_ptr<std::mutex> acquire_toolchain_identity_key_lock(const ProcessToolchainIdentityKey& key) {
    auto registry = key_lock_registry().lock();
    if (registry.damaged()) {
        return std::make_shared<std::mutex>();
    }
    std::erase_if(*registry, [](const auto& item) { return item.second.expired(); });
    if (const auto found = registry->find(key); found != registry->end()) {
        if (auto shared = found->second.lock()) {
            return shared;
        }
    }
    auto created = std::make_shared<std::mutex>();
    (*registry)[key] = created;
    return created;
}

// The guard taken before a computation, observed again after it, when every entry is still equal in
// all observed fields and no managed package changed: only then may the result be kept. The digests
// of what is still the same version are reused; a file that changed meanwhile has new times or a new
// identity.
std::optional<ToolchainGuardSnapshot> guard_still_holding(const fs::path& root,
                                                          const std::optional<ToolchainGuardSnapshot>& before,
                                                          std::uint64_t generation) {
    if (managed_package_generation() != generation || !before) {
        return std::nullopt;
    }
    auto after = reobserve_guard_snapshot(root, *before);
    if (!after || after->entries != before->entries || after->paths != before->paths ||
        managed_package_generation() != generation) {
        return std::nullopt;
    }
    return after;
}

// The installed platform's newest version and the tools the board's build uses from it; none when the
// platform is not installed.
struct BoardTools {
    std::string version;
    PlatformToolDependencies dependencies;
};

std::optional<BoardTools> board_tools(const fs::path& root, const fqbn::BoardTarget& board) {
    const fs::path architecture_folder =
        root / "packages" / board.package() / "hardware" / board.architecture();
    if (!platform::fs::stat_no_follow(architecture_folder) &&
        !platform::fs::disk::is_folder(architecture_folder)) {
        return std::nullopt;
    }
    const auto version_folder = sysroot::newest_version_folder(architecture_folder);
    if (!version_folder) {
        return std::nullopt;
    }
    std::string version = version_folder->filename().string();
    PlatformToolDependencies dependencies = resolve_platform_tool_dependencies(
        root, board.package(), board.architecture(), board.board_id(), board.options(), version);
    return BoardTools{std::move(version), std::move(dependencies)};
}

void stage_line(std::string_view label, Clock::time_point start) {
    log::write(log::Level::debug, "zarn_identity_timing",
               fmt::format("{}{}ms", label, time::elapsed_milliseconds(start)));
}

}  // namespace

std::optional<std::string> reuse_process_toolchain_identity(const ProcessToolchainIdentityKey& key,
                                                            const fs::path& root,
                                                            const PlatformToolDependencies& dependencies) {
    const std::uint64_t generation = managed_package_generation();
    const std::shared_ptr<const ProcessToolchainIdentityEntry> entry = kept_entry(key);
    if (!entry || Clock::now() - entry->created > k_process_identity_max_age) {
        return std::nullopt;
    }
    const Clock::time_point start = Clock::now();
    const ToolchainGuardSnapshot& guard = *entry->guard;
    const auto reused = [&] {
        log::write(log::Level::debug, "zarn_core::builder::demo",
                   fmt::format("Zarn Forge reused process-local toolchain identity for {} in {}ms",
                               dependencies.scope, time::elapsed_milliseconds(start)));
        return entry->content;
    };
    // The common case, looked at in place: every path the same version as the guard observed.
    if (guard_still_holds(root, guard)) {
        return managed_package_generation() == generation ? std::optional(reused()) : std::nullopt;
    }
    auto fresh = reobserve_guard_snapshot(root, guard);
    if (!fresh || managed_package_generation() != generation || fresh->paths != guard.paths ||
        fresh->entries.size() != guard.entries.size()) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index < fresh->entries.size(); ++index) {
        if (!entries_agree(guard.entries[index], fresh->entries[index])) {
            return std::nullopt;
        }
    }
    // Compare against the fresh observation from now on: times of unchanged content may have moved, and
    // its folder listings are the more recent.
    if (const auto kept = kept_entry(key); kept && kept->content == entry->content) {
        keep_entry(key, {kept->content, std::make_shared<const ToolchainGuardSnapshot>(std::move(*fresh)),
                         kept->created, generation});
    }
    return reused();
}

void store_process_toolchain_identity(const ProcessToolchainIdentityKey& key, const std::string& content,
                                      ToolchainGuardSnapshot guard, std::uint64_t generation) {
    if (managed_package_generation() != generation) {
        return;
    }
    keep_entry(key, {content, std::make_shared<const ToolchainGuardSnapshot>(std::move(guard)), Clock::now(),
                     generation});
}

std::optional<ToolchainGuardSnapshot> cached_guard_snapshot(const ProcessToolchainIdentityKey& key) {
    const auto entry = kept_entry(key);
    return entry ? std::optional<ToolchainGuardSnapshot>(*entry->guard) : std::nullopt;
}

bool esp32_cn_core_qualifies(const fs::path& root, const fqbn::BoardTarget& board, std::string_view version,
                             const PlatformToolDependencies& dependencies) {
    return text::to_ascii_lowercase(board.package()) == "esp32" &&
           text::to_ascii_lowercase(board.architecture()) == "esp32" && version == "3.3.6-cn" &&
           verify_esp32_cn_core_archive(root / "packages" / board.package() / "hardware" /
                                        board.architecture() / version) &&
           dependencies.resolved() != nullptr;
}

std::optional<std::string> kept_toolchain_plan(const fs::path& root, const fqbn::BoardTarget& board) {
    const auto tools = board_tools(root, board);
    return tools && tools->dependencies.resolved() != nullptr ? shared_toolchain_plan(root, tools->dependencies)
                                                              : std::nullopt;
}

ToolchainIdentity compute_toolchain_identity(const fs::path& root, const fqbn::BoardTarget& board) {
    auto tools = board_tools(root, board);
    if (!tools) {
        return {fmt::format("{}|{}|{}|missing", board.package(), board.architecture(), board.board_id()),
                ToolchainIdentitySource::computed};
    }
    const std::string& version = tools->version;
    const PlatformToolDependencies& dependencies = tools->dependencies;
    const bool portable_mirror = esp32_cn_core_qualifies(root, board, version, dependencies);
    const std::string label = portable_mirror ? "3.3.6" : version;
    const bool resolved = dependencies.resolved() != nullptr;

    std::optional<ProcessToolchainIdentityKey> key;
    if (resolved) {
        const auto canonical_root = build_services::canonicalize_real_directory(root);
        const auto managed = build_services::resolve_managed_arduino_cli(root);
        auto tools = shared_toolchain_plan(root, dependencies);
        if (canonical_root && managed && tools && process_toolchain_plan(root, dependencies)) {
            key = ProcessToolchainIdentityKey{*canonical_root,  managed->canonical_cli_path,
                                              board.package(),  board.architecture(),
                                              version,          label,
                                              std::move(*tools)};
        }
    }
    // Every board on the toolchain shares its content; the board's own text follows from it.
    const auto board_text = [&](std::string_view content) {
        return toolchain_cache_key_of(board.package(), board.architecture(), label, dependencies.scope,
                                      content);
    };
    const auto reuse = [&]() -> std::optional<ToolchainIdentity> {
        auto content = reuse_process_toolchain_identity(*key, root, dependencies);
        if (content && is_toolchain_content_text(*content)) {
            return ToolchainIdentity{board_text(*content), ToolchainIdentitySource::process_local};
        }
        return std::nullopt;
    };
    std::shared_ptr<std::mutex> key_mutex;
    std::unique_lock<std::mutex> key_lock;
    if (key) {
        if (auto hit = reuse()) {
            return *hit;
        }
        key_mutex = acquire_toolchain_identity_key_lock(*key);
        key_lock = std::unique_lock(*key_mutex);
        if (auto hit = reuse()) {
            return *hit;
        }
    }
    const std::uint64_t generation = managed_package_generation();
    const auto cached_guard = key ? cached_guard_snapshot(*key) : std::nullopt;
    if (resolved) {
        auto hit = load_persistent_toolchain_identity(root, board.package(), board.architecture(), version,
                                                      dependencies, cached_guard ? &*cached_guard : nullptr);
        if (hit &&
            identity_text_matches_platform(hit->cache_key, board.package(), board.architecture(), label)) {
            if (key) {
                store_process_toolchain_identity(*key, hit->toolchain_content, std::move(hit->guard),
                                                 generation);
            }
            return {std::move(hit->cache_key), ToolchainIdentitySource::persistent};
        }
    }

    Clock::time_point stage = Clock::now();
    std::optional<ToolchainGuardSnapshot> guard;
    if (resolved) {
        guard = capture_toolchain_guard_snapshot(root, board.package(), board.architecture(), version,
                                                 dependencies);
        stage_line("before-guard ", stage);
    }
    const Clock::time_point content_start = Clock::now();
    const std::string content = compute_toolchain_content(root, board.package(), board.architecture(),
                                                          version, dependencies, portable_mirror);
    std::string text = board_text(content);
    stage_line("strong-content ", content_start);
    if (auto after = guard_still_holding(root, guard, generation)) {
        stage = Clock::now();
        store_persistent_toolchain_identity(root, board.package(), board.architecture(), version,
                                            dependencies, text, content, *after);
        stage_line("persistent-store ", stage);
        if (key) {
            stage = Clock::now();
            store_process_toolchain_identity(*key, content, std::move(*after), generation);
            stage_line("process-store ", stage);
        }
    }
    log::write(log::Level::debug, "zarn_core::builder::demo",
               fmt::format("Zarn Forge refreshed strong toolchain identity for {} in {}ms",
                           dependencies.scope, time::elapsed_milliseconds(content_start)));
    return {std::move(text), ToolchainIdentitySource::computed};
}

std::string_view identity_source_display_name(ToolchainIdentitySource source) {
    switch (source) {
        case ToolchainIdentitySource::process_local:
            return "process-memory";
        case ToolchainIdentitySource::persistent:
            return "persistent-metadata";
        case ToolchainIdentitySource::computed:
            break;
    }
    return "strong-content";
}

}  // namespace zarn::engine::toolchain_identity
