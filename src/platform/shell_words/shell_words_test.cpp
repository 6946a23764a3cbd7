#include "platform/shell_words/shell_words.hpp"

#include <gtest/gtest.h>

namespace zarn::platform::shell_words {
namespace {

TEST(ShellWords, SplitsLikeAPosixShell) {
    const struct {
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {R"("/opt/avrdude" "-C/etc/a b.conf" -v  -patmega328p "-P/dev/ttyACM0")",
         {"/opt/avrdude", "-C/etc/a b.conf", "-v", "-patmega328p", "-P/dev/ttyACM0"}},
        {R"(a'b c'"d\"e" f\ g)", {"ab cd\"e", "f g"}},
        {R"("keep \n and \\ but \$")", {"keep \\n and \\ but $"}},
        {"'' x", {"", "x"}},
        {"one # a comment\ntwo a#b", {"one", "two", "a#b"}},
        {"joined\\\nline", {"joinedline"}},
        {"   ", {}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.line);
        const auto words = split_shell_words(item.line);
        ASSERT_TRUE(words) << words.error().message;
        EXPECT_EQ(*words, item.words);
    }
}

TEST(ShellWords, RefusesUnfinishedQuotingAndEscapes) {
    for (const std::string line : {"\"open", "'open", "trailing\\", "a \"b\\\""}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(split_shell_words(line));
    }
}

}  // namespace
}  // namespace zarn::platform::shell_words
