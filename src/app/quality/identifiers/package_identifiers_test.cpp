/*
 * Pins the accepted identifiers and board scopes with tables of inputs and exact outcomes. The
 * refusal texts are compared in full, so changing the wording in the decoder breaks these rows.
 */
#include "app/quality/identifiers/package_identifiers.hpp"

#include <gtest/gtest.h>

namespace zarn::app::quality {
namespace {

// `plain` is the outcome without dots allowed, `dotted` the one with them; only "my.lib" tells
// them apart. White space is accepted around an identifier but not inside it, a leading sign is
// refused in both forms, and 128 characters pass where 129 fail.
TEST(PackageIdentifiers, IdentifierRuleInBothForms) {
    const struct {
        std::string text;
        bool plain;
        bool dotted;
    } rows[] = {
        {"  my-lib\t", true, true},
        {"my.lib", false, true},
        {"My_Lib2", true, true},
        {"-lib", false, false},
        {"_lib", false, false},
        {".lib", false, false},
        {std::string(128, 'a'), true, true},
        {std::string(129, 'a'), false, false},
        {"", false, false},
        {"   ", false, false},
        {"caf\xC3\xA9", false, false},
        {"a b", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(is_valid_package_identifier(row.text, false), row.plain);
        EXPECT_EQ(is_valid_package_identifier(row.text, true), row.dotted);
    }
}

// The part count decides which refusal comes: "a:b:c:d:e" has five parts and fails on its shape,
// while "arduino:avr:uno:" has four with an empty last one and fails on its options.
TEST(PackageIdentifiers, BoardScopeGivesTheBaseOrTheExactRefusal) {
    // With the six characters of "a:b:c:" in front, 2054 characters pass and 2055 are refused.
    const std::string options_at_limit = "a:b:c:" + std::string(2048, 'x');
    const std::string options_over_limit = "a:b:c:" + std::string(2049, 'x');
    const struct {
        std::string input;
        std::string outcome;
    } rows[] = {
        {"arduino:avr:uno", "arduino:avr:uno"},
        {" arduino:avr:uno:cpu=atmega328old,baud=57600 ", "arduino:avr:uno"},
        {"vendor.x:avr:uno", "vendor.x:avr:uno"},
        {"arduino: avr :uno", "arduino: avr :uno"},
        {options_at_limit, "a:b:c"},
        {"arduino:avr",
         "Invalid board scope 'arduino:avr': expected package:architecture:board with optional FQBN menu "
         "options."},
        {"a:b:c:d:e",
         "Invalid board scope 'a:b:c:d:e': expected package:architecture:board with optional FQBN menu "
         "options."},
        {"arduino::uno",
         "Invalid board scope 'arduino::uno': architecture token is empty or contains unsafe characters."},
        {"arduino:avr:-uno",
         "Invalid board scope 'arduino:avr:-uno': board token is empty or contains unsafe characters."},
        {"arduino:avr:uno:",
         "Invalid board scope 'arduino:avr:uno:': malformed or unsafe FQBN menu options."},
        {"arduino:avr:uno:cpu=a b",
         "Invalid board scope 'arduino:avr:uno:cpu=a b': malformed or unsafe FQBN menu options."},
        {options_over_limit,
         "Invalid board scope '" + options_over_limit + "': malformed or unsafe FQBN menu options."},
    };
    for (const auto& row : rows) {
        // Cut to 40 characters, since the limit rows are over 2000 long.
        SCOPED_TRACE(row.input.substr(0, 40));
        const Result<std::string> scope = parse_board_scope(row.input);
        // One column serves both results: the base on success, else the whole message.
        EXPECT_EQ(scope ? *scope : scope.error().message, row.outcome);
    }
}

}  // namespace
}  // namespace zarn::app::quality
