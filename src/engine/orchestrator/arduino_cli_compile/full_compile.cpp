/*
 * Runs a complete Arduino CLI compile, from preparing the command to judging its outcome. The
 * command is built in two steps, first the program and ccache environment, then the arguments,
 * working folder, streams and limits; the same steps serve a box prepared ahead of time. Reader
 * tasks pass the child's output through a bounded channel to the calling thread, which alone
 * updates the output state and the sink. The end is a success with its measurements, a request to
 * retry, or an error that carries the build log.
 */
#include "engine/orchestrator/arduino_cli_compile/full_compile.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/time/elapsed.hpp"

#include "base/path_text/path_text.hpp"
#include "base/runtime/bounded_channel.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/build_box.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/ccache_overlay.hpp"
#include "engine/build_services/output_lines.hpp"
#include "engine/orchestrator/arduino_cli_compile/command_line.hpp"
#include "engine/orchestrator/release_core_seed_route/release_core_seed_route.hpp"
#include "engine/pipeline/board_preflight/board_preflight.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"
#include "engine/pipeline/prebuild_restore_guard/prebuild_restore_guard.hpp"
#include "engine/prebuild_restore/guard_support/guard_files.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "engine/sysroot/board_caches.hpp"
#include "engine/sysroot/portable_ccache.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/tool_limits.hpp"

