/*
 * Runs the sweep over real directory trees and checks what is gone and what remains. One table
 * names each swept place together with entries left by killed writes, entries still held by a
 * running write and entries of the user with similar names. The first test lays out the whole
 * table in one tree. The others take the killed-write rows and bring in symbolic links, in the
 * place of a swept folder, above it, or under a leftover's name, to show that nothing outside the
 * roots is lost.
 */
#include "app/leftovers/leftover_sweep.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/owned_folder.hpp"
#include "platform/fs/temp_file.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::leftovers {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// The same UUID in its two spellings, dashed here and bare below, since different writers use
// different ones.
constexpr std::string_view k_uuid = "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr std::string_view k_hex = "0f8e4c1a2b3d4e5f8a9b0c1d2e3f4a5b";

// The CLI's configuration puts the sketchbook outside the toolchain root, as a user may.
struct Tree {
    // The sketchbook is set relative to the toolchain folder, so it ends up beside it, where
    // sketchbook() looks. `temp` has to stay declared before `roots`, whose paths are built from
    // it.
    Tree() { write_tree_file(temp / "toolchain" / "arduino-cli.yaml", "directories:\n  user: ../Arduino\n"); }
    TempDir temp;
    LeftoverRoots roots{.data_root = temp / "data",
                        .desktop_data_root = temp / "desktop",
                        .boards_root = temp / "desktop" / "Zarn" / "boards",
                        .temp_root = temp / "run",
                        .toolchain_root = temp / "toolchain"};
};

// Decides the expected outcome: only entries by_a_killed_write may disappear.
enum class Made { by_a_killed_write, by_a_running_write, by_the_user };

struct Entry {
    const char* name;
    // A function and not a path, because each test, and in places each row, makes its own Tree
    // with other roots.
    fs::path (*where)(const LeftoverRoots&);
    std::string relative;
    bool folder;
    Made made;
};

fs::path user_scope(const LeftoverRoots& roots) {
    return roots.data_root / "libraries" / "user";
}
fs::path package_libraries(const LeftoverRoots& roots) {
    return roots.data_root / "board-package-libraries";
}
fs::path boards(const LeftoverRoots& roots) {
    return roots.boards_root;
}
// Spells out the "../Arduino" of the configuration, with the "libraries" folder the sweep adds to
// it.
fs::path sketchbook(const LeftoverRoots& roots) {
    return roots.toolchain_root / ".." / "Arduino" / "libraries";
}
fs::path zip_gate(const LeftoverRoots& roots) {
    return roots.temp_root / "ZARN_ArduinoZipGate";
}
// Also compared by address in the link test, to tell the one place that is itself a root.
fs::path desktop(const LeftoverRoots& roots) {
    return roots.desktop_data_root;
}
fs::path compile_state(const LeftoverRoots& roots) {
    return roots.toolchain_root / "state";
}

// Joins the pieces of a name. An extractor's staging folder is a dot, the destination's name,
// ".zarn-extract-" and bare digits, so a destination that itself begins with a dot gives two dots,
// as in "..zarn-staging-".
std::string text(std::string_view a, std::string_view b = "", std::string_view c = "",
                 std::string_view d = "") {
    return std::string(a).append(b).append(c).append(d);
}

