/*
 * Checks the accepted and refused forms of command-line flags, and that global flags are separated
 * from a command's own words. The parsing tests share one small flag table with every kind of
 * flag.
 */
#include "cli/command_line/arguments.hpp"

#include <gtest/gtest.h>

#include "cli/command_line/invocation.hpp"

namespace zarn::cli {
namespace {

// Only two flags have a short letter, so "-x" can stand for an unknown one.
constexpr FlagSpec k_flags[] = {
    {"fqbn", FlagKind::value, 'b'},
    {"library", FlagKind::repeated_value},
    {"verbose", FlagKind::switch_flag, 'v'},
    {"show-properties", FlagKind::optional_value},
};

// The words may go away on return because the parsed result holds its own copies of them.
Result<ParsedArguments> parse(std::vector<std::string> words) {
    return parse_arguments(words, k_flags);
}

TEST(ParseArguments, TakesTheFormsTheRealCliAccepts) {
    auto parsed = parse({"-b", "arduino:avr:uno", "--library=/a", "sketch", "--library", "/b", "-v",
                         "--show-properties", "--", "--not-a-flag"});
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->value("fqbn"), "arduino:avr:uno");
    EXPECT_EQ(parsed->values("library"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(parsed->has("verbose"));
    EXPECT_TRUE(parsed->has("show-properties"));
    // The bare flag is present but has no value, and the "--" after it is not taken as one.
    EXPECT_FALSE(parsed->value("show-properties"));
    EXPECT_EQ(parsed->positionals, (std::vector<std::string>{"sketch", "--not-a-flag"}));

    // Values joined to their flag: directly after the short letter, and after "=" for the flag
    // whose value is optional.
    auto joined = parse({"-barduino:avr:nano", "--show-properties=expanded"});
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->value("fqbn"), "arduino:avr:nano");
    EXPECT_EQ(joined->value("show-properties"), "expanded");
}

TEST(ParseArguments, RefusesWhatTheRealCliRefuses) {
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"--port", "x"}, "unknown flag: --port"},
        {{"-x"}, "unknown shorthand flag: 'x' in -x"},
        {{"--fqbn"}, "flag needs an argument: --fqbn"},
        {{"-b"}, "flag needs an argument: 'b' in -b"},
        {{"--verbose=maybe"}, "invalid argument \"maybe\" for \"--verbose\" flag"},
    };
    // The trace prints the expected message, which tells the rows apart when one fails.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.message);
        auto parsed = parse(row.words);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, row.message);
    }
}

TEST(SplitInvocation, TakesGlobalFlagsOutWhereverTheyStand) {
    // Global flags stand before, between and after the command's own words, in both the spaced and
    // the "=" form. The last "--format" follows "--", so it must stay an ordinary word.
    const std::vector<std::string> arguments{"compile", "--config-file", "/c.yaml",           "-b",
                                             "x:y:z",   "--format=json", "--additional-urls", "u1,u2",
                                             "--",      "--format"};
    auto invocation = split_invocation(arguments);
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->group, "compile");
    EXPECT_EQ(invocation->globals.config_file, std::filesystem::path("/c.yaml"));
    EXPECT_EQ(invocation->globals.format, OutputFormat::json);
    // One comma-separated argument becomes two URLs.
    EXPECT_EQ(invocation->globals.additional_urls, (std::vector<std::string>{"u1", "u2"}));
    // The "--" is kept among the remaining words, so a later parse of them still knows where the
    // flags end.
    EXPECT_EQ(invocation->words, (std::vector<std::string>{"-b", "x:y:z", "--", "--format"}));
}

}  // namespace
}  // namespace zarn::cli
