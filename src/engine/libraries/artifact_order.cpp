/*
 * Ranks build artifacts by file name and orders paths by that rank, with the path text settling
 * ties.
 */
#include "engine/libraries/artifact_order.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"

namespace zarn::engine::libraries {

int artifact_kind(const std::filesystem::path& path) {
    const std::optional<std::string> name = path_text::entry_name(path);
    // A path without a usable final name takes the same last rank as an unknown suffix, so it can
    // still be sorted.
    if (!name || *name == "." || *name == "..") {
        return 9;
    }
    const std::string lower = text::to_ascii_lowercase(*name);
    if (lower == "flash_args") {
        return 5;
    }
    static constexpr std::array<std::pair<std::string_view, int>, 5> k_suffixes = {{
        {".hex", 0},
        {".bin", 1},
        {".uf2", 2},
        {".elf", 3},
        {".eep", 4},
    }};
    for (const auto& [suffix, kind] : k_suffixes) {
        // Only the end of the name counts: "sketch.hex.bak" matches no suffix and gets 9.
        if (lower.ends_with(suffix)) {
            return kind;
        }
    }
    return 9;
}

std::strong_ordering compare_artifact_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (const auto order = artifact_kind(a) <=> artifact_kind(b); order != 0) {
        return order;
    }
    // Both sides are converted first, so paths that differ only in slash direction compare equal;
    // comparing with 0 turns the int into an ordering.
    return path_text::to_forward_slash_path(a).compare(path_text::to_forward_slash_path(b)) <=> 0;
}

}  // namespace zarn::engine::libraries
