/*
 * Decides whether a compiled object can be kept, from file times and the dependency file beside
 * it. The object's and source's times are compared first, then the dependency text is parsed into
 * one target and its prerequisites, then each prerequisite's time is compared. A time or text that
 * cannot be had, or a rule that does not fit, gives false, so doubt leads to a new compile. Source
 * and prerequisite times come through the caller's looks, while the object's time is read from
 * disk at each call.
 */
#include "cli/compile/object_reuse.hpp"

#include "engine/libraries/library_fs.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::cli::compile {

namespace {

constexpr std::size_t k_dependency_file_limit = 8 * 1024 * 1024;

// Words of the joined rule text; "\ " keeps a blank inside a word, "$$" is one "$".
std::vector<std::string> dependency_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '#')) {
            word.push_back(text[++i]);
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '$') {
            word.push_back('$');
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word starts.
                word.clear();
            }
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

std::optional<DependencyRule> parse_dependency_rule(std::string_view text) {
    // The first rule ends at the first line that does not end with a backslash.
    std::string joined;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(position, end - position);
        position = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty() && line.back() == '\\') {
            // The blank replacing the backslash keeps the words of both lines apart, and lets
            // "x.o:\" still match the ": " searched for below.
            joined.append(line.substr(0, line.size() - 1)).push_back(' ');
            continue;
        }
        joined.append(line);
        if (joined.find_first_not_of(" \t") != std::string::npos) {
            break;
        }
    }
    // The target ends at the first ": " (or a colon at the end); drive letters never occur here.
    std::size_t colon = joined.find(": ");
    if (colon == std::string::npos) {
        if (joined.empty() || joined.back() != ':') {
            return std::nullopt;
        }
        colon = joined.size() - 1;
    }
    std::vector<std::string> targets = dependency_words(std::string_view(joined).substr(0, colon));
    // "a.o b.o: x" has two targets and ": x" has none; neither tells which single object the
    // prerequisites belong to.
    if (targets.size() != 1) {
        return std::nullopt;
    }
    DependencyRule rule;
    rule.target = std::move(targets.front());
    rule.prerequisites = dependency_words(std::string_view(joined).substr(colon + 1));
    return rule;
}

std::filesystem::path dependency_file_of(const std::filesystem::path& object) {
    std::filesystem::path file = object;
    file.replace_extension(".d");
    return file;
}

bool object_is_up_to_date(const std::filesystem::path& source, const std::filesystem::path& object,
                          platform::fs::FirstLooks& looks) {
    const auto object_time =
        platform::fs::disk::entry(object, platform::fs::disk::Links::follow).write_time();
    const auto source_time = looks.entry(source).write_time();
    // Equal times pass, so an object written within the same clock step as its source counts as up
    // to date.
    if (!object_time || !source_time || *source_time > *object_time) {
        return false;
    }
    const auto text =
        engine::libraries::read_file_bounded(dependency_file_of(object), k_dependency_file_limit);
    if (!text) {
        return false;
    }
    const auto rule = parse_dependency_rule(*text);
    // Paths are compared by their elements without asking the disk: "/b//x.o" equals "/b/x.o", but
    // a relative target never equals an absolute object.
    if (!rule || std::filesystem::path(rule->target) != object) {
        return false;
    }
    for (const std::string& prerequisite : rule->prerequisites) {
        const auto time = looks.entry(prerequisite).write_time();
        if (!time || *time > *object_time) {
            return false;
        }
    }
    return true;
}

}  // namespace zarn::cli::compile
