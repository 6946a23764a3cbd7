#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/board_passport.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::boards::passport {

// The build-engine contract a passport certifies under; a passport issued under another is stale.
inline constexpr std::string_view k_certification_engine_contract =
    "zarn-fast-build-contract-v9:command-scoped-ccache-native-file-paths-O1-final-g0-no-lto-expanded-ccdb-"
    "core-deps-portable-response-guard";

// A new passport for a prepared package: the identity from board.json, the three content identities
// (SHA-256 texts, kept as given), the menu schema identity, the parsed core requirement, the core
// report (whose flags set the statuses) and one profile per declared validation profile.
Result<records::BoardPassport> generate_board_passport(const json::Value& board_json,
                                                       std::string source_package_sha256,
                                                       std::string source_content_sha256,
                                                       std::string installed_content_sha256,
                                                       records::CoreCompatibilityReport core);

// SHA-256 of board.json's menus and declared profiles, written compact with sorted members.
Result<std::string> encode_board_menu_schema(const json::Value& board_json);

// The declared validation profiles (or the single "default" one) with their canonical FQBNs.
Result<std::vector<records::BoardPassportProfile>> collect_validation_profiles(
    const json::Value& board_json, std::string_view initial_status);

// The identity of an installed board folder together with its package-libraries folder (when that
// is an existing folder).
Result<std::string> hash_board_package_content(const std::filesystem::path& board_folder,
                                               const std::optional<std::filesystem::path>& libraries_folder);

// SHA-256 of one file, read in 64 KiB blocks.
Result<std::string> stream_file_sha256_hex(const std::filesystem::path& path);

// board.json's vendor: `vendor` when present (whatever its type), else `author`; a text trimmed,
// anything else "Unknown vendor".
std::string board_vendor(const json::Object& board_json);

}  // namespace zarn::app::boards::passport
