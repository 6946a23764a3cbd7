/*
 * Checks the tree walk against real files, folders, links, a FIFO and a socket built in a
 * temporary folder for each test. Most tests turn the walk's answer into short text lines with
 * `described` and compare them with an expected list, so kind, flags and order are checked
 * together. Where an error code matters, the tests read the entries themselves. `make_tree` builds
 * the tree that several tests share, and its names are chosen so that byte order fixes which of
 * two ways to a folder comes first.
 */
#include "platform/fs/tree_walk.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// Missing parent folders are created first, so a test can name a deep path in one call.
void put(const stdfs::path& file, std::string_view content) {
    stdfs::create_directories(file.parent_path());
    write_file(file, content);
}

// Each entry below the root as "relative kind[ link][ unlisted][ listed only]", in the walk's order.
std::vector<std::string> described(const stdfs::path& root, const std::vector<EntryIdentity>& entries) {
    // `at` throws for a kind that is not in this table, so an unknown kind ends the test instead
    // of giving a line with a gap.
    static const std::map<WalkKind, std::string> kinds = {{WalkKind::missing, "missing"},
                                                          {WalkKind::file, "file"},
                                                          {WalkKind::folder, "folder"},
                                                          {WalkKind::link, "link"},
                                                          {WalkKind::special, "special"}};
    std::vector<std::string> lines;
    for (const EntryIdentity& entry : entries) {
        // The root is left out because its path differs from run to run; its relative path would
        // be empty.
        if (entry.level == 0) {
            continue;
        }
        // The kind comes before the flags, so a recorded link reads "to_file link link" (kind,
        // then flag), while the same link followed reads "to_file file link".
        lines.push_back(std::string(entry.relative_to(root.native())) + " " + kinds.at(entry.kind) +
                        (entry.link ? " link" : "") + (entry.unlisted ? " unlisted" : "") +
                        (entry.looked_at() ? "" : " listed only"));
    }
    return lines;
}

// A tree with every kind a walk meets: deep files, a dot folder, links to a file, a folder, nowhere and
// back up, and a FIFO.
void make_tree(const stdfs::path& root) {
    // This call also creates `b`, which the link `b/up` below needs as its parent.
    put(root / "b/deep/x.h", "x");
    put(root / "a.txt", "a");
    put(root / ".git/config", "c");
    stdfs::create_symlink(root / "a.txt", root / "to_file");
    stdfs::create_directory_symlink(root / "b", root / "to_folder");
    // Nothing creates `nowhere`, so this link leads to no entry: it is a plain link when recorded
    // and missing when followed.
    stdfs::create_symlink(root / "nowhere", root / "dangling");
    // The link leads from inside `b` back to the root; a walk that follows links would go round
    // for ever without the rule that a folder is entered once.
    stdfs::create_directory_symlink(root, root / "b/up");
    // A failed ASSERT leaves only this helper; the calling test goes on and then fails on its
    // comparison.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
}

TEST(TreeWalk, EachRuleDecidesWhatIsEnteredAndHowLinksCount) {
    struct Row {
        std::string name;
        WalkRules rules;
        std::vector<std::string> expected;
    };
    // Expected lines are in byte order at each level, with a folder's entries right after it:
    // ".git" comes before "a.txt" because a dot sorts before letters. That order also decides the
    // second row: `b` is entered before `to_folder` is reached, so the link is the second way to
    // the folder and is recorded unlisted. An empty rules entry takes the defaults.
    const std::vector<Row> rows = {
        {"links recorded, whole tree",
         {},
         {".git folder", ".git/config file", "a.txt file", "b folder", "b/deep folder", "b/deep/x.h file",
          "b/up link link", "dangling link link", "fifo special", "to_file link link", "to_folder link link"}},
        {"links followed: a loop back up and a second way to a folder are recorded, not entered",
         {.links = WalkLinks::follow, .enter_dot_folders = false},
         {".git folder", "a.txt file", "b folder", "b/deep folder", "b/deep/x.h file", "b/up folder link unlisted",
          "dangling missing link", "fifo special", "to_file file link", "to_folder folder link unlisted"}},
        {"one file looked at: the others listed by name, every link, folder and special file looked at",
         {.looks_at_file = [](std::string_view name) { return name == "x.h"; }},
         {".git folder", ".git/config file listed only", "a.txt file listed only", "b folder", "b/deep folder",
          "b/deep/x.h file", "b/up link link", "dangling link link", "fifo special", "to_file link link",
          "to_folder link link"}},
        {"one level",
         {.depth = 1},
         {".git folder", "a.txt file", "b folder", "dangling link link", "fifo special", "to_file link link",
          "to_folder link link"}},
    };
    // One tree serves all the rows, since a walk without a visitor changes nothing in it.
    TempDir dir;
    make_tree(dir.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(described(dir.path(), walk_tree(dir.path(), row.rules)), row.expected);
    }
}

