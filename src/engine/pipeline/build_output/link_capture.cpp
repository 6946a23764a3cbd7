#include "engine/pipeline/build_output/link_capture.hpp"

#include <algorithm>

namespace zarn::engine::pipeline {

void capture_link_command_line(LinkCommandCapture& capture, std::string_view chunk, bool line_complete,
                               OutputStream stream) {
    std::string& pending = stream == OutputStream::output ? capture.pending_output : capture.pending_error;
    if (chunk.size() > k_link_capture_line_limit - std::min(pending.size(), k_link_capture_line_limit)) {
        pending.clear();
        capture.overflow = true;
    } else {
        pending += chunk;
    }
    if (!line_complete) {
        return;
    }
    std::string line = std::move(pending);
    pending.clear();
    const bool links = line.find("-Wl,--start-group") != std::string::npos &&
                       line.find(".elf") != std::string::npos && line.find(" -o ") != std::string::npos;
    if (!links) {
        return;
    }
    if (capture.lines.size() < k_link_capture_max_lines) {
        capture.lines.push_back(std::move(line));
    } else {
        capture.overflow = true;
    }
}

std::optional<std::size_t> find_output_option(std::string_view command_line) {
    const std::size_t position = command_line.find(" -o ");
    return position == std::string_view::npos ? std::nullopt : std::optional<std::size_t>(position);
}

}  // namespace zarn::engine::pipeline
