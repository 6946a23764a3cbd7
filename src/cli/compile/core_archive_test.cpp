#include "cli/compile/core_archive.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/compile/content_digest.hpp"
#include "cli/compile/library_discovery.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::compile::steps {
namespace {

namespace fs = std::filesystem;

// `levels` folders below each other, named d1, d2, ...
std::string nested(int levels) {
    std::string path;
    for (int level = 1; level <= levels; ++level) {
        path += "d" + std::to_string(level) + "/";
    }
    return path;
}

// One walk of the core serves its compiles and its key: the sources must be those a source tree's walk
// lists (dot folders skipped, 32 levels, links to folders not entered), the key's files every file below
// the folder with the stamp of what a link leads to, as the separate walks gave them.
TEST(CoreTree, OneWalkGivesTheSourceWalksSourcesAndEveryFileForTheKey) {
    const zarn::testing::TempDir temp;
    const fs::path core = temp / "core";
    const fs::path outside = temp / "outside";
    struct Row {
        std::string name;
        bool source;
        bool in_key;
    };
    const std::vector<Row> rows = {
        {"main.cpp", true, true},
        {"Arduino.h", false, true},
        {"wiring.c", true, true},
        {"start.S", true, true},
        {".dotfile.c", true, true},  // a dot file, not a dot folder
        {"notes.txt", false, true},
        {".hidden/hidden.cpp", false, true},
        {"sub/.dot/in/header.h", false, true},
        {"sub/.dot/in/inner.cpp", false, true},
        {"sub/a.cpp", true, true},
        {nested(31) + "at_32.cpp", true, true},
        {nested(32) + "at_33.cpp", false, true},
    };
    for (const Row& row : rows) {
        fs::create_directories((core / row.name).parent_path());
        zarn::testing::write_file(core / row.name, "int " + std::to_string(row.name.size()) + ";\n");
    }
    fs::create_directories(outside);
    zarn::testing::write_file(outside / "linked.cpp", std::string(300, ' ') + "int linked;\n");
    zarn::testing::write_file(outside / "in_linked_folder.cpp", "int b;\n");
    fs::create_symlink(outside / "linked.cpp", core / "link.cpp");
    fs::create_directory_symlink(outside, core / "linked_folder");
    fs::create_symlink(temp / "nowhere.cpp", core / "dangling.cpp");

    std::vector<fs::path> sources{core / "link.cpp"};
    CoreFiles files{{"core/link.cpp", file_stamp(outside / "linked.cpp")}};
    for (const Row& row : rows) {
        if (row.source) {
            sources.push_back(core / row.name);
        }
        if (row.in_key) {
            files.emplace_back("core/" + row.name, file_stamp(core / row.name));
        }
    }
    std::ranges::sort(sources);
    std::ranges::sort(files);

    const CoreTree tree = walk_core_tree(core, "core");
    EXPECT_EQ(tree.sources, sources);
    EXPECT_EQ(tree.sources, source_files_in(core, true));
    EXPECT_EQ(tree.files, files);
}

}  // namespace
}  // namespace zarn::cli::compile::steps
