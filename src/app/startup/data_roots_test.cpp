/*
 * Runs the root selection against real temporary folders and checks both the returned path and
 * what was, or was not, left on disk. The selection and override cases pass their base folders in
 * directly, so they do not depend on the folders of the user who runs them. The last case changes
 * environment variables of the test process itself, because the functions it covers take no other
 * input.
 */
#include "app/startup/data_roots.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::app::startup {
namespace {
namespace fs = std::filesystem;

// Compares the prefix alone, since the rest of a probe's name differs on each run. Only direct
// entries are looked at, which is where the probe is written.
bool holds_no_probe(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".zarn-write-probe-")) {
            return false;
        }
    }
    return true;
}

TEST(DataRoots, SelectsFirstCandidateThatTakesAFile) {
    testing::TempDir temp;
    // None of the three base folders exists yet, so the probe has to create docs as well as
    // docs/Zarn.
    const auto root = select_writable_data_root(temp / "docs", temp / "local", temp / "home");
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(*root, temp / "docs" / "Zarn");
    EXPECT_TRUE(fs::is_directory(*root));
    EXPECT_TRUE(holds_no_probe(*root));
    // The search returns at its first success, so a later candidate must not even be created.
    EXPECT_FALSE(fs::exists(temp / "local"));
}

TEST(DataRoots, SkipsACandidateThatCannotBeCreatedAndDidNotExist) {
    testing::TempDir temp;
    // A file where the Documents folder should be: its candidate cannot be created.
    testing::write_file(temp / "docs", "not a folder");
    // docs/Zarn cannot exist below a plain file, so its failure only adds a reason and the search
    // moves on to the local folder.
    const auto root = select_writable_data_root(temp / "docs", temp / "local", temp / "home");
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(*root, temp / "local" / "Lumbrisk" / "Zarn");
}

TEST(DataRoots, StopsAtAnExistingCandidateThatFails) {
    testing::TempDir temp;
    fs::create_directories(temp / "docs");
    // Here the file sits at the candidate's own path. The candidate therefore counts as existing,
    // and its failure ends the search.
    testing::write_file(temp / "docs" / "Zarn", "a file, not a folder");
    const auto root = select_writable_data_root(temp / "docs", temp / "local", temp / "home");
    ASSERT_FALSE(root);
    // What follows the last colon is the system's wording, so the comparison stops before it.
    EXPECT_TRUE(root.error().message.starts_with("existing Zarn data root is not writable: cannot create " +
                                                 (temp / "docs" / "Zarn").string() + ": "))
        << root.error().message;
    // The second candidate was never tried, although it would have worked.
    EXPECT_FALSE(fs::exists(temp / "local"));
}

TEST(DataRoots, ReportsEveryReasonWhenNothingWorks) {
    testing::TempDir temp;
    testing::write_file(temp / "docs", "");
    testing::write_file(temp / "local", "");
    // Leaving out the profile gives exactly two failures, joined by a semicolon in the order they
    // were tried.
    const auto root = select_writable_data_root(temp / "docs", temp / "local", std::nullopt);
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message,
              "no persistent writable Zarn data root is available: cannot create " +
                  (temp / "docs" / "Zarn").string() + ": Not a directory; cannot create " +
                  (temp / "local" / "Lumbrisk" / "Zarn").string() + ": Not a directory");

    // With no base folder there is nothing to try, so the message ends without a colon or a
    // reason.
    const auto none = select_writable_data_root(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no persistent writable Zarn data root is available");
}

TEST(DataRoots, OverrideIsCreatedWithoutProbeAndMustBeAbsolute) {
    testing::TempDir temp;
    const fs::path wanted = temp / "store" / "nested";
    // A usable documents folder is passed as well: if the override were ignored, docs would be
    // created and the check below would notice.
    const auto root = compute_data_root({.override_root = wanted.string(), .documents = temp / "docs"});
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(*root, wanted);
    EXPECT_TRUE(fs::is_directory(wanted));
    EXPECT_FALSE(fs::exists(temp / "docs"));

    // The empty string stands for a variable that is set to nothing. It must be refused like a
    // relative path, even though the documents folder could have served as a fallback.
    for (const char* value : {"", "relative/store", "./x"}) {
        SCOPED_TRACE(value);
        const auto refused =
            compute_data_root({.override_root = std::string(value), .documents = temp / "docs"});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "V9.1 asset store must be an absolute path");
    }

    testing::write_file(temp / "file", "");
    // The path is absolute and passes the earlier checks, then fails in folder creation because
    // its parent is a file. That branch returns the system's message alone.
    const auto blocked = compute_data_root({.override_root = (temp / "file" / "store").string()});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "Not a directory");
}

// The launcher hands over the root its storage configuration names; the system's folders are refused
// before anything is created there.
TEST(DataRoots, AnOverrideThatIsASystemFolderIsRefused) {
    // Covers the file system's root, a system folder itself and paths below one.
    for (const char* value : {"/", "/usr/zarn-data", "/etc", "/var/lib/zarn"}) {
        SCOPED_TRACE(value);
        const auto refused = compute_data_root({.override_root = std::string(value)});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  fmt::format("数据目录不能是系统文件夹或主目录 / A data folder cannot be a system folder or the "
                              "home folder: '{}'",
                              value));
    }
    // The refusal has to come before the folder is created, not after.
    EXPECT_FALSE(fs::exists("/usr/zarn-data"));
}

// Neither function keeps its result, so one process can step through the unset, refused and
// accepted values in turn.
TEST(DataRoots, DesktopAndProductRootsFollowTheirVariables) {
    testing::TempDir temp;
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);

    ::unsetenv("ZARN_V91_DESKTOP_DATA_ROOT");
    EXPECT_EQ(resolve_desktop_data_root("com.example.app"), temp / "config" / "com.example.app");
    ::setenv("ZARN_V91_DESKTOP_DATA_ROOT", "relative", 1);
    const auto refused = resolve_desktop_data_root("com.example.app");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "桌面数据目录无效");
    ::setenv("ZARN_V91_DESKTOP_DATA_ROOT", (temp / "desktop").c_str(), 1);
    EXPECT_EQ(resolve_desktop_data_root("com.example.app"), temp / "desktop");
    EXPECT_FALSE(fs::exists(temp / "desktop"));
    ::unsetenv("ZARN_V91_DESKTOP_DATA_ROOT");

    ::unsetenv("ZARN_V91_PRODUCT_ROOT");
    EXPECT_EQ(resolve_product_root(), temp / "data" / "ZarnBuildEngineV91");
    ::setenv("ZARN_V91_PRODUCT_ROOT", "", 1);
    // A variable set to nothing is handed back as an empty path; the default applies only when it
    // is unset.
    EXPECT_EQ(resolve_product_root(), fs::path());
    ::unsetenv("ZARN_V91_PRODUCT_ROOT");
}

}  // namespace
}  // namespace zarn::app::startup
