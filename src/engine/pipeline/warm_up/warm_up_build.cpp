/*
 * Compiles a small or complete sketch for one board and profile in the background, so that later
 * compiles find a ready Core, libraries and dependency records. run_warmup_build first looks for
 * reasons to skip, drops a build folder whose Core identity no longer matches, and tries to fill
 * it from existing caches before it writes the sketch and starts the managed Arduino CLI. While
 * the child runs, one thread drains its standard error and the calling thread waits for its exit
 * or a cancel. Only exit code 0 leads to finalize_warmup, which writes the records that later runs
 * check. Skips, cancels and failed compiles are logged and returned as success; errors are kept
 * for steps such as creating folders, writing files or starting the child.
 */
#include "engine/pipeline/warm_up/warm_up_build.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/build_box.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/library_shim_folder.hpp"
#include "engine/build_services/output_capture.hpp"
#include "engine/documents/build_meta.hpp"
#include "engine/fast_relink/ccache_environment.hpp"
#include "engine/fast_relink/dependency_cache.hpp"
#include "engine/fast_relink/portable_depfiles.hpp"
#include "engine/fast_relink/relink_properties.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/fqbn/menu_options.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/build_output/artifact_manifest.hpp"
#include "engine/pipeline/build_output/sketch_text.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/core_cache/prebuilt_core.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/dependency_evidence/dependency_probe.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"
#include "engine/pipeline/prebuild_restore_guard/prebuild_restore_guard.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/pipeline/warm_up/warm_up_libraries.hpp"
#include "engine/pipeline/warm_up/warm_up_stages.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/tool_limits.hpp"
#include "platform/process/wakeup.hpp"

