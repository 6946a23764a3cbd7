#include "cli/compile/header_search.hpp"

#include <algorithm>

#include "base/text/split.hpp"
#include "engine/build_services/sketch_scan.hpp"
#include "engine/libraries/header_search.hpp"
#include "engine/libraries/library_fs.hpp"

namespace zarn::cli::compile {

namespace build_services = engine::build_services;
namespace libfs = engine::libraries;

namespace {

constexpr std::string_view k_blank = " \t\f\v";

// The text as directives see it: every line end one "\n", a line ended by a backslash (white space may
// follow it) joined to the next.
std::string logical_lines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r' && text[at] != '\n') {
            lines.push_back(text[at]);
            continue;
        }
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            ++at;
        }
        if (const std::size_t last = lines.find_last_not_of(k_blank);
            last != std::string::npos && lines[last] == '\\') {
            lines.resize(last);
        } else {
            lines.push_back('\n');
        }
    }
    return lines;
}

enum class Directive { other, include, unreadable };

Directive read_directive(std::string_view line, libfs::IncludeDirective& include) {
    const auto directive = build_services::parse_preprocessor_directive(line);
    if (!directive) {
        return Directive::other;
    }
    const auto [name, rest] = *directive;
    if (name == "include_next") {
        return Directive::unreadable;
    }
    if (name != "include" && name != "import") {
        return Directive::other;
    }
    const auto operand = build_services::include_operand(rest);
    if (!operand || operand->name.empty()) {
        return Directive::unreadable;
    }
    include = {std::string(operand->name), operand->quoted};
    return Directive::include;
}

// A file as the folder it is named in and its name there: the same file, whatever way leads to that
// folder, and its quoted names are searched in the same folder. Headers that include each other through
// "../" are then read once.
std::filesystem::path named_file(const std::filesystem::path& file) {
    std::error_code unresolved;
    const std::filesystem::path folder = std::filesystem::canonical(file.parent_path(), unresolved);
    return unresolved ? file : folder / file.filename();
}

}  // namespace

std::optional<std::vector<libfs::IncludeDirective>> every_include(std::string_view text) {
    // A trigraph may stand for the "#" of a directive or the backslash that continues one.
    if (text.find("?\?=") != std::string_view::npos || text.find("?\?/") != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<libfs::IncludeDirective> includes;
    const std::string lines = logical_lines(text);
    for (const std::string_view line : text::split_lines(lines)) {
        // A directive may also follow the end of a comment that began on an earlier line.
        for (std::size_t start = 0; start != std::string_view::npos;) {
            libfs::IncludeDirective include;
            switch (read_directive(line.substr(start), include)) {
                case Directive::unreadable:
                    return std::nullopt;
                case Directive::include:
                    if (std::ranges::find(includes, include) == includes.end()) {
                        includes.push_back(std::move(include));
                    }
                    break;
                case Directive::other:
                    break;
            }
            start = line.find("*/", start);
            start = start == std::string_view::npos ? start : start + 2;
        }
    }
    return includes;
}

HeaderClosure::HeaderClosure(libfs::CompilerSearch search, platform::fs::FirstLooks& looks)
    : m_search(std::move(search)), m_looks(&looks) {}

std::optional<HeaderClosure::Found> HeaderClosure::find(const libfs::IncludeDirective& include,
                                                        const std::filesystem::path& beside) const {
    auto found = libfs::find_header(m_search, include, beside, *m_looks);
    if (!found) {
        return std::nullopt;
    }
    return Found{std::move(found->file),
                 !found->angled_folder || *found->angled_folder < m_search.first_compiler_folder};
}

bool HeaderClosure::finds_every_header(const std::filesystem::path& source) {
    std::vector<std::filesystem::path> pending{named_file(source)};
    std::set<std::filesystem::path> reached{pending.front()};
    while (!pending.empty()) {
        const std::filesystem::path file = std::move(pending.back());
        pending.pop_back();
        if (m_complete.contains(file)) {
            continue;
        }
        // A file that reaches a header the search misses, or a name it cannot read, fails every file
        // that reaches it.
        const auto text =
            m_incomplete.contains(file) ? nullptr : m_looks->text(file, libfs::k_library_file_limit);
        const auto includes = text ? every_include(*text) : std::nullopt;
        if (!includes) {
            m_incomplete.insert(file);
            return false;
        }
        for (const libfs::IncludeDirective& include : *includes) {
            const auto found = find(include, file.parent_path());
            if (!found) {
                m_incomplete.insert(file);
                return false;
            }
            if (!found->read) {
                continue;
            }
            if (std::filesystem::path named = named_file(found->file); reached.insert(named).second) {
                pending.push_back(std::move(named));
            }
        }
    }
    // What each reached file reaches was reached too, and found.
    m_complete.merge(reached);
    return true;
}

}  // namespace zarn::cli::compile
