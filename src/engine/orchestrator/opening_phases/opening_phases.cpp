/*
 * Opens a compile run: it checks the toolchain, works out the folders and cache paths, and brings
 * sources and libraries into the form that later phases read. open_compile_run comes first and
 * fills the flags and layout of a PreparedRun. prepare_compile_inputs then acts on those flags
 * with at most one cleanup of old build state, and adds the libraries and source forms. Detection
 * and deletion are kept apart so that the board preflight can refuse a run before its caches are
 * cleared. Lease data is held by reference or pointer, so the request must outlive the run.
 */
#include "engine/orchestrator/opening_phases/opening_phases.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/extra_library_tree.hpp"
#include "engine/native_relink/avr/state_files.hpp"
#include "engine/native_relink/gate_error.hpp"
#include "engine/orchestrator/build_metadata/build_metadata.hpp"
#include "engine/pipeline/build_cache/cache_invalidation.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/build_output/sketch_text.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/library_trees/library_tree_queries.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::orchestrator {
namespace {

namespace fs = std::filesystem;
namespace build_cache = pipeline::build_cache;

// Joins the action, the path and the system's message, for example "cannot remove /tmp/a:
// Permission denied".
Error file_system_error(std::string_view what, const fs::path& path, const std::error_code& error) {
    return Error{fmt::format("{} {}: {}", what, path.string(), error.message())};
}

// A folder that already exists is no error, so this can be called again on every run and creates
// missing parents on the way.
Result<void> create_folder(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) {
        return std::unexpected(file_system_error("cannot create folder", path, error));
    }
    return {};
}

// For state whose removal is a best effort: the caller goes on whether or not the file is gone.
// Use remove_if_present where a leftover would matter.
void remove_ignoring_errors(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A file that is already gone counts as removed.
Result<void> remove_if_present(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(file_system_error("cannot remove", path, error));
    }
    return {};
}

// A project source name stays inside the sketch folder: relative, no "..", no empty name.
bool is_contained_relative_name(const fs::path& name) {
    // A name that ends in a separator, such as "src/", has no file name and is refused here, as
    // are an empty name and "/tmp/a.cpp".
    if (name.empty() || name.is_absolute() || !name.has_filename()) {
        return false;
    }
    // The parts are compared as written, without resolving them. "src/util.cpp" passes, while
    // "a/../b.cpp" is refused although it would end up inside the folder.
    for (const fs::path& part : name) {
        if (part == ".." || part == ".") {
            return false;
        }
    }
    return true;
}

// Files are written one after another, so those before a failing one stay on disk. Files that are
// no longer in the set are not removed here; cache_root_for gives each set its own root through
// the digest, which keeps different sets apart.
Result<void> write_extra_source_files(const fs::path& sketch_folder, const pipeline::CompileScope& files) {
    for (const auto& [name, text] : files) {
        const fs::path relative(name);
        if (!is_contained_relative_name(relative)) {
            return fail("project source name leaves the sketch folder: {}", name);
        }
        const fs::path target = sketch_folder / relative;
        if (!target.has_parent_path()) {
            return fail("project source parent");
        }
        // Names may contain subfolders, so "src/util.cpp" needs "src" before the write.
        ZARN_TRY(create_folder(target.parent_path()));
        if (platform::fs::holds_exactly(target, text)) {
            continue;  // unchanged files keep their times, so cached objects stay valid
        }
        ZARN_TRY(platform::fs::write_file_atomically(target, text));
    }
    return {};
}

