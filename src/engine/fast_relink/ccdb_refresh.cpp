/*
 * Regenerates a build folder's compile_commands.json by running the Arduino CLI in its
 * database-only mode. A refresh takes the folder's mutex, clears old discovery results if asked
 * to, assembles the command line, runs it and confirms that the database exists. The mutexes come
 * from a registry shared by the callers, so refreshes of one folder wait for each other while
 * different folders proceed side by side. The command line builder also accepts other modes, and
 * it can change files while it prepares library shims. The rest formats the elapsed time for the
 * timing line.
 */
#include "engine/fast_relink/ccdb_refresh.hpp"

#include <sys/stat.h>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/build_folder_documents.hpp"
#include "engine/build_services/library_shim_folder.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_fast_config_name = "arduino-cli-fast.yaml";

std::string display(const fs::path& path) {
    return path_text::path_to_text(path);
}

std::string system_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// True means a file was removed and false that there was none, so the caller can list what really
// went away. Any other problem is an error, because discovery results left in place could be used
// again.
Result<bool> remove_discovery_file(const fs::path& path) {
    struct stat status {};
    if (platform::fs::disk::look(path.c_str(), status) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        return fail("dependency discovery cache inspection failed for {}: {}", display(path),
                    system_text(errno));
    }
    // A directory under one of these names is reported rather than cleared, so its contents are
    // never deleted by mistake.
    if (S_ISDIR(status.st_mode)) {
        return fail("dependency discovery cache path unexpectedly refers to a directory: {}", display(path));
    }
    if (::unlink(path.c_str()) != 0) {
        return fail_with_cause(
            fmt::format("dependency discovery cache invalidation failed for {}", display(path)),
            Error{system_text(errno)});
    }
    return true;
}

// Digits of a fraction without trailing zeros; empty for no fraction.
std::string fraction_text(std::uint64_t fraction, std::uint64_t unit) {
    // Pads to as many digits as unit - 1 has, which requires a unit that is a power of ten and a
    // fraction below it. For unit 1000, fraction 50 becomes "050" and then ".05"; without the
    // padding it would read ".5".
    std::string digits = fmt::format("{:0{}}", fraction, fmt::format("{}", unit - 1).size());
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
    }
    return digits.empty() ? digits : "." + digits;
}

std::string unit_text(std::uint64_t whole, std::uint64_t fraction, std::uint64_t unit,
                      std::string_view name) {
    return fmt::format("{}{}{}", whole, fraction_text(fraction, unit), name);
}

}  // namespace

// The registry holds only weak references, so a mutex lives as long as some caller keeps the
// returned pointer. Callers must hold on to it for as long as they hold the lock.
std::shared_ptr<std::mutex> RefreshLockRegistry::lock_for_build_path(const fs::path& build_path) {
    const std::string key = path_text::path_to_text(build_path);
    const std::lock_guard guard(m_guard);
    // Drops entries whose mutex no caller owns any more, so the map does not grow with every
    // folder ever refreshed.
    std::erase_if(m_locks, [](const auto& entry) { return entry.second.expired(); });
    // For a new key the index operator inserts an empty weak pointer, whose lock() gives null, and
    // the code goes on to create the mutex. m_guard covers both steps, so two threads cannot
    // create separate mutexes for one key.
    if (auto live = m_locks[key].lock()) {
        return live;
    }
    auto created = std::make_shared<std::mutex>();
    m_locks[key] = created;
    return created;
}

// Returns the names of what was removed, in removal order. It stops at the first failure, and
// whatever was deleted before that stays deleted.
Result<std::vector<std::string>> invalidate_discovery_state(const fs::path& build_path) {
    std::vector<std::string> removed;
    for (const std::string_view name : {"compile_commands.json", "includes.cache", "libraries.cache"}) {
        if (ZARN_TRY(remove_discovery_file(build_path / name))) {
            removed.emplace_back(name);
        }
    }
    const fs::path sketch = build_path / "sketch";
    struct stat status {};
    if (platform::fs::disk::look(sketch.c_str(), status) != 0) {
        if (errno == ENOENT) {
            return removed;
        }
        return fail("generated sketch cache inspection failed for {}: {}", display(sketch),
                    system_text(errno));
    }
    // Anything but a directory is refused before the recursive removal starts. A folder that does
    // not exist is no error and simply stays out of the list.
    if (!S_ISDIR(status.st_mode)) {
        return fail("generated sketch cache path is not a regular directory: {}", display(sketch));
    }
    // remove_path_entry removes links inside the tree, never their targets.
    if (const std::error_code error = build_services::remove_path_entry(sketch)) {
        return fail_with_cause(
            fmt::format("generated sketch cache invalidation failed for {}", display(sketch)),
            Error{error.message()});
    }
    removed.emplace_back("sketch/");
    return removed;
}

