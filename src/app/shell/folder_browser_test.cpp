/*
 * Runs the served picker's listing and picking against real files, links and a FIFO in a temporary
 * tree. The fixture builds that tree anew for each test and takes its roots from `browse_roots`,
 * so the listing tests also lean on that function. One helper wraps a path as call arguments, the
 * other flattens an answer into comparable strings. Only the failed listing is simulated, through
 * a fake disk.
 */
#include "app/shell/folder_browser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/fake_disk.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::shell {
namespace {

namespace fs = std::filesystem;

// The path goes in unchecked, so relative paths and embedded NUL bytes reach `browse_folder`
// exactly as a test wrote them.
json::Value with_path(const std::string& path) {
    json::Object args;
    args.set("path", path);
    return json::Value(std::move(args));
}

// Keeps the answer's order and marks folders with a trailing slash, so one comparison covers
// names, kinds and sorting. The answer must hold a value: callers assert that first.
std::vector<std::string> names(const json::Value& answer) {
    std::vector<std::string> listed;
    for (const json::Value& entry : answer.as_object().find("entries")->as_array()) {
        const bool folder = entry.as_object().find("isDirectory")->as_bool();
        listed.push_back(entry.as_object().find("name")->as_string() + (folder ? "/" : ""));
    }
    return listed;
}

class FolderBrowserTest : public ::testing::Test {
protected:
    FolderBrowserTest() {
        // The mixed case pins the sort order: "S" comes before "b" by byte value, so "Sketches" is
        // expected ahead of "b-folder"; ignoring case would swap them.
        for (const char* folder : {"home/Sketches", "home/b-folder", "projects/Blink", "outside"}) {
            fs::create_directories(m_temp / folder);
        }
        for (const char* file : {"home/a.zarn", "home/.hidden", "home/bad\x01name.zarn",
                                 "outside/secret.zarn", "projects/Blink/Blink.zarn"}) {
            testing::write_file(m_temp / file, "{}");
        }
        fs::create_symlink(m_temp / "outside", m_temp / "home/way-out");
        fs::create_symlink(m_temp / "projects/Blink", m_temp / "home/blink-link");
        ::mkfifo((m_temp / "home/pipe.zarn").c_str(), 0600);
        // Four folders go in and two roots come out: "missing" is never created and "home" is
        // given twice.
        const fs::path folders[] = {m_temp / "home", m_temp / "projects", m_temp / "missing",
                                    m_temp / "home"};
        m_roots = browse_roots(folders);
    }

