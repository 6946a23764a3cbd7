/*
 * Prepares what a fast relink needs before it compiles and links: build properties, replayed
 * platform hooks and a compile database that matches the current sketch and libraries. Control
 * passes through three stages in order: prepare_relink_inputs, prepare_relink_database, then
 * gate_final_database, all sharing state through RelinkRun. The middle stage prefers cheap updates
 * of the database and falls back to an Arduino CLI refresh when they do not apply. Shortcuts that
 * fail mostly warn and fall through, while an ambiguous library or a broken final database ends
 * the relink. The last stage leaves the checked rows, the sketch row and a fresh log in the run.
 */
#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/extra_library_tree.hpp"
#include "engine/build_services/file_identity.hpp"
#include "engine/build_services/library_paths.hpp"
#include "engine/build_services/real_paths.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/fast_relink/build_folder_predicates.hpp"
#include "engine/fast_relink/ccdb_argv.hpp"
#include "engine/fast_relink/ccdb_checks.hpp"
#include "engine/fast_relink/ccdb_rewrite.hpp"
#include "engine/fast_relink/ccdb_synthesis.hpp"
#include "engine/fast_relink/core_archive.hpp"
#include "engine/fast_relink/dependency_cache.hpp"
#include "engine/fast_relink/header_scan.hpp"
#include "engine/fast_relink/prebuild_hooks.hpp"
#include "engine/fast_relink/profile_cache_folders.hpp"
#include "engine/fast_relink/relink_properties.hpp"
#include "engine/fast_relink/relink_run.hpp"
#include "engine/fast_relink/root_sketch.hpp"
#include "engine/fast_relink/sketch_unit.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::fast_relink::relink {

namespace fs = std::filesystem;
using build_services::is_sketch_unit_entry;
using path_text::path_to_text;

namespace {

constexpr std::uint64_t k_log_limit = 2 * 1024 * 1024;
constexpr std::uint64_t k_log_head = 256 * 1024;
// Bounds the rounds in which newly found platform libraries may ask for further headers, so a long
// include chain cannot keep augmented_libraries looping.
constexpr int k_provider_passes = 10;

// The Arduino CLI's expanded property listing under the fast configuration and overrides.
Result<PlatformPropertyMap> show_properties(RelinkRun& run) {
    const FastRelinkRequest& request = run.request;
    // Asks for the discovery state to be kept, where refresh_database asks for it to be
    // invalidated: this call only reads properties and should not cost the build folder its state.
    RefreshRequest listing{request.arduino_cli, request.board,       request.library_dirs,
                           request.build_path,  request.sketch_dir,  request.toolchain_root,
                           request.profile,     DiscoveryState::keep};
    const std::vector<std::string> arguments = fast_cli_arguments(listing, "--show-properties=expanded");
    auto output = build_services::run_managed_subprocess(
        platform::process::make_command(path_to_text(request.arduino_cli), arguments), run.context);
    // A process that could not be run and one that ran and returned a non-zero status are told
    // apart; only the second has stderr to quote.
    if (!output) {
        return fail_with_cause("failed to run show-properties", Error{output.error().message});
    }
    if (output->status != 0) {
        return fail("show-properties failed: {}", text::to_valid_utf8(output->stderr_bytes));
    }
    return parse_show_properties_lines(text::to_valid_utf8(output->stdout_bytes));
}

// Tries three sources from cheapest to dearest: the cache, local resolution, then the Arduino CLI.
// A result from either of the last two is stored under the same build signature, so the next
// relink with that signature can stop at the first. Only a failure of the CLI listing is an error;
// the other two just fall through.
Result<void> resolve_properties(RelinkRun& run) {
    const FastRelinkRequest& request = run.request;
    if (auto cached = read_relink_props_cache(request.toolchain_root, request.props_cache_path, request.board,
                                              request.build_signature, request.profile)) {
        run.emit(fmt::format("[Timing DIAG] relink props loaded from cache: {}ms", run.elapsed_ms()));
        run.properties = std::move(*cached);
    } else if (auto direct =
                   resolve_direct_build_properties(request.board, request.build_path, request.sketch_dir,
                                                   request.toolchain_root, request.profile)) {
        run.emit(
            fmt::format("[Timing DIAG] relink props cache MISS, resolved locally in {}ms", run.elapsed_ms()));
        // The store has to come before the move below, which empties the resolved map.
        store_relink_props_cache(request.toolchain_root, request.props_cache_path, request.board,
                                 request.build_signature, *direct, request.profile);
        run.properties = std::move(*direct);
    } else {
        run.emit("[Timing DIAG] local relink property resolution unavailable; running show-properties...");
        run.properties = ZARN_TRY(show_properties(run));
        store_relink_props_cache(request.toolchain_root, request.props_cache_path, request.board,
                                 request.build_signature, run.properties, request.profile);
    }
    // Runs after the store and for all three sources, so the cache holds the map as it was before
    // this expansion and a cache hit gets the same treatment as a miss.
    expand_build_opt_fqfn(run.properties);
    return {};
}

// Runs the hooks one after another in the order they were collected and stops at the first
// failure, so later hooks never run on top of a failed one. Needs run.properties to be resolved,
// since both the commands and the shortcut actions come from it.
Result<void> replay_prebuild_hooks(RelinkRun& run) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<PrebuildHookCommand> hooks = ZARN_TRY(collect_prebuild_hook_commands(run.properties));
    // Hooks run as the platform wrote them: without the compilers' cache environment.
    const RunPlace place{run.request.sketch_dir, {}};
    for (const PrebuildHookCommand& hook : hooks) {
        // The profiles' own create-if-missing hooks are done here: a shell for a mkdir costs more than
        // the rest of the relink's preparation.
        if (const auto action = build_services::fast_hook_action(hook.key, hook.pattern, run.properties)) {
            if (auto done = apply_fast_hook_action(*action, run.request.sketch_dir); !done) {
                return fail("prebuild hook {} failed: {}", hook.key, done.error().message);
            }
            continue;
        }
        const build_services::ManagedOutput output =
            ZARN_TRY(run_recipe_line(run, hook.pattern, place, "", ""));
        // A hook that started but returned non-zero fails here with its own stderr; one that could
        // not be run has already returned through ZARN_TRY above.
        if (output.status != 0) {
            return fail("prebuild hook {} failed: {}", hook.key,
                        text::trim_white_space(text::to_valid_utf8(output.stderr_bytes)));
        }
    }
    if (!hooks.empty()) {
        run.emit(fmt::format("[INFO] Fast Relink: replayed {} platform prebuild hook(s).", hooks.size()));
    }
    run.emit(fmt::format("[Timing DIAG] fast_relink_prebuild_replay duration_ms={} hooks={} status=success",
                         time::elapsed_milliseconds(start), hooks.size()));
    return {};
}

