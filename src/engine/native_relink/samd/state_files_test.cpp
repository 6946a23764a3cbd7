/*
 * Runs check_samd_state_files over a table of path pairs in a real temporary folder and compares
 * the complete error text, which also pins down which check answers first.
 */
#include "engine/native_relink/samd/state_files.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::samd {
namespace {

namespace fs = std::filesystem;

// The folders metadata and metadata/sub are created but neither state file is, so the accepted
// rows also show that the files need not exist.
TEST(SamdStateFiles, AreTwoPlainlyNamedFilesDirectlyInTheStateRoot) {
    const testing::TempDir temp;
    const fs::path root = temp / "metadata";
    // The sub folder has to exist: the backup inside it must fail for not being a direct child,
    // whereas the row with the folder "gone" must fail earlier, when its parent cannot be
    // resolved.
    fs::create_directories(root / "sub");
    const fs::path manifest = root / "native_relink_k_rel.json";
    const fs::path backup = root / "native_relink_source_k_rel.ino";
    struct Row {
        std::string name;
        fs::path manifest;
        fs::path backup;
        std::string error;  // display text; empty when accepted
    };
    // Each refused row spoils one of the two paths and leaves the other valid, except the row that
    // gives the same valid path twice. The row with ".." names a place directly in the root, so it
    // is refused for its spelling alone.
    const std::vector<Row> rows{
        {"two files in the root", manifest, backup, ""},
        {"an inner \".\" component", root / "." / "native_relink_k_rel.json", backup, ""},
        {"a relative path", "metadata/native_relink_k_rel.json", backup,
         "InvalidPath: path is not absolute: metadata/native_relink_k_rel.json"},
        {"a \"..\" component", manifest, root / "sub" / ".." / "native_relink_source_k_rel.ino",
         "InvalidPath: path contains parent traversal: " + (root / "sub" / ".." / "native_relink_source_k_rel.ino").string()},
        {"a backup in a folder of the root", manifest, root / "sub" / "native_relink_source_k_rel.ino",
         "InvalidPath: state files must be direct children of the managed state root"},
        {"a manifest beside the root", temp / "native_relink_k_rel.json", backup,
         "InvalidPath: state files must be direct children of the managed state root"},
        {"a name that is no UTF-8", root / "native_relink_\xff.json", backup,
         "InvalidPath: state file name is not UTF-8"},
        {"a name with a control character", manifest, root / "native\x01.ino", "InvalidPath: state file name is unsafe"},
        {"a name with a backslash", manifest, root / "native\\source.ino", "InvalidPath: state file name is unsafe"},
        {"one file for both", manifest, manifest, "InvalidPath: manifest and source backup must be different files"},
        {"a backup in a missing folder", manifest, root / "gone" / "native_relink_source_k_rel.ino",
         "MissingFile: cannot inspect directory " + (root / "gone").string() + ": No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto checked = check_samd_state_files(root, row.manifest, row.backup);
        if (row.error.empty()) {
            ASSERT_TRUE(checked) << display_text(checked.error());
            // The result is the resolved root, so it is compared with the canonical path; the
            // temporary folder may itself be reached through a link.
            EXPECT_EQ(*checked, fs::canonical(root));
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(display_text(checked.error()), row.error);
        }
    }
}

}  // namespace
}  // namespace zarn::engine::native_relink::samd
