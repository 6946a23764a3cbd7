#include "engine/fqbn/canonical_target.hpp"

#include <gtest/gtest.h>

#include "engine/fqbn/fqbn.hpp"

namespace zarn::engine::fqbn {
namespace {

// The stores keyed by the canonical text were written by the text normaliser: a decoded target
// keys them exactly as its text did.
TEST(CanonicalTarget, GivesWhatTheTextNormaliserGaveForTheDecodedText) {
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
        EXPECT_EQ(canonical_text(*board), normalize_fqbn(text)) << text;
    }
    EXPECT_EQ(canonical_text(BoardTarget::decode("esp32:esp32:dev:b=2,A=1").value()),
              "esp32:esp32:dev:A=1,b=2");
}

}  // namespace
}  // namespace zarn::engine::fqbn
