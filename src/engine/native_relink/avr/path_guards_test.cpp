#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/avr/command_rules.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Code = NativeRelinkGateCode;

// A root reached through a linked folder ("via"), with a folder linked out of it, a linked file, and a
// folder whose name holds a backslash so that its key equals the root's.
struct LinkedTree {
    TempDir temp;
    fs::path real = fs::canonical(temp.path()) / "real";
    fs::path root = temp / "via/root";

    LinkedTree() {
        testing::write_tree_file(real / "root/src/a.cpp", "a");
        testing::write_tree_file(real / "root/nested/b.h", "b");
        testing::write_tree_file(real / "root/empty.h", "");
        testing::write_tree_file(real / "outside/c.h", "c");
        testing::write_tree_file(temp / "via\\root/src/a.cpp", "not below the root");
        fs::create_directory(real / "root/folder.h");
        fs::create_directory_symlink(real, temp / "via");
        fs::create_directory_symlink(real / "outside", real / "root/linked");
        fs::create_symlink(real / "outside/c.h", real / "root/src/alias.h");
    }
};

using Resolve = std::function<GateResult<fs::path>(const fs::path&)>;

void expect_answers(const Resolve& resolve, std::initializer_list<std::pair<fs::path, fs::path>> resolved,
                    std::initializer_list<std::pair<fs::path, Code>> refused) {
    for (const auto& [path, expected] : resolved) {
        SCOPED_TRACE(path.string());
        const auto found = resolve(path);
        ASSERT_TRUE(found) << found.error().detail;
        EXPECT_EQ(*found, expected);
    }
    for (const auto& [path, code] : refused) {
        SCOPED_TRACE(path.string());
        const auto found = resolve(path);
        ASSERT_FALSE(found) << found->string();
        EXPECT_EQ(found.error().code, code) << found.error().detail;
    }
}

// Roots resolve once; every file then answers with its resolved path, and what lies below a root must
// hold no link, whichever root (nested or not) the file is found under.
// The nearest ancestor is matched by its path key, whether or not the text is a plain one.
TEST(ManagedRoots, TheNearestAncestorWithAKeyIsFound) {
    const std::set<std::string> keys{"/a", "/a/b/c", "/x\xEF\xBF\xBD"};
    const struct {
        fs::path path;
        std::optional<fs::path> ancestor;
    } cases[] = {
        {"/a/b/c/d.h", fs::path("/a/b/c")},
        {"/a/b/c", fs::path("/a/b/c")},
        {"/a/b/cd", fs::path("/a")},
        {"/ab/c", std::nullopt},
        {"/", std::nullopt},
        {"/a\\b/c/d", fs::path("/a\\b/c")},  // a backslash in a name keys as a slash
        {"/a/b/", fs::path("/a")},
        {"//a/b", std::nullopt},
        {"/x\xff/y", fs::path("/x\xff")},  // an invalid byte keys as its replacement
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(ancestor_with_key(c.path, keys), c.ancestor);
    }
    EXPECT_EQ(ancestor_with_key("/a/b", {"/"}), fs::path("/"));
}

TEST(ManagedRoots, ResolvesFilesBelowRootsAndRefusesLinksBelowThem) {
    const LinkedTree tree;
    const fs::path& root = tree.root;
    const ManagedRoots roots({root, root / "nested"});
    expect_answers([&](const fs::path& path) { return roots.require_within(path); },
                   {{root / "src/a.cpp", tree.real / "root/src/a.cpp"},
                    {root / "./src//a.cpp", tree.real / "root/src/a.cpp"},
                    {root / "nested/b.h", tree.real / "root/nested/b.h"}},
                   {{root / "linked/c.h", Code::UnsafeFilesystemEntry},
                    {root / "src/alias.h", Code::UnsafeFilesystemEntry},
                    {root / "src/missing.h", Code::MissingFile},
                    {root / "empty.h", Code::EmptyFile},
                    {root / "folder.h", Code::UnsafeFilesystemEntry},
                    {tree.temp / "via/outside/c.h", Code::ToolOutsideManagedRoot},
                    {root / "../outside/c.h", Code::InvalidPath},
                    {tree.temp / "via\\root/src/a.cpp", Code::ToolOutsideManagedRoot}});
}

// The link refused is named by the path walked down to it.
TEST(ManagedRoots, ALinkBelowTheRootIsNamedInTheRefusal) {
    const LinkedTree tree;
    for (const fs::path& root : {tree.root, fs::path(tree.root.string() + "/")}) {
        SCOPED_TRACE(root.string());
        const auto found = ManagedRoots({root}).require_within(root / "linked/c.h");
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().detail,
                  "reparse/symlink component rejected: " + (tree.root / "linked").string());
    }
}

// Outputs answer the same way below a build folder, whether they exist yet or not, and whether the
// build folder is resolved for each output or once for all of them.
TEST(ManagedRoots, OutputsResolveBelowTheBuildFolderWithNoLinkOnTheWay) {
    const LinkedTree tree;
    const fs::path& build = tree.root;
    const Resolve each = [&](const fs::path& output) { return resolve_output_within_build(output, build); };
    const Resolve once = [&, canonical = fs::canonical(build)](const fs::path& output) {
        return resolve_output_within_build(output, build, canonical);
    };
    for (const Resolve& resolve : {each, once}) {
        expect_answers(resolve,
                       {{build / "src/a.cpp", tree.real / "root/src/a.cpp"},
                        {build / "src/new.o", tree.real / "root/src/new.o"},
                        {build / "top.o", tree.real / "root/top.o"}},
                       {{build / "linked/c.h", Code::UnsafeFilesystemEntry},
                        {build / "folder.h", Code::UnsafeFilesystemEntry},
                        {build / "missing/x.o", Code::MissingFile},
                        {tree.temp / "via/outside/c.h", Code::CcdbOutputOutsideBuild},
                        {tree.temp / "via\\root/src/a.cpp", Code::CcdbOutputOutsideBuild}});
    }
}

TEST(ManagedRoots, ARootThatIsNoOrdinaryFolderRefusesEveryFile) {
    TempDir temp;
    testing::write_tree_file(temp / "root/a.h", "a");
    fs::create_directory_symlink(temp / "root", temp / "alias");
    for (const auto& [other, code] : std::initializer_list<std::pair<fs::path, Code>>{
             {temp / "alias", Code::UnsafeFilesystemEntry}, {temp / "gone", Code::MissingFile}}) {
        SCOPED_TRACE(other.string());
        const auto found = ManagedRoots({temp / "root", other}).require_within(temp / "root/a.h");
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().code, code) << found.error().detail;
    }
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
