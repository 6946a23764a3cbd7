#include "base/regex/regex.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zarn::regex {
namespace {

Regex compiled(std::string_view pattern) {
    auto regex = Regex::compile(pattern);
    EXPECT_TRUE(regex.has_value()) << regex.error().message;
    return std::move(*regex);
}

TEST(RegexCompile, ReportsOffsetAndReason) {
    const auto regex = Regex::compile("ab(c");
    ASSERT_FALSE(regex.has_value());
    // The offset is 4, the length of the pattern: the missing parenthesis is noticed only when the
    // text runs out.
    EXPECT_EQ(regex.error().message, "regular expression error at offset 4: missing closing parenthesis");
    EXPECT_FALSE(Regex::compile("\\p{NoSuchClass}").has_value());
}

TEST(RegexSearch, CapturesGroupsByIndex) {
    // The second alternative never takes part in the match below, yet its group is counted. That
    // separates a group that stayed unset from a number the pattern does not have.
    const Regex regex = compiled(R"(\{runtime\.tools\.([^{}\s]+)\.path\}|(unused))");
    EXPECT_EQ(regex.capture_count(), 2U);
    const auto match = regex.search("x {runtime.tools.avr-gcc.path}/bin");
    ASSERT_TRUE(match.has_value());
    ASSERT_TRUE(match->has_value());
    EXPECT_EQ((*match)->text(), "{runtime.tools.avr-gcc.path}");
    // The two characters "x " come before the match, and offsets count from the start of the
    // subject.
    EXPECT_EQ((*match)->begin(), 2U);
    EXPECT_EQ((*match)->group(1), "avr-gcc");
    EXPECT_EQ((*match)->group(2), std::nullopt);  // did not take part
    EXPECT_EQ((*match)->group(3), std::nullopt);  // does not exist
    // No match is a successful result holding nothing, so value() must work here.
    EXPECT_EQ(regex.search("no placeholder").value(), std::nullopt);
}

TEST(RegexSearch, UsesUnicodeClassesAndEndOnlyDollar) {
    // Some literals are split because a hex escape takes in every hex digit that follows: "\x9F"
    // directly followed by "e" would be read as one longer escape.
    const struct {
        const char* pattern;
        std::string subject;
        bool matches;
    } cases[] = {
        {R"(^\w+$)",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         true},                             // Unicode word characters
        {R"(^\d$)", "\xD9\xA3", true},      // Arabic-Indic digit three
        {R"(^\s$)", "\xE3\x80\x80", true},  // ideographic space
        {R"((?i)^stra\x{DF}e$)",
         "STRA\xC3\x9F"
         "E",
         true},                        // case folding beyond ASCII
        {R"(^abc$)", "abc\n", false},  // "$" only at the very end
        {R"((?m)^b$)", "a\nb\nc", true},
        {R"(a.b)", "a\nb", false},
        {R"([^/]+)", "\n", true},
        {R"(x)",
         "\xFF"
         "x",
         true},  // invalid UTF-8 is no error
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        // The temporary expression is gone after this statement, but the match stays usable
        // because it owns its text.
        const auto match = compiled(c.pattern).search(c.subject);
        ASSERT_TRUE(match.has_value()) << match.error().message;
        EXPECT_EQ(match->has_value(), c.matches);
    }
}

TEST(RegexFullMatch, NeedsTheWholeSubject) {
    const Regex regex = compiled(R"(src/[A-Za-z][A-Za-z0-9_]{0,80}\.(h|hpp|c|cpp))");
    EXPECT_TRUE(regex.full_match("src/Main_1.cpp").value().has_value());
    // The text before the last "x" would match by itself, so this row fails only through the
    // anchor at the end. The next one fails through the anchor at the start.
    EXPECT_FALSE(regex.full_match("src/Main_1.cppx").value().has_value());
    EXPECT_FALSE(regex.full_match("xsrc/Main.c").value().has_value());
}

TEST(RegexFindAll, ReturnsNonOverlappingMatchesAndStepsOverEmptyOnes) {
    const auto texts = [](const Result<std::vector<Match>>& matches) {
        std::vector<std::string> out;
        for (const Match& match : matches.value()) {
            // Copied into strings, because text() only views the match and the list of matches may
            // be a temporary.
            out.emplace_back(match.text());
        }
        return out;
    };
    EXPECT_EQ(
        texts(compiled(R"(#\s*include\s*[<"]([^>"]+)[>"])").find_all("#include <a.h>\n# include \"b.h\"")),
        (std::vector<std::string>{"#include <a.h>", "# include \"b.h\""}));
    // Empty matches are found before "b" and at the very end. The one at offset 2 is dropped
    // because "a" ended there, and none appears inside the two-byte character.
    EXPECT_EQ(texts(compiled("a*").find_all("ba\xC3\xA9")), (std::vector<std::string>{"", "a", ""}));
    // The search at offset 3 finds an empty match exactly where "aaa" ended, which is skipped.
    EXPECT_EQ(texts(compiled("a*").find_all("aaa")), (std::vector<std::string>{"aaa"}));
    EXPECT_TRUE(compiled("z").find_all("").value().empty());
    // A subject with a stray byte is matched on either side of it, never across; a valid one is searched
    // unchecked after its first look, and lookbehinds still see what lies before each start.
    EXPECT_EQ(texts(compiled(R"(\w+)").find_all("ab\xFF""cd \xC3\xA9")), (std::vector<std::string>{"ab", "cd", "\xC3\xA9"}));
    // "." cannot stand for the stray byte, so the first "a" and "b" are not joined across it.
    EXPECT_EQ(texts(compiled(R"(a.b)").find_all("a\xFF" "b a-b")), (std::vector<std::string>{"a-b"}));
    // The letters "b" stand at offsets 1, 3 and 5. The one at 3 follows an "x" and is refused,
    // which leaves two matches.
    EXPECT_EQ(texts(compiled(R"((?<=a)b)").find_all("abxbab")), (std::vector<std::string>{"b", "b"}));
}

TEST(RegexReplaceAll, ExpandsGroupReferences) {
    // In the third row "${1}" gives "ab", "$$" gives one "$", the absent group 9 gives nothing and
    // the final "$" stays. In the last row the braces hold no number, so the reference is kept
    // literally.
    const struct {
        const char* pattern;
        const char* subject;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {R"(\p{Mn}+)", "e\xCC\x81te\xCC\x81\xCC\x80", "", "ete"},
        {R"((\w+)=(\w+))", "a=1, b=2", "$2=$1", "1=a, 2=b"},
        {R"((\w+))", "ab", "${1}x$$ $9|$", "abx$ |$"},
        {R"(x)", "axbx", "${x}", "a${x}b${x}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto result = compiled(c.pattern).replace_all(c.subject, c.replacement);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, c.expected);
    }
}

TEST(RegexLimits, RunawayBacktrackingFailsInsteadOfHanging) {
    const Regex regex = compiled(R"((a+)+$)");
    // The "!" keeps "$" from matching, and the nested quantifiers can divide 64 letters in
    // exponentially many ways. The engine therefore reaches its match limit, which must surface as
    // an error and not as "no match".
    const auto result = regex.search(std::string(64, 'a') + "!");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "regular expression match failed: match limit exceeded");
}

}  // namespace
}  // namespace zarn::regex
