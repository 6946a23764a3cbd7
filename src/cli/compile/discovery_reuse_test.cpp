/*
 * Checks that discovery keys ignore where the folders lie but follow the other inputs, and that a
 * kept entry is answered only while it is whole and the searched files are unchanged.
 * `store_discovery` reports nothing, so the tests see a refusal to keep through `load_discovery`
 * finding no entry. The entry tests work on real files in temporary folders, and the time passed
 * as the discovery's start decides whether those files count as settled.
 */
#include "cli/compile/discovery_reuse.hpp"

#include <sys/stat.h>

#include <ctime>
#include <functional>

#include <gtest/gtest.h>

#include "platform/fs/fake_disk.hpp"
#include "platform/fs/file_access.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::compile {
namespace {

namespace fs = std::filesystem;

// The build cache in `folder`.
BuildCache cache_in(const fs::path& folder) {
    BuildCacheSettings settings;
    settings.folder = folder;
    auto cache = BuildCache::open(settings);
    EXPECT_TRUE(cache) << cache.error().message;
    return std::move(*cache);
}

// Both folders occur in the arguments, the file names and the #line text.
// /build/one/sketch/a.ino.cpp.merged and /build/two/sketch/a.ino.cpp.merged, for example, become
// the same text once the build folder is replaced by its placeholder.
TEST(DiscoveryKey, NamesTheSameDiscoveryWhereverTheSketchAndTheBuildFolderAre) {
    const auto inputs = [](const std::string& sketch, const std::string& build) {
        return DiscoveryInputs{.build_path = build,
                               .sketch_folder = sketch,
                               .preprocessor = {"avr-g++", "-E", "-I/core", build + "/source"},
                               .architecture = "avr",
                               .sources = {{build + "/sketch/a.ino.cpp.merged",
                                            "#include <Wire.h>\n#line 1 \"" + sketch + "/a.ino\"\n"},
                                           {sketch + "/a.h", "int a;\n"}},
                               .libraries = {"/libraries/Wire"}};
    };
    const DiscoveryInputs one = inputs("/one/a", "/build/one");
    EXPECT_EQ(discovery_key(one), discovery_key(inputs("/two/a", "/build/two")));
    // One change per kind of input; a key that missed one would answer a discovery made for other
    // inputs.
    const std::vector<std::pair<std::string_view, void (*)(DiscoveryInputs&)>> changes{
        {"another flag",
         [](DiscoveryInputs& in) { in.preprocessor.insert(in.preprocessor.begin() + 2, "-DX"); }},
        {"another architecture", [](DiscoveryInputs& in) { in.architecture = "samd"; }},
        {"a sketch header edited",
         [](DiscoveryInputs& in) { in.sources.back().second = "#include <SPI.h>\n"; }},
        {"a library more", [](DiscoveryInputs& in) { in.libraries.push_back("/libraries/SPI"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Each change starts from a fresh copy, so a different key can come only from that one
        // change.
        DiscoveryInputs changed = one;
        change(changed);
        EXPECT_NE(discovery_key(changed), discovery_key(one));
    }
}

TEST(DiscoveryEntry, IsReadOnlyWhole) {
    zarn::testing::TempDir folder;
    const fs::path build = folder / "build";
    const fs::path entry = folder / "discovery" / "entry";
    const std::vector<IncludeCacheEntry> steps{{"", "", "/core"},
                                               {(build / "sketch" / "a.ino.cpp.merged").string(), "", ""}};
    // With no searched folders the entry holds only step lines and the end line, so whether it
    // loads depends on its text alone, and no file's change time can keep it from being stored.
    store_discovery(cache_in(folder.path()), entry, build, steps, {}, platform::fs::file_clock_now());
    ASSERT_EQ(load_discovery(entry, build), steps);
    const fs::path other = folder / "other";
    // The entry holds a placeholder for the build folder, so the same file read for another folder
    // gives paths below that one.
    EXPECT_EQ(load_discovery(entry, other)->back().source_file,
              (other / "sketch" / "a.ino.cpp.merged").string());

    const std::string whole = zarn::testing::read_file(entry);
    // The first damage below cuts four bytes, which is exactly the last line, "end" with its
    // newline.
    ASSERT_TRUE(whole.ends_with("\nend\n")) << whole;
    // In turn: the end line missing, a step after the end, the first line alone, an end line
    // before everything, and an empty file. The second and fourth fail because a line follows the
    // end, the others because no end is reached.
    for (const std::string& damaged :
         {whole.substr(0, whole.size() - 4), whole + "step\tx\ty\tz\n", whole.substr(0, whole.find('\n') + 1),
          "end\n" + whole, std::string()}) {
        SCOPED_TRACE(damaged);
        zarn::testing::write_file(entry, damaged);
        EXPECT_FALSE(load_discovery(entry, build));
    }
}

// A header edited while a long discovery ran (here: one begun before the edit, kept more than the
// settling time after it) may have been read before the edit: its discovery is not kept.
TEST(DiscoveryEntry, IsNotKeptWhenAFileChangedAfterTheDiscoveryBegan) {
    zarn::testing::TempDir folder;
    const fs::path build = folder / "build";
    const fs::path library = folder / "libraries" / "Alpha";
    const fs::path entry = folder / "discovery" / "entry";
    const std::vector<IncludeCacheEntry> steps{{(build / "sketch" / "a.ino.cpp.merged").string(), "", ""}};
    fs::create_directories(library);
    platform::fs::testing::FakeDisk disk;
    // Taken before the header is written, so the header's change time falls after the start of the
    // discovery.
    const std::timespec began = platform::fs::file_clock_now();
    zarn::testing::write_file(library / "Alpha.h", "#include <Beta.h>\nint alpha();\n");
    disk.settle();

    store_discovery(cache_in(folder.path()), entry, build, steps, {library}, began);
    // `store_discovery` returned before writing, so there is no entry to load.
    EXPECT_FALSE(load_discovery(entry, build));
    // The same steps and files are kept now: only the start time differs, and it lies after the
    // edit has settled.
    store_discovery(cache_in(folder.path()), entry, build, steps, {library}, platform::fs::file_clock_now());
    EXPECT_EQ(load_discovery(entry, build), steps);
}

// What the compiler may read below a searched folder is vouched for by identity: a link by its own and
// its target's, a pipe by its own without opening it; below a link to a folder nothing can be, so
// nothing is kept.
TEST(DiscoveryEntry, IsKeptOnlyWhileEveryEntryBelowTheFoldersIsVouchedFor) {
    // `kept` tells whether the entry loads straight after it was stored, before anything else is
    // touched.
    const struct {
        std::string_view name;
        std::function<void(const fs::path& library, const fs::path& elsewhere)> add;
        bool kept;
    } rows[] = {
        {"a link to a header elsewhere",
         [](const fs::path& library, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / "Beta.h", library / "Beta.h");
         },
         true},
        {"a pipe",
         [](const fs::path& library, const fs::path&) {
             // Reading a pipe that has no writer would block, so a walk that opened it would hang
             // here. ASSERT_EQ leaves only this lambda, not the test.
             ASSERT_EQ(::mkfifo((library / "pipe.h").c_str(), 0600), 0);
         },
         true},
        {"a link that leads nowhere",
         [](const fs::path& library, const fs::path&) {
             // The link names itself, so following it reaches no file; its own identity is enough
             // to keep the entry.
             fs::create_symlink(library / "loop.h", library / "loop.h");
         },
         true},
        {"a link to a folder elsewhere",
         [](const fs::path& library, const fs::path& elsewhere) {
             // `file_line` gives none for a link to a folder, which stops the walk and leaves
             // nothing to store.
             fs::create_directory_symlink(elsewhere, library / "more");
         },
         false},
        {"a link back to the folder itself",
         [](const fs::path& library, const fs::path&) {
             // Following this link would lead back to the library again and again; it is refused
             // like other links to folders.
             fs::create_directory_symlink(library, library / "sub" / "up");
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zarn::testing::TempDir folder;
        const fs::path build = folder / "build";
        const fs::path library = folder / "libraries" / "Alpha";
        const fs::path elsewhere = folder / "elsewhere";
        const fs::path entry = folder / "discovery" / "entry";
        const std::vector<IncludeCacheEntry> steps{
            {(build / "sketch" / "a.ino.cpp.merged").string(), "", ""}};
        // Written before the row's own entry is added: the last row puts its link into `sub`, and
        // the first links to Beta.h.
        zarn::testing::write_tree_file(library / "sub" / "Alpha.h", "int alpha();\n");
        zarn::testing::write_tree_file(elsewhere / "Beta.h", "int beta();\n");
        row.add(library, elsewhere);
        // Begun late enough that every entry made here had settled.
        store_discovery(cache_in(folder.path()), entry, build, steps, {library},
                        std::timespec{platform::fs::file_clock_now().tv_sec + 5, 0});
        EXPECT_EQ(load_discovery(entry, build).has_value(), row.kept);
        // The text grows from 12 to 15 bytes, so the file's identity changes by its size even if
        // its times do not move.
        zarn::testing::write_file(elsewhere / "Beta.h", "int beta(int);\n");
        // Only the row that links to Beta.h recorded its identity and loses its entry. The pipe
        // and the link to itself do not depend on that file, and the folder links had no entry to
        // lose.
        EXPECT_EQ(load_discovery(entry, build).has_value(),
                  row.kept && row.name != "a link to a header elsewhere");
    }
}

}  // namespace
}  // namespace zarn::cli::compile
