// Compiles patterns with PCRE2 and turns its raw offsets into matches that own their text.
// Compiling yields two forms of the pattern and one match context holding the limits; after that
// they are only read. Searching, whole-subject matching and the find-all loop go through one
// routine that creates its own match data per call, and replacement works on the list that the
// find-all loop returns. The code unit width must be defined before pcre2.h is included, because
// the header uses it to map the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/regex/regex.hpp"

#include <pcre2.h>

#include <cstdint>
#include <utility>

#include "base/text/utf8.hpp"

namespace zarn::regex {

namespace {

// Bounds that stop pathological backtracking long before it costs noticeable time or memory, yet
// stay far above what the program's patterns need on multi-megabyte logs.
constexpr std::uint32_t k_match_limit = 20'000'000;
constexpr std::uint32_t k_depth_limit = 1'000'000;
// PCRE2 takes this limit in kibibytes, so 256 * 1024 means 256 MiB.
constexpr std::uint32_t k_heap_limit_kib = 256 * 1024;

// PCRE2 returns the message length without the terminator, or a negative number when the code is
// unknown or the buffer too small. In that case the bare number is reported.
std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) {
        return fmt::format("error {}", code);
    }
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Byte length of the character that starts at `offset`, so that a search after an empty match
// resumes on a character boundary (a stray byte counts as one character).
std::size_t character_length(std::string_view text, std::size_t offset) {
    // Starting at 1 guarantees progress. At the end of the text the result is still 1, which
    // pushes the caller's position past the end and so ends its loop.
    std::size_t length = 1;
    while (offset + length < text.size() &&
           (static_cast<unsigned char>(text[offset + length]) & 0xc0) == 0x80 && length < 4) {
        ++length;
    }
    return length;
}

// The decimal number at the start of `text` and its digit count. It saturates, so an absurd group
// number simply names no group.
std::pair<std::size_t, std::size_t> leading_number(std::string_view text) {
    std::size_t value = 0;
    std::size_t count = 0;
    for (; count < text.size() && text[count] >= '0' && text[count] <= '9'; ++count) {
        // Digits are still counted after the value stops growing, so the caller skips the whole
        // number. The value cannot exceed 10,000,009, which leaves no room for overflow.
        value = value > 1'000'000 ? value : value * 10 + static_cast<std::size_t>(text[count] - '0');
    }
    return {value, count};
}

// Expands "$n", "${n}" and "$$"; a "$" followed by anything else stays as it is.
void expand_replacement(std::string& out, std::string_view replacement, const Match& match) {
    const auto append_group = [&](std::size_t index) {
        if (const auto text = match.group(index)) {
            out.append(*text);
        }
    };
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const std::string_view rest = replacement.substr(i + 1);
        // A "$" in last position has nothing after it to refer to and is copied like any other
        // character.
        if (replacement[i] != '$' || rest.empty()) {
            out.push_back(replacement[i]);
        } else if (rest.front() == '$') {
            out.push_back('$');
            i += 1;
        } else if (const auto [index, digits] = leading_number(rest); digits > 0) {
            append_group(index);
            // All digits belong to the number: "$12" is group 12, never group 1 followed by "2".
            // The loop's own increment steps over the "$".
            i += digits;
        } else if (const std::size_t close = rest.find('}');
                   rest.front() == '{' && close != std::string_view::npos && close > 1 &&
                   leading_number(rest.substr(1)).second == close - 1) {
            append_group(leading_number(rest.substr(1)).first);
            // For "${12}" the rest is "{12}" and close is 3, so the two digits fill the braces
            // exactly. Adding 4 lands on the "}", and the loop's increment moves past it. With
            // "${x}" the digit count is 0 instead of 1, so only the "$" is copied here and the
            // rest follows as plain text.
            i += close + 1;
        } else {
            out.push_back('$');
        }
    }
}

}  // namespace

// The pattern twice: matching that tolerates invalid UTF-8 looks for the end of the valid stretch of the
// subject at every search, so a search per match of a long subject would cost its length each time; a
// subject known to be valid is searched by the plain form without any check.
struct Regex::Compiled {
    std::unique_ptr<pcre2_code, CodeFree> code;
    std::unique_ptr<pcre2_code, CodeFree> valid_only;
    std::unique_ptr<pcre2_match_context, MatchContextFree> match_context;
};

// The view points into this match's own string and must not outlive the match.
std::optional<std::string_view> Match::group(std::size_t index) const {
    if (index >= m_groups.size() || !m_groups[index]) {
        return std::nullopt;
    }
    return std::string_view(m_groups[index]->text);
}

const std::optional<Match::Group>& Match::span(std::size_t index) const {
    // Static, because the function returns a reference that has to stay valid after the call.
    static const std::optional<Group> k_absent;
    return index < m_groups.size() ? m_groups[index] : k_absent;
}

