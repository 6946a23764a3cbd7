/*
 * Runs the core's compile steps on a thread of its own while the rest of the build goes on.
 * `start` first lists the units and hands the outcome to `database` through a promise, then `run`
 * reuses a core or compiles one. The thread writes the source, key and plan without the mutex,
 * which covers just the stop flag and the failure. So `archive`, `offer_to_cache` and
 * `archive_digest` belong after `finish`, which joins the thread.
 */
#include "cli/compile/core_stage.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "cli/compile/job_runner.hpp"
#include "engine/platform_config/recipe_arguments.hpp"

namespace zarn::cli::compile::steps {

namespace platform_config = engine::platform_config;

namespace {

// Any hook that runs once the core's compiles are done.
bool defines_later_hooks(const Build& build) {
    // A key such as recipe.hooks.core.postbuild.1.pattern or one for linking.prelink counts here,
    // while recipe.hooks.core.prebuild.1.pattern does not.
    const auto keys = platform_config::recipe_keys(build.properties, "recipe.hooks.", ".pattern");
    return std::ranges::any_of(keys, [](const std::string& key) { return key.find("prebuild") == std::string::npos; });
}

bool defines_hooks(const Build& build, std::string_view when) {
    for (const std::string_view stage : {"sketch", "libraries", "core"}) {
        if (!platform_config::recipe_keys(build.properties, fmt::format("recipe.hooks.{}.{}.", stage, when),
                                          ".pattern")
                 .empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

CoreStage::CoreStage(Build& build)
    : m_build(build),
      m_waits_for_hooks(defines_hooks(build, "prebuild")),
      m_archive_in_stage(!defines_hooks(build, "postbuild")),
      m_context(build.context),
      m_objects_before_link(defines_later_hooks(build)) {}

CoreStage::~CoreStage() {
    if (m_thread.joinable()) {
        {
            // The flag is set before the cancel: the error that the cancel provokes in `run` is
            // then dropped, neither kept as a failure nor passed on as a cancel of the whole
            // build.
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        engine::build_services::request_build_cancel(*m_context.context);
        // The thread uses this object's members, so it must end before they are destroyed;
        // destroying a std::thread that is still joinable would also terminate the process.
        m_thread.join();
    }
}

void CoreStage::start() {
    m_started = true;
    m_thread = std::thread([this] {
        // An exception that leaves a thread's function terminates the process, so both steps turn
        // one into an ordinary error.
        const auto guarded = [this](Result<void> (CoreStage::*step)()) -> Result<void> {
            try {
                return (this->*step)();
            } catch (const std::exception& error) {
                return fail(error.what());
            }
        };
        Result<void> ran = guarded(&CoreStage::list);
        // Set on success and on failure alike, and before the compiles, so that `database` waits
        // for the listing only. A promise takes one value, so a stage is started once.
        m_listing.set_value(ran);
        if (ran) {
            ran = guarded(&CoreStage::run);
        }
        if (ran) {
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            // Stored before the build is canceled, so that whoever notices the cancel already
            // finds its cause in `failure`.
            m_failure = std::move(ran.error());
        }
        engine::build_services::request_build_cancel(*m_build.context);
    });
}

std::optional<Error> CoreStage::failure() const {
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

Result<void> CoreStage::list() {
    // `database` may have listed before the start; listing again would plan the same units twice.
    if (m_listed) {
        return {};
    }
    m_listed = true;
    const stdfs::path folder(property(m_build.properties, "build.core.path"));
    CoreTree tree = walk_core_tree(folder, "core");
    m_units.units = folder_units(m_build, folder, tree.sources);
    m_units.files = std::move(tree.files);
    m_units.compiles = ZARN_TRY(list_units(m_build, m_units.units, m_units.plan));
    return {};
}

Result<std::vector<CompileCommand>> CoreStage::database() {
    if (!m_started) {
        ZARN_TRY(list());
    } else if (const Result<void>& listed = m_listing_done.get(); !listed) {
        return std::unexpected(listed.error());
    }
    return m_units.plan.database;
}

Result<void> CoreStage::run() {
    m_key = ZARN_TRY(core_key(m_build, m_units.units, m_units.files, m_units.compiles));
    ReusedCore reused = ZARN_TRY(reuse_core(m_build, m_key));
    m_source = reused.source;
    if (reused.restored) {
        // Copied out first, since the next call moves from the restored core.
        m_copied_archive = reused.restored->archive;
        m_objects = restore_core_objects(m_build, m_key, std::move(*reused.restored));
        if (m_objects_before_link) {
            m_objects.join();
        }
    }
    if (m_source != CoreSource::compile) {
        return {};
    }
    CompilePlan& plan = m_units.plan;
    ZARN_TRY(plan_compiles(m_build, m_units.units, m_units.compiles, plan, stage_heading(Stage::core)));
    // The journal names the pending objects before the first compile may write one.
    ZARN_TRY(m_build.journal->begin(plan.pending_objects));
    const auto compiled = run_parallel(plan.pending, m_build.jobs, m_build.working_folder, m_build.console,
                                       m_context.context, m_build.slots.get(), JobPriority::background);
    // Compiles killed by a stop may leave objects half written: they stay listed for the next build.
    ZARN_TRY(engine::build_services::check_build_canceled(m_context.context));
    ZARN_TRY(m_build.journal->end(plan.pending_objects));
    // Looked at only after the journal is closed: a plain compile error still ends the entries,
    // while a cancel has returned above and leaves them.
    ZARN_TRY(compiled);
    if (m_archive_in_stage) {
        ZARN_TRY(archive_core(m_build, m_units.units, m_key));
    }
    return {};
}

Result<void> CoreStage::finish() {
    // A stage that was not started, or was already joined, has nothing to wait for.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (auto failed = failure()) {
        return std::unexpected(std::move(*failed));
    }
    return {};
}

Result<void> CoreStage::archive() {
    if (m_source == CoreSource::compile && !m_archive_in_stage) {
        ZARN_TRY(archive_core(m_build, m_units.units, m_key));
    }
    return {};
}

std::jthread CoreStage::offer_to_cache() {
    // A reused core gives an empty jthread, which is not joinable and does nothing when destroyed.
    if (m_source != CoreSource::compile) {
        return std::jthread();
    }
    return offer_core_to_cache(m_build, m_units.units, m_key);
}

std::optional<KeptDigest> CoreStage::archive_digest() const {
    if (m_copied_archive) {
        return m_copied_archive;
    }
    // Without a copied archive or a record the answer is none, and the link then adds no known
    // digest for the archive.
    auto record = read_core_record(m_build);
    return record ? std::optional(std::move(record->archive)) : std::nullopt;
}

}  // namespace zarn::cli::compile::steps
