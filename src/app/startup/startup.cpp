/*
 * Takes the process from launch to a running application. The environment is prepared first, and
 * the resulting StartEnvironment carries what happened before logging existed into on_setup, which
 * reports it. on_setup installs the logger, checks the data root and bundled tools, changes the
 * working folder and then queues slow work on the task pool. There, run_startup_task initialises
 * the sysroot and does what depends on it. Startup project arguments must be resolved before
 * on_setup, because they are taken against the launch folder.
 */
#include "app/startup/startup.hpp"
#include "app/ai/library_candidates/candidate_install.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/ai/library_candidates/candidate_install.hpp"
#include "app/forge/qualification_store/local_qualification.hpp"
#include "app/forge/qualification_store/native_relink_hints.hpp"
#include "app/forge/qualification_store/portable_roots.hpp"
#include "app/startup/bundled_resources.hpp"
#include "app/startup/data_roots.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/ccache_overlay.hpp"
#include "engine/native_relink/qualification_token.hpp"
#include "engine/sysroot/board_caches.hpp"
#include "platform/fs/private_temp_root.hpp"

namespace zarn::app::startup {
namespace fs = std::filesystem;

namespace {

constexpr const char* k_token_variable = "ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN";
constexpr const char* k_telemetry_variable = "ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_ENABLED";
constexpr const char* k_browser_arguments_variable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
// 8,388,608 bytes. The error text in build_context_on_large_stack spells the size out, so change
// both together.
constexpr std::size_t k_context_stack_bytes = 8 * 1024 * 1024;

// Shared by the calling thread and the worker. It lives on the caller's stack, and an empty
// context after the join means that construction failed.
struct ContextJob {
    std::function<AppContext()> construct;
    std::optional<AppContext> context;
};

void* construct_context(void* argument) {
    auto* job = static_cast<ContextJob*>(argument);
    // Linux allows 15 characters in a thread name; this one has 11.
    pthread_setname_np(pthread_self(), "gen-context");
    // An exception leaving a thread's entry function would terminate the process, so a throw
    // becomes an empty context, which the caller turns into an error.
    try {
        job->context = job->construct();
    } catch (...) {
        job->context.reset();
    }
    return nullptr;
}

// The toolchain root record of the process, built once the first caller succeeds.
engine::sysroot::SysrootCache& sysroot_cache() {
    static engine::sysroot::SysrootCache cache;
    return cache;
}

// The user's folder at launch is neither trusted nor stable; relative paths of the command line were
// already taken against it.
void enter_known_working_folder(const fs::path& data_root) {
    std::error_code error;
    // The working folder belongs to the whole process, so from here on relative paths in every
    // thread resolve against the new one.
    fs::current_path(data_root, error);
    if (error) {
        log::warn("[STARTUP] Cannot work in {}: {}; working in /", path_text::quoted_path_text(data_root),
                  error.message());
        fs::current_path("/", error);
    }
}

}  // namespace

// Unset, invalid UTF-8 and blank values all count as no request: "  " gives false, "--flag" gives
// true. The null check comes first because the later calls need a string.
bool browser_arguments_requested(const char* value) {
    if (value == nullptr || !text::is_valid_utf8(value)) {
        return false;
    }
    return !text::trim_white_space(value).empty();
}

// Call this before other threads run, since setenv and unsetenv must not race with code reading
// the environment.
Result<StartEnvironment> prepare_environment() {
    StartEnvironment environment;
    // Asked before the variable is removed; the rest of the start goes by this flag.
    environment.token_present = engine::native_relink::qualification_token().has_value();
    // Children inherit the environment, so those started later do not receive the token. Removing
    // a variable that is not set succeeds, so this is no error without a token.
    if (::unsetenv(k_token_variable) != 0) {
        return fail("cannot remove {}: {}", k_token_variable, std::generic_category().message(errno));
    }
    if (!environment.token_present) {
        return environment;
    }
    // The last argument replaces a value that is already set.
    if (::setenv(k_telemetry_variable, "1", 1) != 0) {
        return fail("cannot set {}: {}", k_telemetry_variable, std::generic_category().message(errno));
    }
    environment.browser_arguments_ignored =
        browser_arguments_requested(std::getenv(k_browser_arguments_variable));
    return environment;
}

// The logger is not installed yet: these lines go to standard error.
std::optional<platform::process::ChildGroupRecord> record_child_groups(StartEnvironment& environment) {
    const auto temp_root = platform::fs::private_temp_root();
    if (!temp_root) {
        fmt::print(stderr, "child processes are not recorded: {}\n", temp_root.error().message);
        return std::nullopt;
    }
    const platform::fs::SweptFolder folder{*temp_root, "process-groups"};
    // Leftovers are ended before this run starts its own record in the same folder, which keeps
    // the two apart. The count waits in the environment until on_setup can log it.
    environment.leftover_trees_ended = platform::process::end_leftover_child_groups(folder);
    auto record = platform::process::ChildGroupRecord::start(folder);
    if (!record) {
        fmt::print(stderr, "child processes are not recorded: {}\n", record.error().message);
        return std::nullopt;
    }
    return std::move(*record);
}

// Runs the constructor on a thread of its own and blocks until it ends, so callers see an ordinary
// synchronous call.
Result<AppContext> build_context_on_large_stack(std::function<AppContext()> construct) {
    ContextJob job{std::move(construct), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A refused stack size counts as a failed start; otherwise the constructor would run on a
    // default-sized stack.
    const bool sized = pthread_attr_setstacksize(&attributes, k_context_stack_bytes) == 0;
    pthread_t thread{};
    const bool started = sized && pthread_create(&thread, &attributes, construct_context, &job) == 0;
    // The attributes are only read while the thread is created, so they can go while it is still
    // running.
    pthread_attr_destroy(&attributes);
    if (!started) {
        return fail("unable to create thread with 8MiB stack");
    }
    // The worker writes into a local of this function, so the join must come before both reading
    // the result and returning.
    pthread_join(thread, nullptr);
    if (!job.context) {
        return fail("creating the generated context failed");
    }
    return std::move(*job.context);
}

// Relative arguments need the launch folder, so this has to run before on_setup moves the process
// to the data root.
std::vector<projects::PendingProjectOpen> startup_project_opens(const std::vector<std::string>& arguments) {
    std::error_code error;
    fs::path directory = fs::current_path(error);
    if (error) {
        directory = ".";
    }
    return projects::queue_startup_project_opens(arguments, directory);
}

// Checks run in order and the first failure ends them; its prefix tells which one blocked the
// start. On success the data root is handed back for the caller to use.
Result<fs::path> run_setup_checks(const Result<fs::path>& data_root, const Result<fs::path>& resources) {
    if (!data_root) {
        log::error("[ZARN_ROOT] Startup blocked: {}", data_root.error().message);
        return fail("{}{}", k_data_root_blocked, data_root.error().message);
    }
    log::info("Backend logger initialized successfully!");
    // A missing resource folder only skips this registration. The two resolvers below receive the
    // same result and decide whether they can do without it.
    if (resources) {
        forge::register_portable_qualification_roots(*resources);
        log::info("[Zarn Forge] Registered resource folder for portable qualifications: {}",
                  path_text::quoted_path_text(*resources));
    }
    if (auto cli = resolve_bundled_arduino_cli(resources, *data_root); !cli) {
        log::error("[CLI] Startup blocked: {}", cli.error().message);
        return fail("{}{}", k_arduino_cli_blocked, cli.error().message);
    }
    if (auto ccache = resolve_bundled_ccache(resources, *data_root); !ccache) {
        log::error("[CCACHE] Startup blocked: {}", ccache.error().message);
        return fail("{}{}", k_ccache_blocked, ccache.error().message);
    }
    return *data_root;
}

Result<void> on_setup(const SetupRequest& request) {
    // Installed first, because everything after it reports through the log.
    auto logger = std::make_unique<log::AppLogger>(request.log_events);
    if (!log::install_logger(std::move(logger))) {
        return fail("failed to initialize logger");
    }
    if (request.environment.leftover_trees_ended > 0) {
        log::warn("[STARTUP] Ended {} process tree(s) left running by an earlier run",
                  request.environment.leftover_trees_ended);
    }
    if (request.environment.browser_arguments_ignored) {
        log::info("[STARTUP] {} is ignored: the desktop window takes no browser arguments",
                  k_browser_arguments_variable);
    }
    // A blocked start returns here, before the working folder changes or any task is queued.
    const fs::path data_root = ZARN_TRY(run_setup_checks(try_data_root(), resource_folder()));
    enter_known_working_folder(data_root);
    // A failed recovery is logged and the start goes on.
    if (auto recovered = ai::library_candidates::recover_ai_library_state(data_root); !recovered) {
        log::error("[AI LIBRARY] Recovery: {}", recovered.error().message);
    }
    if (!request.environment.token_present) {
        // Hashing the program takes longer than the rest of the start; it runs once the page is served.
        // It reads the running program through the kernel's link, even when its file was replaced meanwhile.
        request.task_pool.execute([] { (void)forge::current_production_executable_sha256(); });
    }
    // The task may run after this function has returned, so it captures copies of the members it
    // needs, not the request reference.
    request.task_pool.execute(
        [token_present = request.environment.token_present, after_sysroot = request.after_sysroot,
         ending = request.ending] { run_startup_task(token_present, after_sysroot, ending); });
    return {};
}

Result<engine::sysroot::Sysroot> init_sysroot() {
    auto sysroot = sysroot_cache().get_or_initialize([]() -> Result<engine::sysroot::Sysroot> {
        const fs::path data_root = ZARN_TRY(try_data_root());
        return engine::sysroot::initialize_sysroot(data_root, "Zarn");
    });
    // Reached on every successful call, also when the cache already held the sysroot. The
    // cleanup's result is dropped, so it cannot fail the caller.
    if (sysroot) {
        (void)engine::build_services::remove_legacy_platform_overlays_once(sysroot->root);
    }
    return sysroot;
}

void run_startup_task(bool token_present,
                      const std::function<void(const engine::sysroot::Sysroot&)>& after_sysroot,
                      const std::function<bool()>& ending) {
    auto sysroot = init_sysroot();
    // Nobody waits for a result from this pool task, so a failure is logged and the remaining
    // steps, which all need the root, are skipped.
    if (!sysroot) {
        log::error("Failed to init sysroot: {}", sysroot.error().message);
        return;
    }
    log::info("Sysroot initialized at {}", path_text::quoted_path_text(sysroot->root));
    // A token ends the task with the sysroot ready, but without hint priming, the callback or the
    // cache cleanup.
    if (token_present) {
        log::info(
            "[Zarn Forge] Qualification startup: background board discovery and prewarm are disabled for "
            "measurement isolation");
        return;
    }
    // The indexing happens in this call's argument, so removing the log line would remove the work
    // as well.
    log::info("[Zarn Forge] Primed {} NativeRelink qualification hint root(s)",
              forge::preindex_native_relink_hints(sysroot->root));
    // Calling an empty std::function throws, so the callback is optional only because of this
    // test.
    if (after_sysroot) {
        after_sysroot(*sysroot);
    }
    // Up to gigabytes on an upgraded install: here, beside the builds, never before one; a quit cuts it.
    if (const std::size_t removed =
            engine::sysroot::remove_unpartitioned_cache_entries(sysroot->root, ending)) {
        log::info("[STARTUP] Removed {} cache entries of the layout without board parts", removed);
    }
}

}  // namespace zarn::app::startup
