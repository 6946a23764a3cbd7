/*
 * Pins how board texts are decoded, refused and rewritten, mostly through tables whose rows hold
 * an input and the exact texts expected from it. Refusals are compared word for word, so changing
 * a message in the decoder means changing it here. The later tests build on decoded targets: they
 * replace the options, decode the result again and ask for the platform. An ASSERT guards each
 * result before its value or error is read, since only one of the two is there.
 */
#include "engine/fqbn/board_target.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::fqbn {
namespace {

TEST(BoardTarget, DecodesTheTokensAndKeepsTheOptionsAsWritten) {
    // White space is treated in two ways: around the whole text it survives only in given(), while
    // inside, as in "arduino: avr :uno", it also survives in written_base(). base() and text()
    // have neither.
    const struct {
        std::string given;
        std::string base;
        std::string written_base;
        std::optional<std::string> options;
        std::string text;
    } rows[] = {
        {"arduino:avr:uno", "arduino:avr:uno", "arduino:avr:uno", std::nullopt, "arduino:avr:uno"},
        {" arduino:avr:nano:cpu=atmega328old,baud=57600 ", "arduino:avr:nano", "arduino:avr:nano",
         "cpu=atmega328old,baud=57600", "arduino:avr:nano:cpu=atmega328old,baud=57600"},
        // Option order and repeated keys are the option matrix's to judge, so they stay as given.
        {"arduino:avr:nano:z=1,a=2,z=3", "arduino:avr:nano", "arduino:avr:nano", "z=1,a=2,z=3",
         "arduino:avr:nano:z=1,a=2,z=3"},
        {"arduino: avr :uno", "arduino:avr:uno", "arduino: avr :uno", std::nullopt, "arduino:avr:uno"},
        {"vendor.x:esp32:dev-kit_2", "vendor.x:esp32:dev-kit_2", "vendor.x:esp32:dev-kit_2", std::nullopt,
         "vendor.x:esp32:dev-kit_2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        const Result<BoardTarget> target = BoardTarget::decode(row.given);
        ASSERT_TRUE(target) << target.error().message;
        EXPECT_EQ(target->given(), row.given);
        EXPECT_EQ(target->base(), row.base);
        EXPECT_EQ(target->written_base(), row.written_base);
        EXPECT_EQ(target->options(), row.options);
        EXPECT_EQ(target->text(), row.text);
    }
    // Reads the single tokens, which the table does not cover, from a text with spaces around each
    // one.
    const Result<BoardTarget> nano = BoardTarget::decode(" arduino : avr : nano ");
    ASSERT_TRUE(nano);
    EXPECT_EQ(nano->package(), "arduino");
    EXPECT_EQ(nano->architecture(), "avr");
    EXPECT_EQ(nano->board_id(), "nano");
    EXPECT_EQ(nano->core_id(), "arduino:avr");
}

TEST(BoardTarget, RefusesMalformedTextsQuotingThemAsGiven) {
    // One byte over the limit of 2048. 'x' is an allowed character, so only the length can cause
    // the refusal.
    const std::string over_limit = "a:b:c:" + std::string(2049, 'x');
    // The rows follow the order of the checks. The number of parts comes first, so
    // "arduino:avr:uno:a=b:c", with five, is refused for its shape and not for its options. The
    // tokens come next, from left to right: ".." fails although dots are allowed, because the
    // first character must be a letter or digit. The options come last and fail when empty, when
    // they hold a space or when they are too long.
    const struct {
        std::string given;
        std::string refusal;
    } rows[] = {
        {"", "Invalid board scope '': expected package:architecture:board with optional FQBN menu options."},
        {"   ",
         "Invalid board scope '   ': expected package:architecture:board with optional FQBN menu options."},
        {"arduino:avr",
         "Invalid board scope 'arduino:avr': expected package:architecture:board with optional FQBN menu "
         "options."},
        {"arduino:avr:uno:a=b:c",
         "Invalid board scope 'arduino:avr:uno:a=b:c': expected package:architecture:board with optional "
         "FQBN menu options."},
        {"-x:avr:uno", "Invalid board scope '-x:avr:uno': package token is empty or contains unsafe characters."},
        {"arduino::uno",
         "Invalid board scope 'arduino::uno': architecture token is empty or contains unsafe characters."},
        {"arduino:avr:un o",
         "Invalid board scope 'arduino:avr:un o': board token is empty or contains unsafe characters."},
        {"arduino:avr:..",
         "Invalid board scope 'arduino:avr:..': board token is empty or contains unsafe characters."},
        {"arduino:avr:uno/x",
         "Invalid board scope 'arduino:avr:uno/x': board token is empty or contains unsafe characters."},
        {"arduino:avr:uno:", "Invalid board scope 'arduino:avr:uno:': malformed or unsafe FQBN menu options."},
        {"  arduino:avr:nano : cpu = atmega328  ",
         "Invalid board scope '  arduino:avr:nano : cpu = atmega328  ': malformed or unsafe FQBN menu "
         "options."},
        {over_limit, "Invalid board scope '" + over_limit + "': malformed or unsafe FQBN menu options."},
    };
    for (const auto& row : rows) {
        // Cut to 40 characters because the last row is 2055 bytes long and would swamp a failure
        // message.
        SCOPED_TRACE(row.given.substr(0, 40));
        const Result<BoardTarget> target = BoardTarget::decode(row.given);
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error().message, row.refusal);
    }
}

// A resolved board must already be its FQBN as written; anything else is refused before a lease reads it.
TEST(BoardTarget, DecodesAResolvedBoardOnlyWhenItIsItsOwnFqbn) {
    const std::string_view tokens = "toolchain identity lease requires safe package:architecture:board FQBN tokens";
    const std::string_view normalized = "toolchain identity lease requires a normalized complete FQBN";
    // Options out of key order, as in "b=1,a=2", pass because decoding never reorders them. A
    // space at either end decodes but changes the text, so it gets the normalized message; texts
    // that do not decode get the token one, even "arduino:avr", which only lacks a part.
    const struct {
        std::string_view resolved;
        std::string_view refusal;  // empty when it decodes
    } rows[] = {
        {"arduino:avr:uno", ""},
        {"arduino:avr:nano:cpu=atmega328old", ""},
        {"arduino:avr:uno:b=1,a=2", ""},
        {" arduino:avr:uno", normalized},
        {"arduino:avr:uno ", normalized},
        {"", normalized},
        {"arduino:avr", tokens},
        {"arduino:..:uno", tokens},
        {"arduino:a/b:uno", tokens},
        {"arduino:avr:-x", tokens},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.resolved);
        const Result<BoardTarget> board = decode_resolved_board(row.resolved);
        // An empty refusal marks the rows that must decode, and their text has to equal the input
        // byte for byte.
        if (row.refusal.empty()) {
            ASSERT_TRUE(board) << board.error().message;
            EXPECT_EQ(board->text(), row.resolved);
        } else {
            ASSERT_FALSE(board);
            EXPECT_EQ(board.error().message, row.refusal);
        }
    }
}