// Each place of the sweep with the shapes it removes and the like entries it keeps.
const std::vector<Entry> k_entries = {
    {"library staging", user_scope, text(".zarn-staging-", k_uuid), true, Made::by_a_killed_write},
    {"library extraction", user_scope, text("_temp_", k_uuid), true, Made::by_a_killed_write},
    {"package library staging", package_libraries, text(".zarn-staging-", k_uuid), true,
     Made::by_a_killed_write},
    {"board import extraction", boards, text("_temp_", k_uuid), true, Made::by_a_killed_write},
    {"board import extractor staging", boards, text("._temp_", k_uuid, ".zarn-extract-", k_hex), true,
     Made::by_a_killed_write},
    {"CLI library staging", sketchbook, text(".zarn-staging-", k_hex), true, Made::by_a_killed_write},
    {"CLI ZIP extractor staging", sketchbook, text("..zarn-staging-", k_hex, ".zarn-extract-", k_hex),
     true, Made::by_a_killed_write},
    {"ZIP gate inspection", zip_gate, std::string(k_uuid), true, Made::by_a_killed_write},
    {"ZIP gate extractor staging", zip_gate, text(".", k_uuid, ".zarn-extract-", k_hex), true,
     Made::by_a_killed_write},
    {"board success history write", desktop, text("board-success-history.", k_uuid, ".tmp"), false,
     Made::by_a_killed_write},
    {"prewarm hotset write", compile_state, text("prewarm_hotset_v2.json.tmp-", k_uuid), false,
     Made::by_a_killed_write},
    {"running CLI library staging", sketchbook,
     text(".zarn-staging-", "1f8e4c1a2b3d4e5f8a9b0c1d2e3f4a5b"), true, Made::by_a_running_write},
    {"running ZIP gate inspection", zip_gate, "1f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b", true,
     Made::by_a_running_write},
    {"running history write", desktop, "board-success-history.1f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b.tmp",
     false, Made::by_a_running_write},
    {"running hotset write", compile_state,
     "prewarm_hotset_v2.json.tmp-1f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b", false, Made::by_a_running_write},
    {"hotset itself", compile_state, "prewarm_hotset_v2.json", false, Made::by_the_user},
    {"installed sketchbook library", sketchbook, "Servo", true, Made::by_the_user},
    {"user's staging-like folder", sketchbook, ".zarn-staging-notes", true, Made::by_the_user},
    {"user's extract-like folder", sketchbook, ".Servo.zarn-extract-notes", true, Made::by_the_user},
    {"history itself", desktop, "board-success-history.v1.json", false, Made::by_the_user},
    {"user's history-like file", desktop, "board-success-history.backup.tmp", false, Made::by_the_user},
    {"user's folder in the gate", zip_gate, "notes", true, Made::by_the_user},
};

// What a killed write leaves goes, wherever the product makes it; the same shapes of a write still
// running, and the user's own entries of like names, stay.
TEST(LeftoverSweep, RemovesWhatKilledWritesLeftAndNothingElse) {
    const std::vector<Entry>& entries = k_entries;
    Tree tree;
    // A leftover's content is removed as it is: a link inside leads nowhere the sweep goes.
    write_tree_file(tree.temp / "kept" / "notes.txt", "mine\n");
    // Both lists keep the locks of the running writes and have to outlive the sweep; if an entry
    // were released earlier, its folder or file would count as a leftover. Declared after `tree`,
    // they are also destroyed before it, so the locks are gone when the tree is removed.
    std::vector<std::unique_ptr<platform::fs::OwnedFolder>> held_folders;
    std::vector<platform::fs::TempFile> held_files;
    for (const Entry& entry : entries) {
        const fs::path path = entry.where(tree.roots) / entry.relative;
        if (entry.folder) {
            // The nested folder makes sure that whole trees are removed and not just empty
            // folders.
            write_tree_file(path / "x" / "half.h", "int half;\n");
            fs::create_directory_symlink(tree.temp / "kept", path / "x" / "kept");
        } else if (entry.made != Made::by_a_running_write) {
            write_tree_file(path, "{}");
        }
        if (entry.made == Made::by_a_running_write && entry.folder) {
            // Takes hold of the folder just filled above, so it differs from an abandoned one only
            // by its lock.
            held_folders.push_back(std::make_unique<platform::fs::OwnedFolder>(path));
        } else if (entry.made == Made::by_a_running_write) {
            // The temporary file needs an existing parent, which may not be there yet, since no
            // other step makes it for this row.
            fs::create_directories(path.parent_path());
            auto file = platform::fs::TempFile::create(path.parent_path(), entry.relative);
            ASSERT_TRUE(file) << entry.name;
            held_files.push_back(std::move(*file));
        }
    }

    sweep_leftovers(tree.roots);
    for (const Entry& entry : entries) {
        // One comparison covers both directions: a killed write's entry has to be gone, every
        // other one has to be there still.
        EXPECT_EQ(fs::exists(entry.where(tree.roots) / entry.relative), entry.made != Made::by_a_killed_write)
            << entry.name;
    }
    // Each folder entry held a link to "kept", so a removal that went through a link would have
    // taken this file.
    EXPECT_EQ(zarn::testing::read_file(tree.temp / "kept" / "notes.txt"), "mine\n");
}

