/*
 * Checks how project roots are read, stored, refused and normalized, and how the documents below
 * them are listed. Each test builds its own temporary folder. The root tests feed the same data
 * root to the storing and the resolving function, so what one writes to "config.json" the other
 * must read back. The default root comes from an environment variable, which DefaultRoot sets for
 * the span of a test, so these tests depend on state of the whole process. The list test sets file
 * times by hand to make the order predictable.
 */
#include "app/projects/roots/project_roots.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

#include "app/projects/roots/project_list.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "platform/dirs/user_dirs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using testing::write_tree_file;

// Points the default projects root at a folder of the test for the test's duration.
class DefaultRoot {
public:
    // The last argument makes setenv replace a value that is already set, so a second instance in
    // the same scope takes over from the first. The destructor removes the variable and does not
    // bring back an earlier value, so after the inner one ends no default is set.
    explicit DefaultRoot(const fs::path& path) { ::setenv("ZARN_V91_PROJECTS_ROOT", path.c_str(), 1); }
    ~DefaultRoot() { ::unsetenv("ZARN_V91_PROJECTS_ROOT"); }
};

TEST(ProjectRoots, ConfigurationReadsAndFallsBack) {
    TempDir dir;
    const DefaultRoot default_root(dir / "default");
    const fs::path data = dir / "data";
    // The resolver takes a Result, so that it can also be called when the data root itself could
    // not be determined; the last check of this test does that.
    const Result<fs::path> data_root = data;
    const struct {
        std::string label;
        std::string config;  // empty: no file
        std::vector<fs::path> roots;
    } cases[] = {
        {"no configuration", "", {dir / "default"}},
        {"earlier single root, created",
         R"({"project_roots":[],"project_root":")" + (dir / "old").string() + R"("})",
         {dir / "old"}},
        {"both empty", R"({"project_roots":[],"project_root":null,"theme":"dark"})", {dir / "default"}},
        {"same folder twice",
         R"({"project_roots":[")" + (dir / "a").string() + R"(",")" + (dir / "b").string() + R"(",")" +
             (dir / "a").string() + R"(/"]})",
         {dir / "a", dir / "b"}},
        {"unusable roots only",
         R"({"project_roots":[")" + (dir / "file" / "x").string() + R"("]})",
         {dir / "default"}},
        {"malformed: duplicate member", R"({"project_roots":[],"project_roots":[]})", {dir / "default"}},
        {"malformed: not strings", R"({"project_roots":[1]})", {dir / "default"}},
        {"array form", R"([[")" + (dir / "b").string() + R"("],null])", {dir / "b"}},
        {"a root with a NUL is no root",
         R"({"project_roots":[")" + dir.path().string() + R"(\u0000/x",")" + (dir / "b").string() + R"("]})",
         {dir / "b"}},
        {"earlier single root with a NUL",
         R"({"project_root":")" + dir.path().string() + R"(\u0000/x"})",
         {dir / "default"}},
    };
    // A regular file in the place of a parent folder makes "file/x" impossible to create, which is
    // what the row with only unusable roots relies on.
    write_file(dir / "file", "not a folder");
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // Each row starts without the configuration of the row before. On the first pass the file
        // and its folder do not exist yet, and remove accepts that without throwing.
        fs::remove(data / "config.json");
        if (!row.config.empty()) {
            write_tree_file(data / "config.json", row.config);
        }
        // Vector equality also checks the order: for a, b and "a/" the result has to be a, b, so
        // the first spelling keeps its place and the later duplicate is dropped.
        EXPECT_EQ(resolve_project_roots(data_root), row.roots);
    }
    // Nothing in the test creates "old", so its presence shows that resolving a configured root
    // also makes the folder.
    EXPECT_TRUE(fs::is_directory(dir / "old"));
    // Without a data root there is no configuration to read, yet the default root still has to be
    // answered.
    EXPECT_FALSE(resolve_project_roots(std::unexpected(Error{"no data root"})).empty());
}

