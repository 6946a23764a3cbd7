/*
 * Runs the three migration commands and the start-up recovery, each inside the same locked
 * preamble. Preparing creates a transaction under the migrations folder and answers with its
 * preview; a later commit or cancel finds it again by its token. Because leftovers are recovered
 * before the work of each call, a command never starts on top of a half-finished migration, and a
 * failed recovery keeps the command from running at all.
 */
#include "app/block_packages/migration_commands.hpp"

#include "app/block_packages/migration_commit.hpp"
#include "app/block_packages/migration_prepare.hpp"
#include "app/libraries/library_packages.hpp"
#include "app/records/block_package_migration.hpp"
#include "base/json/codec.hpp"
#include "base/log/app_logger.hpp"

namespace zarn::app::block_packages {

namespace fs = std::filesystem;
using dispatch::BodyInput;
using dispatch::CommandOutcome;

namespace {

// The transactions lie under the desktop data root, while the packages they change lie under the
// data root. The two are resolved separately, so code must not derive one from the other.
struct MigrationPlaces {
    fs::path desktop_data_root;
    fs::path migrations_root;
    fs::path data_root;
};

// The preamble of every migration command: the roots, the lock, and the recovery of what earlier
// steps left. The lock is held until the returned guard goes.
template <class Work>
auto with_migration_lock(const dispatch::ApplicationPaths& paths, Work work)
    -> decltype(work(std::declval<const MigrationPlaces&>())) {
    MigrationPlaces places;
    places.desktop_data_root = ZARN_TRY(paths.desktop_data_root());
    places.migrations_root = places.desktop_data_root / k_migrations_folder;
    // Taken before the recovery, which itself moves and deletes files. As a local it is released
    // only after the work has returned its result.
    const MigrationLockGuard lock = ZARN_TRY(acquire_migration_lock(places.migrations_root));
    places.data_root = ZARN_TRY(paths.data_root());
    ZARN_TRY(recover_migration_transactions(places.migrations_root, places.data_root));
    return work(places);
}

// Only the message reaches the caller, as a plain JSON string.
CommandOutcome answer(Result<json::Value> result) {
    if (!result) {
        return std::unexpected(json::Value(std::move(result.error().message)));
    }
    return std::move(*result);
}

CommandOutcome prepare(const BodyInput& input) {
    const auto* request = &input.arguments.record<records::PrepareBlockLibraryMigrationInput>("input");
    return answer(
        with_migration_lock(input.context.paths, [&](const MigrationPlaces& places) -> Result<json::Value> {
            const quality::BoardPackageRoots roots{places.desktop_data_root, places.data_root};
            const std::string scope = ZARN_TRY(
                libraries::resolve_library_install_scope(roots, request->board, request->board_package_id));
            const fs::path scope_folder = places.data_root / "libraries" / scope;
            // A folder that already exists is no error here, so only a real failure to create it
            // ends the command.
            std::error_code error;
            fs::create_directories(scope_folder, error);
            if (error) {
                return fail(system_text(error));
            }
            const TransactionMetadata metadata = ZARN_TRY(prepare_block_package_migration(
                places.migrations_root, scope_folder, scope, request->path, request->project_path));
            return json::to_value(records::migration_preview_of(metadata));
        }));
}

CommandOutcome commit(const BodyInput& input) {
    const auto& request = input.arguments.record<CommitPreparedBlockLibraryMigrationInput>("input");
    return answer(
        with_migration_lock(input.context.paths, [&](const MigrationPlaces& places) -> Result<json::Value> {
            const MigrationCommitResult result = ZARN_TRY(commit_prepared_migration(
                places.migrations_root, places.data_root, places.desktop_data_root, request));
            return migration_commit_result_value(result);
        }));
}

CommandOutcome cancel(const BodyInput& input) {
    const std::string& token = input.arguments.text("token");
    // The token becomes a folder name under the migrations root, so its form is checked before any
    // path is built from it, and a malformed one costs neither lock nor recovery.
    if (auto valid = validate_migration_token(token); !valid) {
        return answer(std::unexpected(valid.error()));
    }
    return answer(
        with_migration_lock(input.context.paths, [&](const MigrationPlaces& places) -> Result<json::Value> {
            const TransactionMetadata metadata =
                ZARN_TRY(load_migration_transaction_metadata(places.migrations_root, token));
            // Once a commit has begun, files may have been moved to backups. Removing the staged
            // package and the transaction would then lose the record needed to put them back.
            if (detect_migration_phase(places.migrations_root, metadata) != "prepared") {
                return fail("Only a prepared migration can be cancelled");
            }
            std::error_code error;
            // The transaction folder goes last. If the staged package cannot be removed, the
            // metadata is still there and the cancel can be repeated; a path already gone counts
            // as removed.
            fs::remove_all(staged_package_dir(places.data_root, metadata), error);
            if (!error) {
                fs::remove_all(places.migrations_root / token, error);
            }
            if (error) {
                return fail(system_text(error));
            }
            return json::Value();
        }));
}

}  // namespace

// Built on the first call and shared from then on, so the returned reference stays valid for the
// rest of the run.
const dispatch::CommandBodies& migration_command_bodies() {
    static const dispatch::CommandBodies bodies{
        {"prepare_block_library_migration", prepare},
        {"commit_prepared_block_library_migration", commit},
        {"cancel_prepared_block_library_migration", cancel},
    };
    return bodies;
}

Result<void> recover_block_package_migrations_at_startup(const dispatch::ApplicationPaths& paths) {
    // The work is empty because the preamble already does the recovery.
    return with_migration_lock(paths, [](const MigrationPlaces&) -> Result<void> { return {}; });
}

void run_startup_migration_recovery(const dispatch::ApplicationPaths& paths) {
    if (auto recovered = recover_block_package_migrations_at_startup(paths); !recovered) {
        log::error("[BLOCK PACKAGE MIGRATION] Startup recovery failed; future migrations remain blocked: {}",
                   recovered.error().message);
    }
}

}  // namespace zarn::app::block_packages
