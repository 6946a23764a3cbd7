/*
 * Runs guard snapshots against real files in temporary folders, then checks the collection of tool
 * inputs and the pruning of stored identity files. The guard tests take a snapshot, change
 * something on disk or in the snapshot itself, and look at what survives. The byte count shows
 * whether content was really read, and a planted member name shows whether a listing was reused.
 * Listing times are set by hand relative to real change times, so no test has to wait for the
 * settle time.
 */
#include "engine/toolchain_identity/guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "engine/toolchain_identity/input_collection.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::toolchain_identity {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_tree_file;

// The map sorts its texts, so the tests can address entries by position in path order, whatever
// order the list was written in.
GuardPathMap map_of(const fs::path& root, std::initializer_list<std::string> texts) {
    GuardPathMap map;
    for (const std::string& text : texts) {
        map.emplace(text, root / text);
    }
    return map;
}

TEST(GuardObservation, DigestsWantedFilesUpTo64MiBAndReusesThemWhileUnchanged) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    write_tree_file(root / "tools" / "small", "abc");
    std::ofstream(root / "tools" / "limit").close();
    // Sets the exact size without writing the content: this file lies on the digest limit and the
    // next one a byte above it.
    fs::resize_file(root / "tools" / "limit", 67'108'864);
    std::ofstream(root / "tools" / "over").close();
    fs::resize_file(root / "tools" / "over", 67'108'865);

    const auto guard = observe_toolchain_guard_paths(
        root, map_of(root, {"tools", "tools/limit", "tools/over", "tools/small"}), {"tools", "tools/small"},
        nullptr, {"tools", "tools/limit", "tools/over", "tools/small"});
    ASSERT_TRUE(guard);
    ASSERT_EQ(guard->entries.size(), 4u);
    EXPECT_EQ(guard->entries[0].path, "tools");
    EXPECT_EQ(guard->entries[0].members.size(), 3u);
    // The folder was among the wanted paths too, yet a folder gets members and no digest.
    EXPECT_FALSE(guard->entries[0].content_digest);
    EXPECT_TRUE(guard->entries[1].content_digest);
    // Being too large leaves the digest out but does not fail the observation.
    EXPECT_FALSE(guard->entries[2].content_digest);
    EXPECT_TRUE(guard->entries[3].content_digest);
    // The bytes of "limit" and the three of "abc"; the file above the limit was not read.
    EXPECT_EQ(guard->content_bytes, 67'108'864u + 3u);

    // Unchanged files keep their digests without being read again; a touched one is read again.
    const auto again = reobserve_guard_snapshot(root, *guard);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->content_bytes, 0u);
    EXPECT_EQ(again->entries, guard->entries);
    // Just the modification time moves. That makes another version, so the three bytes are read
    // again although the digest comes out the same.
    fs::last_write_time(root / "tools" / "small", fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Starts from the first snapshot once more, so "limit" can still hand over its digest and adds
    // nothing to the count.
    const auto touched = reobserve_guard_snapshot(root, *guard);
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->content_bytes, 3u);
    EXPECT_EQ(touched->entries[3].content_digest, guard->entries[3].content_digest);
    EXPECT_NE(touched->entries[3].modified_ns, guard->entries[3].modified_ns);
}

TEST(GuardObservation, DigestsExactlyTheWantedPathsAmongOthers) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    for (const char* name : {"a", "b", "c", "d"}) {
        // Each file holds its own one-letter name, so the byte count below equals the number of
        // files read.
        write_tree_file(root / "tools" / name, name);
    }
    // Wanted texts before, between and after the observed ones, and one that is not observed.
    const auto guard = observe_toolchain_guard_paths(
        root, map_of(root, {"tools/a", "tools/b", "tools/c", "tools/d"}), {}, nullptr,
        {"aaa", "tools/b", "tools/bb", "tools/d", "zzz"});
    ASSERT_TRUE(guard);
    ASSERT_EQ(guard->entries.size(), 4u);
    EXPECT_FALSE(guard->entries[0].content_digest);
    EXPECT_TRUE(guard->entries[1].content_digest);
    // The walk has to pass both "tools/b" and "tools/bb" before it can tell that "tools/c" is not
    // wanted.
    EXPECT_FALSE(guard->entries[2].content_digest);
    EXPECT_TRUE(guard->entries[3].content_digest);
    EXPECT_EQ(guard->content_bytes, 2u);
}

