/*
 * Tests how recipe text becomes the words of a command: splitting at quotes and blanks, filling
 * placeholders from the run's values and the platform's properties, and ordering numbered recipe
 * keys. The functions take text and maps directly, so no tool or file is needed.
 */
#include "cli/compile/recipe.hpp"

#include <gtest/gtest.h>

namespace zarn::cli::compile {
namespace {

TEST(SplitQuotedCommand, SplitsLikeTheCli) {
    struct Case {
        std::string command;
        std::vector<std::string> words;
    };
    // A quote groups words only where a word starts, so the quotes in -I"inner" stay in the word.
    // The other kind of quote inside a group is kept too, a lone pair gives an empty word, and
    // text of blanks alone gives no words.
    const std::vector<Case> cases{
        {R"("/opt/avr gcc/bin/avr-g++" -c  -Os "-I/a b/c" x.cpp)",
         {"/opt/avr gcc/bin/avr-g++", "-c", "-Os", "-I/a b/c", "x.cpp"}},
        {R"('-DUSB_MANUFACTURER="Unknown"' -DX)", {"-DUSB_MANUFACTURER=\"Unknown\"", "-DX"}},
        {R"(-I"inner" "")", {"-I\"inner\"", ""}},
        {"  ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto words = split_quoted_command(c.command);
        ASSERT_TRUE(words);
        EXPECT_EQ(*words, c.words);
    }
    EXPECT_EQ(split_quoted_command(R"(gcc "unclosed x)").error().message,
              "invalid quoting, no closing `\"` char found");
}

TEST(RecipeArguments, RunValuesWinAndUnknownPlaceholdersStay) {
    const PlatformPropertyMap properties{
        {"recipe.c.o.pattern", R"("{compiler}" {includes} "{source_file}" -o "{object_file}" {unknown})"},
        {"compiler", "/usr/bin/gcc"},
        {"source_file", "from-board"}};
    // The property "source_file" is also set to "from-board", and the value given for this run
    // must win over it.
    const auto arguments = recipe_arguments(properties, "recipe.c.o.pattern",
                                            {{"source_file", "/s/a b.c"},
                                             {"object_file", "/o/a b.c.o"},
                                             {"includes", include_flags({"/x y", "/z"})}});
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (std::vector<std::string>{"/usr/bin/gcc", "-I/x y", "-I/z", "/s/a b.c", "-o",
                                                    "/o/a b.c.o", "{unknown}"}));
    EXPECT_EQ(recipe_arguments(properties, "recipe.ar.pattern", {}).error().message,
              "recipe.ar.pattern pattern is missing");
    // Only words that need it are quoted for printing: "-I/x y" is, "-I/z" is not. The 28th
    // character is the quote that opens the source path, which has a blank too.
    EXPECT_EQ(printable_command(*arguments).substr(0, 28), "/usr/bin/gcc \"-I/x y\" -I/z \"");
}

TEST(RecipeKeys, NumbersInRunOrder) {
    // Ordering by text would put 10 before 2. The key with an empty pattern is left out, and so is
    // the one that goes on after ".pattern".
    const PlatformPropertyMap properties{{"recipe.hooks.prebuild.10.pattern", "c"},
                                         {"recipe.hooks.prebuild.2.pattern", "b"},
                                         {"recipe.hooks.prebuild.1.pattern", "a"},
                                         {"recipe.hooks.prebuild.3.pattern", ""},
                                         {"recipe.hooks.prebuild.1.pattern.windows", "w"}};
    EXPECT_EQ(recipe_keys(properties, "recipe.hooks.prebuild.", ".pattern"),
              (std::vector<std::string>{"recipe.hooks.prebuild.1.pattern", "recipe.hooks.prebuild.2.pattern",
                                        "recipe.hooks.prebuild.10.pattern"}));
}

}  // namespace
}  // namespace zarn::cli::compile
