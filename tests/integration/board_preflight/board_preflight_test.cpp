// The runtime preflight and the Arduino CLI working folder on real toolchain roots and folders.

#include <gtest/gtest.h>

#include "engine/pipeline/board_preflight/board_preflight.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;

// gtest builds a new fixture for each test, so the observation slot starts empty and a record
// found in it was published by that test.
class BoardPreflight : public ::testing::Test {
protected:
    // Fills in paths without creating anything; a test that needs the folders makes them itself.
    // The board name must decode, since value() is taken unchecked.
    BoardPreflightRequest request(const fs::path& root, std::string_view fqbn = "arduino:avr:uno") {
        return BoardPreflightRequest{root, fqbn::BoardTarget::decode(fqbn).value(), m_builds / "sketch_uno",
                                     m_builds / "build", "sketch_uno"};
    }

    // Must stay above `m_builds`, which is computed from it: members are initialised in the order
    // of their declaration.
    testing::TempDir m_folder;
    fs::path m_builds = m_folder / "ZARN_Builds";
    // The slot is the one part filled in. The preflight publishes the board's identity there and
    // the tests read it back with record().
    BuildScope m_scope{nullptr, std::make_shared<ResourceObservationSlot>(), nullptr, std::nullopt};
};

TEST_F(BoardPreflight, TheInstalledUnoCorePassesAndPublishesItsBoardIdentity) {
    ASSERT_TRUE(board_runtime_preflight(request(testing::avr_fixture_root()), m_scope).has_value());
    const auto identity = m_scope.resource_observation->record();
    // Fatal, because the next lines dereference the optional.
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->mcu, "atmega328p");
    EXPECT_EQ(identity->f_cpu, "16000000L");
}

TEST_F(BoardPreflight, ACoreWithoutItsToolsIsBlockedBeforeAnyCompile) {
    // The platform alone, without the packaged tools it names.
    const fs::path root = m_folder / "root";
    // fs::copy creates the last folder of its target but not the parents.
    fs::create_directories(root / "packages/arduino");
    fs::copy(testing::avr_fixture_root() / "packages/arduino/hardware", root / "packages/arduino/hardware",
             fs::copy_options::recursive);
    const auto blocked = board_runtime_preflight(request(root), m_scope);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().message.starts_with("Board runtime preflight blocked"))
        << blocked.error().message;
    // The message has to name the unresolved property. It stands for the install folder of the
    // compiler's package, which was not copied.
    EXPECT_NE(blocked.error().message.find("runtime.tools.avr-gcc.path"), std::string::npos)
        << blocked.error().message;
}

// Both are logged at debug level only, which the application log does not keep.
TEST_F(BoardPreflight, UnresolvableBoardsAndBrokenLeasesPass) {
    // With no packages in the root the board cannot be resolved, and the preflight lets the build
    // continue.
    const fs::path empty_root = m_folder / "empty";
    fs::create_directories(empty_root);
    EXPECT_TRUE(board_runtime_preflight(request(empty_root), m_scope).has_value());

    int checks = 0;
    // A lease whose check fails on each call and counts the calls.
    const LeaseBinding moved_on{"tc-1", [&checks](const fs::path&, const fqbn::BoardTarget&) -> Result<void> {
                                    ++checks;
                                    return fail(
                                        "managed Core packages changed after the toolchain identity lease "
                                        "started");
                                }};
    BoardPreflightRequest leased = request(testing::avr_fixture_root());
    // The request holds a plain pointer, so `moved_on` has to outlive the preflight call.
    leased.lease = &moved_on;
    EXPECT_TRUE(board_runtime_preflight(leased, m_scope).has_value());
    // The count proves that the lease was consulted and its failure tolerated, not that the check
    // was left out. Nothing is published in that case, although the same root yields an identity
    // in the first test.
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(m_scope.resource_observation->record().has_value());
}