// The fast contract of the database as it is now; rows already found to meet it are not verified again.
Result<std::string> database_contract(RelinkRun& run) {
    // The comparison is of pointers, not of contents: the contract is reused only while
    // database_rows hands back the same vector. Holding that vector in verified_rows also keeps
    // its address from being reused by a newer one, which would make a stale contract look
    // current.
    const std::shared_ptr<const std::vector<CompileCommandEntry>> rows = ZARN_TRY(run.database_rows());
    if (rows != run.verified_rows) {
        // The rows are recorded only after the contract is found, so a rejected database is never
        // remembered as verified.
        run.verified_contract = ZARN_TRY(ccdb_contract(*rows, run.request.profile));
        run.verified_rows = rows;
    }
    return run.verified_contract;
}

// An optional speed-up: every failure here is logged and the relink goes on without staged
// objects. It is skipped when the include set changed, because synthesize_current_graph then
// replaces the database these rows would come from.
void stage_dependency_cache(RelinkRun& run) {
    if (!platform::fs::disk::exists(run.ccdb_path()) || run.request.include_set_changed) {
        return;
    }
    const auto rows = run.database_rows();
    // A read failure is folded into the contract result, so an unreadable and a rejected database
    // share one warning. It also means that rows surely holds a value once the contract check has
    // passed, which the dereference further down relies on.
    auto contract = rows ? database_contract(run) : Result<std::string>(std::unexpected(rows.error()));
    if (!contract) {
        run.emit(fmt::format(
            "[WARN] Fast Relink: stale CCDB rejected before dependency cache staging ({}); refresh required.",
            contract.error().message));
        return;
    }
    run.emit(fmt::format("[DIAG] Fast Relink CCDB contract before cache staging: {}", *contract));
    const auto start = std::chrono::steady_clock::now();
    auto staged = prime_dependency_cache(run.cache_scope(), **rows, run.inputs);
    if (!staged) {
        run.emit(
            fmt::format("[Timing DIAG] fast_relink_dependency_cache_staging duration_ms={} staged_objects=0 "
                        "status=failed",
                        time::elapsed_milliseconds(start)));
        run.emit(
            fmt::format("[WARN] Fast Relink: dependency cache staging skipped ({})", staged.error().message));
        return;
    }
    run.emit(fmt::format(
        "[Timing DIAG] fast_relink_dependency_cache_staging duration_ms={} staged_objects={} status=success",
        time::elapsed_milliseconds(start), *staged));
    // Staging nothing is still a success; it just leaves out this second line.
    if (*staged > 0) {
        run.emit(fmt::format("[Timing DIAG] Fast Relink: staged {} dependency cache object(s) in {}ms",
                             *staged, time::elapsed_milliseconds(start)));
    }
}

// Both properties are needed later in the relink, so their absence ends it here, before any
// database work is paid for. The values are copied into the run and do not follow later changes to
// the property map.
Result<void> require_link_properties(RelinkRun& run) {
    const auto project = run.properties.find("build.project_name");
    if (project == run.properties.end()) {
        return fail("missing build.project_name");
    }
    const auto pattern = run.properties.find("recipe.c.combine.pattern");
    if (pattern == run.properties.end()) {
        return fail("missing recipe.c.combine.pattern");
    }
    run.project_name = project->second;
    run.link_pattern = pattern->second;
    return {};
}

