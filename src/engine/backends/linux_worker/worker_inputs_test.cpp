/*
 * Exercises the inventory and archive functions on small trees in temporary folders, comparing
 * results with digests computed in the test. The cases cover skipped names, refused links, member
 * naming and order, and cancellation between the sketch and the first library. Links are added
 * only after a successful run on the same folder, so the later failure can be put down to the
 * link.
 */
#include "engine/backends/linux_worker/worker_inputs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hash/sha256.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::backends::linux_worker {
namespace {

using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

TEST(LinuxWorkerInputs, InventoriesSkipToolFilesAndOnlyCoresSkipTheirInstallRecord) {
    TempDir temp;
    write_tree_file(temp / "core/platform.txt", "p");
    write_tree_file(temp / "core/installed.json", "{}");
    write_tree_file(temp / "core/.git/HEAD", "x");
    write_tree_file(temp / "core/tools/__pycache__/a.cpython.pyc", "x");
    write_tree_file(temp / "core/tools/gen.pyc", "x");
    write_tree_file(temp / "core/tools/gen.py", "g");
    // With platform.txt and tools/gen.py these nine make the 11 files expected below. They also
    // force chunks of more than one file, so the merge of partial inventories is covered.
    for (std::size_t i = 0; i < 9; ++i) {  // more files than hashing threads
        write_tree_file(temp / "core/cores" / (std::to_string(i) + ".c"), std::to_string(i));
    }
    auto core = hash_resource_tree(temp / "core", true);
    ASSERT_TRUE(core) << core.error().message;
    EXPECT_EQ(core->size(), 11u);
    EXPECT_EQ(core->at("tools/gen.py"), hash::sha256_hex("g"));
    EXPECT_EQ(core->at("cores/8.c"), hash::sha256_hex("8"));
    EXPECT_FALSE(core->contains("installed.json"));
    // The same tree with the flag off: the install record must now be listed like other files.
    auto library = hash_resource_tree(temp / "core", false);
    ASSERT_TRUE(library) << library.error().message;
    EXPECT_EQ(library->at("installed.json"), hash::sha256_hex("{}"));

    // The link's target lies inside the tree, and it is still refused: the rule concerns links as
    // such, not where they lead.
    std::filesystem::create_directory_symlink(temp / "core/tools", temp / "core/linked");
    auto linked = hash_resource_tree(temp / "core", true);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message, "Library/Core contains a symlink: " + (temp / "core/linked").string());
}

TEST(LinuxWorkerInputs, ArchivesTheSketchAndEachLibraryUnderItsOwnNumber) {
    TempDir temp;
    write_tree_file(temp / "a/Servo/src/Servo.h", "a");
    write_tree_file(temp / "a/Servo/installed.json", "{}");
    write_tree_file(temp / "a/Servo/.git/config", "x");
    write_tree_file(temp / "b/Servo/Servo.h", "b");
    // Both folders are called Servo, so only the index in the prefix separates their members.
    auto inputs =
        write_worker_inputs(temp / "inputs.tar", "void setup(){}", {temp / "a/Servo", temp / "b/Servo"}, {});
    ASSERT_TRUE(inputs) << inputs.error().message;
    EXPECT_EQ(inputs->libraries, (std::vector<std::string>{"libraries/0/Servo", "libraries/1/Servo"}));
    // An Inventory is sorted by path, which puts "source/..." last, while the archive listing
    // below starts with the sketch because it is appended first.
    EXPECT_EQ(inputs->files, (Inventory{{"libraries/0/Servo/installed.json", hash::sha256_hex("{}")},
                                        {"libraries/0/Servo/src/Servo.h", hash::sha256_hex("a")},
                                        {"libraries/1/Servo/Servo.h", hash::sha256_hex("b")},
                                        {"source/sketch/sketch.ino", hash::sha256_hex("void setup(){}")}}));
    const auto listing =
        zarn::testing::run_to_end("/usr/bin/tar", {"-tf", (temp / "inputs.tar").string()}, {});
    ASSERT_EQ(listing.exit_code, 0) << listing.standard_error;
    EXPECT_EQ(listing.standard_output,
              "source/sketch/sketch.ino\nlibraries/0/Servo/installed.json\nlibraries/0/Servo/src/Servo.h\n"
              "libraries/1/Servo/Servo.h\n");

    // The library is scanned in full before its first file is read for the archive, so the link
    // fails the step at the scan.
    std::filesystem::create_symlink("/etc/passwd", temp / "b/Servo/passwd");
    auto linked = write_worker_inputs(temp / "inputs.tar", "", {temp / "b/Servo"}, {});
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message,
              "Library/Core contains a symlink: " + (temp / "b/Servo/passwd").string());
}

TEST(LinuxWorkerInputs, ACancelledBuildStopsBeforeTheNextLibrary) {
    TempDir temp;
    write_tree_file(temp / "Servo/Servo.h", "a");
    const build_services::BuildContext build = build_services::new_build_cancel_handle();
    // A live handle without a request must not stop the build; this run shows that the failure
    // below comes from the cancellation alone.
    ASSERT_TRUE(write_worker_inputs(temp / "inputs.tar", "", {temp / "Servo"}, build));
    build_services::request_build_cancel(*build);
    // The sketch is appended before the loop looks at the build, and finish() is not reached,
    // which accounts for the exact size checked below: 512 bytes of header and 512 of padded
    // content.
    auto cancelled = write_worker_inputs(temp / "inputs.tar", "s", {temp / "Servo"}, build);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "ZARN_BUILD_CANCELED: build cancelled by user");
    // The partial archive holds the sketch alone: one header block and one block of content.
    EXPECT_EQ(std::filesystem::file_size(temp / "inputs.tar"), 1024u);
}

}  // namespace
}  // namespace zarn::engine::backends::linux_worker