TEST_F(BoardPreflight, CliWorkingFolderIsMadeBesideTheSketchInsideTheBuildsRoot) {
    fs::create_directories(m_builds / "sketch_uno");
    const auto created = arduino_cli_project_dir(m_builds / "sketch_uno", m_builds);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    // The working folder is a sibling of the sketch: ZARN_Builds/sketch_uno gives
    // ZARN_Builds/cli-cwd-v1. The result is canonical, so the expected path is too, in case the
    // temporary folder is reached through a link.
    EXPECT_EQ(*created, fs::canonical(m_builds) / "cli-cwd-v1");
    // A second call accepts the existing folder.
    EXPECT_EQ(arduino_cli_project_dir(m_builds / "sketch_uno", m_builds).value(), *created);
    EXPECT_EQ(validate_managed_cli_cwd(m_builds / "sketch_uno", m_builds).value(), *created);

    // "/" is its own parent, so there is no folder beside it to use.
    EXPECT_EQ(validate_managed_cli_cwd("/", m_builds).error().message,
              "Arduino CLI project directory has no managed cache parent");
}

TEST_F(BoardPreflight, CliWorkingFolderOutsideTheRootOrThroughALinkIsRefused) {
    fs::create_directories(m_builds / "isolated" / "real");
    const fs::path documents = m_folder / "Documents";
    fs::create_directories(documents / "Blink");
    // Created, then refused as escaped.
    const auto escaped = arduino_cli_project_dir(documents / "Blink", m_builds);
    EXPECT_EQ(escaped.error().message,
              "Arduino CLI managed working directory is missing, escaped, or uses a "
              "reparse point: " +
                  (documents / "cli-cwd-v1").string());
    EXPECT_TRUE(fs::is_directory(documents / "cli-cwd-v1"));

    // The working folder itself a link into the root, and a parent that is one.
    fs::create_directory_symlink(m_builds / "isolated" / "real", m_builds / "isolated" / "cli-cwd-v1");
    fs::create_directory_symlink(m_builds / "isolated", m_builds / "linked");
    for (const fs::path& project :
         {m_builds / "isolated" / "sketch", m_builds / "linked" / "real" / "sketch"}) {
        SCOPED_TRACE(project.string());
        EXPECT_TRUE(
            validate_managed_cli_cwd(project, m_builds)
                .error()
                .message.starts_with(
                    "Arduino CLI managed working directory is missing, escaped, or uses a reparse point: "));
    }
    // Missing and not yet created.
    EXPECT_FALSE(validate_managed_cli_cwd(m_builds / "mf" / "sketch", m_builds).has_value());
}

TEST(ResolveInBuildsRoot, AcceptsOnlyRealFoldersStrictlyBelowTheRoot) {
    testing::TempDir folder;
    const fs::path root = folder / "ZARN_Builds";
    fs::create_directories(root / "a" / "b");
    testing::write_file(root / "file", "");
    fs::create_directory_symlink(root / "a", root / "link");
    const fs::path canonical_root = fs::canonical(root);
    // The accepted path comes back in canonical form, whether or not the caller's path was already
    // canonical.
    EXPECT_EQ(resolve_in_builds_root(root / "a" / "b", root), canonical_root / "a" / "b");
    EXPECT_EQ(resolve_in_builds_root(canonical_root / "a", root), canonical_root / "a");
    // In turn: the root itself, a plain file, a folder reached through a link, a missing one, a
    // path with "..", a relative path and one outside the root. The ".." case leads to the
    // existing folder `a`, so it is the spelling that is refused.
    for (const fs::path& refused :
         {root, root / "file", root / "link" / "b", root / "missing", root / "a" / ".." / "a",
          fs::path("ZARN_Builds/a"), folder / "elsewhere"}) {
        SCOPED_TRACE(refused.string());
        EXPECT_FALSE(resolve_in_builds_root(refused, root).has_value());
    }
    // A root that does not exist accepts nothing.
    EXPECT_FALSE(resolve_in_builds_root(root / "a", folder / "no-root").has_value());
}

}  // namespace
}  // namespace zarn::engine::pipeline