// Reads run.root_sketch, so prepare_relink_inputs must have filled it first.
InitialCcdbRequest initial_ccdb_request(const RelinkRun& run) {
    const FastRelinkRequest& request = run.request;
    return {request.build_path, request.toolchain_root, request.library_dirs, request.sketch_source,
            request.board,      run.root_sketch,        request.profile};
}

std::string listed_or_none(const std::vector<std::string>& items) {
    return items.empty() ? std::string("none") : fmt::format("{}", fmt::join(items, ", "));
}

// Unlike synthesize_first_database, a failure here ends the relink: the include set has changed,
// so the existing database no longer describes the sketch and must not be carried on with.
Result<void> synthesize_current_graph(RelinkRun& run) {
    // The old discovery state is invalidated before the new base is written, so the synthesis does
    // not start beside results of the previous include graph.
    const std::vector<std::string> removed = ZARN_TRY(invalidate_discovery_state(run.request.build_path));
    const auto start = std::chrono::steady_clock::now();
    ZARN_TRY(synthesize_initial_ccdb(initial_ccdb_request(run), run.properties));
    run.emit(
        fmt::format("[Timing DIAG] fast_relink_ccdb_prepare method=current-graph-synthetic duration_ms={} "
                    "invalidated=[{}] status=success",
                    time::elapsed_milliseconds(start), listed_or_none(removed)));
    run.emit(
        "[INFO] Fast Relink dependency gate: rebuilt the CCDB base from the current complete include graph.");
    return {};
}

// Failure is only a warning. The database then stays absent, prepare_relink_database finds no
// contract to accept, and the Arduino CLI refresh takes over.
void synthesize_first_database(RelinkRun& run) {
    const auto start = std::chrono::steady_clock::now();
    auto written = synthesize_initial_ccdb(initial_ccdb_request(run), run.properties);
    if (!written) {
        run.emit(fmt::format(
            "[Timing DIAG] fast_relink_ccdb_prepare method=synthetic duration_ms={} status=failed",
            time::elapsed_milliseconds(start)));
        run.emit(fmt::format("[WARN] Fast Relink: synthetic CCDB preparation skipped ({})",
                             written.error().message));
        return;
    }
    run.emit(
        fmt::format("[Timing DIAG] fast_relink_ccdb_prepare method=synthetic duration_ms={} status=success",
                    time::elapsed_milliseconds(start)));
    run.emit(
        "[INFO] Fast Relink: synthesized initial compile_commands.json from build properties (bypassing 60s "
        "CLI scan).");
}

// The seed has three outcomes: an error, false when no sibling had a usable database, and true.
// The first two both lead to synthesis from the build properties, so the sibling is a preference
// and not a requirement.
void seed_from_sibling(RelinkRun& run) {
    const FastRelinkRequest& request = run.request;
    const auto start = std::chrono::steady_clock::now();
    auto seeded = seed_ccdb_from_sibling_profile(request.sketch_dir, request.build_path, request.board,
                                                 request.profile);
    if (!seeded) {
        run.emit(
            fmt::format("[Timing DIAG] fast_relink_ccdb_prepare method=sibling duration_ms={} status=failed",
                        time::elapsed_milliseconds(start)));
        run.emit(fmt::format("[WARN] Fast Relink: sibling CCDB seed skipped ({})", seeded.error().message));
        synthesize_first_database(run);
        return;
    }
    run.emit(fmt::format("[Timing DIAG] fast_relink_ccdb_prepare method=sibling duration_ms={} status={}",
                         time::elapsed_milliseconds(start), *seeded ? "success" : "not_found"));
    if (*seeded) {
        run.emit("[INFO] Fast Relink: seeded compile_commands.json from sibling profile cache.");
    } else {
        synthesize_first_database(run);
    }
}

// Returns a copy, so callers may change, move or drop the rows afterwards and still use the
// result.
std::optional<CompileCommandEntry> first_sketch_row(const std::vector<CompileCommandEntry>& rows) {
    const auto found = std::ranges::find_if(rows, is_sketch_unit_entry);
    return found == rows.end() ? std::nullopt : std::optional(*found);
}

// Rewrites the unit the database's sketch row compiles; whether that happened, and the warning if not.
enum class DirectUpdate { updated, unparsable, no_sketch_row, not_written };

// Writes the translated sketch to the path the row names and leaves the database itself untouched.
// The different failures exist for the log only; choose_database_update answers each of them with
// a refresh.
DirectUpdate update_sketch_translation(RelinkRun& run) {
    const auto rows = run.database_rows();
    if (!rows) {
        return DirectUpdate::unparsable;
    }
    const auto row = first_sketch_row(**rows);
    if (!row) {
        return DirectUpdate::no_sketch_row;
    }
    const bool written =
        translate_sketch_to_cpp(row->file, run.request.sketch_source, run.request.board, run.root_sketch)
            .has_value();
    return written ? DirectUpdate::updated : DirectUpdate::not_written;
}

