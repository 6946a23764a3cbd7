/*
 * Runs the readers of board text over tables of inputs and compares exact results, refusal
 * messages included, so a reworded message breaks a test. Some texts, such as "a:b:c:d:e", go to
 * several readers because their rules differ: the strict parser refuses it, the lenient one
 * accepts it and the normaliser gives nothing. A repeated key likewise replaces the earlier one in
 * both parsers but stops the normaliser. The tests share no state and may run in any order.
 */
#include "engine/fqbn/fqbn.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::fqbn {
namespace {

// The messages quote the offending piece as written. An empty middle token therefore leaves two
// spaces in "field  contains", and an empty item between two commas leaves nothing after the
// colon.
TEST(ParseFqbn, TakesTheCommandLineFormWithTheToolsTexts) {
    struct Case {
        std::string_view text;
        std::string error;  // empty when valid
    };
    const std::vector<Case> cases{
        {"arduino:avr:uno", ""},
        {"arduino:avr:nano:cpu=atmega328old", ""},
        {"arduino:avr", "not an FQBN: arduino:avr"},
        {"a:b:c:d:e", "not an FQBN: a:b:c:d:e"},
        {"arduino::uno", "fqbn's field  contains an invalid character"},
        {"..:avr:uno", "fqbn's field .. contains an invalid character"},
        {"arduino:avr:uno/x", "fqbn's field uno/x contains an invalid character"},
        // Letters outside ASCII are refused whatever the locale says of them.
        {"arduino:avr:caf\xe9", "fqbn's field caf\xe9 contains an invalid character"},
        {"arduino:avr:nano:cpu", "invalid config option: cpu"},
        {"arduino:avr:nano:cpu=", "invalid config option: cpu="},
        {"arduino:avr:nano:cpu=a,,b=c", "invalid config option: "},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        const auto fqbn = parse_fqbn(item.text);
        // Folds both outcomes into one string: a parsed text gives "", a refused one its message.
        // A valid row that starts to fail then shows the message it failed with.
        EXPECT_EQ(fqbn ? std::string() : fqbn.error().message, item.error);
    }
    // A repeated key is no error here. The later "b" replaces "a", and since the text is rebuilt
    // from the map, cpu appears once in it.
    const auto nano = parse_fqbn("arduino:avr:nano:cpu=a,cpu=b");
    ASSERT_TRUE(nano);
    EXPECT_EQ(nano->base(), "arduino:avr:nano");
    EXPECT_EQ(nano->options.at("cpu"), "b");
    EXPECT_EQ(nano->text(), "arduino:avr:nano:cpu=b");
}

// Being lenient ends at the tokens: a text without a second ':' still fails, while bad options
// never make these cases fail.
TEST(ParseFqbnLenient, CutsTokensAndOptions) {
    auto uno = parse_fqbn_lenient("arduino:avr:uno");
    ASSERT_TRUE(uno);
    EXPECT_EQ(uno->package, "arduino");
    EXPECT_EQ(uno->architecture, "avr");
    EXPECT_EQ(uno->board_id, "uno");
    EXPECT_TRUE(uno->options.empty());

    // " x = 1 " is trimmed on both sides of its '=' to x and 1, "junk" has no '=' and drops out,
    // and y=3 replaces y=2, which leaves two entries.
    auto options = parse_fqbn_lenient("a:b:c: x = 1 ,y=2,junk,y=3");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->options, (std::map<std::string, std::string>{{"x", "1"}, {"y", "3"}}));
    // A fifth token is no failure, unlike in the strict parser. Nothing after the third ':' holds
    // a '=', so the options stay empty.
    EXPECT_TRUE(parse_fqbn_lenient("a:b:c:d:e")->options.empty());
    // A trailing ':' counts as a board ID that is present but empty, whereas "arduino:avr" below
    // has none and is refused.
    EXPECT_EQ(parse_fqbn_lenient("arduino:avr:")->board_id, "");

    EXPECT_EQ(parse_fqbn_lenient("avr").error().message, "FQBN missing architecture");
    EXPECT_EQ(parse_fqbn_lenient("").error().message, "FQBN missing architecture");
    EXPECT_EQ(parse_fqbn_lenient("arduino:avr").error().message, "FQBN missing board ID");
}