// Each condition adds one level to the path. With all of them the root reads
// isolated/KEY/mf/DIGEST/ai/CANDIDATE/BOARDHASH under the builds root. `candidate` is also an
// output: make_run_folders uses it to choose between the two folder layouts.
Result<fs::path> cache_root_for(const CompileRequest& request, const pipeline::BuildScope& scope,
                                const fs::path& builds_root, std::optional<std::string>& candidate) {
    fs::path root = builds_root;
    if (request.locked) {
        if (!request.locked_cache_key) {
            return fail("Locked build cache key was not provided");
        }
        // The key names one folder; anything that could walk elsewhere is refused.
        const fs::path key(*request.locked_cache_key);
        // The second test counts path parts: "abc" has one and passes, "a/b" has two and is
        // refused. The first test already stops "..", "." and absolute keys.
        if (!is_contained_relative_name(key) || std::distance(key.begin(), key.end()) != 1) {
            return fail("Locked build cache key is not a folder name: {}", *request.locked_cache_key);
        }
        root = root / "isolated" / key;
    }
    // The identity is taken from the scope text with its prefix stripped. An identity that cannot
    // be normalized ends the run before any folder is created.
    candidate = ZARN_TRY(pipeline::normalize_ai_candidate_identity(
        pipeline::strip_ai_candidate_prefix(current_scope_text(scope))));
    // The digest covers names and contents of the extra sources, so changing one of them moves the
    // build to another root instead of mixing its objects with the old ones.
    if (const auto files = pipeline::current_compile_scope(scope)) {
        root = root / "mf" / extra_sources_digest(*files);
    }
    if (candidate) {
        // The board is part of the root here because the candidate layout below it names folders
        // by profile alone. Without the hash, two boards building the same candidate would share
        // one build folder.
        root = root / "ai" / *candidate / hash::sha256_hex(request.board.text());
    }
    return root;
}

// Needs `metadata_folder` and `build_folder` to be set already, as it derives paths from both. It
// only computes names and touches no file.
RunLayout metadata_paths(RunLayout layout, std::string_view key, std::string_view folder) {
    const fs::path& meta = layout.metadata_folder;
    const build_metadata::BuildMetadataPaths documents =
        build_metadata::build_metadata_paths(meta, key, folder);
    layout.meta_file = documents.meta_file;
    layout.backup_file = documents.backup_file;
    layout.relink_properties_file = documents.relink_props_file;
    const pipeline::NativeRelinkPaths native = pipeline::native_relink_paths(meta, key, folder);
    layout.native_relink_manifest = native.manifest;
    layout.native_relink_source_backup = native.source_backup;
    layout.esp32_library_relink_manifest = pipeline::esp32_library_relink_path(meta, key, folder);
    // Key and profile folder are both in the name, so key "k" with folder "release" gives
    // release_core_seed_certificate_k_release.json, and boards and profiles do not overwrite each
    // other.
    layout.release_core_seed_certificate =
        meta / fmt::format("release_core_seed_certificate_{}_{}.json", key, folder);
    // This one lies inside the build folder and not in the metadata folder, so removing the build
    // folder takes it along. That is why the cleanup lists after a remove_all do not name it.
    layout.prebuild_restore_manifest = layout.build_folder / ".zarn-prebuild-restore-v1.json";
    return layout;
}

// The flags build on each other and must be set in this order: CLI availability, then the host
// match, then the permit and the expected Core identity derived from them.
void decide_native_relink(const CompileRequest& request, const pipeline::LeaseBinding& binding,
                          RunFlags& flags) {
    const ToolchainIdentityLease& lease = request.toolchain_lease;
    const fs::path& root = request.sysroot.root;
    // Both halves are needed: the managed CLI must have been there when the lease was taken and
    // must still pass the check now.
    flags.managed_cli_available = lease.managed_cli_at_start && pipeline::managed_cli_still_safe(lease, root);
    // The host match is tried only for compile-only requests with a usable managed CLI. Other
    // requests skip the lease and board checks inside it.
    if (flags.managed_cli_available && request.intent == CompileIntent::compile_only) {
        flags.native_relink_host_matched = pipeline::matches_native_relink_host_target(
            request.native_relink_access, &pipeline::validate_lease_root, root, request.board, binding);
    }
    flags.native_relink_permit = pipeline::native_relink_route_lease(
        flags.native_relink_host_matched, request.profile, request.locked, request.board, lease);
    // CLI availability goes into the expected identity, so it has to be settled before this line.
    flags.expected_core_identity = pipeline::expected_core_cache_identity_for_lease(
        root, request.board, request.profile, lease.toolchain_identity, flags.managed_cli_available);
    flags.release_unlocked = request.profile == CompileProfileKind::release && !request.locked;
    // Strict is the narrower flag: an unlocked Release build without the compatibility route has
    // `release_unlocked` true and `strict_release` false.
    flags.strict_release = flags.release_unlocked && request.compatibility_route;
}

}  // namespace