// Inserts `flags` before the row's sketch unit argument (right after the compiler when there is none).
void insert_include_flags(CompileCommandEntry& row, const std::vector<std::string>& flags) {
    // The row must have at least one argument, since the fallback position is one past the first;
    // callers check for the empty list before calling. For example, cc -c s.ino.cpp with the flag
    // -IA becomes cc -c -IA s.ino.cpp. An object argument such as s.ino.cpp.o is not taken for the
    // unit, as it does not end in .ino.cpp.
    auto& arguments = row.arguments;
    const auto unit = std::find_if(arguments.begin(), arguments.end(), [&](const std::string& argument) {
        return argument == row.file || argument.ends_with(".ino.cpp");
    });
    const auto at = unit != arguments.end() ? unit : arguments.begin() + 1;
    arguments.insert(at, flags.begin(), flags.end());
}

// Flags keep the order of the libraries, which matters because a compiler takes a header from the
// first include folder that has it.
std::vector<std::string> include_flags_of(const std::vector<fs::path>& libraries) {
    std::vector<std::string> flags;
    for (const fs::path& library : libraries) {
        const std::vector<std::string> own = library_include_dirs(library);
        flags.insert(flags.end(), own.begin(), own.end());
    }
    return flags;
}

// The library set the new headers need, proven unique; the gate's refusals end the relink.
Result<std::vector<fs::path>> augmented_libraries(RelinkRun& run) {
    // Works in three steps: add the declared dependencies of the requested libraries, find
    // platform libraries for the added headers round by round, then resolve declared dependencies
    // again over the enlarged set. Requested libraries stay at the front and found ones are
    // appended, so their include flags come later in the search order.
    const FastRelinkRequest& request = run.request;
    std::vector<fs::path> augmented = request.library_dirs;
    const build_services::ExtraLibraryTree declared =
        build_services::prepare_extra_library_tree(request.build_path, request.toolchain_root, augmented);
    if (!declared.extra_folders.empty()) {
        run.emit(fmt::format("[INFO] Fast Relink: resolved {} declared Arduino library dependency path(s).",
                             declared.extra_folders.size()));
        augmented.insert(augmented.end(), declared.extra_folders.begin(), declared.extra_folders.end());
    }
    if (!declared.unresolved.empty()) {
        return fail("Fast Relink cannot uniquely resolve declared Arduino dependencies: {}",
                    fmt::join(declared.unresolved, ", "));
    }
    // Sets remove duplicate headers and make the order of resolution, and so the order of the log
    // and of the appended folders, independent of the request's order.
    std::set<std::string> pending(request.added_headers.begin(), request.added_headers.end());
    std::set<std::string> processed;
    for (int pass = 0; pass < k_provider_passes && !pending.empty(); ++pass) {
        const std::vector<std::string> headers(pending.begin(), pending.end());
        // The headers were copied out first, so pending can collect the next round's headers while
        // this round is worked through. If A.h leads to a library that includes B.h, the first
        // pass resolves A.h and the second B.h.
        pending.clear();
        run.emit(fmt::format("[DIAG] Fast Relink unique provider gate: resolving headers [{}]",
                             fmt::join(headers, ", ")));
        const std::vector<fs::path> platform_roots =
            platform_library_roots(run.properties, request.toolchain_root);
        std::vector<fs::path> found;
        for (const std::string& header : headers) {
            // A header without a provider is passed over, since the result may be empty without an
            // error. An error from the lookup ends the whole relink.
            if (auto provider = ZARN_TRY(resolve_core_header_provider(augmented, platform_roots, header))) {
                found.emplace_back(*provider);
            }
        }
        run.emit(fmt::format("[DIAG] Fast Relink unique provider gate: found {} new platform library path(s)",
                             found.size()));
        for (const fs::path& folder : found) {
            run.emit(fmt::format("[DIAG]   resolved: {}", path_to_text(folder)));
        }
        for (const fs::path& folder : found) {
            // Two headers of one round can lead to the same folder. Checking against the growing
            // list adds it once and scans its includes once.
            if (std::ranges::find(augmented, folder) == augmented.end()) {
                augmented.push_back(folder);
                collect_tree_header_includes(folder, 0, pending);
            }
        }
        processed.insert(headers.begin(), headers.end());
        // Headers already looked up are taken out again. Without this, two libraries that include
        // each other's headers would keep pending from running empty.
        std::erase_if(pending, [&](const std::string& header) { return processed.contains(header); });
    }
    // Repeated because the platform libraries found above can declare dependencies of their own,
    // which the first call could not see.
    const build_services::ExtraLibraryTree closure =
        build_services::prepare_extra_library_tree(request.build_path, request.toolchain_root, augmented);
    for (const fs::path& folder : closure.extra_folders) {
        const std::string key = path_text::to_forward_slash_path(folder);
        // Folders are compared by their forward-slash text, so a different separator style does
        // not add the same library twice.
        if (std::ranges::none_of(augmented, [&](const fs::path& kept) {
                return path_text::to_forward_slash_path(kept) == key;
            })) {
            augmented.push_back(folder);
        }
    }
    if (!closure.unresolved.empty()) {
        return fail(
            "Fast Relink current dependency graph has unavailable or ambiguous declared libraries: {}",
            fmt::join(closure.unresolved, ", "));
    }
    // Judged on the complete set, because a library that arrived only as a dependency can also
    // need link behavior this path does not reproduce.
    if (const auto reasons = library_link_semantics_reasons(augmented); !reasons.empty()) {
        return fail("current libraries require Arduino CLI archive/link semantics: {}",
                    fmt::join(reasons, ", "));
    }
    run.emit(fmt::format("[DIAG] augmented_libs total: {} path(s)", augmented.size()));
    return augmented;
}

