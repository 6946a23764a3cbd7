/*
 * Runs activation on real files in temporary folders and checks both the returned result and what
 * is left on disk, since a stray staging file would matter to the next run. The cases go from a
 * first copy through replacement, recovery and failures to digest checks, the configuration
 * scanner and the two tool installers. The last test also fills the process-wide cache of the
 * activated CLI path.
 */
#include "app/startup/bundled_resources.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::startup {
namespace {
namespace fs = std::filesystem;

// A source and a target in a fresh folder.
struct Activation {
    // Must stay the first member: the paths below are initialized from it in declaration order.
    testing::TempDir temp;
    fs::path source = temp / "resources" / "tool";
    fs::path target = temp / "data" / "bin" / "tool";
    // The staging names are spelled out here, so a changed suffix constant makes these tests fail.
    fs::path incoming = temp / "data" / "bin" / "tool.zarn-incoming";
    fs::path previous = temp / "data" / "bin" / "tool.zarn-previous";

    // Only the source's folder is created. The target's folder is left for activation to make, and
    // tests that need an old target create it themselves.
    explicit Activation(std::string_view content) {
        fs::create_directories(source.parent_path());
        testing::write_file(source, content);
    }
};

TEST(BundledResources, FirstActivationCopiesAndSecondTouchesNothing) {
    Activation setup("tool v1");
    // Sets the execute bit on the source so that the check below can show that it survives the
    // staging copy and the rename.
    fs::permissions(setup.source, fs::perms::owner_all);
    const auto first = activate_bundled_resource(setup.source, setup.target);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, (ActivationResult{.updated = true, .sha256 = hash::sha256_hex("tool v1")}));
    EXPECT_EQ(testing::read_file(setup.target), "tool v1");
    EXPECT_TRUE((fs::status(setup.target).permissions() & fs::perms::owner_exec) != fs::perms::none);

    // The result flag alone could be wrong; an unchanged modification time shows that the second
    // call did not rewrite the file.
    const auto modified = fs::last_write_time(setup.target);
    const auto second = activate_bundled_resource(setup.source, setup.target);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(second->updated);
    EXPECT_EQ(second->sha256, first->sha256);
    EXPECT_EQ(fs::last_write_time(setup.target), modified);
    EXPECT_FALSE(fs::exists(setup.incoming));
    EXPECT_FALSE(fs::exists(setup.previous));
}

TEST(BundledResources, NewSourceReplacesTargetAndDropsFormerCopy) {
    Activation setup("tool v2");
    fs::create_directories(setup.target.parent_path());
    testing::write_file(setup.target, "tool v1");
    const auto result = activate_bundled_resource(setup.source, setup.target);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->updated);
    EXPECT_EQ(testing::read_file(setup.target), "tool v2");
    // A single entry in the folder means that neither the staged file nor the former copy was left
    // beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(setup.target.parent_path()), fs::directory_iterator()), 1);
}

