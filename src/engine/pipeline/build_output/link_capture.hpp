#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading the verbose compiler output of one run for its link command.
namespace zarn::engine::pipeline {

inline constexpr std::size_t k_link_capture_line_limit = 1024 * 1024;
inline constexpr std::size_t k_link_capture_max_lines = 4;

enum class OutputStream { output, error };

// The link command lines of one run, as printed; bounded per pending line and in count.
struct LinkCommandCapture {
    std::string pending_output;
    std::string pending_error;
    std::vector<std::string> lines;
    bool overflow = false;
};

// Adds a chunk of the stream's output; a completed line that links an ELF ("-Wl,--start-group",
// ".elf" and " -o ") is kept while fewer than four are. A line over 1 MiB or a fifth link line sets
// `overflow` instead.
void capture_link_command_line(LinkCommandCapture& capture, std::string_view chunk, bool line_complete,
                               OutputStream stream);

// The byte position of the first " -o " of a command line.
std::optional<std::size_t> find_output_option(std::string_view command_line);

}  // namespace zarn::engine::pipeline
