#include "engine/orchestrator/post_build_evidence/post_build_evidence.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/time/elapsed.hpp"
#include "engine/fast_relink/ccache_environment.hpp"
#include "engine/fast_relink/portable_depfiles.hpp"
#include "engine/pipeline/build_output/artifact_manifest.hpp"
#include "engine/pipeline/dependency_evidence/dependency_probe.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::orchestrator::post_build_evidence {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_build_options_max_bytes = 16 * 1024 * 1024;
constexpr std::uint32_t k_full_build_compiles = 5;

std::string with_blanks_for_line_feeds(std::string_view text) {
    std::string out(text);
    std::ranges::replace(out, '\n', ' ');
    return out;
}

struct Logs {
    build_services::BoundedBuildLog& compile_log;
    const LogLine& log_line;

    void both(std::string_view text) const {
        log_line(text);
        build_services::append_bounded_log(compile_log, text);
    }
};

void report_build_options(const PostBuildInput& input, const Logs& logs) {
    const Result<std::string> after = platform::fs::read_regular_file_bounded(
        input.build_folder / "build.options.json", k_build_options_max_bytes);
    if (!after || input.pre_build_options.empty()) {
        return;
    }
    if (*after == input.pre_build_options) {
        logs.log_line("[DIAG] build.options.json unchanged - incremental build SHOULD work\n");
        return;
    }
    logs.both(
        fmt::format("[DIAG] build.options.json CHANGED! This invalidates incremental build!\n[DIAG] OLD: "
                    "{}\n[DIAG] NEW: {}\n",
                    with_blanks_for_line_feeds(input.pre_build_options), with_blanks_for_line_feeds(*after)));
}

void report_compiled_files(const PostBuildInput& input, const Logs& logs) {
    if (!input.verbose) {
        logs.both("\n[INFO] Non-verbose CLI output mode; per-file compile counts unavailable.\n");
    } else if (input.gcc_compile_count < k_full_build_compiles) {
        logs.both(
            fmt::format("\n[INFO] Fast Build: Only {} files compiled (Incremental). Full logs appear only on "
                        "clean builds.\n",
                        input.gcc_compile_count));
    } else {
        logs.both(fmt::format("\n[INFO] Full Build: {} files compiled. Consider running warmup first.\n",
                              input.gcc_compile_count));
    }
}

}  // namespace

std::optional<std::string> dependency_probe_line(const Result<std::uint64_t>& probed) {
    if (!probed) {
        return fmt::format(
            "[WARN] Dependency evidence remains incomplete; cache reuse stays fail-closed: {}\n",
            probed.error().message);
    }
    if (*probed > 0) {
        return fmt::format(
            "[INFO] Dependency evidence: materialized {} missing depfile(s) with compiler "
            "dependency-only probes.\n",
            *probed);
    }
    return std::nullopt;
}

Result<PostBuildEvidence> collect_post_build_evidence(const PostBuildInput& input,
                                                      build_services::BoundedBuildLog& compile_log,
                                                      const LogLine& log_line) {
    const Logs logs{compile_log, log_line};
    report_build_options(input, logs);
    report_compiled_files(input, logs);
    ZARN_TRY(build_services::check_build_canceled(input.context));

    PostBuildEvidence evidence;
    evidence.warning_count = input.output->warning_lines;
    evidence.summary_lines.assign(input.output->kept_lines.begin(), input.output->kept_lines.end());
    logs.both(fmt::format("[DIAG] Compile evidence: warning_count={}\n", evidence.warning_count));
    if (build_services::shows_marker(compile_log) && !evidence.summary_lines.empty()) {
        // The cut log keeps its newest bytes, so the summary stays readable at its end.
        build_services::append_bounded_log(compile_log,
                                           "[DIAG] Preserved compile summary after bounded log:\n");
        for (const std::string& line : evidence.summary_lines) {
            build_services::append_bounded_log_line(compile_log, line);
        }
    }
    evidence.post_build_start = Clock::now();
    const Clock::time_point evidence_start = Clock::now();
    ZARN_TRY(build_services::check_build_canceled(input.context));

    const Result<std::uint64_t> probed = pipeline::run_dependency_probe(
        input.build_folder, input.context,
        fast_relink::prepare_ccache_environment(input.toolchain_root, input.board.text(), input.profile,
                                                std::nullopt));
    if (!probed && probed.error().message.starts_with("ZARN_BUILD_CANCELED")) {
        return std::unexpected(probed.error());
    }
    if (const std::optional<std::string> line = dependency_probe_line(probed)) {
        logs.both(*line);
    }

    if (input.profile == build_services::CompileProfileKind::portable_fast) {
        const Result<std::size_t> normalized =
            fast_relink::normalize_portable_fast_depfiles(input.toolchain_root, input.build_folder);
        if (!normalized) {
            logs.both(
                fmt::format("[WARN] Portable cache dependency normalization unavailable; this build remains "
                            "valid but is not performance-qualified: {}\n",
                            normalized.error().message));
        } else if (*normalized > 0) {
            logs.both(
                fmt::format("[INFO] Portable cache: normalized {} Windows dependency file(s) for Arduino "
                            "incremental reuse.\n",
                            *normalized));
        }
    }

    evidence.primary_artifact =
        ZARN_TRY(pipeline::find_primary_sketch_artifact(input.build_folder, input.sketch_name));
    evidence.evidence_milliseconds = time::elapsed_milliseconds(evidence_start);
    return evidence;
}

}  // namespace zarn::engine::orchestrator::post_build_evidence
