#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::platform::shell_words {

// Splits a command line into words by POSIX shell rules, without expanding anything: blanks separate
// words; single quotes keep everything literally; double quotes keep everything but a backslash before
// $ ` " \ or a line feed; outside quotes a backslash keeps the next character (and joins lines); a "#"
// that starts a word comments out the rest of its line. An unterminated quote or a trailing backslash
// fails with "unterminated quote" or "trailing backslash".
Result<std::vector<std::string>> split_shell_words(std::string_view line);

}  // namespace zarn::platform::shell_words