// The loop back to the root and the second way to `b` both carry ELOOP, and the link to nowhere
// carries ENOENT. A code of 0 stands for no error, which every remaining entry must have, the FIFO
// included.
TEST(TreeWalk, AFolderWalkedAlreadyCarriesItsErrorAndEveryOtherEntryNone) {
    TempDir dir;
    make_tree(dir.path());
    for (const EntryIdentity& entry : walk_tree(dir.path(), {.links = WalkLinks::follow})) {
        SCOPED_TRACE(entry.path);
        const bool loop = entry.path.ends_with("/up") || entry.path.ends_with("/to_folder");
        const bool dangling = entry.path.ends_with("/dangling");
        EXPECT_EQ(entry.error, SystemError{loop ? ELOOP : dangling ? ENOENT : 0});
    }
}

// A library holding a link to a system folder, and two links to one tree outside it.
TEST(TreeWalk, AWalkThatFollowsLinksStaysOnTheRootsDeviceAndEntersAFolderOnce) {
    TempDir dir;
    const stdfs::path library = dir.path() / "Lib";
    put(dir.path() / "shared/s.h", "s");
    put(library / "src/lib.h", "l");
    stdfs::create_directory_symlink(dir.path() / "shared", library / "one");
    stdfs::create_directory_symlink(dir.path() / "shared", library / "two");
    stdfs::create_directory_symlink("/dev", library / "x");
    // The device rule can only be seen when /dev is on another device than the temporary folder.
    // The test therefore compares both device numbers first and stops if they are equal.
    struct stat dev {};
    ASSERT_EQ(::stat("/dev", &dev), 0);
    struct stat own {};
    ASSERT_EQ(::stat(dir.path().c_str(), &own), 0);
    ASSERT_NE(dev.st_dev, own.st_dev) << "the test needs /dev on a device of its own";

    // The depth limit keeps the walk short even if it did enter /dev. `one` sorts before `two`, so
    // the shared folder is listed under `one` only.
    const std::vector<EntryIdentity> entries = walk_tree(library, {.depth = 3, .links = WalkLinks::follow});
    EXPECT_EQ(described(library, entries),
              (std::vector<std::string>{"one folder link", "one/s.h file", "src folder", "src/lib.h file",
                                        "two folder link unlisted", "x folder link unlisted"}));
    // `x` sorts last among the root's entries and has no listing, so it is the final entry.
    EXPECT_EQ(entries.back().error, SystemError{EXDEV});
}

// The visitor stands for whatever else changes the tree between a folder's look and its opening.
TEST(TreeWalk, AFolderReplacedAfterItWasLookedAtIsNotListed) {
    for (const WalkLinks links : {WalkLinks::record, WalkLinks::follow}) {
        SCOPED_TRACE(links == WalkLinks::record ? "links recorded" : "links followed");
        TempDir dir;
        put(dir.path() / "a/mine.h", "a");
        put(dir.path() / "b/other.h", "b");
        const std::vector<EntryIdentity> entries =
            walk_tree(dir.path(), {.links = links}, [&dir](const EntryIdentity& entry) {
                // The visitor runs after `a` was looked at and before it is opened. The two
                // renames put the former `b` under the name `a`, so the folder found on opening is
                // not the one looked at.
                if (entry.path.ends_with("/a")) {
                    stdfs::rename(dir.path() / "a", dir.path() / "c");
                    stdfs::rename(dir.path() / "b", dir.path() / "a");
                }
                return WalkStep::enter;
            });
        // The root's listing was taken before the renames: it still names `b`, which is now
        // missing, and does not know `c`. Index 0 is the root, so index 1 is `a`.
        EXPECT_EQ(described(dir.path(), entries), (std::vector<std::string>{"a folder unlisted", "b missing"}));
        EXPECT_EQ(entries[1].error, SystemError{ESTALE});
    }
}