TEST(ProjectRoots, StoringChecksTheListAndWritesTheConfiguration) {
    TempDir dir;
    const Result<fs::path> data_root = dir / "data";
    write_file(dir / "file", "x");
    // Blank entries are not counted as roots, so a list made up of them is refused like an empty
    // one.
    EXPECT_EQ(set_project_roots(data_root, std::vector<std::string>{"  ", ""}).error().message,
              "至少需要一个有效的工程目录");
    EXPECT_EQ(set_project_roots(data_root, std::vector<std::string>{(dir / "file").string()}).error().message,
              "工程目录不是文件夹: '" + (dir / "file").string() + "'");
    // Only the start of the message is compared, because the part after the colon is the reason
    // for the failure and not fixed by this test.
    EXPECT_TRUE(set_project_roots(data_root, std::vector<std::string>{(dir / "file").string() + "/x"})
                    .error()
                    .message.starts_with("无法创建工程目录 '" + (dir / "file").string() + "/x': "));
    // The three refusals above must come before any write, so there is still no configuration.
    EXPECT_FALSE(fs::exists(dir / "data" / "config.json"));

    // Padding and a trailing slash are both removed before comparing, so these two spellings
    // become one stored root.
    ASSERT_TRUE(set_project_roots(data_root, std::vector<std::string>{" " + (dir / "new").string() + " ",
                                                                      (dir / "new").string() + "/"}));
    EXPECT_EQ(testing::read_file(dir / "data" / "config.json"), "{\n  \"project_roots\": [\n    \"" +
                                                                    (dir / "new").string() +
                                                                    "\"\n  ],\n  \"project_root\": null\n}");
    EXPECT_EQ(resolve_project_roots(data_root), std::vector<fs::path>{dir / "new"});
}

// The page browses, reads and deletes inside the roots: a root is never a system folder, the home
// or a folder of another user, whether it comes from the page or from the file.
TEST(ProjectRoots, SystemFoldersTheHomeAndOtherUsersFoldersAreNoRoots) {
    TempDir dir;
    const DefaultRoot default_root(dir / "default");
    const Result<fs::path> data_root = dir / "data";
    const std::string home = platform::dirs::home_dir().value().string();
    // The link gives a system folder a harmless-looking path inside the test folder, so a check on
    // the spelling alone would accept it.
    fs::create_symlink("/etc", dir / "link-to-etc");
    fs::create_directories(dir / "foreign");
    // Giving a folder to another user normally takes elevated rights. The result is kept so that
    // the ownership check below runs only where the change succeeded.
    const bool can_give_away = ::chown((dir / "foreign").c_str(), 65534, 65534) == 0;
    const std::string system_text =
        "工程目录不能是系统文件夹或主目录 / A project folder cannot be a system folder or the home folder: '";
    const struct {
        std::string root;
        std::string text;
    } cases[] = {
        {"/", system_text + "/'"},
        {" /etc ", system_text + "/etc'"},
        {"/usr/lib", system_text + "/usr/lib'"},
        {"/etc/zarn-new-root", system_text + "/etc/zarn-new-root'"},
        {(dir / "link-to-etc").string(), system_text + (dir / "link-to-etc").string() + "'"},
        {(dir / "link-to-etc" / "new").string(), system_text + (dir / "link-to-etc" / "new").string() + "'"},
        {home, system_text + home + "'"},
        {home + "/..", system_text + home + "/..'"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.root);
        // The first root of the list is acceptable, so the refusal shows that one bad entry
        // rejects the whole list instead of being skipped.
        const auto stored =
            set_project_roots(data_root, std::vector<std::string>{(dir / "mine").string(), row.root});
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().message, row.text);
        EXPECT_FALSE(fs::exists(dir / "data" / "config.json"));

        // The same root now arrives through the file, past the check made when storing. Here a bad
        // entry is skipped rather than reported, which leaves the default root.
        write_tree_file(dir / "data" / "config.json",
                        R"({"project_roots":[")" + std::string(text::trim_white_space(row.root)) + R"("]})");
        EXPECT_EQ(resolve_project_roots(data_root), std::vector<fs::path>{dir / "default"});
        // The next row expects that a refused store leaves no configuration, so the one written by
        // hand has to go first.
        fs::remove(dir / "data" / "config.json");
    }
    // Refused roots must not be created on the way. "/etc/new" is where "link-to-etc/new" would
    // have ended up.
    EXPECT_FALSE(fs::exists("/etc/zarn-new-root"));
    EXPECT_FALSE(fs::exists("/etc/new"));
    if (can_give_away) {
        EXPECT_EQ(set_project_roots(data_root, std::vector<std::string>{(dir / "foreign").string()})
                      .error()
                      .message,
                  "工程目录不属于当前用户 / A project folder must belong to the current user: '" +
                      (dir / "foreign").string() + "'");
    }

    // The default root is held to the same rule as a configured one. With "/etc" as the default
    // and no data root nothing acceptable is left, so the answer is empty.
    const DefaultRoot system_default("/etc");
    EXPECT_TRUE(resolve_project_roots(std::unexpected(Error{"no data root"})).empty());
}

