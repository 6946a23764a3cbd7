#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::cli {

// How a flag takes its value. `optional_value` flags take one only in the "--flag=value" form
// (`--show-properties=expanded`); a following word stays a positional argument.
enum class FlagKind { switch_flag, value, repeated_value, optional_value };

struct FlagSpec {
    std::string_view name;  // without the leading "--"
    FlagKind kind;
    char short_name = '\0';  // '\0' when the flag has no one-letter form
};

// The words of one command after its flags were taken out.
class ParsedArguments {
public:
    std::vector<std::string> positionals;

    bool has(std::string_view flag) const;
    // The last value given; none when the flag was not given (or given without a value).
    std::optional<std::string> value(std::string_view flag) const;
    // Every value of a repeated flag, in order.
    std::vector<std::string> values(std::string_view flag) const;

    void add(std::string_view flag, std::optional<std::string> value);

private:
    std::map<std::string, std::vector<std::string>, std::less<>> m_values;
};

// Parses words as the real CLI does: "--flag value", "--flag=value", "-f value", "-fvalue",
// switches anywhere, and "--" ending options so that user values never become flags. Unknown
// flags fail with the CLI's texts ("unknown flag: --x").
Result<ParsedArguments> parse_arguments(std::span<const std::string> words, std::span<const FlagSpec> flags);

}  // namespace zarn::cli
