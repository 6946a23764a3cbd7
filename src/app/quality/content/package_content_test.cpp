/*
 * Checks the package identity against digests computed from hand-written byte strings, and the
 * limit check against exact messages. The trees are built in temporary folders, so each test
 * controls every name and byte that enters the result. Links are tried on both functions, since
 * they share a walk but word their refusals differently.
 */
#include "app/quality/content/package_content.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::quality {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;
using testing::TempDir;
using testing::write_tree_file;

// Reduces a result to one comparable text, so that success and each failure message can sit in the
// same table column.
std::string outcome(const Result<void>& result) {
    return result ? "ok" : result.error().message;
}

TEST(PackageContent, IdentityIsPathZeroContentFfOverSortedFilesLeavingBookkeepingOut) {
    TempDir temp;
    const stdfs::path root = temp / "pkg";
    write_tree_file(root / "a.txt", "abc");
    // The s suffix keeps the zero byte: as a plain C string the literal would end after "a.txt".
    EXPECT_EQ(compute_package_content_sha256(root).value(), hash::sha256_hex("a.txt\0abc\xFF"s));

    const std::string plain = compute_package_content_sha256(root).value();
    // Empty folders leave no trace in the identity, because only files are hashed. The files
    // written below test the left-out names at the root and in a subfolder, and the digest has to
    // stay equal to plain.
    stdfs::create_directories(root / "empty/inner");
    write_tree_file(root / ".zarn-quality-report.json", "{}");
    write_tree_file(root / "sub/.zarn-quality-report.json", "{}");
    write_tree_file(root / "zarn.lock", "x");
    write_tree_file(root / ".zarn-user-installed.json", "x");
    write_tree_file(root / "sub/.zarn-lock-123.tmp", "x");
    EXPECT_EQ(compute_package_content_sha256(root).value(), plain);

    // A name differing only in case is content; so is an empty file.
    write_tree_file(root / "sub/.Zarn-Quality-Report.json", "");
    const std::string with_empty = compute_package_content_sha256(root).value();
    EXPECT_NE(with_empty, plain);

    // Byte order of relative paths: "B/x" < "a.txt" < "b" (upper case first, folders by their path).
    TempDir other;
    write_tree_file(other / "b", "2");
    write_tree_file(other / "B/x", "1");
    write_tree_file(other / "a.txt", "3");
    // The literal is split on purpose. Written together, "\0" followed by "1" would be read as one
    // octal escape, and "\xFF" followed by "a" as a longer hexadecimal one.
    EXPECT_EQ(compute_package_content_sha256(other.path()).value(), hash::sha256_hex("B/x\0"
                                                                                     "1\xFF"
                                                                                     "a.txt\0"
                                                                                     "3\xFF"
                                                                                     "b\0"
                                                                                     "2\xFF"s));

    TempDir empty;
    // With no files nothing is fed to the digest, so the identity is that of the empty string, not
    // an error.
    EXPECT_EQ(compute_package_content_sha256(empty.path()).value(), hash::sha256_hex(""));
}

TEST(PackageContent, LinksAnywhereAreRefusedByBothWalks) {
    TempDir temp;
    const stdfs::path root = temp / "pkg";
    write_tree_file(root / "src/a.h", "x");
    // The link points at its own parent folder, so a walk that followed links would go round in
    // circles.
    stdfs::create_directory_symlink(root / "src", root / "src/loop");
    // Wide enough that no limit can trigger, which leaves the link as the only possible reason for
    // refusal.
    const LocalPackageLimits roomy{.max_files = 100, .max_file_bytes = 100, .max_total_bytes = 100};
    EXPECT_EQ(compute_package_content_sha256(root).error().message,
              "Package contains a symbolic link or junction: " + (root / "src/loop").string());
    EXPECT_EQ(outcome(check_local_package_limits(root, roomy)),
              "Local package contains a symbolic link or junction: " + (root / "src/loop").string());

    // The inner link has to go first, so that the refusal below can only come from the root being
    // a link.
    stdfs::remove(root / "src/loop");
    stdfs::create_directory_symlink(root, temp / "link");
    EXPECT_EQ(compute_package_content_sha256(temp / "link").error().message,
              "Package contains a symbolic link or junction: " + (temp / "link").string());
    EXPECT_EQ(outcome(check_local_package_limits(temp / "link", roomy)),
              "Local package contains a symbolic link or junction: " + (temp / "link").string());
    // An ordinary file as root is caught by the folder test before any walking starts.
    EXPECT_EQ(outcome(check_local_package_limits(root / "src/a.h", roomy)),
              "Package source is not a directory: " + (root / "src/a.h").string());
}

