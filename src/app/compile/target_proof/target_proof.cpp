/*
 * Decides what a build may rely on before it uses a toolchain: the board package scope, the newest
 * installed Core and the toolchain identity lease. Proofs live in a cache handed in by the caller
 * and are keyed by the target's text plus the managed package generation. A stored proof does not
 * stand alone: each request starts a fresh lease first and takes the stored one when both agree.
 * `prove_installed_toolchains` goes through that same path ahead of time, so that later compiles
 * find the toolchain identity already computed.
 */
#include "app/compile/target_proof/target_proof.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "app/quality/identifiers/package_identifiers.hpp"
#include "app/quality/report/installed_verification.hpp"
#include "app/quality/report/quality_report.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/search_roots.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::compile {

namespace stdfs = std::filesystem;
namespace disk = platform::fs::disk;

// The map holds weak references, so callers that overlap get the same mutex and an unused one
// disappears with its last holder. The caller must keep the returned pointer for as long as the
// mutex is locked.
std::shared_ptr<std::mutex> PreproofLocks::preproof_lock_for_fqbn(std::string_view fqbn) {
    std::lock_guard guard(m_lock);
    // Sweeping on each call keeps the map from growing with every FQBN ever proven; what remains
    // are locks somebody still holds a reference to.
    std::erase_if(m_locks, [](const auto& entry) { return entry.second.expired(); });
    // A new key gives an empty weak pointer, whose `lock()` is null, so a first request and an
    // expired lock take the same path.
    auto& slot = m_locks[std::string(fqbn)];
    std::shared_ptr<std::mutex> lock = slot.lock();
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        slot = lock;
    }
    return lock;
}

namespace {

// Every library of the board package's dependency folders must carry a passing report of its own.
Result<void> check_board_package_dependencies(const stdfs::path& data_root, std::string_view identifier) {
    // Dependencies may sit in either folder. A missing folder counts as having none, while a
    // folder that cannot be listed refuses the build.
    for (const stdfs::path& folder : {data_root / "board-package-libraries" / std::string(identifier),
                                      data_root / "libraries" / std::string(identifier)}) {
        if (!disk::is_folder(folder)) {
            continue;
        }
        const auto entries = platform::fs::folder_entries(folder);
        if (!entries) {
            return fail("无法读取板卡包 {} 的依赖目录，已阻止构建：{}", identifier, entries.error().text());
        }
        for (const platform::fs::FolderEntry& entry : *entries) {
            if (platform::fs::followed_kind(entry) != disk::Kind::folder) {
                continue;
            }
            const std::string raw = entry.path.filename().string();
            // The name goes into the error message, so one that is not valid UTF-8 is replaced;
            // the report's id is then compared with "unknown" as well.
            const std::string name = text::is_valid_utf8(raw) ? raw : "unknown";
            const auto report = quality::verify_installed_package_quality(entry.path);
            // The id must equal the folder name, so a report copied in from another library does
            // not pass. Warnings are accepted, but the status alone is not enough: the rejection
            // check must also find nothing.
            const bool passing =
                report &&
                (report->package_kind == "block-library" || report->package_kind == "arduino-library") &&
                report->package_id == name &&
                (report->status == "passed" || report->status == "passed_with_warnings") &&
                !quality::format_quality_rejection(*report);
            if (!passing) {
                return fail("板卡包 {} 的依赖 {} 缺少有效质量报告或内容已变化，已阻止构建。", identifier,
                            name);
            }
        }
    }
    return {};
}

// Relies on the listing being in ascending version order, which puts the newest last: 1.8.6,
// 1.8.9, 1.8.10 gives 1.8.10.
std::optional<std::string> newest_installed_core(const stdfs::path& sysroot, const std::string& core_id) {
    std::vector<std::string> versions = engine::libraries::list_installed_core_versions(sysroot, core_id);
    if (versions.empty()) {
        return std::nullopt;
    }
    return std::move(versions.back());
}

}  // namespace

Result<std::string> check_board_package_identity(const engine::fqbn::BoardTarget& board,
                                                 const std::optional<std::string>& board_package_id,
                                                 const std::optional<quality::BoardPackageRoots>& roots) {
    std::string base = board.written_base();
    const std::string_view identifier =
        board_package_id ? text::trim_white_space(*board_package_id) : std::string_view();
    // No id, a blank id and the board's own base all mean a plain board. Menu options are not part
    // of the base, so "arduino:avr:uno:cpu=atmega328" gives "arduino_avr_uno".
    if (identifier.empty() || identifier == base) {
        std::replace(base.begin(), base.end(), ':', '_');
        return base;
    }
    // Comes before the id is used in any folder path, since the dependency check joins it to the
    // data root.
    if (!quality::is_valid_package_identifier(identifier, false)) {
        return fail("板卡包身份包含不安全字符，已阻止构建。");
    }
    if (!roots || !quality::is_certified_board_package(*roots, identifier, base)) {
        return fail("板卡包 {} 缺失、认证失效、内容已变化或 Core 环境未就绪，已阻止构建。", identifier);
    }
    // `roots` is known to be set here because the condition above has already refused an empty
    // one.
    ZARN_TRY(check_board_package_dependencies(roots->data_root, identifier));
    return std::string(identifier);
}

