/*
 * Checks the token rule, the comparison of two tokens and the single read of the environment. The
 * first two tests hand values straight to the functions; the last one sets the real variable and
 * calls qualification_token from several threads.
 */
#include "engine/native_relink/qualification_token.hpp"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::engine::native_relink {
namespace {

TEST(QualificationToken, AcceptsOnlySixtyFourLowerHexDigits) {
    const std::string valid(64, 'a');
    const std::string with_newline = valid + "\n";  // 65 characters
    const std::string too_short = valid.substr(1);
    // The failing rows miss the rule in different ways: no value, no characters, 65 characters, 63
    // characters, upper case letters, and one g among valid digits.
    const struct {
        const char* value;
        bool present;
    } cases[] = {
        {valid.c_str(), true},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {nullptr, false},
        {"", false},
        {with_newline.c_str(), false},
        {too_short.c_str(), false},
        {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false},
        {"0123456789abcdeg0123456789abcdef0123456789abcdef0123456789abcdef", false},
    };
    for (const auto& c : cases) {
        // The unset row has no text to print, so it gets a label of its own.
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        const auto token = parse_qualification_token(c.value);
        EXPECT_EQ(token.has_value(), c.present);
        if (token) {
            EXPECT_EQ(*token, c.value);
        }
    }
}

TEST(QualificationToken, MatchesOnlyTheProcessTokenItself) {
    const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string last_differs = token;
    // Changes the final f to e, so a comparison that stopped before the 64th character would
    // wrongly match.
    last_differs.back() = 'e';
    const struct {
        std::string given;
        std::optional<std::string> process;
        bool matches;
    } cases[] = {
        {token, token, true},
        {token, std::nullopt, false},
        {last_differs, token, false},
        {token.substr(1), token, false},
        {token + "0", token, false},
        {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", token, false},
        // Equal texts still fail when they are no token at all.
        {"short", std::string("short"), false},
        {"", std::string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(qualification_token_matches(c.given, c.process), c.matches);
    }
}

// This must hold the first call of qualification_token in the process, because a token read
// earlier would not be the one set here.
TEST(QualificationToken, IsReadOnceFromTheEnvironment) {
    const std::string token(64, 'b');
    ::setenv("ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN", token.c_str(), 1);
    std::vector<std::thread> threads;
    // The slots exist before a thread starts, so each thread writes its own element and the vector
    // never reallocates under them.
    std::vector<const std::optional<std::string>*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &qualification_token(); });
    }
    // Joining first keeps the second setenv from running while a thread may still be in getenv.
    for (auto& thread : threads) {
        thread.join();
    }
    ::setenv("ZARN_FORGE_NATIVE_RELINK_QUALIFICATION_TOKEN", "changed", 1);
    for (const auto* value : seen) {
        // Equal addresses show that each thread got the same object, not just an equal value.
        EXPECT_EQ(value, &qualification_token());
    }
    EXPECT_EQ(qualification_token(), token);
}

}  // namespace
}  // namespace zarn::engine::native_relink
