/*
 * Scans build output as it arrives in pieces, counting warning lines and keeping the summary lines
 * worth repeating. The per-piece function does the matching and stores its progress in the
 * caller's analyser, while the whole-text function just cuts text into lines and feeds each as one
 * finished piece. Pieces must arrive in stream order, because a match may span two of them and a
 * line is counted or kept only once its last piece is marked complete.
 */
#include "engine/build_services/cli_output_analyser.hpp"

#include <array>

#include "base/text/utf8.hpp"

namespace zarn::engine::build_services {

namespace {

constexpr std::array<std::string_view, 4> k_summary_markers{"Used platform", "Used library", "Using board '",
                                                            "Using core '"};

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

bool is_summary_text(std::string_view text) {
    if (is_size_summary_line(text)) {
        return true;
    }
    for (const std::string_view marker : k_summary_markers) {
        if (contains(text, marker)) {
            return true;
        }
    }
    return false;
}

// The piece and the seam before it are searched separately, so a needle is found whether it lies
// inside the piece or is split between it and the previous one.
bool piece_contains(std::string_view tail, std::string_view piece, std::string_view needle) {
    return text::contains_ascii_case_insensitive(piece, needle) ||
           contains_across_chunk_boundary(tail, piece, needle);
}

}  // namespace

bool contains_across_chunk_boundary(std::string_view tail, std::string_view piece, std::string_view needle) {
    if (tail.empty() || piece.empty()) {
        return false;
    }
    const std::string joined =
        std::string(tail) + std::string(text::utf8_prefix(piece, k_output_carry_bytes));
    return text::contains_ascii_case_insensitive(joined, needle);
}

bool is_size_summary_line(std::string_view text) {
    if (contains(text, "Sketch uses") || contains(text, "Global variables")) {
        return true;
    }
    for (const std::string_view start :
         {". Variables and constants in RAM", ". Instruction RAM", ". Code in flash"}) {
        // These must open the text: "x. Code in flash" does not match here.
        if (text.starts_with(start)) {
            return true;
        }
    }
    for (const std::string_view part :
         {"SEGMENT  BYTES", "initialized variables", " constants", "zeroed variables",
          "reserved space for flash instruction cache", "code in IRAM", "code in flash"}) {
        if (contains(text, part)) {
            return true;
        }
    }
    return false;
}

void analyse_cli_output_piece(CliOutputAnalyser& analyser, std::string_view piece, bool line_complete) {
    analyser.line_has_warning =
        analyser.line_has_warning || piece_contains(analyser.carry_tail, piece, "warning:");
    if (piece_contains(analyser.carry_tail, piece, "invalid character")) {
        analyser.invalid_character_seen = true;
    }
    bool kept = is_summary_text(piece);
    if (!kept && !analyser.carry_tail.empty() && !piece.empty()) {
        kept = is_summary_text(analyser.carry_tail +
                               std::string(text::utf8_prefix(piece, k_output_carry_bytes)));
    }
    analyser.line_is_kept = analyser.line_is_kept || kept;

    // The flags above were taken from the full piece, so a marker beyond the stored 4,096 bytes
    // still counts.
    if (analyser.current_line.size() < k_max_analysed_line_bytes) {
        analyser.current_line +=
            text::utf8_prefix(piece, k_max_analysed_line_bytes - analyser.current_line.size());
    }
    // This must follow the matching, which needs the previous piece's tail. The tail is replaced,
    // not extended, so a match reaches back over one boundary.
    analyser.carry_tail = text::utf8_suffix(piece, k_output_carry_bytes);

    if (!line_complete) {
        return;
    }
    // The count stops at its maximum instead of wrapping to zero.
    if (analyser.line_has_warning && analyser.warning_lines != UINT64_MAX) {
        ++analyser.warning_lines;
    }
    if (analyser.line_is_kept) {
        if (analyser.kept_lines.size() >= k_max_kept_output_lines) {
            analyser.kept_lines.pop_front();
        }
        analyser.kept_lines.push_back(std::move(analyser.current_line));
    }
    // The string may have been moved from, so clearing it gives it a known state for the next
    // line.
    analyser.current_line.clear();
    analyser.line_has_warning = false;
    analyser.line_is_kept = false;
    analyser.carry_tail.clear();
}

void parse_cli_output_lines(CliOutputAnalyser& analyser, std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a carriage return that ends a line before its line feed goes.
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        analyse_cli_output_piece(analyser, line, true);
        if (end == std::string_view::npos) {
            return;
        }
        // For "a\n" this leaves nothing and the loop ends; for "a\n\nb" it leaves "\nb", whose
        // first line is empty.
        text.remove_prefix(end + 1);
    }
}

}  // namespace zarn::engine::build_services
