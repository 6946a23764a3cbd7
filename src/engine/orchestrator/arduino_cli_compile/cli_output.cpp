/*
 * Turns the raw output of a running Arduino CLI compile into counters, a bounded log, an analysis
 * digest, captured link commands and progress for the user. handle_cli_output takes the pieces in
 * arrival order and builds up the caller's CompileOutputState, while the sink gets shortened text
 * and a percentage. Milestone lines set the progress outright, and the elapsed time may then raise
 * it.
 */
#include "engine/orchestrator/arduino_cli_compile/cli_output.hpp"

#include <algorithm>

#include "base/text/utf8.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"

namespace zarn::engine::orchestrator {
namespace {

constexpr std::size_t k_whole_display_limit = 300;
constexpr std::size_t k_display_head_bytes = 80;

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// The source file of a compiler command: the part after the first " -c " (up to a second one), cut at
// " -o ", without quotes; its last path component.
std::string compiled_source_label(std::string_view text) {
    // The caller must have found " -c " already: without a match, npos + 4 would wrap to 3 and the
    // label would come from arbitrary text.
    std::string_view source = text.substr(text.find(" -c ") + 4);
    source = source.substr(0, source.find(" -c "));
    source = source.substr(0, source.find(" -o "));
    std::string path(text::trim_white_space(source));
    std::erase(path, '"');
    const std::size_t slash = path.find_last_of("/\\");
    std::optional<std::string> label;
    // A source ending in a slash has no last component, so the label stays unset and
    // label_or_source chooses the text.
    if (const std::string name = slash == std::string::npos ? path : path.substr(slash + 1); !name.empty()) {
        label = name;
    }
    return pipeline::label_or_source(label);
}

}  // namespace

std::string display_output_text(std::string_view text) {
    if (text.size() < k_whole_display_limit) {
        return std::string(text);
    }
    if (contains(text, " -c ") && contains(text, " -o ")) {
        return "[Compiling] " + compiled_source_label(text);
    }
    return std::string(text.substr(0, pipeline::floor_char_boundary(text, k_display_head_bytes))) + "...";
}

float estimate_progress(float progress, std::chrono::steady_clock::duration elapsed) {
    const float seconds = std::chrono::duration<float>(elapsed).count();
    // 30 s gives 42.5; from about 63 s on the estimate stays at 89, below the 90 where time stops
    // counting.
    const float estimate = std::min(seconds / 60.0F * 85.0F, 89.0F);
    return estimate > progress && progress < 90.0F ? estimate : progress;
}

void handle_cli_output(BuildEventSink& sink, CompileOutputState& state,
                       const build_services::OutputLineMessage& message,
                       std::chrono::steady_clock::time_point now) {
    const std::string_view text = message.line.text;
    const bool complete = message.line.ended_with_newline;
    if (state.capture_link_commands) {
        // Gets the untouched piece and its completion flag, so a link command that arrives in
        // several pieces can be joined again.
        pipeline::capture_link_command_line(
            state.link_capture, text, complete,
            message.is_stderr ? pipeline::OutputStream::error : pipeline::OutputStream::output);
    }
    if (contains(text, "-c ") && (contains(text, "gcc") || contains(text, "g++"))) {
        ++state.counters.gcc_compiles;
    }
    if (contains(text, "-o ") && contains(text, ".elf")) {
        ++state.counters.links;
    }
    build_services::append_bounded_log_line(state.log, text);
    build_services::analyse_cli_output_piece(state.digest, text, complete);
    ++state.counters.output_lines;

    if (contains(text, "Sketch uses") || contains(text, "Global variables")) {
        // Lies above the estimate's range, so the time step below leaves it alone.
        state.progress = 95.0F;
        sink.progress(state.progress, text);
    } else if (text::contains_ascii_case_insensitive(text, "linking everything") ||
               (contains(text, " -o ") && contains(text, ".elf"))) {
        // Assigned rather than raised, so it can also move the bar back from 95. The time step may
        // lift it at once: 50 s into the compile, 60 becomes about 70.8.
        state.progress = 60.0F;
        sink.progress(state.progress, "Linking firmware...");
    }
    state.progress = estimate_progress(state.progress, now - state.start);

    const std::string shown = display_output_text(text);
    sink.log_line(shown + "\n");
    sink.progress(state.progress, shown);
}

}  // namespace zarn::engine::orchestrator
