#include "engine/fqbn/target_forms.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "engine/fqbn/cache_key.hpp"
#include "engine/fqbn/fqbn.hpp"

namespace zarn::engine::fqbn {
namespace {

// The forms read from the target's parts are the ones the text readers gave for the same board.
TEST(TargetForms, MatchTheTextReadersForEveryDecodedBoard) {
    for (const std::string_view text : std::vector<std::string_view>{
             "arduino:avr:uno",
             " arduino : avr : nano :cpu=atmega328old ",
             "arduino:avr:nano:x=y,cpu=atmega328",
             "esp32:esp32:esp32s3:PSRAM=opi,FlashSize=4M,PSRAM=enabled",
             "esp32:esp32:esp32:b=1,B=2,a=3",
             "esp32:esp32:esp32:x=a=b",
             "esp32:esp32:esp32:PSRAM=opi,,FlashSize=4M",
             "esp32:esp32:esp32:CDCOnBoot",
             "esp32:esp32:esp32:FlashSize=",
             "esp32:esp32:esp32:=4M",
             "esp32:esp32:esp32:,",
             "vendor.x:arch-2:a_board_name_longer_than_the_cut:b=2,a=1",
         }) {
        SCOPED_TRACE(text);
        const BoardTarget board = BoardTarget::decode(text).value();
        EXPECT_EQ(canonical_text(board), canonicalize_fqbn(board.text()));
        EXPECT_EQ(target_cache_key(board), fqbn_cache_key(board.text()));
        const Fqbn parts = platform_parts(board);
        const Fqbn lenient = parse_fqbn_lenient(board.text()).value();
        EXPECT_EQ(parts.base(), lenient.base());
        EXPECT_EQ(parts.options, lenient.options);
    }
}

// The prewarm records keyed by the normalized text were written by the text normaliser: a decoded target
// keys them exactly as its text did.
TEST(TargetForms, TheNormalizedTextIsWhatTheTextNormaliserGaveForTheDecodedText) {
    const std::string_view cases[] = {
        "arduino:avr:uno",
        " arduino : avr : uno ",
        "esp32:esp32:dev:PSRAM=enabled,FlashSize=4M,cpu=240",
        "a:b:c:B=2,a=1",
        "a:b:c:x=1,X=2",
        "a:b:c:x=1,x=1",
        "a:b:c:cpu",
        "a:b:c:cpu=",
        "a:b:c:=x",
        "a:b:c:x=1,,y=2",
        "a:b:c:x=1=2",
        "a:b:c:,",
    };
    for (const std::string_view text : cases) {
        const Result<BoardTarget> board = BoardTarget::decode(text);
        ASSERT_TRUE(board) << text;
        EXPECT_EQ(normalized_text(*board), normalize_fqbn(text)) << text;
    }
    EXPECT_EQ(normalized_text(BoardTarget::decode("esp32:esp32:dev:b=2,A=1").value()),
              "esp32:esp32:dev:A=1,b=2");
}

// A decoded board is filed exactly where its text always was, whatever its options look like.
TEST(TargetForms, FilesADecodedBoardWhereItsTextWasFiled) {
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
        EXPECT_EQ(canonical_text(*board), row.canonical);
        EXPECT_EQ(canonical_text(*board), canonicalize_fqbn(board->text()));
        EXPECT_EQ(target_cache_key(*board), fqbn_cache_key(board->text()));
    }
    const BoardTarget chosen =
        BoardTarget::decode("arduino:avr:nano")->with_options({{"speed", "fast"}, {"cpu", "atmega328old"}});
    EXPECT_EQ(target_cache_key(chosen), fqbn_cache_key("arduino:avr:nano:cpu=atmega328old,speed=fast"));
}

}  // namespace
}  // namespace zarn::engine::fqbn
