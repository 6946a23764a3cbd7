/*
 * Answers the "preproof_compile_target" command: it turns the requested FQBN text into a resolved
 * target, checks the chosen board package and the installed Core, and then starts a toolchain
 * identity lease. The resulting proof is stored in `context.target_preproofs`, the same cache
 * `start_target_toolchain_lease` reads. Three guards work together: the shared package gate, a
 * mutex per FQBN, and the managed package generation, which is read before the work and compared
 * again after it. A refusal on the way returns before the store, so a failed request leaves no
 * proof behind.
 */
#include "app/compile/target_preproof/target_preproof.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "app/boards/board_lookups.hpp"
#include "app/compile/target_proof/target_proof.hpp"
#include "app/records/board_packages.hpp"
#include "base/json/codec.hpp"
#include "base/text/utf8.hpp"
#include "engine/board_options/option_matrix.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/toolchain_identity/persistent.hpp"

namespace zarn::app::compile {

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_max_fqbn_bytes = 2048;

// On a cache hit the Core version, key and source are those of the stored proof, while the elapsed
// time belongs to the current request. A source name that the record's enum does not know is
// reported as process memory.
records::CompileTargetPreproof preproof_result(std::string fqbn,
                                               const engine::board_options::CompileTargetProof& proof,
                                               Clock::time_point started, bool cache_hit) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    return records::CompileTargetPreproof{
        .fqbn = std::move(fqbn),
        .core_version = proof.core_version,
        .toolchain_key = proof.toolchain_key,
        .source = json::from_value<records::PreproofSource>(json::Value(proof.source))
                      .value_or(records::PreproofSource::process_memory),
        .elapsed_ms = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed),
        .cache_hit = cache_hit,
    };
}

Result<records::CompileTargetPreproof> prove_compile_target(
    dispatch::CommandContext& context, std::string_view requested,
    const std::optional<std::string>& board_package_id) {
    // Taken before any lock, so the reported time includes waiting for the package gate and for
    // another proof of the same target.
    const Clock::time_point started = Clock::now();
    const std::string_view trimmed = text::trim_white_space(requested);
    // The limit applies to the trimmed text and is inclusive: 2048 bytes pass, 2049 are refused.
    if (trimmed.empty() || trimmed.size() > k_max_fqbn_bytes) {
        return fail("Compile target preproof requires a non-empty FQBN of at most {} bytes",
                    k_max_fqbn_bytes);
    }
    // Core installs and removals wait until the proof is stored.
    const std::shared_lock packages(context.compile_accel->package_gate);
    const stdfs::path root = ZARN_TRY(context.paths.toolchain_root());
    const engine::fqbn::BoardTextParts board = engine::fqbn::split_fqbn_board_options(trimmed);
    const std::optional<std::string> declared = ZARN_TRY(boards::check_preproof_custom_board(context, board));
    const engine::fqbn::BoardTarget target =
        ZARN_TRY(engine::board_options::preproof_compile_target_locally(root, board, declared));
    // The resolved target's text, not the caller's, is the key for both the lock and the cache, so
    // " arduino:avr:uno " and "arduino:avr:uno" meet in one entry.
    std::string fqbn = target.text();
    // The returned scope is dropped; the call matters here for its refusal.
    ZARN_TRY(check_board_package_identity(target, board_package_id, boards::board_package_roots(context)));
    std::optional<std::string> core_version = installed_core_version_for_fqbn(root, target);
    if (!core_version) {
        return fail("No installed Core found for {}", fqbn);
    }

    // Read before the lookup and the lease, so that a package change during the work shows up in
    // the comparison below.
    const std::uint64_t generation = engine::toolchain_identity::managed_package_generation();
    // Declared before the guard and therefore destroyed after it, which keeps the mutex alive
    // until it is unlocked.
    const std::shared_ptr<std::mutex> fqbn_lock =
        context.target_preproofs->locks.preproof_lock_for_fqbn(fqbn);
    const std::lock_guard proving(*fqbn_lock);
    engine::board_options::CompileTargetPreproofCache& cache = context.target_preproofs->cache;
    // Looked up under the FQBN lock: a request that waited for another proof of the same target
    // finds it here instead of starting its own lease.
    if (const auto proof = cache.lookup_compile_target_preproof(fqbn, generation)) {
        return preproof_result(std::move(fqbn), *proof, started, true);
    }
    auto lease = engine::pipeline::start_toolchain_identity_lease(root, target);
    if (!lease) {
        return fail("Compile target preproof failed: {}", lease.error().message);
    }
    // A lease started across a package change may describe a mix of old and new files, so it is
    // refused rather than stored.
    if (engine::toolchain_identity::managed_package_generation() != generation) {
        return fail("Managed Core packages changed while proving the compile target");
    }
    engine::board_options::CompileTargetProof proof{
        .core_version = std::move(*core_version),
        .toolchain_key = lease->toolchain_identity,
        .source =
            std::string(engine::toolchain_identity::identity_source_display_name(lease->identity_source)),
        .toolchain_lease = *lease,
        .stored_at = Clock::now(),
        .package_generation = generation,
    };
    // Must come before the return below, which moves `fqbn` away.
    cache.cache_compile_target_preproof(fqbn, proof);
    return preproof_result(std::move(fqbn), proof, started, false);
}

dispatch::CommandOutcome preproof_compile_target(const dispatch::BodyInput& input) {
    const json::Value* package = input.arguments.find("boardPackageId");
    const std::optional<std::string> board_package_id =
        package != nullptr ? std::optional<std::string>(package->as_string()) : std::nullopt;
    auto proven = prove_compile_target(input.context, input.arguments.text("fqbn"), board_package_id);
    if (!proven) {
        return std::unexpected(json::Value(proven.error().message));
    }
    return json::to_value(*proven);
}

}  // namespace

const dispatch::CommandBodies& target_preproof_command_bodies() {
    static const dispatch::CommandBodies bodies{
        {"preproof_compile_target", dispatch::blocking_body(preproof_compile_target)},
    };
    return bodies;
}

}  // namespace zarn::app::compile
