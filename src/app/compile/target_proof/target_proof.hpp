#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/quality/gate/certified_board_package.hpp"
#include "base/error/error.hpp"
#include "engine/board_options/preproof_cache.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/toolchain_identity/lease.hpp"
#include "engine/toolchain_identity/mirror_core.hpp"

// What a compile, upload or rebuild settles about its target board before it touches a toolchain or
// a cache: the installed Core and the toolchain identity lease, reused from an earlier proof when
// nothing changed since.
namespace zarn::app::compile {

// The lease of a target and where it came from: "process-memory", "persistent-metadata",
// "strong-content", or "target-preproof" when an earlier proof's lease was taken unchanged.
struct TargetLease {
    engine::toolchain_identity::ToolchainIdentityLease lease;
    std::string source;
};

inline constexpr std::string_view k_target_preproof_source = "target-preproof";

// One lock per FQBN text, so two proofs of one target never run together while proofs of different
// targets may. A lock lives while somebody holds a reference to it.
class PreproofLocks {
public:
    std::shared_ptr<std::mutex> preproof_lock_for_fqbn(std::string_view fqbn);

private:
    std::mutex m_lock;
    std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> m_locks;
};

// The process's proven compile targets, shared by compiles, uploads and the preproof command.
struct CompileTargetPreproofs {
    engine::board_options::CompileTargetPreproofCache cache;
    PreproofLocks locks;
};

// The board package scope a build of `fqbn` resolves its board package libraries by: the base FQBN
// with ':' turned into '_' when no other board package is selected. A selected imported board
// package must be certified for the board (`is_certified_board_package` below `roots`; no roots: not
// certified) and each of its dependency libraries must hold a passing report of its own; the scope is
// then the package id.
Result<std::string> check_board_package_identity(const engine::fqbn::BoardTarget& board,
                                                 const std::optional<std::string>& board_package_id,
                                                 const std::optional<quality::BoardPackageRoots>& roots);

// The board package whose own libraries a build resolves: the id `check_board_package_identity`
// admitted as its scope; none for a plain board.
std::optional<std::string> admitted_board_package(const std::string& scope,
                                                  const std::optional<std::string>& board_package_id);

// The highest installed version of the FQBN's "package:architecture"; none when nothing is installed
// or the FQBN names no package and architecture.
std::optional<std::string> installed_core_version_for_fqbn(const std::filesystem::path& sysroot,
                                                           const engine::fqbn::BoardTarget& board);

// The lease of an earlier proof of the same FQBN text when the managed packages and the highest
// installed Core are still the ones it saw; otherwise a new lease, remembered in `proofs` when a
// Core is installed.
Result<TargetLease> start_target_toolchain_lease(engine::board_options::CompileTargetPreproofCache& proofs,
                                                 const std::filesystem::path& sysroot,
                                                 const engine::fqbn::BoardTarget& board);

// Starts the lease of the first board of each platform among `boards` (in order) whose identity is kept,
// resolved as a compile resolves it (its menus' defaults): every board on the same tools then starts from
// that toolchain's identity. A board whose identity is kept nowhere and one `resolve` refuses are passed
// over; one proof per platform bounds the work (a board on other tools of it proves its own). Taken before the first compile asks, it keeps the pass over the
// toolchain's content off that compile's path; each later lease still checks the disk.
using BoardResolver = std::function<Result<engine::fqbn::BoardTarget>(const engine::fqbn::BoardTarget&)>;
void prove_installed_toolchains(engine::board_options::CompileTargetPreproofCache& proofs,
                                const std::filesystem::path& sysroot,
                                const std::vector<engine::fqbn::BoardTarget>& boards, const BoardResolver& resolve);

// The archive checksum and size the installed ESP32 mirror Core "3.3.6-cn" records; none for any
// other board or version, or when its installed.json does not say.
std::optional<engine::toolchain_identity::InstalledCoreArchive> read_esp32_cn_installed_identity(
    const std::filesystem::path& sysroot, const engine::fqbn::BoardTarget& board,
    std::string_view core_version);

}  // namespace zarn::app::compile