// Builds the layout from the outside in, since each path depends on an earlier one: cache root,
// sketch folder, build folder, metadata folder. A failure part way leaves the folders created so
// far, which the next run reuses.
Result<RunLayout> make_run_folders(const CompileRequest& request, const pipeline::BuildScope& scope,
                                   const CompileHost& host) {
    RunLayout layout;
    layout.builds_root = build_cache::build_cache_root(host.temp_root);
    std::optional<std::string> candidate;
    // Also fills `candidate`, so it must run before the sketch and build folders are chosen.
    layout.cache_root = ZARN_TRY(cache_root_for(request, scope, layout.builds_root, candidate));
    ZARN_TRY(create_folder(layout.cache_root));

    const std::string key = build_cache::fqbn_cache_key_of(request.board);
    const std::string_view folder = build_services::profile_folder_name(request.profile);
    // A candidate always uses a folder called "sketch" with the profile above it, as its root
    // already holds candidate and board. Other builds share a cache root, so there the folder name
    // itself carries board key and profile.
    layout.sketch_folder = candidate ? layout.cache_root / "src" / folder / "sketch"
                                     : layout.cache_root / build_cache::build_folder_name(key, folder);
    ZARN_TRY(create_folder(layout.sketch_folder));
    // The extra sources go in after the sketch folder exists and before the compile reads it.
    if (const auto files = pipeline::current_compile_scope(scope)) {
        ZARN_TRY(write_extra_source_files(layout.sketch_folder, *files));
    }
    layout.cli_project_dir =
        ZARN_TRY(pipeline::arduino_cli_project_dir(layout.sketch_folder, layout.builds_root));

    // A host without a generation counter is treated as generation 0. The number matters only when
    // the request uses the first-project cache.
    const std::uint64_t generation =
        host.first_project_generation != nullptr ? host.first_project_generation->current() : 0;
    // Both branches offer a generation path and a fixed path. With the first-project cache a new
    // generation leads to a new build folder, and without it the same folder is reused from run to
    // run.
    if (candidate) {
        const fs::path base = request.first_project_cache
                                  ? build_cache::generation_build_root(layout.cache_root, generation)
                                  : layout.cache_root / "build";
        layout.build_folder = base / folder / "sketch";
    } else {
        layout.build_folder =
            request.first_project_cache
                ? build_cache::generation_build_folder_path(layout.cache_root, request.board, request.profile,
                                                            generation)
                : build_cache::build_folder_path(layout.cache_root, request.board, request.profile);
    }
    // Only the parent is created. The build folder itself may still be missing after this call, so
    // later code must not assume that it exists.
    ZARN_TRY(create_folder(layout.build_folder.parent_path()));

    // The name is read back from the folder, so it matches the chosen layout; a candidate is
    // therefore named "sketch". It must be valid UTF-8 because it is used as text from here on,
    // for instance in the ".ino" project name.
    layout.sketch_name = layout.sketch_folder.filename().string();
    if (layout.sketch_name.empty() || !text::is_valid_utf8(layout.sketch_name)) {
        return fail("invalid Arduino project directory name");
    }
    layout.metadata_folder = layout.cache_root / build_cache::k_metadata_folder_name;
    ZARN_TRY(create_folder(layout.metadata_folder));
    // Runs after build and metadata folder are final, since changing either later would leave
    // these paths pointing at the old place.
    layout = metadata_paths(std::move(layout), key, folder);
    // Only the toolchain root's own Arduino CLI runs; none found on PATH.
    layout.cli_executable = sysroot::sysroot_bin_dir(request.sysroot) / "arduino-cli";
    return layout;
}