// The beginnings of every folder of the library set, as the pruning compares them.
std::vector<std::string> library_prefixes(const std::vector<fs::path>& libraries) {
    // Each folder is listed as given and in canonical form, so rows written with either spelling
    // can match. A folder ending in /src also adds its parent: /libs/Foo/src has 13 characters,
    // and cutting 4 leaves /libs/Foo. If the canonical form cannot be found, the given spelling
    // stands alone. Entries may repeat, which does not matter to a prefix comparison.
    std::vector<std::string> prefixes;
    const auto add = [&](const std::string& key) {
        prefixes.push_back(key);
        if (key.ends_with("/src")) {
            prefixes.push_back(key.substr(0, key.size() - 4));
        }
    };
    for (const fs::path& library : libraries) {
        add(path_text::to_forward_slash_path(library));
        std::error_code error;
        const fs::path canonical = fs::canonical(library, error);
        if (!error) {
            add(path_text::to_forward_slash_path(canonical));
        }
    }
    return prefixes;
}

// Adds the rows of the libraries the new headers need; true when the database and the sketch unit were
// written, so no Arduino CLI refresh is needed.
bool augment_database(RelinkRun& run, const std::vector<fs::path>& augmented) {
    // A false result is not a failure of the relink: the caller answers it with a full refresh of
    // the database.
    const auto read = run.database_rows();
    if (!read) {
        return false;
    }
    // Works on a copy, as the vector behind the run is shared and const, and database_contract
    // identifies verified rows by it.
    std::vector<CompileCommandEntry> rows = **read;
    const auto sketch_row = first_sketch_row(rows);
    // The sketch unit is written before the database. If a later step fails, the new unit is
    // already on disk while the database is still the old one, so returning false to force a
    // refresh matters.
    if (!sketch_row || !translate_sketch_to_cpp(sketch_row->file, run.request.sketch_source,
                                                run.request.board, run.root_sketch)) {
        return false;
    }
    auto added = rewrite_ccdb_for_fast_relink(run.request.build_path, augmented, rows, *sketch_row,
                                              ObjectFolders::create);
    if (!added) {
        run.emit(fmt::format("[WARN] Synthetic CCDB bypass failed: {}", added.error().message));
        return false;
    }
    const std::vector<std::string> flags = include_flags_of(augmented);
    // Runs before the added rows are appended, so it visits only the rows that came from the
    // database.
    for (CompileCommandEntry& row : rows) {
        if (!is_sketch_unit_entry(row)) {
            continue;
        }
        if (!row.arguments.empty()) {
            // A row in command form has no argument list, so the flags go in at its first space:
            // cc -c s.ino.cpp with -IA becomes cc -IA -c s.ino.cpp. A command without a space is
            // left as it is.
            insert_include_flags(row, flags);
        } else if (const std::size_t space = row.command.find(' '); space != std::string::npos) {
            row.command = fmt::format("{} {}{}", row.command.substr(0, space), fmt::join(flags, " "),
                                      row.command.substr(space));
        }
    }
    rows.insert(rows.end(), added->begin(), added->end());
    const std::vector<std::string> prefixes = library_prefixes(augmented);
    const std::size_t before = rows.size();
    // Pruning follows the append, so old and added rows are held to the same test, and the count
    // taken just before makes the logged number the rows dropped by pruning alone.
    std::erase_if(rows, [&](const CompileCommandEntry& row) {
        return !keep_ccdb_row_on_prune(run.request.build_path, run.properties, prefixes, row);
    });
    if (rows.size() < before) {
        run.emit(fmt::format(
            "[INFO] Fast Relink: pruned {} stale CCDB entry(ies) superseded by current library set.",
            before - rows.size()));
    }
    // Nothing has touched the database on disk in this function's own steps until here, where all
    // changes to its rows go out in one write.
    if (!platform::fs::write_file_atomically(run.ccdb_path(), write_compile_commands(rows))) {
        return false;
    }
    run.emit(
        fmt::format("[INFO] Fast Relink: Synthesized CCDB entries for newly added libraries ({} files) to "
                    "bypass 60s arduino-cli scan.",
                    added->size()));
    return true;
}