TEST(GuardObservation, FailsForLinksMissingPathsAndInconsistentEarlierGuards) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    write_tree_file(root / "a" / "file", "x");
    fs::create_symlink(root / "a" / "file", root / "link");
    // The link's target is a readable file inside the root, so following the link would have made
    // this succeed.
    EXPECT_FALSE(observe_toolchain_guard_paths(root, map_of(root, {"link"}), {}, nullptr, {}));
    EXPECT_FALSE(observe_toolchain_guard_paths(root, map_of(root, {"missing"}), {}, nullptr, {}));
    fs::create_symlink(root / "a", root / "linked-folder");
    // A folder holding a link cannot be described.
    EXPECT_FALSE(list_directory_members(root));
    // The path "." stands for the root itself, whose listing fails because of the two links in it.
    EXPECT_FALSE(observe_toolchain_guard_paths(root, map_of(root, {"."}), {}, nullptr, {}));
    EXPECT_FALSE(
        observe_toolchain_guard_paths(root / "linked-folder", map_of(root, {"a/file"}), {}, nullptr, {}));

    // A consistent snapshot to start from: each case below spoils one thing in a copy of it.
    const auto guard = observe_toolchain_guard_paths(root, map_of(root, {"a", "a/file"}), {"a", "a/file"},
                                                     nullptr, {"a/file"});
    ASSERT_TRUE(guard);
    ToolchainGuardSnapshot missing_entry = *guard;
    // The path "b" now has no entry, so the entries no longer cover `paths`.
    missing_entry.paths.insert("b");
    EXPECT_FALSE(reobserve_guard_snapshot(root, missing_entry));
    ToolchainGuardSnapshot digest_on_folder = *guard;
    // Entry 0 is the folder "a"; the digest is borrowed from its file so that the value itself is
    // well formed.
    digest_on_folder.entries[0].content_digest = guard->entries[1].content_digest;
    EXPECT_FALSE(reobserve_guard_snapshot(root, digest_on_folder));
    // Without entries there is nothing to observe again, and that counts as a failure rather than
    // an empty success.
    EXPECT_FALSE(reobserve_guard_snapshot(root, ToolchainGuardSnapshot{}));
}

