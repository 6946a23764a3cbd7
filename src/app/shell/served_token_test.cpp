/*
 * Runs the record functions against real files in a temporary folder, checking results as well as
 * what is left on disk. The cases cover a round trip with its permissions, replacement by a later
 * record, refusal of unfit files and a symbolic link in the record's place. A refused file must be
 * gone afterwards, just like an accepted one.
 */
#include "app/shell/served_token.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "tests/support/test_support.hpp"

namespace zarn::app::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_token = "0123456789abcdef0123456789abcdef";

// Uses lstat, so a link would report its own mode, and masks with 07777 to drop the file type
// bits.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(ServedToken, IsKeptForTheUserAloneAndTakenOnce) {
    const testing::TempDir temp;
    // Neither "desktop" nor "state" exists yet, so recording has to create both levels.
    const fs::path file = temp / "desktop/state/served-token";
    ASSERT_TRUE(record_served_token(file, {51234, std::string(k_token)}));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);

    const auto taken = take_served_token(file);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->port, 51234);
    EXPECT_EQ(taken->token, k_token);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(take_served_token(file));
}

TEST(ServedToken, ALaterRecordSupersedesTheEarlierOne) {
    const testing::TempDir temp;
    const fs::path file = temp / "state/served-token";
    ASSERT_TRUE(record_served_token(file, {50000, std::string(k_token)}));
    ASSERT_TRUE(record_served_token(file, {50001, "ffffffffffffffffffffffffffffffff"}));
    const auto taken = take_served_token(file);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->port, 50001);
    EXPECT_EQ(taken->token, "ffffffffffffffffffffffffffffffff");
    // A default-constructed iterator is the end, so equality means the folder is empty: taking
    // removed the record and the two writes left no temporary file behind.
    EXPECT_EQ(fs::directory_iterator(file.parent_path()), fs::directory_iterator());
}

TEST(ServedToken, AnythingButAPrivateWellFormedRecordIsRemovedUnused) {
    struct Case {
        std::string_view name;
        std::string_view text;
        mode_t mode;
    };
    const std::string good = fmt::format("51234 {}\n", k_token);
    const Case cases[] = {
        {"readable by the group", good, 0640},
        {"readable by others", good, 0604},
        {"no final line break", fmt::format("51234 {}", k_token), 0600},
        {"port zero", fmt::format("0 {}\n", k_token), 0600},
        {"port out of range", fmt::format("70000 {}\n", k_token), 0600},
        {"short token", "51234 0123456789abcdef\n", 0600},
        {"upper-case token", "51234 0123456789ABCDEF0123456789ABCDEF\n", 0600},
        {"a second line", good + good, 0600},
        {"empty", "", 0600},
    };
    const testing::TempDir temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = temp / "served-token";
        testing::write_file(file, c.text);
        // Sets the mode explicitly so that the umask has no say in which permissions are tested.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        EXPECT_FALSE(take_served_token(file));
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    }
}

TEST(ServedToken, ALinkInItsPlaceIsNeverFollowed) {
    const testing::TempDir temp;
    const fs::path elsewhere = temp / "elsewhere";
    // The target is a valid private record, so a refusal below can come from the link alone.
    ASSERT_TRUE(record_served_token(elsewhere / "served-token", {51234, std::string(k_token)}));
    const fs::path file = temp / "served-token";
    fs::create_symlink(elsewhere / "served-token", file);
    EXPECT_FALSE(take_served_token(file));
    // Looks at the link itself; a plain exists would follow it to the target, which is still
    // there, and report true.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    // The link's target is not ours to remove.
    EXPECT_TRUE(fs::exists(elsewhere / "served-token"));
}

}  // namespace
}  // namespace zarn::app::shell