// Only explains the choice in the log; it is the false returned by choose_database_update that
// brings on the refresh.
void log_bypass_reason(RelinkRun& run) {
    if (run.request.include_set_changed) {
        run.emit(
            "[INFO] Fast Relink dependency gate: include set changed; a clean Arduino CLI "
            "compilation-database refresh is required.");
    } else {
        run.emit(fmt::format("[WARN] Fast Relink: bypass conditions not met. skip_ccdb={}, ccdb exists={}",
                             run.request.skip_ccdb, platform::fs::disk::exists(run.ccdb_path())));
    }
}

Result<void> refresh_database(RelinkRun& run) {
    const FastRelinkRequest& request = run.request;
    // Must be checked before the rebuild, after which the archive would exist and a recovery could
    // no longer be told from a plain rebuild. The rebuild is attempted in both cases, and its
    // failure does not stop the refresh.
    const bool core_archive_missing = !platform::fs::disk::exists(locate_core_archive(request.build_path));
    if (auto archive = rebuild_core_archive(request.build_path, run.properties, run.context);
        archive && core_archive_missing) {
        run.emit(
            fmt::format("[INFO] Fast Relink: recovered missing core archive at {} (Pre-CCDB Optimization)",
                        path_to_text(*archive)));
    }
    run.events.progress(5.0F, "Fast Relink: refreshing compilation database...");
    const auto start = std::chrono::steady_clock::now();
    const RefreshRequest refresh{
        request.arduino_cli, request.board,          request.library_dirs, request.build_path,
        request.sketch_dir,  request.toolchain_root, request.profile,      DiscoveryState::invalidate};
    auto removed = refresh_compilation_database(refresh, run.locks, run.context);
    // The duration is logged before the error is returned, so failed refreshes show up in the
    // timings too.
    run.emit(
        fmt::format("[Timing DIAG] fast_relink_ccdb_prepare method=arduino-cli-only-compilation-database "
                    "duration_ms={} status={}",
                    time::elapsed_milliseconds(start), removed ? "success" : "failed"));
    if (!removed) {
        return fail_with_cause("compile_commands refresh failed", std::move(removed.error()));
    }
    if (!removed->empty()) {
        run.emit(
            fmt::format("[INFO] Fast Relink dependency gate: invalidated stale discovery state [{}] before "
                        "refreshing the authoritative CCDB.",
                        fmt::join(*removed, ", ")));
    }
    // Set only after a successful refresh; prepare_relink_database clears it at the start of its
    // choice, so it tells whether this run went through the CLI.
    run.refreshed = true;
    run.emit(
        "[INFO] Fast Relink: refreshed compile_commands and sketch translation for current build signature.");
    return {};
}

// Picks the cheapest way to a database with the current translation; true when the sketch unit was
// written directly.
Result<bool> choose_database_update(RelinkRun& run, bool contract_ok) {
    // There are three results: true when the sketch unit is current and no refresh is needed,
    // false to ask for one, and an error when the library gate refuses the set. The order of the
    // tests matters. A reusable database is taken first, a rejected contract rules out all
    // shortcuts, and only then are the cases of a changed include set and of added headers looked
    // at.
    const FastRelinkRequest& request = run.request;
    if (platform::fs::disk::exists(run.ccdb_path()) && request.skip_ccdb && !request.include_set_changed &&
        contract_ok) {
        switch (update_sketch_translation(run)) {
            case DirectUpdate::updated:
                run.emit("[INFO] Fast Relink: directly updated .ino.cpp bypassing CLI preprocessor.");
                return true;
            case DirectUpdate::unparsable:
                run.emit("[WARN] Fast Relink: ccdb failed to parse.");
                return false;
            case DirectUpdate::no_sketch_row:
                run.emit("[WARN] Fast Relink: sketch_entry not found in ccdb.");
                return false;
            case DirectUpdate::not_written:
                run.emit("[WARN] Fast Relink: fast_update_ino_cpp returned false!");
                return false;
        }
    }
    // contract_ok is also false when there was no database, so everything past this point had a
    // verified one.
    if (!contract_ok) {
        log_bypass_reason(run);
        return false;
    }
    // With a changed include set, synthesize_current_graph has already rebuilt the database.
    // Without added headers there is no library to look for, and only the sketch translation is
    // left to write.
    if (request.include_set_changed && request.added_headers.empty() &&
        platform::fs::disk::exists(run.ccdb_path())) {
        if (update_sketch_translation(run) != DirectUpdate::updated) {
            return false;
        }
        run.emit(
            "[INFO] Fast Relink dependency gate: current sketch has no explicit library headers; using the "
            "clean sketch-only CCDB.");
        return true;
    }
    // This comes after the reuse case above, so added headers are resolved here only when
    // skip_ccdb is off or the include set changed.
    if (!request.added_headers.empty() && platform::fs::disk::exists(run.ccdb_path())) {
        const std::vector<fs::path> augmented = ZARN_TRY(augmented_libraries(run));
        return augment_database(run, augmented);
    }
    // Reached when the contract holds but no shortcut applies, for example with skip_ccdb off, an
    // unchanged include set and no added headers.
    log_bypass_reason(run);
    return false;
}

