/*
 * Runs the authentication and the digest look-up of the Arduino CLI on small files in temporary
 * folders and compares results and error texts exactly. Where a kept digest should spare a read,
 * the test counts the bytes this process has read before and after the call. Kept digests and
 * registered roots live as long as the process, so tests that depend on a first read settle a fake
 * disk and reset the caches beforehand, and the roots test accepts whatever an earlier
 * registration left.
 */
#include "app/forge/qualification_store/cli_identity.hpp"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/forge/qualification_store/local_qualification.hpp"
#include "app/forge/qualification_store/portable_roots.hpp"
#include "app/projects/history/kept_stores.hpp"
#include "base/hash/sha256.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "platform/fs/fake_disk.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::forge {
namespace {
namespace fs = std::filesystem;

TEST(ManagedCliIdentity, AcceptsOnlyTheActivatedDigest) {
    zarn::testing::TempDir temp;
    const fs::path cli = temp / "arduino-cli";
    zarn::testing::write_file(cli, "cli");
    const std::string digest = hash::sha256_hex("cli");
    // An upper-case copy of the right digest, used below to show that the case of the hex digits
    // does not matter.
    std::string upper = digest;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The two malformed digests fail in different ways: one has 63 digits, the other has 64
    // characters that are not hex. Both name a file that exists and could be read, so the error
    // has to come from the check of the digest's form.
    const struct {
        fs::path path;
        std::string expected;
        std::string error;  // empty: accepted
    } cases[] = {
        {cli, digest, ""},
        // The expected digest is trimmed and lower-cased first.
        {cli, "  " + upper + "\n", ""},
        {cli, digest.substr(1), "managed Arduino CLI SHA-256 is invalid"},
        {cli, std::string(64, 'g'), "managed Arduino CLI SHA-256 is invalid"},
        {cli, hash::sha256_hex("other"), "managed Arduino CLI changed after installation: " + cli.string()},
        {temp / "missing", digest,
         "managed Arduino CLI could not be locked and authenticated: " + (temp / "missing").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto result = lock_and_authenticate_managed_arduino_cli(c.path, c.expected);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error().message;
        } else {
            // Stops here on an unexpected success, since the next line needs a result that holds
            // an error.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

TEST(ManagedCliIdentity, ALinkIsRefusedAndAChangedFileIsHashedAgain) {
    zarn::testing::TempDir temp;
    const fs::path cli = temp / "arduino-cli";
    zarn::testing::write_file(cli, "cli one");
    // The link leads to a file with the expected digest, so its being a link is the one thing that
    // can make the calls below refuse it.
    fs::create_symlink(cli, temp / "link");
    EXPECT_EQ(
        lock_and_authenticate_managed_arduino_cli(temp / "link", hash::sha256_hex("cli one")).error().message,
        "managed Arduino CLI could not be locked and authenticated: " + (temp / "link").string());
    EXPECT_FALSE(compute_cached_cli_identity(temp / "link"));

    ASSERT_TRUE(lock_and_authenticate_managed_arduino_cli(cli, hash::sha256_hex("cli one")));
    EXPECT_EQ(compute_cached_cli_identity(cli), hash::sha256_hex("cli one"));
    // Same size, new content and last-write time: the cache entry is no longer current.
    zarn::testing::write_file(cli, "cli two");
    // Moves the write time five seconds on, so the change shows even if both writes fell within
    // one tick of the file clock.
    fs::last_write_time(cli, fs::last_write_time(cli) + std::chrono::seconds(5));
    EXPECT_EQ(compute_cached_cli_identity(cli), hash::sha256_hex("cli two"));
}

TEST(ManagedCliIdentity, AKeptDigestStandsOnlyForTheVersionItWasReadAt) {
    zarn::testing::TempDir temp;
    const fs::path cli = temp / "arduino-cli";
    // At 256 KiB a full read stands out clearly from the few bytes the process may read for other
    // reasons.
    const std::string one(256 * 1024, '1');
    const std::string two(256 * 1024, '2');
    zarn::testing::write_file(cli, one);
    // Only a file that settled before it was read is kept.
    platform::fs::testing::FakeDisk disk;
    disk.settle();
    // Clears what earlier tests left in the process, so the first look-up below has to read the
    // file.
    projects::history::reset_process_caches();
    ASSERT_EQ(compute_cached_cli_identity(cli), hash::sha256_hex(one));
    // The counter covers the whole process and only grows, so the difference across the next
    // look-up is what counts.
    const std::uint64_t before = zarn::testing::bytes_read_by_this_process();
    EXPECT_EQ(compute_cached_cli_identity(cli), hash::sha256_hex(one));
    EXPECT_LT(zarn::testing::bytes_read_by_this_process() - before, one.size()) << "the kept digest was not used";
    // New bytes behind the same size and write time.
    zarn::testing::rewrite_keeping_times(cli, two);
    // Size and write time are the same as for the first content, so a memo that compared just
    // those two would still answer with the digest of the old bytes.
    EXPECT_EQ(compute_cached_cli_identity(cli), hash::sha256_hex(two));
}

// Start-up authenticates the program it activated; a compile's look-up of the same program then reads none
// of its bytes again.
TEST(ManagedCliIdentity, TheDigestStartUpTookServesTheCompilesLookUp) {
    zarn::testing::TempDir temp;
    const fs::path cli = temp / "bin" / "arduino-cli";
    const std::string content(256 * 1024, 'c');
    // The program goes to bin/arduino-cli below the root, because the look-up further down is
    // given just the root and has to find the same file by itself.
    zarn::testing::write_tree_file(cli, content);
    platform::fs::testing::FakeDisk disk;
    disk.settle();
    projects::history::reset_process_caches();
    ASSERT_TRUE(lock_and_authenticate_managed_arduino_cli(cli, hash::sha256_hex(content)));
    const auto managed = engine::build_services::resolve_managed_arduino_cli(temp.path());
    ASSERT_TRUE(managed);
    // Counting starts after authentication, which has to read the whole program once; the look-up
    // that follows should add less than one file's worth.
    const std::uint64_t before = zarn::testing::bytes_read_by_this_process();
    const auto stat = engine::build_services::stat_file_identity(*managed);
    ASSERT_TRUE(stat);
    EXPECT_EQ(hash::to_hex(stat->sha256), hash::sha256_hex(content));
    EXPECT_LT(zarn::testing::bytes_read_by_this_process() - before, content.size())
        << "the program was read again";
}

TEST(ManagedCliIdentity, RunningProgramDigestAndQualificationRoots) {
    const auto& digest = current_production_executable_sha256();
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, hash::sha256_hex(zarn::testing::read_file("/proc/self/exe")));

    // The first registration of the process wins, whichever test made it.
    register_portable_qualification_roots("/opt/zarn/resources");
    // The folder is worked out from the third root, because another test may have registered a
    // different one earlier in this process.
    const std::vector<fs::path> roots = registered_portable_qualification_roots().value();
    ASSERT_EQ(roots.size(), 3u);
    const fs::path base = roots[2].parent_path();
    EXPECT_EQ(roots, (std::vector<fs::path>{base / "state" / "qualifications",
                                            base / "resources" / "state" / "qualifications",
                                            base / "qualifications"}));
    // A second registration must leave the roots as they were.
    register_portable_qualification_roots("/elsewhere");
    EXPECT_EQ(registered_portable_qualification_roots(), roots);
}

}  // namespace
}  // namespace zarn::app::forge