namespace {

Result<RunLayout> lay_out_folders(BuildEventSink& sink, const CompileRequest& request,
                                  const pipeline::BuildScope& scope, const CompileHost& host) {
    // Only paths and folders are settled up to here; nothing of an earlier build has been deleted.
    RunLayout layout = ZARN_TRY(make_run_folders(request, scope, host));
    if (request.locked) {
        sink.log_line(fmt::format("[INFO] Locked clean build: isolated cache {}, global libraries disabled\n",
                                  layout.cache_root.string()));
    }
    // The CLI of the folder's last compile may still finish work of its own after its answer: it ends
    // before this compile reads or changes anything there.
    if (request.sysroot.answered_clis) {
        request.sysroot.answered_clis->end(layout.build_folder.string());
    }
    log::info("[IncrBuild] FQBN: {}", request.board.text());
    log::info("[IncrBuild] Build dir: {}", layout.build_folder.string());
    return layout;
}

Result<void> note_force_rebuild(const CompileRequest& request, const RunLayout& layout, RunFlags& flags) {
    flags.force_markers = build_cache::board_force_rebuild_marker_paths(layout.builds_root, request.board);
    for (const fs::path& marker : flags.force_markers) {
        // Once a marker has been found, the remaining ones are no longer looked up, as the test
        // stops at the first true operand. The full list of paths is still kept in the flags.
        flags.force_requested =
            flags.force_requested || platform::fs::disk::exists(marker, platform::fs::disk::Links::own);
    }
    const fs::path own = build_cache::force_rebuild_marker_path(layout.builds_root, request.board);
    // A request seen under another marker path is also written down under this board's own path.
    // If that write fails the run stops, so the request is not carried on without its record.
    if (flags.force_requested && !platform::fs::disk::exists(own, platform::fs::disk::Links::own)) {
        ZARN_TRY(platform::fs::write_file_atomically(own, build_cache::k_force_rebuild_marker_content));
    }
    return {};
}

Result<void> run_opening_preflight(BuildEventSink& sink, const CompileRequest& request,
                                   const pipeline::BuildScope& scope, PreparedRun& run) {
    // The preflight comes before the removals below, so a board that it refuses leaves the
    // metadata files as they were.
    ZARN_TRY(cache_seeding::run_board_preflight_once(
        board_preflight_request(request, run), scope, run.flags.preflight,
        [&sink](std::string_view line) { sink.log_line(line); }));
    const RunLayout& layout = run.layout;
    // With a host match the metadata stays, since the NativeRelink route works from it. The
    // removals ignore errors, because a file that is absent is normal on a first run.
    if (run.flags.strict_release && !run.flags.native_relink_host_matched) {
        // A strict Release build trusts no metadata it cannot authenticate.
        for (const fs::path& path :
             {layout.meta_file, layout.backup_file, layout.relink_properties_file,
              layout.release_core_seed_certificate, layout.esp32_library_relink_manifest,
              layout.prebuild_restore_manifest}) {
            remove_ignoring_errors(path);
        }
    }
    return {};
}

Result<void> remove_native_relink_state(const RunLayout& layout) {
    // Manifest and source backup are removed through one call because they belong together. The
    // layout has the same two paths for AVR and SAMD, so the callers use this function for both.
    auto removed = native_relink::avr::remove_state_file_pair(layout.native_relink_manifest,
                                                              layout.native_relink_source_backup);
    if (!removed) {
        return std::unexpected(Error{native_relink::diagnostic_text(removed.error())});
    }
    return {};
}

// NativeRelink state goes first and the caches second. If the state cannot be removed, the
// function returns before the caches are touched, so no manifest is left describing a build that
// has been cleared.
Result<void> invalidate_for_forced_rebuild(BuildEventSink& sink, const CompileRequest& request,
                                           const RunLayout& layout) {
    // ESP32 boards have a third file, the library manifest, and their files are removed one by
    // one. A missing file passes, and the first one that cannot be removed ends the run.
    if (request.board.is_esp32()) {
        for (const fs::path& path : {layout.native_relink_source_backup, layout.native_relink_manifest,
                                     layout.esp32_library_relink_manifest}) {
            if (auto removed = remove_if_present(path); !removed) {
                return fail("cannot invalidate ESP32 NativeRelink state before forced rebuild: {}",
                            removed.error().message);
            }
        }
    } else {
        // The engine only selects the wording of the error; the removal is the same. A board that
        // is neither ESP32 nor SAMD is reported as AVR.
        const auto engine =
            request.board.is_samd() ? pipeline::NativeRelinkEngine::samd : pipeline::NativeRelinkEngine::avr;
        if (auto removed = remove_native_relink_state(layout); !removed) {
            return std::unexpected(pipeline::forced_rebuild_invalidation_error(engine, removed.error()));
        }
    }
    const auto cleared = ZARN_TRY(build_cache::invalidate_board_build_caches(
        layout.cache_root, request.sysroot, request.board, build_cache::PrebuiltSnapshots::remove));
    // Sketch and metadata folder are created again because the invalidation works inside the same
    // cache root, and later steps write into both.
    ZARN_TRY(create_folder(layout.sketch_folder));
    ZARN_TRY(create_folder(layout.metadata_folder));
    sink.log_line(forced_rebuild_line(cleared.removed_entries, cleared.removed_bytes));
    return {};
}

void drop_stale_core_identity(BuildEventSink& sink, const RunLayout& layout) {
    std::error_code ignored;
    // The Core archive goes with the whole build folder, so the next build compiles the Core anew.
    // Errors are ignored here, in contrast to migrate_install_bound_graph, which stops on them.
    fs::remove_all(layout.build_folder, ignored);
    for (const fs::path& path : {layout.meta_file, layout.backup_file, layout.relink_properties_file,
                                 layout.release_core_seed_certificate}) {
        remove_ignoring_errors(path);
    }
    sink.log_line(
        "[WARN] Existing core cache identity is missing or stale; rebuilding it for the installed core and "
        "board "
        "options.\n");
}

// Every removal here must succeed or the run fails, because a graph bound to another folder must
// not survive beside a new baseline. NativeRelink state goes first, then the build folder, then
// the companion files.
Result<void> migrate_install_bound_graph(BuildEventSink& sink, const RunLayout& layout) {
    if (auto removed = remove_native_relink_state(layout); !removed) {
        return std::unexpected(pipeline::install_bound_invalidation_error(removed.error()));
    }
    std::error_code error;
    fs::remove_all(layout.build_folder, error);
    if (error) {
        return fail_with_cause(
            fmt::format("cannot clear install-bound NativeRelink build graph before migration: {}",
                        layout.build_folder.string()),
            Error{error.message()});
    }
    for (const fs::path& path : {layout.meta_file, layout.backup_file, layout.relink_properties_file,
                                 layout.release_core_seed_certificate}) {
        std::error_code removal;
        fs::remove(path, removal);
        // A file that does not exist is what this step wants to reach, so that one error is let
        // through and others are returned with the path.
        if (removal && removal != std::errc::no_such_file_or_directory) {
            return fail("cannot clear install-bound NativeRelink companion state {}: {}", path.string(),
                        removal.message());
        }
    }
    // Logged at the end, so the message appears only when all parts have been removed.
    sink.log_line(fmt::format(
        "[INFO] NativeRelink upgrade migration: cleared one CCDB graph bound to an earlier process/install "
        "directory; Arduino CLI will establish a portable baseline from {}.\n",
        layout.cli_project_dir.string()));
    return {};
}

std::string join_names(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        // The separator is added once there is text: "A" and "B" give "A, B", and an empty list
        // gives an empty string.
        joined += joined.empty() ? name : ", " + name;
    }
    return joined;
}