// Writes what a killed write of `entry` leaves, at `path`.
void leave(const Entry& entry, const fs::path& path) {
    if (entry.folder) {
        write_tree_file(path / "x" / "half.h", "int half;\n");
    } else {
        write_tree_file(path, "{}");
    }
}

// A place the sweep trusts only from its root: a link put in the place of the folder, or of a folder
// between the root and it, leads the sweep nowhere; the leftovers of the folder it leads to stay.
TEST(LeftoverSweep, FollowsNoLinkPutInThePlaceOfASweptFolder) {
    for (const Entry& entry : k_entries) {
        // Running writes and user entries would stay in any case and would prove nothing about
        // links.
        if (entry.made != Made::by_a_killed_write || entry.where == desktop) {
            continue;  // the desktop data root is a root, taken as it is
        }
        SCOPED_TRACE(entry.name);
        Tree tree;
        const fs::path outside = tree.temp / "outside";
        // The leftover has a name the sweep would remove, so only the link on the way to it can be
        // what saves it.
        leave(entry, outside / entry.relative);
        const fs::path place = entry.where(tree.roots);
        // Makes the parent only: the place itself must not exist, or the link could not be created
        // there.
        fs::create_directories(place.parent_path());
        fs::create_directory_symlink(outside, place);
        sweep_leftovers(tree.roots);
        EXPECT_TRUE(fs::exists(outside / entry.relative));
    }
    // Here the link sits one level above the swept folder. In the second row "Zarn" leads outside
    // and "boards" is a real folder behind it, so checking the last folder alone would miss the
    // link.
    const struct {
        const char* name;
        fs::path (*root)(const LeftoverRoots&);
        const char* linked;
        const char* place;
    } links_above[] = {
        {"the data root's libraries", [](const LeftoverRoots& roots) { return roots.data_root; }, "libraries",
         "user"},
        {"the desktop data root's boards", desktop, "Zarn", "boards"},
    };
    for (const auto& row : links_above) {
        SCOPED_TRACE(row.name);
        Tree tree;
        const fs::path outside = tree.temp / "outside";
        const fs::path leftover = outside / row.place / text(".zarn-staging-", k_uuid);
        write_tree_file(leftover / "half.h", "int half;\n");
        // Creates no more than the root; everything below it is reached through the link.
        fs::create_directories(row.root(tree.roots));
        fs::create_directory_symlink(outside, row.root(tree.roots) / row.linked);
        sweep_leftovers(tree.roots);
        EXPECT_TRUE(fs::exists(leftover / "half.h"));
    }
}

// A leftover-named link in a swept folder goes as itself; the folder it leads to keeps its content.
TEST(LeftoverSweep, RemovesALeftoverNamedLinkAndNotWhereItLeads) {
    Tree tree;
    const fs::path outside = tree.temp / "outside";
    write_tree_file(outside / "notes.txt", "mine\n");
    for (const Entry& entry : k_entries) {
        if (entry.made != Made::by_a_killed_write) {
            continue;
        }
        // This time the swept folder is real and only the entry in it is a link, also for the rows
        // whose leftover is normally a file.
        const fs::path place = entry.where(tree.roots);
        fs::create_directories(place);
        fs::create_symlink(outside, place / entry.relative);
    }
    sweep_leftovers(tree.roots);
    for (const Entry& entry : k_entries) {
        if (entry.made == Made::by_a_killed_write) {
            SCOPED_TRACE(entry.name);
            std::error_code error;
            // symlink_status looks at the link itself and not at its target, so a link left behind
            // is noticed whatever it leads to.
            EXPECT_FALSE(fs::exists(fs::symlink_status(entry.where(tree.roots) / entry.relative, error)));
        }
    }
    // All the links lead to this one folder, so a single removal that followed its link would show
    // here.
    EXPECT_EQ(zarn::testing::read_file(outside / "notes.txt"), "mine\n");
}

}  // namespace
}  // namespace zarn::app::leftovers
