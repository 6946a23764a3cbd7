/*
 * Runs a compile under the compile lock and, when it fails for want of a library, installs what
 * the error text points to and tries again. Each attempt spawns a worker that runs the pipeline
 * and passes its log lines and progress on to the caller's sink. The prepared run is shared across
 * attempts: a repair changes its libraries and build signature, and the next request is rebuilt
 * from it. The loop ends with an outcome, with an end that has no outcome because the lock was
 * skipped, or with an error.
 */
#include "app/compile/compile_command/compile_run.hpp"

namespace zarn::app::compile::request_run {
namespace {

// Counts builds, not repairs: three attempts leave room for at most two rounds of installing.
constexpr int k_attempt_limit = 3;

// The compile's own sink seen by the orchestrator.
class ForwardingSink final : public engine::orchestrator::BuildEventSink {
public:
    explicit ForwardingSink(CompileEventSink sink) : m_sink(std::move(sink)) {}
    void log_line(std::string_view line) override { m_sink.emit_compile_log_line(line); }
    void progress(float percent, std::string_view text) override {
        m_sink.emit_compile_progress(percent, text);
    }

private:
    CompileEventSink m_sink;
};

// The libraries a failed build asks for, by missing header, then by undefined reference.
std::vector<MissingLibraryReport> install_plan(std::string_view error_text) {
    // Each entry pairs a library with what asked for it, such as "header:" followed by the
    // header's name. One header can map to several libraries, and a library found by both routes
    // is listed twice, since nothing here removes duplicates. An empty plan means the error names
    // nothing that can be installed.
    std::vector<MissingLibraryReport> plan;
    for (const std::string& header : engine::libraries::parse_missing_header(error_text)) {
        for (std::string& library : engine::libraries::map_header_to_adafruit_libraries(header)) {
            plan.push_back({"header:" + header, std::move(library)});
        }
    }
    for (std::string& name : engine::libraries::map_library_dependency_names(error_text)) {
        plan.push_back({"linker:undefined-reference", std::move(name)});
    }
    return plan;
}

// Installs what a failed attempt lacks; true when anything was installed or verified.
bool repair_missing_libraries(dispatch::CommandContext& context, const CompileEventSink& sink, int attempt,
                              const std::vector<MissingLibraryReport>& plan) {
    log_line(sink, "[AutoFix] Compile attempt {} failed. Installing inferred dependencies before retry...",
             attempt);
    const auto cli = libraries::library_cli(context);
    if (!cli) {
        // Without a library CLI nothing can be tried, so each planned library is logged as failed
        // with the same reason, and the false return ends the retries.
        for (const MissingLibraryReport& entry : plan) {
            log_line(sink, "[AutoFix] Install failed {} ({}) -> {}", entry.library, entry.trigger,
                     cli.error().message);
        }
        return false;
    }
    // One success is enough to retry, even if other installs failed: the next build may get
    // further, and the attempt limit bounds the loop.
    bool installed = false;
    for (const MissingLibraryInstall& outcome : install_reported_missing_libraries(*cli, plan)) {
        if (outcome.error) {
            log_line(sink, "[AutoFix] Install failed {} ({}) -> {}", outcome.library, outcome.trigger,
                     *outcome.error);
        } else {
            log_line(sink, "[AutoFix] Installed/verified {} ({})", outcome.library, outcome.trigger);
            installed = true;
        }
    }
    return installed;
}

}  // namespace

Result<AttemptsEnd> run_attempts(dispatch::CommandContext& context, CompileServices& services,
                                 const engine::pipeline::BuildScope& scope, const CompileRequestBody& request,
                                 PreparedCompile& run, const CompileEventSink& sink,
                                 const RunResources& resources) {
    engine::orchestrator::CompileRequest compile = orchestrator_request(request, run);
    const engine::orchestrator::CompileHost host{run.temp_root, run.first_project_generation,
                                                 &services.worker_results()};
    // A qualification run is never treated as silent, even if the request sets both flags.
    // Cancellation comes from the run's registration if there is one, and otherwise from the
    // request.
    const accel::CompileLockRequest lock_request{
        .board = run.target,
        .silent = request.silent.value_or(false) && !request.qualification.value_or(false),
        .qualification = request.qualification.value_or(false),
        .cancel = resources.registration ? resources.registration->cancel() : request.cancel,
    };
    AttemptsEnd end;
    for (int attempt = 1;; ++attempt) {
        // A new slot for each attempt, so that a record found in it comes from this attempt and
        // not from an earlier one.
        const auto slot = std::make_shared<engine::pipeline::ResourceObservationSlot>();
        auto locked = accel::run_with_compile_lock(
            *context.compile_accel, lock_request, [&](const engine::build_services::BuildContext& build) {
                // Works on a copy, as the build context belongs to this hold of the lock and must
                // not leak into the scope that later attempts and the library lookup use.
                engine::pipeline::BuildScope attempt_scope = scope;
                attempt_scope.build_context = build;
                attempt_scope.resource_observation = slot;
                return engine::pipeline::spawn_compile_worker(
                    ForwardingSink(sink), compile, attempt_scope,
                    [host](ForwardingSink& worker_sink,
                           const engine::orchestrator::CompileRequest& worker_request,
                           const engine::pipeline::CompileWorkerContext& worker) {
                        return engine::orchestrator::run_compile_pipeline(worker_sink, worker_request, worker,
                                                                          host);
                    });
            });
        // Read before the result is examined, so a failed attempt's identity is kept as well. A
        // later attempt replaces it only if it recorded one itself.
        if (auto identity = slot->record()) {
            end.board_identity = std::move(identity);
        }
        if (std::holds_alternative<accel::CompileLockSkipped>(locked)) {
            log::info("[SilentCompile] Skipped due to lock contention; returning neutral OK");
            return end;
        }
        if (auto* failed = std::get_if<accel::CompileLockFailed>(&locked)) {
            return fail(std::move(failed->text));
        }
        auto& completed = std::get<accel::CompileLockCompleted<Result<CompileOutcome>>>(locked);
        // Adds up over the attempts: a failed build of 4 s and a good one of 6 s give 10 s. The
        // time spent installing in between is not included.
        end.compile_time += completed.duration;
        if (completed.result) {
            end.outcome = std::move(*completed.result);
            return end;
        }
        std::string error_text = std::move(completed.result.error().message);
        if (!run.flags.quiet) {
            collect_build_output_lines(context.emit_event, resources.tracker, error_text);
        }
        // Checked before the install plan, so a duplicate symbol ends the run at once and no
        // library is installed for it.
        if (detect_duplicate_symbol_link_error(error_text)) {
            log_line(sink, "{}", k_link_conflict_log_line);
            return fail(std::move(error_text));
        }
        const std::vector<MissingLibraryReport> plan = install_plan(error_text);
        const int attempt_limit = run.flags.candidate ? 1 : k_attempt_limit;
        // The order of the tests matters because the repair has side effects: it runs only when
        // another attempt is left and the plan has entries. A candidate has a limit of 1, so its
        // first failure is final and it never installs anything. In the error case the caller gets
        // the build's own text, not the installer's.
        if (attempt >= attempt_limit || plan.empty() ||
            !repair_missing_libraries(context, sink, attempt, plan)) {
            return fail(std::move(error_text));
        }
        // The next attempt builds with what the repair installed.
        run.libraries = resolve_run_libraries(context, services, scope, request, run, sink);
        // Computed after the libraries were replaced and before the request is rebuilt, so that
        // the next attempt does not build with new libraries under the old signature.
        run.build_signature = run_build_signature(run);
        compile = orchestrator_request(request, run);
    }
}

}  // namespace zarn::app::compile::request_run