TEST(BundledResources, RecoversFromAnInterruptedActivation) {
    // The source holds "tool v1" in each row. In the second row the target is already right, so
    // "tool v0" must be deleted and not brought back.
    const struct {
        const char* name;
        bool target;
        std::optional<std::string> previous;
        std::optional<std::string> incoming;
    } cases[] = {
        // The old copy was moved aside and the new one never arrived: the old one comes back first.
        {"previous without target", false, "tool v1", std::nullopt},
        {"stale previous beside target", true, "tool v0", std::nullopt},
        {"stale incoming", true, std::nullopt, "half a tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Activation setup("tool v1");
        fs::create_directories(setup.target.parent_path());
        if (c.target) {
            testing::write_file(setup.target, "tool v1");
        }
        if (c.previous) {
            testing::write_file(setup.previous, *c.previous);
        }
        if (c.incoming) {
            testing::write_file(setup.incoming, *c.incoming);
        }
        const auto result = activate_bundled_resource(setup.source, setup.target);
        ASSERT_TRUE(result) << result.error().message;
        // The restored or kept copy already matches the source, so nothing is copied.
        EXPECT_FALSE(result->updated);
        EXPECT_EQ(testing::read_file(setup.target), "tool v1");
        EXPECT_FALSE(fs::exists(setup.previous));
        EXPECT_FALSE(fs::exists(setup.incoming));
    }
}

TEST(BundledResources, FailuresKeepTheOldTarget) {
    {
        SCOPED_TRACE("source missing");
        Activation setup("x");
        fs::remove(setup.source);
        const auto result = activate_bundled_resource(setup.source, setup.target);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Bundled resource is missing: " + setup.source.string());
    }
    {
        SCOPED_TRACE("source is a folder");
        Activation setup("x");
        // A folder under the source's name gets the same message as a missing source, because
        // activation accepts only entries that are not folders.
        fs::remove(setup.source);
        fs::create_directories(setup.source);
        const auto result = activate_bundled_resource(setup.source, setup.target);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Bundled resource is missing: " + setup.source.string());
    }
    {
        SCOPED_TRACE("parent cannot be created");
        Activation setup("x");
        // With a plain file at "data", the folder "data/bin" cannot be made, so the failure comes
        // before any staging.
        testing::write_file(setup.temp / "data", "a file where the folder belongs");
        const auto result = activate_bundled_resource(setup.source, setup.target);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with("Failed to create " +
                                                       setup.target.parent_path().string() + ": "))
            << result.error().message;
    }
    {
        // A folder in the way of the previous copy makes moving the old target aside fail.
        SCOPED_TRACE("previous cannot be written");
        Activation setup("tool v2");
        // The inner folder matters: an empty folder would be removed by the cleanup of stale
        // copies, and the activation would then succeed.
        fs::create_directories(setup.previous / "blocker");
        testing::write_file(setup.target, "tool v1");
        const auto result = activate_bundled_resource(setup.source, setup.target);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with("Failed to preserve previous bundled resource " +
                                                       setup.target.string() + ": "))
            << result.error().message;
        EXPECT_EQ(testing::read_file(setup.target), "tool v1");
        // The staged copy was complete when the rename failed, so this checks that the error path
        // deletes it.
        EXPECT_FALSE(fs::exists(setup.incoming));
    }
    {
        SCOPED_TRACE("target is a folder");
        Activation setup("tool v2");
        // A folder at the target is neither hashed nor moved aside, so the failure comes from the
        // final rename, and the folder's content must survive it.
        fs::create_directories(setup.target / "inside");
        const auto result = activate_bundled_resource(setup.source, setup.target);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with("Failed to activate bundled resource " +
                                                       setup.target.string() + ": "))
            << result.error().message;
        EXPECT_TRUE(fs::is_directory(setup.target / "inside"));
        EXPECT_FALSE(fs::exists(setup.incoming));
    }
}