// Where the sketch row's include flags miss some of the request's libraries, inserts them; whether the
// rows changed.
bool complete_include_flags(std::vector<CompileCommandEntry>& rows, const std::vector<std::string>& flags) {
    // Only sketch unit rows are considered. The result tells gate_final_database whether to write
    // the rows back.
    bool changed = false;
    for (CompileCommandEntry& row : rows) {
        if (!is_sketch_unit_entry(row)) {
            continue;
        }
        const std::string text =
            row.arguments.empty() ? row.command : fmt::format("{}", fmt::join(row.arguments, " "));
        std::vector<std::string> missing;
        std::ranges::copy_if(flags, std::back_inserter(missing),
                             [&](const std::string& flag) { return text.find(flag) == std::string::npos; });
        if (missing.empty()) {
            break;
        }
        if (!row.arguments.empty()) {
            insert_include_flags(row, missing);
        }
        changed = true;
    }
    return changed;
}

// The library roots the rows compile from or include from, keyed by their forward-slash text. Rows share
// their folders (every Core row the same two), so each folder's root is looked up once.
std::map<std::string, fs::path> libraries_used_by(const std::vector<CompileCommandEntry>& rows) {
    std::map<std::string, fs::path> roots;
    std::set<std::string> seen;
    const auto note = [&](const fs::path& folder) {
        // A folder is noted as seen before its lookup, so one that belongs to no library is not
        // looked up again either.
        if (!seen.insert(folder.native()).second) {
            return;
        }
        if (auto root = build_services::find_library_root(folder)) {
            // Several folders of one library share a root, and the first spelling met is the one
            // kept. The map also gives the roots a stable order, and so the reasons reported from
            // them.
            roots.try_emplace(path_text::to_forward_slash_path(*root), *root);
        }
    };
    for (const CompileCommandEntry& row : rows) {
        // The sketch's own source is not a library, but its include folders are still gathered
        // below, which catches libraries used only through their headers.
        if (!is_sketch_unit_entry(row)) {
            // The root lookup resolves the folder itself; only a source that is a link lies elsewhere.
            const fs::path source = build_services::resolve_entry_path(row);
            // Fully resolving a path costs file system work for each row, so it is limited to
            // relative sources and links. If it fails, the path as written is used.
            const bool resolve_fully =
                !source.is_absolute() || build_services::own_type(source) == fs::file_type::symlink;
            note(resolve_fully ? build_services::canonical_path(source).value_or(source).parent_path()
                               : source.parent_path());
        }
        const std::vector<std::string> arguments = build_services::ccdb_entry_arguments(row);
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (!arguments[i].starts_with("-I")) {
                continue;
            }
            // Handles both forms of the flag: -I followed by a separate argument, and -Ifolder in
            // one piece. A -I at the very end yields an empty folder, which is skipped.
            std::string_view folder =
                arguments[i] == "-I" ? (i + 1 < arguments.size() ? std::string_view(arguments[i + 1]) : "")
                                     : std::string_view(arguments[i]).substr(2);
            // Quotes can survive in an argument, so "/libs/Foo" in quotes is reduced to the bare
            // path before the lookup.
            folder = text::trim_byte(folder, '"');
            if (!folder.empty()) {
                note(fs::path(folder));
            }
        }
    }
    return roots;
}

}  // namespace

// First of the three stages. The order counts: root_sketch is used by every later translation and
// synthesis, and the properties must be resolved before the hooks, which are read from them. An
// error in any checked step ends the relink before the database is touched.
Result<void> prepare_relink_inputs(RelinkRun& run) {
    const FastRelinkRequest& request = run.request;
    run.root_sketch = ZARN_TRY(check_fast_relink_root_sketch(request.sketch_dir, request.sketch_source));
    // The identity the compile leased stands for the toolchain for the whole run; computing it again
    // would cost as much as the relink's gates together.
    run.override_signature = fast_build_overrides_for_board(request.toolchain_root, request.board,
                                                            request.profile, request.toolchain_identity);
    run.ccache = prepare_ccache_environment(request.toolchain_root, request.board, request.profile,
                                            request.toolchain_identity);
    ZARN_TRY(resolve_properties(run));
    return replay_prebuild_hooks(run);
}

