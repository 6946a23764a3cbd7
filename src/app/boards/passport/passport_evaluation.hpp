#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/board_passport.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::boards::passport {

// Re-checks a stored passport against the installed board.json, the installed package content, the
// installed core below `toolchain_root` and the current toolchain: fresh status, invalidation
// reasons and profile statuses. Writes nothing. Fails when the passport no longer describes the
// package (identity, core contract or declared profiles).
Result<records::BoardPassport> evaluate_board_passport(
    records::BoardPassport passport, const json::Value& board_json, const std::filesystem::path& board_folder,
    const std::optional<std::filesystem::path>& libraries_folder,
    const std::filesystem::path& toolchain_root);

// The toolchain key a profile records for its board, as the passport file names it: the board decoded
// here, where the file's text is read, and "unknown|unknown|malformed|<sha256 of the text>" for a
// text that is no board.
std::string profile_toolchain_key(const std::filesystem::path& toolchain_root, std::string_view fqbn);

// Whether a profile's recorded evidence still supports its status.
bool verify_profile_evidence(const records::BoardPassportProfile& profile);

// The reasons that mean the installed package itself changed: evidence is refused until a re-import.
bool has_content_change_reason(const records::BoardPassport& passport);

}  // namespace zarn::app::boards::passport
