#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::engine::build_services {

// The prerequisites of a Make-style dependency file: continuation lines joined, the text after the
// first ':' that is followed by white space split at unescaped white space; "\ ", "\#", "\:" and "\\"
// stand for the character, any other backslash stays. Empty without such a ':'.
std::vector<std::string> parse_make_depfile(std::string_view text);

// The rule's one target, unescaped as the prerequisites are; none without a rule or with several targets.
std::optional<std::string> parse_depfile_target(std::string_view text);

}  // namespace zarn::engine::build_services
