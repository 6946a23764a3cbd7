/*
 * Pins how depfiles are parsed, which reason the evidence check gives for a damaged build tree,
 * and which folders enter the evidence list. The parser tests are tables of text and expected
 * result. The evidence test starts each case from a fresh, complete DependencyBase tree, damages
 * it through the case's function and compares the whole reason text. The folder test grows one
 * list through successive calls, so its later steps depend on the entries left by earlier ones.
 */
#include "engine/build_services/relink_evidence.hpp"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/build_services/make_depfile.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;
using Paths = std::vector<std::string>;

TEST(MakeDepfile, PrerequisitesOfTheRule) {
    struct Case {
        std::string_view text;
        Paths paths;
    };
    // A colon ends the target only when white space or the end of the text follows, so "C:\b\a.o:"
    // splits at its second colon and "a.o:x.h" yields nothing. Whatever follows that separator
    // counts as a path, which is why the second rule's "b.o:" is listed. A backslash goes before a
    // space, "#", ":" or another backslash, but stays in "C:\src" and at the end of the text.
    for (const Case& row : std::initializer_list<Case>{
             {"a.o: a.cpp \\\n  inc/b.h \\\r\n c.h\n", {"a.cpp", "inc/b.h", "c.h"}},
             {"C:\\b\\a.o: C:\\src\\a.cpp my\\ file.h x\\#y\\:z\\\\w",
              {"C:\\src\\a.cpp", "my file.h", "x#y:z\\w"}},
             {"a.o: $$x.h\nb.o: y.h\n", {"$$x.h", "b.o:", "y.h"}},
             {"a.o:\tend\\", {"end\\"}},
             {"a.o: d\u00e9j\u00e0.h\u00a0b.h\u2003c.h", {"d\u00e9j\u00e0.h", "b.h", "c.h"}},
             {"no rule here", {}},
             {"a.o:", {}},
             {"a.o:x.h", {}}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_make_depfile(row.text), row.paths);
    }
}

TEST(ParseDepfileTarget, OneTargetUnescapedOrNone) {
    // Two names before the colon give none rather than the first name. In the second row the
    // escaped space belongs to the target, while the backslash-newline before the colon is only
    // white space.
    const struct {
        std::string_view text;
        std::optional<std::string> target;
    } rows[] = {
        {"C\\:\\b\\a.o: a.c\n", "C:\\b\\a.o"},
        {"  /b/my\\ a.o \\\n : a.c", "/b/my a.o"},
        {"a.o b.o: a.c", std::nullopt},
        {"", std::nullopt},
        {"a.o:a.c", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_depfile_target(row.text), row.target);
    }
}

// A build folder whose one row compiles base/src/a.cpp, which includes base/inc/h.h.
struct DependencyBase {
    // Must stay the first member, because the initialisers of the two paths below read it.
    TempDir temp;
    fs::path base = fs::canonical(temp.path()) / "base";
    fs::path build = fs::canonical(temp.path()) / "build";

    DependencyBase() {
        write_tree_file(base / "src" / "a.cpp", "#include \"../inc/h.h\"\n");
        write_tree_file(base / "inc" / "h.h", "");
        write_rows(fmt::format(R"([{{"directory": "{}", "arguments": ["gcc", "-c", "src/a.cpp", "-o", "{}"],
                                     "file": "src/a.cpp"}}])",
                               base.string(), (build / "a.cpp.o").string()));
        // Lies where the check looks for it: "a.cpp.o" with its extension replaced is "a.cpp.d".
        // One dependency is relative to the row's working folder, the other absolute.
        write_tree_file(build / "a.cpp.d", fmt::format("{}: src/a.cpp \\\n {}/inc/h.h\n",
                                                       (build / "a.cpp.o").string(), base.string()));
    }

    void write_rows(std::string_view text) { write_tree_file(build / "compile_commands.json", text); }
};