Result<void> add_declared_dependencies(BuildEventSink& sink, const CompileRequest& request,
                                       PreparedRun& run) {
    // Starts again from the requested libraries instead of adding to the list, so a second call on
    // the same run would not collect duplicates.
    run.libraries = request.libraries;
    std::vector<fs::path> resolved;
    std::vector<std::string> missing;
    if (request.locked) {
        // A locked build's libraries must be complete without any global library.
        missing = pipeline::library_trees::unresolved_declared_library_dependencies(run.libraries);
    } else {
        // An unlocked build may look for declared dependencies beyond the request. The found
        // folders and the names still missing come back separately, so a partial result is still
        // used.
        auto tree = build_services::prepare_extra_library_tree(run.layout.build_folder, request.sysroot.root,
                                                               run.libraries);
        resolved = std::move(tree.extra_folders);
        missing = std::move(tree.unresolved);
    }
    if (!resolved.empty()) {
        sink.log_line(fmt::format("[INFO] Resolved {} declared Arduino library dependency path(s).\n",
                                  resolved.size()));
        // The resolved folders are appended, which keeps the requested libraries first and in
        // their own order.
        run.libraries.insert(run.libraries.end(), resolved.begin(), resolved.end());
    }
    if (!missing.empty()) {
        // The same gap is treated in two ways: a locked build stops, because its library set must
        // be complete by itself, while another build warns and lets the compiler decide.
        if (request.locked) {
            return fail("Locked clean build is missing declared dependencies: {}", join_names(missing));
        }
        sink.log_line(
            fmt::format("[WARN] Declared Arduino dependencies not installed: {}\n", join_names(missing)));
    }
    return {};
}