TEST(GuardObservation, KeepsAFoldersMembersOnlyWhenItsLastChangeSettledBeforeTheEarlierListing) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    write_tree_file(root / "tools" / "gcc", "x");
    const auto guard = observe_toolchain_guard_paths(root, map_of(root, {"tools"}), {"tools"}, nullptr, {});
    ASSERT_TRUE(guard);
    // The earlier listing is recognisable by a member the folder never held.
    ToolchainGuardSnapshot earlier = *guard;
    // The name sorts after "gcc", so the planted list keeps the order that real listings have.
    earlier.entries[0].members.push_back({"zz-earlier", documents::k_directory_member_file});
    // A change time cannot be set at will, so the time of the earlier listing is moved around it
    // instead.
    const auto members_when_listed = [&](std::int64_t after_change_ns) {
        struct stat status {};
        EXPECT_EQ(::stat((root / "tools").c_str(), &status), 0);
        earlier.observed_at_ns =
            status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec + after_change_ns;
        std::set<std::string> names;
        // A failed observation leaves the set empty, which matches no expected row and so cannot
        // pass unnoticed.
        if (const auto again = reobserve_guard_snapshot(root, earlier)) {
            for (const DirectoryMember& member : again->entries[0].members) {
                names.insert(member.name);
            }
        }
        return names;
    };
    using Names = std::set<std::string>;
    // The settle time of every file-identity reuse: 2 s, for listings as for contents.
    const struct {
        std::int64_t listed_after_change_ns;
        Names members;
    } rows[] = {
        {2'000'000'001, {"gcc", "zz-earlier"}},  // settled, unchanged
        {2'000'000'000, {"gcc"}},                // listed too soon after the change
        {1'500'000'000, {"gcc"}},
        {500'000'000, {"gcc"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.listed_after_change_ns);
        EXPECT_EQ(members_when_listed(row.listed_after_change_ns), row.members);
    }
    write_tree_file(root / "tools" / "ld", "y");  // a new member gives the folder a new change time
    // The helper reads the new change time and puts the listing far enough after it, so the settle
    // test passes. It is the version comparison that turns the old members down, and the fresh
    // listing lacks the planted name.
    EXPECT_EQ(members_when_listed(2'000'000'001), (Names{"gcc", "ld"}));
}

TEST(GuardObservation, HoldsInPlaceOnlyWhileEveryPathIsTheVersionItObserved) {
    // Reads the path itself and not a link's target, at the full precision the guard works with.
    const auto change_ns = [](const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0);
        return status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec;
    };
    // Puts a file's times back after a change, so that only its change time or identity tells.
    const auto keep_times = [](const fs::path& path, const auto& change) {
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        change();
        // Putting the times back is itself a change of the file's metadata, so the change time
        // still moves on and cannot be restored this way.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const struct {
        const char* change;
        std::function<void(const fs::path&)> apply;
        // Counted from the later of the two folders' change times, so 2,000,000,001 is the
        // smallest value at which both have settled.
        std::int64_t listed_after_change_ns;
        bool holds;
    } rows[] = {
        {"nothing", [](const fs::path&) {}, 2'000'000'001, true},
        {"folder listed too soon after its change", [](const fs::path&) {}, 2'000'000'000, false},
        {"file touched",
         [](const fs::path& root) {
             fs::last_write_time(root / "tools/bin/gcc",
                                 fs::file_time_type::clock::now() - std::chrono::hours(1));
         },
         2'000'000'001, false},
        {"file rewritten in place, times put back",
         [&](const fs::path& root) {
             // The new content has the same length as the old, so with the modification time
             // restored the size and times that programs usually compare give nothing away.
             keep_times(root / "tools/bin/gcc", [&] { write_tree_file(root / "tools/bin/gcc", "y"); });
         },
         2'000'000'001, false},
        {"file replaced by a rename, its and its folder's times put back",
         [&](const fs::path& root) {
             // The replacement has the same content and size. It is made directly in the root,
             // which is not one of the observed paths.
             write_tree_file(root / "gcc.new", "x");
             const fs::file_time_type written = fs::last_write_time(root / "tools/bin/gcc");
             // A rename into the folder updates the folder's modification time, so that is put
             // back as well as the file's own below. The inode of the file and the change time of
             // the folder still differ.
             keep_times(root / "tools/bin", [&] { fs::rename(root / "gcc.new", root / "tools/bin/gcc"); });
             fs::last_write_time(root / "tools/bin/gcc", written);
         },
         2'000'000'001, false},
        {"file made executable",
         [](const fs::path& root) {
             // Neither content nor modification time changes; the mode and the change time do.
             fs::permissions(root / "tools/bin/gcc", fs::perms::owner_exec, fs::perm_options::add);
         },
         2'000'000'001, false},
        {"member added to a folder",
         [](const fs::path& root) { write_tree_file(root / "tools/bin/ld", "y"); }, 2'000'000'001, false},
        {"file removed", [](const fs::path& root) { fs::remove(root / "tools/bin/gcc"); }, 2'000'000'001,
         false},
        {"folder replaced by a link",
         [](const fs::path& root) {
             // The link leads to the very folder that was observed, so following it would hide the
             // swap. The observed name has to be judged as a link.
             fs::rename(root / "tools/bin", root / "tools/elsewhere");
             fs::create_directory_symlink(root / "tools/elsewhere", root / "tools/bin");
         },
         2'000'000'001, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.change);
        TempDir temp;
        const fs::path root = fs::canonical(temp.path());
        write_tree_file(root / "tools/bin/gcc", "x");
        auto guard =
            observe_toolchain_guard_paths(root, map_of(root, {"tools", "tools/bin", "tools/bin/gcc"}),
                                          {"tools/bin/gcc"}, nullptr, {"tools/bin/gcc"});
        ASSERT_TRUE(guard);
        // Replaces the real start time, which would lie too close to the creation of these
        // folders. It is set before the change is applied, so later changes are measured against
        // it.
        guard->observed_at_ns =
            std::max(change_ns(root / "tools"), change_ns(root / "tools/bin")) + row.listed_after_change_ns;
        row.apply(root);
        EXPECT_EQ(guard_still_holds(root, *guard), row.holds);
        // What holds in place is what a full observation finds.
        if (row.holds) {
            // The fast check compares metadata alone, so its yes is backed here by a full
            // observation that must give equal entries.
            const auto again = reobserve_guard_snapshot(root, *guard);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->entries, guard->entries);
        }
    }
    // A missing root and an empty guard are each enough for false; the call must return normally
    // for both together.
    EXPECT_FALSE(guard_still_holds("/nonexistent-zarn-root", ToolchainGuardSnapshot{}));
}

TEST(ToolInputCollection, StrictCollectionRefusesLinksAndTheCriticalWalkSkipsThem) {
    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const fs::path tools = root / "packages" / "p" / "tools";
    // Five files, two of which the critical walk is expected to return. "gdb.exe" lies in a "bin"
    // folder and "other/gcc.exe" has a compiler's name, yet neither is expected.
    write_tree_file(tools / "gcc" / "1.0" / "bin" / "arm-none-eabi-g++.exe", "x");
    write_tree_file(tools / "gcc" / "1.0" / "bin" / "gdb.exe", "x");
    write_tree_file(tools / "gcc" / "1.0" / "deep" / "bin" / "gcc.exe", "x");
    write_tree_file(tools / "gcc" / "1.0" / "deep" / "other" / "gcc.exe", "x");
    write_tree_file(tools / "gcc" / "1.0" / "deep" / "other" / "x" / "y" / "cc1plus", "x");

    std::vector<fs::path> files;
    std::vector<fs::path> directories;
    collect_critical_tool_inputs(tools, files, directories);
    std::set<std::string> names;
    for (const fs::path& file : files) {
        names.insert(file.lexically_relative(tools).string());
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"gcc/1.0/bin/arm-none-eabi-g++.exe", "gcc/1.0/deep/bin/gcc.exe"}));

    const SelectedTool tool{"dependency:p/gcc/1.0", tools / "gcc" / "1.0", std::nullopt};
    PathSet strict_files;
    PathSet strict_directories;
    EXPECT_TRUE(collect_selected_tool_inputs(root, tool, strict_files, strict_directories));
    // The strict collection takes all five files, whatever their name or depth.
    EXPECT_EQ(strict_files.size(), 5u);

    fs::create_symlink(tools / "gcc" / "1.0" / "bin", tools / "gcc" / "1.0" / "linked");
    // One link inside the tool makes the strict collection fail as a whole, while the critical
    // walk below still returns its two files.
    EXPECT_FALSE(collect_selected_tool_inputs(root, tool, strict_files, strict_directories));
    // Emptied so that the count below covers the second walk alone.
    files.clear();
    collect_critical_tool_inputs(tools, files, directories);
    EXPECT_EQ(files.size(), 2u);

    // A tool folder that is itself a link is refused even though its target lies inside the root.
    fs::create_symlink(tools / "gcc" / "1.0", tools / "gcc" / "2.0");
    EXPECT_FALSE(tool_root_inside_sysroot(root, tools / "gcc" / "2.0"));
    // The root does not count as lying inside itself.
    EXPECT_FALSE(tool_root_inside_sysroot(root, root));
    EXPECT_TRUE(tool_root_inside_sysroot(root, tools / "gcc" / "1.0"));
    // The "-cn" ending of the version folder is dropped and the rest of the path stays. The path
    // is not created here, so the text alone decides.
    EXPECT_EQ(portable_tool_path_text("packages/esp32/tools/x/3.3.6-cn/bin"),
              "packages/esp32/tools/x/3.3.6/bin");
}

TEST(ToolInputCollection, PathPredicates) {
    // Upper-case endings count as well, while headers, files without an ending and ".ino" do not.
    for (const auto& [name, source] : std::vector<std::pair<std::string, bool>>{{"a.c", true},
                                                                                {"a.S", true},
                                                                                {"a.CPP", true},
                                                                                {"a.cxx", true},
                                                                                {"a.cc", true},
                                                                                {"a.h", false},
                                                                                {"Makefile", false},
                                                                                {"a.ino", false}}) {
        EXPECT_EQ(is_c_family_source_file(name), source) << name;
    }
    // Asks for the direct parent: "/a/b" is an ancestor of "/a/b/d/c.o" but not its parent.
    EXPECT_TRUE(has_parent_directory("/a/b", "/a/b/c.o"));
    EXPECT_FALSE(has_parent_directory("/a/b", "/a/b/d/c.o"));

    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    write_tree_file(root / "build" / "core.a", "x");
    // The quotes belong to the argument as passed, and the relative name is taken from the folder
    // given first. The next case uses single quotes around an absolute path.
    EXPECT_TRUE(link_argument_names_path(root / "build", root / "build" / "core.a", "\"core.a\""));
    EXPECT_TRUE(link_argument_names_path(root, root / "build" / "core.a",
                                         "'" + (root / "build/core.a").string() + "'"));
    EXPECT_FALSE(link_argument_names_path(root, root / "build" / "core.a", "missing.a"));
}

TEST(IdentityFolderPruning, KeepsTheNewest24AndRemovesStaleTemporaryFiles) {
    TempDir temp;
    const fs::path folder = temp / "ids";
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    for (int index = 0; index < 30; ++index) {
        const fs::path file = folder / ("toolchain-identity-v6-scope-" + std::to_string(index) + ".json");
        write_tree_file(file, "{}");
        // File n is n minutes old, so the newest 24 are numbers 0 to 23 and the other six have to
        // go.
        fs::last_write_time(file, now - std::chrono::minutes(index));
    }
    write_tree_file(folder / ".zarn-tmp-toolchain-identity-1-2-3", "");
    // `now` was read earlier, so this file is at least 3600 s old when pruning runs. The other
    // temporary file stays under that age by 100 s, enough to keep a slow run from tipping it
    // over.
    fs::last_write_time(folder / ".zarn-tmp-toolchain-identity-1-2-3", now - std::chrono::seconds(3600));
    write_tree_file(folder / ".zarn-tmp-toolchain-identity-1-2-4", "");
    fs::last_write_time(folder / ".zarn-tmp-toolchain-identity-1-2-4", now - std::chrono::seconds(3500));
    write_tree_file(folder / "unrelated.txt", "");

    EXPECT_TRUE(prune_toolchain_identity_directory(folder));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        left.insert(entry.path().filename().string());
    }
    // The 24 newest identity files, the younger temporary file and "unrelated.txt", whose name
    // matches neither pattern.
    EXPECT_EQ(left.size(), 24u + 2u);
    EXPECT_TRUE(left.contains("toolchain-identity-v6-scope-23.json"));
    EXPECT_FALSE(left.contains("toolchain-identity-v6-scope-24.json"));
    EXPECT_FALSE(left.contains(".zarn-tmp-toolchain-identity-1-2-3"));
    EXPECT_TRUE(left.contains(".zarn-tmp-toolchain-identity-1-2-4"));

    // A folder with an identity file's name makes every prune report an unsafe folder; a link is deleted.
    fs::create_directories(folder / "toolchain-identity-v6-x.json");
    EXPECT_FALSE(prune_toolchain_identity_directory(folder));
    // The folder is reported but left in place, so it has to be removed by hand before the link
    // case.
    EXPECT_TRUE(fs::exists(folder / "toolchain-identity-v6-x.json"));
    fs::remove(folder / "toolchain-identity-v6-x.json");
    fs::create_symlink(folder / "unrelated.txt", folder / "toolchain-identity-v6-y.json");
    EXPECT_FALSE(prune_toolchain_identity_directory(folder));
    // Looks at the link itself, so a link left behind would be seen whatever became of its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "toolchain-identity-v6-y.json")));
    // The link is gone after the previous call, so the same folder now prunes without complaint.
    EXPECT_TRUE(prune_toolchain_identity_directory(folder));
}

TEST(GuardObservation, ChangeMarkersCountHundredNanosecondsSince1601) {
    // One second after 1970 plus 250 ns: the final 2 stands for 200 ns, and the remaining 50 ns
    // are cut off, not rounded.
    EXPECT_EQ(change_marker_from_nanoseconds(1'000'000'250),
              (documents::ToolchainIdentityChangeMarker{116444736010000002, 0}));
}

}  // namespace
}  // namespace zarn::engine::toolchain_identity
