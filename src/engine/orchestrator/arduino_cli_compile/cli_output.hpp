#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/build_services/bounded_build_log.hpp"
#include "engine/build_services/cli_output_analyser.hpp"
#include "engine/build_services/output_lines.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/pipeline/build_output/link_capture.hpp"

// Each output line of a running Arduino CLI compile: counted, kept in the compile log, analysed,
// turned into progress and shown to the user in a readable form.
namespace zarn::engine::orchestrator {

inline constexpr std::uint64_t k_compile_log_limit = 2'097'152;
inline constexpr std::uint64_t k_compile_log_head = 262'144;
inline constexpr float k_spawned_progress = 5.0F;

struct OutputCounters {
    std::uint32_t output_lines = 0;
    std::uint32_t gcc_compiles = 0;
    std::uint32_t links = 0;
};

// What one compile's output has built up so far.
struct CompileOutputState {
    explicit CompileOutputState(std::chrono::steady_clock::time_point compile_start, bool capture_links)
        : start(compile_start), capture_link_commands(capture_links) {}

    std::chrono::steady_clock::time_point start;
    bool capture_link_commands;
    OutputCounters counters;
    build_services::CliOutputAnalyser digest;
    pipeline::LinkCommandCapture link_capture;
    build_services::BoundedBuildLog log =
        build_services::new_bounded_build_log(k_compile_log_limit, k_compile_log_head);
    float progress = k_spawned_progress;
};

// Handles one line or line piece as it arrives, `now` being the time of its arrival.
void handle_cli_output(BuildEventSink& sink, CompileOutputState& state,
                       const build_services::OutputLineMessage& message,
                       std::chrono::steady_clock::time_point now);

// What the user sees of a line: short lines whole; of long ones a "[Compiling] " label for a compiler
// command, else the first 80 bytes (cut between characters) and "...".
std::string display_output_text(std::string_view text);

// The progress after the elapsed time: 85 per minute, at most 89, never lowered and never changed
// once 90 or more.
float estimate_progress(float progress, std::chrono::steady_clock::duration elapsed);

}  // namespace zarn::engine::orchestrator
