/*
 * Checks that a decoded board gets the same canonical text and cache key as the text-based
 * functions give for its text. If the two drifted apart, caches filed under one key would not be
 * found under the other.
 */
#include "engine/fqbn/target_cache_key.hpp"

#include <gtest/gtest.h>

#include "engine/fqbn/cache_key.hpp"
#include "engine/fqbn/fqbn.hpp"

namespace zarn::engine::fqbn {
namespace {

// A decoded board is filed exactly where its text always was, whatever its options look like.
TEST(TargetCacheKey, FilesADecodedBoardWhereItsTextWasFiled) {
    const struct {
        std::string_view given;
        std::string_view canonical;
    } rows[] = {
        {"arduino:avr:uno", "arduino:avr:uno"},
        {" arduino : avr : uno ", "arduino:avr:uno"},
        {"arduino:avr:nano:speed=fast,cpu=atmega328old", "arduino:avr:nano:cpu=atmega328old,speed=fast"},
        {"arduino:avr:nano:z=1,a=2,z=3", "arduino:avr:nano:a=2,z=3"},
        {"arduino:avr:nano:Cpu=x,cpu=y", "arduino:avr:nano:Cpu=x,cpu=y"},
        {"esp32:esp32:esp32:a=b=c", "esp32:esp32:esp32:a=b=c"},
        // An item without a key or a value keeps the text as given.
        {"arduino:avr:nano:cpu", "arduino:avr:nano:cpu"},
        {"arduino:avr:nano:b=1,,a=2", "arduino:avr:nano:b=1,,a=2"},
        {"arduino:avr:nano:b=1,=2", "arduino:avr:nano:b=1,=2"},
        {"arduino:avr:nano:b=1,a=", "arduino:avr:nano:b=1,a="},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        const Result<BoardTarget> board = BoardTarget::decode(row.given);
        ASSERT_TRUE(board) << board.error().message;
        EXPECT_EQ(canonical_cache_text(*board), row.canonical);
        // Compares with the text reader as well as the fixed row, so a change to either side alone
        // shows up here.
        EXPECT_EQ(canonical_cache_text(*board), canonicalize_fqbn(board->text()));
        EXPECT_EQ(fqbn_cache_key(*board), fqbn_cache_key(board->text()));
    }
    // Options set through with_options must lead to the same key as typed ones. They are given
    // here with speed before cpu, and the key matches the text that has cpu first.
    const BoardTarget chosen =
        BoardTarget::decode("arduino:avr:nano")->with_options({{"speed", "fast"}, {"cpu", "atmega328old"}});
    EXPECT_EQ(fqbn_cache_key(chosen), fqbn_cache_key("arduino:avr:nano:cpu=atmega328old,speed=fast"));
}

}  // namespace
}  // namespace zarn::engine::fqbn