void push_fast_build_property_args(std::vector<std::string>& arguments, const fs::path& toolchain_root,
                                   build_services::CompileProfileKind profile,
                                   const fqbn::BoardTarget& board) {
    build_services::push_build_property_args(arguments, toolchain_root, board, profile,
                                             build_services::CcacheAvailability::probe);
}

std::vector<std::string> refresh_command_arguments(const RefreshRequest& request) {
    return fast_cli_arguments(request, "--only-compilation-database");
}

// Not a pure builder: it may create shims and adjust the build folder's options file. Call it with
// the folder's lock held, as refresh_compilation_database does.
std::vector<std::string> fast_cli_arguments(const RefreshRequest& request, std::string_view mode) {
    std::vector<std::string> arguments{"--config-file",
                                       path_text::path_to_text(request.toolchain_root / k_fast_config_name),
                                       "compile",
                                       std::string(mode),
                                       "--discovery-timeout",
                                       "100ms",
                                       "-b",
                                       request.board.text(),
                                       "--build-path",
                                       path_text::path_to_text(request.build_path),
                                       "--no-color"};
    push_fast_build_property_args(arguments, request.toolchain_root, request.profile, request.board);
    // When shims are available their entries replace the requested library folders; otherwise the
    // folders are passed as given. The options file is touched only if the shims changed.
    if (const auto shims =
            build_services::prepare_compat_library_shims(request.library_dirs, request.sketch_dir)) {
        build_services::push_library_arguments(arguments, shims->entries);
        if (shims->changed) {
            build_services::normalize_build_options_json(request.build_path);
        }
    } else {
        build_services::push_library_arguments(arguments, request.library_dirs);
    }
    // The "--" ends option parsing, so a sketch path that begins with a dash is still taken as a
    // path.
    arguments.insert(arguments.end(), {"--", path_text::path_to_text(request.sketch_dir)});
    return arguments;
}

Result<std::vector<std::string>> refresh_compilation_database(const RefreshRequest& request,
                                                              RefreshLockRegistry& locks,
                                                              const build_services::BuildContext& context) {
    // Declared before the guard so that it is destroyed after it. In the other order the last
    // reference could go away and destroy the mutex while it is still locked.
    const std::shared_ptr<std::mutex> folder_lock = locks.lock_for_build_path(request.build_path);
    const std::lock_guard held(*folder_lock);
    std::vector<std::string> removed;
    if (request.discovery == DiscoveryState::invalidate) {
        removed = ZARN_TRY(invalidate_discovery_state(request.build_path));
    }
    // The clock starts before the arguments are built, so the printed time includes preparing the
    // shims but not waiting for the lock or clearing old state.
    const auto start = std::chrono::steady_clock::now();
    const auto command = platform::process::make_command(path_text::path_to_text(request.arduino_cli),
                                                         refresh_command_arguments(request));
    auto output = build_services::run_managed_subprocess(command, context);
    if (!output) {
        return fail(output.error().message);
    }
    if (output->status != 0) {
        // The tool's error output can hold arbitrary bytes, so it is made valid UTF-8 before it
        // goes into a message.
        return fail("refresh compilation database failed: {}", text::to_valid_utf8(output->stderr_bytes));
    }
    const fs::path database = request.build_path / "compile_commands.json";
    // A zero exit status is not taken as proof that the database was written. After an
    // invalidation the old file is gone, so finding one here means that it was produced since.
    if (!platform::fs::disk::exists(database)) {
        return fail("compile_commands.json missing after refresh: {}", display(database));
    }
    fmt::print(stdout, "[Timing] refresh_compile_commands_database took {}\n",
               debug_duration_text(std::chrono::steady_clock::now() - start));
    // Stdout is usually block-buffered when it is not a terminal; flushing makes the timing line
    // appear now instead of at a later write or at exit.
    std::fflush(stdout);
    return removed;
}

std::string debug_duration_text(std::chrono::nanoseconds duration) {
    // Negative durations are clamped before the cast, since -1 would otherwise turn into a huge
    // unsigned count.
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
    constexpr std::uint64_t k_second = 1'000'000'000;
    // The largest unit that fits is chosen and seconds are the top one: 1,500,000 ns gives
    // "1.5ms", 1,050 ns gives "1.05µs", exactly one second gives "1s" and 90 seconds stay "90s".
    // Below 1,000 the count is printed as whole nanoseconds.
    if (total >= k_second) {
        return unit_text(total / k_second, total % k_second, k_second, "s");
    }
    if (total >= 1'000'000) {
        return unit_text(total / 1'000'000, total % 1'000'000, 1'000'000, "ms");
    }
    if (total >= 1'000) {
        return unit_text(total / 1'000, total % 1'000, 1'000, "µs");
    }
    return fmt::format("{}ns", total);
}

}  // namespace zarn::engine::fast_relink
