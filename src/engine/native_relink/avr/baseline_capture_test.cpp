/*
 * Checks `identify_files_below_root` against real files in a temporary folder. One test compares
 * path, size and digest of each answer with what was written, for short and long lists. The other
 * puts two unusable files in one list and expects the earlier one to decide the refusal code.
 */
#include "engine/native_relink/avr/baseline_capture.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using Code = NativeRelinkGateCode;

// Both the few files hashed at once and the longer lists hashed in turn answer in the order asked.
TEST(IdentifyFilesBelowRoot, AnswersInTheOrderOfThePaths) {
    // Two and eight stay under the limit of nine for hashing at once; twelve goes past it.
    for (const std::size_t count : {std::size_t{2}, std::size_t{8}, std::size_t{12}}) {
        SCOPED_TRACE(count);
        const testing::TempDir temp;
        std::vector<fs::path> paths;
        // The paths run from the highest number down, so an answer sorted by name would fail.
        for (std::size_t index = count; index-- > 0;) {
            const fs::path path = temp / fmt::format("dir/{}.o", index);
            // Each length is used once, so a swapped answer shows in both size and digest, and no
            // file is empty, which would be refused.
            testing::write_tree_file(path, std::string(index + 1, 'x'));
            paths.push_back(path);
        }
        const auto identities = identify_files_below_root(paths, temp.path());
        ASSERT_TRUE(identities) << identities.error().detail;
        ASSERT_EQ(identities->size(), count);
        for (std::size_t at = 0; at < count; ++at) {
            // Undoes the descending order: with eight files, position 0 holds `dir/7.o` of 8
            // bytes.
            const std::size_t index = count - 1 - at;
            EXPECT_EQ((*identities)[at].relative_path, fmt::format("dir/{}.o", index));
            EXPECT_EQ((*identities)[at].size, index + 1);
            EXPECT_EQ((*identities)[at].sha256, hash::sha256_hex(std::string(index + 1, 'x')));
        }
    }
}

// Of several files that cannot be identified, the first in the list names the refusal.
TEST(IdentifyFilesBelowRoot, RefusesWithTheFirstFileThatCannotBeIdentified) {
    const testing::TempDir temp;
    testing::write_tree_file(temp / "kept.o", "object");
    testing::write_tree_file(temp / "empty.o", "");
    const fs::path missing = temp / "missing.o";
    // Both lists hold the same two bad files and differ only in their order, so the expected code
    // can come only from position.
    const struct {
        std::vector<fs::path> paths;
        Code code;
    } cases[] = {
        {{temp / "kept.o", temp / "empty.o", missing}, Code::EmptyFile},
        {{temp / "kept.o", missing, temp / "empty.o"}, Code::MissingFile},
    };
    for (const auto& [paths, code] : cases) {
        const auto identities = identify_files_below_root(paths, temp.path());
        ASSERT_FALSE(identities);
        EXPECT_EQ(identities.error().code, code) << identities.error().detail;
    }
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