std::string_view profile_header_line(CompileProfileKind profile) {
    switch (profile) {
        case CompileProfileKind::quick_fast:
            return "[INFO] Compile Profile: quick-fast (fast local loop, skip packaging/prebuild-heavy "
                   "steps)\n";
        case CompileProfileKind::shared_fast:
            return "[INFO] Compile Profile: shared-fast (upload-ready artifacts, skip non-essential post "
                   "hooks)\n";
        case CompileProfileKind::portable_fast:
            return "[INFO] Compile Profile: portable-fast (native Core hooks + incremental ccache; Fast "
                   "Relink "
                   "disabled)\n";
        case CompileProfileKind::release:
            // Release leaves the switch and uses the return below, which also covers a value
            // outside the listed ones, so the function returns a line on every path.
            break;
    }
    return "[INFO] Compile Profile: release\n";
}

// Called after the dependencies were added, so the paths listed include the resolved ones and not
// just those of the request.
void log_header(BuildEventSink& sink, const CompileRequest& request, const std::vector<fs::path>& libraries) {
    sink.log_line(fmt::format("[INFO] Target Board: {}\n", request.board.text()));
    if (libraries.empty()) {
        sink.log_line("[INFO] Using Libraries: (none)\n");
    } else {
        sink.log_line(fmt::format("[INFO] Using Libraries: {} path(s)\n", libraries.size()));
        for (const fs::path& library : libraries) {
            sink.log_line(fmt::format("[INFO] Including Library Path: {}\n", library.string()));
        }
    }
    sink.log_line(profile_header_line(request.profile));
}

}  // namespace

// The lease binding is passed as a pointer into `run`, or null when no NativeRelink permit was
// given. The run must therefore stay in place while the preflight request is in use.
pipeline::BoardPreflightRequest board_preflight_request(const CompileRequest& request,
                                                        const PreparedRun& run) {
    return pipeline::BoardPreflightRequest{request.sysroot.root,
                                           request.board,
                                           run.layout.sketch_folder,
                                           run.layout.build_folder,
                                           run.layout.sketch_name,
                                           request.profile,
                                           run.flags.native_relink_permit ? &run.lease_binding : nullptr};
}