TEST(RelinkDependencyBase, NamesTheFirstReasonTheEvidenceFails) {
    struct Case {
        std::string name;
        std::function<void(DependencyBase&)> change;
        std::string reason;
    };
    // The function returns a reason even when no check fails, so the intact case pins that
    // fallback text. It also shows that the reasons in the other cases come from their one change
    // to the tree.
    const std::vector<Case> cases{
        {"intact", [](DependencyBase&) {}, "dependency evidence failed an unclassified validation"},
        {"base is a link",
         [](DependencyBase& tree) {
             // The files stay reachable through the link, so only the base being a link can cause
             // the refusal.
             fs::rename(tree.base, tree.base.string() + "-real");
             fs::create_directory_symlink(tree.base.string() + "-real", tree.base);
         },
         "dependency base is missing or not an ordinary directory"},
        {"no database", [](DependencyBase& tree) { fs::remove(tree.build / "compile_commands.json"); },
         "compile_commands.json is missing or unreadable"},
        {"cut-off database", [](DependencyBase& tree) { tree.write_rows("[{\"file\": \"a\""); },
         "compile_commands.json is not valid JSON"},
        {"no rows", [](DependencyBase& tree) { tree.write_rows("[]"); },
         "compile_commands.json has no entries"},
        {"source gone", [](DependencyBase& tree) { fs::remove(tree.base / "src" / "a.cpp"); },
         "entry 0 source is missing (src/a.cpp)"},
        {"no object",
         [](DependencyBase& tree) {
             tree.write_rows(
                 fmt::format(R"([{{"directory": "{}", "command": "gcc -c src/a.cpp", "file": "src/a.cpp"}}])",
                             tree.base.string()));
         },
         "entry 0 has no output object"},
        {"depfile gone", [](DependencyBase& tree) { fs::remove(tree.build / "a.cpp.d"); },
         "entry 0 dependency file is missing (src/a.cpp)"},
        {"depfile without a rule",
         [](DependencyBase& tree) { write_tree_file(tree.build / "a.cpp.d", "junk"); },
         "entry 0 dependency file parsed as empty (src/a.cpp)"},
        {"working folder outside",
         [](DependencyBase& tree) {
             // The source is absolute here, so its check passes and the unusable working folder is
             // the first thing to fail.
             tree.write_rows(fmt::format(
                 R"([{{"directory": "elsewhere", "arguments": ["gcc", "-o", "{}"], "file": "{}/src/a.cpp"}}])",
                 (tree.build / "a.cpp.o").string(), tree.base.string()));
         },
         "entry 0 has no valid working directory"},
        {"header deleted", [](DependencyBase& tree) { fs::remove(tree.base / "inc" / "h.h"); },
         "entry 0 (src/a.cpp) references a missing dependency (h.h)"},
        {"second row broken",
         [](DependencyBase& tree) {
             const std::string row = fmt::format(
                 R"({{"directory": "{}", "arguments": ["gcc", "-o", "{}"], "file": "src/a.cpp"}})",
                 tree.base.string(), (tree.build / "a.cpp.o").string());
             // Row 0 holds, so the reason must name entry 1. That row also has an empty folder and
             // no object, which shows that the source is checked before both.
             tree.write_rows(fmt::format(
                 "[{}, {}]", row, R"({"directory": "", "arguments": ["gcc"], "file": "/nowhere/b.c"})"));
         },
         "entry 1 source is missing (/nowhere/b.c)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Built anew for each case, since the changes delete or overwrite files.
        DependencyBase tree;
        row.change(tree);
        EXPECT_EQ(validate_relink_dependency_base(tree.build, tree.base), row.reason);
    }
}

TEST(ManagedEvidenceDirs, EachRealFolderOnceByItsCanonicalPath) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    fs::create_directories(root / "libs" / "a");
    fs::create_directory_symlink(root / "libs", root / "via-link");
    std::vector<fs::path> directories;
    ASSERT_TRUE(add_managed_evidence_dir(directories, root / "libs" / "a"));
    // A link in the middle of the path is accepted; it resolves to the entry already listed, so
    // the call succeeds without adding anything.
    ASSERT_TRUE(add_managed_evidence_dir(directories, root / "via-link" / "a"))
        << "same folder, other spelling";
    ASSERT_TRUE(add_managed_evidence_dir(directories, root / "libs"));
    EXPECT_EQ(directories, (std::vector<fs::path>{root / "libs" / "a", root / "libs"}));

    // Here the last component is itself a link, which is refused even though its target is already
    // in the list.
    const auto refused = add_managed_evidence_dir(directories, root / "via-link");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "managed evidence directory is unavailable: " + (root / "via-link").string());
    EXPECT_EQ(directories.size(), 2u);
}

}  // namespace
}  // namespace zarn::engine::build_services