Result<Regex> Regex::compile(std::string_view pattern) {
    std::unique_ptr<pcre2_compile_context, CompileContextFree> compile_context(
        pcre2_compile_context_create(nullptr));
    if (!compile_context) {
        return fail("regular expression compile context could not be created");
    }
    // Fixes line feed as the only newline, independent of how the PCRE2 library was built. A
    // carriage return is then an ordinary character that "." matches.
    pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_LF);
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    const auto compiled = [&](std::uint32_t options) {
        return std::unique_ptr<pcre2_code, CodeFree>(
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | options, &error_code, &error_offset,
                          compile_context.get()));
    };
    std::unique_ptr<pcre2_code, CodeFree> code = compiled(PCRE2_MATCH_INVALID_UTF);
    // The second form is compiled only after the first succeeded, so the shared error code and
    // offset describe whichever compilation failed.
    std::unique_ptr<pcre2_code, CodeFree> valid_only = code ? compiled(0) : nullptr;
    if (!code || !valid_only) {
        return fail("regular expression error at offset {}: {}", error_offset, pcre2_message(error_code));
    }
    std::unique_ptr<pcre2_match_context, MatchContextFree> match_context(pcre2_match_context_create(nullptr));
    if (!match_context) {
        return fail("regular expression match context could not be created");
    }
    // The limits live in the match context and take effect only because run passes that context to
    // each match.
    pcre2_set_match_limit(match_context.get(), k_match_limit);
    pcre2_set_depth_limit(match_context.get(), k_depth_limit);
    pcre2_set_heap_limit(match_context.get(), k_heap_limit_kib);
    return Regex(
        std::make_unique<Compiled>(Compiled{std::move(code), std::move(valid_only), std::move(match_context)}));
}

Regex::Regex(std::unique_ptr<Compiled> compiled) : m_compiled(std::move(compiled)) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Compiled
// type to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::capture_count() const {
    std::uint32_t count = 0;
    // Both forms come from the same pattern, so either one gives the count.
    pcre2_pattern_info(m_compiled->code.get(), PCRE2_INFO_CAPTURECOUNT, &count);
    return count;
}

Result<std::optional<Match>> Regex::run(std::string_view subject, std::size_t start, Anchoring anchoring,
                                        Subject kind) const {
    // A start past the end is simply no match, whereas PCRE2 would report a bad offset as an
    // error. A start equal to the size goes on, since an empty match can still lie there.
    if (start > subject.size()) {
        return std::optional<Match>();
    }
    const pcre2_code* code = kind == Subject::valid_utf8 ? m_compiled->valid_only.get() : m_compiled->code.get();
    // Sized from the pattern, so there is room for the offsets of every group.
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data) {
        return fail("regular expression match failed: out of memory");
    }
    // Anchoring at the end makes PCRE2 backtrack until a match reaches it: "a|ab" matches the
    // whole of "ab", although the first alternative alone would stop after "a". Skipping the UTF
    // check is allowed only for a validated subject, as PCRE2 leaves the behaviour on invalid text
    // undefined.
    const std::uint32_t options = (anchoring == Anchoring::whole_subject ? PCRE2_ANCHORED | PCRE2_ENDANCHORED : 0) |
                                  (kind == Subject::valid_utf8 ? PCRE2_NO_UTF_CHECK : 0);
    // The whole subject is passed with an offset, not cut at start, so that lookbehinds and word
    // boundaries see the text before it.
    const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                                   options, data.get(), m_compiled->match_context.get());
    if (result == PCRE2_ERROR_NOMATCH) {
        return std::optional<Match>();
    }
    if (result < 0) {
        return fail("regular expression match failed: {}", pcre2_message(result));
    }
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
    // One slot per group of the pattern, plus group 0. For "(a)|(b)" on "b", group 1 stays empty
    // and group 2 spans 0 to 1.
    std::vector<std::optional<Match::Group>> groups(capture_count() + 1);
    for (std::size_t i = 0; i < groups.size() && i < pcre2_get_ovector_count(data.get()); ++i) {
        const PCRE2_SIZE begin = offsets[2 * i];
        const PCRE2_SIZE end = offsets[2 * i + 1];
        if (begin != PCRE2_UNSET && begin <= end) {
            groups[i] = Match::Group{begin, end, std::string(subject.substr(begin, end - begin))};
        }
    }
    return Match(std::move(groups));
}

Result<std::optional<Match>> Regex::search(std::string_view subject, std::size_t start) const {
    return run(subject, start, Anchoring::none, Subject::any);
}

Result<std::optional<Match>> Regex::full_match(std::string_view subject) const {
    return run(subject, 0, Anchoring::whole_subject, Subject::any);
}

Result<std::vector<Match>> Regex::find_all(std::string_view subject) const {
    std::vector<Match> matches;
    // Validated once for the whole subject, so the many searches below can skip the check.
    const Subject kind = text::is_valid_utf8(subject) ? Subject::valid_utf8 : Subject::any;
    // The condition includes the end of the subject, where a pattern such as "a*" still has an
    // empty match.
    for (std::size_t start = 0; start <= subject.size();) {
        std::optional<Match> match = ZARN_TRY(run(subject, start, Anchoring::none, kind));
        if (!match) {
            break;
        }
        const bool empty = match->begin() == match->end();
        // Taken before the match is moved into the list. For "a*" on "ba\xC3\xA9" the starts are
        // 0, 1, 2 and 4: the empty match at 2 is followed by a two-byte character, which is
        // stepped over whole.
        start = empty ? match->end() + character_length(subject, match->end()) : match->end();
        // An empty match right where the previous match ended would only repeat its end.
        if (empty && !matches.empty() && matches.back().end() == match->end()) {
            continue;
        }
        matches.push_back(std::move(*match));
    }
    return matches;
}

Result<std::string> Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    const std::vector<Match> matches = ZARN_TRY(find_all(subject));
    std::string out;
    std::size_t copied = 0;
    for (const Match& match : matches) {
        // Copies the text between two matches. The subtraction relies on matches that are in order
        // and do not overlap; otherwise it would wrap around.
        out.append(subject.substr(copied, match.begin() - copied));
        expand_replacement(out, replacement, match);
        copied = match.end();
    }
    // Without a match nothing has been copied yet, so this appends the whole subject.
    out.append(subject.substr(copied));
    return out;
}

}  // namespace zarn::regex