std::string extra_sources_digest(const pipeline::CompileScope& files) {
    hash::Sha256 digest;
    for (const auto& [name, text] : files) {
        // The length in front of each name marks where it ends. Without it, the end of a name and
        // the bytes that follow could be divided in another way and give the same digest.
        digest.update_u64_le(name.size());
        digest.update(name);
        hash::Sha256 text_digest;
        text_digest.update(text);
        // Each text enters as its own SHA-256 of 32 raw bytes, so it needs no length in front. The
        // files are fed in the order of the container, and that order is part of the result.
        const hash::Sha256Digest bytes = text_digest.finish();
        digest.update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    return digest.finish_hex();
}

std::string forced_rebuild_line(std::uint64_t entries, std::uint64_t bytes) {
    // One MiB is 1,048,576 bytes, so 3,670,016 removed bytes are shown as "3.5 MiB". The cast
    // keeps the fraction that an integer division would drop.
    return fmt::format(
        "[INFO] Forced rebuild requested: cleared {} board cache entries ({:.1f} MiB); ccache will be "
        "refreshed.\n",
        entries, static_cast<double>(bytes) / 1'048'576.0);
}

Result<PreparedRun> open_compile_run(BuildEventSink& sink, const CompileRequest& request,
                                     const pipeline::BuildScope& scope, const CompileHost& host) {
    const fs::path& root = request.sysroot.root;
    // Both checks come before any folder is created, so a changed toolchain or a missing managed
    // CLI leaves the disk untouched.
    ZARN_TRY(pipeline::check_toolchain_identity_lease(request.toolchain_lease, root, request.board));
    ZARN_TRY(pipeline::require_managed_cli_for_fast_profile(request.toolchain_lease, root, request.profile));

    PreparedRun run;
    run.lease_binding = pipeline::LeaseBinding{
        request.toolchain_lease.toolchain_identity,
        [&lease = request.toolchain_lease](const fs::path& sysroot, const fqbn::BoardTarget& board) {
            return pipeline::check_toolchain_identity_lease(lease, sysroot, board);
        }};
    // Comes before the layout because it needs only the request and the binding. The forced
    // rebuild comes after the layout, since its markers lie under the builds root.
    decide_native_relink(request, run.lease_binding, run.flags);
    run.layout = ZARN_TRY(lay_out_folders(sink, request, scope, host));
    ZARN_TRY(note_force_rebuild(request, run.layout, run.flags));

    RunFlags& flags = run.flags;
    const RunLayout& layout = run.layout;
    // Stale means that a Core archive exists whose identity is not the expected one. Without an
    // archive there is nothing to drop. A forced rebuild clears the caches anyway, so it is left
    // out to avoid a second cleanup.
    flags.stale_core_identity =
        !flags.force_requested && !request.compatibility_route &&
        pipeline::core_cache::has_core_archive(layout.build_folder) &&
        !pipeline::core_cache::has_core_cache_identity(layout.build_folder, flags.expected_core_identity);
    // Asked only for AVR boards with a host match: the recorded database folder is compared with
    // the project folder that the CLI would use now.
    flags.install_bound_graph =
        flags.native_relink_host_matched && request.board.is_avr() &&
        pipeline::ccdb_directory_is_stale(layout.build_folder, layout.cli_project_dir);
    // These are the cases that delete earlier state, either inside this call or later in
    // prepare_compile_inputs. Running the preflight now means that a refused board fails while its
    // caches are still there. Other runs do not run it in this function.
    if (flags.force_requested || flags.strict_release || flags.install_bound_graph ||
        flags.stale_core_identity) {
        ZARN_TRY(run_opening_preflight(sink, request, scope, run));
    }
    return run;
}

Result<void> prepare_compile_inputs(BuildEventSink& sink, const CompileRequest& request, PreparedRun& run) {
    // The first match wins and one cleanup runs at most. A forced rebuild comes first because it
    // clears the board's caches as a whole; if the graph is install-bound as well, the separate
    // migration is skipped.
    if (run.flags.force_requested) {
        ZARN_TRY(invalidate_for_forced_rebuild(sink, request, run.layout));
    } else if (run.flags.stale_core_identity) {
        drop_stale_core_identity(sink, run.layout);
    } else if (run.flags.install_bound_graph) {
        ZARN_TRY(migrate_install_bound_graph(sink, run.layout));
    }
    // Follows the cleanup because the library tree is prepared with the build folder, which the
    // steps above may just have removed.
    ZARN_TRY(add_declared_dependencies(sink, request, run));
    // Normalizing comes first, as both the canonical form and the dependency probe are derived
    // from its result. `request.code` stays as it was, and the baseline commits store that raw
    // text as the source backup.
    run.code.normalized = pipeline::normalize_line_endings(request.code);
    run.code.canonical = pipeline::semantic_source_form(run.code.normalized);
    run.code.dependency_probe = build_services::preprocessor_dependency_probe(run.code.normalized);
    log_header(sink, request, run.libraries);
    return {};
}

// Call it after prepare_compile_inputs: the library list is completed there, and earlier the
// resolved dependency folders would be missing from the inputs.
build_services::BuildBoxInputs run_box_inputs(const CompileRequest& request, const PreparedRun& run) {
    return build_services::sketch_box_inputs(request.sysroot.root, request.board, run.layout.sketch_folder,
                                             run.libraries, run.layout.build_folder);
}

}  // namespace zarn::engine::orchestrator