namespace zarn::engine::orchestrator {
namespace {

namespace fs = std::filesystem;
using build_services::OutputLineMessage;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_output_channel_capacity = 256;
constexpr std::size_t k_max_build_options_bytes = 16 * 1024 * 1024;

std::optional<std::string> environment_setting(const char* name) {
    const char* value = std::getenv(name);
    // A value that is not valid UTF-8 is treated as if the variable were not set.
    if (value == nullptr || !text::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

// The fast profiles compile through the managed ccache when its forwarders are ready.
bool apply_ccache(platform::process::ProcessCommand& command, const CompileRequest& request) {
    // Each early return leaves the command's environment as it was, so a false result means a
    // plain compile without ccache.
    if (request.profile == CompileProfileKind::release) {
        return false;
    }
    const fs::path& root = request.sysroot.root;
    if (build_services::resolve_ccache_availability(root, build_services::CcacheAvailability::probe) !=
        build_services::CcacheAvailability::available) {
        return false;
    }
    const auto store = sysroot::board_ccache_store(root, sysroot::board_cache_name(request.board));
    if (!store) {
        return false;
    }
    // Board, profile folder name, toolchain identity and a fixed namespace all go into the key
    // text, so none of them can be left out when this call changes.
    const std::string cache_namespace = sysroot::fast_cache_key_text(
        request.board.text(), build_services::profile_folder_name(request.profile),
        request.toolchain_lease.toolchain_identity, build_services::FAST_CCACHE_NAMESPACE);
    return pipeline::set_ccache_environment(
        command, sysroot::set_portable_ccache_env(*store, cache_namespace, sysroot::CcacheLinks::hard_links));
}

// A missing or unreadable file gives an empty text instead of an error; a first build has no
// options file yet, and prepare_command then just leaves out the diagnostic line.
std::string read_text_or_empty(const fs::path& path) {
    auto text = platform::fs::read_regular_file_bounded(path, k_max_build_options_bytes);
    return text ? std::move(*text) : std::string();
}

// Keeps a multi-line JSON file on one log line. It works on its own copy, so the options kept for
// later retain their line feeds.
std::string with_blanks_for_line_feeds(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A failed guard never stops the build: the Core's own hooks still run, only unguarded.
void prepare_guard(BuildEventSink& sink, const CompileRequest& request, const fs::path& build_folder) {
    // Three outcomes: an error is logged as a warning, a count is reported, and an empty optional
    // means no guard was prepared, which passes without a line.
    const auto guard = pipeline::prepare_prebuild_restore_guard(request.profile, build_folder, request.board,
                                                                request.build_signature);
    if (!guard) {
        sink.log_line(fmt::format(
            "[WARN] Portable prebuild response guard unavailable; continuing with native Core hooks: {}\n",
            guard.error().message));
    } else if (*guard) {
        sink.log_line(
            fmt::format("[INFO] Portable prebuild response guard prepared {} verified file(s).\n", **guard));
    }
}

Result<void> use_managed_working_folder(platform::process::ProcessCommand& command, const RunLayout& layout) {
    const fs::path folder =
        ZARN_TRY(pipeline::validate_managed_cli_cwd(layout.sketch_folder, layout.builds_root));
    // Both paths are brought to forward slashes first, so a difference in separators alone does
    // not count as a change. The folder is put into the command only after the comparison holds.
    if (path_text::to_forward_slash_path(folder.string()) !=
        path_text::to_forward_slash_path(layout.cli_project_dir.string())) {
        return fail("Arduino CLI managed working directory changed during compile preparation");
    }
    command.working_directory = folder;
    return {};
}

// The CLI's command before its arguments: its program, and ccache's environment when the profile
// compiles through it.
struct CliStart {
    platform::process::ProcessCommand command;
    // Also decides which build properties complete_cli_command asks for, so that arguments and
    // environment agree.
    bool ccache = false;
};

CliStart cli_start(const FullCompileInputs& inputs) {
    CliStart start;
    start.command.program = inputs.run.layout.cli_executable.string();
    start.ccache = apply_ccache(start.command, inputs.request);
    if (start.ccache && inputs.run.flags.force_requested) {
        // Tells ccache to compile again and overwrite its stored results, so a forced rebuild
        // ignores old hits but still refreshes the cache.
        start.command.environment.push_back({"CCACHE_RECACHE", "true"});
    }
    return start;
}

// Completes the CLI's command: its arguments (with the lines explaining them), the answer pipe, the
// managed working folder, its streams and limits.
Result<CliCommandLine> complete_cli_command(CliStart& start, const FullCompileInputs& inputs) {
    const CompileRequest& request = inputs.request;
    const RunLayout& layout = inputs.run.layout;
    // Takes the address of the run's library list, which only has to live until this call returns.
    // The shim step inside may already change files in the sketch folder and the build folder.
    CliCommandLine line = build_cli_command_line({
        .profile = request.profile,
        .toolchain_root = request.sysroot.root,
        .board = request.board,
        .jobs = request.jobs,
        .locked = request.locked,
        .libraries = &inputs.run.libraries,
        .build_path = layout.build_folder,
        .sketch_folder = layout.sketch_folder,
        .ccache = start.ccache,
        .esp32_link_capture = inputs.esp32_link_capture,
        .qualification_only = inputs.qualification_only,
        .include_global_library_root = environment_setting("ZARN_INCLUDE_GLOBAL_LIBRARY_ROOT"),
        .verbose_compile = environment_setting("ZARN_VERBOSE_COMPILE"),
    });
    platform::process::ProcessCommand& command = start.command;
    // The answer pipe is requested only when there is an owner to take over a CLI that keeps
    // running after its answer.
    if (request.sysroot.answered_clis) {
        // The answer comes on the CLI's own pipe; what it does after it is owned until it ends.
        command.answer_variable = std::string(build_services::k_cli_answer_setting);
    }
    command.arguments = line.arguments;
    ZARN_TRY(use_managed_working_folder(command, layout));
    // These two go into the command only; the returned line keeps the arguments without them. The
    // sketch folder has to stay last, as the CLI's positional argument.
    command.arguments.push_back("--no-color");
    command.arguments.push_back(layout.sketch_folder.string());
    // stream_child takes both pipes from the child, so neither stream may be inherited or
    // discarded.
    command.stdout_mode = platform::process::StreamMode::pipe;
    command.stderr_mode = platform::process::StreamMode::pipe;
    command.limits = platform::process::tool_resource_limits();
    return line;
}

// The first build log lines, the options before the run, and the command line.
struct PreparedCommand {
    platform::process::ProcessCommand command;
    std::string pre_build_options;
    bool verbose = false;
};

Result<PreparedCommand> prepare_command(BuildEventSink& sink, const FullCompileInputs& inputs) {
    const CompileRequest& request = inputs.request;
    const RunLayout& layout = inputs.run.layout;
    CliStart start = cli_start(inputs);
    if (start.ccache) {
        sink.log_line("[INFO] ccache compile acceleration enabled\n");
        if (inputs.run.flags.force_requested) {
            sink.log_line("[INFO] Forced rebuild: bypassing existing ccache hits for this compile.\n");
        }
    }
    // The presence of "core" chooses only the wording shown to the user; the command is the same
    // either way.
    if (!platform::fs::disk::exists(layout.build_folder / "core", platform::fs::disk::Links::own)) {
        sink.log_line("[INFO] Full Build: First-time compilation, building all dependencies...\n");
        sink.progress(3.0F, "First build: compiling all dependencies");
    } else {
        sink.log_line(
            "[INFO] Build cache directory detected; arduino-cli may still rebuild based on inputs.\n");
        sink.progress(3.0F, "Build cache detected, preparing incremental compile");
    }
    prepare_guard(sink, request, layout.build_folder);
    PreparedCommand prepared;
    // Read before complete_cli_command, because a changed shim makes that step rewrite
    // build.options.json, and the CLI may write it again during the run.
    prepared.pre_build_options = read_text_or_empty(layout.build_folder / "build.options.json");
    if (!prepared.pre_build_options.empty()) {
        sink.log_line(fmt::format("[DIAG] Pre-build options: {}\n",
                                  with_blanks_for_line_feeds(prepared.pre_build_options)));
    }
    const CliCommandLine line = ZARN_TRY(complete_cli_command(start, inputs));
    for (const std::string& log_line : line.log_lines) {
        sink.log_line(log_line);
    }
    // Moved only now, after complete_cli_command has filled it in through the reference.
    prepared.command = std::move(start.command);
    prepared.verbose = line.verbose;
    return prepared;
}

// How the child's output ended: at its exit, or at the CLI's answer on its own pipe while the CLI goes
// on with work of its own, which nothing this compile reads depends on.
struct ChildAnswer {
    int code = 0;
    // True only when `code` came from the answer pipe. The process has then not been waited for,
    // and the caller must hand it to an owner.
    bool still_running = false;
};

// The child's run: its output streamed through `state` until both streams end, or until the CLI answers
// and the streams give what it wrote before; then the answer's status or the exit code. Whatever the
// streams say is output: only the answer pipe, which no program the CLI starts holds, answers.
Result<ChildAnswer> stream_child(BuildEventSink& sink, platform::process::ChildProcess& child,
                                 CompileOutputState& state, const pipeline::BuildScope& scope,
                                 pipeline::CompileRuntime& runtime) {
    const build_services::BuildContext context = pipeline::current_build_context(scope);
    std::optional<build_services::BuildChildRegistration> registration;
    if (context) {
        // Registered before the reader tasks start, so this failure can still return without
        // having to join anything.
        auto registered = build_services::register_build_child(context, child);
        if (!registered) {
            return fail(registered.error().message);
        }
        registration.emplace(std::move(*registered));
    }

    // The reader tasks hold a reference to this local, so they must all be joined before the
    // function returns. Do not add an early return between the first spawn and the last join.
    platform::process::Wakeup answered;
    auto [sender, receiver] = runtime::make_bounded_channel<OutputLineMessage>(k_output_channel_capacity);
    auto read_stream = [&runtime, &answered](platform::fs::Fd pipe, bool is_stderr,
                                             runtime::ChannelSender<OutputLineMessage> to) {
        return runtime.spawn_blocking(
            [pipe = std::move(pipe), is_stderr, to = std::move(to), &answered]() mutable {
                // The reader gets the wakeup as well as the pipe. After an answer the CLI may keep
                // its streams open for a long time, and waiting for their end alone would hold up
                // the compile.
                build_services::forward_output_lines(pipe, is_stderr, to, &answered);
            });
    };
    auto answer_reader = runtime.spawn_blocking([pipe = child.take_answer(), &answered] {
        // A child without an answer pipe gives no answer, and the result then comes from its exit
        // code.
        const std::optional<int> answer = pipe.valid() ? build_services::read_cli_answer(pipe) : std::nullopt;
        if (answer) {
            answered.raise();
        }
        return answer;
    });
    auto stdout_reader = read_stream(child.take_stdout(), false, sender);
    // The first reader gets a copy of the sender and this one takes the original, so no sender
    // stays behind here. One kept in this function would leave the receive loop below waiting
    // after both readers had finished.
    auto stderr_reader = read_stream(child.take_stderr(), true, std::move(sender));

    sink.progress(k_spawned_progress, "Compiling...");
    // Both streams meet here on the calling thread, so `state` and `sink` need no locking. The
    // time passed on is when the message is taken from the channel, not when the CLI wrote it.
    while (auto message = receiver.receive()) {
        handle_cli_output(sink, state, *message, Clock::now());
    }

    auto answer = answer_reader.join();
    // Needs both a task that finished properly and an answer inside it; a failed join counts as no
    // answer.
    const bool answered_early = answer && *answer;
    // wait() is used only without an answer. Waiting for a CLI that has answered would last until
    // its remaining work was done.
    auto status = answered_early
                      ? Result<platform::process::ExitStatus>(platform::process::ExitStatus{**answer})
                      : child.wait();
    if (registration) {
        registration->release();
    }
    (void)stdout_reader.join();
    (void)stderr_reader.join();
    // Checked after the joins, so that an error from wait() does not leave readers running with
    // references to this frame.
    if (!status) {
        return std::unexpected(std::move(status).error());
    }
    if (context) {
        // A cancelled build often ends with a nonzero exit code. Checking here reports it as
        // cancelled before the caller can take it for a compile failure.
        ZARN_TRY(build_services::check_build_canceled(context));
    }
    return ChildAnswer{status->code, answered_early};
}

// The run's box, and the compile's working folder read-only.
build_services::BuildBoxInputs compile_box_inputs(const FullCompileInputs& inputs,
                                                  const platform::process::ProcessCommand& command) {
    build_services::BuildBoxInputs box = run_box_inputs(inputs.request, inputs.run);
    // The working folder is known only once complete_cli_command has set it, so the command must
    // be completed before this is called.
    if (command.working_directory) {
        box.read_only.push_back(*command.working_directory);
    }
    return box;
}

}  // namespace

Result<void> prepare_full_compile_box(const FullCompileInputs& inputs) {
    // Without a holder for prepared boxes there is nothing to do, and that counts as success.
    if (!inputs.request.sysroot.held_boxes) {
        return {};
    }
    // Builds the command by the same two steps as the real run, so both describe the same child.
    // The log lines are dropped here; the real run builds and prints them again.
    CliStart start = cli_start(inputs);
    ZARN_TRY(complete_cli_command(start, inputs));
    // The build folder's text is passed here just as it is when the compile starts its child, so
    // keep the two calls alike.
    build_services::prepare_build_child(start.command, compile_box_inputs(inputs, start.command),
                                        *inputs.request.sysroot.held_boxes,
                                        inputs.run.layout.build_folder.string());
    return {};
}

Result<FullCompileEnd> run_full_arduino_cli_compile(BuildEventSink& sink, const FullCompileInputs& inputs,
                                                    const pipeline::BuildScope& scope,
                                                    pipeline::CompileRuntime& runtime) {
    // Taken before the preparation, so the progress estimate and the final build time include it.
    // The child's wall time counts from spawn_instant instead.
    const auto compile_start = Clock::now();
    const RunLayout& layout = inputs.run.layout;
    PreparedCommand prepared = ZARN_TRY(prepare_command(sink, inputs));
    // Last check before a process exists; preparation can take a while, and a build cancelled
    // meanwhile should not start the CLI.
    ZARN_TRY(pipeline::check_build_canceled(scope));

    const auto spawn_instant = Clock::now();
    // Read before the start, on the clock used for files, so it is not later than the moment the
    // child begins.
    const std::timespec child_started = platform::fs::file_clock_now();
    auto started = build_services::start_build_child(prepared.command, compile_box_inputs(inputs, prepared.command),
                                                      inputs.request.sysroot.held_boxes.get(),
                                                      layout.build_folder.string());
    if (!started) {
        return fail(started.error().message);
    }
    if (started->unboxed) {
        sink.log_line(std::string(build_services::unboxed_build_line(*started->unboxed)));
    }
    platform::process::ChildProcess* const child = &started->child;
    sink.log_line(
        fmt::format("[Timing DIAG] Arduino CLI spawn: {}ms\n", time::elapsed_milliseconds(spawn_instant)));

    FullCompileSuccess success{std::move(prepared.pre_build_options), prepared.verbose,
                               CompileOutputState(compile_start, inputs.esp32_link_capture), 0, child_started};
    // A reference into `success`: the lines below write straight into the result, and it must not
    // be used once `success` has been moved out.
    CompileOutputState& output = success.output;
    // Written to the kept log only. Being the first entry, it names the board and profile ahead of
    // the compiler's own output.
    build_services::append_bounded_log_line(
        output.log, fmt::format("[ZARN] Compile target: {} | profile: {}", inputs.request.board.text(),
                                build_services::profile_folder_name(inputs.request.profile)));
    const ChildAnswer answer = ZARN_TRY(stream_child(sink, *child, output, scope, runtime));
    if (answer.still_running) {
        // The child is still alive, so its ownership moves on under the build folder's name.
        // answered_clis is set in this case, because the answer pipe is requested only when it is.
        // `child` must not be used after this.
        inputs.request.sysroot.answered_clis->keep(layout.build_folder.string(), std::move(started->child));
    }
    const int exit_code = answer.code;

    success.child_wall_ms = time::elapsed_milliseconds(spawn_instant);
    log_to_both(sink, output.log,
                fmt::format("[Timing DIAG] Arduino CLI child wall: {}ms\n", success.child_wall_ms));
    // Finished for a failed compile as well, with the outcome passed along, and before the result
    // is judged, so neither the success nor the retry returns below can skip it.
    if (inputs.staged_seed != nullptr) {
        ZARN_TRY(release_core_seed_route::finish_staged_seed(sink, output.log, *inputs.staged_seed,
                                                             exit_code == 0));
    }

    if (exit_code == 0) {
        sink.progress(100.0F, "Build success");
        const float seconds = std::chrono::duration<float>(Clock::now() - compile_start).count();
        const std::string completed = fmt::format(
            "\n[DIAG] Build completed in {:.1f}s | gcc compiles: {} | links: {} | total output lines: {}\n",
            seconds, output.counters.gcc_compiles, output.counters.links, output.counters.output_lines);
        sink.log_line(completed);
        build_services::append_bounded_log(output.log, completed);
        return FullCompileEnd(std::move(success));
    }

    // The folder is removed on whichever attempt this is seen, but only attempt 0 asks for a
    // retry. A later attempt carries on and reports the failure, leaving a clean folder for the
    // next build.
    if (output.digest.invalid_character_seen && !inputs.clean_fallback) {
        // A damaged cache makes the compiler read garbage: the next attempt starts from a clean folder.
        std::error_code ignored;
        // An incomplete removal is not reported; the retry or the failure below goes ahead
        // regardless.
        fs::remove_all(layout.build_folder, ignored);
        if (inputs.attempt == 0) {
            sink.progress(0.0F, "Corruption detected. Cleaning self-healing...");
            return FullCompileEnd(FullCompileRetry{});
        }
    }
    // Moves the log out of the state, so nothing may be appended after this. The text serves both
    // the classification and the error message.
    std::string log = build_services::take_bounded_log(std::move(output.log));
    // Limited to the first attempt of portable_fast, so a helper that fails again cannot cause an
    // endless row of retries.
    if (inputs.request.profile == CompileProfileKind::portable_fast && inputs.attempt == 0 &&
        pipeline::classify_prebuild_helper_failure(log)) {
        // The helper cannot start on this machine: every later build would fail the same way.
        prebuild_restore::disable_prebuild_guard_for_session();
        // Turning the guard off for the session stops it being prepared again; the manifest
        // already in this build folder has to go as well before the retry.
        prebuild_restore::remove_file_ignoring_errors(
            pipeline::prebuild_restore_manifest_name(layout.build_folder));
        sink.log_line(
            "[WARN] Portable prebuild helper could not start; disabled the optional guard for this Zarn "
            "session and retrying with the Core's native hooks.\n");
        return FullCompileEnd(FullCompileRetry{});
    }
    // The text is the bounded log, so a very long build gives an error of limited size.
    return fail("Build failed:\n{}", log);
}

}  // namespace zarn::engine::orchestrator
