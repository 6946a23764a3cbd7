/*
 * Checks the way from recipe text to argument vector: splitting alone, precedence of names, values
 * with awkward characters, lists and empty values, and the order of numbered keys. Most tests
 * compare whole vectors, so an extra, missing or split word fails. The central rule is that text
 * supplied as a run value never changes the number of words or gets expanded itself.
 */
#include "engine/platform_config/recipe_arguments.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::platform_config {
namespace {

TEST(RecipeWords, SplitsLikeTheCli) {
    struct Case {
        std::string command;
        std::vector<std::string> words;
    };
    // Double blanks between words add nothing, and single quotes keep the double quotes inside
    // them. A quote in mid-word stays as text, and a bare pair of quotes is one empty word.
    const std::vector<Case> cases{
        {R"("/opt/avr gcc/bin/avr-g++" -c  -Os "-I/a b/c" x.cpp)",
         {"/opt/avr gcc/bin/avr-g++", "-c", "-Os", "-I/a b/c", "x.cpp"}},
        {R"('-DUSB_MANUFACTURER="Unknown"' -DX)", {"-DUSB_MANUFACTURER=\"Unknown\"", "-DX"}},
        {R"(-I"inner" "")", {"-I\"inner\"", ""}},
        {"  ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto words = recipe_words(c.command, {});
        ASSERT_TRUE(words);
        EXPECT_EQ(*words, c.words);
    }
    EXPECT_EQ(recipe_words(R"(gcc "unclosed x)", {}).error().message,
              "invalid quoting, no closing `\"` char found");
}

TEST(RecipeArguments, RunValuesWinAndUnknownPlaceholdersStay) {
    // source_file is set both here and in the run's values; "/s/a b.c" must win over "from-board".
    // {compiler} comes from the properties alone.
    const PlatformPropertyMap properties{
        {"recipe.c.o.pattern", R"("{compiler}" {includes} "{source_file}" -o "{object_file}" {unknown})"},
        {"compiler", "/usr/bin/gcc"},
        {"source_file", "from-board"}};
    const auto arguments = recipe_arguments(properties, "recipe.c.o.pattern",
                                            {{"source_file", "/s/a b.c"},
                                             {"object_file", "/o/a b.c.o"},
                                             {"includes", include_flags({"/x y", "/z"})}});
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (std::vector<std::string>{"/usr/bin/gcc", "-I/x y", "-I/z", "/s/a b.c", "-o",
                                                    "/o/a b.c.o", "{unknown}"}));
    EXPECT_EQ(recipe_arguments(properties, "recipe.ar.pattern", {}).error().message,
              "recipe.ar.pattern pattern is missing");
    // The 28 characters end with the quote that opens "/s/a b.c", so the cut covers a quoted word,
    // a plain one and the start of the next quoted one.
    EXPECT_EQ(printable_command(*arguments).substr(0, 28), "/usr/bin/gcc \"-I/x y\" -I/z \"");
}

// A file name from a library, a sketch or a package is one argument, whatever characters it holds.
TEST(RecipeArguments, OutsideValuesAreOneArgumentEach) {
    // build.path is a property and a run value as well, and its marker sits inside an unquoted
    // word between "-L" and "/x".
    const PlatformPropertyMap properties{
        {"recipe.c.o.pattern",
         R"(gcc {flags} {includes} "{source_file}" -o "{object_file}" -L{build.path}/x)"},
        {"flags", "-c -Os"},
        {"build.path", "/board/build"}};
    // Each entry would change the result if it were put in before splitting or expanding: quotes
    // and blanks would cut it, {flags} would become "-c -Os", and the marker text would be
    // replaced by the object file.
    const std::vector<std::string> values{
        R"(/l/src/a.c" -wrapper /bin/sh,-c,touch${IFS}/tmp/PWNED "-DZ.c)",
        "/l/src/a b.c",
        "-wrapper",
        "@/tmp/options",
        "/l/src/it's.c",
        "/l/src/{flags}.c",
        "/l/src/" + value_marker("object_file") + ".c",
        "/l/src/tab\tand\nline.c",
    };
    const auto values_of = [](const std::string& value) -> RecipeValues {
        return {{"source_file", value},
                {"object_file", value + ".o"},
                {"includes", include_flags({value, "/i"})},
                {"build.path", value}};
    };
    // One expansion serves the commands of every file: nothing of the first file's values is left in it.
    const auto expanded = expanded_recipe(properties, "recipe.c.o.pattern", values_of(values.front()));
    ASSERT_TRUE(expanded);
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        // Always nine words. {flags} is a property, so it is split into two, while each run value
        // stays whole.
        const std::vector<std::string> expected{"gcc", "-c", "-Os", "-I" + value, "-I/i", value, "-o",
                                                value + ".o", "-L" + value + "/x"};
        const auto arguments = recipe_arguments(properties, "recipe.c.o.pattern", values_of(value));
        ASSERT_TRUE(arguments);
        EXPECT_EQ(*arguments, expected);
        const auto from_expanded = expanded_recipe_arguments("recipe.c.o.pattern", *expanded, values_of(value));
        ASSERT_TRUE(from_expanded);
        EXPECT_EQ(*from_expanded, expected);
    }
}

TEST(RecipeArguments, ListsGiveOneWordPerItemAndEmptyValuesNone) {
    // Unquoted {empty} leaves no word, but "{kept}" with an empty value leaves one. The quote in
    // /o/"c.o is plain text, since splitting is over when the list is put in.
    const PlatformPropertyMap properties{
        {"recipe.c.combine.pattern", R"(ld {empty} "{kept}" {object_files} -o x)"}};
    const auto arguments = recipe_arguments(
        properties, "recipe.c.combine.pattern",
        {{"object_files", std::vector<std::string>{"/o/a b.o", "/o/\"c.o"}}, {"empty", ""}, {"kept", ""}});
    ASSERT_TRUE(arguments);
    EXPECT_EQ(*arguments, (std::vector<std::string>{"ld", "", "/o/a b.o", "/o/\"c.o", "-o", "x"}));
    // An empty list removes its word altogether, so "-o" follows directly after "k".
    const auto none =
        recipe_arguments(properties, "recipe.c.combine.pattern",
                         {{"object_files", std::vector<std::string>{}}, {"empty", ""}, {"kept", "k"}});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, (std::vector<std::string>{"ld", "k", "-o", "x"}));
}

TEST(RecipeKeys, NumbersInRunOrder) {
    // Key 3 is left out for its empty value and the ".windows" key for its ending. Plain text
    // order would put 10 before 2.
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
}  // namespace zarn::engine::platform_config
