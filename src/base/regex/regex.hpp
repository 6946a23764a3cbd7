#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::regex {

// One successful match: the whole match is group 0, capture groups follow by number. Group texts
// are copies, so a match outlives its subject.
class Match {
public:
    struct Group {
        std::size_t begin = 0;  // byte offsets into the subject
        std::size_t end = 0;
        std::string text;
    };

    explicit Match(std::vector<std::optional<Group>> groups) : m_groups(std::move(groups)) {}

    // Number of groups including group 0.
    std::size_t size() const { return m_groups.size(); }
    // The text of a group; none when the group did not take part or does not exist.
    std::optional<std::string_view> group(std::size_t index) const;
    // Offsets of a group; none as above.
    const std::optional<Group>& span(std::size_t index) const;

    std::size_t begin() const { return m_groups.front()->begin; }
    std::size_t end() const { return m_groups.front()->end; }
    std::string_view text() const { return m_groups.front()->text; }

private:
    std::vector<std::optional<Group>> m_groups;
};

// A compiled regular expression: UTF-8 with Unicode classes (\w, \d, \s, \b and case folding are
// Unicode-aware), inline flags such as (?i) and (?m), "$" only at the very end outside multi-line
// mode, "." never matching a line feed. Invalid UTF-8 in a subject never matches but is no error.
// Matching is bounded: a search that exceeds the match, depth or heap limits fails instead of
// running away. A compiled expression may be used from many threads at once.
class Regex {
public:
    // Compiles a pattern; the error text names the offset and the reason.
    static Result<Regex> compile(std::string_view pattern);

    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // Number of capture groups (without group 0).
    std::size_t capture_count() const;

    // The leftmost match that starts at or after `start`.
    Result<std::optional<Match>> search(std::string_view subject, std::size_t start = 0) const;
    // A match of the whole subject.
    Result<std::optional<Match>> full_match(std::string_view subject) const;
    // Every non-overlapping match from left to right. After an empty match the search moves on by
    // one character; an empty match where the previous match ended is skipped.
    Result<std::vector<Match>> find_all(std::string_view subject) const;
    // The subject with every match of `find_all` replaced. In the replacement "$n" and "${n}" stand
    // for group n (empty when it did not take part or does not exist) and "$$" for "$".
    Result<std::string> replace_all(std::string_view subject, std::string_view replacement) const;

private:
    struct Compiled;
    explicit Regex(std::unique_ptr<Compiled> compiled);

    enum class Anchoring { none, whole_subject };
    // Whether the subject is known to be valid UTF-8, so that its matching needs no check.
    enum class Subject { any, valid_utf8 };
    Result<std::optional<Match>> run(std::string_view subject, std::size_t start, Anchoring anchoring,
                                     Subject kind) const;

    std::unique_ptr<Compiled> m_compiled;
};

}  // namespace zarn::regex
