/*
 * Feeds hand-written -v outputs to the readers and made-up folders to the lookup. The first test
 * covers the search lists, the boundary between the build's folders and the compiler's, and how
 * added folders shift it. The second covers the paths taken from whole and from cut-off output,
 * and the last runs a table of include names through find_header. Folders that the code looks up
 * on disk are created in a temporary folder, while paths that are only read from the text need not
 * exist.
 */
#include "engine/libraries/header_search.hpp"

#include <gtest/gtest.h>

#include "engine/libraries/test_trees.hpp"

namespace zarn::engine::libraries {
namespace {

namespace fs = std::filesystem;
using test_trees::put;

TEST(HeaderSearch, ReadsTheSearchOfAPreprocessorAndWhereTheCompilersFoldersBegin) {
    zarn::testing::TempDir dir;
    const fs::path core = dir.path() / "core";
    const fs::path library = dir.path() / "Lib" / "src";
    const fs::path other = dir.path() / "Other" / "src";
    // Build and added folders that are not on disk are skipped, so these must exist for the order
    // checks to mean anything. The /tool/include below need not, as listed folders are not looked
    // up.
    for (const fs::path& folder : {core, library, other}) {
        fs::create_directories(folder);
    }
    // The text mixes the forms that the reader has to even out: a relative quoted folder, a
    // trailing slash after core, a \r before one line end, and unrelated lines before and after
    // the lists.
    const std::string output =
        "ignoring nonexistent directory \"/gone\"\n"
        "#include \"...\" search starts here:\n"
        " quoted\n"
        "#include <...> search starts here:\n " +
        core.string() + "/\n " + library.string() +
        "\n /tool/include\r\n"
        "End of search list.\n"
        "COLLECT_GCC_OPTIONS='-v'\n";
    const SearchFolders listed{{"/work/quoted"}, {core, library, "/tool/include"}};
    // A missing folder is left out by the preprocessor, a repeated one listed once.
    const std::vector<std::string> folders{core.string(), (dir.path() / "gone").string(), library.string(),
                                           core.string()};
    // core matches at 0 and library at 1, so the compiler's folders begin at 2; the missing folder
    // and the second core move nothing.
    EXPECT_EQ(compiler_search(output, folders, "/work"), (CompilerSearch{listed, 2}));
    // With core as the only build folder, library falls to the compiler's part and the boundary is
    // 1.
    EXPECT_EQ(compiler_search(output, {core.string()}, "/work"), (CompilerSearch{listed, 1}));
    // library matches at 1, so core is looked for from 2 on and is not there.
    EXPECT_FALSE(compiler_search(output, {library.string(), core.string()}, "/work"));
    // The end marker is missing, which is enough for none even though no build folder has to be
    // matched.
    EXPECT_FALSE(compiler_search(
        "#include \"...\" search starts here:\n#include <...> search starts here:\n /a\n", {}, "/work"));

    // Folders added after the build's go before the compiler's; one listed already is not placed.
    platform::fs::FirstLooks looks({});
    // The new folder goes in at position 1, before library, and the boundary moves to 2. The
    // missing one is skipped without voiding the result.
    EXPECT_EQ(
        with_folders_added({listed, 1}, {other.string(), (dir.path() / "gone").string()}, "/work", looks),
        (CompilerSearch{{{"/work/quoted"}, {core, other, library, "/tool/include"}}, 2}));
    EXPECT_FALSE(with_folders_added({listed, 1}, {library.string()}, "/work", looks));
}

TEST(HeaderSearch, NamesEveryPathAPreprocessorsOutputNamesWhetherItsListsAreWholeOrNot) {
    const std::string output =
        "Reading specs from /usr/lib/gcc/avr/5.4.0/device-specs/specs-atmega328p\n"
        "ignoring duplicate directory \"/usr/lib/avr/include\"\n"
        " /usr/lib/gcc/avr/5.4.0/cc1plus -E -quiet -v sketch.cpp\n"
        "#include \"...\" search starts here:\n"
        "#include <...> search starts here:\n"
        " /usr/lib/avr/include\r\n"
        "End of search list.\n";
    // Paths come in the order of the lines and repeats are kept: the include folder appears once
    // as a left-out duplicate and once as a listed folder. The program's arguments are cut off.
    EXPECT_EQ(search_output_paths(output),
              (std::vector<std::string>{"/usr/lib/gcc/avr/5.4.0/device-specs/specs-atmega328p",
                                        "/usr/lib/avr/include", "/usr/lib/gcc/avr/5.4.0/cc1plus",
                                        "/usr/lib/avr/include"}));
    // An empty quoted list is still whole, and with no build folders nothing has to be matched.
    EXPECT_TRUE(compiler_search(output, {}, "/work"));
    // A folder named relative to where the run was tells no file for certain.
    EXPECT_FALSE(search_output_paths("#include \"...\" search starts here:\n .\n"));
    // Lists cut short give no search, and the program named after them is still only its path.
    const std::string cut =
        "#include \"...\" search starts here:\n /a\nfatal error: x\n /usr/bin/as -o sketch.o\n";
    EXPECT_FALSE(compiler_search(cut, {}, "/work"));
    // The error line closes the list. Were it still open, the whole last line, arguments included,
    // would be taken for a folder.
    EXPECT_EQ(search_output_paths(cut), (std::vector<std::string>{"/a", "/usr/bin/as"}));
}

// The first file of the name the search holds: beside the including file and in the quoted folders for a
// quoted name only, then the angled folders in order.
TEST(HeaderSearch, FindsAHeaderWhereThePreprocessorWould) {
    zarn::testing::TempDir dir;
    const fs::path beside = dir.path() / "sketch";
    const fs::path quoted = dir.path() / "quoted";
    const fs::path core = dir.path() / "core";
    const fs::path compiler = dir.path() / "compiler";
    // own.h lies both beside the including file and in the quoted folder, and limits.h in both
    // angled folders, so a wrong search order shows up as a wrong path.
    put(beside / "own.h", "");
    put(quoted / "own.h", "");
    put(quoted / "q.h", "");
    put(core / "limits.h", "");
    put(compiler / "limits.h", "");
    put(compiler / "util" / "delay.h", "");
    const CompilerSearch search{{{quoted}, {core, compiler}}, 1};
    struct Row {
        IncludeDirective include;
        std::optional<fs::path> file;
        std::optional<std::size_t> angled;
    };
    // A quoted name that is neither beside the file nor in a quoted folder goes on to the angled
    // ones, as util/delay.h does. The absolute name reports no position although its file lies in
    // the second angled folder.
    const std::vector<Row> rows{
        {{"own.h", true}, beside / "own.h", std::nullopt},
        {{"own.h", false}, std::nullopt, std::nullopt},
        {{"q.h", true}, quoted / "q.h", std::nullopt},
        {{"q.h", false}, std::nullopt, std::nullopt},
        {{"limits.h", false}, core / "limits.h", 0},
        {{"util/delay.h", true}, compiler / "util" / "delay.h", 1},
        {{(compiler / "limits.h").string(), false}, compiler / "limits.h", std::nullopt},
        {{"vector", false}, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.include.name + (row.include.quoted ? " quoted" : " angled"));
        platform::fs::FirstLooks looks({});
        const std::optional<FoundHeader> found = find_header(search, row.include, beside, looks);
        // The assertion ends the test on a mismatch, so inside the branch below row.file is known
        // to hold a value and may be dereferenced.
        ASSERT_EQ(found.has_value(), row.file.has_value());
        if (found) {
            EXPECT_EQ(found->file, *row.file);
            EXPECT_EQ(found->angled_folder, row.angled);
        }
    }
}

}  // namespace
}  // namespace zarn::engine::libraries