// Staying out leaves the folder itself in the answer and drops what is below it. Stopping keeps
// the entry it was answered for and drops everything after it.
TEST(TreeWalk, TheVisitorKeepsOutAndStops) {
    TempDir dir;
    make_tree(dir.path());
    const std::vector<EntryIdentity> kept_out = walk_tree(dir.path(), {}, [](const EntryIdentity& entry) {
        return entry.path.ends_with("/b") ? WalkStep::stay_out : WalkStep::enter;
    });
    EXPECT_EQ(described(dir.path(), kept_out),
              (std::vector<std::string>{".git folder", ".git/config file", "a.txt file", "b folder",
                                        "dangling link link", "fifo special", "to_file link link",
                                        "to_folder link link"}));
    const std::vector<EntryIdentity> stopped = walk_tree(dir.path(), {}, [](const EntryIdentity& entry) {
        return entry.path.ends_with("/a.txt") ? WalkStep::stop : WalkStep::enter;
    });
    EXPECT_EQ(described(dir.path(), stopped),
              (std::vector<std::string>{".git folder", ".git/config file", "a.txt file"}));
}

// The refused entry is the last one the visitor sees, and its error replaces the whole list. A
// visitor that enters everything must give the same entries as a walk without a visitor, versions
// included.
TEST(TreeWalk, AVisitorsRefusalEndsTheWalkAndIsItsAnswer) {
    TempDir dir;
    make_tree(dir.path());
    std::vector<std::string> seen;
    const auto refused = walk_tree_checked(dir.path(), {}, [&](const EntryIdentity& entry) -> Result<WalkStep> {
        seen.emplace_back(entry.relative_to(dir.path().native()));
        if (entry.path.ends_with("/a.txt")) {
            return fail("refused {}", seen.back());
        }
        return WalkStep::enter;
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "refused a.txt");
    EXPECT_EQ(seen, (std::vector<std::string>{".git", ".git/config", "a.txt"}));
    const auto walked = walk_tree_checked(dir.path(), {}, [](const EntryIdentity&) -> Result<WalkStep> {
        return WalkStep::enter;
    });
    ASSERT_TRUE(walked);
    EXPECT_EQ(*walked, walk_tree(dir.path(), {}));
}

// Twenty libraries give the walk many root entries to share out. Byte order puts Lib10 before
// Lib2, so the result cannot simply follow the order of creation.
TEST(TreeWalk, SideBySideGivesTheSameEntriesInTheSameOrder) {
    TempDir dir;
    for (int index = 0; index < 20; ++index) {
        put(dir.path() / ("Lib" + std::to_string(index)) / "src" / "lib.h", "int x;\n");
    }
    EXPECT_EQ(walk_tree(dir.path(), {.side_by_side = true}), walk_tree(dir.path(), {}));
}

TEST(TreeWalk, AnUnlistableFolderAMissingRootAndASocketGetAVerdict) {
    TempDir dir;
    put(dir.path() / "closed/secret.h", "");
    // Mode 0 takes away the right to list the folder; it is given back after the walk so that the
    // folder can be emptied again.
    ASSERT_EQ(::chmod((dir.path() / "closed").c_str(), 0), 0);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir.path() / "socket").native();
    // At most one byte less than the field is copied, so the last byte of the zeroed address still
    // ends the path.
    socket_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // Binding is what creates the socket's entry in the folder; it stays there after the
    // descriptor is closed.
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const std::vector<std::string> lines = described(dir.path(), walk_tree(dir.path(), {}));
    ::close(socket);
    ::chmod((dir.path() / "closed").c_str(), 0700);
    // Root reads every folder: a folder it cannot list is seen only without that right.
    const std::string closed = ::geteuid() == 0 ? "closed folder" : "closed folder unlisted";
    // Only the first and last lines are compared, because a run as root also lists the file inside
    // `closed`. "closed" sorts before "socket".
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().substr(0, closed.size()), closed);
    EXPECT_EQ(lines.back(), "socket special");

    // A root that does not exist still yields one entry, the root itself, which carries the
    // reason.
    const std::vector<EntryIdentity> missing = walk_tree(dir.path() / "gone", {});
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing.front().kind, WalkKind::missing);
    EXPECT_FALSE(missing.front().version);
    EXPECT_EQ(missing.front().error, SystemError{ENOENT});
}

}  // namespace
}  // namespace zarn::platform::fs