std::optional<std::string> admitted_board_package(const std::string& scope,
                                                  const std::optional<std::string>& board_package_id) {
    // For a plain board the two differ even when its base was passed as the id: the scope is
    // "arduino_avr_uno" and the id "arduino:avr:uno", so the result is none.
    if (board_package_id && scope == text::trim_white_space(*board_package_id)) {
        return scope;
    }
    return std::nullopt;
}

std::optional<std::string> installed_core_version_for_fqbn(const stdfs::path& sysroot,
                                                           const engine::fqbn::BoardTarget& board) {
    return newest_installed_core(sysroot, board.core_id());
}

Result<TargetLease> start_target_toolchain_lease(engine::board_options::CompileTargetPreproofCache& proofs,
                                                 const stdfs::path& sysroot,
                                                 const engine::fqbn::BoardTarget& board) {
    // Read before the lease starts. If packages change meanwhile, the proof is stored under the
    // older generation and a later lookup with the current one passes it over.
    const std::uint64_t generation = engine::toolchain_identity::managed_package_generation();
    const auto proof = proofs.lookup_compile_target_preproof(board.text(), generation);
    std::optional<std::string> version = installed_core_version_for_fqbn(sysroot, board);
    // Started even when a proof was found, because its identity is what the proof is compared
    // with; a failure here is returned whether or not a proof exists.
    Result<engine::toolchain_identity::ToolchainIdentityLease> lease =
        engine::pipeline::start_toolchain_identity_lease(sysroot, board);
    if (!lease) {
        return std::unexpected(std::move(lease).error());
    }
    // A proven lease serves while its toolchain still has the identity it pinned, which the new lease
    // checked cheaply: a tool file replaced since the proof, which no package change announces, ends it.
    if (proof && proof->toolchain_lease && version == proof->core_version &&
        lease->toolchain_identity == proof->toolchain_lease->toolchain_identity &&
        lease->package_generation == proof->toolchain_lease->package_generation) {
        return TargetLease{*proof->toolchain_lease, std::string(k_target_preproof_source)};
    }
    std::string source(engine::toolchain_identity::identity_source_display_name(lease->identity_source));
    // Storing under the same text replaces a proof that no longer matched, so the next call can
    // reuse this one.
    if (version) {
        proofs.cache_compile_target_preproof(board.text(), {.core_version = std::move(*version),
                                                            .toolchain_key = lease->toolchain_identity,
                                                            .source = source,
                                                            .toolchain_lease = *lease,
                                                            .stored_at = std::chrono::steady_clock::now(),
                                                            .package_generation = generation});
    }
    return TargetLease{std::move(*lease), std::move(source)};
}

void prove_installed_toolchains(engine::board_options::CompileTargetPreproofCache& proofs,
                                const stdfs::path& sysroot, const std::vector<engine::fqbn::BoardTarget>& boards,
                                const BoardResolver& resolve) {
    // Platforms already tried, as package and architecture pairs.
    std::set<std::pair<std::string, std::string>> proven;
    for (const engine::fqbn::BoardTarget& board : boards) {
        std::pair platform{board.package(), board.architecture()};
        // A board passed over here or refused by `resolve` does not mark its platform, so a later
        // board of the same platform still gets its chance.
        if (proven.contains(platform) || !engine::toolchain_identity::kept_toolchain_plan(sysroot, board)) {
            continue;
        }
        const Result<engine::fqbn::BoardTarget> target = resolve(board);
        if (!target) {
            continue;
        }
        // Marked before the lease starts: a failure is logged and no other board of that platform
        // is tried.
        proven.insert(std::move(platform));
        if (auto lease = start_target_toolchain_lease(proofs, sysroot, *target); !lease) {
            log::warn("[AUTO PREWARM] Could not prove the toolchain of {}: {}", board.text(),
                      lease.error().message);
        }
    }
}

std::optional<engine::toolchain_identity::InstalledCoreArchive> read_esp32_cn_installed_identity(
    const stdfs::path& sysroot, const engine::fqbn::BoardTarget& board, std::string_view core_version) {
    const std::string_view version = text::trim_white_space(core_version);
    // The exact version match also fixes the folder name used below, so no other caller text
    // reaches the path.
    if (!board.is_esp32() || version != "3.3.6-cn") {
        return std::nullopt;
    }
    return engine::toolchain_identity::read_installed_core_archive(
        sysroot / "packages/esp32/hardware/esp32" / version, version);
}

}  // namespace zarn::app::compile
