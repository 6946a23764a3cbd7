/*
 * Finds the NativeRelink adapter for a board by scanning a fixed table from top to bottom. The
 * rows point into constants with static storage, so the views and spans in a returned copy stay
 * valid for the whole run. The BoardTarget overload converts the board to its Forge text first,
 * and a board that cannot be converted counts as not served.
 */
#include "app/forge/route_decision/native_relink_adapter.hpp"

#include <array>
#include <string>

#include "base/text/utf8.hpp"
#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {
namespace {

using Roles = std::span<const std::string_view>;

// Both ids are shared by every esp32 row, so a change here applies to all of those boards at once.
constexpr std::string_view k_esp32_contract = "zarn-native-relink-esp32-release-compile-only-phase1-v1";
constexpr std::string_view k_esp32_policy = "esp32-app-bin-witness-bootloader-partitions-exact-v1";

// The role lists are named arrays because the spans in the table do not own their elements.
constexpr std::array<std::string_view, 1> k_avr_exact{"avr-application-hex"};
constexpr std::array<std::string_view, 1> k_avr_optional{"avr-eeprom"};
constexpr std::array<std::string_view, 1> k_avr_bootloader{"avr-with-bootloader"};
constexpr std::array<std::string_view, 2> k_samd_exact{"samd-application-bin", "samd-application-hex"};
constexpr std::array<std::string_view, 5> k_samd_excluded{"samd-uf2", "flash-arguments", "upload-manifest",
                                                          "avr-eeprom", "auxiliary-firmware"};
constexpr std::array<std::string_view, 2> k_samd_bootloader{"samd-with-bootloader-bin",
                                                            "samd-with-bootloader-hex"};
constexpr std::array<std::string_view, 2> k_esp32_exact{"bootloader-bin", "partitions-bin"};
constexpr std::array<std::string_view, 1> k_esp32_witness{"application-bin"};

// The esp32 rows differ only in board and adapter id. Bootloader and partitions are exact roles,
// while the application image is a witness role; the other three role lists are empty.
constexpr NativeRelinkAdapter esp32_row(std::string_view fqbn, std::string_view adapter_id) {
    return {NativeRelinkMatch::board,
            fqbn,
            adapter_id,
            "esp32",
            k_esp32_contract,
            k_esp32_policy,
            k_esp32_exact,
            k_esp32_witness,
            Roles{},
            Roles{},
            Roles{}};
}

// The array size must equal the number of rows written. A spare element would be zero-filled,
// which means a prefix match with an empty pattern, and that fits every board when no family is
// given.
constexpr std::array<NativeRelinkAdapter, 10> k_adapters{
    NativeRelinkAdapter{NativeRelinkMatch::prefix, "arduino:avr:", "arduino-avr-native-relink-v1", "avr",
                        "zarn-native-relink-avr-release-compile-only-v2",
                        "arduino-avr-hex-required-eeprom-optional-exact-v2", k_avr_exact, Roles{},
                        k_avr_optional, Roles{}, k_avr_bootloader},
    NativeRelinkAdapter{NativeRelinkMatch::board, "arduino:samd:mkrzero",
                        "arduino-samd-mkrzero-native-relink-v1", "samd",
                        "zarn-native-relink-samd-release-compile-only-phase1-v1",
                        "arduino-samd-app-bin-hex-exact-zarn-edit-no-bootloader-v2", k_samd_exact, Roles{},
                        Roles{}, k_samd_excluded, k_samd_bootloader},
    esp32_row("esp32:esp32:esp32c6", "esp32-esp32c6-native-relink-v1"),
    esp32_row("esp32:esp32:esp32", "esp32-esp32-native-relink-v1"),
    esp32_row("esp32:esp32:esp32s2", "esp32-esp32s2-native-relink-v1"),
    esp32_row("esp32:esp32:esp32s3", "esp32-esp32s3-native-relink-v1"),
    esp32_row("esp32:esp32:esp32c3", "esp32-esp32c3-native-relink-v1"),
    esp32_row("esp32:esp32:esp32c5", "esp32-esp32c5-native-relink-v1"),
    esp32_row("esp32:esp32:esp32h2", "esp32-esp32h2-native-relink-v1"),
    esp32_row("esp32:esp32:esp32p4", "esp32-esp32p4-native-relink-v1"),
};

// The AVR pattern ends in a colon, so "arduino:avrx:uno" does not match it. Board rows compare the
// whole base, which keeps "esp32c6x" apart from "esp32c6" while options such as FlashSize play no
// part. Case counts in both kinds of match.
bool row_matches(const NativeRelinkAdapter& row, const engine::fqbn::ForgeBoardText& board) {
    return row.match == NativeRelinkMatch::prefix ? board.base.starts_with(row.fqbn_pattern)
                                                  : board.base == row.fqbn_pattern;
}

}  // namespace

std::optional<NativeRelinkAdapter> find_native_relink_adapter(const engine::fqbn::ForgeBoardText& board,
                                                              std::optional<std::string_view> family) {
    // A plain string rather than an optional one: g++ 12 misreads the optional's state here.
    const std::string folded_family =
        family ? text::to_ascii_lowercase(text::trim_white_space(*family)) : std::string();
    for (const NativeRelinkAdapter& row : k_adapters) {
        // No family accepts any row, but a blank one folds to an empty string that equals no row's
        // family and so finds nothing.
        if (row_matches(row, board) && (!family || folded_family == row.family)) {
            return row;
        }
    }
    return std::nullopt;
}

bool is_native_relink_board(const engine::fqbn::BoardTarget& board) {
    const auto parsed = engine::fqbn::forge_board_text(board);
    return parsed && find_native_relink_adapter(*parsed).has_value();
}

}  // namespace zarn::app::forge