    testing::TempDir m_temp;
    std::vector<fs::path> m_roots;
};

TEST_F(FolderBrowserTest, ListsFoldersThenFilesAndReachesFoldersOutsideTheRoots) {
    // The expected paths are made canonical too, since the temporary directory may itself lie
    // behind a link.
    EXPECT_EQ(m_roots,
              (std::vector<fs::path>{fs::canonical(m_temp / "home"), fs::canonical(m_temp / "projects")}));

    // Without a `path` argument the first root, home, is listed.
    const auto home = browse_folder(json::Object{}, m_roots);
    ASSERT_TRUE(home) << home.error().as_string();
    // Hidden names, control characters and a FIFO are left out; links are shown as what they lead to,
    // also where that lies outside the roots (a mounted stick linked into the home).
    EXPECT_EQ(names(*home),
              (std::vector<std::string>{"Sketches/", "b-folder/", "blink-link/", "way-out/", "a.zarn"}));
    // Up leads on from the home, as in a native file chooser.
    EXPECT_EQ(*home->as_object().find("parent"), json::Value(fs::canonical(m_temp.path()).string()));
    EXPECT_EQ(home->as_object().find("roots")->as_array().size(), 2u);

    // Entered through a link in home, the answer speaks of the target: its parent is "projects",
    // not "home".
    const auto project = browse_folder(with_path((m_temp / "home/blink-link").string()), m_roots);
    ASSERT_TRUE(project) << project.error().as_string();
    EXPECT_EQ(*project->as_object().find("path"),
              json::Value(fs::canonical(m_temp / "projects/Blink").string()));
    EXPECT_EQ(*project->as_object().find("parent"), json::Value(fs::canonical(m_temp / "projects").string()));
    EXPECT_EQ(names(*project), std::vector<std::string>{"Blink.zarn"});

    for (const fs::path& folder : {m_temp / "outside", m_temp / "home/way-out"}) {
        SCOPED_TRACE(folder);
        const auto outside = browse_folder(with_path(folder.string()), m_roots);
        ASSERT_TRUE(outside) << outside.error().as_string();
        EXPECT_EQ(names(*outside), std::vector<std::string>{"secret.zarn"});
    }
    // The `parent` key must be present even at the top, holding a JSON null, because the result of
    // `find` is dereferenced.
    const auto top = browse_folder(with_path("/"), m_roots);
    ASSERT_TRUE(top) << top.error().as_string();
    EXPECT_EQ(*top->as_object().find("parent"), json::Value(nullptr));
}

TEST_F(FolderBrowserTest, RefusesMissingFoldersFilesAndControlCharacters) {
    // "home/../outside" would resolve to an existing folder, so it is the ".." that has to be
    // refused. The NUL case passes its length, 12 bytes, because a plain literal would end at the
    // NUL and leave just the valid home folder.
    const std::string cases[] = {
        (m_temp / "missing").string(),
        (m_temp / "home/../outside").string(),
        (m_temp / "home/Sketches/\x1b[2J").string(),
        (m_temp / "home/Sketches\x7f").string(),
        std::string((m_temp / "home").string() + std::string("\0/../outside", 12)),
        "relative/path",
        (m_temp / "home/a.zarn").string(),
        (m_temp / "home/pipe.zarn").string(),
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(browse_folder(with_path(path), m_roots));
    }
    EXPECT_EQ(browse_folder(with_path((m_temp / "missing").string()), m_roots).error(),
              json::Value("no such folder: " + (m_temp / "missing").string()));
}

// A listing that breaks off is refused in the system's words, never shown as the whole folder.
TEST_F(FolderBrowserTest, AListingThatFailsIsRefused) {
    platform::fs::testing::FakeDisk disk;
    // The failure is set on the resolved path, the one the listing opens and the message names.
    const fs::path home = fs::canonical(m_temp / "home");
    disk.fail_listing(home, EIO);
    EXPECT_EQ(browse_folder(with_path(home.string()), m_roots).error(),
              json::Value("failed to read directory " + home.string() + ": Input/output error"));
}

TEST_F(FolderBrowserTest, PicksRegularFilesAnywhereAndRefusesSpecialFiles) {
    const auto picked = pick_in_browser((m_temp / "home/way-out/secret.zarn").string(), PickKind::file);
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(picked->path, fs::canonical(m_temp / "outside/secret.zarn"));
    EXPECT_EQ(picked->kind, PickedPath::Kind::file);
    // A FIFO, a folder and an absent name: an existing parent folder is not enough for
    // `PickKind::file`.
    for (const fs::path& path : {m_temp / "home/pipe.zarn", m_temp / "outside", m_temp / "outside/none.zarn"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(pick_in_browser(path.string(), PickKind::file));
    }
}

// The browser lists the system's trees, but a pick there would hand the page their files to read or write:
// the accounts, the configuration, the process files, also through a link from the user's own folder.
TEST_F(FolderBrowserTest, RefusesPicksInTheSystemsOwnTrees) {
    fs::create_symlink("/etc/passwd", m_temp / "home/accounts.zarn");
    struct Case {
        std::string path;
        PickKind kind;
    };
    // The third row lies in the user's folder by name and is caught only once its link is
    // resolved. The save row names a new file, so its folder decides.
    for (const Case& row : std::vector<Case>{{"/etc/passwd", PickKind::file},
                                             {"/proc/self/environ", PickKind::file},
                                             {(m_temp / "home/accounts.zarn").string(), PickKind::file},
                                             {"/etc/zarn-new.zarn", PickKind::save},
                                             {"/usr/bin", PickKind::folder},
                                             {"/", PickKind::folder}}) {
        SCOPED_TRACE(row.path);
        const auto picked = pick_in_browser(row.path, row.kind);
        // Must be an ASSERT: reading `error()` from a pick that succeeded would be undefined
        // behaviour.
        ASSERT_FALSE(picked);
        // The message repeats the path as given, so for the link it names the link and not its
        // target.
        EXPECT_EQ(picked.error(), "forbidden path: " + row.path);
    }
}

}  // namespace
}  // namespace zarn::app::shell
