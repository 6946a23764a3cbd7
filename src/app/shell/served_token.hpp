#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error/error.hpp"

namespace zarn::app::shell {

// The port and token a program in browser mode served with, kept for the next start: a program that
// binds the same port again (after an update, a data move or a crash) lets a tab still open on that
// port trade the old token for its own, once.
struct ServedToken {
    std::uint16_t port = 0;
    std::string token;  // 32 lower-case hex digits
};

// Reads the record at `file` and removes it, whatever it held. None when there is none, when it is
// not a regular file of this user that only the user may read and write, or when its text is not a
// record.
std::optional<ServedToken> take_served_token(const std::filesystem::path& file);

// Keeps `served` at `file` (mode 0600) in place of any earlier record; the folder is made private
// (0700) when missing. Errors name paths only, never the token.
Result<void> record_served_token(const std::filesystem::path& file, const ServedToken& served);

}  // namespace zarn::app::shell