// Needs the properties and root sketch from prepare_relink_inputs. It ends with a database on disk
// or an error, but the rows are not yet accepted: gate_final_database reads and checks them again.
Result<void> prepare_relink_database(RelinkRun& run) {
    const FastRelinkRequest& request = run.request;
    stage_dependency_cache(run);
    ZARN_TRY(require_link_properties(run));
    if (request.include_set_changed) {
        ZARN_TRY(synthesize_current_graph(run));
    }
    // Seeding is tried only when headers were added and no database exists. A changed include set
    // is left out, because it was just given a database of its own above.
    if (!platform::fs::disk::exists(run.ccdb_path()) && !request.added_headers.empty() &&
        !request.include_set_changed) {
        seed_from_sibling(run);
    }
    run.refreshed = false;
    run.emit(fmt::format("[Timing DIAG] relink pre-ccdb setup: {}ms", run.elapsed_ms()));
    bool contract_ok = false;
    // Checked after the synthesis and seeding above, so a database made there has to meet the same
    // contract as an old one before a shortcut may use it.
    if (platform::fs::disk::exists(run.ccdb_path())) {
        auto contract = database_contract(run);
        if (contract) {
            run.emit(fmt::format("[DIAG] Fast Relink CCDB contract before bypass: {}", *contract));
            contract_ok = true;
        } else {
            run.emit(fmt::format(
                "[WARN] Fast Relink: stale CCDB cannot be reused ({}); running profile-aware refresh.",
                contract.error().message));
        }
    }
    if (!ZARN_TRY(choose_database_update(run, contract_ok))) {
        ZARN_TRY(refresh_database(run));
    }
    // A last resort for the case that no database exists even now. Here an error from the sibling
    // seed ends the relink, where seed_from_sibling would only warn, as nothing is left to fall
    // back on.
    if (!platform::fs::disk::exists(run.ccdb_path()) &&
        !ZARN_TRY(seed_ccdb_from_sibling_profile(request.sketch_dir, request.build_path, request.board,
                                                 request.profile))) {
        return fail("compile_commands.json missing");
    }
    run.emit(fmt::format("[Timing DIAG] relink post-ccdb: {}ms", run.elapsed_ms()));
    return {};
}

// Checks the rows the relink will really use, whichever way the database came about, and only then
// hands them to the run. Nothing in the run is replaced until all checks have passed, so a refusal
// leaves no half-accepted rows behind.
Result<void> gate_final_database(RelinkRun& run) {
    std::vector<CompileCommandEntry> rows = *ZARN_TRY(run.database_rows());
    // Taken before the rows are moved into the gate, since the count of removed duplicates needs
    // the original size.
    const std::size_t read = rows.size();
    auto kept = final_ccdb_integrity_gate(std::move(rows));
    if (!kept) {
        return fail_with_cause("Fast Relink final CCDB source/object integrity gate rejected",
                               std::move(kept.error()));
    }
    if (kept->size() < read) {
        run.emit(fmt::format("[INFO] Fast Relink final CCDB gate: removed {} exact duplicate compile row(s).",
                             read - kept->size()));
    }
    // Verified directly on the deduplicated rows and not through database_contract, whose
    // remembered result belongs to the rows as they were read.
    auto contract = verify_fast_ccdb_contract(*kept, run.request.profile);
    if (!contract) {
        return fail("Fast Relink final CCDB contract rejected: {}", contract.error().message);
    }
    run.emit(fmt::format("[DIAG] Fast Relink final CCDB contract: {}", *contract));
    std::vector<fs::path> roots;
    // The roots come from the rows themselves and not from the request, so libraries that a
    // refresh or a sibling's database brought in are judged as well.
    for (auto& [key, root] : libraries_used_by(*kept)) {
        roots.push_back(root);
    }
    if (const auto reasons = library_link_semantics_reasons(roots); !reasons.empty()) {
        return fail("Fast Relink cannot reproduce Arduino library archive/link semantics: {}",
                    fmt::join(reasons, ", "));
    }
    const std::vector<std::string> flags = include_flags_of(run.request.library_dirs);
    // Rows whose flags are complete are not rewritten. The run continues with the completed rows
    // held in memory, so it does not depend on reading this write back.
    if (!flags.empty() && complete_include_flags(*kept, flags)) {
        (void)platform::fs::write_file_atomically(run.ccdb_path(), write_compile_commands(*kept));
    }
    // Taken after the flags were completed, so the run's sketch row carries them too. It is a copy
    // and stays valid when the rows are moved below.
    const auto sketch_row = first_sketch_row(*kept);
    if (!sketch_row) {
        return fail("sketch compile entry missing from compile_commands.json");
    }
    run.rows = std::move(*kept);
    run.sketch_row = *sketch_row;
    // The log and the output start empty here, after the last check that can fail, and the target
    // line is the first thing in the log.
    run.log = build_services::new_bounded_build_log(k_log_limit, k_log_head);
    build_services::append_bounded_log_line(
        run.log,
        fmt::format("[ZARN] Compile target: {} | profile: {} | path: fast-relink", run.request.board.text(),
                    build_services::profile_folder_name(run.request.profile)));
    run.output = {};
    return {};
}

}  // namespace zarn::engine::fast_relink::relink