TEST(BundledResources, StagedCopyMustMatchTheSourceDigest) {
    // A kernel file reports a size of 0 but reads as text, so the staged copy lacks what the source
    // digest covered: the mismatch must be caught before the old target is touched.
    testing::TempDir temp;
    const fs::path target = temp / "bin" / "tool";
    fs::create_directories(target.parent_path());
    testing::write_file(target, "tool v1");
    const auto result = activate_bundled_resource("/proc/self/stat", target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Bundled resource staging hash mismatch: " + target.string());
    EXPECT_EQ(testing::read_file(target), "tool v1");
    EXPECT_FALSE(fs::exists(temp / "bin" / "tool.zarn-incoming"));
    // The mismatch returns before the old target is moved aside, so no former copy may appear
    // either.
    EXPECT_FALSE(fs::exists(temp / "bin" / "tool.zarn-previous"));
}

TEST(BundledResources, HashesAndStagingNames) {
    testing::TempDir temp;
    // More than one 64 KiB block, so the streamed digest spans several reads.
    const std::string content(200'000, 'z');
    testing::write_file(temp / "big", content);
    // 200000 bytes are three full blocks of 65536 and a rest of 3392, so a short last block is
    // covered as well.
    EXPECT_EQ(resource_file_sha256(temp / "big"), hash::sha256_hex(content));
    const auto missing = resource_file_sha256(temp / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Failed to open " + (temp / "none").string() + ": No such file or directory");
    // Opening a folder read-only succeeds, so the error has to come from the read step and carry
    // its prefix.
    const auto folder = resource_file_sha256(temp.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "Failed to read " + temp.path().string() + ": Is a directory");

    EXPECT_EQ(staging_sibling_path("/data/bin/arduino-cli", ".zarn-incoming"),
              fs::path("/data/bin/arduino-cli.zarn-incoming"));
    // The trailing slash leaves an empty final name, which is refused and not turned into a hidden
    // file in the folder.
    const auto no_name = staging_sibling_path("/data/bin/", ".zarn-incoming");
    ASSERT_FALSE(no_name);
    EXPECT_EQ(no_name.error().message, "Bundled resource target has no file name: /data/bin/");
}

TEST(BundledResources, CliUserDirectory) {
    testing::TempDir temp;
    const fs::path config = temp / "arduino-cli.yaml";
    // The rows cover quotes with a CRLF ending, a relative value joined to the file's folder, and
    // an empty value that yields none or gives way to a later line. "username:" is no match
    // because the key includes its colon, and the byte 0xff makes the whole file invalid UTF-8.
    const struct {
        std::string_view text;
        std::optional<fs::path> expected;
    } cases[] = {
        {"directories:\n    user: \"/srv/sketchbook\"\r\n", fs::path("/srv/sketchbook")},
        {"directories:\n  user: 'books'\n", temp / "books"},
        {"directories:\n  user:\n  data: /x\n", std::nullopt},
        {"user:user: /twice\n", fs::path("/twice")},
        {"  user:   \n  user: /second\n", fs::path("/second")},
        {"username: /not\n", std::nullopt},
        {"user: \"\xff\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::write_file(config, c.text);
        EXPECT_EQ(read_cli_user_directory(config), c.expected);
    }
    EXPECT_EQ(read_cli_user_directory(temp / "missing.yaml"), std::nullopt);
}

TEST(BundledResources, ToolsActivateIntoTheDataRoot) {
    testing::TempDir temp;
    const fs::path resources = temp / "resources";
    fs::create_directories(resources / "bin");
    testing::write_file(resources / "bin" / k_arduino_cli_file_name, "cli");
    testing::write_file(resources / "bin" / k_managed_ccache_file_name, "ccache");
    const fs::path data = temp / "data";

    ASSERT_TRUE(resolve_bundled_arduino_cli(resources, data));
    EXPECT_EQ(testing::read_file(data / "bin" / k_arduino_cli_file_name), "cli");
    // The answer is the copy in the data root, not the one in the resource folder, which shows
    // that activation stored its path.
    EXPECT_EQ(bundled_arduino_cli_path(resources), data / "bin" / k_arduino_cli_file_name);
    ASSERT_TRUE(resolve_bundled_ccache(resources, data));
    EXPECT_EQ(testing::read_file(data / "tools" / k_managed_ccache_file_name), "ccache");
    EXPECT_EQ(testing::read_file(data / "bin" / k_managed_ccache_file_name), "ccache");

    // Passing a failed lookup shows that its message is kept behind the tool's prefix; the call
    // returns before it touches a file.
    const auto unresolved = resolve_bundled_ccache(std::unexpected(Error{"no folder"}), data);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().message, "Failed to resolve bundled ccache: no folder");

    // A vanished copy falls back to the resource folder's own.
    fs::remove(data / "bin" / k_arduino_cli_file_name);
    // The cache still holds the deleted path at this point, so the fallback rests on the existence
    // check alone.
    EXPECT_EQ(bundled_arduino_cli_path(resources), resources / "bin" / k_arduino_cli_file_name);
}

}  // namespace
}  // namespace zarn::app::startup
