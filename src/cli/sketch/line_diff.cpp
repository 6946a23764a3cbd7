/*
 * Finds where each line of a text went after an edit, by a greedy search for the shortest line
 * diff (Myers' algorithm). The search goes forward one edit at a time and keeps a snapshot per
 * round; once both texts are used up it walks the snapshots back to mark the lines that stayed.
 * Lines still unmarked are then paired with added lines that begin alike. The marks rise from line
 * to line, and both the walk back and the pairing keep that order.
 */
#include "cli/sketch/line_diff.hpp"

#include <algorithm>

namespace zarn::cli::sketch {

namespace {

// Bounds the cost as well as the answer: at most 257 rounds, each storing a snapshot of at most
// 515 entries.
constexpr std::ptrdiff_t k_max_edited_lines = 256;

std::size_t common_prefix(std::string_view left, std::string_view right) {
    return static_cast<std::size_t>(
        std::mismatch(left.begin(), left.end(), right.begin(), right.end()).first - left.begin());
}

// Pairs the lines a diff found removed with the added lines they most likely became: within each run
// of them, in order, the added line that begins with most of the removed one's text.
void pair_changed_lines(const std::vector<std::string_view>& before,
                        const std::vector<std::string_view>& after, std::vector<std::ptrdiff_t>& kept) {
    // The first line of `after` still free to pair; it only moves forward, so pairs never cross.
    std::ptrdiff_t next_added = 0;
    std::size_t line = 0;
    while (line < before.size()) {
        if (kept[line] >= 0) {
            next_added = kept[line] + 1;
            ++line;
            continue;
        }
        std::size_t run_end = line;
        while (run_end < before.size() && kept[run_end] < 0) {
            ++run_end;
        }
        // A removed line may pair only with lines added between the kept lines around its run,
        // which keeps the result in order.
        const std::ptrdiff_t added_end =
            run_end < before.size() ? kept[run_end] : static_cast<std::ptrdiff_t>(after.size());
        for (; line < run_end; ++line) {
            std::size_t best_length = 0;
            for (std::ptrdiff_t added = next_added; added < added_end; ++added) {
                const std::size_t length =
                    common_prefix(before[line], after[static_cast<std::size_t>(added)]);
                // Being strict, this leaves a line that shares not even its first character at -1,
                // and gives a tie to the earliest added line.
                if (length > best_length) {
                    best_length = length;
                    kept[line] = added;
                }
            }
            if (kept[line] >= 0) {
                next_added = kept[line] + 1;
            }
        }
    }
}

}  // namespace

std::optional<std::vector<std::ptrdiff_t>> kept_lines(const std::vector<std::string_view>& before,
                                                      const std::vector<std::string_view>& after) {
    const auto n = static_cast<std::ptrdiff_t>(before.size());
    const auto m = static_cast<std::ptrdiff_t>(after.size());
    const std::ptrdiff_t max = std::min(n + m, k_max_edited_lines);
    // Round d reads diagonals from -d-1 to d+1, hence one spare entry at each end and the size 2 *
    // max + 3.
    const std::ptrdiff_t offset = max + 1;
    const auto at = [offset](std::vector<std::ptrdiff_t>& ends, std::ptrdiff_t diagonal) -> std::ptrdiff_t& {
        return ends[static_cast<std::size_t>(offset + diagonal)];
    };
    // ends[k]: how far along `before` the furthest path with d edits reaches on diagonal k; one copy per d.
    std::vector<std::ptrdiff_t> ends(static_cast<std::size_t>(2 * max + 3), 0);
    std::vector<std::vector<std::ptrdiff_t>> trace;
    const auto down = [&at](std::vector<std::ptrdiff_t>& previous, std::ptrdiff_t k, std::ptrdiff_t d) {
        // True when the step adds a line of `after`, coming from diagonal k + 1; otherwise it
        // removes one of `before`, coming from k - 1. The outermost diagonals have one neighbour
        // each. The walk back asks this again on the same snapshot and so gets the same step.
        return k == -d || (k != d && at(previous, k - 1) < at(previous, k + 1));
    };
    for (std::ptrdiff_t d = 0; d <= max; ++d) {
        // trace[d] is the state before round d, the one its steps start from.
        trace.push_back(ends);
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x =
                down(trace.back(), k, d) ? at(trace.back(), k + 1) : at(trace.back(), k - 1) + 1;
            std::ptrdiff_t y = x - k;
            while (x < n && y < m &&
                   before[static_cast<std::size_t>(x)] == after[static_cast<std::size_t>(y)]) {
                ++x;
                ++y;
            }
            at(ends, k) = x;
            if (x < n || y < m) {
                continue;
            }
            std::vector<std::ptrdiff_t> kept(before.size(), -1);
            const auto keep_diagonal = [&kept](std::ptrdiff_t from, std::ptrdiff_t& x_end,
                                               std::ptrdiff_t& y_end) {
                while (x_end > from) {
                    kept[static_cast<std::size_t>(--x_end)] = --y_end;
                }
            };
            for (std::ptrdiff_t back = d; back > 0; --back) {
                std::vector<std::ptrdiff_t>& previous = trace[static_cast<std::size_t>(back)];
                const std::ptrdiff_t diagonal = x - y;
                const bool added = down(previous, diagonal, back);
                const std::ptrdiff_t from_diagonal = added ? diagonal + 1 : diagonal - 1;
                const std::ptrdiff_t from_x = at(previous, from_diagonal);
                // Marks the run of equal lines back to where the edit's step landed; a removal
                // landed one line further along `before`.
                keep_diagonal(added ? from_x : from_x + 1, x, y);
                x = from_x;
                y = from_x - from_diagonal;
            }
            keep_diagonal(0, x, y);
            pair_changed_lines(before, after, kept);
            return kept;
        }
    }
    // With 256 lines or fewer in both texts together a path is always found, so this means the
    // bound was passed.
    return std::nullopt;
}

}  // namespace zarn::cli::sketch