TEST(BoardTarget, WritesTheChosenOptionsInKeyOrder) {
    // The spaces around the tokens are there to show that with_options drops them from
    // written_base() and given() too.
    const Result<BoardTarget> nano = BoardTarget::decode(" arduino : avr : nano:cpu=atmega328old ");
    ASSERT_TRUE(nano);
    // `z` is listed first on purpose: the map sorts its keys, so `cpu` comes first in the text.
    const BoardTarget chosen = nano->with_options({{"z", "1"}, {"cpu", "atmega328old"}});
    EXPECT_EQ(chosen.text(), "arduino:avr:nano:cpu=atmega328old,z=1");
    EXPECT_EQ(chosen.given(), chosen.text());
    EXPECT_EQ(chosen.written_base(), "arduino:avr:nano");
    EXPECT_EQ(chosen.options(), "cpu=atmega328old,z=1");
    // An empty map removes the option `nano` was decoded with. It also shows that the call above
    // left `nano` itself unchanged.
    const BoardTarget plain = nano->with_options({});
    EXPECT_EQ(plain.text(), "arduino:avr:nano");
    EXPECT_EQ(plain.options(), std::nullopt);
    // The written text decodes to the same board again.
    const Result<BoardTarget> again = BoardTarget::decode(chosen.text());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text(), chosen.text());
}

TEST(BoardTarget, KeepsTheGivenTextBesideWhatDecodingGave) {
    // The outer spaces stay in `given`, while the target's text has lost them.
    const RequestedBoard valid = decode_requested_board(" arduino:avr:uno ");
    EXPECT_EQ(valid.given, " arduino:avr:uno ");
    ASSERT_TRUE(valid.target);
    EXPECT_EQ(valid.target->text(), "arduino:avr:uno");
    // A malformed board still yields a request: its text stays readable beside the refusal, so a
    // message can quote it.
    const RequestedBoard malformed = decode_requested_board("arduino:avr");
    EXPECT_EQ(malformed.given, "arduino:avr");
    ASSERT_FALSE(malformed.target);
    EXPECT_EQ(
        malformed.target.error().message,
        "Invalid board scope 'arduino:avr': expected package:architecture:board with optional FQBN menu "
        "options.");
}

TEST(BoardTarget, KnowsThePlatformsByTheirTokens) {
    // The checks compare trimmed tokens, so " arduino : avr : nano" counts as AVR, though
    // is_avr_fqbn would say no to the same text. Case still matters: "ARDUINO:avr:uno" decodes
    // well but belongs to none of the three platforms.
    const struct {
        std::string given;
        bool avr;
        bool samd;
        bool esp32;
    } rows[] = {
        {"arduino:avr:uno", true, false, false},
        {" arduino : avr : nano:cpu=atmega328old", true, false, false},
        {"arduino:samd:mkrzero", false, true, false},
        {"esp32:esp32:esp32", false, false, true},
        {"ARDUINO:avr:uno", false, false, false},
        {"arduino:avrx:uno", false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.given);
        const Result<BoardTarget> target = BoardTarget::decode(row.given);
        // Rows that match no platform must decode too, so their three false answers come from the
        // tokens and not from a refusal.
        ASSERT_TRUE(target);
        EXPECT_EQ(target->is_avr(), row.avr);
        EXPECT_EQ(target->is_samd(), row.samd);
        EXPECT_EQ(target->is_esp32(), row.esp32);
    }
}

}  // namespace
}  // namespace zarn::engine::fqbn
