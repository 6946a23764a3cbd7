#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace zarn::engine::build_services {

inline constexpr std::size_t k_max_kept_output_lines = 128;
inline constexpr std::size_t k_max_analysed_line_bytes = 4'096;
inline constexpr std::size_t k_output_carry_bytes = 128;

// What one Arduino CLI output stream showed: its warning lines, whether an "invalid character" error
// appeared, and the summary lines worth repeating (board, core, platform, libraries, sizes). Memory
// stays bounded however much is printed. Owned by one caller.
struct CliOutputAnalyser {
    std::deque<std::string> kept_lines;  // oldest first
    std::string current_line;
    std::string carry_tail;
    std::uint64_t warning_lines = 0;
    bool invalid_character_seen = false;
    bool line_has_warning = false;
    bool line_is_kept = false;
};

// Feeds one piece of a line; `line_complete` marks its last piece.
void analyse_cli_output_piece(CliOutputAnalyser& analyser, std::string_view piece, bool line_complete);

// Whether `needle` (ASCII case ignored) occurs in the carried tail joined with the piece's first
// 128 bytes; false when either is empty.
bool contains_across_chunk_boundary(std::string_view tail, std::string_view piece, std::string_view needle);

// A line of the size reports: the program and data summary or the segment table.
bool is_size_summary_line(std::string_view text);

// Hands every line of `text` to the analyser as a complete line; a final line feed yields no empty
// last line, and one carriage return directly before each line feed is dropped (any other stays).
void parse_cli_output_lines(CliOutputAnalyser& analyser, std::string_view text);

}  // namespace zarn::engine::build_services