namespace zarn::engine::pipeline::warm_up {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using build_services::OutputCapture;
using platform::process::ChildProcess;
using platform::process::Wakeup;

constexpr std::string_view k_engine_log_target = "zarn_core::builder::demo";
constexpr std::size_t k_read_size = 8'192;
// 64 * 1,048,576 = 67,108,864 bytes. It limits how much of an existing sketch file is read back
// for comparison.
constexpr std::size_t k_max_sketch_bytes = 64 * 1'048'576;
constexpr std::uint64_t k_error_tail_bytes = 500;

template <class... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
    log::write(log::Level::info, k_engine_log_target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void log_warn(fmt::format_string<Args...> format, Args&&... args) {
    log::write(log::Level::warn, k_engine_log_target, fmt::format(format, std::forward<Args>(args)...));
}

// Rounds down to whole milliseconds: 12.9 ms gives 12. The steady clock keeps the result
// independent of changes to the system time.
long long milliseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Seconds with one decimal, as a 32-bit float prints them.
std::string seconds_text(Clock::duration duration) {
    // For example, 1,540 ms is 1.54 s and prints as "1.5".
    return fmt::format("{:.1f}", std::chrono::duration<float>(duration).count());
}

// Every file and folder of one board's warm-up, below the build cache.
struct WarmupPaths {
    // The board's cache key, which is part of the metadata file names and is also handed to the
    // snapshot and sibling lookups.
    std::string key;
    fs::path sketch_folder;
    fs::path build_folder;
    fs::path metadata_folder;
    // Together with success_marker this is the warm-up's own record; both paths go into the check
    // that lets a later warm-up with the same source skip the compile.
    fs::path warmup_meta;
    fs::path success_marker;
    // The record of an exact sketch build, with exact_backup holding the sketch text it belongs
    // to. The two are written and removed as a pair.
    fs::path exact_meta;
    fs::path exact_backup;
    fs::path sketch_file;
};

// The first menu option of the board that is no key=value item of the strict form; none when all are.
std::optional<std::string_view> malformed_command_line_option(const fqbn::BoardTarget& board) {
    for (const fqbn::MenuOption& option : fqbn::menu_options(board)) {
        // An item without a value is refused, and so is one whose key or value is not a command
        // line token. The whole item is returned so that the error can quote it.
        if (!option.value || !fqbn::is_command_line_token(option.key) || !fqbn::is_command_line_token(*option.value)) {
            return option.item;
        }
    }
    return std::nullopt;
}

WarmupPaths warmup_paths(const fs::path& cache_root, const fqbn::BoardTarget& board,
                         CompileProfileKind profile) {
    // Key and profile folder name both go into each name, so boards and profiles do not share
    // records. With key "k" and folder "p" the metadata files are warmup_meta_k_p.json,
    // warmup_success_k_p, meta_k_p.json and backup_k_p.ino. The sketch file repeats its folder's
    // name because the Arduino CLI expects the main .ino to be named like the folder. The values
    // below follow the field order of WarmupPaths.
    const std::string key = build_cache::fqbn_cache_key_of(board);
    const std::string_view folder = build_services::profile_folder_name(profile);
    const std::string name = build_cache::build_folder_name(key, folder);
    const fs::path metadata = cache_root / build_cache::k_metadata_folder_name;
    return {key,
            cache_root / name,
            build_cache::build_folder_path(cache_root, board, profile),
            metadata,
            metadata / fmt::format("warmup_meta_{}_{}.json", key, folder),
            metadata / fmt::format("warmup_success_{}_{}", key, folder),
            metadata / fmt::format("meta_{}_{}.json", key, folder),
            metadata / fmt::format("backup_{}_{}.ino", key, folder),
            cache_root / name / (name + ".ino")};
}

Result<void> create_folder(const fs::path& folder) {
    std::error_code error;
    // A folder that already exists is not an error, so this can be repeated on each run and after
    // the build folder was deleted.
    fs::create_directories(folder, error);
    if (error) {
        return fail("cannot create warm-up folder {}: {}", folder.string(), error.message());
    }
    return {};
}

void remove_ignoring_errors(const fs::path& path) {
    // The error_code overload keeps a filesystem failure from throwing, and the code is dropped on
    // purpose. A path that does not exist is no error here either.
    std::error_code error;
    fs::remove(path, error);
}

void remove_tree_ignoring_errors(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

std::optional<std::string> read_sketch_text(const fs::path& sketch_file) {
    auto text = platform::fs::read_regular_file_bounded(sketch_file, k_max_sketch_bytes);
    // A file that cannot be read, exceeds the limit or is not valid UTF-8 counts as no sketch. For
    // a board-only warm-up that means the blank sketch is written over it.
    if (!text || !text::is_valid_utf8(*text)) {
        return std::nullopt;
    }
    return std::move(*text);
}

// What the sketch file must hold for this warm-up; none keeps an existing board-only sketch as it is.
std::optional<std::string> sketch_content(const std::optional<std::string>& source, bool full_source,
                                          const std::optional<std::string>& current) {
    if (source) {
        // Three cases: a canonical prewarm sketch is used whole, another source is cut down to a
        // dependency probe sketch, and without a source only an absent sketch gets the blank one.
        return full_source ? *source : build_dependency_probe_sketch(*source);
    }
    if (!current) {
        return std::string(k_blank_sketch);
    }
    return std::nullopt;
}

// Drains the compile's standard error into a bounded capture on its own thread.
class StderrReader {
public:
    // The thread starts inside the constructor and writes m_result through this. No lock is needed
    // because finish() reads m_result only after the join.
    explicit StderrReader(platform::fs::Fd pipe)
        : m_thread([this, pipe = std::move(pipe)] {
              try {
                  // An exception that left the thread function would call std::terminate, so it is
                  // turned into an error result that finish() returns.
                  m_result = drain(pipe);
              } catch (const std::exception& failure) {
                  m_result = std::unexpected(warmup_stderr_reader_error(failure.what()));
              }
          }) {}
    // The running thread holds this object's address, so the object must not be copied; declaring
    // the copy operations also leaves it without a move.
    StderrReader(const StderrReader&) = delete;
    StderrReader& operator=(const StderrReader&) = delete;
    ~StderrReader() { abandon(); }

    // The capture once the stream has ended.
    Result<OutputCapture> finish() {
        // Blocks until the pipe ends, which needs every writer to have closed it, so the caller
        // kills the process tree first. Call it once: a second join would throw, and the result
        // has been moved out.
        m_thread.join();
        return std::move(m_result);
    }

    // Stops reading at once.
    void abandon() {
        // The wakeup is raised before the join, since the thread may be blocked in a read. After
        // finish() the thread is no longer joinable, so the destructor's call does nothing more
        // than raise it.
        m_abort.raise();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    Result<OutputCapture> drain(const platform::fs::Fd& pipe) {
        OutputCapture capture = build_services::new_output_capture(
            build_services::k_managed_capture_limit, build_services::k_managed_capture_head_share);
        std::array<char, k_read_size> buffer;
        while (true) {
            // The wakeup is passed along so that abandon() can interrupt a read that waits for
            // data.
            const auto count = platform::process::read_pipe(pipe, buffer, &m_abort);
            if (!count) {
                return std::unexpected(count.error());
            }
            // An empty optional and a count of zero both end the loop with what was captured so
            // far; only a failed read gives an error.
            if (!*count || **count == 0) {
                return capture;
            }
            build_services::push_bounded_output_bytes(capture, std::string_view(buffer.data(), **count));
        }
    }

    Wakeup m_abort;
    Result<OutputCapture> m_result;
    std::thread m_thread;  // last: starts once the members it uses exist
};

// exit_code means something only when canceled is false; a canceled run carries 0 there, so
// canceled has to be tested first.
struct CompileEnd {
    bool canceled = false;
    int exit_code = 0;
};

// Waits for the child's exit or for one change of the cancel cell the warm-up has not seen yet,
// whichever comes first. A change to true kills the child's whole process tree.
Result<CompileEnd> wait_for_compile(ChildProcess& child, runtime::WatchReceiver<bool>& cancel,
                                    std::string_view fqbn) {
    // Declared before the listener, so it is destroyed after it: the callback refers to this local
    // and must not outlive it.
    Wakeup changed;
    // Registered before the first look at the cell. In the other order, a change between the look
    // and the registration would wake nobody.
    runtime::WatchListener listener = cancel.on_change([&changed] { changed.raise(); });
    // A deadline of now makes this a poll: timed_out means that no unseen change is there yet, and
    // only then does the wait on the child begin.
    runtime::WatchWait seen = cancel.wait_changed_until(Clock::now());
    if (seen == runtime::WatchWait::timed_out) {
        // There is no real deadline, so this returns either with the exit status or empty because
        // the wakeup was raised. An exit that is reported wins, even if a cancel arrives at the
        // same moment.
        const auto status = ZARN_TRY(child.wait_until(Clock::time_point::max(), &changed));
        if (status) {
            return CompileEnd{false, status->code};
        }
        // The wakeup only says that something happened; polling the cell again tells what it was
        // and marks the change as seen.
        seen = cancel.wait_changed_until(Clock::now());
    }
    listener.reset();
    // Both conditions matter: a change whose current value is false does not stop the compile, and
    // the code goes on to wait for the exit.
    if (seen == runtime::WatchWait::changed && cancel.current()) {
        (void)build_services::terminate_managed_process_tree(child);
        log_info("[Warmup] Canceled and stopped for {}", fqbn);
        return CompileEnd{true, 0};
    }
    // Reached when the cell's event was not a cancel. From here the child runs to its end without
    // looking at the cell again.
    const auto status = ZARN_TRY(child.wait());
    return CompileEnd{false, status.code};
}

// The newest bytes of the compiler's complaint: from the tail, or from the head when all of it fit there.
std::string error_tail(const OutputCapture& capture) {
    // Works on a copy, so the caller's capture keeps its head and tail as they were. The head
    // stands in only when the tail is empty, as for a short message.
    OutputCapture view = capture;
    if (view.tail.empty()) {
        view.tail = view.head;
    }
    return std::string(text::trim_white_space(build_services::capture_tail_text(view, k_error_tail_bytes)));
}

std::string bounded_output_note(const OutputCapture& capture) {
    // Empty for a complete capture. Otherwise the text starts with a space, because the failure
    // log puts it straight after a colon.
    if (build_services::is_capture_complete(capture)) {
        return "";
    }
    return fmt::format(" [stderr bounded at {} bytes; total drained {} bytes]",
                       build_services::k_managed_capture_limit, capture.seen_bytes);
}

// Everything the finalisation needs of the run.
struct FinishedWarmup {
    // The references point at locals of run_warmup_build, so this object must not be kept beyond
    // the finalize_warmup call.
    const WarmupRequest& request;
    const WarmupPaths& paths;
    const std::optional<std::string>& source_hash;
    const CoreCacheIdentity& expected;
    // True when the compiled sketch was the request's source itself and not a probe sketch made
    // from it.
    bool full_source = false;
    // Counted from the entry into run_warmup_build, so it includes the cache checks and restores
    // made before the compile.
    Clock::duration compile_time{};
};

// Seeds the exact-match metadata of a known sketch so that its first foreground compile reuses the
// build; every failure only skips it.
void seed_exact_metadata(const FinishedWarmup& warmup) {
    // Requires build_signature and source_code to be set, as both are dereferenced below without a
    // test; finalize_warmup checks them before it calls.
    const WarmupRequest& request = warmup.request;
    const std::string project_name = warmup.paths.sketch_folder.filename().string();
    if (!text::is_valid_utf8(project_name)) {
        log_warn("Warmup exact metadata skipped: invalid project directory name");
        return;
    }
    // Without a primary artifact for the sketch there is nothing the metadata could vouch for, so
    // no record is written.
    auto manifest = find_primary_sketch_artifact(warmup.paths.build_folder, project_name);
    if (!manifest) {
        log_warn("Warmup exact metadata skipped: {}", manifest.error().message);
        return;
    }
    const fs::path& root = request.sysroot.root;
    // The initializers are positional and follow the field order of BuildMeta; a field added or
    // moved there changes what these values mean.
    const documents::BuildMeta meta{
        documents::k_build_meta_schema_version,
        request.board.text(),
        true,
        *request.build_signature,
        {},
        std::nullopt,
        std::nullopt,
        std::nullopt,
        compute_ccdb_dependency_content(warmup.paths.build_folder, root, request.sysroot.content_digests.get(),
                                        DependencyContentContract::build),
        std::move(*manifest),
        std::nullopt};
    const std::string meta_text = json::serialize(meta);
    const std::string backup = normalize_line_endings(*request.source_code);
    // The backup goes first, and a failure there skips the metadata through the short circuit. So
    // new metadata never appears without the backup text it goes with, and the snapshot is saved
    // only when both writes succeeded.
    if (!platform::fs::write_file_atomically(warmup.paths.exact_backup, backup) ||
        !platform::fs::write_file_atomically(warmup.paths.exact_meta, meta_text)) {
        return;
    }
    (void)core_cache::save_prebuilt_build_snapshot(request.sysroot, warmup.paths.key,
                                                   build_services::profile_folder_name(request.profile),
                                                   warmup.paths.build_folder, meta_text, backup);
}

// Stages the build's Core and library objects so that Fast Relink can restore them once the build
// folder loses them. The signature is computed anew: the request's may name the sketch's libraries.
// A failure only leaves the cache as it was.
void prime_dependency_objects(const FinishedWarmup& warmup) {
    const WarmupRequest& request = warmup.request;
    // Without the compilation database in the build folder this step is skipped altogether.
    if (!platform::fs::disk::exists(warmup.paths.build_folder / "compile_commands.json")) {
        return;
    }
    const fast_relink::DependencyCacheScope scope{
        request.cache_root,
        fast_relink::fast_build_overrides_for_board(request.sysroot.root, request.board, request.profile),
        request.board, request.sysroot.root};
    const Result<std::size_t> primed = fast_relink::prime_dependency_cache(scope, warmup.paths.build_folder);
    // A failure and a count of zero are both passed over in silence; only a positive count is
    // logged.
    if (primed && *primed > 0) {
        log_info("[Warmup:{}] Primed {} dependency cache object(s) from warmup build",
                 build_services::profile_folder_name(request.profile), *primed);
    }
}

// Turns a fresh successful build into caches the next compile and warm-up can trust.
Result<void> finalize_warmup(const FinishedWarmup& warmup) {
    const WarmupRequest& request = warmup.request;
    const WarmupPaths& paths = warmup.paths;
    const std::string_view folder = build_services::profile_folder_name(request.profile);
    // The cancel cell is no longer watched: the probes run to their end.
    if (const Result<std::uint64_t> probed =
            run_dependency_probe(paths.build_folder, nullptr,
                                 fast_relink::prepare_ccache_environment(request.sysroot.root, request.board,
                                                                         request.profile, std::nullopt));
        !probed) {
        log_warn(
            "[Warmup:{}] Dependency evidence remains incomplete for {}; cache reuse stays fail-closed: {}",
            folder, request.board.text(), probed.error().message);
    } else if (*probed > 0) {
        log_info("[Warmup:{}] Materialized {} missing dependency depfile(s) for {}", folder, *probed,
                 request.board.text());
    }
    if (request.profile == CompileProfileKind::portable_fast) {
        // Runs after the dependency probe, so depfiles that the probe just created are normalized
        // too. A failure here is logged and the warm-up goes on.
        const Result<std::size_t> normalized =
            fast_relink::normalize_portable_fast_depfiles(request.sysroot.root, paths.build_folder);
        if (!normalized) {
            log_warn(
                "[Warmup:{}] Portable cache dependency normalization unavailable for {}; cache is not "
                "performance-qualified: {}",
                folder, request.board.text(), normalized.error().message);
        } else if (*normalized > 0) {
            log_info("[Warmup:{}] Normalized {} Windows dependency file(s) for {}", folder, *normalized,
                     request.board.text());
        }
    }
    // The one step here whose failure ends the warm-up with an error. It comes before the warm-up
    // record and the "ready" marker, so neither is written when the Core has no identity beside
    // it.
    ZARN_TRY(core_cache::write_core_cache_identity(paths.build_folder, warmup.expected));
    (void)write_warmup_cache_meta(paths.warmup_meta, request.board.text(), request.profile, warmup.source_hash,
                                  paths.build_folder, request.sysroot.root,
                                  request.sysroot.content_digests.get());
    (void)platform::fs::write_file_atomically(paths.success_marker, "ready");
    // The compiled sketch must be the request's own source. After a probe sketch the folder holds
    // another program's artifacts, and exact metadata for the source would then be untrue.
    if (request.build_signature && request.source_code && warmup.full_source) {
        seed_exact_metadata(warmup);
    }
    (void)core_cache::publish_prebuilt_core_snapshot_for_profile(request.sysroot, request.board,
                                                                 request.profile, paths.build_folder);
    // Comes after the probe and the normalization, so it works on the depfiles in their final
    // state.
    prime_dependency_objects(warmup);
    log_info("[Warmup:{}] SUCCESS for {} in {}s - cache prepared", folder, request.board.text(),
             seconds_text(warmup.compile_time));
    return {};
}

// A guard that cannot be prepared never stops the warm-up: the Core's own hooks still run.
void prepare_guard(const WarmupRequest& request, const WarmupPaths& paths, std::string_view signature) {
    const std::string_view folder = build_services::profile_folder_name(request.profile);
    // There are three outcomes: an error is logged and passed over, an empty optional is silent,
    // and a count is logged as the number of prepared files.
    const auto guard =
        prepare_prebuild_restore_guard(request.profile, paths.build_folder, request.board, signature);
    if (!guard) {
        log_warn(
            "[Warmup:{}] Portable prebuild response guard unavailable for {}; continuing with native Core "
            "hooks: {}",
            folder, request.board.text(), guard.error().message);
    } else if (*guard) {
        log_info("[Warmup:{}] Portable prebuild response guard prepared {} verified file(s)", folder,
                 **guard);
    }
}

// A Release warm-up names its libraries as the foreground Release compile does: one by one, leaving
// the sketchbook to the Arduino CLI's configuration. Other library arguments would change the build's
// options, and the Arduino CLI would then rebuild the warmed Core for the first foreground compile.
void add_release_library_arguments(std::vector<std::string>& arguments, const fs::path& root,
                                   const std::vector<fs::path>& library_table) {
    for (const fs::path& library : library_table) {
        // A library the sketchbook already exposes is left out; only the others get an argument of
        // their own.
        if (!sketchbook_exposes_library(root, library)) {
            build_services::push_library_arguments(arguments, {library});
        }
    }
}

// Does more than build arguments: it prepares the restore guard in the build folder and may
// prepare library shims for the sketch folder. Call it only when the compile is about to start.
platform::process::ProcessCommand compile_command(const WarmupRequest& request, const WarmupPaths& paths,
                                                  const fs::path& program,
                                                  const std::vector<fs::path>& library_table,
                                                  std::string_view signature) {
    const fs::path& root = request.sysroot.root;
    const bool release = request.profile == CompileProfileKind::release;
    platform::process::ProcessCommand command;
    command.program = program.string();
    command.stdin_mode = platform::process::StreamMode::discard;
    // Only standard error is piped, so a single reader thread is enough to keep the child from
    // blocking on a full pipe.
    command.stdout_mode = platform::process::StreamMode::discard;
    command.stderr_mode = platform::process::StreamMode::pipe;
    command.limits = platform::process::tool_resource_limits();
    command.arguments = {"--config-file",
                         (root / (release ? "arduino-cli.yaml" : "arduino-cli-fast.yaml")).string(),
                         "compile",
                         "--jobs",
                         std::to_string(request.jobs),
                         "--discovery-timeout",
                         "100ms"};
    if (request.profile == CompileProfileKind::quick_fast ||
        request.profile == CompileProfileKind::shared_fast) {
        log_info("[Warmup:{}] Compile Guard: stable prebuild guards enabled",
                 build_services::profile_folder_name(request.profile));
    }
    prepare_guard(request, paths, signature);
    // Ccache is passed as unavailable whatever the profile.
    build_services::push_build_property_args(command.arguments, root, request.board, request.profile,
                                             build_services::CcacheAvailability::unavailable);
    if (release) {
        // Release lists its libraries one by one. The other profiles use the prepared shim
        // entries, or the plain library table when the shims could not be prepared.
        add_release_library_arguments(command.arguments, root, library_table);
    } else if (auto shims =
                   build_services::prepare_compat_library_shims(library_table, paths.sketch_folder)) {
        build_services::push_library_arguments(command.arguments, shims->entries);
    } else {
        build_services::push_library_arguments(command.arguments, library_table);
    }
    if (const fs::path sketchbook = root / "sketchbook" / "libraries";
        !release && platform::fs::disk::is_folder(sketchbook)) {
        // Added only if the folder exists, and after the selected libraries. Release leaves it out
        // and relies on its configuration file.
        command.arguments.insert(command.arguments.end(), {"--libraries", sketchbook.string()});
    }
    // The "--" ends the options, so the sketch folder that follows is taken as a path even if it
    // began with a dash.
    command.arguments.insert(command.arguments.end(),
                             {"-b", request.board.text(), "--build-path", paths.build_folder.string(), "--no-color",
                              "--", paths.sketch_folder.string()});
    return command;
}

}  // namespace

// Takes the request by value, so the sysroot, board and sources that the helpers refer to stay
// alive until the warm-up ends.
Result<void> run_warmup_build(WarmupRequest request) {
    const Clock::time_point start = Clock::now();
    const std::string_view folder = build_services::profile_folder_name(request.profile);
    const std::string& fqbn = request.board.text();
    const fs::path& root = request.sysroot.root;
    log_info("[Warmup:{}] Starting background pre-build for FQBN: {}", folder, fqbn);

    // Only the managed Arduino CLI ever runs, whatever the profile: never one from the search path.
    if (!managed_cli_present(root)) {
        log_warn("[Warmup:{}] Skipped for {} because the managed Arduino CLI is unavailable or unsafe",
                 folder, fqbn);
        return {};
    }
    const fs::path program = sysroot::sysroot_bin_dir(request.sysroot) / sysroot::k_arduino_cli_file_name;

    const WarmupPaths paths = warmup_paths(request.cache_root, request.board, request.profile);
    // The folders are made before the skip checks below, so a run skipped there may still leave
    // empty ones behind.
    ZARN_TRY(create_folder(paths.sketch_folder));
    ZARN_TRY(create_folder(paths.build_folder));
    ZARN_TRY(create_folder(paths.metadata_folder));
    std::optional<std::string> source_hash;
    if (request.source_code) {
        // Stays empty for a board-only warm-up, which rules out the exact source check further
        // down. The hash is taken over normalized text.
        source_hash = normalized_text_sha256_hex(*request.source_code);
    }

    for (const fs::path& marker :
         build_cache::board_force_rebuild_marker_paths(request.cache_root, request.board)) {
        // One pending marker is enough to leave the build to the forced rebuild. The markers are
        // only looked at here, not removed.
        if (platform::fs::disk::exists(marker)) {
            log_info("[Warmup:{}] Skipped for {} because a forced rebuild is pending", folder, fqbn);
            return {};
        }
    }

    // A compile's CLI may still finish work of its own in this folder after its answer: it ends before
    // the warm-up changes anything there.
    if (request.sysroot.answered_clis) {
        request.sysroot.answered_clis->end(paths.build_folder.string());
    }
    const CoreCacheIdentity expected = expected_core_cache_identity(root, request.board, request.profile);
    // Only a folder that holds a Core archive can be stale. Without an archive, the folder and its
    // records are left for the steps below.
    if (core_cache::has_core_archive(paths.build_folder) &&
        !core_cache::has_core_cache_identity(paths.build_folder, expected)) {
        remove_tree_ignoring_errors(paths.build_folder);
        // These records describe the deleted folder. If they stayed, a later check could read them
        // as evidence for a build that is gone.
        for (const fs::path* file :
             {&paths.exact_meta, &paths.exact_backup, &paths.warmup_meta, &paths.success_marker}) {
            remove_ignoring_errors(*file);
        }
        // The removal took the folder itself, and the cache restores and the compile below need it
        // to exist.
        ZARN_TRY(create_folder(paths.build_folder));
        log_info("[Warmup:{}] Removed stale core cache identity for {}", folder, fqbn);
    }

    // This skip needs a source, as the record is matched against its hash. A source that does not
    // match goes on to compile even if the Core is already there.
    if (source_hash && warmup_cache_meta_matches(paths.warmup_meta, paths.success_marker, paths.build_folder,
                                                 fqbn, request.profile, *source_hash, expected, root,
                                                 request.sysroot.content_digests.get())) {
        log_info("[Warmup:{}] Exact code/dependency cache already ready for {}, skipping (took {}ms)", folder,
                 fqbn, milliseconds_since(start));
        return {};
    }
    // Without a source the Core is all that is wanted, so an archive with the expected identity is
    // enough and no warm-up record is needed.
    if (!request.source_code && core_cache::has_core_archive(paths.build_folder) &&
        core_cache::has_core_cache_identity(paths.build_folder, expected)) {
        log_info("[Warmup:{}] Core already cached for {}, skipping (took {}ms)", folder, fqbn,
                 milliseconds_since(start));
        return {};
    }

    std::vector<fs::path> library_table;
    bool full_source = false;
    if (request.source_code) {
        // The libraries are chosen from the include names in the source. A board-only warm-up
        // keeps an empty table and full_source false.
        library_table =
            select_warmup_libraries(root, request.board, sketch_include_names(*request.source_code));
        full_source = is_canonical_prewarm_sketch(request.board, *request.source_code);
    }

    (void)core_cache::inject_prebuilt_core_for_profile(request.sysroot, request.board, request.profile,
                                                       paths.build_folder);
    const bool quick_profile = request.profile == CompileProfileKind::quick_fast ||
                               request.profile == CompileProfileKind::shared_fast;
    // The sibling folder is tried only for the two quick profiles, and only if the prebuilt Core
    // above left no archive in place.
    if (quick_profile && !platform::fs::disk::exists(core_cache::core_archive_path(paths.build_folder))) {
        (void)core_cache::seed_profile_cache_from_sibling(request.cache_root, paths.key, paths.build_folder,
                                                          expected);
    }

    // The Arduino CLI compiles every .ino file in the sketch folder, so a leftover under another
    // name would become part of this build.
    remove_stale_sketch_files(paths.sketch_folder, paths.sketch_file.filename().string());
    const std::optional<std::string> current = read_sketch_text(paths.sketch_file);
    if (const auto content = sketch_content(request.source_code, full_source, current);
        content && content != current) {
        // The compile replaces the artifacts a foreground compile recorded: its record no longer vouches
        // for the folder, and one that disagrees with it would make the next compile throw away the whole
        // folder instead of building on it.
        remove_ignoring_errors(paths.exact_meta);
        remove_ignoring_errors(paths.exact_backup);
        ZARN_TRY(platform::fs::write_file_atomically(paths.sketch_file, *content));
    }

    // The last look at the cell before the child exists. A cancel raised during the preparation
    // above takes effect here, and what has been restored so far stays in place.
    if (request.cancel.current()) {
        log_info("[Warmup] Canceled before spawn for {}", fqbn);
        return {};
    }

    // The FQBN is an option value on the command line: its tokens were checked where it was decoded, its
    // menu options must be the command line's key=value items.
    if (const auto option = malformed_command_line_option(request.board)) {
        // Here the warm-up returns an error instead of a logged skip, and no process has been
        // started yet.
        return fail("warm-up refused an invalid FQBN: invalid config option: {}", *option);
    }
    // The board's own signature stands in when the request brings none.
    const std::string_view signature =
        request.build_signature ? *request.build_signature : expected.signature;
    // A warm-up is a compile: it runs in the compile's box.
    auto started = build_services::start_build_child(
        compile_command(request, paths, program, library_table, signature),
        build_services::sketch_box_inputs(root, request.board, paths.sketch_folder, library_table,
                                          paths.build_folder));
    if (!started) {
        return fail("failed to start the warm-up Arduino CLI {}: {}", program.string(),
                    started.error().message);
    }
    // The compile goes on without a box; the reason is only logged.
    if (started->unboxed) {
        log_warn("[Warmup:{}] {}", folder,
                 text::trim_white_space(build_services::unboxed_build_line(*started->unboxed)));
    }
    ChildProcess* const child = &started->child;
    // Starts draining before the wait: a child that fills the pipe would otherwise block, and its
    // exit would never come. Declared after the child, the reader is also stopped first when an
    // error leaves this function early.
    StderrReader reader(child->take_stderr());
    const CompileEnd end = ZARN_TRY(wait_for_compile(*child, request.cancel, fqbn));
    if (end.canceled) {
        // After a cancel the captured text is of no use, so reading stops at once instead of
        // waiting for the end of the stream.
        reader.abandon();
        return {};
    }
    // A descendant that outlived the CLI would keep standard error open.
    (void)child->kill_tree();
    // A read error ends the warm-up here, before the exit code is looked at, so such a run is
    // never finalized.
    const OutputCapture capture = ZARN_TRY(reader.finish());
    const Clock::duration compile_time = Clock::now() - start;

    if (end.exit_code != 0) {
        // A failed compile may still have built the Core. With an archive present the folder is
        // kept for the next compile; without one it is removed.
        if (!platform::fs::disk::exists(core_cache::core_archive_path(paths.build_folder)) &&
            platform::fs::disk::exists(paths.build_folder)) {
            remove_tree_ignoring_errors(paths.build_folder);
        }
        log_warn("[Warmup:{}] FAILED for {} in {}s:{} {}", folder, fqbn, seconds_text(compile_time),
                 bounded_output_note(capture), error_tail(capture));
        // A sketch that does not compile is no error for the caller. The log line above carries
        // the exit's cause, and no ready marker is written.
        return {};
    }
    // The temporary and the locals it refers to live until the call returns, which is as long as
    // finalize_warmup needs them.
    return finalize_warmup({request, paths, source_hash, expected, full_source, compile_time});
}

}  // namespace zarn::engine::pipeline::warm_up
