#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/records/board_passport.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::boards::passport {

// The passport's file name inside an installed (or staged) board package folder.
inline constexpr std::string_view k_board_passport_file = "zarn.lock";

// True for exactly 64 hexadecimal digits of either case.
bool is_hex_sha256(std::string_view text);

// Reads "<folder>/zarn.lock": an ordinary file (no link) of bounded size, UTF-8, one passport of
// schema 1 whose four content identities are SHA-256 texts. The evidence objects come back with
// their members in ascending byte order.
Result<records::BoardPassport> read_board_passport(const std::filesystem::path& folder);

// Replaces "<folder>/zarn.lock" through a fresh temporary file beside it; the old passport stays
// until the new one is in place. The folder must exist.
Result<void> write_board_passport(const std::filesystem::path& folder,
                                  const records::BoardPassport& passport);

// The file's text: indented, record members in document order, evidence members sorted.
std::string board_passport_to_text(const records::BoardPassport& passport);

// Appends the passport as compact JSON (the file's members and order, no whitespace).
void board_passport_to_compact_json(const records::BoardPassport& passport, std::string& out);

// The passport as a generic value whose objects list their members in ascending byte order.
json::Value board_passport_to_value(const records::BoardPassport& passport);

// The parsed "<folder>/board.json" of an installed package: any JSON value, leading byte-order
// marks dropped.
Result<json::Value> read_installed_board_manifest(const std::filesystem::path& folder);

}  // namespace zarn::app::boards::passport