// The rows with U+00A0 and U+3000 show that white space beyond ASCII is trimmed at the ends of a
// token but makes the text malformed inside one. Keys that differ in case alone count as
// duplicates, even with equal values.
TEST(NormalizeFqbn, CanonicalFormOrNothing) {
    const struct {
        const char* board;
        std::optional<std::string> canonical;
    } cases[] = {
        {" arduino : avr : uno ", "arduino:avr:uno"},
        {"esp32:esp32:esp32c6:FlashSize=16M,PartitionScheme=app3M",
         "esp32:esp32:esp32c6:FlashSize=16M,PartitionScheme=app3M"},
        {"esp32:esp32:esp32c6: PartitionScheme=app3M , FlashSize=16M",
         "esp32:esp32:esp32c6:FlashSize=16M,PartitionScheme=app3M"},
        {"\u00a0arduino:avr:uno\u3000", "arduino:avr:uno"},
        {"a:b:c:x=1,X=2", std::nullopt},
        {"a:b:c:x=1,x=1", std::nullopt},
        {"a:b:c:", std::nullopt},
        {"a:b:c: ", std::nullopt},
        {"a:b:c:x=1,", std::nullopt},
        {"a:b:c:x", std::nullopt},
        {"a:b:c:x=1=2", std::nullopt},
        {"a:b", std::nullopt},
        {"a:b:c:d:e", std::nullopt},
        {"a::c", std::nullopt},
        {"a b:c:d", std::nullopt},
        {"a\u3000b:c:d", std::nullopt},
        {"a:b\u00a0c:d", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        EXPECT_EQ(normalize_fqbn(c.board), c.canonical);
    }
    // The base comes from the canonical text, so options drop out and padded tokens are trimmed. A
    // text that cannot be normalised has no base either.
    EXPECT_EQ(base_fqbn("esp32:esp32:esp32c6:FlashSize=16M"), "esp32:esp32:esp32c6");
    EXPECT_EQ(base_fqbn(" arduino : avr : uno "), "arduino:avr:uno");
    EXPECT_EQ(base_fqbn("a:b"), std::nullopt);
}

// An empty architecture and a missing one are different results: "vendor:" gives an empty view,
// "uno" gives none. Nothing is trimmed or lower-cased, so " Esp32 " keeps its spaces and its
// capital.
TEST(ArchitectureToken, ReadsBetweenTheFirstTwoColonsAsWritten) {
    struct Case {
        std::string_view board;
        std::optional<std::string_view> architecture;
    };
    const std::vector<Case> cases{
        {"arduino:avr:uno:cpu=x", "avr"},
        {"esp32:esp32", "esp32"},
        {"vendor: Esp32 :board", " Esp32 "},
        {"vendor::board", ""},
        {"vendor:", ""},
        {"uno", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(architecture_token(c.board), c.architecture) << c.board;
    }
}

// Outer white space goes first, which is why " cpu=atmega328 " loses its last space but keeps the
// one after the ':'. "a:b:c:bad" is no well-formed FQBN, as its option has no '=', so it is cut at
// the first ':' into "a" and "b:c:bad".
TEST(SplitFqbnBoardOptions, KeepsOptionTextAsWritten) {
    const struct {
        const char* board;
        const char* base;
        std::optional<std::string> options;
    } cases[] = {
        {"arduino:avr:uno: cpu=atmega328 ", "arduino:avr:uno", " cpu=atmega328"},
        {" arduino : avr : uno", "arduino:avr:uno", std::nullopt},
        {"my_board:cpu=fast", "my_board", "cpu=fast"},
        {"a:b:c:bad", "a", "b:c:bad"},
        {"plain", "plain", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        const auto parts = split_fqbn_board_options(c.board);
        EXPECT_EQ(parts.base, c.base);
        EXPECT_EQ(parts.options, c.options);
    }
}

TEST(ValidateCompileTargetFqbn, RefusesWithTheFirstFailingRule) {
    // The 257 letters are all valid token characters, so it is the length of the token that gets
    // this board refused.
    const std::string long_board(257, 'b');
    // Builds 129 options, k0=v to k128=v, in 798 bytes. That is well under the 2048-byte limit, so
    // the count is what trips.
    std::string many_options = "a:b:c:";
    for (int i = 0; i < 129; ++i) {
        many_options += (i == 0 ? "" : ",") + std::string("k") + std::to_string(i) + "=v";
    }
    // Cutting at the last ',' drops k128=v and leaves k0 to k127, the largest count that passes.
    const std::string exactly_128 = many_options.substr(0, many_options.rfind(','));
    const struct {
        std::string board;
        std::string expected;
    } cases[] = {
        {" arduino:avr:uno:cpu=atmega328 ", "arduino:avr:uno:cpu=atmega328"},
        {"arduino:avr", "Compile target must be a complete package:architecture:board FQBN"},
        {"arduino:avr:uno:cpu=atm/328", "Compile target FQBN has an invalid option: cpu=atm/328"},
        {"a:b:" + long_board, "Compile target FQBN contains an unsafe package, architecture, or board token"},
        {"a:b:c/d", "Compile target FQBN contains an unsafe package, architecture, or board token"},
        {many_options, "Compile target FQBN exceeds the 128-option preproof limit"},
    };
    for (const auto& c : cases) {
        // Shortens the trace, since some boards here run to hundreds of characters.
        SCOPED_TRACE(c.board.substr(0, 40));
        const auto result = validate_compile_target_fqbn(c.board);
        // Success is compared by its canonical text and failure by its message, so one expected
        // string serves both kinds of row.
        EXPECT_EQ(result ? *result : result.error().message, c.expected);
    }
    EXPECT_TRUE(validate_compile_target_fqbn(exactly_128));

    // The length limit counts the canonical text: 2048 bytes pass, 2049 fail.
    const std::string head = "a:b:c:k=";
    // The head has 8 bytes, so the value gets 2040 and the text is exactly 2048 long. It is still
    // refused, but for its one oversized option and not for the total, so a text that passes at
    // the limit must spread its bytes over many options. Dropping the 6 bytes of "a:b:c:" leaves
    // the option that the message quotes.
    std::string at_limit = head + std::string(2048 - head.size(), 'v');
    EXPECT_EQ(validate_compile_target_fqbn(at_limit).error().message,
              "Compile target FQBN has an invalid option: " + at_limit.substr(6));
    std::string options_at_limit = "a:b:c:";
    // An item is 45 bytes, "k000=" plus 40 letters, and a ',' makes it 46. The loop stops after 44
    // items at 2029 bytes, far below the 128-option limit, so the count cannot interfere. The
    // three-digit keys keep the items in sorted order.
    for (int i = 0; options_at_limit.size() + 47 <= 2048; ++i) {
        options_at_limit += (i == 0 ? "" : ",") + fmt::format("k{:03}={}", i, std::string(40, 'v'));
    }
    // The missing 19 bytes lengthen the last value from 40 to 59 letters, which adds no option.
    options_at_limit += std::string(2048 - options_at_limit.size(), 'v');
    ASSERT_EQ(options_at_limit.size(), 2048u);
    EXPECT_TRUE(validate_compile_target_fqbn(options_at_limit));
    // One more letter makes 2049 bytes in the same 44 options, so the byte limit alone decides.
    EXPECT_EQ(validate_compile_target_fqbn(options_at_limit + "v").error().message,
              "Compile target FQBN exceeds the 2048-byte preproof limit");
}

// Unlike normalize_fqbn, this reader has an answer for every row: an empty option section is
// dropped, a repeated key keeps its last value, and a malformed text such as "a:b:c:x=1," comes
// back trimmed but not reordered.
TEST(CanonicalizeFqbn, SortsOptionsOrKeepsTheTrimmedText) {
    const struct {
        const char* fqbn;
        const char* normalized;
    } cases[] = {
        {" arduino:avr:nano:cpu = atmega328old ", "arduino:avr:nano:cpu=atmega328old"},
        {"a:b:c:y=2,x=1,y=3", "a:b:c:x=1,y=3"},
        {"a:b:c: ", "a:b:c"},
        {"a:b:c:x=1,", "a:b:c:x=1,"},
        {"a:b:c:x", "a:b:c:x"},
        {" a::c ", "a::c"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fqbn);
        EXPECT_EQ(canonicalize_fqbn(c.fqbn), c.normalized);
    }
}

}  // namespace
}  // namespace zarn::engine::fqbn
