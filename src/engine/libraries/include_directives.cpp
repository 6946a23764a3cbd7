/*
 * Finds include targets by pattern, not by preprocessing, and fills lists of names and root
 * folders without repeats. The caller owns both list and `seen`: the list keeps the first form
 * met, the set the folded key it is compared by, so the two must be passed together from call to
 * call.
 */
#include "engine/libraries/include_directives.hpp"

#include "base/fixed_data/fixed_data.hpp"
#include "base/regex/regex.hpp"
#include "base/text/utf8.hpp"
#include "engine/libraries/library_fs.hpp"
#include "engine/libraries/path_keys.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::libraries {

namespace {

const regex::Regex& include_pattern() {
    static const regex::Regex pattern = fixed_data::require_fixed_data(
        regex::Regex::compile(R"re(#\s*include\s*[<"]([^>"]+)[>"])re"), "include directive pattern");
    return pattern;
}

}  // namespace

std::set<std::string> scan_include_directives(std::string_view text) {
    std::set<std::string> targets;
    const Result<std::vector<regex::Match>> matches = include_pattern().find_all(text);
    // A failed match gives the same empty set as text without includes.
    if (!matches) {
        return targets;
    }
    for (const regex::Match& match : *matches) {
        const std::string_view target = text::trim_white_space(match.group(1).value_or(""));
        if (!target.empty()) {
            targets.emplace(target);
        }
    }
    return targets;
}

void push_unique_case_insensitive(std::vector<std::string>& list, std::set<std::string>& seen,
                                  std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    // The first spelling wins: "Servo" and then " servo " leave only "Servo" in the list.
    if (!trimmed.empty() && seen.insert(text::to_ascii_lowercase(trimmed)).second) {
        list.emplace_back(trimmed);
    }
}

void push_library_root_unique(std::vector<RootWithPriority>& list, std::set<std::string>& seen,
                              const std::filesystem::path& root, std::uint8_t priority) {
    // The folder check runs first, so a missing root leaves no key and can still be added later. A
    // repeated root keeps its first priority, even when the new one is higher.
    if (platform::fs::disk::is_folder(root) && seen.insert(path_key(root)).second) {
        list.emplace_back(root, priority);
    }
}

}  // namespace zarn::engine::libraries