TEST(ProjectRoots, ComparisonKeysAndExamplesRoot) {
    TempDir dir;
    fs::create_directories(dir / "Foo");
    fs::create_symlink(dir / "Foo", dir / "link");
    // The key of a link is the key of the folder it leads to, and a trailing slash makes no
    // difference.
    EXPECT_EQ(normalize_root_path(dir / "Foo/"), normalize_root_path(dir / "link"));
    EXPECT_EQ(normalize_root_path("/"), "/");
    // A path that does not exist still gets a key: backslashes become slashes and the trailing one
    // is dropped, while the root "/" keeps its only slash.
    EXPECT_EQ(normalize_root_path("C:\\Missing\\"), "C:/Missing");
    EXPECT_NE(normalize_root_path(dir / "Foo"), normalize_root_path(dir / "foo"));

    const DefaultRoot default_root(dir / "Ostrel" / "Projects");
    // The examples folder sits beside the default projects folder, not inside it, and asking for
    // it creates it.
    EXPECT_EQ(examples_root(), dir / "Ostrel" / "Examples");
    EXPECT_TRUE(fs::is_directory(dir / "Ostrel" / "Examples"));
}

// Sets access and modification time alike. It returns void because the ASSERT macros can only be
// used in functions that do.
void set_modified(const fs::path& path, std::time_t seconds) {
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(ProjectList, ListsDocumentsOfRootsAndFoldersNewestFirst) {
    TempDir dir;
    const fs::path root = dir / "root";
    // The padded package id must come out trimmed, and the serialized workspace holds one
    // top-level block, which gives a block count of 1.
    write_tree_file(root / "Blink" / "Blink.zarn",
                    R"({"name":"Blink","board":"arduino:avr:nano","board_package_id":"  arduino:avr ",)"
                    R"("xml":"{\"blocks\":{\"blocks\":[{\"type\":\"a\"}]}}"})");
    write_tree_file(root / "Other" / "Other.dovrel", "{}");
    // The upper-case extension still counts as a project document. The null board falls back to a
    // default, and the blank package id then falls back to that board.
    write_tree_file(root / "loose.DOVREL", R"({"board":null,"board_package_id":"   "})");
    write_tree_file(root / "broken.zarn", "not json");
    write_tree_file(root / "notes.txt", "{}");
    write_tree_file(dir / "second" / "late.zarn", R"({"board":"esp32:esp32:esp32","xml":""})");
    // By these times the order is late, Blink, broken, loose, which differs from the order of both
    // the roots and the names.
    set_modified(root / "Blink" / "Blink.zarn", 1'700'000'000);
    set_modified(root / "loose.DOVREL", 1'600'000'000);
    set_modified(root / "broken.zarn", 1'650'000'000);
    set_modified(dir / "second" / "late.zarn", 1'800'000'000);

    // The missing root in the middle must be passed over without ending the listing, since "late"
    // comes from the root after it.
    const std::vector<fs::path> roots{root, dir / "missing", dir / "second"};
    std::vector<std::string> listed;
    for (const ProjectListEntry& entry : list_projects_in_roots(roots)) {
        listed.push_back(json::write(serialize_project_list_entry(entry)));
        EXPECT_NE(entry.last_modified, "Unknown");
    }
    ASSERT_EQ(listed.size(), 4u);
    const auto path_of = [](const fs::path& path) { return "\"path\":\"" + path.string() + "\""; };
    // The time text is taken from a second listing, so its format is not fixed here. An empty
    // workspace counts as 0 blocks.
    EXPECT_EQ(listed[0],
              R"({"name":"late",)" + path_of(dir / "second" / "late.zarn") +
                  R"(,"board":"esp32:esp32:esp32","board_package_id":"esp32:esp32:esp32","last_modified":")" +
                  list_projects_in_roots(std::vector<fs::path>{dir / "second"})[0].last_modified +
                  R"(","block_count":0,"options":"{}"})");
    // Only the Blink folder's own ".zarn" document counts for a folder.
    EXPECT_NE(listed[1].find(R"("board":"arduino:avr:nano","board_package_id":"arduino:avr")"),
              std::string::npos);
    EXPECT_NE(listed[1].find(R"("block_count":1)"), std::string::npos);
    EXPECT_NE(listed[1].find(R"({"name":"Blink")"), std::string::npos);
    EXPECT_NE(listed[2].find(R"({"name":"broken",)"), std::string::npos);
    // A document that cannot be parsed is still listed under its file name, but without a block
    // count, unlike the empty workspace above, which has 0.
    EXPECT_EQ(listed[2].find("block_count"), std::string::npos);
    EXPECT_NE(listed[2].find(R"("board":"Arduino Uno","board_package_id":"Arduino Uno")"), std::string::npos);
    EXPECT_NE(listed[3].find(R"("board":"Arduino Uno","board_package_id":"Arduino Uno")"), std::string::npos);
}

}  // namespace
}  // namespace zarn::app::projects