TEST(PackageContent, NamesToolsWouldReadAsArgumentsAreRefused) {
    TempDir temp;
    const LocalPackageLimits roomy{.max_files = 100, .max_file_bytes = 100, .max_total_bytes = 100};
    // A space inside a name is accepted. Refused are a quote that would end a quoted argument, a
    // folder or file name starting with '-' or '@', and a line break.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"src/a b.c", "ok"},
        {R"(src/a.c" -wrapper /bin/sh,-c,touch${IFS}/tmp/PWNED "-DZ.c)", "unsafe"},
        {"src/-wrapper/a.c", "unsafe"},
        {"@options", "unsafe"},
        {"src/a\nb.c", "unsafe"},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& [name, expected] = cases[index];
        SCOPED_TRACE(name);
        // Each name gets its own folder; in a shared one, the first refused name would make all
        // later cases fail as well.
        const stdfs::path root = temp / fmt::format("pkg{}", index);
        write_tree_file(root / "src/a.c", "x");
        write_tree_file(root / name, "x");
        // The message repeats the relative path unchanged, so the expected text can be built from
        // the name even when it holds a line break.
        EXPECT_EQ(outcome(check_local_package_limits(root, roomy)),
                  expected == "ok" ? expected : "Local package contains unsafe path: " + name);
    }
}

TEST(PackageContent, LimitsAllowTheLimitAndRefuseOneMore) {
    TempDir temp;
    const stdfs::path root = temp / "pkg";
    write_tree_file(root / "a", "1234");
    write_tree_file(root / "sub/b", "5678");
    // An empty bookkeeping file, left out of the identity but counted here. It makes the tree
    // three files with 4 + 4 + 0 = 8 bytes.
    write_tree_file(root / ".zarn-quality-report.json", "");
    stdfs::create_directories(root / "only/folders");
    // The first row sets each limit to exactly what the tree needs; the others lower one limit by
    // one, so the message shows which limit was hit.
    const struct {
        LocalPackageLimits limits;
        std::string outcome;
    } rows[] = {
        {{.max_files = 3, .max_file_bytes = 4, .max_total_bytes = 8}, "ok"},
        {{.max_files = 2, .max_file_bytes = 4, .max_total_bytes = 8},
         "Local package has too many files: 3 > 2"},
        {{.max_files = 3, .max_file_bytes = 4, .max_total_bytes = 7},
         "Local package exceeds the total size limit of 7 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.outcome);
        EXPECT_EQ(outcome(check_local_package_limits(root, row.limits)), row.outcome);
    }
    // Two files have 4 bytes, so only the start and end of the message are checked, and the test
    // does not depend on which one is visited first.
    const std::string too_large = outcome(
        check_local_package_limits(root, {.max_files = 3, .max_file_bytes = 3, .max_total_bytes = 8}));
    EXPECT_TRUE(too_large.starts_with("Local package file is too large: " + root.string())) << too_large;
    EXPECT_TRUE(too_large.ends_with(" (4 bytes)")) << too_large;
    // Folders are not counted, so a tree of nothing but folders passes even with all limits at
    // zero.
    EXPECT_EQ(outcome(check_local_package_limits(root / "only", {.max_files = 0})), "ok");
}

}  // namespace
}  // namespace zarn::app::quality
